// Error wrapping: every step of a reader or writer is made to fail in turn, and the
// error must keep its kind and type code behind the texts the records put in front.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "hbase/hbase_service_types.h"
#include "tests/support/error_matchers.h"
#include "tests/support/hbase_records.h"
#include "thrift/binary_protocol.h"
#include "thrift/exceptions.h"
#include "thrift/memory_transport.h"
#include "thrift/transport.h"

namespace brenvoll::hbase {
namespace {

using ::testing::EndsWith;
using testutil::ErrorIs;
using testutil::FailingProtocol;
using testutil::HasErrorText;
using testutil::IsOk;
using testutil::kInjected;
using testutil::Wire;

// Fills every field the expected write steps below list (row, one column value, timestamp, one
// attribute, durability and cell visibility), so each field's steps show up.
TPut RichPut() {
  TPut p;
  p.Row = "r";
  auto c = std::make_shared<TColumnValue>();
  c->Family = "f";
  c->Qualifier = "q";
  c->Value = "v";
  p.ColumnValues.emplace().push_back(c);
  p.Timestamp = 5;
  p.Attributes = std::map<std::string, std::string>{{"k", "v"}};
  p.Durability = TDurability::SKIP_WAL;
  p.CellVisibility = std::make_shared<TCellVisibility>();
  p.CellVisibility->Expression = "x";
  return p;
}

// Runs `op` with its Nth protocol operation failing, N = 1, 2, … until it succeeds;
// gives the text put in front of the injected error at each N.
std::vector<std::string> PrefixesOfEveryStep(const std::function<Error(thrift::TProtocol&)>& op,
                                             const std::string& input = {}) {
  // Every pass builds a new Wire over the same input, so the Nth run starts from the first byte.
  std::vector<std::string> prefixes;
  for (int n = 1;; ++n) {
    Wire w{input};
    FailingProtocol p(w.protocol, n);
    Error e = op(p);
    if (e.ok()) {
      // A success means the op made fewer than n protocol calls; a success after the nth call was
      // reached would mean the injected failure was swallowed.
      EXPECT_LT(p.calls(), n) << "succeeded although step " << n << " failed";
      break;
    }
    // The injected error is a transport error with code kTimedOut; any wrapping must keep that
    // kind and code while it adds text in front.
    EXPECT_THAT(e, ErrorIs(ErrorKind::kTransport));
    EXPECT_EQ(e.type_code(), thrift::transport_error::kTimedOut) << e.text();
    const std::string& text = e.text();
    EXPECT_TRUE(text.ends_with(kInjected)) << text;
    // The prefix is the text before kInjected; an empty prefix is a step whose error came back
    // with nothing added.
    prefixes.push_back(text.substr(0, text.size() - std::string_view(kInjected).size()));
    // Stops a runaway loop if the op keeps failing at every step.
    if (n > 500) {
      ADD_FAILURE() << "never succeeds";
      break;
    }
  }
  return prefixes;
}

TEST(ErrorWrapping, EveryWriteStepOfAPutInOrder) {
  TPut put = RichPut();
  std::vector<std::string> got =
      PrefixesOfEveryStep([&](thrift::TProtocol& p) { return put.Write(p); });
  // A nested struct's steps carry its own prefix behind the "error writing struct" wrapper, except
  // for its stop steps, which carry only the wrapper.
  const std::string cv = "*hbase.TColumnValue error writing struct: *hbase.TColumnValue";
  const std::string vis = "*hbase.TCellVisibility error writing struct: *hbase.TCellVisibility";
  // The two identical attribute lines are the key and the value of the single map entry, written
  // with an empty field name and id 0.
  const std::vector<std::string> want = {
      "*hbase.TPut write struct begin error: ",
      "*hbase.TPut write field begin error 1:row: ",
      "*hbase.TPut.row (1) field write error: ",
      "*hbase.TPut write field end error 1:row: ",
      "*hbase.TPut write field begin error 2:columnValues: ",
      "error writing list begin: ",
      cv + " write struct begin error: ",
      cv + " write field begin error 1:family: ",
      cv + ".family (1) field write error: ",
      cv + " write field end error 1:family: ",
      cv + " write field begin error 2:qualifier: ",
      cv + ".qualifier (2) field write error: ",
      cv + " write field end error 2:qualifier: ",
      cv + " write field begin error 3:value: ",
      cv + ".value (3) field write error: ",
      cv + " write field end error 3:value: ",
      "*hbase.TColumnValue error writing struct: write field stop error: ",
      "*hbase.TColumnValue error writing struct: write struct stop error: ",
      "error writing list end: ",
      "*hbase.TPut write field end error 2:columnValues: ",
      "*hbase.TPut write field begin error 3:timestamp: ",
      "*hbase.TPut.timestamp (3) field write error: ",
      "*hbase.TPut write field end error 3:timestamp: ",
      "*hbase.TPut write field begin error 5:attributes: ",
      "error writing map begin: ",
      "*hbase.TPut. (0) field write error: ",
      "*hbase.TPut. (0) field write error: ",
      "error writing map end: ",
      "*hbase.TPut write field end error 5:attributes: ",
      "*hbase.TPut write field begin error 6:durability: ",
      "*hbase.TPut.durability (6) field write error: ",
      "*hbase.TPut write field end error 6:durability: ",
      "*hbase.TPut write field begin error 7:cellVisibility: ",
      vis + " write struct begin error: ",
      vis + " write field begin error 1:expression: ",
      vis + ".expression (1) field write error: ",
      vis + " write field end error 1:expression: ",
      "*hbase.TCellVisibility error writing struct: write field stop error: ",
      "*hbase.TCellVisibility error writing struct: write struct stop error: ",
      "*hbase.TPut write field end error 7:cellVisibility: ",
      "write field stop error: ",
      "write struct stop error: ",
  };
  EXPECT_EQ(got, want);
}

TEST(ErrorWrapping, EveryReadStepOfAPutInOrder) {
  TPut put = RichPut();
  // Reading the encoding of the same put makes the loop pass through every field that was written.
  testutil::Encoded bytes = testutil::Encode(put);
  ASSERT_THAT(bytes.error, IsOk());
  std::vector<std::string> got = PrefixesOfEveryStep(
      [](thrift::TProtocol& p) {
        TPut r;
        return r.Read(p);
      },
      bytes.bytes);
  const std::string cv = "*hbase.TColumnValue error reading struct: ";
  const std::string vis = "*hbase.TCellVisibility error reading struct: ";
  // Before the field id is known, a field header failure reports field 0; the empty entries sit
  // between a field's value and the next header, and the last "field 0" entry is the stop field's
  // header.
  const std::vector<std::string> want = {
      "*hbase.TPut read error: ",
      "*hbase.TPut field 0 read error: ",
      "error reading field 1: ",
      "",
      "*hbase.TPut field 0 read error: ",
      "error reading list begin: ",
      cv + "*hbase.TColumnValue read error: ",
      cv + "*hbase.TColumnValue field 0 read error: ",
      cv + "error reading field 1: ",
      cv,
      cv + "*hbase.TColumnValue field 0 read error: ",
      cv + "error reading field 2: ",
      cv,
      cv + "*hbase.TColumnValue field 0 read error: ",
      cv + "error reading field 3: ",
      cv,
      cv + "*hbase.TColumnValue field 0 read error: ",
      cv + "*hbase.TColumnValue read struct end error: ",
      "error reading list end: ",
      "",
      "*hbase.TPut field 0 read error: ",
      "error reading field 3: ",
      "",
      "*hbase.TPut field 0 read error: ",
      "error reading map begin: ",
      "error reading field 0: ",
      "error reading field 0: ",
      "error reading map end: ",
      "",
      "*hbase.TPut field 0 read error: ",
      "error reading field 6: ",
      "",
      "*hbase.TPut field 0 read error: ",
      vis + "*hbase.TCellVisibility read error: ",
      vis + "*hbase.TCellVisibility field 0 read error: ",
      vis + "error reading field 1: ",
      vis,
      vis + "*hbase.TCellVisibility field 0 read error: ",
      vis + "*hbase.TCellVisibility read struct end error: ",
      "",
      "*hbase.TPut field 0 read error: ",
      "*hbase.TPut read struct end error: ",
  };
  EXPECT_EQ(got, want);
}

TEST(ErrorWrapping, CallRecordsAndUnknownFieldSkips) {
  TGet get;
  get.Row = "r";
  std::vector<std::shared_ptr<TGet>> gets{std::make_shared<TGet>(get)};
  THBaseServiceExistsAllArgs args;
  // The args point at gets, which must outlive the write.
  args.Tgets = &gets;
  std::vector<std::string> got =
      PrefixesOfEveryStep([&](thrift::TProtocol& p) { return args.Write(p); });
  // Only presence is checked, so a set of prefixes is enough and the order and repeats of the
  // other steps do not matter.
  std::set<std::string> seen(got.begin(), got.end());
  for (const char* want :
       {"*hbase.THBaseServiceExistsAllArgs write struct begin error: ",
        "*hbase.THBaseServiceExistsAllArgs.table (1) field write error: ",
        "*hbase.THBaseServiceExistsAllArgs write field begin error 2:tgets: ",
        "*hbase.TGet error writing struct: *hbase.TGet.row (1) field write error: ",
        "*hbase.THBaseServiceExistsAllArgs write field end error 2:tgets: "}) {
    EXPECT_EQ(seen.count(want), 1u) << want;
  }

  THBaseServiceExistsAllResult result;
  // One element, so the list's element write shows up with an empty field name and id 0, like the
  // map entries of the put.
  result.Success = std::vector<bool>{true};
  got = PrefixesOfEveryStep([&](thrift::TProtocol& p) { return result.Write(p); });
  seen = {got.begin(), got.end()};
  EXPECT_EQ(seen.count("*hbase.THBaseServiceExistsAllResult. (0) field write error: "), 1u);
  EXPECT_EQ(seen.count("*hbase.THBaseServiceExistsAllResult write field begin error 0:success: "),
            1u);

  // A skip that fails is passed on unchanged.
  std::string unknown = testutil::Unhex("0C 00 09 00, 00");
  got = PrefixesOfEveryStep(
      [](thrift::TProtocol& p) {
        THBaseServicePutResult r;
        return r.Read(p);
      },
      unknown);
  // The two empty entries sit between the unknown field's header and the stop field's header.
  EXPECT_EQ(got,
            (std::vector<std::string>{"*hbase.THBaseServicePutResult read error: ",
                                      "*hbase.THBaseServicePutResult field 0 read error: ", "", "",
                                      "*hbase.THBaseServicePutResult field 0 read error: ",
                                      "*hbase.THBaseServicePutResult read struct end error: "}));
}

// Ends in the "broken pipe" marker that IsBrokenConnection searches for, so these tests show the
// marker still reaches the end of the wrapped text a caller sees.
constexpr char kSocketText[] = "write tcp 127.0.0.1:40022->127.0.0.1:9090: write: broken pipe";

// A transport that fails its Nth read or write with a socket's text (never, for N = 0),
// counting the reads and writes it was asked for. It opens no buffer windows, so under
// the binary protocol every value is one read or write.
class FailingTransport : public thrift::TTransport {
 public:
  // fail_at 0 never matches, because calls_ is already 1 at the first read or write.
  FailingTransport(std::string data, int fail_at) : inner_(std::move(data)), fail_at_(fail_at) {}
  int calls() const { return calls_; }
  bool IsOpen() const override { return true; }
  Error Open() override { return {}; }
  Error Close() override { return {}; }
  Error ReadAll(char* buf, size_t len) override {
    // Counted before deciding, so in a clean run calls() equals the number of reads and writes,
    // and a failing one never touches the buffer.
    if (++calls_ == fail_at_) return Fail();
    return inner_.ReadAll(buf, len);
  }
  Error Write(const char* buf, size_t len) override {
    if (++calls_ == fail_at_) return Fail();
    return inner_.Write(buf, len);
  }
  Error Flush() override { return {}; }

