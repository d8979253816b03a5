// The dock snapshot at the largest registry the dock can hold, and how long
// DOCK stays held while the address watcher runs and page reports arrive.
// Each figure is printed beside a baseline measured in the same run: a bare
// copy of the registry for the snapshot, an uncontended lock for the waits.

#include "dock/login_walls.h"
#include "dock/pages.h"
#include "dock/services.h"
#include "framework/env.h"
#include "framework/headless/headless_app.h"
#include "support/dock_internals.h"
#include "support/private_env.h"

#include "report.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// Every carrier live with every tab it can have, each tab with an address,
// an arrival, a placement, an error on some, a session clock per carrier and
// a texted-code ask on every tab.
// The application whose tables the snapshot reads.
fw::App& bench_app() {
  static const std::shared_ptr<fw::HeadlessApp> app = fw::HeadlessApp::create(fw::AppSpec{});
  return *app;
}
dock::State& bench_state() { return dock::state(bench_app()); }

void fill_largest_registry() {
  auto d = bench_state().DOCK.lock();
  *d = dock::Dock{};
  d->active = "moo";
  d->visible = true;
  for (const auto& row : dock::CARRIERS) {
    const std::string id(row.id);
    d->live.push_back(id);
    d->statuses[id] = "in";
    d->tabs[id] =
        id == "moo" ? std::vector<std::string>{"winflex", "doc"} : std::vector<std::string>{"doc"};
    d->tab_active[id] = "doc";
    for (const std::string tab : {"portal", "winflex", "doc"}) {
      const std::string key = dock::dock_key(id, tab);
      std::string url = "https://www." + id;
      url += ".example.test/" + tab + "/with/a/longer/path/segment?query=1#frag";
      d->urls[key] = url;
      d->arrived.insert(key);
      d->placed.insert(key);
      if (tab == "doc")
        d->errored[key] = dock::DockError{
            "saml_logout", "https://x.test/ (2 path segments, query dropped)", 1, 1, true};
    }
  }
  std::map<std::string, dock::SessionClock> clocks;
  std::map<std::string, dock::PinAsk> asks;
  for (const auto& row : dock::CARRIERS) {
    const std::string id(row.id);
    clocks[id] = {"session", "zav_" + id, 300};
    for (const std::string tab : {"portal", "winflex", "doc"})
      asks[dock::dock_tab_label(id, tab)] = {dock::dock_tab_label(id, tab), 6, "sms", "verify"};
  }
  (void)dock::board(bench_app()).replace_session_clocks(clocks);
  dock::board(bench_app()).edit_pin_asks([&](auto& held) { held = asks; });
  bench_state().LOGIN_DISCARDED.lock()->insert("moo:doc");
}

