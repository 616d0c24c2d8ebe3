// The row-store facade against the local HBase Thrift2 test server over real sockets:
// what reaches the wire, how the pool is settled, and the repeat on a broken connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "hbase/detail/pooled_call.h"
#include "hbase/hbase.h"
#include "tests/hbase_access/server_fixture.h"
#include "tests/support/error_matchers.h"
#include "tests/support/hbase_records.h"
#include "tests/support/loopback.h"
#include "tests/support/subprocess.h"
#include "thrift/exceptions.h"

namespace brenvoll::hbase {
namespace {

using brenvoll::testutil::HbaseServerOptions;
using brenvoll::testutil::HbaseTestServer;
using brenvoll::testutil::ReceivedCall;
using brenvoll::testutil::StrayBytes;
using testutil::End;
using testutil::IsOk;
using testutil::LoopbackSockets;

constexpr char kTable[] = "tavik6";
constexpr char kKeyDigest[] = "483d8df877b31405c1e8fe4247f02d86";  // of "10009"

TGet MakeGet(std::optional<std::string> row) {
  TGet get;
  get.Row = std::move(row);
  return get;
}

class FacadeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = &testutil::StartServerAndPool("2"); }
  // Joins the server's threads before the process ends.
  static void TearDownTestSuite() { server_->Stop(); }

  void SetUp() override {
    server_->SetOptions({});
    Mark();
    ASSERT_NE(HbaseClinet.load(), nullptr);
  }

  const RpcHbaseClient& facade() { return *HbaseClinet.load(); }
  HbaseClientPool& pool() { return *HbasePool.load(); }

  // Counting of Calls starts again here.
  void Mark() { mark_ = server_->RecordedCalls(); }
  // Calls received since the test began or the last Mark. When the server no longer
  // keeps them all, the test fails and gets every call kept, so that no count comes out
  // short.
  std::vector<ReceivedCall> Calls() {
    auto since = server_->ReceivedSince(mark_);
    EXPECT_THAT(since, IsOk());
    return since ? *since : server_->Received();
  }

  // Empties the pool so the next call opens a new connection.
  void DrainPool() {
    std::vector<THBaseServiceClient*> out;
    while (pool().NumIdle() > 0) out.push_back(*pool().Borrow());
    for (auto* c : out) pool().Invalidate(c);
  }

  static HbaseTestServer* server_;
  uint64_t mark_ = 0;
};

HbaseTestServer* FacadeTest::server_ = nullptr;

TEST_F(FacadeTest, EveryRequestCarriesTheDigestOfTheRowKey) {
  TPut put = testutil::ThreeCellPut("10009");
  ASSERT_TRUE(facade().Put(kTable, put).ok());
  EXPECT_EQ(put.Row, kKeyDigest);  // the caller's record keeps the digest

  TGet get = MakeGet("10009");
  auto row = facade().Get(kTable, get);
  ASSERT_THAT(row, IsOk());
  ASSERT_NE(*row, nullptr);
  EXPECT_EQ((*row)->Row, kKeyDigest);
  ASSERT_TRUE((*row)->ColumnValues.has_value());
  EXPECT_EQ((*row)->ColumnValues->size(), 3u);

  TDelete del;
  del.Row = "10009";
  ASSERT_TRUE(facade().Delete(kTable, del).ok());

  TGet exists = MakeGet("10009");
  auto there = facade().Exists(kTable, exists);
  ASSERT_THAT(there, IsOk());
  EXPECT_FALSE(*there);

  auto calls = Calls();
  ASSERT_EQ(calls.size(), 4u);
  const char* methods[] = {"put", "get", "deleteSingle", "exists"};
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].method, methods[i]);
    EXPECT_EQ(calls[i].table, kTable);
    EXPECT_EQ(calls[i].row, kKeyDigest) << calls[i].method;
  }
  // A delete record built by the program starts with delete type 0, which is sent.
  EXPECT_EQ(calls[2].delete_type, 0);
}

TEST_F(FacadeTest, ARecordPassedAgainIsHashedAgain) {
  TGet get = MakeGet("10009");
  ASSERT_TRUE(facade().Get(kTable, get).has_value());
  ASSERT_TRUE(facade().Exists(kTable, get).has_value());
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].row, kKeyDigest);
  EXPECT_EQ(calls[1].row, RpcHbaseClient::convKey(kKeyDigest));
}

TEST_F(FacadeTest, AbsentAndEmptyRowKeysSendTheDigestOfNoBytes) {
  for (std::optional<std::string> row :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    TGet get = MakeGet(row);
    ASSERT_TRUE(facade().Exists(kTable, get).has_value());
  }
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& c : calls) EXPECT_EQ(c.row, "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(FacadeTest, SuccessKeepsOneConnectionForSequentialCalls) {
  DrainPool();
  int accepted = server_->ConnectionsAccepted();
  for (int i = 0; i < 5; ++i) {
    TPut put = testutil::ThreeCellPut("row" + std::to_string(i));
    ASSERT_TRUE(facade().Put(kTable, put).ok());
  }
  EXPECT_EQ(server_->ConnectionsAccepted(), accepted + 1);
  EXPECT_EQ(pool().NumIdle(), 1u);
}

