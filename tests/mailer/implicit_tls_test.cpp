// TLS from the first byte on port 465. Binding 127.0.0.1:465 needs root (or the
// capability); without it the tests are skipped with a message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mailer/mime.h"
#include "mailer/smtp.h"
#include "tests/mailer/smtp_peer.h"
#include "tests/support/error_matchers.h"

namespace brenvoll::testutil {
namespace {

using mailer::AuthMechanism;
using mailer::Message;
using mailer::SmtpDialer;

const Message& kMessage = kTestMessage;

class ImplicitTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TrustTestCa(); }

  std::unique_ptr<SmtpPeer> Start(PeerOptions o) {
    o.tls = "implicit";
    o.port = 465;
    auto peer = std::make_unique<SmtpPeer>(o);
    return peer;
  }
};

#define START_OR_SKIP(peer, ...)  \
  auto peer = Start(__VA_ARGS__); \
  if (!peer->ok()) GTEST_SKIP() << "cannot listen on 127.0.0.1:465: " << peer->error()

TEST_F(ImplicitTlsTest, TlsFromTheFirstByteAndTheRememberedMechanism) {
  START_OR_SKIP(peer, {.mechanisms = "PLAIN LOGIN"});
  SmtpDialer d("localhost", 465, "user", "secret");
  ASSERT_TRUE(d.implicit_tls());
  ASSERT_THAT(d.DialAndSend(kMessage), IsOk());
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
  ASSERT_THAT(d.DialAndSend(kMessage), IsOk());
  EXPECT_EQ(peer->Commands(1), want);
  auto msgs = peer->Messages();
  ASSERT_EQ(msgs.size(), 2u);
  for (const auto& m : msgs) {
    EXPECT_EQ(m["tls"], true);
    EXPECT_EQ(m["auth"], "user");
  }
}

TEST_F(ImplicitTlsTest, WithoutUserTheGreetingWaitsForMailFrom) {
  START_OR_SKIP(peer, {.no_8bitmime = true});
  SmtpDialer d("127.0.0.1", 465, "", "");
  ASSERT_THAT(d.DialAndSend(kMessage), IsOk());
  EXPECT_EQ(peer->Commands(), (Lines{"EHLO localhost", "MAIL FROM:<sender@example.com>",
                                     "RCPT TO:<receiver@example.com>", "DATA", "<data>", "QUIT"}));
}

TEST_F(ImplicitTlsTest, CertificateForAnotherHostIsRefused) {
  START_OR_SKIP(peer, {.other_cert = true});
  SmtpDialer d("localhost", 465, "user", "secret");
  EXPECT_EQ(d.DialAndSend(kMessage).text(), "tls: failed to verify certificate: hostname mismatch");
  EXPECT_TRUE(peer->Commands().empty());
}

TEST_F(ImplicitTlsTest, PostprobeDeliversWithCramMd5) {
  START_OR_SKIP(peer, {.mechanisms = "CRAM-MD5 LOGIN PLAIN"});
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
