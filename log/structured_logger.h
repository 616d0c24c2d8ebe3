// The structured logger: level filter, sampling, one JSON line per entry, and its
// outputs behind one lock. Safe to use from any number of threads at once; each line
// is written whole.
#ifndef BRENVOLL_LOG_STRUCTURED_LOGGER_H_
#define BRENVOLL_LOG_STRUCTURED_LOGGER_H_

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <source_location>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "log/detail/sampler.h"
#include "log/field.h"
#include "log/level.h"
#include "log/output.h"
#include "utils/error.h"

namespace brenvoll::log {

// A log message together with the place that logs it. Converting a text to a
// Message at a logging call captures that call's source location.
struct Message {
  template <typename S>
  requires std::convertible_to<const S&, std::string_view> Message(
      const S& s, std::source_location where = std::source_location::current())
      : text(s), where(where) {}

  std::string_view text;
  std::source_location where;
};

// What a logger is built from.
struct Config {
  Level level = Level::kInfo;
  // "stderr", "stdout" or file paths, for entries and for the logger's own errors.
  std::vector<std::string> output_paths;
  std::vector<std::string> error_output_paths;
};

// The clocks a logger reads; tests put fixed ones in.
struct Clock {
  std::chrono::system_clock::time_point (*wall)() = &std::chrono::system_clock::now;
  // Sampling windows run on a monotonic clock so wall-clock steps cannot stretch them.
  int64_t (*monotonic_nanos)() = &SteadyNanos;

  static int64_t SteadyNanos();
};

// What a panic-level entry throws after it is written.
class PanicError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StructuredLogger {
 public:
  // Opens every output of both lists (each distinct name once). When one cannot be
  // opened, fails with the open errors joined by "; "; what was opened is closed.
  static Result<std::shared_ptr<StructuredLogger>> Build(const Config& cfg, Clock clock = {});

  StructuredLogger(Level level, std::vector<std::shared_ptr<Output>> outputs,
                   std::vector<std::shared_ptr<Output>> error_outputs, Clock clock = {});

  bool Enabled(Level level) const {
    return static_cast<int8_t>(level) >= min_level_.load(std::memory_order_relaxed);
  }

  // One entry. Dropped below the minimum level or by sampling; otherwise encoded
  // and written to every output. Panic throws PanicError afterwards, fatal ends the
  // process with status 1.
  void Write(Level level, std::string_view message, const std::source_location& where,
             std::span<const Field> fields);

  // Ready fields only. Out of line, so stack traces can leave these frames out.
  template <std::same_as<Field>... F>
  [[gnu::noinline]] void Debug(Message m, const F&... f) {
    Log(Level::kDebug, m, f...);
  }
  template <std::same_as<Field>... F>
  [[gnu::noinline]] void Info(Message m, const F&... f) {
    Log(Level::kInfo, m, f...);
  }
  template <std::same_as<Field>... F>
  [[gnu::noinline]] void Warn(Message m, const F&... f) {
    Log(Level::kWarn, m, f...);
  }
  template <std::same_as<Field>... F>
  [[gnu::noinline]] void Error(Message m, const F&... f) {
    Log(Level::kError, m, f...);
  }
  template <std::same_as<Field>... F>
  [[gnu::noinline]] void DPanic(Message m, const F&... f) {
    Log(Level::kDPanic, m, f...);
  }
  template <std::same_as<Field>... F>
  [[gnu::noinline]] void Panic(Message m, const F&... f) {
    Log(Level::kPanic, m, f...);
  }
  template <std::same_as<Field>... F>
  [[gnu::noinline]] void Fatal(Message m, const F&... f) {
    Log(Level::kFatal, m, f...);
  }

 private:
  template <typename... F>
  void Log(Level level, const Message& m, const F&... f) {
    if (!Enabled(level)) return;
    const Field fields[sizeof...(F) + 1] = {f..., Field()};
    Write(level, m.text, m.where, std::span<const Field>(fields, sizeof...(F)));
  }

  // Under mu_: "<time> <text>" to the error outputs; their own failures are dropped.
  void ReportLocked(std::string_view text);

  std::atomic<int8_t> min_level_;
  std::vector<std::shared_ptr<Output>> outputs_;
  std::vector<std::shared_ptr<Output>> error_outputs_;
  Clock clock_;
  detail::Sampler sampler_;
  std::mutex mu_;
};

}  // namespace brenvoll::log

#endif  // BRENVOLL_LOG_STRUCTURED_LOGGER_H_
