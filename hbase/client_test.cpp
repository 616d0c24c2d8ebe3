/*
 * Tests THBaseServiceClient against a Duplex transport that records the bytes each call writes in
 * `sent` and serves preloaded bytes from `replies`. Each test can then compare outgoing bytes with
 * hex and feed in any reply, including ones that are cut short, out of step or malformed. Header
 * builds reply headers from the client's current SeqId, so a test that sets SeqId or makes earlier
 * calls must build its reply after doing so. Failure cases assert the error's kind, type code and
 * text, and how many reply bytes were left unread, which shows where reading stopped. Two tests
 * use a real socket to a loopback Listener to see which bytes reach the peer.
 */
#include "hbase/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <limits>

#include "tests/support/error_matchers.h"
#include "tests/support/hex.h"
#include "tests/support/loopback.h"
#include "thrift/binary_protocol.h"
#include "thrift/memory_transport.h"
#include "thrift/socket.h"

namespace brenvoll::hbase {
namespace {

using testutil::Arrived;
using testutil::Hex;
using testutil::IsOk;
using testutil::Listener;
using testutil::Unhex;
using thrift::TBinaryProtocolFactory;
using thrift::TMemoryBuffer;

// Calls go to `sent`; replies are read from `replies`. Writes can be made to fail
// from the Nth one on, as a closed connection would.
class Duplex : public thrift::TTransport {
 public:
  // Always reports open, and Open, Close and Flush do nothing, so only Write and ReadAll can fail.
  bool IsOpen() const override { return true; }
  Error Open() override { return Error(); }
  Error Close() override { return Error(); }
  // Reading past the end of `replies` gives the buffer's EOF error, which the cut-reply tests rely
  // on.
  Error ReadAll(char* buf, size_t len) override { return replies.ReadAll(buf, len); }
  Error Write(const char* buf, size_t len) override {
    // Every Write call is counted, failing ones included. With fail_from at -1 no write fails;
    // otherwise write number fail_from and every write after it fail, so once the connection has
    // failed it stays failed.
    if (int n = writes++; fail_from >= 0 && n >= fail_from) {
      return thrift::TransportException(thrift::transport_error::kNotOpen, "Connection not open");
    }
    return sent.Write(buf, len);
  }
  Error Flush() override { return Error(); }

  TMemoryBuffer sent;
  TMemoryBuffer replies;
  // Index of the first write to fail, counting from 0; -1 turns failing off.
  int fail_from = -1;
  // Number of Write calls so far; setting fail_from to this value makes the next write fail.
  int writes = 0;
};

class ClientTest : public ::testing::Test {
 protected:
  // Each test gets a fresh Duplex and client, so SeqId starts at 0 and both buffers start empty.
  ClientTest()
      : duplex(std::make_shared<Duplex>()),
        client(NewTHBaseServiceClientFactory(
            duplex, std::make_shared<TBinaryProtocolFactory>(false, true))) {}

  // Takes the spaced hex notation that Unhex reads, quoted text included, and appends those bytes
  // to the replies.
  void Reply(std::string_view hex) {
    const std::string bytes = Unhex(hex);
    ASSERT_THAT(duplex->replies.Write(bytes.data(), bytes.size()), IsOk());
  }
  // A REPLY header for `name` with the client's next sequence number.
  std::string Header(std::string_view name, int32_t type = 2, int32_t seq_delta = 1) {
    // The first four bytes are these three followed by the type byte; the default type 2 makes a
    // REPLY and 3 makes an EXCEPTION.
    std::string h = Unhex("80 01 00");
    h.push_back(static_cast<char>(type));
    // Writes the most significant byte first, so 1 becomes 00 00 00 01.
    auto be32 = [](int32_t v) {
      std::string s(4, '\0');
      for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(static_cast<uint32_t>(v) >> (24 - 8 * i));
      return s;
    };
    // seq_delta 1 gives the number the next send will use; 0 repeats the last one and 2 is one
    // ahead. With SeqId 0, Header("get") ends in sequence number 1.
    return h + be32(static_cast<int32_t>(name.size())) + std::string(name) +
           be32(client->SeqId + seq_delta);
  }
  // Takes raw bytes, for replies built with Header or by joining strings rather than written as
  // hex text.
  void ReplyRaw(const std::string& bytes) {
    ASSERT_TRUE(duplex->replies.Write(bytes.data(), bytes.size()).ok());
  }

  static TGet RowGet(std::string row) {
    TGet g;
    g.Row = std::move(row);
    return g;
  }

