// Our records against the Apache Thrift runtime for Python, both ways: records that
// it encodes are read and written again by us and must decode there to what it built;
// records that we encode are read and written again by it and must come back as the
// same bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>

#include "hbase/hbase_record_list.h"
#include "hbase/hbase_service_types.h"
#include "tests/support/error_matchers.h"
#include "tests/support/hbase_records.h"
#include "tests/support/subprocess.h"

namespace brenvoll::hbase {
namespace {

using testutil::Cell;
using testutil::Decode;
using testutil::Encode;
using testutil::Hex;
using testutil::IsOk;

// Peer lines carry hex text; this turns it back into the raw bytes the decoders take.
std::string Bytes(const std::string& hex) { return testutil::Unhex(hex); }

// Reads a record of the type whose wire struct name is the key, as a reader makes it,
// and writes it again.
using RoundTrip = std::function<testutil::Encoded(std::string_view)>;

// Returns the decode error if reading fails, and treats bytes left after the record as a failure
// too, e.g. "3 bytes left", so a record that stops early does not pass as a round trip.
template <typename T>
testutil::Encoded ReadAndWrite(std::string_view bytes) {
  // Starting from the reader's fresh record matters for default fields: the re-encoded bytes must
  // match what the peer wrote, as DefaultFieldsMeanTheSameOnBothSides checks for TDelete.
  auto r = thrift::detail::Fresh<T>::Make();
  size_t left = 0;
  if (Error e = Decode(bytes, *r, &left); !e.ok()) return {e, {}};
  if (left != 0) return {Error::Plain(std::to_string(left) + " bytes left"), {}};
  return Encode(*r);
}

// Built once, on the first call, by the lambda; the map lives on the heap for the rest of the
// program, and a name appearing in both lists keeps the later entry.
const std::map<std::string, RoundTrip>& ByStructName() {
  static const auto* m = [] {
    auto* out = new std::map<std::string, RoundTrip>;
// Each record type in the two lists expands to one assignment, keyed by its wire struct name.
#define BRENVOLL_ADD(T) (*out)[std::string(T::kStructName)] = &ReadAndWrite<T>;
    BRENVOLL_HBASE_HBASE_DATA_RECORDS(BRENVOLL_ADD)
    BRENVOLL_HBASE_HBASE_CALL_RECORDS(BRENVOLL_ADD)
#undef BRENVOLL_ADD
    return out;
  }();
  return *m;
}

// Runs the peer script under python3 with the generated Python directory and the mode as
// arguments, and feeds `input` on its standard input.
testutil::ProcessResult Peer(const std::string& mode, const std::string& input = {}) {
  testutil::ProcessOptions o;
  o.program = "/usr/bin/python3";
  o.argv = {"python3", BRENVOLL_RECORDS_PEER, BRENVOLL_HBASE_PY_DIR, mode};
  o.stdin_text = input;
  return testutil::RunProcess(o);
}

// Splits each output line at its first space into a name and the rest; a line with no space gives
// the whole line as both, since npos + 1 wraps to 0.
std::vector<std::pair<std::string, std::string>> Lines(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t sp = line.find(' ');
    out.emplace_back(line.substr(0, sp), line.substr(sp + 1));
  }
  return out;
}

// The peer's "make" output is one line per record: wire name, then hex. Each is read and written
// by us, must come back as the same hex, and all are then handed back in "check" mode, where the
// peer compares them with what it built.
TEST(CrossCheck, EveryRecordThePeerBuildsSurvivesOurReaderAndWriter) {
  testutil::ProcessResult made = Peer("make");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto lines = Lines(made.out);
  ASSERT_EQ(lines.size(), 60u);  // twenty records, forty call records
  std::string ours;
  for (const auto& [name, hex] : lines) {
    SCOPED_TRACE(name);
    auto it = ByStructName().find(name);
    // A name missing from the map stops the test here rather than calling through end().
    ASSERT_NE(it, ByStructName().end());
    testutil::Encoded again = it->second(Bytes(hex));
    ASSERT_THAT(again.error, IsOk());
    EXPECT_EQ(Hex(again.bytes), hex);
    // Collected in the same "name hex" form the peer printed, so check mode reads it like its own
    // output.
    ours += name + " " + Hex(again.bytes) + "\n";
  }
  testutil::ProcessResult checked = Peer("check", ours);
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.out, "checked, 0 differ\n");
}

// Pairs a wire struct name with its encoding result; the error is checked before anything is sent.
struct Entry {
  std::string name;
  testutil::Encoded encoded;
};

template <typename T>
Entry Of(const T& r) {
  return {std::string(T::kStructName), Encode(r)};
}

