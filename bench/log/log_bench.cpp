// Cost of one entry, side by side with spdlog, the library a user would pick instead:
// written to a file and flushed (spdlog flushes every message here, as this logger
// hands every line to the kernel at once), dropped by level (through a logger the
// caller holds and through the process-wide functions, beside spdlog's default
// logger), and dropped by sampling. "allocs" is heap allocations per entry. The
// ratios at the end divide this logger's median time by spdlog's from the same run of
// interleaved repetitions.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "bench/support/alloc_counter.h"
#include "bench/support/ratio_reporter.h"
#include "log/key_value_logger.h"
#include "log/logger.h"
#include "log/structured_logger.h"

namespace brenvoll::log {
namespace {

constexpr const char* kMessage = "写入成功 row stored";

std::atomic<int64_t> g_mono{0};
// Each reading a second later, so no entry is sampled away.
int64_t AdvancingMono() { return g_mono.fetch_add(1'000'000'000) + 1'000'000'000; }

// Takes every line and keeps none: the few entries that sampling lets through cost
// their encoding only.
class DiscardOutput : public Output {
 public:
  brenvoll::Error Write(std::string_view) override { return {}; }
  brenvoll::Error Sync() override { return {}; }
};

std::string TempPath(const char* name) {
  return std::filesystem::temp_directory_path().string() + "/brenvoll-log-bench-" +
         std::to_string(getpid()) + "-" + name + ".log";
}

std::shared_ptr<KeyValueLogger> MakeFileLogger(Level level, const std::string& path,
                                               Clock clock = {}) {
  auto lg = StructuredLogger::Build({level, {path}, {path}}, clock);
  if (!lg) std::abort();
  return std::make_shared<KeyValueLogger>(*lg);
}

std::shared_ptr<spdlog::logger> MakeSpdlog(spdlog::level::level_enum level,
                                           const std::string& path) {
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
  auto lg = std::make_shared<spdlog::logger>("bench", sink);
  // The same JSON line as ours: level, local time with milliseconds and zone, caller,
  // message and one field (spdlog does not escape; the message needs none).
  lg->set_pattern(R"({"level":"%l","ts":"%Y-%m-%dT%H:%M:%S.%e%z","caller":"%s:%#","msg":%v})");
  lg->set_level(level);
  lg->flush_on(spdlog::level::trace);
  return lg;
}

void Report(benchmark::State& state, long allocs) {
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}

void BM_WrittenToFile_Brenvoll(benchmark::State& state) {
  const std::string path = TempPath("ours");
  auto s =
      MakeFileLogger(Level::kDebug, path, Clock{&std::chrono::system_clock::now, &AdvancingMono});
  int64_t i = 0;
  long before = bench::AllocationCount();
  for (auto _ : state) s->Info(kMessage, "row", ++i);
  Report(state, bench::AllocationCount() - before);
  std::filesystem::remove(path);
}
BENCHMARK(BM_WrittenToFile_Brenvoll);

void BM_WrittenToFile_Spdlog(benchmark::State& state) {
  const std::string path = TempPath("spdlog");
  auto lg = MakeSpdlog(spdlog::level::debug, path);
  int64_t i = 0;
  long before = bench::AllocationCount();
  for (auto _ : state) {
    lg->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::info,
            "\"{}\",\"row\":{}", kMessage, ++i);
  }
  Report(state, bench::AllocationCount() - before);
  std::filesystem::remove(path);
}
BENCHMARK(BM_WrittenToFile_Spdlog);

void BM_DroppedByLevel_Brenvoll(benchmark::State& state) {
  auto s = MakeFileLogger(Level::kInfo, "/dev/null");
  int64_t i = 0;
  long before = bench::AllocationCount();
  for (auto _ : state) s->Debug(kMessage, "row", ++i);
  Report(state, bench::AllocationCount() - before);
}
BENCHMARK(BM_DroppedByLevel_Brenvoll);

void BM_DroppedByLevel_Spdlog(benchmark::State& state) {
  auto lg = MakeSpdlog(spdlog::level::info, "/dev/null");
  int64_t i = 0;
  long before = bench::AllocationCount();
  for (auto _ : state) {
    lg->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::debug,
            "\"{}\",\"row\":{}", kMessage, ++i);
  }
  Report(state, bench::AllocationCount() - before);
}
BENCHMARK(BM_DroppedByLevel_Spdlog);

// The same through the process-wide functions, as rowprobe logs.
void BM_DroppedByLevel_Global_Brenvoll(benchmark::State& state) {
  SetLogger(MakeFileLogger(Level::kInfo, "/dev/null")->Base());
  int64_t i = 0;
  long before = bench::AllocationCount();
  for (auto _ : state) Debug(kMessage, "row", ++i);
  Report(state, bench::AllocationCount() - before);
  SetLogger(nullptr);
}
BENCHMARK(BM_DroppedByLevel_Global_Brenvoll);

void BM_DroppedByLevel_Global_Spdlog(benchmark::State& state) {
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(MakeSpdlog(spdlog::level::info, "/dev/null"));
  int64_t i = 0;
  long before = bench::AllocationCount();
  for (auto _ : state) {
    spdlog::log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::debug,
                "\"{}\",\"row\":{}", kMessage, ++i);
  }
  Report(state, bench::AllocationCount() - before);
  spdlog::set_default_logger(previous);
}
BENCHMARK(BM_DroppedByLevel_Global_Spdlog);

// One message again and again: after the first 100 of each second only every 100th
// entry is written (to an output that keeps nothing). A key too long to be stored
// inline shows that a dropped entry copies nothing.
void BM_DroppedBySampling(benchmark::State& state) {
  auto base = std::make_shared<StructuredLogger>(
      Level::kDebug, std::vector<std::shared_ptr<Output>>{std::make_shared<DiscardOutput>()},
      std::vector<std::shared_ptr<Output>>{});
  KeyValueLogger s(base);
  for (int k = 0; k < 100; ++k) s.Info(kMessage);  // past the first 100 of the window
  int64_t i = 0;
  long before = bench::AllocationCount();
  for (auto _ : state) s.Info(kMessage, "row key that is stored on the heap", ++i);
  Report(state, bench::AllocationCount() - before);
}
BENCHMARK(BM_DroppedBySampling);

// What each entry that sampling lets through costs in the run above.
void BM_WrittenToDiscard(benchmark::State& state) {
  auto base = std::make_shared<StructuredLogger>(
      Level::kDebug, std::vector<std::shared_ptr<Output>>{std::make_shared<DiscardOutput>()},
      std::vector<std::shared_ptr<Output>>{},
      Clock{&std::chrono::system_clock::now, &AdvancingMono});
  KeyValueLogger s(base);
  int64_t i = 0;
  long before = bench::AllocationCount();
  for (auto _ : state) s.Info(kMessage, "row key that is stored on the heap", ++i);
  Report(state, bench::AllocationCount() - before);
}
BENCHMARK(BM_WrittenToDiscard);

// The same through the process-wide front end that rowprobe logs with.
void BM_DroppedBySampling_Global(benchmark::State& state) {
  SetLogger(std::make_shared<StructuredLogger>(
      Level::kDebug, std::vector<std::shared_ptr<Output>>{std::make_shared<DiscardOutput>()},
      std::vector<std::shared_ptr<Output>>{}));
  for (int k = 0; k < 100; ++k) Info(kMessage);
  int64_t i = 0;
  long before = bench::AllocationCount();
  for (auto _ : state) Info(kMessage, "row key that is stored on the heap", ++i);
  Report(state, bench::AllocationCount() - before);
  SetLogger(nullptr);
}
BENCHMARK(BM_DroppedBySampling_Global);

// One in a hundred of the sampled entries is written; without those, what a dropped
// entry costs on its own.
void SamplingNotes(const std::function<double(const std::string&)>& time, std::ostream& out) {
  const double written = time("BM_WrittenToDiscard");
  for (const char* name : {"BM_DroppedBySampling", "BM_DroppedBySampling_Global"}) {
    const double mixed = time(name);
    if (mixed <= 0 || written <= 0) continue;
    char line[160];
    std::snprintf(line, sizeof line, "%s, the dropped entries alone: %.1f ns\n", name + 3,
                  (mixed - written / 100) / 0.99);
    out << line;
  }
}

}  // namespace
}  // namespace brenvoll::log

int main(int argc, char** argv) {
  return brenvoll::bench::RunWithRatios(
      argc, argv,
      {{"BM_WrittenToFile_Brenvoll", "BM_WrittenToFile_Spdlog"},
       {"BM_DroppedByLevel_Brenvoll", "BM_DroppedByLevel_Spdlog"},
       {"BM_DroppedByLevel_Global_Brenvoll", "BM_DroppedByLevel_Global_Spdlog"}},
      &brenvoll::log::SamplingNotes);
}
