// The program directory of a real process started in different ways.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/files.h"
#include "tests/support/subprocess.h"

namespace brenvoll::testutil {
namespace {

const std::string kProbe = BuildDir() + "/tests/utils/getpath_probe";

class GetPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(tmp_.Sub("home/bin"));
    MakeDirs(tmp_.Sub("opt/b"));
    std::filesystem::copy_file(kProbe, tmp_.Sub("home/bin/app"));
    std::filesystem::copy_file(kProbe, tmp_.Sub("opt/b/app"));
    chmod(tmp_.Sub("home/bin/app").c_str(), 0755);
    chmod(tmp_.Sub("opt/b/app").c_str(), 0755);
  }
  ProcessResult Run(const std::string& program, const std::string& argv0, const std::string& cwd,
                    std::vector<std::string> extra = {}) {
    ProcessOptions o;
    o.program = program;
    o.argv = {argv0};
    o.argv.insert(o.argv.end(), extra.begin(), extra.end());
    o.cwd = cwd;
    return RunProcess(o);
  }
  TempDir tmp_;
};

TEST_F(GetPathTest, StartPathForms) {
  const std::string home = tmp_.Sub("home");
  MakeDirs(tmp_.Sub("links"));
  ASSERT_EQ(symlink(tmp_.Sub("home/bin/app").c_str(), tmp_.Sub("links/app").c_str()), 0);
  MakeDirs(tmp_.Sub("we\\ird"));
  std::filesystem::copy_file(kProbe, tmp_.Sub("we\\ird/app"));
  chmod(tmp_.Sub("we\\ird/app").c_str(), 0755);

  struct Case {
    std::string program, argv0, cwd, want;
  } cases[] = {
      {tmp_.Sub("home/bin/app"), "./bin/app", home, home + "/bin"},
      // Found through the search path: the bare name means the working directory.
      {tmp_.Sub("home/bin/app"), "app", tmp_.Sub("opt"), tmp_.Sub("opt")},
      // A symbolic link is not resolved.
      {tmp_.Sub("links/app"), tmp_.Sub("links/app"), home, tmp_.Sub("links")},
      {tmp_.Sub("opt/b/app"), tmp_.Sub("opt/a/../b/app"), home, tmp_.Sub("opt/b")},
      {tmp_.Sub("opt/b/app"), "..//opt/./b/app", home, tmp_.Sub("opt/b")},
      {tmp_.Sub("we\\ird/app"), tmp_.Sub("we\\ird/app"), home, tmp_.Sub("we/ird")},
      {tmp_.Sub("home/bin/app"), "", home, home},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv0);
    ProcessResult r = Run(c.program, c.argv0, c.cwd);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.want + "\n");
  }
}

// The start path does not come from /proc: in a mount namespace without it, the
// program directory is the same.
TEST_F(GetPathTest, WithoutProc) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer runtimes read their options and maps from /proc";
#endif
  ProcessOptions probe;
  probe.program = "/usr/bin/unshare";
  probe.argv = {"unshare", "--mount", "true"};
  if (RunProcess(probe).exit_code != 0) GTEST_SKIP() << "no mount namespace for this user";
  ProcessOptions o;
  o.program = "/usr/bin/unshare";
  o.argv = {"unshare",
            "--mount",
            "--propagation",
            "private",
            "/bin/bash",
            "-c",
            "umount -l /proc && ! test -e /proc/self && cd " + tmp_.Sub("home") +
                " && exec -a ./bin/app " + tmp_.Sub("home/bin/app")};
  ProcessResult r = RunProcess(o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, tmp_.Sub("home/bin") + "\n");
}

TEST_F(GetPathTest, StaysAfterChdir) {
  ProcessResult r = Run(tmp_.Sub("home/bin/app"), "./bin/app", tmp_.Sub("home"), {"/"});
  EXPECT_EQ(r.out, tmp_.Sub("home/bin") + "\n" + tmp_.Sub("home/bin") + "\n");
}

TEST_F(GetPathTest, VanishedWorkingDirectory) {
  // The working directory is removed before the first call: the reason goes to
  // stderr without a line end and the result is empty; the program goes on.
  const std::string gone = tmp_.Sub("gone");
  MakeDirs(gone);
  ProcessOptions o;
  o.program = "/bin/bash";
  o.argv = {"bash", "-c", "cd " + gone + " && rmdir " + gone + " && exec -a app " + kProbe};
  ProcessResult r = RunProcess(o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(r.err, "getwd: no such file or directory");
}

}  // namespace
}  // namespace brenvoll::testutil
