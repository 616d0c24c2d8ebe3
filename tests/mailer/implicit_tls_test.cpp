// TLS from the first byte on port 465. The rule is tied to that number, and the
// machine's 127.0.0.1:465 may be anyone's: the suite runs in a network namespace of its
// own, where the port is surely free. Making one needs root (CAP_SYS_ADMIN); without it
// the tests are skipped with the reason, and with it a peer that cannot listen fails.
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "mailer/mime.h"
#include "mailer/smtp.h"
#include "tests/mailer/smtp_peer.h"
#include "tests/support/error_matchers.h"

namespace brenvoll::testutil {
namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Moves the calling thread, and so every thread and process it starts from here on,
// into a new network namespace and brings its loopback up. Empty on success, else why
// not.
std::string EnterPrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) return Errno("unshare(CLONE_NEWNET)");
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return Errno("socket");
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  std::string err;
  if (ioctl(s, SIOCGIFFLAGS, &ifr) != 0) {
    err = Errno("SIOCGIFFLAGS lo");
  } else {
    ifr.ifr_flags |= IFF_UP;
    if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) err = Errno("SIOCSIFFLAGS lo");
  }
  close(s);
  return err;
}

class ImplicitTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TrustTestCa();
    no_network_ = EnterPrivateNetwork();
  }

  void SetUp() override {
    if (!no_network_.empty()) GTEST_SKIP() << "no network namespace of our own: " << no_network_;
  }

  std::unique_ptr<SmtpPeer> Start(PeerOptions o) {
    o.tls = "implicit";
    o.port = 465;
    auto peer = std::make_unique<SmtpPeer>(o);
    return peer;
  }

  static inline std::string no_network_;
};

// Nobody else listens in our namespace: a peer that cannot have the port is a fault.
#define START(peer, ...)          \
  auto peer = Start(__VA_ARGS__); \
  ASSERT_TRUE(peer->ok()) << "cannot listen on 127.0.0.1:465: " << peer->error()

// Whoever holds 127.0.0.1:465 outside changes nothing: the suite, run as a process of
// its own while the port is taken, passes every case instead of skipping them. Defined
// first, so that a run of the whole program does this before the suite has moved into a
// namespace of its own.
TEST(ImplicitTlsPortTest, PortTakenOutsideSkipsNothing) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0) << Errno("readlink /proc/self/exe");
  self[n] = '\0';
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0) << Errno("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(465);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Taken by us now, or by someone already: either way it is taken.
  if (bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ASSERT_EQ(listen(holder, 1), 0) << Errno("listen");
  } else if (errno != EADDRINUSE) {
    std::string why = Errno("bind 127.0.0.1:465");
    close(holder);
    GTEST_SKIP() << why;
  }
  ProcessOptions o;
  o.program = self;
  o.argv = {"implicit_tls_test", "--gtest_filter=ImplicitTlsTest.*"};
  ProcessResult r = RunProcess(o);
  close(holder);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(r.out, ::testing::HasSubstr("[  PASSED  ] 4 tests.")) << r.out;
  EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("SKIPPED"))) << r.out;
}

TEST_F(ImplicitTlsTest, TlsFromTheFirstByteAndTheRememberedMechanism) {
  START(peer, {.mechanisms = "PLAIN LOGIN"});
  SmtpDialer d("localhost", 465, "user", "secret");
  ASSERT_TRUE(d.implicit_tls());
  ASSERT_THAT(d.DialAndSend(kTestMessage), IsOk());
  const Lines want{"EHLO localhost",
                   kPlainAuth,
                   "MAIL FROM:<sender@example.com> BODY=8BITMIME",
                   "RCPT TO:<receiver@example.com>",
                   "DATA",
                   "<data>",
                   "QUIT"};
  EXPECT_EQ(peer->Commands(0), want);
  auto events = peer->Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0]["event"], "open");
  EXPECT_EQ(events[0]["tls"], true);

  // The second send starts from the remembered mechanism and still greets first.
  ASSERT_THAT(d.DialAndSend(kTestMessage), IsOk());
  EXPECT_EQ(peer->Commands(1), want);
  auto msgs = peer->Messages();
  ASSERT_EQ(msgs.size(), 2u);
  for (const auto& m : msgs) {
    EXPECT_EQ(m["tls"], true);
    EXPECT_EQ(m["auth"], "user");
  }
}

TEST_F(ImplicitTlsTest, WithoutUserTheGreetingWaitsForMailFrom) {
  START(peer, {.no_8bitmime = true});
  SmtpDialer d("127.0.0.1", 465, "", "");
  ASSERT_THAT(d.DialAndSend(kTestMessage), IsOk());
  EXPECT_EQ(peer->Commands(), (Lines{"EHLO localhost", "MAIL FROM:<sender@example.com>",
                                     "RCPT TO:<receiver@example.com>", "DATA", "<data>", "QUIT"}));
}

TEST_F(ImplicitTlsTest, CertificateForAnotherHostIsRefused) {
  START(peer, {.other_cert = true});
  SmtpDialer d("localhost", 465, "user", "secret");
  EXPECT_EQ(d.DialAndSend(kTestMessage).text(),
            "tls: failed to verify certificate: hostname mismatch");
  EXPECT_TRUE(peer->Commands().empty());
}

TEST_F(ImplicitTlsTest, PostprobeDeliversWithCramMd5) {
  START(peer, {.mechanisms = "CRAM-MD5 LOGIN PLAIN"});
  TempDir dir;
  ProcessResult r = RunPostprobe(dir.path(), "localhost", 465, "user", "secret");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(peer->Commands()[1], "AUTH CRAM-MD5");
  auto msgs = peer->Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["tls"], true);
  EXPECT_EQ(msgs[0]["auth"], "user");
  EXPECT_EQ(Undated(msgs[0]["content"]), kDelivered);
}

}  // namespace
}  // namespace brenvoll::testutil
