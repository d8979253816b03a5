// The access check per call on the full grant table, beside trying every
// entry of the command in turn (what the table's index replaces), and the
// time to build the application context.

#include "context/context.h"
#include "framework/acl.h"
#include "framework/platform.h"
#include "report.h"
#include "support/grant_walk.h"
#include "zav_ui_files.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// The function-local static builds the context on the first call and keeps it for the process.
// Both access benchmarks call this before their timed loop, so the build never counts towards a
// check.
const context::AppContext& ctx() {
  static const context::AppContext c = context::build_context(zav_ui_files()).value();
  return c;
}

struct Call {
  const char* name;
  std::string command;
  std::string window, webview;
  fw::CallerOrigin origin;
};

// The position in this list is the benchmark argument, and main uses the same position to find the
// results. A new entry also needs both DenseRange limits raised.
std::vector<Call> calls() {
  auto at = [](const char* url) { return fw::CallerOrigin::from_url(url, fw::kLocalScheme); };
  return {
      {"local/reload_app", "reload_app", "main", "cockpit", at("zav://localhost/connecting.html")},
      {"cockpit/dock_state", "dock_state", "main", "cockpit",
       at("https://cockpit.helmora-staging.test/")},
      {"carrier/bg_message", "bg_message", "main", "carrier_ib",
       at("https://www.dirirovura-portal.test/agent/home")},
      {"refused/probe_report", "probe_report", "main", "carrier_nationallife",
       at("http://127.0.0.1:4000/x")},
      {"refused/unknown", "no_such_command", "main", "cockpit", at("http://localhost:3000/")},
  };
}

void BM_AccessCheck(benchmark::State& state) {
  const auto& table = *ctx().grants;
  const auto list = calls();
  // The index is unchecked: DenseRange(0, 4) matches the five entries, so argument 3 picks
  // refused/probe_report.
  const Call& c = list[static_cast<size_t>(state.range(0))];
  state.SetLabel(c.name);
  for (auto _ : state)
    benchmark::DoNotOptimize(table.admit(c.command, c.window, c.webview, c.origin));
}
BENCHMARK(BM_AccessCheck)->DenseRange(0, 4);

// The setup mirrors BM_AccessCheck, so the two times differ only by the lookup itself.
void BM_AccessCheckEntryWalk(benchmark::State& state) {
  const auto& table = *ctx().grants;
  const auto list = calls();
  const Call& c = list[static_cast<size_t>(state.range(0))];
  state.SetLabel(c.name);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        fw::testing::walk_admit(table, c.command, c.window, c.webview, c.origin));
}
BENCHMARK(BM_AccessCheckEntryWalk)->DenseRange(0, 4);

void BM_BuildContext(benchmark::State& state) {
  for (auto _ : state) {
    // Calls build_context directly because ctx() would build once and then time only a reference
    // return.
    auto c = context::build_context(zav_ui_files());
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_BuildContext)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  bench::Collect c;
  bench::run_all(argc, argv, c);
  const auto list = calls();
  for (size_t i = 0; i < list.size(); ++i) {
    // Google Benchmark appends the argument to the name, so i = 2 reads "BM_AccessCheck/2", the
    // carrier/bg_message call.
    const std::string arg = "/" + std::to_string(i);
    const double ours = c.ns("BM_AccessCheck" + arg), walk = c.ns("BM_AccessCheckEntryWalk" + arg);
    // Without a positive time no row is printed. The bound is strict and ignores the walk's time:
    // 59.9 ns holds, 60 ns does not.
    if (ours > 0)
      bench::row(std::string("access check ") + list[i].name + " (vs entry walk)", ours, walk, "ns",
                 "< 60 ns", bench::holds(ours < 60));
  }
  return 0;
}
