// SendEmail in a process of its own: the dialer is built once from the settings and
// keeps host, port, login and the remembered mechanism when the settings change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/settings.h"
#include "mailer/mailer.h"
#include "tests/mailer/smtp_peer.h"
#include "tests/support/error_matchers.h"

namespace brenvoll::testutil {
namespace {

void WriteConf(const std::string& dir, int port, const std::string& user) {
  nlohmann::json conf = {
      {"email",
       {{"host", "localhost"}, {"port", port}, {"username", user}, {"password", "secret"}}}};
  WriteFile(dir + "/conf.json", conf.dump());
}

TEST(SendEmailTest, DialerMadeOnceFromTheSettings) {
  TrustTestCa();
  SmtpPeer peer({.mechanisms = "CRAM-MD5 PLAIN"});
  ASSERT_TRUE(peer.ok()) << peer.error();

  // Without settings there is nothing to send with, and no dialer is made.
  EXPECT_EQ(
      mailer::SendEmail("receiver@example.com", "sender@example.com", "service", "title", "msg")
          .text(),
      "mailer: no settings loaded (NewConfig first)");
  EXPECT_EQ(mailer::mail.load(), nullptr);

  TempDir dir;
  MakeDirs(dir.Sub("config"));
  WriteConf(dir.Sub("config"), peer.port(), "user");
  config::NewConfig(dir.Sub("config"), "conf");
  ASSERT_THAT(
      mailer::SendEmail("receiver@example.com", "sender@example.com", "service", "title", "msg"),
      IsOk());
  mailer::SmtpDialer* d = mailer::mail.load();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->host(), "localhost");
  EXPECT_EQ(d->port(), peer.port());
  EXPECT_EQ(d->mechanism(), mailer::AuthMechanism::kCramMd5);
  // The settings name no limits: ten seconds for lookup and connect, five minutes for
  // each read and write, ten for the reply to the final ".".
  EXPECT_EQ(d->limits().connect, std::chrono::seconds(10));
  EXPECT_EQ(d->limits().io, std::chrono::seconds(300));
  EXPECT_EQ(d->limits().data_reply, std::chrono::seconds(600));

  // New settings reach the settings object but not the dialer.
  int other_port = FreePort();
  WriteConf(dir.Sub("config"), other_port, "other");
  ASSERT_TRUE(WaitUntil([&] { return config::C.load()->GetInteger("email.port") == other_port; },
                        std::chrono::seconds(10)));
  ASSERT_THAT(mailer::SendEmail("receiver@example.com", "sender@example.com", "张三.", "测试邮件",
                                "<p>é</p>"),
              IsOk());
  EXPECT_EQ(mailer::mail.load(), d);
  EXPECT_EQ(d->port(), peer.port());
  EXPECT_EQ(peer.Commands(1)[1], "AUTH CRAM-MD5");
  auto msgs = peer.Messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1]["auth"], "user");
  EXPECT_EQ(Undated(msgs[0]["content"]), kDelivered);
  const std::string second = msgs[1]["content"];
  EXPECT_NE(second.find("\r\nFrom: =?UTF-8?b?5byg5LiJLg==?= <sender@example.com>\r\n"),
            std::string::npos)
      << second;
  EXPECT_NE(second.find("\r\nSubject: =?UTF-8?q?=E6=B5=8B=E8=AF=95=E9=82=AE=E4=BB=B6?=\r\n"),
            std::string::npos)
      << second;
  EXPECT_TRUE(second.ends_with("\r\n\r\n<p>=C3=A9</p>\r\n")) << second;
}

}  // namespace
}  // namespace brenvoll::testutil
