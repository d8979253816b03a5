// Trusted-input benchmarks, in one run:
//  - plan validation and a dry run's summary per call, against copying the
//    plan (the floor any validation pays);
//  - click-to-event latency on the window road (a GDK press handed to the
//    webview's widget) against a bare XTest click at the same point, both
//    timed until the page's mousedown reaches the shell. Needs a display
//    (run under xvfb-run); without one it is skipped with a note.

#include "framework/gtk/gtk_app.h"
#include "input/geometry.h"
#include "input/plan.h"
#include "input/roads.h"
#include "percentile.h"
#include "report.h"
#include "zav_bench_input_pages.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------- checks

fw::Json bench_plan() {
  // Nine steps: four click and type pairs, then a tab key. Clicks run from (40.5, 60) to (43.5,
  // 150). In the typed text, the space after \xAB ends the hex escape; a hex digit there would be
  // read into it.
  fw::Json steps = fw::Json::array();
  for (int i = 0; i < 4; ++i) {
    steps.push_back({{"op", "click"},
                     {"kind", "field"},
                     {"name", "field " + std::to_string(i)},
                     {"x", 40.5 + i},
                     {"y", 60 + 30 * i}});
    steps.push_back({{"op", "type"}, {"text", "Zo\xC3\xAB Example " + std::to_string(i)}});
  }
  steps.push_back({{"op", "key"}, {"key", "tab"}});
  return {{"host", "www.nationallife-agents.test"}, {"steps", steps}, {"dry_run", true}};
}

// Carries the same host as the plan's "host" field; the benchmarks hand it to check_plan through a
// callback.
const std::string kPage = "https://www.nationallife-agents.test/agent/case";

