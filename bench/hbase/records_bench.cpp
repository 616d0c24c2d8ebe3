// Encode and decode of a TPut and a TResult_ with three cells over the memory buffer,
// one record per iteration. "allocs" is heap allocations per record.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "bench/support/alloc_counter.h"
#include "hbase/hbase_types.h"
#include "thrift/binary_protocol.h"
#include "thrift/memory_transport.h"

namespace brenvoll::hbase {
namespace {

std::vector<std::shared_ptr<TColumnValue>> ThreeCells() {
  std::vector<std::shared_ptr<TColumnValue>> cells;
  for (const char* q : {"name", "age", "city"}) {
    auto c = std::make_shared<TColumnValue>();
    c->Family = "info";
    c->Qualifier = q;
    c->Value = "value-of-" + std::string(q);
    cells.push_back(std::move(c));
  }
  return cells;
}

TPut MakePut() {
  TPut p;
  p.Row = "483d8df877b31405c1e8fe4247f02d86";
  p.ColumnValues = ThreeCells();
  return p;
}

TResult_ MakeResult() {
  TResult_ r;
  r.Row = "483d8df877b31405c1e8fe4247f02d86";
  r.ColumnValues = ThreeCells();
  for (auto& c : *r.ColumnValues) c->Timestamp = 1700000000000;
  return r;
}

void SetCounters(benchmark::State& state, long allocs, size_t bytes) {
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

template <typename T>
void Encode(benchmark::State& state, const T& record) {
  auto buf = std::make_shared<thrift::TMemoryBuffer>();
  thrift::TBinaryProtocol p(buf);
  size_t bytes = 0;
  long before = bench::AllocationCount();
  for (auto _ : state) {
    buf->Reset();
    if (Error e = record.Write(p)) state.SkipWithError(e.text().c_str());
    bytes = buf->Available();
    benchmark::DoNotOptimize(buf->Bytes().data());
  }
  SetCounters(state, bench::AllocationCount() - before, bytes);
}

template <typename T>
void Decode(benchmark::State& state, const T& record) {
  auto out = std::make_shared<thrift::TMemoryBuffer>();
  thrift::TBinaryProtocol w(out);
  if (Error e = record.Write(w)) state.SkipWithError(e.text().c_str());
  const std::string bytes(out->Bytes());
  auto in = std::make_shared<thrift::TMemoryBuffer>();
  thrift::TBinaryProtocol p(in);
  long before = bench::AllocationCount();
  for (auto _ : state) {
    // Refilling the buffer (one copy of the message into reused memory) is measured too.
    in->Reset();
    (void)in->Write(bytes.data(), bytes.size());
    T r;
    if (Error e = r.Read(p)) state.SkipWithError(e.text().c_str());
    benchmark::DoNotOptimize(r);
  }
  SetCounters(state, bench::AllocationCount() - before, bytes.size());
}

void BM_EncodeTPut(benchmark::State& state) { Encode(state, MakePut()); }
void BM_DecodeTPut(benchmark::State& state) { Decode(state, MakePut()); }
void BM_EncodeTResult(benchmark::State& state) { Encode(state, MakeResult()); }
void BM_DecodeTResult(benchmark::State& state) { Decode(state, MakeResult()); }

BENCHMARK(BM_EncodeTPut);
BENCHMARK(BM_DecodeTPut);
BENCHMARK(BM_EncodeTResult);
BENCHMARK(BM_DecodeTResult);

}  // namespace
}  // namespace brenvoll::hbase

BENCHMARK_MAIN();
