/*
 * Gives tests a temporary directory that deletes itself, whole-file reads and writes, and a line
 * splitter; failures to create the directory or to open or write a file throw std::runtime_error
 * carrying the errno text. TempDir creates its directory with mkdtemp in the constructor; its
 * destructor gives the owner full permissions again before deleting everything, and ignores every
 * error.
 */
#include "tests/support/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brenvoll::testutil {

namespace {

// Throws instead of aborting, so the test framework reports the failure; errno must still hold the
// failing call's code here.
[[noreturn]] void Die(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

TempDir::TempDir() {
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/brenvoll-XXXXXX";
  if (!mkdtemp(tmpl.data())) Die("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overloads keep the destructor from throwing; a failure only ends the walk or
  // leaves files behind.
  std::error_code ec;
  // Make everything removable again: tests take write and search bits away.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) Die("open " + path);
  out << content;
  if (!out) Die("write " + path);
}

// A file that cannot be opened gives an empty string, not an exception.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

// Examples: "a\nb" and "a\n" both give {"a","b"} and {"a"}; "" gives no lines; "\n\n" gives two
// empty lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

// Both macros must be defined when this file is compiled.
std::string BuildDir() { return BRENVOLL_BUILD_DIR; }
std::string SourceDir() { return BRENVOLL_SOURCE_DIR; }

}  // namespace brenvoll::testutil
