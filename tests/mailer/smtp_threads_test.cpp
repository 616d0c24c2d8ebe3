// Several tasks sending through one dialer at once: each gets its own connection and
// the first choice of mechanism is the one every connection uses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "mailer/smtp.h"
#include "tests/mailer/smtp_peer.h"
#include "tests/support/error_matchers.h"

namespace brenvoll::testutil {
namespace {

TEST(SmtpThreadsTest, ConcurrentSendsShareTheRememberedMechanism) {
  SmtpPeer peer({.mechanisms = "CRAM-MD5 PLAIN"});
  ASSERT_TRUE(peer.ok()) << peer.error();
  mailer::SmtpDialer d("localhost", peer.port(), "user", "secret");
  constexpr int kTasks = 4;
  std::vector<Error> errors(kTasks);
  std::vector<std::thread> tasks;
  for (int i = 0; i < kTasks; ++i) {
    tasks.emplace_back([&, i] { errors[i] = d.DialAndSend(kTestMessage); });
  }
  for (auto& t : tasks) t.join();
  for (const auto& e : errors) EXPECT_THAT(e, IsOk());
  EXPECT_EQ(d.mechanism(), mailer::AuthMechanism::kCramMd5);
  EXPECT_EQ(peer.Connections(), kTasks);
  auto msgs = peer.Messages();
  ASSERT_EQ(msgs.size(), static_cast<size_t>(kTasks));
  for (const auto& m : msgs) EXPECT_EQ(Undated(m["content"]), kDelivered);
}

}  // namespace
}  // namespace brenvoll::testutil
