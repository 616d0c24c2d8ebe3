// postprobe as a process: what the server receives, and that it ends with status 0 and
// prints nothing whatever becomes of the message.
#include <gtest/gtest.h>

#include "tests/mailer/smtp_peer.h"

namespace brenvoll::testutil {
namespace {

class PostprobeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TrustTestCa(); }
};

TEST_F(PostprobeTest, DeliversInPlainTextAndAfterStartTls) {
  struct Case {
    PeerOptions peer;
    std::string auth_line;
    bool tls;
  } cases[] = {
      {{.mechanisms = "PLAIN"}, kPlainAuth, false},
      {{.tls = "starttls", .mechanisms = "LOGIN"}, "AUTH LOGIN", true},
      {{.tls = "starttls", .mechanisms = "PLAIN CRAM-MD5"}, "AUTH CRAM-MD5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.auth_line);
    SmtpPeer peer(c.peer);
    ASSERT_TRUE(peer.ok()) << peer.error();
    TempDir dir;
    ProcessResult r = RunPostprobe(dir.path(), "localhost", peer.port(), "user", "secret");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    Lines cmds = peer.Commands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), c.auth_line), cmds.end());
    EXPECT_EQ(cmds.back(), "QUIT");
    auto msgs = peer.Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0]["tls"], c.tls);
    EXPECT_EQ(msgs[0]["auth"], "user");
    EXPECT_EQ(msgs[0]["mail_from"], "sender@example.com");
    EXPECT_EQ(msgs[0]["rcpt_tos"], nlohmann::json::array({"receiver@example.com"}));
    EXPECT_EQ(Undated(msgs[0]["content"]), kDelivered);
  }
}

TEST_F(PostprobeTest, RefusalsStillEndWithStatusZeroAndSilence) {
  {
    TempDir dir;
    ProcessResult r = RunPostprobe(dir.path(), "localhost", FreePort(), "user", "secret");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  struct Case {
    std::string what;
    PeerOptions peer;
  } cases[] = {
      {"wrong password", {.mechanisms = "PLAIN", .password = "other"}},
      {"host only in the certificate's CN", {.tls = "starttls", .cn_only_cert = true}},
      {"endless LOGIN challenges", {.mechanisms = "LOGIN", .login_rounds = 5000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmtpPeer peer(c.peer);
    ASSERT_TRUE(peer.ok()) << peer.error();
    TempDir dir;
    ProcessResult r = RunPostprobe(dir.path(), "localhost", peer.port(), "user", "secret");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(peer.Messages().empty());
  }
}

TEST_F(PostprobeTest, SilentServerEndsAtTheConnectLimit) {
  Listener silent(Listener::kSilent);
  TempDir dir;
  ProcessResult r = RunPostprobe(dir.path(), "127.0.0.1", silent.port(), "user", "secret");
  EXPECT_EQ(r.signal, 0) << "still running when the test gave up";
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(PostprobeTest, MissingSettingsEndTheProgram) {
  TempDir dir;
  ProcessOptions o;
  o.program = BuildDir() + "/example/postprobe/postprobe";
  o.argv = {dir.Sub("postprobe")};
  ProcessResult r = RunProcess(o);
  // Ended by NewConfig with the reader's text, not by a crash.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Config File \"conf\" Not Found in \"[" + dir.Sub("config") + "]\"\n");
}

}  // namespace
}  // namespace brenvoll::testutil
