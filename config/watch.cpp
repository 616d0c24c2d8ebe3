// The file watch: inotify on the directory of the found file, on a thread of its own.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>

#include "config/settings.h"
#include "utils/os_error.h"
#include "utils/path.h"
#include "utils/thread.h"

namespace brenvoll::config {
namespace {

// "2006/01/02 15:04:05 <text>" in local time, written with one call so that lines
// of several threads do not interleave.
void PrintLine(std::string_view text) {
  static const bool tz_ready = (tzset(), true);
  (void)tz_ready;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp;
  line.append(text).append("\n");
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// A file is read once its writer closed it, or once a whole file was renamed or
// linked onto it (editors save so; open(O_TMPFILE) and linkat make the file whole
// before it has a name). A writer that makes the file makes it empty, and an empty
// YAML file would read as no values at all: a file made empty is read only when no
// one opens it at once (its maker would), while one that holds text when it is seen
// came with its text. Writes, closes and removals that follow tell whether a write
// is under way or the file went away meanwhile.
constexpr uint32_t kMask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_MOVED_FROM | IN_DELETE | IN_OPEN;

// How long the file must stay without events after it was read for the read to count.
// A writer that opens the file with O_TRUNC empties it at once, but the file system
// may tell so only when the truncation is committed, hundreds of milliseconds later:
// an empty file has to stay quiet for much longer before its (no) values are taken.
constexpr std::chrono::milliseconds kQuietAfterRead{20};
constexpr std::chrono::milliseconds kQuietAfterEmptyRead{2000};
// The open of a file's maker is reported right behind its creation, in the same call;
// this leaves room for a busy machine.
constexpr std::chrono::milliseconds kMakerOpens{100};

using Clock = std::chrono::steady_clock;

// What the events said about the file since it was last read.
struct FileState {
  bool pending = false;     // a complete new file stands at the path
  bool writing = false;     // a writer has it open: wait for it to close the file
  bool made_empty = false;  // made empty just now: is it opened by its maker?
  Clock::time_point made_at{};
};

// Applies one event to `st`; true when the event is about the file.
bool Apply(const inotify_event& ev, const std::string& dir, const std::string& name,
           FileState& st) {
  if (ev.mask & IN_Q_OVERFLOW) {
    // Events were lost, one of them may have been a write: read again.
    PrintLine("error: inotify event queue overflowed");
    st = {.pending = true};
    return true;
  }
  if (ev.len == 0 || name != ev.name) return false;
  if (ev.mask & IN_OPEN) {
    // Only the open that follows a creation says something (a writer made the file);
    // any other is a reader, this watch's own reads among them.
    if (!st.made_empty) return false;
    st = {.writing = true};
  } else if (ev.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
    st = {.pending = true};
  } else if (ev.mask & IN_CREATE) {
    // A directory, a symbolic link or a file with text is complete now.
    struct stat info;
    const std::string path = dir + "/" + name;
    const bool is_dir = (ev.mask & IN_ISDIR) != 0;
    const bool exists = is_dir || lstat(path.c_str(), &info) == 0;
    const bool empty_file =
        !is_dir && exists && S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_size == 0;
    if (empty_file) {
      st = {.made_empty = true, .made_at = Clock::now()};
    } else {
      st = {.pending = exists};
    }
  } else if (ev.mask & IN_MODIFY) {
    st.writing = true;
    st.made_empty = false;
  } else if (ev.mask & (IN_MOVED_FROM | IN_DELETE)) {
    st = {};  // gone: the values stay until a new file is there
  }
  return true;
}

// The events of the directory's watch as they come, until the watch is told to end.
class Events {
 public:
  enum class Outcome { kEvents, kTimeout, kEnd };

  Events(int fd, int stop_fd, std::string dir, std::string name)
      : fd_(fd), stop_fd_(stop_fd), dir_(std::move(dir)), name_(std::move(name)) {}
  ~Events() { close(fd_); }
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  // Waits until `deadline` (for ever when null) for events and applies them;
  // *about_file is set when one was about the file. kEnd: the watch has to end, because
  // it was told to or the notification service failed.
  Outcome Wait(std::optional<Clock::time_point> deadline, bool* about_file) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    while (true) {
      int timeout = -1;
      if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        timeout = static_cast<int>(std::max<int64_t>(left.count(), 0));
      }
      int r = poll(p, 2, timeout);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        PrintLine("error: " + utils::OsError("poll", "inotify", errno).text());
        return Outcome::kEnd;
      }
      if (p[1].revents != 0) return Outcome::kEnd;
      if (r == 0) return Outcome::kTimeout;
      return Drain(about_file) ? Outcome::kEvents : Outcome::kEnd;
    }
  }