 private:
  static Error Fail() {
    // The code differs from the injected kTimedOut; the checks below look only at kind and text.
    return thrift::TransportException(thrift::transport_error::kUnknown, kSocketText);
  }
  thrift::TMemoryBuffer inner_;
  int fail_at_;
  int calls_ = 0;
};

// Runs `step` under the real binary protocol over `data` once cleanly, then once for
// every read or write of that clean run, failing that one: each run must fail as a
// transport exception whose text ends in the socket's text, unchanged behind the
// prefixes.
template <typename Step>
void ExpectEveryStepKeepsTheSocketText(const std::string& data, Step step) {
  auto clean = std::make_shared<FailingTransport>(data, 0);
  thrift::TBinaryProtocol clean_protocol(clean);
  Error clean_run = step(clean_protocol);
  ASSERT_THAT(clean_run, IsOk());
  // Guards against a step that makes no read or write, which would leave the failing loop empty.
  ASSERT_GT(clean->calls(), 0);
  for (int n = 1; n <= clean->calls(); ++n) {
    SCOPED_TRACE("failing read or write " + std::to_string(n));
    // A new transport for each run restarts the count, so exactly the nth read or write fails.
    thrift::TBinaryProtocol p(std::make_shared<FailingTransport>(data, n));
    Error e = step(p);
    ASSERT_FALSE(e.ok());
    // The leading ": " requires at least one prefix in front and the socket text unchanged behind
    // it.
    EXPECT_THAT(e, HasErrorText(EndsWith(std::string(": ") + kSocketText)));
    EXPECT_EQ(e.kind(), ErrorKind::kTransport);
  }
}

template <typename T>
void ExpectSocketTextSurvives(const T& record, const char* name) {
  SCOPED_TRACE(name);
  testutil::Encoded good = testutil::Encode(record);
  ASSERT_THAT(good.error, IsOk());
  {
    SCOPED_TRACE("write");
    // Writing needs no input, so the transport starts empty; the read side gets the clean
    // encoding.
    ExpectEveryStepKeepsTheSocketText(std::string(),
                                      [&](thrift::TProtocol& p) { return record.Write(p); });
  }
  SCOPED_TRACE("read");
  ExpectEveryStepKeepsTheSocketText(good.bytes, [](thrift::TProtocol& p) {
    // A new record for each run, so fields read in an earlier run cannot carry over.
    auto fresh = thrift::detail::Fresh<T>::Make();
    return fresh->Read(p);
  });
}

TEST(ErrorWrapping, SocketTextSurvivesThroughTheBinaryProtocol) {
  TPut put = RichPut();
  ExpectSocketTextSurvives(put, "TPut");
  TRowMutations rm;
  rm.Row = "r";
  auto m = std::make_shared<TMutation>();
  // The put sits inside a mutation inside a row mutation inside call args, so the socket text must
  // survive several levels of nesting.
  m->Put = std::make_shared<TPut>(put);
  rm.Mutations.emplace().push_back(m);
  ExpectSocketTextSurvives(rm, "TRowMutations");
  THBaseServiceMutateRowArgs args;
  args.Table = "t";
  // The args point at rm, which stays alive for the whole check.
  args.TrowMutations = &rm;
  ExpectSocketTextSurvives(args, "mutateRow_args");
  THBaseServiceGetResult result;
  // A result that carries an exception record covers a struct field of the result's own exception
  // type.
  result.Io = std::make_shared<TIOError>();
  result.Io->Message = "m";
  ExpectSocketTextSurvives(result, "get_result");
}

}  // namespace
}  // namespace brenvoll::hbase
