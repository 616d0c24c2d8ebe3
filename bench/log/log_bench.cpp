// Cost of one entry: written to a file, dropped by level, dropped by sampling. The
// "allocs" counter is heap allocations per entry.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "bench/support/alloc_counter.h"
#include "log/key_value_logger.h"
#include "log/structured_logger.h"

namespace brenvoll::log {
namespace {

std::atomic<int64_t> g_mono{0};
// Each reading a second later, so no entry is sampled away.
int64_t AdvancingMono() { return g_mono.fetch_add(1'000'000'000) + 1'000'000'000; }

std::shared_ptr<KeyValueLogger> Make(Level level, const std::string& path, Clock clock = {}) {
  auto lg = StructuredLogger::Build({level, {path}, {path}}, clock);
  if (!lg) std::abort();
  return std::make_shared<KeyValueLogger>(*lg);
}

void Report(benchmark::State& state, long allocs) {
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}

void BM_InfoToFile(benchmark::State& state) {
  const std::string path =
      std::filesystem::temp_directory_path().string() + "/brenvoll-log-bench.log";
  std::filesystem::remove(path);
  auto s = Make(Level::kDebug, path, Clock{&std::chrono::system_clock::now, &AdvancingMono});
  int64_t i = 0;
  long before = bench::AllocationCount();
  for (auto _ : state) s->Info("写入成功 row stored", "row", ++i);
  Report(state, bench::AllocationCount() - before);
  std::filesystem::remove(path);
}
BENCHMARK(BM_InfoToFile);

void BM_DroppedByLevel(benchmark::State& state) {
  auto s = Make(Level::kInfo, "/dev/null");
  int64_t i = 0;
  long before = bench::AllocationCount();
  for (auto _ : state) s->Debug("写入成功 row stored", "row", ++i);
  Report(state, bench::AllocationCount() - before);
}
BENCHMARK(BM_DroppedByLevel);

void BM_DroppedBySampling(benchmark::State& state) {
  auto s = Make(Level::kDebug, "/dev/null");
  int64_t i = 0;
  long before = bench::AllocationCount();
  // After the first 100 in each second, 99 of 100 entries are dropped here.
  for (auto _ : state) s->Info("写入成功 row stored", "row", ++i);
  Report(state, bench::AllocationCount() - before);
}
BENCHMARK(BM_DroppedBySampling);

}  // namespace
}  // namespace brenvoll::log

BENCHMARK_MAIN();