  FileState st;
  bool gone = false;  // the directory itself went away

 private:
  // Reads and applies the events that are there; false when reading failed.
  bool Drain(bool* about_file) {
    while (true) {
      ssize_t n = read(fd_, buf_, sizeof buf_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      if (n <= 0) {
        PrintLine("error: " + utils::OsError("read", "inotify", n < 0 ? errno : EIO).text());
        return false;
      }
      for (char* p = buf_; p < buf_ + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        if (ev->mask & IN_IGNORED) gone = true;
        if (Apply(*ev, dir_, name_, st)) *about_file = true;
      }
    }
  }

  int fd_, stop_fd_;
  std::string dir_, name_;
  alignas(inotify_event) char buf_[64 * 1024];
};

}  // namespace

struct Settings::Watch {
  int stop_fd = -1;  // an eventfd, written to tell the thread to end
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // the thread no longer uses the object

  ~Watch() {
    if (stop_fd >= 0) close(stop_fd);
  }
};

Settings::~Settings() {
  if (!watch_) return;
  const uint64_t one = 1;
  while (write(watch_->stop_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
  std::unique_lock lock(watch_->mu);
  watch_->cv.wait(lock, [this] { return watch_->done; });
}

Error Settings::WatchConfig() {
  if (watch_) return Error();  // one watch reads the file already
  const std::string file = utils::CleanPath(ConfigFileUsed());
  const size_t slash = file.rfind('/');
  const std::string dir = slash == 0 ? "/" : file.substr(0, slash);
  const std::string name = file.substr(slash + 1);

  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) {
    Error e = utils::OsError("inotify_init1", dir, errno);
    PrintLine("error: " + e.text());
    return e;
  }
  if (inotify_add_watch(fd, dir.c_str(), kMask) < 0) {
    // The directory cannot be watched: the values simply never change.
    close(fd);
    return Error();
  }
  auto watch = std::make_shared<Watch>();
  watch->stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (watch->stop_fd < 0) {
    Error e = utils::OsError("eventfd", dir, errno);
    close(fd);
    PrintLine("error: " + e.text());
    return e;
  }
  auto events = std::make_unique<Events>(fd, watch->stop_fd, dir, name);
  // The thread keeps what it owns (the events and the shared state) to its end, but
  // uses `this` only until it has said so; the destructor waits for that.
  Error started = utils::StartDetachedThread([this, watch, events = std::move(events)] {
    Events& ev = *events;
    bool end = false;
    while (!end && !ev.gone) {
      std::optional<Clock::time_point> deadline;
      if (ev.st.made_empty) deadline = ev.st.made_at + kMakerOpens;
      bool about_file = false;
      Events::Outcome out = ev.Wait(deadline, &about_file);
      if (out == Events::Outcome::kEnd) break;
      // Nobody opened the file made empty: it was linked into place whole.
      if (out == Events::Outcome::kTimeout && ev.st.made_empty) ev.st = {.pending = true};
      // A read that events for the file overtook may hold half a write: it is thrown
      // away, and the events decide whether to read again or to wait for the writer.
      // A writer may tell of its change only a while after making it, so a read is
      // kept only when the file stayed quiet for a while after it.
      while (!end && ev.st.pending && !ev.st.writing) {
        ev.st.pending = false;
        bool discarded = false;
        Error e = Reread(
            [&](bool empty) {
              const auto until = Clock::now() + (empty ? kQuietAfterEmptyRead : kQuietAfterRead);
              bool changed = false;
              while (!changed) {
                Events::Outcome o = ev.Wait(until, &changed);
                if (o == Events::Outcome::kEnd) end = true;
                if (o != Events::Outcome::kEvents) break;
              }
              return changed || end;
            },
            &discarded);
        if (!discarded && !e.ok()) PrintLine("error: " + e.text());
      }
    }
    {
      std::lock_guard lock(watch->mu);
      watch->done = true;
    }
    watch->cv.notify_all();
  });
  if (!started.ok()) {
    // As a notification service that cannot be set up; the events and the eventfd
    // went with the thread's body.
    Error e = started.Wrap("start watch thread for " + dir + ": ");
    PrintLine("error: " + e.text());
    return e;
  }
  watch_ = std::move(watch);
  return Error();
}

}  // namespace brenvoll::config
