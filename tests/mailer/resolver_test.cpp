// The connect limit covers the name lookup: the dialer and postprobe against name
// servers of the test's own on 127.0.0.1 and 127.0.0.2 that never answer (each query
// would wait 30 s, five times, for every server and search domain) or that know no
// name.
#include <gtest/gtest.h>

#include <fstream>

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
  static const std::string path = [] {
    std::string p = ::testing::TempDir() + "brenvoll_resolver_lsan.supp";
    std::ofstream(p) << "leak:res_context_send\n";
    return p;
  }();
  o.env["LSAN_OPTIONS"] = "suppressions=" + path;
  return o;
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
