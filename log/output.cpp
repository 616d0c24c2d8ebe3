#include "log/output.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "utils/os_error.h"

namespace brenvoll::log {
namespace {

// Keeps a write to a closed pipe or socket from raising SIGPIPE in the process: the
// signal is blocked in this thread for the write, and one that the write raised is
// taken back before the old mask returns. The process's own disposition is never
// changed, and a SIGPIPE that was pending before stays pending.
class SigpipeGuard {
 public:
  explicit SigpipeGuard(bool active) : active_(active) {
    if (!active_) return;
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!active_) return;
    if (raised_ && !was_pending_) {
      const struct timespec zero {};
      while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  void Failed(int err) { raised_ = raised_ || err == EPIPE; }

 private:
  bool active_;
  bool was_pending_ = false;
  bool raised_ = false;
  sigset_t pipe_;
  sigset_t old_;
};

// Only pipes and sockets can raise SIGPIPE; files and terminals skip the guard.
bool CanRaiseSigpipe(int fd) {
  struct stat st;
  return ::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

// An output on a file descriptor. A write that leaves part of a line behind (a full
// disk, a pipe that fills) marks the output torn: the next line starts with a line
// feed, so the fragment stays a line of its own and the next entry a whole one.
class FdOutput : public Output {
 public:
  FdOutput(int fd, std::string name, bool owned)
      : fd_(fd), name_(std::move(name)), owned_(owned), sigpipe_(CanRaiseSigpipe(fd)) {}
  ~FdOutput() override {
    if (owned_) ::close(fd_);
  }

  Error Write(std::string_view line) override {
    const std::string_view lead = torn_ ? "\n" : "";
    const size_t total = lead.size() + line.size();
    size_t done = 0;
    Error err;
    {
      SigpipeGuard guard(sigpipe_);
      while (done < total) {
        struct iovec iov[2];
        int count = 0;
        if (done < lead.size()) {
          iov[count++] = {const_cast<char*>(lead.data()) + done, lead.size() - done};
          iov[count++] = {const_cast<char*>(line.data()), line.size()};
        } else {
          const size_t at = done - lead.size();
          iov[count++] = {const_cast<char*>(line.data()) + at, line.size() - at};
        }
        const ssize_t n = ::writev(fd_, iov, count);
        if (n < 0) {
          if (errno == EINTR) continue;
          guard.Failed(errno);
          err = utils::OsError("write", name_, errno);
          break;
        }
        if (n == 0) {
          err = Error::Plain("write " + name_ + ": short write");
          break;
        }
        done += static_cast<size_t>(n);
      }
    }
    if (done > 0) {
      const char last = done <= lead.size() ? lead[done - 1] : line[done - lead.size() - 1];
      torn_ = last != '\n';
    }
    return err;
  }

  Error Sync() override {
    // Pipes, terminals and character devices such as /dev/null cannot be synced;
    // that is no failure.
    if (::fsync(fd_) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP) return {};
    return utils::OsError("sync", name_, errno);
  }

 private:
  int fd_;
  std::string name_;
  bool owned_;    // a standard stream is never closed
  bool sigpipe_;  // the descriptor is a pipe or socket
  bool torn_ = false;
};

}  // namespace

Result<std::shared_ptr<Output>> OpenOutput(const std::string& name) {
  if (name == "stderr") return std::make_shared<FdOutput>(STDERR_FILENO, "/dev/stderr", false);
  if (name == "stdout") return std::make_shared<FdOutput>(STDOUT_FILENO, "/dev/stdout", false);
  int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(utils::OsError("open", name, errno));
  return std::make_shared<FdOutput>(fd, name, true);
}

}  // namespace brenvoll::log