void BM_PlanCopyBaseline(benchmark::State& state) {
  const fw::Json plan = bench_plan();
  for (auto _ : state) {
    fw::Json copy = plan;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_PlanCopyBaseline);

void BM_PlanValidation(benchmark::State& state) {
  const fw::Json plan = bench_plan();
  for (auto _ : state) {
    auto out = input::check_plan(plan, "carrier_nationallife", [] { return kPage; });
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PlanValidation);

void BM_DryRunSummary(benchmark::State& state) {
  const fw::Json plan = bench_plan();
  const input::TrustGeom geom{100, 50, 300, 80, 1.25, 1};
  for (auto _ : state) {
    auto out = input::check_plan(plan, "carrier_nationallife", [] { return kPage; });
    // The time covers the check as well as the summary. std::get throws if check_plan gave back
    // anything but a CheckedPlan, so bench_plan has to stay a plan that passes.
    auto summary = input::plan_summary(std::get<input::CheckedPlan>(out).rows, geom);
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(BM_DryRunSummary);

// ---------------------------------------------------------------- latency

using Clock = std::chrono::steady_clock;

// Shared by the command handler, which writes it under mu and notifies cv, and the measuring
// thread, which waits on it.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  int seen = 0;
  bool all_trusted = true;
};

// Setup opens the page and starts the measuring thread, which fills the vectors and `failure` by
// reference and ends the loop with app->exit. The figures are read only after run returns. Returns
// 0 on success, 1 on failure or if any press was untrusted.
int run_latency() {
  auto seen = std::make_shared<Seen>();
  std::vector<double> widget_us, xtest_us;
  std::string failure;

  fw::AppSpec spec;
  spec.info = {"zav-bench", "0", "zav.bench.input"};
  spec.assets = std::make_shared<fw::Assets>(zav_bench_input_pages());
  spec.commands = [seen](fw::App&, fw::Invoke& call) -> bool {
    std::lock_guard lk(seen->mu);
    if (call.command == "bench_ready")
      seen->ready = true;
    else if (call.command == "bench_seen") {
      ++seen->seen;
      // Sticky: one untrusted press keeps it false for the whole run, and a missing "trusted"
      // counts as false.
      seen->all_trusted = seen->all_trusted && call.args.value("trusted", false);
    } else
      return false;
    call.reply.resolve(nullptr);
    seen->cv.notify_all();
    return true;
  };
  spec.setup = [&](fw::App& app) -> fw::Status {
    auto w =
        app.create_window({.label = "main", .title = "input latency", .width = 400, .height = 300});
    if (!w) return fw::err(w.error());
    fw::WebviewOptions vo;
    vo.label = "bench";
    vo.url = fw::local_url("input_latency.html");
    vo.bounds = {0, 0, 400, 300};
    auto v = (*w)->add_webview(std::move(vo));
    if (!v) return fw::err(v.error());
    // Weak, so the thread does not keep the app alive while it waits up to 30 s for the page; if
    // the app is gone by then, it just returns.
    std::weak_ptr<fw::App> weak = app.shared_from_this();
    // The measuring thread; the bench ends the loop when it is done, or after 120 s.
    (void)app.start_thread("input-latency", [weak, seen, &widget_us, &xtest_us, &failure] {
      auto wait_seen = [&](int n) {
        std::unique_lock lk(seen->mu);
        // The predicate checks the count itself, so a press reported before the wait begins is not
        // missed. False after 3 s without it.
        return seen->cv.wait_for(lk, std::chrono::seconds(3), [&] { return seen->seen >= n; });
      };
      {
        std::unique_lock lk(seen->mu);
        if (!seen->cv.wait_for(lk, std::chrono::seconds(30), [&] { return seen->ready; }))
          failure = "no page";
      }
      auto app = weak.lock();
      if (!app || !failure.empty()) {
        if (app) app->exit(1);
        return;
      }
      auto view = app->webview("bench");
      // Read on the main thread. The result has two layers: whether the call came back in time,
      // and whether it found a geometry.
      auto geom = app->run_on_main<std::optional<input::TrustGeom>>(
          [&] { return input::read_trust_geom(*app, "bench"); }, std::chrono::seconds(3));
      auto xtest = app->native_input().open_system_input();
      if (!geom || !*geom || !xtest) {
        failure = !xtest ? xtest.error() : "no geometry";
        app->exit(1);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const int rounds = bench::quick() ? 5 : 60;
      for (int i = 0; i < rounds && failure.empty(); ++i) {
        // x goes from 50 to 240 in steps of 10, then starts over at i = 20.
        const double x = 50 + i % 20 * 10, y = 100;
        // The target count is taken before the press, so only a new event can end the wait.
        int n = seen->seen + 1;
        auto t0 = Clock::now();
        (void)input::window_mouse(*app, view, true, false, x, y, 1.0);
        if (!wait_seen(n)) failure = "a window-road press never reached the page";
        auto t1 = Clock::now();
        (void)input::window_mouse(*app, view, false, false, x, y, 1.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));

        n = seen->seen + 1;
        // XTest gets the page point shifted by the view and the origin, then scaled: x = 50 with
        // origin_x 10, view_x 0 and scale 2 moves to 120.
        const double s = (*geom)->scale;
        (void)(*xtest)->move(((*geom)->origin_x + (*geom)->view_x + x) * s,
                             ((*geom)->origin_y + (*geom)->view_y + y) * s);
        std::this_thread::sleep_for(std::chrono::milliseconds(12));
        // The clock starts after the move and its pause, so only the button press is timed.
        auto t2 = Clock::now();
        (void)(*xtest)->button(true);
        if (!wait_seen(n)) failure = "an XTest press never reached the page";
        auto t3 = Clock::now();
        (void)(*xtest)->button(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        // Rounds 0 to 2 are dropped, leaving 57 samples of 60, or 2 of 5 in a quick run.
        if (i > 2) {  // the first rounds warm both roads up
          widget_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
          xtest_us.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
        }
      }
      app->exit(failure.empty() ? 0 : 1);
    });
    return {};
  };
  auto r = fw::gtk::run(std::move(spec));
  if (!r || *r != 0 || !failure.empty()) {
    std::fprintf(stderr, "click latency: failed (%s)\n", !r ? r.error().c_str() : failure.c_str());
    return 1;
  }
  // percentile sorts its own copy. With 57 samples, p50 is index 28 and p99 index 55; with 2, both
  // are index 0, the lower one.
  const double w50 = percentile(widget_us, 0.5), x50 = percentile(xtest_us, 0.5);
  std::printf("click to page mousedown (us)   clicks   p50      p99\n");
  std::printf("  window road (GDK)            %5zu   %7.1f  %7.1f\n", widget_us.size(), w50,
              percentile(widget_us, 0.99));
  std::printf("  bare XTest                   %5zu   %7.1f  %7.1f\n", xtest_us.size(), x50,
              percentile(xtest_us, 0.99));
  std::printf("  ratio p50 window/XTest: %.2f; every event trusted: %s\n",
              x50 > 0 ? w50 / x50 : 0.0, seen->all_trusted ? "yes" : "NO");
  bench::row("click to mousedown p50, window road (vs bare XTest)", w50, x50, "us", "<= 1.10x",
             bench::holds(x50 > 0 && w50 <= 1.10 * x50 && seen->all_trusted));
  // Missing the 1.10x goal shows only in the row; it does not change the exit code.
  return seen->all_trusted ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int rc = 0;
  if (std::getenv("DISPLAY"))
    rc = run_latency();
  else
    std::printf("click latency: skipped (no display; run under xvfb-run)\n");
  bench::Collect c;
  bench::run_all(argc, argv, c);
  // The copy time is 0 when a filter left that benchmark out, and then no row is written.
  if (const double copy = c.ns("BM_PlanCopyBaseline"); copy > 0)
    bench::row("plan validation (vs copying the plan)", c.ns("BM_PlanValidation"), copy, "ns", "-",
               bench::Holds::none);
  return rc;
}
