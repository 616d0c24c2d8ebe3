// The process-wide logger: `Logger` (the structured logger) and `Sugar` (its
// key/value front end), replaced together in one atomic step at each rotation.
// Every function here is safe from any thread; a task that logs keeps the logger it
// loaded for the whole entry.
//
//   brenvoll::log::Info("写入成功", "row", key);        // dropped while no logger is set
//   if (auto s = brenvoll::log::Sugar.load()) s->Info("done", "n", 3);
#ifndef BRENVOLL_LOG_LOGGER_H_
#define BRENVOLL_LOG_LOGGER_H_

#include <memory>
#include <string_view>

#include "log/field.h"
#include "log/key_value_logger.h"
#include "log/level.h"
#include "log/structured_logger.h"

namespace brenvoll::log {

namespace detail {

// `Logger` and `Sugar` as one value, replaced as one.
struct CurrentLoggers {
  std::shared_ptr<StructuredLogger> logger;
  std::shared_ptr<KeyValueLogger> sugar;
};

// The current pair; null before the first successful build. Holding it keeps both.
std::shared_ptr<const CurrentLoggers> LoadCurrent();

}  // namespace detail

class CurrentLogger {
 public:
  // The current structured logger; null before the first successful build.
  std::shared_ptr<StructuredLogger> load() const;
};

class CurrentSugar {
 public:
  // The current front end; null before the first successful build.
  std::shared_ptr<KeyValueLogger> load() const;
};

extern const CurrentLogger Logger;
extern const CurrentSugar Sugar;

// InitLogger and updateLogFile come with brenvoll_log, which reads the settings;
// everything else here needs brenvoll_log_core alone.

// Sets up the process logger: the "Runtime" directory and the day file under the
// program directory, the level from "system.debug" (default "true"; SYSTEM_DEBUG
// overrides), outputs day file and standard error; then starts the rotation task.
// Failures are printed as lines on standard output and set-up goes on. Call once,
// after config::NewConfig. `serviceaName` is not used.
void InitLogger(std::string_view serviceaName);

// The rotation task's body; never returns. At every local midnight it opens the new
// day's file and makes a logger writing to that file alone current.
[[noreturn]] void updateLogFile();

// Makes `logger` and a front end over it current, both at once.
void SetLogger(std::shared_ptr<StructuredLogger> logger);

// One entry through the current front end; nothing happens while there is none.
template <typename... A>
[[gnu::noinline]] void Debug(Message m, const A&... a) {
  if (auto c = detail::LoadCurrent(); c && c->sugar) {
    c->sugar->LogFrom(__builtin_return_address(0), Level::kDebug, m, a...);
  }
}
template <typename... A>
[[gnu::noinline]] void Info(Message m, const A&... a) {
  if (auto c = detail::LoadCurrent(); c && c->sugar) {
    c->sugar->LogFrom(__builtin_return_address(0), Level::kInfo, m, a...);
  }
}
template <typename... A>
[[gnu::noinline]] void Warn(Message m, const A&... a) {
  if (auto c = detail::LoadCurrent(); c && c->sugar) {
    c->sugar->LogFrom(__builtin_return_address(0), Level::kWarn, m, a...);
  }
}

}  // namespace brenvoll::log

#endif  // BRENVOLL_LOG_LOGGER_H_
