// Connection set-up against plain listening sockets on 127.0.0.1: the address from the
// settings, connect and resolver failures, and the once-only pool set-up.
#include "hbase/hbase.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "hbase/detail/address.h"
#include "tests/support/process.h"
#include "thrift/exceptions.h"

namespace brenvoll::hbase {
namespace {

using testing::WaitUntil;

// A listening socket on 127.0.0.1 that counts the connections it accepted.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd_, 16), 0);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() {
    for (int c : accepted_) close(c);
    close(fd_);
  }
  std::string Port() const { return std::to_string(port_); }

  // Accepts what is waiting; returns how many connections were accepted so far.
  int Accepted() {
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, 0) == 1) accepted_.push_back(accept(fd_, nullptr, nullptr));
    return static_cast<int>(accepted_.size());
  }
  // True when the peer of every accepted connection has closed it (read gives EOF).
  bool AllClosedByPeer() {
    for (int c : accepted_) {
      char b;
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 2000) != 1 || read(c, &b, 1) != 0) return false;
    }
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

void UseServer(const std::string& host, const std::string& port) {
  setenv("HBASE_HOST", host.c_str(), 1);
  setenv("HBASE_PORT", port.c_str(), 1);
}

TEST(JoinHostPortTest, BracketsIpv6Literals) {
  struct Case {
    const char* host;
    const char* port;
    const char* want;
  } cases[] = {
      {"10.0.0.5", "9090", "10.0.0.5:9090"},
      {"::1", "9090", "[::1]:9090"},
      {"fe80::1%eth0", "9090", "[fe80::1%eth0]:9090"},
      {"hbase.example", "9090", "hbase.example:9090"},
      {"", "", ":"},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::JoinHostPort(c.host, c.port), c.want);
}

TEST(LinkHbaseTest, OpensAConnectionToTheCurrentSettings) {
  Listener a, b;
  UseServer("127.0.0.1", a.Port());
  auto first = LinkHbase();
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_TRUE((*first)->Transport->IsOpen());
  EXPECT_EQ((*first)->SeqId, 0);
  EXPECT_TRUE(WaitUntil([&] { return a.Accepted() == 1; }, std::chrono::seconds(5)));

  // Host and port are read again at every call.
  UseServer("127.0.0.1", b.Port());
  auto second = LinkHbase();
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_TRUE(WaitUntil([&] { return b.Accepted() == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(a.Accepted(), 1);
}

TEST(LinkHbaseTest, ConnectFailureIsNotOpenWithTheConnectText) {
  int port = testing::FreePort();  // nothing listens there
  UseServer("127.0.0.1", std::to_string(port));
  auto r = LinkHbase();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::kTransport);
  EXPECT_EQ(r.error().type_code(), thrift::transport_error::kNotOpen);
  EXPECT_NE(r.error().text().find("connection refused"), std::string::npos) << r.error().text();
}

TEST(LinkHbaseTest, ResolverFailureCarriesTheResolverText) {
  UseServer("127.0.0.1", "no-such-service-name");
  auto r = LinkHbase();
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().text().empty());
  EXPECT_NE(r.error().type_code(), thrift::transport_error::kNotOpen) << r.error().text();
}

// The pool globals live once per process, so the whole life cycle is one test.
TEST(NewHbaseTest, TestsTheSettingsEveryTimeAndSetsUpThePoolOnce) {
  setenv("HBASE_POOLSUM", "0x10", 1);
  UseServer("127.0.0.1", std::to_string(testing::FreePort()));
  Error down = NewHbase();
  ASSERT_TRUE(down);
  EXPECT_EQ(down.type_code(), thrift::transport_error::kNotOpen);
  EXPECT_EQ(HbasePool.load(), nullptr);
  EXPECT_EQ(HbaseClinet.load(), nullptr);

  Listener server;
  UseServer("127.0.0.1", server.Port());
  ASSERT_FALSE(NewHbase());
  HbaseClientPool* pool = HbasePool.load();
  RpcHbaseClient* facade = HbaseClinet.load();
  ASSERT_NE(pool, nullptr);
  ASSERT_NE(facade, nullptr);
  EXPECT_EQ(pool->NumTotal(), 0u);  // the pool starts empty

  ASSERT_FALSE(NewHbase());
  EXPECT_EQ(HbasePool.load(), pool);
  EXPECT_EQ(HbaseClinet.load(), facade);
  // Two test connections, both closed again by the client.
  EXPECT_TRUE(WaitUntil([&] { return server.Accepted() == 2; }, std::chrono::seconds(5)));
  EXPECT_TRUE(server.AllClosedByPeer());

  // "0x10" is 16: sixteen borrows are served at once.
  std::vector<THBaseServiceClient*> out;
  for (int i = 0; i < 16; ++i) {
    auto c = pool->Borrow();
    ASSERT_TRUE(c.has_value()) << c.error().text();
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
