// Files for tests: temporary directories that clean up after themselves, whole-file
// reads and writes that fail the test loudly, texts split into lines, and where the
// source and build trees are.
#ifndef BRENVOLL_TESTS_SUPPORT_FILES_H_
#define BRENVOLL_TESTS_SUPPORT_FILES_H_

#include <string>
#include <vector>

namespace brenvoll::testutil {

// A fresh directory under $TMPDIR, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Sub(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// File helpers that fail the test loudly.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// mkdir -p
void MakeDirs(const std::string& path);

// The lines of `text` without their line feeds; a last line without one counts too.
std::vector<std::string> SplitLines(const std::string& text);

// Directory of the test binary's build outputs (CMake's binary dir), set at build time.
std::string BuildDir();
std::string SourceDir();

}  // namespace brenvoll::testutil

#endif  // BRENVOLL_TESTS_SUPPORT_FILES_H_
