// A console reporter that prints, after the usual table, the ratio of the real times of
// named pairs of benchmarks ("ours / libthrift"), so a side-by-side run reads as ratios.
//
// RunWithRatios runs the cases as interleaved repetitions unless told otherwise:
// each case runs kDefaultRepetitions times, the cases in a fresh random order in each
// round, so a machine that gets busier part way through weighs on both sides of a
// ratio alike. The table then shows the aggregates, the ratios compare the medians.
// A flag on the command line (--benchmark_repetitions=1, ...) or its environment
// variable (BENCHMARK_REPETITIONS, ...) overrides each default.
//
// A name in a Ratio is a benchmark's full name without aggregate, as the table shows
// it ("BM_Pool/real_time/threads:16"), or its function name alone ("BM_Get_Ours")
// when that names one benchmark only.
#ifndef BRENVOLL_BENCH_SUPPORT_RATIO_REPORTER_H_
#define BRENVOLL_BENCH_SUPPORT_RATIO_REPORTER_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvoll::bench {

// Nine rounds: the median is then the fifth, which one or two disturbed rounds on
// either side do not move.
constexpr int kDefaultRepetitions = 9;

struct Ratio {
  std::string numerator;  // benchmark names, as above
  std::string denominator;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Further lines after the ratios, made from the times of the run: `time(name)`
  // gives a benchmark's median real time (its single run without repetitions) in its
  // own time unit, 0 for one that did not run.
  using Notes =
      std::function<void(const std::function<double(const std::string&)>& time, std::ostream& out)>;

  explicit RatioReporter(std::vector<Ratio> ratios, Notes notes = nullptr)
      : ratios_(std::move(ratios)), notes_(std::move(notes)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.str();
      functions_[run.run_name.function_name].insert(name);
      Times& t = times_[name];
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") t.median = run.GetAdjustedRealTime();
        // The coefficient of variation is kept as a fraction, not in a time unit.
        if (run.aggregate_name == "cv") t.cv = run.real_accumulated_time;
      } else {
        t.runs.push_back(run.GetAdjustedRealTime());
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    auto& out = GetOutputStream();
    out << "\nReal-time ratios (" << (any_median() ? "medians" : "single runs") << "):\n";
    int wa = 0, wb = 0;
    for (const Ratio& r : ratios_) {
      wa = std::max(wa, static_cast<int>(r.numerator.size()));
      wb = std::max(wb, static_cast<int>(r.denominator.size()));
    }
    for (const Ratio& r : ratios_) {
      const Found a = Find(r.numerator), b = Find(r.denominator);
      if (a.ambiguous || b.ambiguous) {
        out << "  " << (a.ambiguous ? r.numerator : r.denominator)
            << " names several benchmarks: give the full name\n";
        continue;
      }
      const double va = Value(a.times), vb = Value(b.times);
      if (va <= 0 || vb <= 0) continue;  // filtered out or failed
      char line[512];
      int n = std::snprintf(line, sizeof line, "  %-*s / %-*s = %.2f", wa, r.numerator.c_str(), wb,
                            r.denominator.c_str(), va / vb);
      // The spread of each side over its repetitions, to judge the ratio by.
      if (a.times->cv > 0 && b.times->cv > 0 && n > 0 && static_cast<size_t>(n) < sizeof line) {
        std::snprintf(line + n, sizeof line - n, "   (cv %.1f%% / %.1f%%)", 100 * a.times->cv,
                      100 * b.times->cv);
      }
      out << line << "\n";
    }
    if (notes_) {
      notes_([this](const std::string& name) { return Value(Find(name).times); }, out);
    }
  }

 private:
  struct Times {
    double median = 0;
    double cv = 0;
    std::vector<double> runs;
  };
  struct Found {
    const Times* times = nullptr;  // null when none ran, or for an ambiguous name
    bool ambiguous = false;
  };

  bool any_median() const {
    return std::any_of(times_.begin(), times_.end(),
                       [](const auto& t) { return t.second.median > 0; });
  }

  Found Find(const std::string& name) const {
    if (auto it = times_.find(name); it != times_.end()) return {&it->second};
    auto f = functions_.find(name);
    if (f == functions_.end()) return {};
    if (f->second.size() != 1) return {nullptr, true};
    return {&times_.at(*f->second.begin())};
  }

  static double Value(const Times* t) {
    if (t == nullptr) return 0;
    if (t->median > 0) return t->median;
    if (t->runs.empty()) return 0;
    std::vector<double> runs = t->runs;
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
  }

  std::vector<Ratio> ratios_;
  Notes notes_;
  std::map<std::string, Times> times_;                      // by full name
  std::map<std::string, std::set<std::string>> functions_;  // function name → full names
};

namespace detail {

// True when the command line or the environment sets the flag `name`.
inline bool FlagGiven(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.substr(0, 2) != "--" || arg.substr(2, name.size()) != name) continue;
    arg.remove_prefix(2 + name.size());
    if (arg.empty() || arg.front() == '=') return true;
  }
  std::string env(name);
  for (char& c : env) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return std::getenv(env.c_str()) != nullptr;
}

}  // namespace detail

// Runs every benchmark with the reporter, as interleaved repetitions unless the
// command line or the environment says otherwise; the body of a BENCHMARK_MAIN with
// ratios.
inline int RunWithRatios(int argc, char** argv, std::vector<Ratio> ratios,
                         RatioReporter::Notes notes = nullptr) {
  // Static: the arguments must outlive every use of them by the library.
  static const std::string kDefaults[][2] = {
      {"benchmark_repetitions", "--benchmark_repetitions=" + std::to_string(kDefaultRepetitions)},
      {"benchmark_enable_random_interleaving", "--benchmark_enable_random_interleaving=true"},
      {"benchmark_display_aggregates_only", "--benchmark_display_aggregates_only=true"},
  };
  std::vector<char*> args(argv, argv + argc);
  for (const auto& [name, flag] : kDefaults) {
    if (!detail::FlagGiven(argc, argv, name)) {
      args.push_back(const_cast<char*>(flag.c_str()));  // only read, never written
    }
  }
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  RatioReporter reporter(std::move(ratios), std::move(notes));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace brenvoll::bench

#endif  // BRENVOLL_BENCH_SUPPORT_RATIO_REPORTER_H_
