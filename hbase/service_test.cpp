// The generated serving side: DispatchTHBaseService with a handler, driven by the
// generated client over memory, and byte for byte where the form of a reply matters.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hbase/client.h"
#include "tests/support/hex.h"
#include "tests/support/memory_ends.h"
#include "thrift/binary_protocol.h"
#include "thrift/memory_transport.h"

namespace brenvoll::hbase {
namespace {

using thrift::TBinaryProtocol;
using thrift::TMemoryBuffer;

using testutil::Hex;

using testutil::ClientEnd;

// Builds a result with one cell, family "f" and qualifier "q", holding `value`. The handler and
// the expected strings in the tests both use it, so an expected reply is printed from exactly the
// record the handler returned.
std::shared_ptr<TResult_> Row(std::string row, std::string value) {
  auto r = std::make_shared<TResult_>();
  r->Row = std::move(row);
  auto cv = std::make_shared<TColumnValue>();
  cv->Family = "f";
  cv->Qualifier = "q";
  cv->Value = std::move(value);
  // Makes ColumnValues present, holding a list whose only element is the one cell.
  r->ColumnValues.emplace({cv});
  return r;
}

// An absent field reads as empty text, so a record sent without a Row logs an empty word rather
// than failing.
std::string Or(const std::optional<std::string>& v) { return v.value_or(""); }

// Works for any record with an optional Row, which lets one helper log gets, puts, deletes,
// increments, appends and row mutations alike.
template <typename T>
std::string RowOf(const T& record) {
  return Or(record.Row);
}

// Joins the rows with commas and no trailing comma: gets for "yes" and "no" give "yes,no", and an
// empty list gives "".
std::string RowsOf(const RecordList<TGet>& gets) {
  std::string out;
  for (const auto& g : gets) {
    if (!out.empty()) out += ',';
    out += RowOf(*g);
  }
  return out;
}

// Writes down every call it gets, with its parameters in order, and answers with
// values made from them. `fail`, when set, is every method's outcome instead.
class EchoHandler : public THBaseServiceIf {
 public:
  // One line per call: the method name, then its parameters separated by spaces. Tests clear it
  // before each call when they need exactly one line.
  std::vector<std::string> log;
  // A default Error is ok and lets every method succeed. Any other value is returned by Done as
  // is, or turned into a failed Result by Answer.
  Error fail;

