// A console reporter that prints, after the usual table, the ratio of the real times of
// named pairs of benchmarks ("ours / libthrift"), so a side-by-side run reads as ratios.
// With --benchmark_repetitions the medians are compared, else the single runs.
#ifndef BRENVOLL_BENCH_SUPPORT_RATIO_REPORTER_H_
#define BRENVOLL_BENCH_SUPPORT_RATIO_REPORTER_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace brenvoll::bench {

struct Ratio {
  std::string numerator;  // benchmark function names, as given to BENCHMARK
  std::string denominator;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      Times& t = times_[run.run_name.function_name];
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") t.median = run.GetAdjustedRealTime();
      } else {
        t.runs.push_back(run.GetAdjustedRealTime());
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    auto& out = GetOutputStream();
    out << "\nReal-time ratios (" << (any_median() ? "medians" : "single runs") << "):\n";
    for (const Ratio& r : ratios_) {
      double a = Value(r.numerator), b = Value(r.denominator);
      if (a <= 0 || b <= 0) continue;  // filtered out or failed
      char line[256];
      std::snprintf(line, sizeof line, "  %-28s / %-28s = %.2f\n", r.numerator.c_str(),
                    r.denominator.c_str(), a / b);
      out << line;
    }
  }

 private:
  struct Times {
    double median = 0;
    std::vector<double> runs;
  };

  bool any_median() const {
    return std::any_of(times_.begin(), times_.end(),
                       [](const auto& t) { return t.second.median > 0; });
  }

  double Value(const std::string& name) {
    auto it = times_.find(name);
    if (it == times_.end()) return 0;
    Times& t = it->second;
    if (t.median > 0) return t.median;
    if (t.runs.empty()) return 0;
    std::sort(t.runs.begin(), t.runs.end());
    return t.runs[t.runs.size() / 2];
  }

  std::vector<Ratio> ratios_;
  std::map<std::string, Times> times_;
};

// Runs every benchmark with the reporter; the body of a BENCHMARK_MAIN with ratios.
inline int RunWithRatios(int argc, char** argv, std::vector<Ratio> ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace brenvoll::bench

#endif  // BRENVOLL_BENCH_SUPPORT_RATIO_REPORTER_H_
