// The service client against the local test server over real sockets on 127.0.0.1,
// in-process and as a program.
#include "tests/peers/hbase_test_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hbase/client.h"
#include "tests/support/error_matchers.h"
#include "tests/support/files.h"
#include "tests/support/hbase_records.h"
#include "tests/support/loopback.h"
#include "tests/support/subprocess.h"
#include "thrift/binary_protocol.h"
#include "thrift/socket.h"

namespace brenvoll::testutil {
namespace {

using ::testing::HasSubstr;
using testutil::HasErrorText;
using testutil::IsOk;
using testutil::LoopbackSockets;
using namespace std::chrono_literals;
using hbase::TColumnValue;
using hbase::TDelete;
using hbase::TGet;
using hbase::THBaseServiceClient;
using hbase::TPut;

// Builds a service client over a new socket to `address` and opens it; failures are recorded with
// EXPECT rather than ASSERT, so the caller still gets a client back and its own checks report what
// went wrong.
std::unique_ptr<THBaseServiceClient> Connect(const std::string& address) {
  auto socket = thrift::TSocket::Make(address);
  EXPECT_TRUE(socket.has_value());
  auto client = hbase::NewTHBaseServiceClientFactory(
      *socket, std::make_shared<thrift::TBinaryProtocolFactory>(false, true));
  EXPECT_TRUE(client->Transport->Open().ok());
  return client;
}

// A get with only the row set: the tests below read back all three cells of a ThreeCellPut row
// with it.
TGet RowGet(const std::string& row) {
  TGet get;
  get.Row = row;
  return get;
}

class TestServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Start().ok());
    client = Connect(server.Address());
  }
  HbaseTestServer server;
  std::unique_ptr<THBaseServiceClient> client;
};

TEST_F(TestServerTest, PutGetExistsDeleteRoundTrip) {
  ASSERT_TRUE(client->Put("tavik6", ThreeCellPut("row1")).ok());
  auto got = client->Get("tavik6", RowGet("row1"));
  ASSERT_THAT(got, IsOk());
  ASSERT_NE(*got, nullptr);
  EXPECT_EQ((*got)->GetRow(), "row1");
  ASSERT_EQ((*got)->ColumnValues->size(), 3u);
  std::map<std::string, std::string> cells;
  for (const auto& cv : *(*got)->ColumnValues) cells[*cv->Qualifier] = *cv->Value;
  EXPECT_EQ(cells, (std::map<std::string, std::string>{
                       {"age", "23"}, {"name", "quillaver"}, {"sex", "n"}}));

  auto there = client->Exists("tavik6", RowGet("row1"));
  ASSERT_TRUE(there.has_value());
  EXPECT_TRUE(*there);
  // Rows are kept per table, so the same row key is absent from another table.
  auto elsewhere = client->Exists("other", RowGet("row1"));
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_FALSE(*elsewhere);

  TDelete del;  // as callers build it: DeleteType 0, so field 4 goes out
  del.Row = "row1";
  ASSERT_TRUE(client->DeleteSingle("tavik6", del).ok());
  there = client->Exists("tavik6", RowGet("row1"));
  ASSERT_TRUE(there.has_value());
  EXPECT_FALSE(*there);
  got = client->Get("tavik6", RowGet("row1"));
  ASSERT_TRUE(got.has_value());
  // A get of a deleted row is still a success: a result with no row and an empty cell list, not an
  // error.
  EXPECT_FALSE((*got)->Row.has_value());
  EXPECT_TRUE((*got)->ColumnValues->empty());

  // The seven calls in order are put, get, exists, exists on "other", deleteSingle, exists and
  // get; the client numbers them 1 to 7, so index 4 is the delete and index 6 carries seqid 7.
  auto calls = server.Received();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0].method, "put");
  EXPECT_EQ(calls[0].table, "tavik6");
  EXPECT_EQ(calls[0].row, "row1");
  EXPECT_EQ(calls[0].seqid, 1);
  EXPECT_EQ(calls[4].method, "deleteSingle");
  EXPECT_EQ(calls[4].delete_type, 0);
  EXPECT_EQ(calls[6].seqid, 7);
}

