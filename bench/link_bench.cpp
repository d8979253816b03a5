// Cockpit link benchmarks, in one run, against the devserver in-process on a
// free port:
//  - http_call per call (spawn, config on a pipe, answer split) at 1 and 32
//    concurrent calls, beside a bare curl of the same request through
//    fw::run_process (the floor: one child per call, no config, no parse).

#include "cockpit/http_client.h"
#include "devserver/server.h"
#include "framework/env.h"
#include "framework/process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

devserver::Server& server() {
  static devserver::Server s;
  return s;
}
std::string origin() { return "http://127.0.0.1:" + std::to_string(server().port()); }

// ---------------------------------------------------------------- http_call

void BM_BareCurl(benchmark::State& state) {
  const std::string url = origin() + "/api/echo";
  fw::ProcessOptions opts;
  opts.capture_stdout = true;
  opts.timeout = std::chrono::seconds(20);
  for (auto _ : state) {
    auto r = fw::run_process({"curl", "-s", "-g", "--max-time", "10", "-w", "\n%{http_code}", url}, opts);
    if (!r || r->exit_code != 0) state.SkipWithError("bare curl failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareCurl)->Threads(1)->Threads(32)->UseRealTime();

void BM_HttpCall(benchmark::State& state) {
  const cockpit::Headers headers = {{"Accept", "application/json"}};
  for (auto _ : state) {
    auto r = cockpit::http_call("GET", "/api/echo?case=bench", std::nullopt, headers, 10);
    if (!r || r->status != 200) state.SkipWithError("http_call failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpCall)->Threads(1)->Threads(32)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  auto port = server().start(0, 4);
  if (!port) {
    std::fprintf(stderr, "devserver: %s\n", port.error().c_str());
    return 1;
  }
  const std::filesystem::path evidence = std::filesystem::temp_directory_path() / "zav-bench-link";
  std::filesystem::create_directories(evidence);
  fw::ScopedEnv env({{"ZAV_COCKPIT_URL", origin()}, {"ZAV_EVIDENCE_DIR", evidence.string()}});

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::filesystem::remove_all(evidence);
  return 0;
}