  std::shared_ptr<Duplex> duplex;
  std::unique_ptr<THBaseServiceClient> client;
};

// Checks how the factory wires the client: a fresh client has SeqId 0 and two distinct protocols,
// both over the given transport.
TEST_F(ClientTest, FactoryMakesTwoProtocolsOverTheTransport) {
  EXPECT_EQ(client->SeqId, 0);
  EXPECT_EQ(client->Transport, duplex);
  ASSERT_TRUE(client->InputProtocol && client->OutputProtocol);
  EXPECT_NE(client->InputProtocol.get(), client->OutputProtocol.get());
  EXPECT_EQ(&client->InputProtocol->Transport(), duplex.get());
  EXPECT_EQ(&client->OutputProtocol->Transport(), duplex.get());
  EXPECT_NE(client->ProtocolFactory, nullptr);
}

// Each case runs on its own Duplex and client, so its bytes carry sequence number 1 and `sent`
// holds only that one call.
TEST_F(ClientTest, CallsGoOutByteForByte) {
  struct Case {
    const char* name;
    std::function<Error(THBaseServiceClient&)> send;
    const char* wire;
  };
  TGet get = RowGet("r");
  TIncrement inc;
  inc.Row = "r";
  auto column = std::make_shared<TColumnIncrement>();
  column->Family = "f";
  column->Qualifier = "q";
  column->Amount = 1;
  inc.Columns.emplace({column});
  // inc5 copies inc, and column5 is a new object copied from column, so setting Amount to 5 leaves
  // inc's column at 1.
  TIncrement inc5 = inc;
  auto column5 = std::make_shared<TColumnIncrement>(*column);
  column5->Amount = 5;
  inc5.Columns.emplace({column5});
  TPut put;
  put.Row = "r";
  TRowMutations mutations;
  mutations.Row = "r";
  auto del = std::make_shared<TDelete>();
  del->Row = "r";
  del->DeleteType = TDeleteType::DELETE_COLUMNS;
  auto mutation = std::make_shared<TMutation>();
  mutation->DeleteSingle = del;
  mutations.Mutations.emplace({mutation});

  // The cases include an empty table name, empty lists, zero and negative row counts and an empty
  // compare value, and each of these must still be written.
  const Case cases[] = {
      {"get", [&](THBaseServiceClient& c) { return c.sendGet("t", get); },
       "80 01 00 01, 00 00 00 03, \"get\", 00 00 00 01, 0B 00 01, 00 00 00 01, 74, 0C 00 02,"
       " 0B 00 01, 00 00 00 01, 72, 00, 00"},
      {"get without table", [&](THBaseServiceClient& c) { return c.sendGet("", get); },
       "80 01 00 01, 00 00 00 03, \"get\", 00 00 00 01, 0B 00 01, 00 00 00 00, 0C 00 02,"
       " 0B 00 01, 00 00 00 01, 72, 00, 00"},
      {"increment", [&](THBaseServiceClient& c) { return c.sendIncrement("t", inc); },
       "80 01 00 01, 00 00 00 09, \"increment\", 00 00 00 01, 0B 00 01, 00 00 00 01, 74,"
       " 0C 00 02, 0B 00 01, 00 00 00 01, 72, 0F 00 02, 0C, 00 00 00 01, 0B 00 01,"
       " 00 00 00 01, 66, 0B 00 02, 00 00 00 01, 71, 00, 00, 00"},
      {"increment by 5", [&](THBaseServiceClient& c) { return c.sendIncrement("t", inc5); },
       "80 01 00 01, 00 00 00 09, \"increment\", 00 00 00 01, 0B 00 01, 00 00 00 01, 74,"
       " 0C 00 02, 0B 00 01, 00 00 00 01, 72, 0F 00 02, 0C, 00 00 00 01, 0B 00 01,"
       " 00 00 00 01, 66, 0B 00 02, 00 00 00 01, 71, 0A 00 03, 00 00 00 00 00 00 00 05,"
       " 00, 00, 00"},
      {"put", [&](THBaseServiceClient& c) { return c.sendPut("t", put); },
       "80 01 00 01, 00 00 00 03, \"put\", 00 00 00 01, 0B 00 01 00 00 00 01 74, 0C 00 02,"
       " 0B 00 01 00 00 00 01 72, 0F 00 02 0C 00 00 00 00, 00, 00"},
      {"putMultiple empty", [&](THBaseServiceClient& c) { return c.sendPutMultiple("t", {}); },
       "80 01 00 01, 00 00 00 0b, \"putMultiple\", 00 00 00 01, 0B 00 01 00 00 00 01 74,"
       " 0F 00 02 0C 00 00 00 00, 00"},
      {"existsAll empty", [&](THBaseServiceClient& c) { return c.sendExistsAll("t", {}); },
       "80 01 00 01, 00 00 00 09, \"existsAll\", 00 00 00 01, 0B 00 01 00 00 00 01 74,"
       " 0F 00 02 0C 00 00 00 00, 00"},
      {"closeScanner", [&](THBaseServiceClient& c) { return c.sendCloseScanner(7); },
       "80 01 00 01, 00 00 00 0c, \"closeScanner\", 00 00 00 01, 08 00 01, 00 00 00 07, 00"},
      {"getScannerRows 0", [&](THBaseServiceClient& c) { return c.sendGetScannerRows(5, 0); },
       "80 01 00 01, 00 00 00 0e, \"getScannerRows\", 00 00 00 01, 08 00 01, 00 00 00 05,"
       " 08 00 02, 00 00 00 00, 00"},
      {"getScannerRows -1", [&](THBaseServiceClient& c) { return c.sendGetScannerRows(5, -1); },
       "80 01 00 01, 00 00 00 0e, \"getScannerRows\", 00 00 00 01, 08 00 01, 00 00 00 05,"
       " 08 00 02, ff ff ff ff, 00"},
      {"checkAndPut empty value",
       [&](THBaseServiceClient& c) { return c.sendCheckAndPut("t", "r", "f", "q", "", put); },
       "80 01 00 01, 00 00 00 0b, \"checkAndPut\", 00 00 00 01, 0B 00 01 00 00 00 01 74,"
       " 0B 00 02 00 00 00 01 72, 0B 00 03 00 00 00 01 66, 0B 00 04 00 00 00 01 71,"
       " 0B 00 05 00 00 00 00, 0C 00 06, 0B 00 01 00 00 00 01 72, 0F 00 02 0C 00 00 00 00,"
       " 00, 00"},
      {"getRegionLocation reload false",
       [&](THBaseServiceClient& c) { return c.sendGetRegionLocation("t", "r", false); },
       "80 01 00 01, 00 00 00 11, \"getRegionLocation\", 00 00 00 01, 0B 00 01 00 00 00 01 74,"
       " 0B 00 02 00 00 00 01 72, 02 00 03 00, 00"},
      {"checkAndMutate EQUAL",
       [&](THBaseServiceClient& c) {
         return c.sendCheckAndMutate("t", "r", "f", "q", TCompareOp::EQUAL, "", mutations);
       },
       "80 01 00 01, 00 00 00 0e, \"checkAndMutate\", 00 00 00 01, 0B 00 01 00 00 00 01 74,"
       " 0B 00 02 00 00 00 01 72, 0B 00 03 00 00 00 01 66, 0B 00 04 00 00 00 01 71,"
       " 08 00 05 00 00 00 02, 0B 00 06 00 00 00 00, 0C 00 07, 0b 00 01, 00 00 00 01, \"r\","
       " 0f 00 02, 0c, 00 00 00 01, 0c 00 02, 0b 00 01, 00 00 00 01, \"r\", 00, 00, 00, 00"},
      {"checkAndMutate outside the operators",
       [&](THBaseServiceClient& c) {
         // A compare operator outside the enumeration still goes out as its integer value, and
         // empty strings go out as empty strings.
         return c.sendCheckAndMutate("", "", "", "", static_cast<TCompareOp>(-3), "", mutations);
       },
       "80 01 00 01, 00 00 00 0e, \"checkAndMutate\", 00 00 00 01, 0B 00 01 00 00 00 00,"
       " 0B 00 02 00 00 00 00, 0B 00 03 00 00 00 00, 0B 00 04 00 00 00 00,"
       " 08 00 05 ff ff ff fd, 0B 00 06 00 00 00 00, 0C 00 07, 0b 00 01, 00 00 00 01, \"r\","
       " 0f 00 02, 0c, 00 00 00 01, 0c 00 02, 0b 00 01, 00 00 00 01, \"r\", 00, 00, 00, 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = std::make_shared<Duplex>();
    auto cl =
        NewTHBaseServiceClientFactory(d, std::make_shared<TBinaryProtocolFactory>(false, true));
    // Only the send half runs; no reply is queued and nothing is read.
    ASSERT_TRUE(c.send(*cl).ok());
    EXPECT_EQ(Hex(d->sent.Bytes()), Hex(Unhex(c.wire)));
    // One send raises the sequence number from 0 to 1.
    EXPECT_EQ(cl->SeqId, 1);
  }

  // The row mutations example goes out on a client whose last call was 4.
  client->SeqId = 4;
  // The written header carries sequence number 4 + 1 = 5.
  ASSERT_TRUE(client->sendMutateRow("t", mutations).ok());
  EXPECT_EQ(duplex->sent.Bytes().size(), 63u);
  EXPECT_EQ(Hex(duplex->sent.Bytes()),
            Hex(Unhex("80 01 00 01, 00 00 00 09, \"mutateRow\", 00 00 00 05, 0b 00 01, 00 00 00 01,"
                      " \"t\", 0c 00 02, 0b 00 01, 00 00 00 01, \"r\", 0f 00 02, 0c, 00 00 00 01,"
                      " 0c 00 02, 0b 00 01, 00 00 00 01, \"r\", 00, 00, 00, 00")));
}

// Each Exists call that gets its reply takes the next number, 1 and then 2.
TEST_F(ClientTest, SequenceNumbersRiseStayRaisedAndWrap) {
  TGet get = RowGet("r");
  for (int32_t want : {1, 2}) {
    // Header is built before the call, from the SeqId that the call is about to raise.
    ReplyRaw(Header("exists") + Unhex("00"));
    ASSERT_TRUE(client->Exists("t", get).has_value());
    EXPECT_EQ(client->SeqId, want);
  }
  // A send that fails still uses up its number.
  duplex->fail_from = duplex->writes;
  // The send fails at its first write, so the receive half is skipped, yet SeqId still moves on to
  // 3.
  EXPECT_FALSE(client->Exists("t", get).has_value());
  EXPECT_EQ(client->SeqId, 3);
  duplex->fail_from = -1;
  // Clearing `sent` means the check below sees only the next call's bytes.
  duplex->sent.Reset();
  ReplyRaw(Header("exists") + Unhex("00"));
  ASSERT_TRUE(client->Exists("t", get).has_value());
  // The first 18 bytes are the header: 4 for the version and type, 4 for the name length, 6 for
  // the name and 4 for the sequence number. That number is 4 because the failed call kept 3.
  EXPECT_EQ(Hex(duplex->sent.Bytes().substr(0, 18)),
            Hex(Unhex("80010001 00000006 \"exists\" 00000004")));

  // The raise goes through uint32_t, so INT32_MAX plus one becomes INT32_MIN without signed
  // overflow.
  client->SeqId = std::numeric_limits<int32_t>::max();
  duplex->sent.Reset();
  ReplyRaw(Unhex("80 01 00 02, 00 00 00 06, \"exists\", 80 00 00 00, 00"));
  ASSERT_TRUE(client->Exists("t", get).has_value());
  // The call matched the reply written for INT32_MIN, and SeqId now holds that wrapped value.
  EXPECT_EQ(client->SeqId, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(Hex(duplex->sent.Bytes().substr(0, 18)),
            Hex(Unhex("80010001 00000006 \"exists\" 80000000")));
}

// The first reply carries success true; the second carries no success field, which reads as false.
TEST_F(ClientTest, ExistsReplies) {
  TGet get = RowGet("r");
  Reply("80 01 00 02, 00 00 00 06, \"exists\", 00 00 00 01, 02 00 00, 01, 00");
  auto yes = client->Exists("t", get);
  ASSERT_THAT(yes, IsOk());
  EXPECT_TRUE(*yes);
  Reply("80 01 00 02, 00 00 00 06, \"exists\", 00 00 00 02, 00");
  auto no = client->Exists("t", get);
  ASSERT_TRUE(no.has_value());
  EXPECT_FALSE(*no);
  // Both replies were read to their last byte.
  EXPECT_EQ(duplex->replies.Available(), 0u);
}

TEST_F(ClientTest, ReplyChecks) {
  struct Case {
    const char* name;
    std::string reply;
    ErrorKind kind;
    int32_t code;
    const char* text;
    size_t left_unread;  // bytes of the reply that must stay unread
  };
  // A result body placed after the header in the refusal cases. When its whole size is left
  // unread, recvHeader stopped before reaching it.
  std::string body = Unhex("0C 00 00, 0F 00 02, 0C, 00 00 00 00, 00, 00");
  const Case cases[] = {
      {"wrong name and number", Header("put", 2, 7) + body, ErrorKind::kApplication, 3,
       "get failed: wrong method name", body.size()},
      {"earlier number", Header("get", 2, 0) + body, ErrorKind::kApplication, 4,
       "get failed: out of sequence response", body.size()},
      {"exception with wrong number", Header("get", 3, 2) + Unhex("0b 0001 00000001 \"x\" 00"),
       ErrorKind::kApplication, 4, "get failed: out of sequence response", 9},
      {"exception, empty record", Header("get", 3) + Unhex("00"), ErrorKind::kApplication, 0, "",
       0},
      {"exception, message as i32", Header("get", 3) + Unhex("08 0001 00000005 00"),
       ErrorKind::kApplication, 0, "", 0},
      {"exception with message and type",
       Header("get", 3) + Unhex("0b 0001 00000004 \"boom\" 08 0002 00000006 0c 0003 00 00"),
       ErrorKind::kApplication, 6, "boom", 0},
      {"call type", Header("get", 1) + body, ErrorKind::kApplication, 2,
       "get failed: invalid message type", body.size()},
      {"oneway type", Header("get", 4) + body, ErrorKind::kApplication, 2,
       "get failed: invalid message type", body.size()},
      {"type 9", Header("get", 9) + body, ErrorKind::kApplication, 2,
       "get failed: invalid message type", body.size()},
      {"bad version word", Unhex("80 02 00 02 00000003 \"get\" 00000001") + body,
       ErrorKind::kProtocol, thrift::protocol_error::kBadVersion, "Bad version in ReadMessageBegin",
       4 + 3 + 4 + body.size()},
      {"reply cut in the header", Unhex("80 01 00 02 00000003 67 65"), ErrorKind::kTransport,
       thrift::transport_error::kEndOfFile, "EOF", 0},
      {"result lacks the required list",
       Header("get") + Unhex("0C 00 00, 0B 00 01 00000001 \"r\" 00, 00"), ErrorKind::kProtocol,
       thrift::protocol_error::kInvalidData,
       "*hbase.TResult_ error reading struct: Required field ColumnValues is not set", 1},
  };
  TGet get = RowGet("r");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client->SeqId = 0;  // the headers above were made for call 1
    // Clearing the replies drops whatever an earlier case left unread, so each case reads only its
    // own bytes.
    duplex->replies.Reset();
    ReplyRaw(c.reply);
    auto got = client->Get("t", get);
    ASSERT_FALSE(got.has_value());
    // The expected codes 3, 4 and 2 are the application error codes recvHeader uses for a wrong
    // name, a bad sequence number and an invalid type. An exception record without a type keeps
    // code 0.
    EXPECT_EQ(got.error().kind(), c.kind);
    EXPECT_EQ(got.error().type_code(), c.code);
    EXPECT_EQ(got.error().text(), c.text);
    // The unread count shows where reading stopped: a refused header leaves the whole body, an
    // out-of-sequence exception leaves its 9-byte record, and a fully read exception leaves
    // nothing.
    EXPECT_EQ(duplex->replies.Available(), c.left_unread);
  }
}

// Every prefix of a valid reply, from 0 bytes up to one byte short of the whole, must fail with
// the transport's EOF, wherever the cut falls.
TEST_F(ClientTest, AReplyCutAnywhereFailsWithTheTransportsEof) {
  std::string reply =
      Header("get") + Unhex(
                          "0C 00 00, 0B 00 01 00000001 \"r\", 0F 00 02 0C 00000001,"
                          " 0B 0001 00000001 \"f\" 0B 0002 00000001 \"q\" 0B 0003 00000001 \"v\""
                          " 00, 00, 00");
  TGet get = RowGet("r");
  for (size_t n = 0; n < reply.size(); ++n) {
    client->SeqId = 0;
    duplex->replies.Reset();
    ReplyRaw(reply.substr(0, n));
    auto got = client->Get("t", get);
    ASSERT_FALSE(got.has_value()) << n;
    EXPECT_EQ(got.error().kind(), ErrorKind::kTransport) << n;
    EXPECT_EQ(got.error().type_code(), thrift::transport_error::kEndOfFile) << n;
    // Only the end of the text is checked, because readers deeper in the record may put their own
    // prefix in front of "EOF".
    EXPECT_TRUE(got.error().text().ends_with("EOF")) << n << got.error().text();
  }
  client->SeqId = 0;
  ReplyRaw(reply);
  auto whole = client->Get("t", get);
  ASSERT_THAT(whole, IsOk());
  // The whole reply decodes, and its one cell has the value "v".
  EXPECT_EQ(*(*whole)->ColumnValues->at(0)->Value, "v");
}

// A header that starts with the name length instead of a version word is still read as a reply.
TEST_F(ClientTest, OldStyleReplyHeaderIsAccepted) {
  TGet get = RowGet("r");
  Reply("00 00 00 06, \"exists\", 02, 00 00 00 01, 02 00 00, 01, 00");
  auto got = client->Exists("t", get);
  ASSERT_THAT(got, IsOk());
  EXPECT_TRUE(*got);
}

TEST_F(ClientTest, GetResults) {
  TGet get = RowGet("r");
  ReplyRaw(Header("get") + Unhex("0C 00 00, 0F 00 02, 0C, 00 00 00 00, 00, 00"));
  auto got = client->Get("t", get);
  ASSERT_THAT(got, IsOk());
  ASSERT_NE(*got, nullptr);
  // The returned TResult_ has no row, and its column list is present but empty.
  EXPECT_FALSE((*got)->Row.has_value());
  ASSERT_TRUE((*got)->ColumnValues.has_value());
  EXPECT_TRUE((*got)->ColumnValues->empty());

  // No field 0 is a success with nothing in it; a field 2 is skipped.
  ReplyRaw(Header("get") + Unhex("0C 00 02 00, 00"));
  got = client->Get("t", get);
  ASSERT_THAT(got, IsOk());
  // Without a success field the result is a null pointer, not an error, and the skipped field is
  // still consumed.
  EXPECT_EQ(*got, nullptr);
  EXPECT_EQ(duplex->replies.Available(), 0u);
}

TEST_F(ClientTest, ServiceErrorWinsOverSuccess) {
  TGet get = RowGet("r");
  ReplyRaw(
      Header("get") +
      Unhex(
          "0C 00 00, 0F 00 02, 0C, 00 00 00 00, 00, 0C 00 01, 0B 00 01 00000004 \"gone\" 00, 00"));
  auto got = client->Get("t", get);
  ASSERT_FALSE(got.has_value());
  // A success value being present does not hide the Io: the call fails with a service error.
  EXPECT_EQ(got.error().kind(), ErrorKind::kService);
  auto io = got.error().As<TIOError>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->GetMessage(), "gone");
  // The error's text is the TIOError's own String.
  EXPECT_EQ(got.error().text(), io->String());

  // A bool result behaves the same way: success true together with an Io is an error.
  ReplyRaw(Header("checkAndPut") + Unhex("02 00 00 01, 0C 00 01 00, 00"));
  TPut put;
  auto checked = client->CheckAndPut("t", "r", "f", "q", "v", put);
  ASSERT_FALSE(checked.has_value());
  EXPECT_NE(checked.error().As<TIOError>(), nullptr);
}

TEST_F(ClientTest, ScannerCallsMapIoThenIa) {
  // The reply below is written for sequence number 3, which the next call will use.
  client->SeqId = 2;
  Reply(
      "80 01 00 02, 00 00 00 0e, \"getScannerRows\", 00 00 00 03, 0c 00 02, 0b 00 01,"
      " 00 00 00 03, \"bad\", 00, 00");
  EXPECT_EQ(duplex->replies.Available(), 41u);
  auto rows = client->GetScannerRows(1, 10);
  ASSERT_FALSE(rows.has_value());
  // A reply with only Ia set gives a TIllegalArgument service error carrying the server's message.
  auto ia = rows.error().As<TIllegalArgument>();
  ASSERT_NE(ia, nullptr);
  EXPECT_EQ(ia->GetMessage(), "bad");

  // With both Ia and Io set, Io is checked first and wins.
  ReplyRaw(Header("getScannerRows") + Unhex("0c 00 02 00, 0c 00 01 00, 00"));
  rows = client->GetScannerRows(1, 10);
  ASSERT_FALSE(rows.has_value());
  EXPECT_NE(rows.error().As<TIOError>(), nullptr);

  ReplyRaw(Header("closeScanner") + Unhex("0c 00 02 00, 00"));
  Error closed = client->CloseScanner(1);
  // CloseScanner returns no value, so its Ia comes back as the returned Error itself.
  EXPECT_NE(closed.As<TIllegalArgument>(), nullptr);

  // Unknown ids in a result record without success are skipped.
  ReplyRaw(Header("closeScanner") + Unhex("08 00 00 00000001, 08 00 03 00000002, 00"));
  EXPECT_TRUE(client->CloseScanner(1).ok());
}

TEST_F(ClientTest, AbsentSuccessGivesTheEmptyValue) {
  TGet get = RowGet("r");
  TPut put;
  TScan scan;
  ReplyRaw(Header("existsAll") + Unhex("00"));
  // An absent success for a list result gives an empty optional, and the call still succeeds.
  auto all = client->ExistsAll("t", {});
  ASSERT_TRUE(all.has_value());
  EXPECT_FALSE(all->has_value());

  ReplyRaw(Header("getMultiple") + Unhex("0f 00 00 0c 00000000, 00"));
  auto many = client->GetMultiple("t", {});
  ASSERT_TRUE(many.has_value());
  ASSERT_TRUE(many->has_value());  // present and empty
  EXPECT_TRUE((*many)->empty());

  ReplyRaw(Header("put") + Unhex("02 00 00 01, 00"));  // an id 0 in put_result is skipped
  EXPECT_TRUE(client->Put("t", put).ok());

  ReplyRaw(Header("openScanner") + Unhex("00"));
  auto id = client->OpenScanner("t", scan);
  ASSERT_TRUE(id.has_value());
  // An absent scanner id reads as 0 and is not an error.
  EXPECT_EQ(*id, 0);

  ReplyRaw(Header("checkAndMutate") + Unhex("00"));
  TRowMutations rm;
  auto mutated = client->CheckAndMutate("t", "r", "f", "q", TCompareOp::EQUAL, "v", rm);
  ASSERT_THAT(mutated, IsOk());
  // An absent success for CheckAndMutate reads as false.
  EXPECT_FALSE(*mutated);

  ReplyRaw(Header("existsAll") + Unhex("0f 00 00 02 00000002 01 00, 00"));
  all = client->ExistsAll("t", {});
  ASSERT_TRUE(all.has_value() && all->has_value());
  // A list that is present keeps its entries in order.
  EXPECT_EQ(**all, (std::vector<bool>{true, false}));
}

TEST_F(ClientTest, AFailedSendCarriesTheWriterPrefixesAndSkipsTheReceive) {
  TPut put;
  put.Row = "r";
  auto cell = std::make_shared<TColumnValue>();
  cell->Family = "f";
  cell->Qualifier = "q";
  cell->Value = "v";
  put.ColumnValues.emplace({cell});
  // How many writes a whole put makes.
  ASSERT_TRUE(client->sendPut("t", put).ok());
  int total = duplex->writes;
  // A put makes more than ten writes, so failing at each one in turn covers the header and the
  // nested records.
  ASSERT_GT(total, 10);

  // Each run uses a fresh client and fails at write n and at every later write.
  for (int n = 0; n < total; ++n) {
    auto d = std::make_shared<Duplex>();
    d->fail_from = n;
    auto c =
        NewTHBaseServiceClientFactory(d, std::make_shared<TBinaryProtocolFactory>(false, true));
    // These four bytes stay unread only if the receive half never ran.
    ASSERT_TRUE(d->replies.Write("\x80\x01\x00\x02", 4).ok());  // read only if recv ran
    Error e = c->Put("t", put);
    ASSERT_FALSE(e.ok()) << n;
    EXPECT_EQ(e.kind(), ErrorKind::kTransport) << n;
    EXPECT_EQ(e.type_code(), thrift::transport_error::kNotOpen) << n;
    const std::string tail = "Connection not open";
    ASSERT_GE(e.text().size(), tail.size());
    // Writers may add prefixes naming the record and field, but the transport's text always ends
    // the message.
    EXPECT_EQ(e.text().substr(e.text().size() - tail.size()), tail) << n;
    EXPECT_EQ(d->replies.Available(), 4u) << n;
    if (n == 0) {
      EXPECT_EQ(e.text(), tail);  // the header gets no prefix
    }
  }
  // One step in full, as the facade sees it.
  auto d = std::make_shared<Duplex>();
  d->fail_from = 7;  // header (4 writes), field 1 header, its length, its bytes
  auto c = NewTHBaseServiceClientFactory(d, std::make_shared<TBinaryProtocolFactory>(false, true));
  // The prefixes name the args record and the field being written, and come in front of the
  // transport's text.
  EXPECT_EQ(c->Put("t", put).text(),
            "*hbase.THBaseServicePutArgs write field begin error 2:tput: Connection not open");
}

// A TMutation with no field set breaks the union rule, so the call fails while its args are being
// written.
TEST_F(ClientTest, UnionFaultStopsTheSendBeforeTheEnd) {
  TRowMutations rm;
  rm.Row = "r";
  rm.Mutations.emplace({std::make_shared<TMutation>()});
  ReplyRaw(Header("mutateRow") + Unhex("00"));
  Error e = client->MutateRow("t", rm);
  ASSERT_FALSE(e.ok());
  // A union fault is a plain error, not a transport or protocol one, and its text nests the record
  // names from the outermost inward.
  EXPECT_EQ(e.kind(), ErrorKind::kPlain);
  EXPECT_EQ(e.text(),
            "*hbase.TRowMutations error writing struct: *hbase.TMutation error writing struct: "
            "*hbase.TMutation write union: exactly one field must be set (0 set).");
  EXPECT_GT(duplex->replies.Available(), 0u);  // the receive half never ran
}

// A client on a real socket to a listener whose end of the connection the test holds.
class ClientOverSocketTest : public ::testing::Test {
 protected:
  // Opens the client's socket to the listener, then accepts the server end, which the test reads
  // from and writes to.
  void SetUp() override {
    auto socket = thrift::TSocket::Make(listener.Address());
    ASSERT_TRUE(socket.has_value());
    client = NewTHBaseServiceClientFactory(*socket,
                                           std::make_shared<TBinaryProtocolFactory>(false, true));
    ASSERT_TRUE(client->Transport->Open().ok());
    server = listener.Accept();
    ASSERT_GE(server, 0);
  }
  void TearDown() override {
    // Closes the accepted end only if SetUp got that far.
    if (server >= 0) ::close(server);
  }

