// The process-wide logger: `Logger` (the structured logger) and `Sugar` (its
// key/value front end), replaced together in one atomic step at each rotation.
// Every function here is safe from any thread; a task that logs keeps the logger it
// loaded for the whole entry.
//
//   brenvoll::log::Info("写入成功", "row", key);        // dropped while no logger is set
//   if (auto s = brenvoll::log::Sugar.load()) s->Info("done", "n", 3);
#ifndef BRENVOLL_LOG_LOGGER_H_
#define BRENVOLL_LOG_LOGGER_H_

#include <atomic>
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

// Makes `logger` and a front end over it current, both at once.
void SetLogger(std::shared_ptr<StructuredLogger> logger);

namespace detail {

// The minimum level of the current logger, above every level while there is none.
// Read without a lock by every entry of the functions below; SetLogger keeps it at
// or below the level of whichever logger a task may be using.
extern std::atomic<int> g_current_min_level;

inline bool CurrentEnabled(Level level) {
  return static_cast<int>(level) >= g_current_min_level.load(std::memory_order_relaxed);
}

// The entry past the level test; out of line, so that it returns to the caller.
template <typename... A>
[[gnu::noinline]] void LogCurrent(Level level, const Message& m, const A&... a) {
  if (auto c = LoadCurrent(); c && c->sugar) {
    c->sugar->LogFrom(__builtin_return_address(0), level, m, a...);
  }
}

}  // namespace detail

// One entry through the current front end; nothing happens while there is none. An
// entry below the current level costs one load and a compare here, in the caller.
template <typename... A>
[[gnu::always_inline]] inline void Debug(Message m, const A&... a) {
  if (detail::MayWrite(detail::CurrentEnabled(Level::kDebug), a...)) {
    detail::LogCurrent(Level::kDebug, m, a...);
  }
}
template <typename... A>
[[gnu::always_inline]] inline void Info(Message m, const A&... a) {
  if (detail::MayWrite(detail::CurrentEnabled(Level::kInfo), a...)) {
    detail::LogCurrent(Level::kInfo, m, a...);
  }
}
template <typename... A>
[[gnu::always_inline]] inline void Warn(Message m, const A&... a) {
  if (detail::MayWrite(detail::CurrentEnabled(Level::kWarn), a...)) {
    detail::LogCurrent(Level::kWarn, m, a...);
  }
}

}  // namespace brenvoll::log

#endif  // BRENVOLL_LOG_LOGGER_H_