  // True only for the row "yes", so the test can tell which row arrived from the answer alone.
  Result<bool> Exists(std::string_view table, const TGet& tget) override {
    return Answer("exists " + std::string(table) + " " + RowOf(tget), RowOf(tget) == "yes");
  }
  Result<std::optional<std::vector<bool>>> ExistsAll(std::string_view table,
                                                     const RecordList<TGet>& tgets) override {
    std::vector<bool> out;
    // One flag per get, in request order: rows "yes" and "no" give [true false].
    for (const auto& g : tgets) out.push_back(RowOf(*g) == "yes");
    return Answer("existsAll " + std::string(table) + " " + RowsOf(tgets),
                  std::optional<std::vector<bool>>(out));
  }
  // The returned cell's value is the table name, so a get on table "t" for row "g" answers
  // Row("g", "t").
  Result<std::shared_ptr<TResult_>> Get(std::string_view table, const TGet& tget) override {
    return Answer("get " + std::string(table) + " " + RowOf(tget),
                  Row(RowOf(tget), std::string(table)));
  }
  Result<std::optional<RecordList<TResult_>>> GetMultiple(std::string_view table,
                                                          const RecordList<TGet>& tgets) override {
    RecordList<TResult_> out;
    for (const auto& g : tgets) out.push_back(Row(RowOf(*g), std::string(table)));
    return Answer("getMultiple " + std::string(table) + " " + RowsOf(tgets),
                  std::optional<RecordList<TResult_>>(out));
  }
  // Has no value to return: the outcome is `fail` alone.
  Error Put(std::string_view table, const TPut& tput) override {
    return Done("put " + std::string(table) + " " + RowOf(tput));
  }
  Result<bool> CheckAndPut(std::string_view table, std::string_view row, std::string_view family,
                           std::string_view qualifier, std::string_view value,
                           const TPut& tput) override {
    // True only when `value` is empty. Join keeps the empty word, so the log reads "q  pr" with
    // two spaces.
    return Answer(Join({"checkAndPut", table, row, family, qualifier, value, RowOf(tput)}),
                  value.empty());
  }
  Error PutMultiple(std::string_view table, const RecordList<TPut>& tputs) override {
    // Logs the count of puts, not their rows.
    return Done("putMultiple " + std::string(table) + " " + std::to_string(tputs.size()));
  }
  Error DeleteSingle(std::string_view table, const TDelete& tdelete) override {
    // The delete type is logged by its enum name, e.g. DELETE_COLUMNS.
    return Done("deleteSingle " + std::string(table) + " " + RowOf(tdelete) + " type " +
                String(tdelete.DeleteType));
  }
  Result<std::optional<RecordList<TDelete>>> DeleteMultiple(
      std::string_view table, const RecordList<TDelete>& tdeletes) override {
    // The deletes that failed: the last one.
    RecordList<TDelete> failed;
    // Reports only the last delete as failed. An empty request gives a present but empty list, not
    // an absent one.
    if (!tdeletes.empty()) failed.push_back(tdeletes.back());
    return Answer("deleteMultiple " + std::string(table) + " " + std::to_string(tdeletes.size()),
                  std::optional<RecordList<TDelete>>(failed));
  }
  Result<bool> CheckAndDelete(std::string_view table, std::string_view row, std::string_view family,
                              std::string_view qualifier, std::string_view value,
                              const TDelete& tdelete) override {
    // The reverse of CheckAndPut: true only when `value` is not empty.
    return Answer(Join({"checkAndDelete", table, row, family, qualifier, value, RowOf(tdelete)}),
                  !value.empty());
  }
  Result<std::shared_ptr<TResult_>> Increment(std::string_view table,
                                              const TIncrement& tincrement) override {
    return Answer("increment " + std::string(table) + " " + RowOf(tincrement),
                  Row(RowOf(tincrement), "+1"));
  }
  Result<std::shared_ptr<TResult_>> Append(std::string_view table,
                                           const TAppend& tappend) override {
    return Answer("append " + std::string(table) + " " + RowOf(tappend), Row(RowOf(tappend), "++"));
  }
  Result<int32_t> OpenScanner(std::string_view table, const TScan& tscan) override {
    // Every scanner gets id 42, which the test then passes to the later scanner calls.
    return Answer("openScanner " + std::string(table) + " " + Or(tscan.StartRow), 42);
  }
  Result<std::optional<RecordList<TResult_>>> GetScannerRows(int32_t scannerId,
                                                             int32_t numRows) override {
    RecordList<TResult_> out;
    // Makes `numRows` rows named s0, s1, … each with value "v"; a zero or negative count gives an
    // empty list. For 2 this gives s0 and s1.
    for (int32_t i = 0; i < numRows; ++i) {
      const std::string n = std::to_string(i);
      out.push_back(Row("s" + n, "v"));
    }
    return Answer("getScannerRows " + std::to_string(scannerId) + " " + std::to_string(numRows),
                  std::optional<RecordList<TResult_>>(out));
  }
  Error CloseScanner(int32_t scannerId) override {
    return Done("closeScanner " + std::to_string(scannerId));
  }
  Error MutateRow(std::string_view table, const TRowMutations& trowMutations) override {
    return Done("mutateRow " + std::string(table) + " " + RowOf(trowMutations));
  }
  Result<std::optional<RecordList<TResult_>>> GetScannerResults(std::string_view table,
                                                                const TScan& tscan,
                                                                int32_t numRows) override {
    // Answers with an absent list, so the test checks that an absent result reaches the client as
    // "absent" rather than as an empty list.
    return Answer("getScannerResults " + std::string(table) + " " + Or(tscan.StartRow) + " " +
                      std::to_string(numRows),
                  std::optional<RecordList<TResult_>>());
  }
  Result<std::shared_ptr<THRegionLocation>> GetRegionLocation(std::string_view table,
                                                              std::string_view row,
                                                              bool reload) override {
    // The reload flag is logged as the word "reload" or "cached".
    return Answer(Join({"getRegionLocation", table, row, reload ? "reload" : "cached"}),
                  Location(table));
  }
  Result<std::optional<RecordList<THRegionLocation>>> GetAllRegionLocations(
      std::string_view table) override {
    // Two equal locations, so the printed list has two entries.
    return Answer("getAllRegionLocations " + std::string(table),
                  std::optional<RecordList<THRegionLocation>>({Location(table), Location(table)}));
  }
  Result<bool> CheckAndMutate(std::string_view table, std::string_view row, std::string_view family,
                              std::string_view qualifier, TCompareOp compareOp,
                              std::string_view value, const TRowMutations& rowMutations) override {
    // True only for GREATER; the compare op is logged by its enum name.
    return Answer(Join({"checkAndMutate", table, row, family, qualifier, String(compareOp), value,
                        RowOf(rowMutations)}),
                  compareOp == TCompareOp::GREATER);
  }