// The order is relied on: the roundtrip test reads the peer's text by index, 0 for the put, 3 for
// del0, 4 for the scan and 9 for the TIOError.
std::vector<Entry> OurCorpus() {
  std::vector<Entry> out;
  TPut put;
  // The length 6 keeps the leading NUL byte, which a plain literal would cut; the peer's text for
  // it is checked as b'\x00\xff row'.
  put.Row = std::string("\x00\xff row", 6);
  put.ColumnValues = {Cell("info", "name", "b\xc3\xa9"), Cell("info", "age", ""),
                      Cell("f", "q", "v")};
  put.ColumnValues->back()->Timestamp = -1;
  put.ColumnValues->back()->Tags = "";
  put.Timestamp = 0;
  // Includes an empty value, which is written like any other.
  put.Attributes = std::map<std::string, std::string>{{"a", ""}, {"b", "2"}};
  put.Durability = TDurability::FSYNC_WAL;
  put.CellVisibility = std::make_shared<TCellVisibility>();
  put.CellVisibility->Expression = "";
  out.push_back(Of(put));

  TGet get;
  get.Row = "10009";
  auto col = std::make_shared<TColumn>();
  col->Family = "cf";
  col->Qualifier = "";
  col->Timestamp = 9;
  get.Columns = {col};
  get.Timestamp = 5;
  get.TimeRange = std::make_shared<TTimeRange>();
  get.TimeRange->MinStamp = -2;
  // The range's extremes: a negative minimum and the largest int64.
  get.TimeRange->MaxStamp = INT64_MAX;
  get.MaxVersions = 0;
  get.FilterString = "PrefixFilter('r')";
  // An empty map that is still set, so its field goes on the wire with no entries.
  get.Attributes.emplace();
  get.Authorizations = std::make_shared<TAuthorization>();
  get.Authorizations->Labels = std::vector<std::string>{"secret", ""};
  out.push_back(Of(get));

  TDelete del;
  del.Row = "r";
  del.Columns = {col};
  del.DeleteType = TDeleteType::DELETE_FAMILY;
  // Built from the raw number 9; the enum holds that integer whether or not it names a member.
  del.Durability = TDurability{9};
  out.push_back(Of(del));
  TDelete del0;  // caller-built: field 4 carries 0
  del0.Row = "r";
  out.push_back(Of(del0));

  TScan scan;
  scan.StartRow = "a";
  scan.StopRow = "";
  scan.Columns.emplace();
  scan.Caching = 100;
  scan.MaxVersions = 3;
  scan.BatchSize = -1;
  scan.Reversed = false;
  scan.CacheBlocks = true;
  auto tr = std::make_shared<TTimeRange>();
  tr->MinStamp = 1;
  tr->MaxStamp = 2;
  scan.ColFamTimeRangeMap =
      std::map<std::string, std::shared_ptr<TTimeRange>>{{"f1", tr}, {"f2", tr}};
  scan.ReadType = TReadType::PREAD;
  scan.Limit = 0;
  out.push_back(Of(scan));

  TIncrement inc;
  inc.Row = "r";
  auto ci = std::make_shared<TColumnIncrement>();
  ci->Family = "f";
  ci->Qualifier = "q";
  ci->Amount = -7;
  inc.Columns = {ci};
  out.push_back(Of(inc));

  TAppend app;
  app.Row = "r";
  app.Columns = {Cell("f", "q", "tail")};
  app.Durability = TDurability::SKIP_WAL;
  out.push_back(Of(app));

  TRowMutations rm;
  rm.Row = "r";
  auto m1 = std::make_shared<TMutation>();
  // The union holds copies, so later changes to put or del do not reach it.
  m1->Put = std::make_shared<TPut>(put);
  auto m2 = std::make_shared<TMutation>();
  m2->DeleteSingle = std::make_shared<TDelete>(del);
  rm.Mutations = {m1, m2};
  out.push_back(Of(rm));

  THRegionLocation loc;
  loc.ServerName = std::make_shared<TServerName>();
  loc.ServerName->HostName = "rs1.example";
  loc.ServerName->Port = 16020;
  loc.ServerName->StartCode = 1700000000000;
  loc.RegionInfo = std::make_shared<THRegionInfo>();
  loc.RegionInfo->RegionId = 42;
  loc.RegionInfo->TableName = "t";
  loc.RegionInfo->StartKey = "";
  loc.RegionInfo->EndKey = "z";
  loc.RegionInfo->Offline = false;
  loc.RegionInfo->Split = true;
  loc.RegionInfo->ReplicaId = 0;
  out.push_back(Of(loc));

  TIOError io;
  io.Message = "disk full";
  out.push_back(Of(io));
  out.push_back(Of(TIllegalArgument{}));

  THBaseServiceCheckAndMutateArgs cm;
  cm.Table = "t";
  cm.Row = "r";
  cm.Family = "f";
  cm.Qualifier = "q";
  cm.CompareOp = TCompareOp::GREATER_OR_EQUAL;
  // The call-argument record points at rm rather than owning it; rm must outlive the encoding,
  // which happens on the next line.
  cm.RowMutations = &rm;
  out.push_back(Of(cm));

  // The second TGet is default-constructed, so its row is written as built in code.
  std::vector<std::shared_ptr<TGet>> gets{std::make_shared<TGet>(get), std::make_shared<TGet>()};
  THBaseServiceGetMultipleArgs gm;
  gm.Table = "t";
  gm.Tgets = &gets;
  out.push_back(Of(gm));

  THBaseServiceGetScannerRowsResult rows;
  auto result = std::make_shared<TResult_>();
  result->Row = "r";
  result->ColumnValues = {Cell("a", "b", "c"), Cell("d", "e", "f"), Cell("g", "h", "i")};
  rows.Success = {result, result};
  // Success and both exceptions are set together, and all three are encoded.
  rows.Io = std::make_shared<TIOError>(io);
  rows.Ia = std::make_shared<TIllegalArgument>();
  out.push_back(Of(rows));

  THBaseServiceExistsAllResult all;
  all.Success = std::vector<bool>{true, false, true};
  out.push_back(Of(all));
  THBaseServiceGetRegionLocationArgs rl;
  rl.Table = "t";
  rl.Row = "r";
  rl.Reload = true;
  out.push_back(Of(rl));
  THBaseServiceOpenScannerResult os;
  // Zero is set, so it is written rather than left absent.
  os.Success = 0;
  out.push_back(Of(os));
  return out;
}