TEST_F(FacadeTest, BrokenIdleConnectionIsRepeatedOnceOnAFreshOne) {
  DrainPool();
  // The server closes the pooled connection right after answering.
  HbaseServerOptions close_after;
  close_after.close_after_reply = true;
  server_->SetOptions(close_after);
  TPut first = testutil::ThreeCellPut("10009");
  ASSERT_TRUE(facade().Put(kTable, first).ok());
  server_->SetOptions({});
  ASSERT_EQ(pool().NumIdle(), 1u);
  // Wait until the kernel has seen the server's close on the idle client's socket.
  const int port = server_->port();
  ASSERT_TRUE(testutil::WaitUntil([&] { return LoopbackSockets(End::kRemote, port, "08") >= 1; },
                                  std::chrono::seconds(10)));
  int accepted = server_->ConnectionsAccepted();

  TPut second = testutil::ThreeCellPut("10010");
  Error err = facade().Put(kTable, second);
  EXPECT_THAT(err, IsOk());
  // One fresh connection for the repeat, closed again; the pool holds none now.
  EXPECT_EQ(server_->ConnectionsAccepted(), accepted + 1);
  EXPECT_EQ(pool().NumTotal(), 0u);
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);  // nothing of the broken attempt reached the server
  EXPECT_EQ(calls[1].row, RpcHbaseClient::convKey("10010"));  // hashed once, not twice
  EXPECT_EQ(server_->Row(kTable, RpcHbaseClient::convKey("10010")).size(), 3u);
  EXPECT_TRUE(testutil::WaitUntil([&] { return LoopbackSockets(End::kRemote, port, "01") == 0; },
                                  std::chrono::seconds(10)));
}

