#include "log/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "utils/os_error.h"

namespace brenvoll::log {
namespace {

Error WriteAll(int fd, const std::string& name, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return utils::OsError("write", name, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// A standard stream: never closed, and a pipe or terminal that cannot be synced is fine.
class StreamOutput : public Output {
 public:
  StreamOutput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  Error Write(std::string_view line) override { return WriteAll(fd_, name_, line); }
  Error Sync() override {
    if (::fsync(fd_) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP) return {};
    return utils::OsError("sync", name_, errno);
  }

 private:
  int fd_;
  std::string name_;
};

class FileOutput : public Output {
 public:
  FileOutput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~FileOutput() override { ::close(fd_); }
  Error Write(std::string_view line) override { return WriteAll(fd_, name_, line); }
  Error Sync() override {
    // Character devices such as /dev/null cannot be synced; that is no failure.
    if (::fsync(fd_) == 0 || errno == EINVAL) return {};
    return utils::OsError("sync", name_, errno);
  }

 private:
  int fd_;
  std::string name_;
};

}  // namespace

Result<std::shared_ptr<Output>> OpenOutput(const std::string& name) {
  if (name == "stderr") return std::make_shared<StreamOutput>(STDERR_FILENO, "/dev/stderr");
  if (name == "stdout") return std::make_shared<StreamOutput>(STDOUT_FILENO, "/dev/stdout");
  int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(utils::OsError("open", name, errno));
  return std::make_shared<FileOutput>(fd, name);
}

Error RecordingOutput::Write(std::string_view line) {
  std::lock_guard lock(mu_);
  text_.append(line);
  return {};
}

Error RecordingOutput::Sync() {
  std::lock_guard lock(mu_);
  ++syncs_;
  return {};
}

std::string RecordingOutput::Text() const {
  std::lock_guard lock(mu_);
  return text_;
}

std::vector<std::string> RecordingOutput::Lines() const {
  std::string text = Text();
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

int RecordingOutput::syncs() const {
  std::lock_guard lock(mu_);
  return syncs_;
}

}  // namespace brenvoll::log
