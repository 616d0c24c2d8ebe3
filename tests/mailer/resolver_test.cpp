// The connect limit covers the name lookup: the dialer and postprobe against name
// servers of the test's own on 127.0.0.1 and 127.0.0.2 that never answer (each query
// would wait 30 s, five times, for every server and search domain) or that know no
// name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "tests/mailer/smtp_peer.h"
#include "tests/support/dns_sandbox.h"

namespace brenvoll::testutil {
namespace {

using namespace std::chrono_literals;

const std::string kSlowResolver =
    "nameserver 127.0.0.1\n"
    "nameserver 127.0.0.2\n"
    "search one.test two.test\n"
    "options timeout:30 attempts:5\n";

// Far less than the resolver alone would take; a lookup that the limit does not end
// is killed here and fails the test.
constexpr auto kGiveUp = 40s;

// glibc's resolver keeps a buffer per lookup thread that it frees only as the thread
// ends; a lookup thread still ending (or abandoned at the limit) when the probe exits
// would read as a leak under LeakSanitizer, though it is none of ours.
ProcessOptions WithResolverLeaksIgnored(ProcessOptions o) {
  // A directory of this process's own: concurrent runs never share (or race on) the file.
  static const TempDir dir;
  static const std::string path = [] {
    std::string p = dir.Sub("resolver_lsan.supp");
    WriteFile(p, "leak:res_context_send\n");
    return p;
  }();
  o.env["LSAN_OPTIONS"] = "suppressions=" + path;
  return o;
}

// Concurrent runs (the cases of this program, or the plain and sanitizer builds) each
// have their own suppressions: a file of another run at any name in the temporary
// directory is neither rewritten nor read. A directory of this test's own stands in for
// the shared one, so that no other run's files are touched. Defined first, so that a
// run of the whole program makes the suppressions here.
TEST(ResolverLeaksTest, SuppressionsAreTheRunsOwn) {
  TempDir tmp;
  const char* before = std::getenv("TEST_TMPDIR");
  const std::optional<std::string> saved = before ? std::optional(before) : std::nullopt;
  setenv("TEST_TMPDIR", (tmp.path() + "/").c_str(), 1);
  const std::string theirs = "leak:another_run\n";
  const std::string shared = tmp.Sub("brenvoll_resolver_lsan.supp");
  WriteFile(shared, theirs);
  ProcessOptions o = WithResolverLeaksIgnored({});
  if (saved) {
    setenv("TEST_TMPDIR", saved->c_str(), 1);
  } else {
    unsetenv("TEST_TMPDIR");
  }
  std::string ours = o.env["LSAN_OPTIONS"].value_or("");
  ASSERT_TRUE(ours.starts_with("suppressions=")) << ours;
  ours.erase(0, std::string("suppressions=").size());
  EXPECT_EQ(ReadFile(ours), "leak:res_context_send\n");
  EXPECT_EQ(ReadFile(shared), theirs);
}

class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = DnsSandboxMissing(); !why.empty()) GTEST_SKIP() << why;
  }

  static ProcessResult Probe(const std::string& host, NameServers mode, int limit_ms) {
    ProcessOptions o;
    o.program = BuildDir() + "/tests/mailer/dial_probe";
    o.argv = {"dial_probe", host, "25", std::to_string(limit_ms)};
    return RunProcess(WithResolverLeaksIgnored(InDnsSandbox(o, mode, kSlowResolver)), kGiveUp);
  }
};

TEST_F(ResolverTest, SilentNameServersEndAtTheConnectLimit) {
  ProcessResult r = Probe("mail.example.test", NameServers::kSilent, 500);
  EXPECT_EQ(r.signal, 0) << "still resolving when the test gave up";
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "dial tcp mail.example.test:25: lookup mail.example.test: connection timed out\n");
}

TEST_F(ResolverTest, TheResolversAnswerWithinTheLimit) {
  ProcessResult r = Probe("nowhere.example.test", NameServers::kNxdomain, 10000);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "dial tcp nowhere.example.test:25: lookup nowhere.example.test: name or service not "
            "known\n");
}

TEST_F(ResolverTest, PostprobeEndsAtTheConnectLimitWithSilentNameServers) {
  TempDir dir;
  ProcessOptions o = PostprobeOptions(dir.path(), "mail.example.test", 25, "user", "secret");
  ProcessResult r = RunProcess(
      WithResolverLeaksIgnored(InDnsSandbox(o, NameServers::kSilent, kSlowResolver)), kGiveUp);
  EXPECT_EQ(r.signal, 0) << "still running when the test gave up";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "dial tcp mail.example.test:25: lookup mail.example.test: connection timed out\n");
}

}  // namespace
}  // namespace brenvoll::testutil