// A pooled connection that broke while it was idle, each way it can break, through the
// facade's own pooled call with the real pool and LinkHbase: the first attempt finds
// the connection dead before it sends anything and meets "Connection not open", and
// the repeat carries the call.
TEST_F(FacadeTest, AConnectionThatDiedIdleIsRepeatedOnAFreshOne) {
  const int port = server_->port();
  struct Case {
    const char* name;
    HbaseServerOptions server;  // while the pooled connection is made and left idle
    bool close_locally;         // the client's own transport is closed instead
  };
  HbaseServerOptions idle_close;
  idle_close.close_idle_ms = 30;
  HbaseServerOptions idle_reset = idle_close;
  idle_reset.reset_on_close = true;
  const Case cases[] = {
      {"closed by the server", idle_close, false},
      {"closed here", {}, true},
      {"reset by the server", idle_reset, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrainPool();
    server_->SetOptions(c.server);
    TPut first = testutil::ThreeCellPut("10009");
    ASSERT_TRUE(facade().Put(kTable, first).ok());
    ASSERT_EQ(pool().NumIdle(), 1u);
    if (c.close_locally) {
      THBaseServiceClient* idle = *pool().Borrow();
      ASSERT_TRUE(idle->Transport->Close().ok());
      ASSERT_TRUE(pool().GiveBack(idle).ok());
    } else {
      // Until the kernel has seen the server's FIN (close-wait) or reset (gone).
      ASSERT_TRUE(testutil::WaitUntil(
          [&] {
            return c.server.reset_on_close ? LoopbackSockets(End::kRemote, port, "01") == 0
                                           : LoopbackSockets(End::kRemote, port, "08") >= 1;
          },
          std::chrono::seconds(10)));
    }
    server_->SetOptions({});
    Mark();
    const int accepted = server_->ConnectionsAccepted();

    std::vector<Error> attempts;
    TPut second = testutil::ThreeCellPut(kKeyDigest);
    Error err = detail::PooledCall(
        pool(), [] {},
        [&](THBaseServiceClient& client) {
          attempts.push_back(client.Put(kTable, second));
          return attempts.back();
        },
        LinkHbase, [](THBaseServiceClient& client) { (void)client.Transport->Close(); });

    ASSERT_EQ(attempts.size(), 2u);
    const Error& broken = attempts[0];
    EXPECT_EQ(broken.kind(), ErrorKind::kTransport);
    EXPECT_EQ(broken.type_code(), thrift::transport_error::kNotOpen);
    EXPECT_EQ(broken.text(), "Connection not open");
    EXPECT_THAT(err, IsOk());
    EXPECT_EQ(server_->ConnectionsAccepted(), accepted + 1);
    ASSERT_EQ(Calls().size(), 1u);  // only the repeat reached the server
    EXPECT_EQ(pool().NumTotal(), 0u);
  }
}

// The server sent more than was asked on a pooled connection, which then sat idle with
// those bytes unread. The next call must not take them as its reply: it gets its
// answer from a fresh connection, through the repeat on "Connection not open".
TEST_F(FacadeTest, BytesNobodyAskedForSendTheNextCallToAFreshConnection) {
  const struct {
    const char* name;
    StrayBytes stray;
  } cases[] = {
      {"a well-formed reply for the next sequence number", StrayBytes::kNextReply},
      {"garbage", StrayBytes::kGarbage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DrainPool();
    TPut put = testutil::ThreeCellPut("10009");
    ASSERT_THAT(facade().Put(kTable, put), IsOk());
    HbaseServerOptions stray;
    stray.stray = c.stray;
    server_->SetOptions(stray);
    TGet there = MakeGet("10009");
    auto first = facade().Exists(kTable, there);  // "true", and the stray bytes behind it
    server_->SetOptions({});
    ASSERT_THAT(first, IsOk());
    EXPECT_TRUE(*first);
    ASSERT_EQ(pool().NumIdle(), 1u);
    Mark();
    const int accepted = server_->ConnectionsAccepted();

    TGet absent = MakeGet("no such row");
    auto r = facade().Exists(kTable, absent);
    ASSERT_THAT(r, IsOk());
    EXPECT_FALSE(*r);
    EXPECT_EQ(server_->ConnectionsAccepted(), accepted + 1);
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);  // the out-of-step connection carried nothing
    EXPECT_EQ(calls[0].row, RpcHbaseClient::convKey("no such row"));
    EXPECT_EQ(pool().NumTotal(), 0u);

    // The pool's next connection is a new one and in step.
    TGet again = MakeGet("10009");
    auto next = facade().Exists(kTable, again);
    ASSERT_THAT(next, IsOk());
    EXPECT_TRUE(*next);
  }
}

TEST_F(FacadeTest, ServiceExceptionIsReturnedWithoutRepeat) {
  // The second message holds a marker, which a service exception still does not make a
  // broken connection.
  for (const char* message : {"region offline", "write: broken pipe"}) {
    SCOPED_TRACE(message);
    Mark();
    DrainPool();
    HbaseServerOptions failing;
    failing.io_error = message;
    server_->SetOptions(failing);
    int accepted = server_->ConnectionsAccepted();
    TPut put = testutil::ThreeCellPut("10009");
    Error err = facade().Put(kTable, put);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.kind(), ErrorKind::kService);
    auto record = err.As<TIOError>();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Message, message);
    EXPECT_EQ(err.text(), record->String());
    EXPECT_EQ(Calls().size(), 1u);
    EXPECT_EQ(server_->ConnectionsAccepted(), accepted + 1);
    EXPECT_EQ(pool().NumTotal(), 0u);  // the client left the pool

    // The next call makes a new connection.
    server_->SetOptions({});
    TGet get = MakeGet("10009");
    ASSERT_TRUE(facade().Exists(kTable, get).has_value());
    EXPECT_EQ(server_->ConnectionsAccepted(), accepted + 2);
  }
}

TEST_F(FacadeTest, ApplicationExceptionDropsTheClient) {
  DrainPool();
  HbaseServerOptions exc;
  exc.exception_reply = true;
  server_->SetOptions(exc);
  TGet get = MakeGet("10009");
  auto r = facade().Get(kTable, get);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::kApplication);
  EXPECT_EQ(Calls().size(), 1u);
  EXPECT_EQ(pool().NumTotal(), 0u);
}

TEST_F(FacadeTest, ServerDownGivesTheConnectErrorAndTheCountStays) {
  DrainPool();
  const std::string port = std::to_string(server_->port());
  setenv("HBASE_PORT", std::to_string(testutil::FreePort()).c_str(), 1);
  TPut put = testutil::ThreeCellPut("10009");
  TGet get = MakeGet("10009");
  TDelete del;
  del.Row = "10009";
  Error put_err = facade().Put(kTable, put);
  auto get_r = facade().Get(kTable, get);
  Error del_err = facade().Delete(kTable, del);
  auto exists_r = facade().Exists(kTable, get);
  setenv("HBASE_PORT", port.c_str(), 1);

  ASSERT_FALSE(get_r.has_value());
  ASSERT_FALSE(exists_r.has_value());
  for (const Error& e : {put_err, get_r.error(), del_err, exists_r.error()}) {
    SCOPED_TRACE(e.text());
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.kind(), ErrorKind::kTransport);
    EXPECT_EQ(e.type_code(), thrift::transport_error::kNotOpen);
    EXPECT_NE(e.text().find("connection refused"), std::string::npos);
  }
  EXPECT_EQ(pool().NumTotal(), 0u);
  // A failed borrow leaves the records as they were.
  EXPECT_EQ(put.Row, "10009");
  EXPECT_EQ(get.Row, "10009");
  EXPECT_EQ(del.Row, "10009");
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
}  // namespace brenvoll::hbase
