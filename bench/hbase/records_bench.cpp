// Encode and decode of the same records on a memory buffer: ours beside the Apache Thrift
// C++ runtime (libthrift's TBinaryProtocol over its TMemoryBuffer, with the record code
// its compiler makes from our interface file), one record per iteration. A TPut and a
// TResult_ of three cells both ways, and the TPut with four attributes encoded; decodes
// only of the long lists: a TResult_ of 100 cells of 1 KiB, a TGet of 50 columns and a
// getMultiple reply of 64 rows of three cells as the client reads it. "allocs" is heap
// allocations per record; the ratios at the end compare the real times, and a last
// table the allocations per decode.
#include <benchmark/benchmark.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "apache/THBaseService.h"
#include "apache/hbase_types.h"
#include "bench/support/alloc_counter.h"
#include "bench/support/ratio_reporter.h"
#include "hbase/hbase_service_types.h"
#include "hbase/hbase_types.h"
#include "thrift/binary_protocol.h"
#include "thrift/memory_transport.h"

namespace {

using namespace brenvoll;

// The row key of every record built below, on both sides, so the two encodings can match byte for
// byte.
constexpr char kRow[] = "483d8df877b31405c1e8fe4247f02d86";
// Each record's cells follow this order, which is also their order in the encoded list on both
// sides.
constexpr const char* kQualifiers[] = {"name", "age", "city"};
// Set only on cells built with `stamped`, which the results use and the puts do not.
constexpr int64_t kStamp = 1700000000000;

// Builds three cells in family "info", one per qualifier, each valued "value-of-" plus its
// qualifier (for "age", "value-of-age"); the timestamp is filled only when `stamped` is true.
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

// The libthrift twin of OurCells; `__set_timestamp` both stores the stamp and marks the field
// present, so the generated writer emits it as ours does.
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

// A put of the row and three unstamped cells, with no attributes, the shape ApachePut mirrors.
hbase::TPut OurPut() {
  hbase::TPut p;
  p.Row = kRow;
  p.ColumnValues = OurCells(false);
  return p;
}

// A result of the row and three stamped cells, the shape ApacheResult mirrors.
hbase::TResult_ OurResult() {
  hbase::TResult_ r;
  r.Row = kRow;
  r.ColumnValues = OurCells(true);
  return r;
}

::TPut ApachePut() {
  ::TPut p;
  // Assigned directly, the same way as the cells on the next line.
  p.row = kRow;
  p.columnValues = ApacheCells(false);
  return p;
}

// The same TPut with attributes: a map of byte strings, as a caller tags a write.
constexpr const char* kAttributes[][2] = {
    {"client", "rowprobe"}, {"trace", "4bf92f3577b34da6"}, {"priority", "high"}, {"zone", "eu-1"}};

// `emplace` makes the optional map present and returns it; the four pairs are then stored, and a
// repeated key would keep only its last value.
hbase::TPut OurTaggedPut() {
  hbase::TPut p = OurPut();
  auto& attributes = p.Attributes.emplace();
  for (const auto& [key, value] : kAttributes) attributes[key] = value;
  return p;
}

::TPut ApacheTaggedPut() {
  ::TPut p = ApachePut();
  // A std::map, so libthrift writes the pairs in sorted key order; SameBytes checks that our
  // encoding lists them the same way.
  std::map<std::string, std::string> attributes;
  for (const auto& [key, value] : kAttributes) attributes[key] = value;
  // `__set_attributes` marks the optional field present, without which libthrift would leave the
  // map out of the bytes.
  p.__set_attributes(std::move(attributes));
  return p;
}

::TResult ApacheResult() {
  ::TResult r;
  // The row goes through `__set_row` so that libthrift marks it present and writes it, as ours
  // does.
  r.__set_row(kRow);
  r.columnValues = ApacheCells(true);
  return r;
}

// Appended rather than added with +, which GCC 12 warns about wrongly (-Wrestrict).
std::string Numbered(std::string prefix, int i) {
  // For example, `Numbered("q", 7)` returns "q7".
  prefix += std::to_string(i);
  return prefix;
}

// A TResult_ of 100 cells with 1 KiB values.
constexpr int kBigCells = 100;
// One shared 1024-byte value, copied into every big cell, so the big result carries about 100 KiB
// of values.
const std::string kKiB(1024, 'v');

hbase::TResult_ OurBigResult() {
  hbase::TResult_ r;
  r.Row = kRow;
  // `emplace` makes the optional list present, so it is written even before any cell is added.
  auto& cells = r.ColumnValues.emplace();
  for (int i = 0; i < kBigCells; ++i) {
    auto c = std::make_shared<hbase::TColumnValue>();
    c->Family = "info";
    // Qualifiers run from q0 to q99, so every cell differs from the others.
    c->Qualifier = Numbered("q", i);
    c->Value = kKiB;
    c->Timestamp = kStamp;
    cells.push_back(std::move(c));
  }
  return r;
}

::TResult ApacheBigResult() {
  ::TResult r;
  r.__set_row(kRow);
  for (int i = 0; i < kBigCells; ++i) {
    ::TColumnValue c;
    c.family = "info";
    c.qualifier = Numbered("q", i);
    c.value = kKiB;
    c.__set_timestamp(kStamp);
    r.columnValues.push_back(std::move(c));
  }
  return r;
}

// A TGet of 50 columns.
constexpr int kGetColumns = 50;

// A get of the row and 50 columns in family "info", named column-0 to column-49.
hbase::TGet OurGet() {
  hbase::TGet g;
  g.Row = kRow;
  auto& columns = g.Columns.emplace();
  for (int i = 0; i < kGetColumns; ++i) {
    auto c = std::make_shared<hbase::TColumn>();
    c->Family = "info";
    c->Qualifier = Numbered("column-", i);
    columns.push_back(std::move(c));
  }
  return g;
}

::TGet ApacheGet() {
  ::TGet g;
  g.row = kRow;
  for (int i = 0; i < kGetColumns; ++i) {
    ::TColumn c;
    c.family = "info";
    // The qualifier goes through its setter so that it is marked present and written.
    c.__set_qualifier(Numbered("column-", i));
    g.columns.push_back(std::move(c));
  }
  // Filling `columns` by push_back does not mark it present; without this flag libthrift would
  // omit the whole list and the bytes would differ.
  g.__isset.columns = true;
  return g;
}

// A getMultiple reply of 64 rows of three cells.
constexpr int kReplyRows = 64;

// 64 copies of OurResult, each held by a shared_ptr of its own.
hbase::THBaseServiceGetMultipleResult OurReply() {
  hbase::THBaseServiceGetMultipleResult r;
  auto& rows = r.Success.emplace();
  for (int i = 0; i < kReplyRows; ++i)
    rows.push_back(std::make_shared<hbase::TResult_>(OurResult()));
  return r;
}

::THBaseService_getMultiple_result ApacheReply() {
  ::THBaseService_getMultiple_result r;
  // The results are appended straight to `success`, which leaves it unmarked.
  for (int i = 0; i < kReplyRows; ++i) r.success.push_back(ApacheResult());
  // The flag is set by hand so that the result record writes its `success` list at all.
  r.__isset.success = true;
  return r;
}

// The reply as libthrift's client reads it: into the caller's vector through the
// result record's pointer.
struct ApacheReplyRead {
  // The storage the presult's pointer refers to; the presult holds only that pointer, so this
  // vector must outlive the read.
  std::vector<::TResult> rows;
  ::THBaseService_getMultiple_presult result;
  // Every decode iteration constructs a new object, so the pointer is set here, right before
  // reading, to the vector of that same object.
  uint32_t read(apache::thrift::protocol::TProtocol* p) {
    result.success = &rows;
    return result.read(p);
  }
};

// Encodes one record with our protocol into a fresh buffer, aborting on a write error, and returns
// the buffer's bytes.
template <typename T>
std::string OurBytes(const T& record) {
  auto buf = std::make_shared<thrift::TMemoryBuffer>();
  thrift::TBinaryProtocol p(buf);
  if (!record.Write(p).ok()) std::abort();
  return buf->TakeBytes();
}

template <typename T>
std::string ApacheBytes(const T& record) {
  // The libthrift twin of OurBytes; `getBufferAsString` returns the bytes written so far.
  auto buf = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  apache::thrift::protocol::TBinaryProtocol p(buf);
  record.write(&p);
  return buf->getBufferAsString();
}

// Both sides must encode the very same bytes, or the comparison means nothing.
template <typename Ours, typename Theirs>
bool SameBytes(benchmark::State& state, const Ours& ours, const Theirs& theirs) {
  // Both sides are encoded anew for this check, outside any timed loop.
  if (OurBytes(ours) == ApacheBytes(theirs)) return true;
  state.SkipWithError("the two encodings differ");
  return false;
}

// Allocations per decode of the last run of each decode, by the benchmark's name.
std::map<std::string, double>& DecodeAllocs() {
  // Filled by SetDecodeCounters while the benchmarks run and read by PrintAllocations after them;
  // a benchmark run more than once keeps only its last value.
  static std::map<std::string, double> allocs;
  return allocs;
}

// `allocs` is the count over the whole loop, reported per iteration; `bytes` is one record's size,
// so iterations times bytes gives the throughput.
void SetCounters(benchmark::State& state, long allocs, size_t bytes) {
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void SetDecodeCounters(benchmark::State& state, const char* name, long allocs, size_t bytes) {
  SetCounters(state, allocs, bytes);
  // Guards the division when a run has no iterations, and leaves such a run out of the table.
  if (state.iterations() > 0) {
    DecodeAllocs()[name] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
  }
}

template <typename T>
void OurEncode(benchmark::State& state, const T& record) {
  // The buffer and protocol are built once, before counting starts, so their allocations and setup
  // stay out of the figures.
  auto buf = std::make_shared<thrift::TMemoryBuffer>();
  thrift::TBinaryProtocol p(buf);
  size_t bytes = 0;
  long before = bench::AllocationCount();
  for (auto _ : state) {
    // Emptied at the start of each iteration so the buffer never grows across iterations; `bytes`
    // keeps the size of the last encode.
    buf->Reset();
    if (Error e = record.Write(p); !e.ok()) state.SkipWithError(e.text().c_str());
    bytes = buf->Available();
    // Keeps the written bytes observable so the encode cannot be optimized away.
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
    // Emptied each iteration, as in OurEncode, and the size of the last encode is the one kept.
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
void OurDecode(benchmark::State& state, const char* name, const std::string& bytes) {
  // One input buffer for the whole loop, refilled each iteration.
  auto in = std::make_shared<thrift::TMemoryBuffer>();
  thrift::TBinaryProtocol p(in);
  long before = bench::AllocationCount();
  for (auto _ : state) {
    in->Reset();
    (void)in->Write(bytes.data(), bytes.size());
    // A fresh record each iteration, so each decode pays for building its fields and the previous
    // record's destruction falls inside the loop.
    T r;
    if (Error e = r.Read(p); !e.ok()) state.SkipWithError(e.text().c_str());
    benchmark::DoNotOptimize(r);
  }
  SetDecodeCounters(state, name, bench::AllocationCount() - before, bytes.size());
}

template <typename T>
void ApacheDecode(benchmark::State& state, const char* name, const std::string& bytes) {
  auto in = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  apache::thrift::protocol::TBinaryProtocol p(in);
  long before = bench::AllocationCount();
  for (auto _ : state) {
    in->resetBuffer();
    // Copies the message into the buffer, the refill that the comment above says both sides pay.
    in->write(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    T r;
    r.read(&p);
    in->readEnd();  // as readMessageEnd does: restores the transport's message size budget
    benchmark::DoNotOptimize(r);
  }
  SetDecodeCounters(state, name, bench::AllocationCount() - before, bytes.size());
}

// Each benchmark first checks that the two encodings are equal and runs only if they are; the
// records are rebuilt for the run.
void BM_EncodeTPut_Ours(benchmark::State& state) {
  if (SameBytes(state, OurPut(), ApachePut())) OurEncode(state, OurPut());
}
void BM_EncodeTPut_Libthrift(benchmark::State& state) {
  if (SameBytes(state, OurPut(), ApachePut())) ApacheEncode(state, ApachePut());
}
void BM_EncodeTaggedTPut_Ours(benchmark::State& state) {
  if (SameBytes(state, OurTaggedPut(), ApacheTaggedPut())) OurEncode(state, OurTaggedPut());
}
void BM_EncodeTaggedTPut_Libthrift(benchmark::State& state) {
  if (SameBytes(state, OurTaggedPut(), ApacheTaggedPut())) ApacheEncode(state, ApacheTaggedPut());
}
void BM_DecodeTPut_Ours(benchmark::State& state) {
  if (SameBytes(state, OurPut(), ApachePut()))
    OurDecode<hbase::TPut>(state, "BM_DecodeTPut_Ours", OurBytes(OurPut()));
}
void BM_DecodeTPut_Libthrift(benchmark::State& state) {
  if (SameBytes(state, OurPut(), ApachePut()))
    ApacheDecode<::TPut>(state, "BM_DecodeTPut_Libthrift", OurBytes(OurPut()));
}
void BM_EncodeTResult_Ours(benchmark::State& state) {
  if (SameBytes(state, OurResult(), ApacheResult())) OurEncode(state, OurResult());
}
void BM_EncodeTResult_Libthrift(benchmark::State& state) {
  if (SameBytes(state, OurResult(), ApacheResult())) ApacheEncode(state, ApacheResult());
}
void BM_DecodeTResult_Ours(benchmark::State& state) {
  if (SameBytes(state, OurResult(), ApacheResult())) {
    OurDecode<hbase::TResult_>(state, "BM_DecodeTResult_Ours", OurBytes(OurResult()));
  }
}
void BM_DecodeTResult_Libthrift(benchmark::State& state) {
  if (SameBytes(state, OurResult(), ApacheResult())) {
    ApacheDecode<::TResult>(state, "BM_DecodeTResult_Libthrift", OurBytes(OurResult()));
  }
}

void BM_DecodeTResult100x1KiB_Ours(benchmark::State& state) {
  if (SameBytes(state, OurBigResult(), ApacheBigResult())) {
    OurDecode<hbase::TResult_>(state, "BM_DecodeTResult100x1KiB_Ours", OurBytes(OurBigResult()));
  }
}
void BM_DecodeTResult100x1KiB_Libthrift(benchmark::State& state) {
  if (SameBytes(state, OurBigResult(), ApacheBigResult())) {
    ApacheDecode<::TResult>(state, "BM_DecodeTResult100x1KiB_Libthrift", OurBytes(OurBigResult()));
  }
}
void BM_DecodeTGet50_Ours(benchmark::State& state) {
  if (SameBytes(state, OurGet(), ApacheGet()))
    OurDecode<hbase::TGet>(state, "BM_DecodeTGet50_Ours", OurBytes(OurGet()));
}
void BM_DecodeTGet50_Libthrift(benchmark::State& state) {
  if (SameBytes(state, OurGet(), ApacheGet()))
    ApacheDecode<::TGet>(state, "BM_DecodeTGet50_Libthrift", OurBytes(OurGet()));
}
void BM_DecodeGetMultiple64x3_Ours(benchmark::State& state) {
  if (SameBytes(state, OurReply(), ApacheReply())) {
    OurDecode<hbase::THBaseServiceGetMultipleResult>(state, "BM_DecodeGetMultiple64x3_Ours",
                                                     OurBytes(OurReply()));
  }
}
void BM_DecodeGetMultiple64x3_Libthrift(benchmark::State& state) {
  if (SameBytes(state, OurReply(), ApacheReply())) {
    ApacheDecode<ApacheReplyRead>(state, "BM_DecodeGetMultiple64x3_Libthrift",
                                  OurBytes(OurReply()));
  }
}

// Registered without arguments, so each benchmark runs at its default iteration count.
BENCHMARK(BM_EncodeTPut_Ours);
BENCHMARK(BM_EncodeTPut_Libthrift);
BENCHMARK(BM_EncodeTaggedTPut_Ours);
BENCHMARK(BM_EncodeTaggedTPut_Libthrift);
BENCHMARK(BM_DecodeTPut_Ours);
BENCHMARK(BM_DecodeTPut_Libthrift);
BENCHMARK(BM_EncodeTResult_Ours);
BENCHMARK(BM_EncodeTResult_Libthrift);
BENCHMARK(BM_DecodeTResult_Ours);
BENCHMARK(BM_DecodeTResult_Libthrift);
BENCHMARK(BM_DecodeTResult100x1KiB_Ours);
BENCHMARK(BM_DecodeTResult100x1KiB_Libthrift);
BENCHMARK(BM_DecodeTGet50_Ours);
BENCHMARK(BM_DecodeTGet50_Libthrift);
BENCHMARK(BM_DecodeGetMultiple64x3_Ours);
BENCHMARK(BM_DecodeGetMultiple64x3_Libthrift);

// The decodes by the middle of their benchmarks' names, and what each decodes.
constexpr const char* kDecodes[][2] = {{"TPut", "TPut, 3 cells"},
                                       {"TResult", "TResult_, 3 cells"},
                                       {"TResult100x1KiB", "TResult_, 100 x 1 KiB"},
                                       {"TGet50", "TGet, 50 columns"},
                                       {"GetMultiple64x3", "getMultiple, 64 x 3"}};

// The first parameter goes unused; this prints one row per entry of kDecodes, looking up
// "BM_Decode" + name + "_Ours" and "_Libthrift" (for "TGet50", BM_DecodeTGet50_Ours), with counts
// rounded to whole numbers.
void PrintAllocations(const std::function<double(const std::string&)>&, std::ostream& out) {
  out << "\nAllocations per decode:    ours  libthrift\n";
  const auto& allocs = DecodeAllocs();
  for (const auto& [name, what] : kDecodes) {
    const std::string base = std::string("BM_Decode") + name;
    auto ours = allocs.find(base + "_Ours"), theirs = allocs.find(base + "_Libthrift");
    if (ours == allocs.end() || theirs == allocs.end()) continue;  // filtered out or failed
    // A row longer than 160 characters would be cut short by snprintf.
    char line[160];
    std::snprintf(line, sizeof line, "  %-22s %6.0f %10.0f\n", what, ours->second, theirs->second);
    out << line;
  }
}

}  // namespace

// Each pair names our benchmark first and libthrift's second; PrintAllocations is passed in to
// print the allocation table after them.
int main(int argc, char** argv) {
  return brenvoll::bench::RunWithRatios(
      argc, argv,
      {{"BM_EncodeTPut_Ours", "BM_EncodeTPut_Libthrift"},
       {"BM_EncodeTaggedTPut_Ours", "BM_EncodeTaggedTPut_Libthrift"},
       {"BM_DecodeTPut_Ours", "BM_DecodeTPut_Libthrift"},
       {"BM_EncodeTResult_Ours", "BM_EncodeTResult_Libthrift"},
       {"BM_DecodeTResult_Ours", "BM_DecodeTResult_Libthrift"},
       {"BM_DecodeTResult100x1KiB_Ours", "BM_DecodeTResult100x1KiB_Libthrift"},
       {"BM_DecodeTGet50_Ours", "BM_DecodeTGet50_Libthrift"},
       {"BM_DecodeGetMultiple64x3_Ours", "BM_DecodeGetMultiple64x3_Libthrift"}},
      PrintAllocations);
}
