// The SMTP dialogue of SmtpDialer against a real server (aiosmtpd) on 127.0.0.1, with
// real TLS under a throw-away CA.
#include "mailer/smtp.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "mailer/mime.h"
#include "tests/mailer/host_name.h"
#include "tests/mailer/smtp_peer.h"
#include "tests/support/error_matchers.h"

namespace brenvoll::testutil {
namespace {

class SmtpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TrustTestCa(); }

  std::unique_ptr<SmtpPeer> Start(PeerOptions o = {}) {
    auto peer = std::make_unique<SmtpPeer>(o);
    EXPECT_TRUE(peer->ok()) << peer->error();
    return peer;
  }
};

TEST_F(SmtpTest, PlainConnectionWithPlainAuthOnLocalhost) {
  auto peer = Start({.mechanisms = "PLAIN"});
  SmtpDialer d("localhost", peer->port(), "user", "secret");
  ASSERT_THAT(d.DialAndSend(kTestMessage), IsOk());

  EXPECT_EQ(peer->Commands(),
            (Lines{"EHLO localhost", kPlainAuth, "MAIL FROM:<sender@example.com> BODY=8BITMIME",
                   "RCPT TO:<receiver@example.com>", "DATA", "<data>", "QUIT"}));
  auto msgs = peer->Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["auth"], "user");
  EXPECT_EQ(msgs[0]["tls"], false);
  EXPECT_EQ(msgs[0]["mail_from"], "sender@example.com");
  EXPECT_EQ(msgs[0]["rcpt_tos"], nlohmann::json::array({"receiver@example.com"}));
  EXPECT_EQ(Undated(msgs[0]["content"]), kDelivered);
  EXPECT_EQ(d.mechanism(), AuthMechanism::kPlain);
}

TEST_F(SmtpTest, StartTlsBeforeAuthentication) {
  auto peer = Start({.tls = "starttls", .mechanisms = "LOGIN"});
  SmtpDialer d("localhost", peer->port(), "user", "secret");
  ASSERT_THAT(d.DialAndSend(kTestMessage), IsOk());

  EXPECT_EQ(peer->Commands(),
            (Lines{"EHLO localhost", "STARTTLS", "EHLO localhost", "AUTH LOGIN", Base64("user"),
                   Base64("secret"), "MAIL FROM:<sender@example.com> BODY=8BITMIME",
                   "RCPT TO:<receiver@example.com>", "DATA", "<data>", "QUIT"}));
  // The switch to TLS came right after STARTTLS, before anything else was sent.
  auto events = peer->Events();
  size_t tls_at = 0, starttls_at = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i]["event"] == "tls") tls_at = i;
    if (events[i]["event"] == "bytes" && Unbase64(events[i]["data"]) == "STARTTLS\r\n")
      starttls_at = i;
  }
  EXPECT_GT(starttls_at, 0u);
  EXPECT_EQ(tls_at, starttls_at + 1);
  auto msgs = peer->Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0]["tls"], true);
  EXPECT_EQ(msgs[0]["auth"], "user");
}

TEST_F(SmtpTest, MechanismChoice) {
  struct Case {
    std::string offered;
    AuthMechanism want;
    std::string auth_line;
  } cases[] = {
      {"LOGIN PLAIN", AuthMechanism::kPlain, kPlainAuth},
      {"PLAIN CRAM-MD5", AuthMechanism::kCramMd5, "AUTH CRAM-MD5"},
      {"LOGIN", AuthMechanism::kLogin, "AUTH LOGIN"},
      {"CRAM-MD5 LOGIN PLAIN", AuthMechanism::kCramMd5, "AUTH CRAM-MD5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    auto peer = Start({.mechanisms = c.offered});
    SmtpDialer d("localhost", peer->port(), "user", "secret");
    ASSERT_THAT(d.DialAndSend(kTestMessage), IsOk());
    EXPECT_EQ(d.mechanism(), c.want);
    Lines cmds = peer->Commands();
    ASSERT_GE(cmds.size(), 2u);
    EXPECT_EQ(cmds[1], c.auth_line);
    auto msgs = peer->Messages();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0]["auth"], "user");
  }
}

