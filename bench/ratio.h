#pragma once
// Runs the registered benchmarks and prints, after Google Benchmark's own table, each named pair
// as a ratio of their real times per iteration, so that a reader sees the cost at a glance; and
// then any figures of the program's own (a peak of memory per byte of input, say).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Ratio {
  std::string label;
  std::string measured;
  std::string baseline;
  // Prints both times in milliseconds beside the label, where the absolute cost matters too.
  bool with_times = false;
};

struct Figure {
  std::string label;
  double value;
};

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        // In seconds, so that measures in different units compare.
        seconds[run.benchmark_name()] =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
  }
  std::map<std::string, double> seconds;
};

inline std::string ratio_label(const Ratio& r, double measured, double baseline) {
  if (!r.with_times) return r.label;
  char times[64];
  std::snprintf(times, sizeof times, " (%.2f ms / %.2f ms)", measured * 1e3, baseline * 1e3);
  return r.label + times;
}

// `figures` is called after the benchmarks; when it gives none, the program fails.
inline int main_with_ratios(int argc, char** argv, const std::vector<Ratio>& ratios,
                            const std::function<std::vector<Figure>()>& figures = {}) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-60s %12s\n", "ratio", "value");
  for (const Ratio& r : ratios) {
    auto a = reporter.seconds.find(r.measured);
    auto b = reporter.seconds.find(r.baseline);
    if (a == reporter.seconds.end() || b == reporter.seconds.end() || b->second <= 0) continue;
    std::printf("%-60s %12.2f\n", ratio_label(r, a->second, b->second).c_str(), a->second / b->second);
  }
  int status = 0;
  if (figures) {
    std::vector<Figure> own = figures();
    if (own.empty()) status = 1;
    for (const Figure& f : own) std::printf("%-60s %12.2f\n", f.label.c_str(), f.value);
  }
  benchmark::Shutdown();
  return status;
}

}  // namespace bench
