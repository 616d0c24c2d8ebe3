/*
 * Checks the path helpers against the real file system: CleanPath by a table of inputs and wanted
 * outputs, IsDirExists and MkdirFile inside a fresh TempDir, and AbsPath against getcwd. The
 * expected error texts show OsError's form: operation, path, colon, lower-case system reason.
 */
#include "utils/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/files.h"

namespace brenvoll::utils {
namespace {

using testutil::TempDir;

TEST(CleanPathTest, Table) {
  // A rooted path drops ".." past the root ("/.." gives "/"), a relative one keeps it ("a/../.."
  // gives ".."); a backslash is an ordinary character here.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//a//b/", "/a/b"},
      {"/opt/a/../b", "/opt/b"},
      {"a/./b/.", "a/b"},
      {"/..", "/"},
      {"../x", "../x"},
      {"a/../..", ".."},
      {"./bin/", "bin"},
      {"/a/b/../../..", "/"},
      {"a\\b/c", "a\\b/c"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(DirHelpersTest, IsDirExists) {
  TempDir tmp;
  testutil::WriteFile(tmp.Sub("file"), "x");
  ASSERT_EQ(symlink(tmp.path().c_str(), tmp.Sub("link").c_str()), 0);
  EXPECT_TRUE(IsDirExists(tmp.path()));
  EXPECT_TRUE(IsDirExists(tmp.Sub("link")));
  EXPECT_FALSE(IsDirExists(tmp.Sub("file")));
  EXPECT_FALSE(IsDirExists(tmp.Sub("missing")));
  // stat fails on a path under a regular file, so this is false rather than an error.
  EXPECT_FALSE(IsDirExists(tmp.Sub("file/under")));
}

TEST(DirHelpersTest, MkdirFile) {
  TempDir tmp;
  std::string dir = tmp.Sub("Runtime");
  EXPECT_TRUE(MkdirFile(dir).ok());
  EXPECT_TRUE(IsDirExists(dir));

  Error again = MkdirFile(dir);
  // The second mkdir fails with EEXIST, and its "File exists" reason arrives lower-cased.
  EXPECT_EQ(again.text(), "mkdir " + dir + ": file exists");

  std::string deep = tmp.Sub("no/parent");
  EXPECT_EQ(MkdirFile(deep).text(), "mkdir " + deep + ": no such file or directory");
  EXPECT_FALSE(IsDirExists(tmp.Sub("no")));

  if (geteuid() != 0) {  // root ignores mode bits
    // Mode 0555 removes write permission, so creating inside it fails with EACCES.
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    EXPECT_EQ(MkdirFile(dir + "/x").text(), "mkdir " + dir + "/x: permission denied");
  }
}

TEST(DirHelpersTest, MkdirFileAppliesUmask) {
  TempDir tmp;
  // The mode 0777 with umask 027 leaves 0777 & ~027 = 0750.
  mode_t old = umask(027);
  ASSERT_TRUE(MkdirFile(tmp.Sub("d")).ok());
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(tmp.Sub("d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST(AbsPathTest, JoinsWorkingDirectory) {
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  // "x/../y" cleans to "y" before the join.
  EXPECT_EQ(*AbsPath("x/../y"), CleanPath(std::string(buf) + "/y"));
  EXPECT_EQ(*AbsPath("/a/./b"), "/a/b");
}

}  // namespace
}  // namespace brenvoll::utils