 private:
  // Puts a space before every part except when nothing has been written yet. An empty middle part
  // therefore leaves two spaces in a row.
  static std::string Join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out.append(out.empty() ? "" : " ").append(p);
    return out;
  }
  // A fixed location (host "h", port 9090, region id 3) that carries the table name. The port and
  // region id print as addresses, so the tests compare only the text before them.
  static std::shared_ptr<THRegionLocation> Location(std::string_view table) {
    auto loc = std::make_shared<THRegionLocation>();
    loc->ServerName = std::make_shared<TServerName>();
    loc->ServerName->HostName = "h";
    loc->ServerName->Port = 9090;
    loc->RegionInfo = std::make_shared<THRegionInfo>();
    loc->RegionInfo->RegionId = 3;
    loc->RegionInfo->TableName = std::string(table);
    return loc;
  }
  template <typename T>
  Result<T> Answer(std::string line, T value) {
    log.push_back(std::move(line));
    if (!fail.ok()) return Fail(fail);
    return value;
  }
  // Logs, then gives `fail` as the call's outcome, which is ok unless a test set it.
  Error Done(std::string line) {
    log.push_back(std::move(line));
    return fail;
  }
};

// What a receive half gave, as text: "error: <text>" or the value.
std::string Show(const Error& e) { return e.ok() ? "ok" : "error: " + e.text(); }
// These overloads print each kind of result, so Show can print any Result the client returns.
std::string ShowValue(bool v) { return v ? "true" : "false"; }
std::string ShowValue(int32_t v) { return std::to_string(v); }
template <typename T>
std::string ShowValue(const std::shared_ptr<T>& v) {
  return String(v);
}
// Prints "absent" for a missing list, else the elements in brackets separated by spaces.
// `out.size() > 1` is true once anything follows "[", so the first element gets no leading space.
template <typename T>
std::string ShowValue(const std::optional<std::vector<T>>& v) {
  if (!v) return "absent";
  std::string out = "[";
  for (const auto& elem : *v) {
    if (out.size() > 1) out += " ";
    // Bool elements are cast so they print through the bool overload as "true" or "false".
    if constexpr (std::is_same_v<T, bool>) {
      out += ShowValue(static_cast<bool>(elem));
    } else {
      out += ShowValue(elem);
    }
  }
  return out + "]";
}
// On success the value as printed by ShowValue, else "error: " and the error's text.
template <typename T>
std::string Show(const Result<T>& r) {
  return r.has_value() ? ShowValue(*r) : "error: " + r.error().text();
}

// Wires the client and the serving side together through two memory buffers: the client writes
// into `calls`, which `in` reads, and the dispatcher writes through `out` into `replies`, which
// the client reads. Both ends use the same protocol settings, so bytes written by one side read on
// the other. Nothing runs concurrently: a test must send, then ServeOne, then receive.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest()
      : calls(std::make_shared<TMemoryBuffer>()),
        replies(std::make_shared<TMemoryBuffer>()),
        client(NewTHBaseServiceClientFactory(
            std::make_shared<ClientEnd>(calls, replies),
            std::make_shared<thrift::TBinaryProtocolFactory>(false, true))),
        in(calls, false, true),
        out(replies, false, true) {}