TEST_F(TestServerTest, DeleteTypesAndVersions) {
  // Writes one cell f:q with an explicit timestamp, so successive calls stack up versions of the
  // same cell rather than replace it.
  auto put_at = [&](int64_t ts, const char* value) {
    TPut put;
    put.Row = "r";
    auto cell = std::make_shared<TColumnValue>();
    cell->Family = "f";
    cell->Qualifier = "q";
    cell->Value = value;
    cell->Timestamp = ts;
    put.ColumnValues.emplace({cell});
    ASSERT_TRUE(client->Put("t", put).ok());
  };
  put_at(1, "old");
  put_at(2, "new");
  auto column_delete = [&](hbase::TDeleteType type) {
    TDelete del;
    del.Row = "r";
    del.DeleteType = type;
    auto col = std::make_shared<hbase::TColumn>();
    col->Family = "f";
    col->Qualifier = "q";
    del.Columns.emplace({col});
    ASSERT_TRUE(client->DeleteSingle("t", del).ok());
  };
  column_delete(hbase::TDeleteType::DELETE_COLUMN);  // the newest version only
  // Row reports the latest value per cell: with version 2 gone, version 1 ("old") is the latest.
  EXPECT_EQ((server.Row("t", "r")[{"f", "q"}]), "old");
  put_at(3, "newer");
  // At this point versions 1 and 3 exist; removing every version leaves the row with no cells at
  // all.
  column_delete(hbase::TDeleteType::DELETE_COLUMNS);  // every version
  EXPECT_TRUE(server.Row("t", "r").empty());

  auto calls = server.Received();
  // The calls are put, put, deleteSingle, put, deleteSingle; the first delete's DELETE_COLUMN went
  // out as the value 0 in field 4.
  EXPECT_EQ(calls[2].delete_type, 0);
  EXPECT_EQ(calls.back().delete_type, std::nullopt);  // 1 is the default: not on the wire
}

TEST_F(TestServerTest, KeepsOnlyTheLatestCallsButShowsEveryOne) {
  std::vector<int32_t> shown;
  server.OnReceived([&](const ReceivedCall& c) { shown.push_back(c.seqid); });
  // Runs once keeping 3 calls and once keeping none, on the same client, so seqids keep counting
  // across both rounds.
  for (size_t keep : {size_t{3}, size_t{0}}) {
    SCOPED_TRACE(keep);
    HbaseServerOptions options;
    options.keep_calls = keep;
    server.SetOptions(options);
    shown.clear();
    // The client raises SeqId before each call, so this is the seqid the first of the five puts
    // will carry.
    const int32_t first = client->SeqId + 1;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(client->Put("t", ThreeCellPut("r")).ok());
    std::vector<int32_t> kept;
    for (const ReceivedCall& c : server.Received()) kept.push_back(c.seqid);
    std::vector<int32_t> latest;
    // The expected kept seqids are the last `keep` of the five: with first 1 and keep 3 that is 3,
    // 4 and 5; in the second round, first 6 and keep 0, the range is empty.
    for (int32_t s = first + 5 - static_cast<int32_t>(keep); s < first + 5; ++s) {
      latest.push_back(s);
    }
    EXPECT_EQ(kept, latest);
    // The hook sees every call whatever `keep_calls` is.
    EXPECT_EQ(shown, (std::vector<int32_t>{first, first + 1, first + 2, first + 3, first + 4}));
  }
  // The hook captures `shown`, a local of this test, by reference, so it is removed before that
  // local goes out of scope.
  server.OnReceived(nullptr);
}

TEST_F(TestServerTest, CallsSinceAMarkAreWholeOrRefused) {
  HbaseServerOptions options;
  options.keep_calls = 3;
  server.SetOptions(options);
  ASSERT_TRUE(client->Put("t", ThreeCellPut("before")).ok());
  // The mark counts the one put above, so only calls after it belong to ReceivedSince(mark).
  const uint64_t mark = server.RecordedCalls();
  EXPECT_THAT(server.ReceivedSince(mark), testing::Optional(testing::IsEmpty()));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->Put("t", ThreeCellPut("r")).ok());
  auto kept = server.ReceivedSince(mark);  // as many as are kept: whole
  ASSERT_THAT(kept, IsOk());
  ASSERT_EQ(kept->size(), 3u);
  // The three puts after the mark carry seqids 2, 3 and 4, all still kept with keep_calls 3.
  EXPECT_EQ(kept->front().seqid, 2);
  ASSERT_TRUE(client->Put("t", ThreeCellPut("r")).ok());  // one more than are kept
  // A fifth put makes four calls since the mark while only three are kept, so the call is refused
  // rather than answered short.
  EXPECT_THAT(server.ReceivedSince(mark),
              HasErrorText("4 calls since the mark, of which only the latest 3 are kept"));
  EXPECT_EQ(server.RecordedCalls(), mark + 4);
  // The mark counts every recorded call, kept or not: 1 + 4 = 5 here, and two calls past mark + 2
  // are both still kept.
  EXPECT_EQ(server.ReceivedSince(mark + 2)->size(), 2u);
}