void BM_RegistryCopyBaseline(benchmark::State& state) {
  fill_largest_registry();
  for (auto _ : state) {
    dock::Dock copy = *bench_state().DOCK.lock();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_RegistryCopyBaseline)->Unit(benchmark::kMicrosecond);

// The mean time of `n` bare registry copies, the snapshot's baseline.
double copy_baseline_us(int n) {
  const auto t0 = Steady::now();
  for (int i = 0; i < n; ++i) {
    dock::Dock copy = *bench_state().DOCK.lock();
    benchmark::DoNotOptimize(copy);
  }
  return std::chrono::duration<double, std::micro>(Steady::now() - t0).count() / n;
}

void BM_SnapshotLargest(benchmark::State& state) {
  fill_largest_registry();
  const double baseline = copy_baseline_us(2000);
  const auto t0 = Steady::now();
  std::int64_t n = 0;
  for (auto _ : state) {
    auto s = dock::snapshot(bench_app());
    benchmark::DoNotOptimize(s);
    ++n;
  }
  const double each = std::chrono::duration<double, std::micro>(Steady::now() - t0).count() /
                      static_cast<double>(std::max<std::int64_t>(n, 1));
  state.counters["x_registry_copy"] = each / baseline;
}
BENCHMARK(BM_SnapshotLargest)->Unit(benchmark::kMicrosecond);

void BM_SnapshotLargestWireForm(benchmark::State& state) {
  fill_largest_registry();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = fw::dump_json(dock::to_json(dock::snapshot(bench_app())));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotLargestWireForm)->Unit(benchmark::kMicrosecond);

// How long a thread waits for an application's DOCK, sampled continuously by
// a prober.
struct WaitStats {
  explicit WaitStats(dock::State& of) : state(of) {}
  dock::State& state;
  std::atomic<bool> stop{false};
  std::vector<double> waits_us;
};

void probe(WaitStats& stats) {
  while (!stats.stop.load(std::memory_order_relaxed)) {
    const auto t0 = Steady::now();
    { auto d = stats.state.DOCK.lock(); }
    stats.waits_us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
    std::this_thread::yield();
  }
}

void report(benchmark::State& state, std::vector<double> waits) {
  if (waits.empty()) return;
  std::sort(waits.begin(), waits.end());
  state.counters["wait_p50_us"] = waits[waits.size() / 2];
  state.counters["wait_p99_us"] = waits[waits.size() * 99 / 100];
  state.counters["wait_max_us"] = waits.back();
}

void BM_DockWaitUncontendedBaseline(benchmark::State& state) {
  fill_largest_registry();
  WaitStats stats(bench_state());
  for (auto _ : state) {
    const auto t0 = Steady::now();
    { auto d = bench_state().DOCK.lock(); }
    stats.waits_us.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
  }
  report(state, stats.waits_us);
}
BENCHMARK(BM_DockWaitUncontendedBaseline);

// One watcher pass over every tab of every carrier, with a page report from
// each tab, back to back (the real watcher paces itself at 1.2 s, so this is
// the worst case), while a prober measures its waits for DOCK.
void BM_DockWaitUnderWatcherAndReports(benchmark::State& state) {
  std::string root = (fs::temp_directory_path() / "zav-bench-dock-XXXXXX").string();
  if (::mkdtemp(root.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  fw::ScopedEnv env(test_support::make_private_env(root));
  auto app = fw::HeadlessApp::create(fw::AppSpec{});
  {
    auto d = dock::state(*app).DOCK.lock();
    *d = dock::Dock{};
    d->active = "moo";
  }
  (void)app->create_window({.label = "main", .width = 1600, .height = 1000});
  std::vector<std::pair<std::string, std::string>> tabs;
  for (const auto& row : dock::CARRIERS)
    for (const std::string tab : {"portal", "winflex", "doc"}) {
      if (dock::tab_or_main(row.id, tab) != tab) continue;
      (void)dock::ensure_tab(*app, row.id, tab, std::nullopt);
      tabs.emplace_back(dock::dock_tab_label(row.id, tab), std::string(row.id));
    }
  app->pump();

  // The same prober with nothing else running: the baseline of its waits.
  WaitStats idle(dock::state(*app));
  std::thread idle_prober(probe, std::ref(idle));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  idle.stop = true;
  idle_prober.join();
  std::sort(idle.waits_us.begin(), idle.waits_us.end());
  const double idle_p99 =
      idle.waits_us.empty() ? 0 : idle.waits_us[idle.waits_us.size() * 99 / 100];

  WaitStats stats(dock::state(*app));
  std::thread prober(probe, std::ref(stats));
  std::uint64_t n = 0;
  for (auto _ : state) {
    dock::watch_pass(*app);
    for (const auto& [label, id] : tabs) {
      dock::PageInfo info{"https://www." + id + ".example.test/page/" + std::to_string(n % 7),
                          "Page",
                          (n % 5) == 0,
                          true,
                          12.0,
                          "",
                          false};
      dock::carrier_page_impl(*app, label, info);
    }
    app->pump();
    ++n;
  }
  stats.stop = true;
  prober.join();
  report(state, stats.waits_us);
  if (idle_p99 > 0) state.counters["x_idle_p99"] = state.counters["wait_p99_us"] / idle_p99;
  app->exit(0);
  app.reset();
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_DockWaitUnderWatcherAndReports)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::Collect c;
  bench::run_all(argc, argv, c);
  if (const double copy = c.ns("BM_RegistryCopyBaseline"); copy > 0)
    bench::row("dock snapshot, largest registry (vs bare copy)", c.ns("BM_SnapshotLargest") / 1e3,
               copy / 1e3, "us", "-", bench::Holds::none);
  if (const double alone = c.ns("BM_DockWaitUncontendedBaseline"); alone > 0)
    bench::row("DOCK wait under watcher and reports (vs uncontended)",
               c.ns("BM_DockWaitUnderWatcherAndReports") / 1e3, alone / 1e3, "us", "-",
               bench::Holds::none);
  return 0;
}