  // Serves the call waiting in `calls`, as a server loop does after its header.
  Error ServeOne(THBaseServiceIf& handler) {
    // A header that cannot be read is returned without dispatching, so the handler is never
    // reached.
    thrift::TMessageHeader h;
    if (Error e = in.ReadMessageBegin(h); !e.ok()) return e;
    return DispatchTHBaseService(handler, h, in, out);
  }

  // Both buffers are shared: the client end holds them too, so the tests can check what is left
  // unread in each direction.
  std::shared_ptr<TMemoryBuffer> calls;
  std::shared_ptr<TMemoryBuffer> replies;
  std::unique_ptr<THBaseServiceClient> client;
  TBinaryProtocol in;
  TBinaryProtocol out;
  EchoHandler handler;
};

// A get that sets only its row, which is all the handlers look at.
TGet G(std::string row) {
  TGet g;
  g.Row = std::move(row);
  return g;
}

// For each service method, sends one call through the client, serves it, and checks both the
// handler's log line and the value the client receives.
TEST_F(DispatchTest, EveryCallReachesItsMethodAndItsAnswerComesBack) {
  RecordList<TGet> gets = {std::make_shared<TGet>(G("yes")), std::make_shared<TGet>(G("no"))};
  TPut put;
  put.Row = "pr";
  RecordList<TPut> puts = {std::make_shared<TPut>(put), std::make_shared<TPut>(put)};
  TDelete del;
  del.Row = "dr";
  del.DeleteType = TDeleteType::DELETE_COLUMNS;
  RecordList<TDelete> dels = {std::make_shared<TDelete>(del), std::make_shared<TDelete>(del)};
  TIncrement inc;
  inc.Row = "ir";
  TAppend app;
  app.Row = "ar";
  TScan scan;
  scan.StartRow = "sr";
  TRowMutations muts;
  muts.Row = "mr";
  // Mutations is made present but empty.
  muts.Mutations.emplace();
  THBaseServiceClient& c = *client;

  // `send` writes the call, `recv` reads and prints the reply, `logged` is the handler's expected
  // line, and `got` is the expected printed answer (for locations, only a prefix).
  struct Case {
    std::function<Error()> send;
    std::function<std::string()> recv;
    std::string logged;
    std::string got;
  };
  const Case cases[] = {
      {[&] { return c.sendExists("t", G("yes")); }, [&] { return Show(c.recvExists()); },
       "exists t yes", "true"},
      {[&] { return c.sendExistsAll("t", gets); }, [&] { return Show(c.recvExistsAll()); },
       "existsAll t yes,no", "[true false]"},
      {[&] { return c.sendGet("t", G("g")); }, [&] { return Show(c.recvGet()); }, "get t g",
       Row("g", "t")->String()},
      {[&] { return c.sendGetMultiple("t", gets); }, [&] { return Show(c.recvGetMultiple()); },
       "getMultiple t yes,no",
       "[" + Row("yes", "t")->String() + " " + Row("no", "t")->String() + "]"},
      {[&] { return c.sendPut("t", put); }, [&] { return Show(c.recvPut()); }, "put t pr", "ok"},
      {[&] { return c.sendCheckAndPut("t", "r", "f", "q", "", put); },
       [&] { return Show(c.recvCheckAndPut()); }, "checkAndPut t r f q  pr", "true"},
      {[&] { return c.sendPutMultiple("t", puts); }, [&] { return Show(c.recvPutMultiple()); },
       "putMultiple t 2", "ok"},
      {[&] { return c.sendDeleteSingle("t", del); }, [&] { return Show(c.recvDeleteSingle()); },
       "deleteSingle t dr type DELETE_COLUMNS", "ok"},
      {[&] { return c.sendDeleteMultiple("t", dels); },
       [&] { return Show(c.recvDeleteMultiple()); }, "deleteMultiple t 2",
       "[" + del.String() + "]"},
      {[&] { return c.sendCheckAndDelete("t", "r", "f", "q", "v", del); },
       [&] { return Show(c.recvCheckAndDelete()); }, "checkAndDelete t r f q v dr", "true"},
      {[&] { return c.sendIncrement("t", inc); }, [&] { return Show(c.recvIncrement()); },
       "increment t ir", Row("ir", "+1")->String()},
      {[&] { return c.sendAppend("t", app); }, [&] { return Show(c.recvAppend()); }, "append t ar",
       Row("ar", "++")->String()},
      {[&] { return c.sendOpenScanner("t", scan); }, [&] { return Show(c.recvOpenScanner()); },
       "openScanner t sr", "42"},
      {[&] { return c.sendGetScannerRows(42, 2); }, [&] { return Show(c.recvGetScannerRows()); },
       "getScannerRows 42 2",
       "[" + Row("s0", "v")->String() + " " + Row("s1", "v")->String() + "]"},
      {[&] { return c.sendCloseScanner(42); }, [&] { return Show(c.recvCloseScanner()); },
       "closeScanner 42", "ok"},
      {[&] { return c.sendMutateRow("t", muts); }, [&] { return Show(c.recvMutateRow()); },
       "mutateRow t mr", "ok"},
      {[&] { return c.sendGetScannerResults("t", scan, 7); },
       [&] { return Show(c.recvGetScannerResults()); }, "getScannerResults t sr 7", "absent"},
      {[&] { return c.sendGetRegionLocation("t", "r", true); },
       [&] { return Show(c.recvGetRegionLocation()); }, "getRegionLocation t r reload",
       "THRegionLocation({ServerName:TServerName({HostName:h Port:0x"},
      {[&] { return c.sendGetAllRegionLocations("t"); },
       [&] { return Show(c.recvGetAllRegionLocations()); }, "getAllRegionLocations t",
       "[THRegionLocation({ServerName:TServerName({HostName:h Port:0x"},
      {[&] { return c.sendCheckAndMutate("t", "r", "f", "q", TCompareOp::GREATER, "v", muts); },
       [&] { return Show(c.recvCheckAndMutate()); }, "checkAndMutate t r f q GREATER v mr", "true"},
  };
  // Order matters: the reply exists only after ServeOne has run, so recv must follow it.
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.logged);
    handler.log.clear();
    ASSERT_TRUE(tc.send().ok());
    ASSERT_TRUE(ServeOne(handler).ok());
    // The dispatcher must consume the whole call, arguments and message end included; leftover
    // bytes would be read as the next case's header.
    EXPECT_EQ(calls->Available(), 0u);
    ASSERT_EQ(handler.log.size(), 1u);
    EXPECT_EQ(handler.log[0], tc.logged);
    // A location prints the addresses of its optional numbers: compare up to there.
    std::string got = tc.recv();
    // For most cases the prefix is the whole string and the full check below also holds. For
    // location cases `got` ends at "0x", before the printed addresses, so only the prefix is
    // compared.
    EXPECT_EQ(got.substr(0, tc.got.size()), tc.got);
    if (tc.got.find("0x") == std::string::npos) {
      EXPECT_EQ(got, tc.got);
    }
    EXPECT_EQ(replies->Available(), 0u);
  }
}