TEST_F(TestServerTest, StrayBytesFollowTheReply) {
  // Stores the row first, so both Exists replies below answer true.
  ASSERT_TRUE(client->Put("t", ThreeCellPut("r")).ok());
  HbaseServerOptions options;
  options.stray = testutil::StrayBytes::kNextReply;
  server.SetOptions(options);
  auto there = client->Exists("t", RowGet("r"));
  ASSERT_THAT(there, IsOk());
  EXPECT_TRUE(*there);
  // The same reply again, for the next sequence number.
  ++client->SeqId;
  auto copy = client->recvExists();
  ASSERT_THAT(copy, IsOk());
  EXPECT_TRUE(*copy);

  options.stray = testutil::StrayBytes::kGarbage;
  server.SetOptions(options);
  // The call itself succeeds; the stray bytes stay on the connection and fail as soon as the
  // client reads another message.
  ASSERT_THAT(client->Exists("t", RowGet("r")), IsOk());
  EXPECT_THAT(client->recvExists(), HasErrorText("Bad version in ReadMessageBegin"));
}

TEST_F(TestServerTest, ScannerWalksRowsAndRefusesUnknownIds) {
  for (const char* row : {"a", "b", "c"}) ASSERT_TRUE(client->Put("t", ThreeCellPut(row)).ok());
  hbase::TScan scan;
  scan.MaxVersions = 1;
  auto id = client->OpenScanner("t", scan);
  ASSERT_THAT(id, IsOk());
  // Asks for two rows at a time from the three stored: the first batch holds a and b, the second
  // only c.
  auto rows = client->GetScannerRows(*id, 2);
  ASSERT_TRUE(rows.has_value() && rows->has_value());
  ASSERT_EQ((*rows)->size(), 2u);
  EXPECT_EQ((**rows)[1]->GetRow(), "b");
  rows = client->GetScannerRows(*id, 2);
  ASSERT_EQ((*rows)->size(), 1u);
  ASSERT_TRUE(client->CloseScanner(*id).ok());
  // Closing an id a second time is refused with a TIllegalArgument whose message is "Invalid
  // scanner Id", and the error's text is that record's String form.
  Error again = client->CloseScanner(*id);
  ASSERT_NE(again.As<hbase::TIllegalArgument>(), nullptr);
  EXPECT_EQ(again.As<hbase::TIllegalArgument>()->GetMessage(), "Invalid scanner Id");
  EXPECT_EQ(again.text(), again.As<hbase::TIllegalArgument>()->String());
}

TEST_F(TestServerTest, Misbehaviour) {
  struct Case {
    const char* name;
    HbaseServerOptions options;
    ErrorKind kind;
    int32_t code;
    std::string text;
  };
  // One option set per case, each turning on a single misbehaviour over an otherwise well-behaved
  // server.
  HbaseServerOptions io, name, seq, exc;
  io.io_error = "region offline";
  name.wrong_name = true;
  seq.wrong_seqid = true;
  exc.exception_reply = true;
  const Case cases[] = {
      {"io error", io, ErrorKind::kService, 0, ""},
      {"wrong name", name, ErrorKind::kApplication, 3, "get failed: wrong method name"},
      {"wrong seqid", seq, ErrorKind::kApplication, 4, "get failed: out of sequence response"},
      {"exception", exc, ErrorKind::kApplication, 6, "test server exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.SetOptions(c.options);
    // Each case gets a connection of its own, opened after its options were set.
    auto conn = Connect(server.Address());
    auto got = conn->Get("t", RowGet("r"));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), c.kind);
    EXPECT_EQ(got.error().type_code(), c.code);
    // A service error carries the TIOError record the server sent, so its message is checked
    // rather than the error text.
    if (c.kind == ErrorKind::kService) {
      auto record = got.error().As<hbase::TIOError>();
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->GetMessage(), "region offline");
    } else {
      EXPECT_EQ(got.error().text(), c.text);
    }
  }
}