TEST(CrossCheck, EveryRecordWeEncodeComesBackFromThePeerUnchanged) {
  std::vector<Entry> corpus = OurCorpus();
  std::string input;
  for (const Entry& e : corpus) {
    SCOPED_TRACE(e.name);
    ASSERT_THAT(e.encoded.error, IsOk());
    input += e.name + " " + Hex(e.encoded.bytes) + "\n";
  }
  testutil::ProcessResult back = Peer("roundtrip", input);
  ASSERT_EQ(back.exit_code, 0) << back.err;
  auto lines = Lines(back.out);
  ASSERT_EQ(lines.size(), corpus.size());
  for (size_t i = 0; i < corpus.size(); ++i) {
    EXPECT_EQ(lines[i].first, corpus[i].name);
    // The peer's rest is its hex, a space, then its own text of the record.
    std::string hex = lines[i].second.substr(0, lines[i].second.find(' '));
    // The peer's hex is passed through Bytes and Hex, so both sides are compared in our hex
    // spelling.
    EXPECT_EQ(Hex(Bytes(hex)), Hex(corpus[i].encoded.bytes)) << corpus[i].name << " #" << i;
  }
  // The values the peer read, in its own words.
  auto repr = [&](size_t i) { return lines[i].second.substr(lines[i].second.find(' ') + 1); };
  EXPECT_NE(repr(0).find("row=b'\\x00\\xff row'"), std::string::npos) << repr(0);
  EXPECT_NE(repr(0).find("durability=4"), std::string::npos) << repr(0);
  EXPECT_NE(repr(3).find("deleteType=0"), std::string::npos) << repr(3);
  EXPECT_NE(repr(4).find("maxVersions=3"), std::string::npos) << repr(4);
  EXPECT_NE(repr(9).find("message='disk full'"), std::string::npos) << repr(9);
}

// A default field that holds 1 stays off our wire; the peer reads the absence as 1
// and, being the other kind of writer, puts the 1 on its wire, which we read as 1.
TEST(CrossCheck, DefaultFieldsMeanTheSameOnBothSides) {
  TDelete del;
  del.Row = "r";
  del.DeleteType = TDeleteType::DELETE_COLUMNS;
  TScan scan;
  scan.MaxVersions = 1;
  TColumnIncrement inc;
  inc.Amount = 1;
  std::vector<Entry> in = {Of(del), Of(scan), Of(inc)};
  std::string input;
  for (const Entry& e : in) input += e.name + " " + Hex(e.encoded.bytes) + "\n";
  testutil::ProcessResult back = Peer("roundtrip", input);
  ASSERT_EQ(back.exit_code, 0) << back.err;
  auto lines = Lines(back.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].second.find("deleteType=1"), std::string::npos) << lines[0].second;
  EXPECT_NE(lines[1].second.find("maxVersions=1"), std::string::npos) << lines[1].second;
  EXPECT_NE(lines[2].second.find("amount=1"), std::string::npos) << lines[2].second;

  // The peer puts field 4 on its wire; our reader gives DELETE_COLUMNS, still reports the field
  // unset, and writes it again without the field, as the original bytes were.
  auto d = thrift::detail::Fresh<TDelete>::Make();
  ASSERT_TRUE(Decode(Bytes(lines[0].second.substr(0, lines[0].second.find(' '))), *d).ok());
  EXPECT_EQ(d->GetDeleteType(), TDeleteType::DELETE_COLUMNS);
  EXPECT_FALSE(d->IsSetDeleteType());
  EXPECT_EQ(Hex(Encode(*d).bytes), Hex(in[0].encoded.bytes));
}

}  // namespace
}  // namespace brenvoll::hbase