TEST_F(SmtpTest, CertificateForAnotherHostIsRefused) {
  auto peer = Start({.tls = "starttls", .other_cert = true});
  SmtpDialer d("localhost", peer->port(), "user", "secret");
  EXPECT_EQ(d.DialAndSend(kTestMessage).text(),
            "tls: failed to verify certificate: hostname mismatch");
  EXPECT_EQ(peer->Commands(), (Lines{"EHLO localhost", "STARTTLS"}));
  EXPECT_TRUE(peer->Messages().empty());
}

// RFC 6125: the name counts in subjectAltName only, never in the subject's CN.
TEST_F(SmtpTest, CertificateNamingTheHostOnlyInItsCommonNameIsRefused) {
  auto peer = Start({.tls = "starttls", .cn_only_cert = true});
  SmtpDialer d("localhost", peer->port(), "user", "secret");
  EXPECT_EQ(d.DialAndSend(kTestMessage).text(),
            "tls: failed to verify certificate: hostname mismatch");
  EXPECT_EQ(peer->Commands(), (Lines{"EHLO localhost", "STARTTLS"}));
  EXPECT_TRUE(peer->Messages().empty());
}

TEST_F(SmtpTest, CertificateCheckedAgainstAnIpHost) {
  auto peer = Start({.tls = "starttls", .mechanisms = "PLAIN"});
  SmtpDialer d("127.0.0.1", peer->port(), "user", "secret");
  ASSERT_THAT(d.DialAndSend(kTestMessage), IsOk());
  EXPECT_EQ(peer->Messages().size(), 1u);
}