// The client's end of a connection the server has closed: once its kernel has seen the
// server's FIN (close-wait) or reset (no longer listed).
bool ClientSeesTheClose(const HbaseTestServer& server, bool reset) {
  // Polls for up to five seconds for the client-side socket state that the existing comment
  // describes; false if the kernel never shows it.
  return WaitUntil(
      [&] {
        return reset ? LoopbackSockets(End::kRemote, server.port(), "01") == 0
                     : LoopbackSockets(End::kRemote, server.port(), "08") == 1;
      },
      5s);
}

// The transport-level error a call gets once the client's socket is closed, as opposed to a
// service or application error.
void ExpectNotOpen(const Error& e) {
  EXPECT_EQ(e.kind(), ErrorKind::kTransport);
  EXPECT_EQ(e.type_code(), thrift::transport_error::kNotOpen);
  EXPECT_EQ(e.text(), "Connection not open");
}

TEST_F(TestServerTest, ClosedConnectionGivesNotOpen) {
  HbaseServerOptions close;
  close.close_after_reply = true;
  server.SetOptions(close);
  ASSERT_TRUE(client->Transport->Close().ok());  // only the connection below stays
  ASSERT_TRUE(WaitUntil([&] { return server.OpenConnections() == 0; }, 5s));
  auto conn = Connect(server.Address());
  // The put is answered, and the server then closes the connection, as close_after_reply asks.
  ASSERT_TRUE(conn->Put("t", ThreeCellPut("r")).ok());
  ASSERT_TRUE(WaitUntil([&] { return server.OpenConnections() == 0; }, 5s));
  ASSERT_TRUE(ClientSeesTheClose(server, false));
  // The call finds the server gone before it sends anything, and the socket closes.
  ExpectNotOpen(conn->Put("t", ThreeCellPut("r")));
  EXPECT_FALSE(conn->Transport->IsOpen());
  // Only the first put reached the server; the failing call sent nothing.
  EXPECT_EQ(server.Received().size(), 1u);

  ExpectNotOpen(conn->Put("t", ThreeCellPut("r")));  // and stays closed
  ASSERT_TRUE(conn->Transport->Close().ok());
  // An explicit Close gives the same NotOpen error as the server's close.
  ExpectNotOpen(conn->Put("t", ThreeCellPut("r")));
}

TEST_F(TestServerTest, IdleConnectionsAreClosed) {
  // The fixture's connection may already wait for a call without the idle limit:
  // close it first, so that only the connections below are served with the limit.
  (void)client->Transport->Close();
  // The fixture's connection is the only one accepted so far, and it must be gone before the limit
  // is set.
  ASSERT_TRUE(WaitUntil(
      [&] { return server.ConnectionsAccepted() == 1 && server.OpenConnections() == 0; }, 5s));
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    HbaseServerOptions idle;
    idle.close_idle_ms = 50;
    idle.reset_on_close = reset;
    server.SetOptions(idle);
    // A connection that stays quiet, as a pooled client does, is hung up on; the
    // next call then meets the closed connection.
    const int accepted = server.ConnectionsAccepted();
    // This connection makes no call, so only the idle limit can end it.
    auto conn = Connect(server.Address());
    ASSERT_TRUE(WaitUntil(
        [&] {
          return server.ConnectionsAccepted() == accepted + 1 && server.OpenConnections() == 0;
        },
        5s));
    // With `reset` the client's socket is dropped rather than left waiting, which is what
    // ClientSeesTheClose checks for.
    ASSERT_TRUE(ClientSeesTheClose(server, reset));
    ExpectNotOpen(conn->Put("t", ThreeCellPut("r")));
  }
  // No call was ever sent in either round, so nothing was recorded.
  EXPECT_TRUE(server.Received().empty());
}

