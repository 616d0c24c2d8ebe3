// InitLogger and the rotation task: the day file under "Runtime", the logger built
// from `cfg`, and the switch to the next day's file at every local midnight.
#include "log/init.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "config/settings.h"
#include "log/detail/day.h"
#include "log/logger.h"
#include "utils/convert.h"
#include "utils/os_error.h"
#include "utils/path.h"
#include "utils/thread.h"

namespace brenvoll::log {
namespace {

// What the rotation rebuilds the logger from. Written by InitLogger before the task
// starts, then by whoever rotates, always under `mu`. Never freed: the task outlives
// main.
struct RotationState {
  std::mutex mu;
  Config cfg;
  int logfile = -1;  // the day file as the toolkit opened it; nothing is written through it
  // The start of the day after the current day file's: the current logger's end.
  time_t next_midnight = 0;
};

RotationState& State() {
  static auto* s = new RotationState;
  return *s;
}

std::chrono::system_clock::time_point Instant(time_t t) {
  return std::chrono::system_clock::from_time_t(t);
}

// Set-up and rotation failures go to standard output as one plain line each.
void PrintLine(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Opens the day file for reading and writing in append mode, making it when missing.
// It is never truncated: a file that appeared in between keeps its lines.
int OpenDayFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd >= 0) return fd;
  fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) PrintLine(utils::OsError("open", path, errno).text());
  return fd;
}

std::shared_ptr<StructuredLogger> LoggerFor(std::chrono::system_clock::time_point ts);

// Builds the logger for the day that st.next_midnight ends and makes it current; on
// failure the current logger, if any, stays in use past its end.
void BuildAndPublishLocked(RotationState& st) {
  auto logger = StructuredLogger::Build(st.cfg);
  if (!logger) {
    PrintLine(logger.error().text());
    if (auto current = Logger.load()) current->ExtendTo(Instant(st.next_midnight));
    return;
  }
  (*logger)->HandOver(Instant(st.next_midnight), &LoggerFor);
  SetLogger(*std::move(logger));
}

// Switches to the day file of the day that holds `ts`. The day file and the next
// midnight come from that one instant.
void RotateLocked(RotationState& st, std::chrono::system_clock::time_point ts) {
  const time_t now = std::chrono::system_clock::to_time_t(ts);
  if (st.logfile >= 0) ::close(st.logfile);
  const std::string path = detail::DayFilePath(utils::GetPath(), now);
  st.logfile = OpenDayFile(path);
  st.next_midnight = detail::NextLocalMidnight(now);
  // From the first rotation on, entries go to the day file only.
  st.cfg.output_paths = {path};
  st.cfg.error_output_paths = {path};
  // The previous logger closes its file once the last entry through it is done.
  BuildAndPublishLocked(st);
}

// The logger for an entry stamped `ts` at or after a logger's end: the next day's,
// made here when the rotation task has not made it yet. Each midnight rotates once,
// by the first entry of the new day or by the task, whichever comes first.
std::shared_ptr<StructuredLogger> LoggerFor(std::chrono::system_clock::time_point ts) {
  RotationState& st = State();
  std::lock_guard lock(st.mu);
  if (ts >= Instant(st.next_midnight)) RotateLocked(st, ts);
  return Logger.load();
}

}  // namespace

void InitLogger(std::string_view /*serviceaName*/) {
  RotationState& st = State();
  {
    std::lock_guard lock(st.mu);
    const std::string root = utils::GetPath();
    const std::string dir = root + "/Runtime";
    if (!utils::IsDirExists(dir)) {
      if (auto err = utils::MkdirFile(dir); !err.ok()) PrintLine(err.text());
    }
    // One clock reading for the day file and the midnight that ends it.
    const time_t now = std::time(nullptr);
    const std::string path = detail::DayFilePath(root, now);
    st.logfile = OpenDayFile(path);
    st.next_midnight = detail::NextLocalMidnight(now);

    st.cfg.output_paths = {path, "stderr"};
    st.cfg.error_output_paths = {path, "stderr"};
    bool debug;
    if (config::Settings* c = config::C.load()) {
      c->SetDefaultValue("system.debug", "true");
      debug = config::GetEnvConfigBool("system.debug");
    } else {
      // No settings yet: the default alone, still under the environment's override.
      const std::string v = config::GetEnvConfig("system.debug");
      debug = v.empty() || utils::TextToBoolean(v);
    }
    st.cfg.level = debug ? Level::kDebug : Level::kInfo;
    BuildAndPublishLocked(st);
  }
  // Set-up goes on without the task: the first entry of each new day still switches
  // to that day's file (LoggerFor), only a day without entries gets no file.
  if (Error e = utils::StartDetachedThread(updateLogFile); !e.ok()) {
    const std::string line = e.Wrap("start log rotation thread: ").text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

void updateLogFile() {
  RotationState& st = State();
  for (;;) {
    time_t midnight;
    {
      std::lock_guard lock(st.mu);
      midnight = st.next_midnight;
    }
    // Sleep in short steps against the wall clock, so a clock that is set meanwhile
    // moves the rotation with it.
    const auto target = Instant(midnight);
    for (auto now = std::chrono::system_clock::now(); now < target;
         now = std::chrono::system_clock::now()) {
      std::this_thread::sleep_for(
          std::min<std::chrono::system_clock::duration>(target - now, std::chrono::seconds(1)));
    }
    // Rotates unless an entry of the new day has done so already.
    LoggerFor(std::chrono::system_clock::now());
  }
}

}  // namespace brenvoll::log