// "127.1" reaches 127.0.0.1 but is not one of the names taken as this machine, so the
// connection counts as going over a network.
TEST_F(SmtpTest, PasswordNeverSentInTheClearToAnotherHost) {
  struct Case {
    std::string offered;
    std::string error;
  } cases[] = {
      {"PLAIN", "unencrypted connection"},
      {"LOGIN", "unencrypted connection"},
      {"LOGIN PLAIN", "unencrypted connection"},
      // CRAM-MD5 never shows the password.
      {"CRAM-MD5", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    auto peer = Start({.mechanisms = c.offered});
    SmtpDialer d("127.1", peer->port(), "user", "secret");
    EXPECT_EQ(d.DialAndSend(kTestMessage).text(), c.error);
    if (!c.error.empty()) {
      EXPECT_EQ(peer->Commands(), (Lines{"EHLO localhost", "QUIT"}));
      EXPECT_TRUE(peer->Messages().empty());
    } else {
      EXPECT_EQ(peer->Messages().size(), 1u);
    }
  }
}

TEST_F(SmtpTest, EmptyUserNameNeverAuthenticates) {
  auto peer = Start();
  SmtpDialer d("localhost", peer->port(), "", "secret");
  ASSERT_THAT(d.DialAndSend(kTestMessage), IsOk());
  EXPECT_EQ(peer->Commands(),
            (Lines{"EHLO localhost", "MAIL FROM:<sender@example.com> BODY=8BITMIME",
                   "RCPT TO:<receiver@example.com>", "DATA", "<data>", "QUIT"}));
  EXPECT_FALSE(d.mechanism().has_value());
}

TEST_F(SmtpTest, NoAuthOfferedSendsWithoutAuthentication) {
  auto peer = Start({.mechanisms = ""});
  SmtpDialer d("localhost", peer->port(), "user", "secret");
  ASSERT_THAT(d.DialAndSend(kTestMessage), IsOk());
  EXPECT_EQ(peer->Commands()[1], "MAIL FROM:<sender@example.com> BODY=8BITMIME");
  EXPECT_FALSE(d.mechanism().has_value());
}

TEST_F(SmtpTest, BodyParameterOnlyWhen8BitMimeIsListed) {
  {
    auto peer = Start({.no_8bitmime = true});
    SmtpDialer d("localhost", peer->port(), "", "");
    ASSERT_THAT(d.DialAndSend(kTestMessage), IsOk());
    EXPECT_EQ(peer->Commands()[1], "MAIL FROM:<sender@example.com>");
  }
  {
    auto peer = Start({.refuse_ehlo = true});
    SmtpDialer d("localhost", peer->port(), "user", "secret");
    ASSERT_THAT(d.DialAndSend(kTestMessage), IsOk());
    // HELO knows no extensions: no AUTH, no BODY.
    EXPECT_EQ(peer->Commands(),
              (Lines{"EHLO localhost", "HELO localhost", "MAIL FROM:<sender@example.com>",
                     "RCPT TO:<receiver@example.com>", "DATA", "<data>", "QUIT"}));
  }
}

// The bound on the lines of one reply, at its edge: an EHLO reply of 1000 lines is
// read whole (its extensions still count), one of 1001 ends the connection unread.
TEST_F(SmtpTest, RepliesOfAThousandLinesAreTakenAndLongerOnesRefused) {
  struct Case {
    int lines;
    std::string error;
    Lines commands;
  } cases[] = {
      {1000,
       "",
       {"EHLO localhost", "MAIL FROM:<sender@example.com> BODY=8BITMIME",
        "RCPT TO:<receiver@example.com>", "DATA", "<data>", "QUIT"}},
      {1001, "reply of too many lines", {"EHLO localhost"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    auto peer = Start({.ehlo_lines = c.lines});
    SmtpDialer d("localhost", peer->port(), "", "");
    EXPECT_EQ(d.DialAndSend(kTestMessage).text(), c.error);
    EXPECT_EQ(peer->Commands(), c.commands);
    EXPECT_EQ(peer->Messages().size(), c.error.empty() ? 1u : 0u);
  }
}

TEST_F(SmtpTest, TransparencyOnTheWire) {
  auto peer = Start();
  SmtpDialer d("localhost", peer->port(), "", "");
  Message m = kTestMessage;
  m.html = ".hidden\n..two\nend.";
  ASSERT_THAT(d.DialAndSend(m), IsOk());
  std::string wire = peer->DataOnWire();
  EXPECT_TRUE(wire.ends_with("\r\n\r\n..hidden\r\n...two\r\nend.\r\n.\r\n")) << wire;
  auto msgs = peer->Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(
      msgs[0]["content"].get<std::string>().ends_with("\r\n\r\n.hidden\r\n..two\r\nend.\r\n"));
}

std::string Rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Long subjects and names without blanks or with long runs of them, and non-ASCII ones:
// the server takes every line, none is blanks alone, and a mail reader decodes exactly
// what was given.
TEST_F(SmtpTest, LongAndNonAsciiHeadersArriveAsGiven) {
  struct Case {
    std::string name, subject;
  } cases[] = {
      {"service", Rep("x", 1200)},
      {Rep("y", 1200), "title"},
      {Rep("y.", 600), Rep("x", 500) + " " + Rep("z", 700)},
      {"service", Rep("测试邮件", 20)},
      {Rep("张三", 30), Rep("😀", 30)},
      {Rep("张三.", 30), "Grüße " + Rep("é", 100) + " 🎉"},
      {"Jörg " + Rep("Müller ", 20), "a " + Rep("x", 1100) + " b"},
      {"service", Rep("word ", 300) + "end"},
      {"a" + Rep(" ", 150) + "b", "a" + Rep(" ", 150) + "b"},
      // Folded with text on every line as far as that keeps lines within 998 characters,
      // encoded words after that.
      {"a" + Rep(" ", 1064) + "b", "a" + Rep(" ", 1063) + "b"},
      {"a" + Rep(" ", 1065) + "b", "a" + Rep(" ", 1064) + "b"},
  };
  auto peer = Start();
  SmtpDialer d("localhost", peer->port(), "", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    Message m{mailer::FormatAddress("sender@example.com", c.name), "receiver@example.com",
              c.subject, "msg"};
    EXPECT_THAT(d.DialAndSend(m), IsOk());
  }
  auto msgs = peer->Messages();
  ASSERT_EQ(msgs.size(), std::size(cases));
  for (size_t i = 0; i < msgs.size(); ++i) {
    SCOPED_TRACE(cases[i].subject);
    const auto& got = msgs[i]["decoded"];
    EXPECT_EQ(got.value("subject", ""), cases[i].subject) << got.dump();
    EXPECT_EQ(got.value("from_name", ""), cases[i].name) << got.dump();
    EXPECT_EQ(got.value("from_address", ""), "sender@example.com");
    std::string content = msgs[i]["content"];
    std::string_view headers(content.data(), content.find("\r\n\r\n") + 2);
    while (!headers.empty()) {
      std::string_view line = headers.substr(0, headers.find("\r\n"));
      EXPECT_LE(line.size(), line.find("=?") == std::string_view::npos ? 998u : 76u) << line;
      EXPECT_NE(line.find_first_not_of(" \t"), std::string_view::npos)
          << "a line of " << line.size() << " blanks alone";
      headers.remove_prefix(line.size() + 2);
    }
  }
}

// The error of a send refused for `address` (written without quotation marks or
// backslashes).
std::string Invalid(const std::string& address, const std::string& why) {
  return "mailer: could not send email 1: invalid address \"" + address + "\": " + why;
}

TEST_F(SmtpTest, BadAddressesEndWithQuitBeforeMailFrom) {
  const std::string local64 = Rep("l", 64);
  struct Case {
    Message msg;
    std::string error;
  } cases[] = {
      {{kTestMessage.from, "not an address", "title", "msg"},
       "mailer: could not send email 1: invalid address \"not an address\": missing @ in "
       "addr-spec"},
      {{kTestMessage.from, "a@example.com\r\nRCPT TO:<b@example.com>", "title", "msg"},
       "mailer: could not send email 1: invalid address \"a@example.com\\r\\nRCPT "
       "TO:<b@example.com>\": control character in address"},
      {{mailer::FormatAddress("sender@", "service"), "receiver@example.com", "title", "msg"},
       "mailer: could not send email 1: invalid address \"\\\"service\\\" <sender@>\": no domain "
       "in addr-spec"},
      {{"", "receiver@example.com", "title", "msg"},
       "mailer: could not send email 1: missing \"From\" address"},
      // Parameters smuggled into the envelope inside a domain literal.
      {{kTestMessage.from, "a@[1.2.3.4> NOTIFY=SUCCESS ORCPT=rfc822;spy@evil.test]", "title",
        "msg"},
       "mailer: could not send email 1: invalid address \"a@[1.2.3.4> NOTIFY=SUCCESS "
       "ORCPT=rfc822;spy@evil.test]\": invalid address literal for SMTP"},
      {{"x@[1.2.3.4> SMTPUTF8]", "receiver@example.com", "title", "msg"},
       "mailer: could not send email 1: invalid address \"x@[1.2.3.4> SMTPUTF8]\": invalid "
       "address literal for SMTP"},
      {{kTestMessage.from, "a@exa_mple.com", "title", "msg"},
       "mailer: could not send email 1: invalid address \"a@exa_mple.com\": invalid domain for "
       "SMTP"},
      // Longer than RFC 5321 allows, the sender too: a strict server would refuse the
      // command line, a lenient one pass on a header with no usable address.
      {{kTestMessage.from, Rep("l", 65) + "@example.com", "title", "msg"},
       Invalid(Rep("l", 65) + "@example.com", "local part over 64 octets for SMTP")},
      {{kTestMessage.from, "l@" + HostName(256), "title", "msg"},
       Invalid("l@" + HostName(256), "domain over 255 octets for SMTP")},
      {{kTestMessage.from, local64 + "@" + HostName(190), "title", "msg"},
       Invalid(local64 + "@" + HostName(190), "address over 254 octets for SMTP")},
      {{kTestMessage.from, local64 + "@" + HostName(979), "title", "msg"},
       Invalid(local64 + "@" + HostName(979), "domain over 255 octets for SMTP")},
      {{local64 + "@" + HostName(190), "receiver@example.com", "title", "msg"},
       Invalid(local64 + "@" + HostName(190), "address over 254 octets for SMTP")},
      // A "To" that only encoded words would keep within 998 characters a line.
      {{kTestMessage.from, "r@example.com (" + Rep("x", 996) + ")", "title", "msg"},
       Invalid("r@example.com (" + Rep("x", 996) + ")",
               "line over 998 characters in the To header")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg.to);
    auto peer = Start({.mechanisms = "PLAIN"});
    SmtpDialer d("localhost", peer->port(), "user", "secret");
    EXPECT_EQ(d.DialAndSend(c.msg).text(), c.error);
    EXPECT_EQ(peer->Commands(), (Lines{"EHLO localhost", kPlainAuth, "QUIT"}));
  }
}

TEST_F(SmtpTest, AddressLiteralsAndQuotedLocalPartsGoOut) {
  auto peer = Start();
  SmtpDialer d("localhost", peer->port(), "", "");
  for (std::string to : {"r@[127.0.0.1]", "r@[IPv6:::1]", "\"john doe\"@example.com"}) {
    SCOPED_TRACE(to);
    Message m = kTestMessage;
    m.to = to;
    EXPECT_THAT(d.DialAndSend(m), IsOk());
  }
  auto msgs = peer->Messages();
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0]["rcpt_tos"], nlohmann::json::array({"r@[127.0.0.1]"}));
  EXPECT_EQ(msgs[1]["rcpt_tos"], nlohmann::json::array({"r@[IPv6:::1]"}));
  EXPECT_EQ(msgs[2]["rcpt_tos"], nlohmann::json::array({"\"john doe\"@example.com"}));
}

// The last lengths that RFC 5321 and a header line allow: a path of 256 octets with its
// angle brackets, a local part of 64 quoted, a "To" with a comment that folds into a line
// of 998 characters. The "To" header carries the address as given, never encoded.
TEST_F(SmtpTest, AddressesAtTheLengthLimitsGoOut) {
  const std::string longest = Rep("l", 64) + "@" + HostName(189);
  const std::string quoted = "\"" + Rep("q", 30) + " " + Rep("q", 31) + "\"@ex.com";
  const std::string comment = "r@example.com (" + Rep("x", 995) + ")";
  struct Case {
    std::string from, to, rcpt, to_header;
  } cases[] = {
      {longest, longest, longest, "To: " + longest + "\r\n"},
      {"sender@example.com", quoted, quoted, "To: " + quoted + "\r\n"},
      {"sender@example.com", comment, "r@example.com",
       "To: r@example.com\r\n (" + Rep("x", 995) + ")\r\n"},
  };
  auto peer = Start();
  SmtpDialer d("localhost", peer->port(), "", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    EXPECT_THAT(d.DialAndSend({c.from, c.to, "title", "msg"}), IsOk());
  }
  auto msgs = peer->Messages();
  ASSERT_EQ(msgs.size(), std::size(cases));
  for (size_t i = 0; i < msgs.size(); ++i) {
    SCOPED_TRACE(cases[i].to);
    EXPECT_EQ(msgs[i]["mail_from"], cases[i].from);
    EXPECT_EQ(msgs[i]["rcpt_tos"], nlohmann::json::array({cases[i].rcpt}));
    EXPECT_NE(msgs[i]["content"].get<std::string>().find("\r\n" + cases[i].to_header),
              std::string::npos)
        << msgs[i]["content"];
  }
}

TEST_F(SmtpTest, NewConnectionWhenTheServerHangsUpOnMailFrom) {
  auto peer = Start({.mechanisms = "PLAIN", .drop_mail = 1});
  SmtpDialer d("localhost", peer->port(), "user", "secret");
  ASSERT_THAT(d.DialAndSend(kTestMessage), IsOk());
  ASSERT_EQ(peer->Connections(), 2);
  EXPECT_EQ(peer->Commands(0),
            (Lines{"EHLO localhost", kPlainAuth, "MAIL FROM:<sender@example.com> BODY=8BITMIME"}));
  EXPECT_EQ(peer->Commands(1),
            (Lines{"EHLO localhost", kPlainAuth, "MAIL FROM:<sender@example.com> BODY=8BITMIME",
                   "RCPT TO:<receiver@example.com>", "DATA", "<data>", "QUIT"}));
  EXPECT_EQ(peer->Messages().size(), 1u);
}

TEST_F(SmtpTest, HangingUpOnEveryMailFromEndsAfterThreeNewConnections) {
  auto peer = Start({.drop_mail = 100});
  SmtpDialer d("localhost", peer->port(), "", "");
  EXPECT_EQ(d.DialAndSend(kTestMessage).text(), "mailer: could not send email 1: EOF");
  EXPECT_EQ(peer->Connections(), 1 + mailer::SmtpLimits{}.redials);
}

TEST_F(SmtpTest, RememberedMechanismOnLaterConnections) {
  int port = 0;
  SmtpDialer* d = nullptr;
  std::unique_ptr<SmtpDialer> owner;
  {
    auto peer = Start({.mechanisms = "CRAM-MD5 PLAIN"});
    port = peer->port();
    owner = std::make_unique<SmtpDialer>("localhost", port, "user", "secret");
    d = owner.get();
    ASSERT_THAT(d->DialAndSend(kTestMessage), IsOk());
    EXPECT_EQ(d->mechanism(), AuthMechanism::kCramMd5);
  }
  // The server now lists other mechanisms, then none: the remembered one is used.
  for (std::string listed : {"PLAIN LOGIN", ""}) {
    SCOPED_TRACE(listed);
    auto peer = Start({.port = port, .ehlo_auth = listed});
    ASSERT_THAT(d->DialAndSend(kTestMessage), IsOk());
    EXPECT_EQ(peer->Commands()[1], "AUTH CRAM-MD5");
    EXPECT_EQ(peer->Messages().at(0)["auth"], "user");
  }
  // LOGIN remembered, and the server stops listing it on a plain connection.
  {
    auto first = Start({.mechanisms = "LOGIN"});
    SmtpDialer login("localhost", first->port(), "user", "secret");
    ASSERT_THAT(login.DialAndSend(kTestMessage), IsOk());
    int p = first->port();
    first->Stop();
    auto peer = Start({.port = p, .ehlo_auth = "PLAIN"});
    EXPECT_EQ(login.DialAndSend(kTestMessage).text(), "unencrypted connection");
    EXPECT_EQ(peer->Commands(), (Lines{"EHLO localhost", "QUIT"}));
  }
}

TEST_F(SmtpTest, AuthenticationFailures) {
  struct Case {
    PeerOptions peer;
    std::string error;
    Lines commands;
  } cases[] = {
      {{.mechanisms = "PLAIN", .password = "other"},
       "535 5.7.8 Authentication credentials invalid",
       {"EHLO localhost", kPlainAuth, "*", "QUIT"}},
      {{.mechanisms = "LOGIN", .login_challenge = "User Name"},
       "unexpected server challenge \"User Name\"",
       {"EHLO localhost", "AUTH LOGIN", "*", "QUIT"}},
      {{.mechanisms = "CRAM-MD5", .password = "other"},
       "535 5.7.8 Authentication credentials invalid",
       {"EHLO localhost", "AUTH CRAM-MD5", "<answer>", "*", "QUIT"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto peer = Start(c.peer);
    SmtpDialer d("localhost", peer->port(), "user", "secret");
    EXPECT_EQ(d.DialAndSend(kTestMessage).text(), c.error);
    Lines got = peer->Commands();
    if (got.size() == c.commands.size() && c.commands.size() > 2 && c.commands[2] == "<answer>") {
      got[2] = "<answer>";
    }
    EXPECT_EQ(got, c.commands);
    EXPECT_TRUE(peer->Messages().empty());
  }
}

// A server that asks for the user name again and again gets answers up to the bound,
// then "*" and QUIT.
TEST_F(SmtpTest, LoginChallengesAreBounded) {
  auto peer = Start({.mechanisms = "LOGIN", .login_rounds = 5000});
  SmtpDialer d("localhost", peer->port(), "user", "secret");
  const int bound = d.limits().auth_rounds;
  EXPECT_EQ(d.DialAndSend(kTestMessage).text(),
            "more than " + std::to_string(bound) + " server challenges");
  Lines want{"EHLO localhost", "AUTH LOGIN"};
  want.insert(want.end(), bound, Base64("user"));
  want.insert(want.end(), {"*", "QUIT"});
  EXPECT_EQ(peer->Commands(), want);
  EXPECT_TRUE(peer->Messages().empty());

  // The bound is the dialer's: three challenges fit three rounds, four do not.
  for (int asked : {2, 3}) {
    SCOPED_TRACE(asked);
    auto p = Start({.mechanisms = "LOGIN", .login_rounds = asked});
    SmtpDialer three("localhost", p->port(), "user", "secret", {.auth_rounds = 3});
    EXPECT_EQ(three.DialAndSend(kTestMessage).text(),
              asked == 2 ? "" : "more than 3 server challenges");
    EXPECT_EQ(p->Messages().size(), asked == 2 ? 1u : 0u);
  }
}

TEST_F(SmtpTest, RefusedRecipientStillEndsWithQuit) {
  auto peer = Start();
  SmtpDialer d("localhost", peer->port(), "", "");
  Message m = kTestMessage;
  m.to = "refused@example.com";
  EXPECT_EQ(d.DialAndSend(m).text(), "mailer: could not send email 1: 550 5.1.1 no such user");
  EXPECT_EQ(peer->Commands().back(), "QUIT");
}

// A server may check the whole message before it answers the final ".": that one reply
// has a limit of its own, longer than that of every other read.
TEST_F(SmtpTest, ReplyToTheEndOfTheMessageHasItsOwnLimit) {
  using namespace std::chrono_literals;
  const std::string timeout = "mailer: could not send email 1: read: i/o timeout";
  {
    SCOPED_TRACE("answered after the read limit, within its own");
    auto peer = Start({.delays = {{"END", 3}}});
    SmtpDialer d("localhost", peer->port(), "", "", {.io = 1s, .data_reply = 60s});
    ASSERT_THAT(d.DialAndSend(kTestMessage), IsOk());
    EXPECT_EQ(peer->Commands(),
              (Lines{"EHLO localhost", "MAIL FROM:<sender@example.com> BODY=8BITMIME",
                     "RCPT TO:<receiver@example.com>", "DATA", "<data>", "QUIT"}));
    EXPECT_EQ(peer->Messages().size(), 1u);
  }
  {
    SCOPED_TRACE("silent past its own limit");
    auto peer = Start({.delays = {{"END", 600}}});
    SmtpDialer d("localhost", peer->port(), "", "", {.io = 1s, .data_reply = 2s});
    EXPECT_EQ(d.DialAndSend(kTestMessage).text(), timeout);
    // QUIT goes out all the same; the peer may record it a little later.
    EXPECT_TRUE(WaitUntil([&] { return peer->Commands().back() == "QUIT"; }, 30s));
  }
  // Every other reply keeps the read limit.
  for (std::string reply : {"MAIL", "RCPT", "DATA"}) {
    SCOPED_TRACE(reply);
    auto peer = Start({.delays = {{reply, 5}}});
    SmtpDialer d("localhost", peer->port(), "", "", {.io = 1s, .data_reply = 60s});
    EXPECT_EQ(d.DialAndSend(kTestMessage).text(), timeout);
    EXPECT_TRUE(peer->Messages().empty());
  }
}

// The socket of this process that is connected to 127.0.0.1:`port`, or -1.
int SocketTo(int port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename());
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

// What SO_RCVTIMEO or SO_SNDTIMEO of `fd` holds.
std::chrono::microseconds SocketLimit(int fd, int option) {
  timeval tv{};
  socklen_t len = sizeof tv;
  if (getsockopt(fd, SOL_SOCKET, option, &tv, &len) != 0) return std::chrono::microseconds(-1);
  return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
}

// The limits of a dialer given none, read off its socket while the server holds a reply
// back: five minutes for each read and write, ten for the reply to the final "."
// (RFC 5321 4.5.3.2), so no test needs to wait that long.
TEST_F(SmtpTest, DefaultReadAndWriteLimitsReachTheSocket) {
  using namespace std::chrono_literals;
  struct Case {
    std::string held;  // the reply the server holds back
    std::chrono::microseconds read, write;
  } cases[] = {
      {"MAIL", 300s, 300s},
      {"END", 600s, 300s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    auto peer = Start({.delays = {{c.held, 3600}}});
    SmtpDialer d("localhost", peer->port(), "", "");
    std::thread send([&] { (void)d.DialAndSend(kTestMessage); });
    // The read limit of the reply to "." is set once the message is written: wait for it.
    int fd = -1;
    WaitUntil(
        [&] {
          fd = SocketTo(peer->port());
          return fd >= 0 && SocketLimit(fd, SO_RCVTIMEO) == c.read;
        },
        10s);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(SocketLimit(fd, SO_RCVTIMEO), c.read);
    EXPECT_EQ(SocketLimit(fd, SO_SNDTIMEO), c.write);
    if (c.held == "END") {
      EXPECT_TRUE(WaitUntil([&] { return peer->Messages().size() == 1; }, 10s));
    }
    // The server going away ends the send.
    peer->Stop();
    send.join();
  }
}

// How long thread `tid` of this process waits in the poll it is blocked in, as the
// kernel shows the call's arguments; nothing while it is in none.
std::optional<std::chrono::milliseconds> PollWaitOf(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  uintptr_t fds = 0, nfds = 0, timeout = 0;
  if (!(in >> nr >> std::hex >> fds >> nfds >> timeout) || nfds != 1) return std::nullopt;
#ifdef SYS_poll
  if (nr == SYS_poll) return std::chrono::milliseconds(static_cast<int>(timeout));
#endif
  if (nr == SYS_ppoll && timeout != 0) {
    const auto* ts = reinterpret_cast<const timespec*>(timeout);
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::seconds(ts->tv_sec) + std::chrono::nanoseconds(ts->tv_nsec));
  }
  return std::nullopt;
}

TEST_F(SmtpTest, ConnectFailures) {
  int port = FreePort();
  SmtpDialer refused("127.0.0.1", port, "", "");
  EXPECT_EQ(refused.DialAndSend(kTestMessage).text(),
            "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");
  for (int64_t bad : {0, -1, 70000}) {
    SmtpDialer d("127.0.0.1", bad, "", "");
    EXPECT_EQ(d.DialAndSend(kTestMessage).text(),
              "dial tcp 127.0.0.1:" + std::to_string(bad) + ": invalid port");
  }
}

// The resolver would read the host only up to the NUL and deliver to 127.0.0.1.
TEST_F(SmtpTest, HostWithANulIsRefusedBeforeAnythingIsDialled) {
  auto peer = Start();
  const std::string host("127.0.0.1\0.mail.example.com", 27);
  const std::string address = "127.0.0.1\\x00.mail.example.com:" + std::to_string(peer->port());
  SmtpDialer d(host, peer->port(), "", "");
  EXPECT_EQ(d.DialAndSend(kTestMessage).text(),
            "dial tcp " + address + ": address " + address + ": invalid host");
  EXPECT_EQ(peer->Connections(), 0);
  EXPECT_TRUE(peer->Messages().empty());
}

// The default limit of ten seconds for the lookup and the connect together: the connect
// waits in a poll of what is left of it, not quite ten seconds after a lookup of a
// number.
TEST_F(SmtpTest, ConnectGivesUpAtTheLimit) {
  using namespace std::chrono_literals;
  Listener silent(Listener::kSilent);
  SmtpDialer d("127.0.0.1", silent.port(), "", "");
  std::atomic<pid_t> tid = 0;
  std::string error;
  std::thread send([&] {
    tid = gettid();
    error = d.DialAndSend(kTestMessage).text();
  });
  std::optional<std::chrono::milliseconds> wait;
  WaitUntil([&] { return tid != 0 && (wait = PollWaitOf(tid)).has_value(); }, 5s);
  send.join();
  ASSERT_TRUE(wait.has_value()) << "the connect was never seen waiting";
  EXPECT_LE(*wait, 10s);
  EXPECT_GT(*wait, 9s);
  EXPECT_EQ(error, "dial tcp 127.0.0.1:" + std::to_string(silent.port()) +
                       ": connect: connection timed out");
}

}  // namespace
}  // namespace brenvoll::testutil
