// postprobe as a process: what the server receives; a sent message ends with status 0
// and silence, one that was not sent with status 1 and the error as one line on
// standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tests/mailer/smtp_peer.h"
#include "tests/support/missing_settings.h"

namespace brenvoll::testutil {
namespace {

// Once per suite, points SSL_CERT_FILE at the test CA; the first call to Ca() also makes the CA
// and its leaf certificates.
class PostprobeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TrustTestCa(); }
};

// Each case gets its own peer and temporary directory, so no record or conf.json carries over
// between cases. The auth line is looked for anywhere among the commands rather than at a fixed
// index, because the cases send different commands before it.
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
    // postprobe's settings point at this peer's port and log in as "user" with "secret".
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
    // Undated replaces the Date value with "-" so that the rest of the content can be compared
    // with the fixed kDelivered text.
    EXPECT_EQ(Undated(msgs[0]["content"]), kDelivered);
  }
}

TEST_F(PostprobeTest, RefusalsEndWithStatusOneAndTheErrorOnStandardError) {
  struct Case {
    std::string what;
    PeerOptions peer;
    std::string err;     // "{port}" stands for the port dialled
    bool listen = true;  // false: nobody listens on the port
  } cases[] = {
      {"nobody listening", {}, "dial tcp localhost:{port}: connect: connection refused\n", false},
      {"wrong password",
       {.mechanisms = "PLAIN", .password = "other"},
       "535 5.7.8 Authentication credentials invalid\n"},
      {"host only in the certificate's CN",
       {.tls = "starttls", .cn_only_cert = true},
       "tls: failed to verify certificate: hostname mismatch\n"},
      {"endless LOGIN challenges",
       {.mechanisms = "LOGIN", .login_rounds = 5000},
       "more than 10 server challenges\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Optional, because the "nobody listening" case starts no peer at all.
    std::optional<SmtpPeer> peer;
    int port;
    if (c.listen) {
      peer.emplace(c.peer);
      ASSERT_TRUE(peer->ok()) << peer->error();
      port = peer->port();
    } else {
      // A port with nothing bound to it, so the connection attempt is refused.
      port = FreePort();
    }
    std::string err = c.err;
    // Replaces the six characters of "{port}". For example, port 40123 gives "dial tcp
    // localhost:40123: connect: connection refused\n".
    if (size_t at = err.find("{port}"); at != std::string::npos) {
      err.replace(at, 6, std::to_string(port));
    }
    TempDir dir;
    ProcessResult r = RunPostprobe(dir.path(), "localhost", port, "user", "secret");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
    // Only a peer that ran can show that no message got through.
    if (peer) {
      EXPECT_TRUE(peer->Messages().empty());
    }
  }
}

// JSON's \u0000 puts a NUL in the host; the resolver would read it up to the NUL and
// deliver to 127.0.0.1. Refused with the NUL shown, and the server sees nothing.
TEST_F(PostprobeTest, HostWithANulDialsNothing) {
  SmtpPeer peer({});
  ASSERT_TRUE(peer.ok()) << peer.error();
  TempDir dir;
  ProcessResult r = RunPostprobe(dir.path(), std::string("127.0.0.1\0.mail.example.com", 27),
                                 peer.port(), "", "");
  const std::string address = "127.0.0.1\\x00.mail.example.com:" + std::to_string(peer.port());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dial tcp " + address + ": address " + address + ": invalid host\n");
  // No connection was opened at all, not just no message delivered.
  EXPECT_EQ(peer.Connections(), 0);
  EXPECT_TRUE(peer.Messages().empty());
}

// A refusal of several lines is still one line on standard error, every line of it kept.
TEST_F(PostprobeTest, RefusalOfSeveralLinesIsOneLine) {
  // A raw listener that sends nothing on its own. The probe runs in the background so the test can
  // accept its connection and write a greeting of its choosing.
  Listener server;
  TempDir dir;
  BackgroundProcess probe(PostprobeOptions(dir.path(), "127.0.0.1", server.port(), "", ""));
  int fd = server.Accept();
  ASSERT_GE(fd, 0);
  const std::string greeting = "554-no service here\r\n554-ask elsewhere\r\n554 goodbye\r\n";
  ASSERT_EQ(write(fd, greeting.data(), greeting.size()), static_cast<ssize_t>(greeting.size()));
  // Returns no value if postprobe is still running after 30 s; the descriptor is closed either way
  // before the result is checked.
  std::optional<ProcessResult> r = probe.Wait(std::chrono::seconds(30));
  close(fd);
  ASSERT_TRUE(r.has_value()) << "still running when the test gave up";
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->err, "554 no service here ask elsewhere goodbye\n");
}

TEST_F(PostprobeTest, SilentServerEndsAtTheConnectLimit) {
  // The silent listener never sends a greeting. The expected error reads as a connect timeout, so
  // the connect limit also covers the wait for the greeting.
  Listener silent(Listener::kSilent);
  TempDir dir;
  ProcessResult r = RunPostprobe(dir.path(), "127.0.0.1", silent.port(), "user", "secret");
  // A nonzero signal means the process was ended by a signal, which the message reads as the test
  // giving up.
  EXPECT_EQ(r.signal, 0) << "still running when the test gave up";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dial tcp 127.0.0.1:" + std::to_string(silent.port()) +
                       ": connect: connection timed out\n");
}

TEST_F(PostprobeTest, MissingSettingsEndTheProgram) {
  // The shared check runs against postprobe's path in the build tree.
  ExpectMissingSettingsEndTheProgram(BuildDir() + "/example/postprobe/postprobe");
}

}  // namespace
}  // namespace brenvoll::testutil
