// Encode and decode of the same TPut and TResult_ (three cells) on a memory buffer: ours
// beside the Apache Thrift C++ runtime (libthrift's TBinaryProtocol over its
// TMemoryBuffer, with the record code its compiler makes from our interface file), one
// record per iteration. "allocs" is heap allocations per record; the ratios at the end
// compare the real times.
#include <benchmark/benchmark.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstdlib>
#include <string>

#include "apache/hbase_types.h"
#include "bench/support/alloc_counter.h"
#include "bench/support/ratio_reporter.h"
#include "hbase/hbase_types.h"
#include "thrift/binary_protocol.h"
#include "thrift/memory_transport.h"

namespace {

using namespace brenvoll;

constexpr char kRow[] = "483d8df877b31405c1e8fe4247f02d86";
constexpr const char* kQualifiers[] = {"name", "age", "city"};
constexpr int64_t kStamp = 1700000000000;

std::vector<std::shared_ptr<hbase::TColumnValue>> OurCells(bool stamped) {
  std::vector<std::shared_ptr<hbase::TColumnValue>> cells;
  for (const char* q : kQualifiers) {
    auto c = std::make_shared<hbase::TColumnValue>();
    c->Family = "info";
    c->Qualifier = q;
    c->Value = "value-of-" + std::string(q);
    if (stamped) c->Timestamp = kStamp;
    cells.push_back(std::move(c));
  }
  return cells;
}

std::vector<::TColumnValue> ApacheCells(bool stamped) {
  std::vector<::TColumnValue> cells;
  for (const char* q : kQualifiers) {
    ::TColumnValue c;
    c.family = "info";
    c.qualifier = q;
    c.value = "value-of-" + std::string(q);
    if (stamped) c.__set_timestamp(kStamp);
    cells.push_back(std::move(c));
  }
  return cells;
}

hbase::TPut OurPut() {
  hbase::TPut p;
  p.Row = kRow;
  p.ColumnValues = OurCells(false);
  return p;
}

hbase::TResult_ OurResult() {
  hbase::TResult_ r;
  r.Row = kRow;
  r.ColumnValues = OurCells(true);
  return r;
}

::TPut ApachePut() {
  ::TPut p;
  p.row = kRow;
  p.columnValues = ApacheCells(false);
  return p;
}

::TResult ApacheResult() {
  ::TResult r;
  r.__set_row(kRow);
  r.columnValues = ApacheCells(true);
  return r;
}

template <typename T>
std::string OurBytes(const T& record) {
  auto buf = std::make_shared<thrift::TMemoryBuffer>();
  thrift::TBinaryProtocol p(buf);
  if (!record.Write(p).ok()) std::abort();
  return buf->TakeBytes();
}

template <typename T>
std::string ApacheBytes(const T& record) {
  auto buf = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  apache::thrift::protocol::TBinaryProtocol p(buf);
  record.write(&p);
  return buf->getBufferAsString();
}

// Both sides must encode the very same bytes, or the comparison means nothing.
template <typename Ours, typename Theirs>
bool SameBytes(benchmark::State& state, const Ours& ours, const Theirs& theirs) {
  if (OurBytes(ours) == ApacheBytes(theirs)) return true;
  state.SkipWithError("the two encodings differ");
  return false;
}

void SetCounters(benchmark::State& state, long allocs, size_t bytes) {
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

template <typename T>
void OurEncode(benchmark::State& state, const T& record) {
  auto buf = std::make_shared<thrift::TMemoryBuffer>();
  thrift::TBinaryProtocol p(buf);
  size_t bytes = 0;
  long before = bench::AllocationCount();
  for (auto _ : state) {
    buf->Reset();
    if (Error e = record.Write(p); !e.ok()) state.SkipWithError(e.text().c_str());
    bytes = buf->Available();
    benchmark::DoNotOptimize(buf->Bytes().data());
  }
  SetCounters(state, bench::AllocationCount() - before, bytes);
}

template <typename T>
void ApacheEncode(benchmark::State& state, const T& record) {
  auto buf = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  apache::thrift::protocol::TBinaryProtocol p(buf);
  size_t bytes = 0;
  long before = bench::AllocationCount();
  for (auto _ : state) {
    buf->resetBuffer();
    record.write(&p);
    bytes = buf->available_read();
    benchmark::DoNotOptimize(bytes);
  }
  SetCounters(state, bench::AllocationCount() - before, bytes);
}

// Refilling the buffer (one copy of the message into reused memory) is measured on
// both sides.
template <typename T>
void OurDecode(benchmark::State& state, const std::string& bytes) {
  auto in = std::make_shared<thrift::TMemoryBuffer>();
  thrift::TBinaryProtocol p(in);
  long before = bench::AllocationCount();
  for (auto _ : state) {
    in->Reset();
    (void)in->Write(bytes.data(), bytes.size());
    T r;
    if (Error e = r.Read(p); !e.ok()) state.SkipWithError(e.text().c_str());
    benchmark::DoNotOptimize(r);
  }
  SetCounters(state, bench::AllocationCount() - before, bytes.size());
}

template <typename T>
void ApacheDecode(benchmark::State& state, const std::string& bytes) {
  auto in = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  apache::thrift::protocol::TBinaryProtocol p(in);
  long before = bench::AllocationCount();
  for (auto _ : state) {
    in->resetBuffer();
    in->write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    T r;
    r.read(&p);
    in->readEnd();  // as readMessageEnd does: restores the transport's message size budget
    benchmark::DoNotOptimize(r);
  }
  SetCounters(state, bench::AllocationCount() - before, bytes.size());
}

void BM_EncodeTPut_Ours(benchmark::State& state) {
  if (SameBytes(state, OurPut(), ApachePut())) OurEncode(state, OurPut());
}
void BM_EncodeTPut_Libthrift(benchmark::State& state) {
  if (SameBytes(state, OurPut(), ApachePut())) ApacheEncode(state, ApachePut());
}
void BM_DecodeTPut_Ours(benchmark::State& state) {
  if (SameBytes(state, OurPut(), ApachePut())) OurDecode<hbase::TPut>(state, OurBytes(OurPut()));
}
void BM_DecodeTPut_Libthrift(benchmark::State& state) {
  if (SameBytes(state, OurPut(), ApachePut())) ApacheDecode<::TPut>(state, OurBytes(OurPut()));
}
void BM_EncodeTResult_Ours(benchmark::State& state) {
  if (SameBytes(state, OurResult(), ApacheResult())) OurEncode(state, OurResult());
}
void BM_EncodeTResult_Libthrift(benchmark::State& state) {
  if (SameBytes(state, OurResult(), ApacheResult())) ApacheEncode(state, ApacheResult());
}
void BM_DecodeTResult_Ours(benchmark::State& state) {
  if (SameBytes(state, OurResult(), ApacheResult())) {
    OurDecode<hbase::TResult_>(state, OurBytes(OurResult()));
  }
}
void BM_DecodeTResult_Libthrift(benchmark::State& state) {
  if (SameBytes(state, OurResult(), ApacheResult())) {
    ApacheDecode<::TResult>(state, OurBytes(OurResult()));
  }
}

BENCHMARK(BM_EncodeTPut_Ours);
BENCHMARK(BM_EncodeTPut_Libthrift);
BENCHMARK(BM_DecodeTPut_Ours);
BENCHMARK(BM_DecodeTPut_Libthrift);
BENCHMARK(BM_EncodeTResult_Ours);
BENCHMARK(BM_EncodeTResult_Libthrift);
BENCHMARK(BM_DecodeTResult_Ours);
BENCHMARK(BM_DecodeTResult_Libthrift);

}  // namespace

int main(int argc, char** argv) {
  return brenvoll::bench::RunWithRatios(argc, argv,
                                        {{"BM_EncodeTPut_Ours", "BM_EncodeTPut_Libthrift"},
                                         {"BM_DecodeTPut_Ours", "BM_DecodeTPut_Libthrift"},
                                         {"BM_EncodeTResult_Ours", "BM_EncodeTResult_Libthrift"},
                                         {"BM_DecodeTResult_Ours", "BM_DecodeTResult_Libthrift"}});
}