TEST(TestServerProgramTest, PrintsItsPortAndWhatItReceives) {
  ProcessOptions opts;
  opts.program = BuildDir() + "/tests/peers/hbase_test_server";
  // With --io-error=boom every call fails with a TIOError whose message is "boom", and is still
  // printed.
  opts.argv = {opts.program, "--port", "0", "--io-error=boom"};
  BackgroundProcess server(opts);
  ASSERT_TRUE(server.WaitForOutput("\n", 10s)) << server.Err();
  // The first line is "port N"; the text from index 5 onward is N.
  std::string first = server.Out().substr(0, server.Out().find('\n'));
  ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
  auto conn = Connect("127.0.0.1:" + first.substr(5));
  Error e = conn->Put("tavik6", ThreeCellPut("r\x01"));
  ASSERT_NE(e.As<hbase::TIOError>(), nullptr);
  EXPECT_EQ(e.As<hbase::TIOError>()->GetMessage(), "boom");
  // The row's 0x01 byte is printed as \x01, hence the escaped backslash in this literal.
  ASSERT_TRUE(server.WaitForOutput("received put seqid=1 table=tavik6 row=r\\x01", 10s))
      << server.Out();
  ProcessResult r = server.Stop();
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(TestServerProgramTest, QuietKeepsTheNewestVersionsAndPrintsOnlyItsPort) {
  ProcessOptions opts;
  opts.program = BuildDir() + "/tests/peers/hbase_test_server";
  // --quiet stops the printing, and --keep-versions 2 keeps only the two newest versions of each
  // cell.
  opts.argv = {opts.program, "--port", "0", "--quiet", "--keep-versions", "2"};
  BackgroundProcess server(opts);
  ASSERT_TRUE(server.WaitForOutput("\n", 10s)) << server.Err();
  const std::string first = server.Out().substr(0, server.Out().find('\n'));
  ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
  auto conn = Connect("127.0.0.1:" + first.substr(5));
  for (int ts = 1; ts <= 3; ++ts) {
    TPut put;
    put.Row = "r";
    auto cell = std::make_shared<TColumnValue>();
    cell->Family = "f";
    cell->Qualifier = "q";
    cell->Value = "v" + std::to_string(ts);
    cell->Timestamp = ts;
    put.ColumnValues.emplace({cell});
    ASSERT_THAT(conn->Put("t", put), IsOk());
  }
  TGet get = RowGet("r");
  get.MaxVersions = 3;
  auto got = conn->Get("t", get);
  ASSERT_TRUE(got && *got && (*got)->ColumnValues);
  std::vector<std::string> values;
  for (const auto& cv : *(*got)->ColumnValues) values.push_back(cv->Value.value_or(""));
  // The three puts made versions 1 to 3; only the two newest remain, newest first, even though the
  // get asks for three.
  EXPECT_THAT(values, ::testing::ElementsAre("v3", "v2"));  // the oldest went
  // Each call is printed before its reply goes out, so none can still come.
  ProcessResult r = server.Stop();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // With --quiet the port line is all the program ever writes.
  EXPECT_EQ(r.out, first + "\n");
}

TEST(TestServerProgramTest, RefusesAVersionCountThatIsNoCount) {
  const std::string program = BuildDir() + "/tests/peers/hbase_test_server";
  // Each is refused while the arguments are parsed, before "port" is printed: no value, "-1"
  // (parsed but negative), "x" (no digits), "2x" (digits not reaching the end) and "" (nothing
  // parsed).
  const std::vector<std::vector<std::string>> refused = {
      {"--keep-versions"},       {"--keep-versions", "-1"}, {"--keep-versions", "x"},
      {"--keep-versions", "2x"}, {"--keep-versions", ""},
  };
  for (const std::vector<std::string>& args : refused) {
    ProcessOptions opts;
    opts.program = program;
    opts.argv = {program, "--port", "0"};
    opts.argv.insert(opts.argv.end(), args.begin(), args.end());
    ProcessResult r = RunProcess(opts);
    const std::string shown = args.size() > 1 ? args[1] : "<none>";
    EXPECT_EQ(r.exit_code, 2) << shown;
    EXPECT_THAT(r.err, HasSubstr("usage: hbase_test_server")) << shown;
    EXPECT_EQ(r.out, "") << shown;
  }
  // 0, the edge, keeps every version.
  ProcessOptions opts;
  opts.program = program;
  opts.argv = {program, "--port", "0", "--keep-versions", "0"};
  BackgroundProcess server(opts);
  // The port line shows that 0 was accepted and the server started.
  ASSERT_TRUE(server.WaitForOutput("port ", 10s)) << server.Err();
  EXPECT_EQ(server.Stop().exit_code, 0);
}

}  // namespace
}  // namespace brenvoll::testutil