// Checks the exact bytes of a reply, and of the answer to an unknown method, in the Thrift binary
// protocol.
TEST_F(DispatchTest, ReplyBytes) {
  // A REPLY under the call's name and sequence number, the result record as written.
  ASSERT_TRUE(client->sendExists("t", G("yes")).ok());
  ASSERT_TRUE(ServeOne(handler).ok());
  // Strict header with message type REPLY, the name "exists" with its length, sequence number 1,
  // then the result record: a bool field with id 0 set to true, and a stop byte.
  EXPECT_EQ(Hex(replies->Bytes()),
            "80010002"
            "00000006" +
                Hex("exists") +
                "00000001"
                "020000"
                "01"
                "00");
  // Clears the first reply so the next comparison sees only the new bytes.
  replies->Reset();

  // A call nobody serves: its arguments are skipped and it is answered UNKNOWN_METHOD
  // under its own name and number; the call after it is served as usual.
  std::string unknown =
      "80010001"
      "00000004" +
      Hex("nope") +
      "00000005"
      "0b0001"
      "00000001" +
      Hex("t") + "00";
  // Turns the hex text into raw bytes, two digits per byte.
  std::string bytes;
  for (size_t i = 0; i < unknown.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(unknown.substr(i, 2), nullptr, 16)));
  }
  // Written straight into the call buffer, since the client has no method by this name.
  ASSERT_TRUE(calls->Write(bytes.data(), bytes.size()).ok());
  ASSERT_TRUE(ServeOne(handler).ok());
  // 27 characters long, hence the length 0x1b in the expected bytes.
  const std::string message = "Invalid method name: 'nope'";
  // An EXCEPTION message under the call's name and number. Its record holds the text as string
  // field 1 and the type code as i32 field 2, set to 1.
  EXPECT_EQ(Hex(replies->Bytes()),
            "80010003"
            "00000004" +
                Hex("nope") +
                "00000005"
                "0b0001" +
                "0000001b" + Hex(message) +
                "080002"
                "00000001"
                "00");
  replies->Reset();
  // The call after the unknown one is read from where the skipped arguments ended; a wrong skip
  // would misread this header.
  ASSERT_TRUE(client->sendExists("t", G("no")).ok());
  ASSERT_TRUE(ServeOne(handler).ok());
  EXPECT_EQ(Show(client->recvExists()), "false");
  // Two lines because the log is never cleared here: the first exists and this one. The unknown
  // call never reached the handler.
  EXPECT_EQ(handler.log.size(), 2u);
}

