// The file watch: inotify on the directory of the found file, on a thread of its own.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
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

// Writes that have finished (the writer closed the file), creation, and a save by
// rename onto the file. Removals, renames away and attribute changes are not asked for.
constexpr uint32_t kMask = IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO;

}  // namespace

Error Settings::WatchConfig() {
  const std::string file = utils::CleanPath(ConfigFileUsed());
  const size_t slash = file.rfind('/');
  const std::string dir = slash == 0 ? "/" : file.substr(0, slash);
  const std::string name = file.substr(slash + 1);

  int fd = inotify_init1(IN_CLOEXEC);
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
  std::thread([this, fd, name] {
    alignas(inotify_event) char buf[64 * 1024];
    while (true) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        PrintLine("error: " + utils::OsError("read", "inotify", n < 0 ? errno : EIO).text());
        close(fd);
        return;
      }
      bool changed = false, gone = false;
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        if (ev->mask & IN_Q_OVERFLOW) {
          // Events were lost, one of them may have been a write: read again.
          PrintLine("error: inotify event queue overflowed");
          changed = true;
        } else if (ev->mask & IN_IGNORED) {
          gone = true;  // the directory went away; no event will come again
        } else if ((ev->mask & kMask) && ev->len > 0 && name == ev->name) {
          changed = true;
        }
      }
      // One read for a whole batch: a save often comes as create, write and close.
      if (changed) {
        if (Error e = ReadInConfig()) PrintLine("error: " + e.text());
      }
      if (gone) {
        close(fd);
        return;
      }
    }
  }).detach();
  return Error();
}

}  // namespace brenvoll::config
