// InitLogger and the rotation task: the day file under "Runtime", the logger built
// from `cfg`, and the switch to the next day's file at every local midnight.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "config/settings.h"
#include "log/detail/day.h"
#include "log/logger.h"
#include "utils/convert.h"
#include "utils/os_error.h"
#include "utils/path.h"

namespace brenvoll::log {
namespace {

// What the rotation task rebuilds the logger from. Written by InitLogger before the
// task starts and by the task alone afterwards. Never freed: the task outlives main.
struct RotationState {
  Config cfg;
  int logfile = -1;  // the day file as the toolkit opened it; nothing is written through it
};

RotationState& State() {
  static auto* s = new RotationState;
  return *s;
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

void BuildAndPublish(const Config& cfg) {
  auto logger = StructuredLogger::Build(cfg);
  if (!logger) {
    PrintLine(logger.error().text());
    return;
  }
  SetLogger(*std::move(logger));
}

}  // namespace

void InitLogger(std::string_view /*serviceaName*/) {
  RotationState& st = State();
  const std::string root = utils::GetPath();
  const std::string dir = root + "/Runtime";
  if (!utils::IsDirExists(dir)) {
    if (auto err = utils::MkdirFile(dir)) PrintLine(err.text());
  }
  const std::string path = detail::DayFilePath(root, std::time(nullptr));
  st.logfile = OpenDayFile(path);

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
  BuildAndPublish(st.cfg);

  std::thread(updateLogFile).detach();
}

void updateLogFile() {
  RotationState& st = State();
  for (;;) {
    // Sleep in short steps against the wall clock, so a clock that is set meanwhile
    // moves the rotation with it.
    const time_t midnight = detail::NextLocalMidnight(std::time(nullptr));
    const auto target = std::chrono::system_clock::from_time_t(midnight);
    for (auto now = std::chrono::system_clock::now(); now < target;
         now = std::chrono::system_clock::now()) {
      std::this_thread::sleep_for(
          std::min<std::chrono::system_clock::duration>(target - now, std::chrono::seconds(1)));
    }

    if (st.logfile >= 0) ::close(st.logfile);
    const std::string path = detail::DayFilePath(utils::GetPath(), std::time(nullptr));
    st.logfile = OpenDayFile(path);
    // From the first rotation on, entries go to the day file only.
    st.cfg.output_paths = {path};
    st.cfg.error_output_paths = {path};
    // The previous logger closes its file once the last entry through it is done.
    BuildAndPublish(st.cfg);
  }
}

}  // namespace brenvoll::log