// A service error by its record's message (its text shows where the record is held).
std::string Described(const Error& e) {
  // Each service error record is named together with its message; any other error falls back to
  // its text.
  if (auto r = e.As<TIOError>()) return "TIOError " + r->GetMessage();
  if (auto r = e.As<TIllegalArgument>()) return "TIllegalArgument " + r->GetMessage();
  return e.text();
}

// Sets the handler's failure and checks how it reaches the client, for a call that declares
// TIllegalArgument (getScannerRows) and for one that does not (put).
TEST_F(DispatchTest, FailuresAreAnsweredAsTheClientReadsThem) {
  auto io = std::make_shared<TIOError>();
  io->Message = "region offline";
  auto ia = std::make_shared<TIllegalArgument>();
  ia->Message = "no such scanner";
  struct Case {
    const char* name;
    Error fail;
    bool scanner;  // a call that declares TIllegalArgument
    ErrorKind kind;
    int32_t code;
    std::string text;
  };
  // A service error the method does not declare, and a plain error, both arrive as application
  // exceptions with type code 6. An application exception keeps its own code and text.
  const Case cases[] = {
      {"io error", Error::Service(io), false, ErrorKind::kService, 0, "TIOError region offline"},
      {"illegal argument", Error::Service(ia), true, ErrorKind::kService, 0,
       "TIllegalArgument no such scanner"},
      {"undeclared exception", Error::Service(ia), false, ErrorKind::kApplication, 6, ia->String()},
      {"application exception", thrift::ApplicationException(7, "protocol says no"), false,
       ErrorKind::kApplication, 7, "protocol says no"},
      {"plain error", Error::Plain("disk on fire"), false, ErrorKind::kApplication, 6,
       "disk on fire"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case overwrites the failure left by the one before.
    handler.fail = tc.fail;
    Error got;
    if (tc.scanner) {
      ASSERT_TRUE(client->sendGetScannerRows(1, 1).ok());
      ASSERT_TRUE(ServeOne(handler).ok());
      auto r = client->recvGetScannerRows();
      ASSERT_FALSE(r.has_value());
      got = r.error();
    } else {
      ASSERT_TRUE(client->sendPut("t", TPut()).ok());
      ASSERT_TRUE(ServeOne(handler).ok());
      got = client->recvPut();
    }
    EXPECT_EQ(got.kind(), tc.kind);
    EXPECT_EQ(got.type_code(), tc.code);
    EXPECT_EQ(Described(got), tc.text);
    // Even a failure reply must be read to its end, or the next case would start in the middle of
    // it.
    EXPECT_EQ(replies->Available(), 0u);
  }
}

// A handler that serves only Get: every other call is answered as not implemented, an
// application exception the client reads back whole, after which the connection is in
// step for the next call.
class GetOnlyHandler : public THBaseServiceIfDefault {
 public:
  // Copies the requested row into an otherwise empty result.
  Result<std::shared_ptr<TResult_>> Get(std::string_view, const TGet& tget) override {
    auto r = std::make_shared<TResult_>();
    r->Row = tget.Row;
    return r;
  }
};

// Every method GetOnlyHandler leaves to the default fails with UNKNOWN_METHOD and "not
// implemented". After each failure a Get must still be served, which shows the failed call and its
// reply were both consumed whole.
TEST_F(DispatchTest, TheDefaultHandlerAnswersNotImplemented) {
  GetOnlyHandler only_get;
  struct Case {
    const char* call;
    std::function<Error()> send;
    std::function<Error()> recv;
  };
  // Sent as an empty list.
  RecordList<TPut> puts;
  // For methods that return a value, the test takes the Result's error; the other methods return
  // an Error directly.
  const Case cases[] = {
      {"exists", [&] { return client->sendExists("t", G("r")); },
       [&] { return client->recvExists().error(); }},
      {"put", [&] { return client->sendPut("t", TPut()); }, [&] { return client->recvPut(); }},
      {"putMultiple", [&] { return client->sendPutMultiple("t", puts); },
       [&] { return client->recvPutMultiple(); }},
      {"closeScanner", [&] { return client->sendCloseScanner(7); },
       [&] { return client->recvCloseScanner(); }},
      {"getScannerRows", [&] { return client->sendGetScannerRows(7, 1); },
       [&] { return client->recvGetScannerRows().error(); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.call);
    ASSERT_TRUE(tc.send().ok());
    ASSERT_TRUE(ServeOne(only_get).ok());
    Error e = tc.recv();
    EXPECT_EQ(e.kind(), ErrorKind::kApplication);
    EXPECT_EQ(e.type_code(), thrift::application_error::kUnknownMethod);
    EXPECT_EQ(e.text(), "not implemented");
    EXPECT_EQ(replies->Available(), 0u);

    // Proves the connection is still in step after the failure.
    ASSERT_TRUE(client->sendGet("t", G("served")).ok());
    ASSERT_TRUE(ServeOne(only_get).ok());
    Result<std::shared_ptr<TResult_>> got = client->recvGet();
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ((*got)->Row, "served");
  }
}

// Writes a get call by hand with the table but no Tget.
TEST_F(DispatchTest, UnreadableArgumentsAreAnsweredWithNothing) {
  // get_args with its table only.
  TBinaryProtocol raw(calls, false, true);
  ASSERT_TRUE(raw.WriteMessageBegin("get", thrift::T_CALL, 1).ok());
  ASSERT_TRUE(raw.WriteStructBegin("get_args").ok());
  ASSERT_TRUE(raw.WriteFieldBegin("table", thrift::T_STRING, 1).ok());
  ASSERT_TRUE(raw.WriteString("t").ok());
  ASSERT_TRUE(raw.WriteFieldStop().ok());
  // The required-field check fails while reading the arguments, before the handler runs. The error
  // comes back from ServeOne, and no reply is written.
  Error e = ServeOne(handler);
  EXPECT_EQ(e.text(), "Required field Tget is not set");
  EXPECT_EQ(e.kind(), ErrorKind::kProtocol);
  EXPECT_TRUE(handler.log.empty());
  EXPECT_EQ(replies->Available(), 0u);
}

// Hooks that see each call and shape its reply.
class HookedHandler : public EchoHandler {
 public:
  // One entry per call BeforeCall saw: the method name, the sequence number, and the get's row, or
  // "-" for any other call.
  std::vector<std::string> seen;
  // Returned by BeforeCall; when not ok, the method does not run and this becomes the answer.
  Error refuse;
  // When not empty, replaces the method name written in the reply header.
  std::string reply_name;

  // `args` is a variant over pointers to each call's argument record; only a get is unpacked here,
  // to record its row.
  Error BeforeCall(const thrift::TMessageHeader& call, const CallArgs& args) override {
    const auto* get = std::get_if<const THBaseServiceGetArgs*>(&args);
    seen.push_back(call.name + " " + std::to_string(call.seqid) + " " +
                   (get ? RowOf(*(*get)->GetTget()) : "-"));
    return refuse;
  }
  // The sequence number and the error are left as they are; only the name can change.
  void BeforeReply(std::string& name, int32_t&, Error&) override {
    if (!reply_name.empty()) name = reply_name;
  }
};

// Shows that BeforeCall sees each call, that a refusal from it stops the method, and that
// BeforeReply can rename the reply.
TEST_F(DispatchTest, HooksSeeEachCallAndShapeItsReply) {
  HookedHandler hooked;
  ASSERT_TRUE(client->sendGet("t", G("r")).ok());
  ASSERT_TRUE(ServeOne(hooked).ok());
  ASSERT_TRUE(client->recvGet().has_value());
  // The fixture's client is new, so its first call carries sequence number 1.
  EXPECT_EQ(hooked.seen, std::vector<std::string>{"get 1 r"});

  // Refused before the method: it does not run, and the refusal is the answer.
  auto io = std::make_shared<TIOError>();
  io->Message = "not now";
  hooked.refuse = Error::Service(io);
  ASSERT_TRUE(client->sendPut("t", TPut()).ok());
  ASSERT_TRUE(ServeOne(hooked).ok());
  EXPECT_EQ(Described(client->recvPut()), "TIOError not now");
  // The put left no log line, so the refusal stopped it before the handler ran.
  EXPECT_EQ(hooked.log, std::vector<std::string>{"get t r"});

  // Refusals are turned off again so the exists call below reaches its method.
  hooked.refuse = Error();
  hooked.reply_name = "elsewhere";
  ASSERT_TRUE(client->sendExists("t", G("yes")).ok());
  ASSERT_TRUE(ServeOne(hooked).ok());
  // The client checks the reply's name against the call it is waiting for, so the renamed reply is
  // rejected.
  EXPECT_EQ(Show(client->recvExists()), "error: exists failed: wrong method name");
}

}  // namespace
}  // namespace brenvoll::hbase
