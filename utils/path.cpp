#include "utils/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "utils/os_error.h"

namespace brenvoll::utils {

std::atomic<const std::string*> API_ROOT{nullptr};

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path keeps leading ".."
      }
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return rooted ? "/" : ".";
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out.append(parts[i]);
  }
  return out;
}

Result<std::string> AbsPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::string cwd(4096, '\0');
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) {
      return Fail(Error::Plain("getwd: " + OsReason(errno)));
    }
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  return CleanPath(cwd + "/" + std::string(path));
}

namespace {

// argv[0] exactly as the process received it. glibc keeps it from the start of the
// process, so neither /proc nor main's arguments are needed; null without arguments.
std::string StartPath() { return program_invocation_name ? program_invocation_name : ""; }

}  // namespace

std::string GetPath() {
  if (const std::string* root = API_ROOT.load(std::memory_order_acquire)) return *root;

  std::string start = StartPath();
  size_t slash = start.rfind('/');
  // No start path, or a bare name: the working directory.
  std::string dir = slash == std::string::npos ? "." : CleanPath(start.substr(0, slash + 1));
  std::string result;
  if (Result<std::string> abs = AbsPath(dir)) {
    result = std::move(*abs);
  } else {
    std::fputs(abs.error().text().c_str(), stderr);
  }
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  if (result.empty()) return result;  // not kept: the next call computes again

  auto* fresh = new std::string(std::move(result));
  const std::string* expected = nullptr;
  if (API_ROOT.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    return *fresh;
  }
  delete fresh;  // another thread published first; its text stands
  return *expected;
}

bool IsDirExists(std::string_view path) {
  struct stat st;
  if (stat(std::string(path).c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

Error MkdirFile(std::string_view path) {
  std::string p(path);
  if (mkdir(p.c_str(), 0777) != 0) return OsError("mkdir", p, errno);
  return Error();
}

}  // namespace brenvoll::utils
