// The network layer on real sockets on 127.0.0.1 and ::1; names come from the hosts
// file only, so nothing leaves the machine.
#include "utils/net.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "tests/support/error_matchers.h"
#include "tests/support/loopback.h"

namespace brenvoll::utils::net {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::EndsWith;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using testutil::ErrorIs;
using testutil::HasErrorText;
using testutil::IsOk;
using testutil::Listener;

std::string ClosedPort() {
  Listener gone;
  return std::to_string(gone.port());
}

TEST(NetTest, SplitAndJoinHostPort) {
  struct Case {
    std::string address, host, port;
  } ok[] = {
      {"127.0.0.1:9090", "127.0.0.1", "9090"},
      {"[::1]:9090", "::1", "9090"},
      {"localhost:http", "localhost", "http"},
      {":25", "", "25"},
      {"[]:25", "", "25"},
  };
  for (const auto& c : ok) {
    SCOPED_TRACE(c.address);
    auto hp = SplitHostPort(c.address);
    ASSERT_THAT(hp, IsOk());
    EXPECT_EQ(hp->host, c.host);
    EXPECT_EQ(hp->port, c.port);
    if (!c.host.empty()) {
      EXPECT_EQ(JoinHostPort(hp->host, hp->port), c.address);
    }
  }
  const std::pair<const char*, const char*> bad[] = {
      {"localhost", "address localhost: missing port in address"},
      {"127.0.0.1:", "address 127.0.0.1:: missing port in address"},
      {"[::1", "address [::1: missing ']' in address"},
      {"[::1]9090", "address [::1]9090: missing port in address"},
      {"::1:9090", "address ::1:9090: too many colons in address"},
  };
  for (const auto& [address, text] : bad) {
    SCOPED_TRACE(address);
    EXPECT_THAT(SplitHostPort(address), AllOf(ErrorIs(ErrorKind::kPlain), HasErrorText(text)));
  }
}

TEST(NetTest, JoinHostPortBracketsIpv6Literals) {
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
  for (const Case& c : cases) EXPECT_EQ(JoinHostPort(c.host, c.port), c.want);
}

TEST(NetTest, ResolveGivesEveryAddressOrTheResolversReason) {
  for (Deadline d : {Deadline(), Deadline(Clock::now() + 5s)}) {
    SCOPED_TRACE(d ? "with a deadline" : "without a deadline");
    auto v4 = Resolve("127.0.0.1", "9090", d);
    ASSERT_THAT(v4, IsOk());
    ASSERT_EQ(v4->size(), 1u);
    EXPECT_EQ(EndpointText((*v4)[0].sa()), "127.0.0.1:9090");
    auto v6 = Resolve("::1", "http", d);
    ASSERT_THAT(v6, IsOk());
    EXPECT_EQ(EndpointText((*v6)[0].sa()), "[::1]:80");
    // No host: this machine's loopback addresses.
    auto none = Resolve(std::nullopt, "25", d);
    ASSERT_THAT(none, IsOk());
    for (const auto& e : *none) {
      std::string t = EndpointText(e.sa());
      EXPECT_TRUE(t == "127.0.0.1:25" || t == "[::1]:25") << t;
    }
    // From the hosts file, through the resolver proper.
    auto local = Resolve("localhost", "25", d);
    ASSERT_THAT(local, IsOk());
    EXPECT_FALSE(local->empty());

    // The resolver's own text, with a lower-case first letter.
    for (auto [host, port] : {std::pair{"127.0.0.1", "no-such-service"}, std::pair{"", "25"}}) {
      SCOPED_TRACE(std::string(host) + ":" + port);
      auto r = Resolve(host, port, d);
      ASSERT_THAT(r, ErrorIs(ErrorKind::kPlain));
      EXPECT_THAT(r, HasErrorText(MatchesRegex("[a-z].*")));
    }
  }
  // A deadline that has passed leaves a name unasked.
  EXPECT_THAT(Resolve("localhost", "25", Clock::now() - 1ms), HasErrorText("connection timed out"));
}

// A port is a name or a number from 0 to 65535; any other number the resolver would
// cut to 16 bits and reach another port, so it is refused before anything is asked.
TEST(NetTest, PortsOutOfRangeAreRefusedBeforeAnythingIsAsked) {
  struct Case {
    const char* port;
    bool ok;
  } cases[] = {
      {"0", true},        {"65535", true},  {"0065535", true}, {"65536", false},
      {"0065536", false}, {"99999", false}, {"-1", false},     {"-0", false},
      {"+80", false},     {" 80", false},   {"\t80", false},   {"99999999999999999999", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    for (const char* host : {"127.0.0.1", "::1"}) {
      const std::string address = JoinHostPort(host, c.port);
      const std::string refused = "address " + address + ": invalid port";
      auto split = SplitHostPort(address);
      auto found = Resolve(host, c.port);
      if (c.ok) {
        EXPECT_THAT(split, IsOk());
        EXPECT_THAT(found, IsOk());
      } else {
        EXPECT_THAT(split, AllOf(ErrorIs(ErrorKind::kPlain), HasErrorText(refused)));
        EXPECT_THAT(found, AllOf(ErrorIs(ErrorKind::kPlain), HasErrorText(refused)));
        for (Deadline d : {Deadline(), Deadline(Clock::now() + 5s)}) {
          EXPECT_THAT(Resolve(host, c.port, d), HasErrorText(refused));
          EXPECT_THAT(Dial(host, c.port, d), HasErrorText(refused));
        }
      }
    }
  }
  // A name stays the resolver's to look up.
  EXPECT_THAT(SplitHostPort("localhost:http"), IsOk());
  EXPECT_THAT(Resolve(std::nullopt, "65536"), HasErrorText("address :65536: invalid port"));

  // 65536 above a listening port would reach it: nothing is dialled.
  Listener l;
  const std::string wrapped = std::to_string(l.port() + 65536);
  EXPECT_THAT(Dial("127.0.0.1", wrapped, Clock::now() + 5s),
              HasErrorText("address 127.0.0.1:" + wrapped + ": invalid port"));
  EXPECT_THAT(Resolve("127.0.0.1", wrapped), HasErrorText(EndsWith(": invalid port")));
  EXPECT_EQ(l.Accepted(), 0);
}

// The resolver reads a host or port only up to a NUL: "127.0.0.1\0.db.example.com"
// would reach 127.0.0.1 and "<port>\0x" the port. Both are refused before anything is
// asked, and the text shows the NUL as \x00.
TEST(NetTest, NulInHostOrPortIsRefusedBeforeAnythingIsAsked) {
  using namespace std::string_literals;
  Listener l;
  const std::string port = std::to_string(l.port());
  struct Case {
    std::string host, port, text;
  } cases[] = {
      {"127.0.0.1\0.db.example.com"s, port,
       "address 127.0.0.1\\x00.db.example.com:" + port + ": invalid host"},
      {"127.0.0.1\0"s, port, "address 127.0.0.1\\x00:" + port + ": invalid host"},
      {"\0"s, port, "address \\x00:" + port + ": invalid host"},
      {"::1\0x"s, port, "address [::1\\x00x]:" + port + ": invalid host"},
      {"127.0.0.1", port + "\0x"s, "address 127.0.0.1:" + port + "\\x00x: invalid port"},
      {"127.0.0.1", port + "\0"s, "address 127.0.0.1:" + port + "\\x00: invalid port"},
      {"127.0.0.1", "\0"s + port, "address 127.0.0.1:\\x00" + port + ": invalid port"},
      {"127.0.0.1", "http\0"s, "address 127.0.0.1:http\\x00: invalid port"},
      // The host is named first when both hold one.
      {"127.0.0.1\0"s, "\0"s, "address 127.0.0.1\\x00:\\x00: invalid host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(SplitHostPort(JoinHostPort(c.host, c.port)),
                AllOf(ErrorIs(ErrorKind::kPlain), HasErrorText(c.text)));
    for (Deadline d : {Deadline(), Deadline(Clock::now() + 5s)}) {
      EXPECT_THAT(Resolve(c.host, c.port, d),
                  AllOf(ErrorIs(ErrorKind::kPlain), HasErrorText(c.text)));
      EXPECT_THAT(Dial(c.host, c.port, d), AllOf(ErrorIs(ErrorKind::kPlain), HasErrorText(c.text)));
    }
  }
  EXPECT_THAT(Resolve(std::nullopt, port + "\0"s),
              HasErrorText("address :" + port + "\\x00: invalid port"));
  // Every text that names the address shows the NUL so.
  EXPECT_THAT(SplitHostPort("[::1]\0:80"s),
              HasErrorText("address [::1]\\x00:80: missing port in address"));
  EXPECT_EQ(AddressText("a\0b\0"s), "a\\x00b\\x00");
  EXPECT_EQ(AddressText("127.0.0.1:80"), "127.0.0.1:80");
  EXPECT_EQ(l.Accepted(), 0);
}

TEST(NetTest, ConnectAndTheStreamBothWays) {
  Listener l;
  auto to = Resolve("127.0.0.1", std::to_string(l.port()));
  ASSERT_TRUE(to.has_value());
  for (Deadline d : {Deadline(), Deadline(Clock::now() + 5s)}) {
    SCOPED_TRACE(d ? "with a deadline" : "without a deadline");
    auto fd = Connect((*to)[0], d);
    ASSERT_THAT(fd, IsOk());
    UniqueFd server(l.Accept());
    ASSERT_GE(server.get(), 0);
    // Blocking once connected.
    EXPECT_EQ(fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
    ASSERT_THAT(SendAll(fd->get(), "hello"), IsOk());
    char buf[8];
    auto n = Receive(server.get(), buf, sizeof buf);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(std::string(buf, *n), "hello");
    // The peer goes: the end of the stream, then "broken pipe" without a SIGPIPE.
    server = UniqueFd();
    n = Receive(fd->get(), buf, sizeof buf);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 0u);
    Error err;
    for (int i = 0; i < 100 && err.ok(); ++i) err = SendAll(fd->get(), "x");
    EXPECT_TRUE(err.os_errno() == EPIPE || err.os_errno() == ECONNRESET) << err.os_errno();
    EXPECT_THAT(err.text(), AnyOf("broken pipe", "connection reset by peer"));
  }
}

TEST(NetTest, ConnectAndDialFailures) {
  const std::string port = ClosedPort();
  auto to = Resolve("127.0.0.1", port);
  ASSERT_TRUE(to.has_value());
  for (Deadline d : {Deadline(), Deadline(Clock::now() + 5s)}) {
    SCOPED_TRACE(d ? "with a deadline" : "without a deadline");
    EXPECT_THAT(Connect((*to)[0], d), HasErrorText("connect: connection refused"));
    EXPECT_THAT(Dial("127.0.0.1", port, d), HasErrorText("connect: connection refused"));
    EXPECT_THAT(Dial("127.0.0.1", "no-such-service", d),
                HasErrorText(StartsWith("lookup 127.0.0.1: ")));
  }
  // A server that never takes the connection: the deadline ends the wait.
  Listener full(Listener::kSilent);
  auto silent = Resolve("127.0.0.1", std::to_string(full.port()));
  ASSERT_TRUE(silent.has_value());
  EXPECT_THAT(Connect((*silent)[0], Clock::now() + 200ms),
              HasErrorText("connect: connection timed out"));
  EXPECT_THAT(Dial("127.0.0.1", std::to_string(full.port()), Clock::now() + 200ms),
              HasErrorText("connect: connection timed out"));
}

TEST(NetTest, DialConnectsByName) {
  // "localhost" may also give ::1, where nobody listens: the next address is tried.
  Listener l;
  for (Deadline d : {Deadline(), Deadline(Clock::now() + 5s)}) {
    SCOPED_TRACE(d ? "with a deadline" : "without a deadline");
    auto fd = Dial("localhost", std::to_string(l.port()), d);
    ASSERT_THAT(fd, IsOk());
    UniqueFd server(l.Accept());
    EXPECT_GE(server.get(), 0);
  }
}

// A socket time limit that passes is told apart by its errno, which the error keeps.
TEST(NetTest, TimeLimitsOfTheSocketGiveEagain) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd a(pair[0]), b(pair[1]);
  timeval tv{0, 50 * 1000};
  ASSERT_EQ(setsockopt(a.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
  ASSERT_EQ(setsockopt(a.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv), 0);
  char buf[8];
  auto n = Receive(a.get(), buf, sizeof buf);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().os_errno(), EAGAIN);
  EXPECT_EQ(n.error().text(), "resource temporarily unavailable");
  // Nobody reads b: the send buffers fill and the send time limit passes.
  const std::string chunk(64 * 1024, 'x');
  Error full;
  for (int i = 0; i < 1000 && full.ok(); ++i) full = SendAll(a.get(), chunk);
  EXPECT_EQ(full.os_errno(), EAGAIN);
  EXPECT_EQ(full.text(), "resource temporarily unavailable");
}

std::atomic<int> interrupts{0};
void CountInterrupt(int) { interrupts.fetch_add(1); }

TEST(NetTest, ReceiveGoesOnAfterSignals) {
  // A handler without SA_RESTART: a blocked recv returns EINTR at every signal.
  struct sigaction sa {};
  sa.sa_handler = CountInterrupt;
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd reader(pair[0]), writer(pair[1]);
  interrupts = 0;
  pthread_t me = pthread_self();
  std::thread signaller([&] {
    for (int i = 0; i < 200 && interrupts.load() < 5; ++i) {
      pthread_kill(me, SIGUSR1);
      std::this_thread::sleep_for(10ms);
    }
    (void)SendAll(writer.get(), "late");
  });
  char buf[8];
  auto n = Receive(reader.get(), buf, sizeof buf);
  signaller.join();
  sigaction(SIGUSR1, &old, nullptr);
  ASSERT_TRUE(n.has_value()) << n.error().text();
  EXPECT_EQ(std::string(buf, *n), "late");
  EXPECT_GE(interrupts.load(), 1);
}

}  // namespace
}  // namespace brenvoll::utils::net
