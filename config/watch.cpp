// The file watch: inotify on the directory of the found file, on a thread of its own.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "config/settings.h"
#include "utils/os_error.h"
#include "utils/path.h"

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

// A file is read once its writer closed it, or once a whole file was renamed onto it
// (editors save so). Creation alone is not enough: an editor that writes a new file
// has created it empty, and an empty YAML file would read as no values at all. The
// other events tell whether a write is under way or the file went away meanwhile.
constexpr uint32_t kMask =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_MOVED_FROM | IN_DELETE;

// How long the file must stay without events after it was read for the read to count.
// A writer that opens the file with O_TRUNC empties it at once, but the file system
// may tell so only when the truncation is committed, hundreds of milliseconds later:
// an empty file has to stay quiet for much longer before its (no) values are taken.
constexpr std::chrono::milliseconds kQuietAfterRead{20};
constexpr std::chrono::milliseconds kQuietAfterEmptyRead{2000};

// What the events said about the file since it was last read.
struct FileState {
  bool pending = false;  // a complete new file stands at the path
  bool writing = false;  // a writer has it open: wait for it to close the file
};

// Applies one event to `st`; true when the event is about the file.
bool Apply(const inotify_event& ev, const std::string& dir, const std::string& name,
           FileState& st) {
  if (ev.mask & IN_Q_OVERFLOW) {
    // Events were lost, one of them may have been a write: read again.
    PrintLine("error: inotify event queue overflowed");
    st = {.pending = true, .writing = false};
    return true;
  }
  if (ev.len == 0 || name != ev.name) return false;
  if (ev.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
    st = {.pending = true, .writing = false};
  } else if (ev.mask & IN_CREATE) {
    // A regular file that was just made has a writer that will close it; anything
    // else (a directory, a link, a second name of a whole file) is complete now.
    struct stat info;
    const std::string path = dir + "/" + name;
    const bool is_dir = (ev.mask & IN_ISDIR) != 0;
    const bool exists = is_dir || lstat(path.c_str(), &info) == 0;
    const bool new_file = !is_dir && exists && S_ISREG(info.st_mode) && info.st_nlink == 1;
    st = {.pending = exists && !new_file, .writing = new_file};
  } else if (ev.mask & IN_MODIFY) {
    st.writing = true;
  } else if (ev.mask & (IN_MOVED_FROM | IN_DELETE)) {
    st = {};  // gone: the values stay until a new file is there
  }
  return true;
}

}  // namespace

Error Settings::WatchConfig() {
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
  // The settings object is never freed, so the thread may keep `this`.
  std::thread([this, fd, dir, name] {
    alignas(inotify_event) char buf[64 * 1024];
    FileState st;
    bool gone = false;
    // Reads the events that are there (waiting for some when `wait`); false when
    // watching has to end. *about_file tells whether one was about the file.
    auto take_events = [&](bool wait, bool* about_file) {
      while (true) {
        if (wait) {
          pollfd p{fd, POLLIN, 0};
          if (poll(&p, 1, -1) < 0 && errno != EINTR) {
            PrintLine("error: " + utils::OsError("poll", "inotify", errno).text());
            return false;
          }
        }
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
          if (wait) continue;
          return true;
        }
        if (n <= 0) {
          PrintLine("error: " + utils::OsError("read", "inotify", n < 0 ? errno : EIO).text());
          return false;
        }
        for (char* p = buf; p < buf + n;) {
          auto* ev = reinterpret_cast<inotify_event*>(p);
          p += sizeof(inotify_event) + ev->len;
          if (ev->mask & IN_IGNORED) gone = true;  // the directory went away
          if (Apply(*ev, dir, name, st)) *about_file = true;
        }
        if (wait) return true;
      }
    };
    while (true) {
      bool about_file = false;
      if (!take_events(true, &about_file)) break;
      // A read that events for the file overtook may hold half a write: it is thrown
      // away, and the events decide whether to read again or to wait for the writer.
      // A writer may tell of its change only a while after making it, so a read is
      // kept only when the file stayed quiet for a while after it.
      while (st.pending && !st.writing) {
        st.pending = false;
        bool discarded = false, ok = true;
        Error e = Reread(
            [&](bool empty) {
              const auto until = std::chrono::steady_clock::now() +
                                 (empty ? kQuietAfterEmptyRead : kQuietAfterRead);
              bool changed = false;
              while (ok && !changed) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                pollfd p{fd, POLLIN, 0};
                int r = poll(&p, 1, static_cast<int>(left.count()));
                if (r < 0 && errno != EINTR) break;
                if (r > 0) ok = take_events(false, &changed);
              }
              return changed || !ok;
            },
            &discarded);
        if (!ok) break;
        if (!discarded && !e.ok()) PrintLine("error: " + e.text());
      }
      if (gone) break;
    }
    close(fd);
  }).detach();
  return Error();
}

}  // namespace brenvoll::config