  Listener listener;
  std::unique_ptr<THBaseServiceClient> client;
  int server = -1;
};

TEST_F(ClientOverSocketTest, AFailedUnionSendsNothingAndTheNextCallOnlyItsOwnBytes) {
  // The second union holds nothing: the table, the row and the first union were
  // already written when the union rule stopped the send.
  TRowMutations rm;
  rm.Row = "r";
  auto put = std::make_shared<TMutation>();
  put->Put = std::make_shared<TPut>();
  put->Put->Row = "r";
  rm.Mutations.emplace({put, std::make_shared<TMutation>()});
  Error e = client->MutateRow("t", rm);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.kind(), ErrorKind::kPlain);
  // Nothing reached the server, even though the table, the row and the first union had been
  // written before the fault.
  EXPECT_EQ(Arrived(server, 50), "");

  // The next call carries its own message and nothing of the abandoned one.
  TGet get;
  get.Row = "r";
  ASSERT_TRUE(client->sendGet("t", get).ok());
  auto mem = std::make_shared<TMemoryBuffer>();
  // The expected bytes come from a second client that writes to memory, built with the factory's
  // default arguments.
  auto expected = NewTHBaseServiceClientFactory(mem, std::make_shared<TBinaryProtocolFactory>());
  expected->SeqId = 1;  // the failed call took sequence number 1
  ASSERT_TRUE(expected->sendGet("t", get).ok());
  // The bytes that arrive are exactly the get call with sequence number 2.
  EXPECT_EQ(Hex(Arrived(server, 2000)), Hex(mem->Bytes()));
}

// A second reply behind the first, for the next sequence number, as a server out of
// step sends it: the next call is not answered by it but fails before anything is sent.
TEST_F(ClientOverSocketTest, AReplyNobodyAskedForIsNeverTakenAsTheNextAnswer) {
  TGet get;
  get.Row = "r";

  // Only the send half runs here; the matching receive is done by hand once both replies are
  // queued.
  ASSERT_TRUE(client->sendExists("t", get).ok());
  EXPECT_FALSE(Arrived(server, 2000).empty());
  // "exists" replies with success true, for sequence numbers 1 and 2, in one write.
  const std::string replies =
      Unhex("80 01 00 02 00 00 00 06 \"exists\" 00 00 00 01 02 00 00 01 00") +
      Unhex("80 01 00 02 00 00 00 06 \"exists\" 00 00 00 02 02 00 00 01 00");
  // Both replies arrive in one write, so the second one waits on the socket behind the first.
  ASSERT_EQ(::write(server, replies.data(), replies.size()), static_cast<ssize_t>(replies.size()));
  // The first reply answers call 1 and reads as true.
  auto first = client->recvExists();
  ASSERT_THAT(first, IsOk());
  EXPECT_TRUE(*first);

  get.Row = "absent";
  auto next = client->Exists("t", get);
  // The next call fails with NotOpen before it writes anything. SeqId still moves to 2, the
  // transport reports closed and nothing reaches the server.
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().kind(), ErrorKind::kTransport);
  EXPECT_EQ(next.error().type_code(), thrift::transport_error::kNotOpen);
  EXPECT_EQ(next.error().text(), "Connection not open");
  EXPECT_EQ(client->SeqId, 2);
  EXPECT_FALSE(client->Transport->IsOpen());
  EXPECT_EQ(Arrived(server, 50), "");
}

TEST_F(ClientTest, NullListElementIsRefusedNotSent) {
  // The second entry of the list is a null pointer.
  RecordList<TGet> gets = {std::make_shared<TGet>(RowGet("a")), nullptr};
  auto got = client->GetMultiple("t", gets);
  ASSERT_FALSE(got.has_value());
  // A null entry fails the call with a non-empty error text.
  EXPECT_FALSE(got.error().text().empty());
}

}  // namespace
}  // namespace brenvoll::hbase
