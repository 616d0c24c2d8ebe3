// Connection set-up against plain listening sockets on 127.0.0.1: the address from the
// settings, connect and resolver failures, and the once-only pool set-up.
#include "hbase/hbase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>

#include "tests/support/config_files.h"
#include "tests/support/error_matchers.h"
#include "tests/support/loopback.h"
#include "tests/support/subprocess.h"
#include "thrift/exceptions.h"
#include "utils/net.h"

namespace brenvoll::hbase {
namespace {

using ::testing::HasSubstr;
using testutil::HasErrorText;
using testutil::IsOk;
using testutil::Listener;
using testutil::WaitUntil;

void UseServer(const std::string& host, const std::string& port) {
  setenv("HBASE_HOST", host.c_str(), 1);
  setenv("HBASE_PORT", port.c_str(), 1);
}

TEST(LinkHbaseTest, OpensAConnectionToTheCurrentSettings) {
  Listener a, b;
  UseServer("127.0.0.1", std::to_string(a.port()));
  auto first = LinkHbase();
  ASSERT_THAT(first, IsOk());
  EXPECT_TRUE((*first)->Transport->IsOpen());
  EXPECT_EQ((*first)->SeqId, 0);
  EXPECT_TRUE(WaitUntil([&] { return a.Accepted() == 1; }, std::chrono::seconds(5)));

  // Host and port are read again at every call.
  UseServer("127.0.0.1", std::to_string(b.port()));
  auto second = LinkHbase();
  ASSERT_THAT(second, IsOk());
  EXPECT_TRUE(WaitUntil([&] { return b.Accepted() == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(a.Accepted(), 1);
}

TEST(LinkHbaseTest, ConnectFailureIsNotOpenWithTheConnectText) {
  int port = testutil::FreePort();  // nothing listens there
  UseServer("127.0.0.1", std::to_string(port));
  auto r = LinkHbase();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::kTransport);
  EXPECT_EQ(r.error().type_code(), thrift::transport_error::kNotOpen);
  EXPECT_THAT(r, HasErrorText(HasSubstr("connection refused")));
}

TEST(LinkHbaseTest, ResolverFailureCarriesTheResolverText) {
  UseServer("127.0.0.1", "no-such-service-name");
  auto r = LinkHbase();
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().text().empty());
  EXPECT_NE(r.error().type_code(), thrift::transport_error::kNotOpen) << r.error().text();
}

// The resolver would keep the low 16 bits of a larger number: the port 65536 above a
// listening one would reach it. Refused as a resolution failure, nothing dialled.
TEST(LinkHbaseTest, PortOutOfRangeIsAResolutionFailureAndNothingIsDialled) {
  Listener server;
  HbaseClientPool* pool = HbasePool.load();
  for (const std::string& port : {std::to_string(server.port() + 65536), std::string("65536"),
                                  std::string("99999"), std::string("-1")}) {
    for (const char* host : {"127.0.0.1", "::1"}) {
      SCOPED_TRACE(std::string(host) + " " + port);
      UseServer(host, port);
      auto r = LinkHbase();
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), ErrorKind::kPlain);
      EXPECT_EQ(r.error().text(),
                "address " + utils::net::JoinHostPort(host, port) + ": invalid port");
      Error err = NewHbase();
      EXPECT_EQ(err.text(), r.error().text());
    }
  }
  EXPECT_EQ(server.Accepted(), 0);
  EXPECT_EQ(HbasePool.load(), pool);  // as it was

  // The last port in range is dialled.
  UseServer("127.0.0.1", "65535");
  auto last = LinkHbase();
  if (!last) {
    EXPECT_EQ(last.error().type_code(), thrift::transport_error::kNotOpen);
  }
}

// From the file, where JSON's \u0000 puts a NUL in the text: the resolver would read
// the host or port up to it and reach the listener. Refused, nothing dialled.
TEST(LinkHbaseTest, NulInHostOrPortIsRefusedAndNothingIsDialled) {
  Listener server;
  const std::string port = std::to_string(server.port());
  HbaseClientPool* pool = HbasePool.load();
  unsetenv("HBASE_HOST");
  unsetenv("HBASE_PORT");
  for (const auto& [host, port_text, text] : {
           std::tuple{std::string(R"(127.0.0.1\u0000.db.example.com)"), port,
                      "address 127.0.0.1\\x00.db.example.com:" + port + ": invalid host"},
           std::tuple{std::string("127.0.0.1"), port + R"(\u0000x)",
                      "address 127.0.0.1:" + port + "\\x00x: invalid port"},
       }) {
    SCOPED_TRACE(text);
    testutil::TempDir dir;
    auto settings = testutil::LoadSettings(
        dir, "json", R"({"hbase": {"Host": ")" + host + R"(", "Port": ")" + port_text + R"("}})");
    config::Settings* previous = config::C.exchange(settings.get());
    auto r = LinkHbase();
    Error err = NewHbase();
    config::C.store(previous);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::kPlain);
    EXPECT_EQ(r.error().text(), text);
    EXPECT_EQ(err.text(), text);
  }
  EXPECT_EQ(server.Accepted(), 0);
  EXPECT_EQ(HbasePool.load(), pool);  // as it was
}

// The pool globals live once per process, so the whole life cycle is one test.
TEST(NewHbaseTest, TestsTheSettingsEveryTimeAndSetsUpThePoolOnce) {
  setenv("HBASE_POOLSUM", "0x10", 1);
  UseServer("127.0.0.1", std::to_string(testutil::FreePort()));
  Error down = NewHbase();
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.type_code(), thrift::transport_error::kNotOpen);
  EXPECT_EQ(HbasePool.load(), nullptr);
  EXPECT_EQ(HbaseClinet.load(), nullptr);

  Listener server;
  UseServer("127.0.0.1", std::to_string(server.port()));
  ASSERT_TRUE(NewHbase().ok());
  HbaseClientPool* pool = HbasePool.load();
  RpcHbaseClient* facade = HbaseClinet.load();
  ASSERT_NE(pool, nullptr);
  ASSERT_NE(facade, nullptr);
  EXPECT_EQ(pool->NumTotal(), 0u);  // the pool starts empty

  ASSERT_TRUE(NewHbase().ok());
  EXPECT_EQ(HbasePool.load(), pool);
  EXPECT_EQ(HbaseClinet.load(), facade);
  // Two test connections, both closed again by the client.
  EXPECT_TRUE(WaitUntil([&] { return server.Accepted() == 2; }, std::chrono::seconds(5)));
  EXPECT_TRUE(server.AllClosedByPeer());

  // "0x10" is 16: sixteen borrows are served at once.
  std::vector<THBaseServiceClient*> out;
  for (int i = 0; i < 16; ++i) {
    auto c = pool->Borrow();
    ASSERT_THAT(c, IsOk());
    out.push_back(*c);
  }
  EXPECT_EQ(pool->NumTotal(), 16u);
  for (auto* c : out) pool->Invalidate(c);
  unsetenv("HBASE_POOLSUM");
}

TEST(ConvKeyTest, IsTheHexDigestOfTheKeyBytes) {
  EXPECT_EQ(RpcHbaseClient::convKey("10009"), "483d8df877b31405c1e8fe4247f02d86");
  EXPECT_EQ(RpcHbaseClient::convKey(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(RpcHbaseClient::convKey(std::string("\0\xff", 2)).size(), 32u);
}

}  // namespace
}  // namespace brenvoll::hbase
