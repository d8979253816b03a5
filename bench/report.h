#pragma once
// What every benchmark hands bench/run: one tab-separated line per measure,
//   bench-row <measure> <this project> <baseline> <unit> <goal> <holds>
// (holds: "yes", "no", or "-" where no goal is set), beside its own output.
// The runs of the benchmark library are kept by name for those lines.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace bench {

// A smoke run (bench/run --quick): every road once and briefly; its figures
// mean nothing.
inline bool quick() {
  const char* v = std::getenv("ZAV_BENCH_QUICK");
  return v && std::strcmp(v, "1") == 0;
}

enum class Holds { yes, no, none };

inline Holds holds(bool met) { return met ? Holds::yes : Holds::no; }

inline void row(const std::string& measure, double ours, double baseline, const char* unit,
                const char* goal, Holds held) {
  std::printf("bench-row\t%s\t%.4g\t%.4g\t%s\t%s\t%s\n", measure.c_str(), ours, baseline, unit,
              goal,
              held == Holds::yes  ? "yes"
              : held == Holds::no ? "no"
                                  : "-");
  std::fflush(stdout);
}

// The console table as usual, and each run's time per iteration (ns) and
// items per second by name ("BM_X/arg/threads:8/real_time").
class Collect : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      ns_[r.benchmark_name()] =
          r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
      if (auto it = r.counters.find("items_per_second"); it != r.counters.end())
        per_second_[r.benchmark_name()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // 0 when the run is missing (filtered out, or it failed).
  double ns(const std::string& name) const { return find(ns_, name); }
  double per_second(const std::string& name) const { return find(per_second_, name); }

 private:
  static double find(const std::map<std::string, double>& m, const std::string& name) {
    auto it = m.find(name);
    return it == m.end() ? 0 : it->second;
  }
  std::map<std::string, double> ns_, per_second_;
};

// Runs the registered benchmarks into `c`.
inline void run_all(int& argc, char** argv, Collect& c) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&c);
  benchmark::Shutdown();
}

}  // namespace bench
