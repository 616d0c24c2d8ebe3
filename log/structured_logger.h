// The structured logger: level filter, sampling, one JSON line per entry, and its
// outputs behind one lock. Safe to use from any number of threads at once; each line
// is written whole.
#ifndef BRENVOLL_LOG_STRUCTURED_LOGGER_H_
#define BRENVOLL_LOG_STRUCTURED_LOGGER_H_

#include <time.h>

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "log/detail/sampler.h"
#include "log/field.h"
#include "log/level.h"
#include "log/output.h"
#include "utils/error.h"

namespace brenvoll::log {

// A log message together with the place that logs it. Converting a text to a
// Message at a logging call captures that call's source location. A null pointer is
// no text: its `text` has a null data() and the line carries "msg":null.
struct Message {
  template <typename S>
  requires std::convertible_to<const S&, std::string_view> Message(
      const S& s, std::source_location where = std::source_location::current())
      : text(View(s)), where(where) {}

  std::string_view text;
  std::source_location where;

 private:
  template <typename S>
  static std::string_view View(const S& s) {
    if constexpr (std::is_pointer_v<S>) {
      return s == nullptr ? std::string_view() : std::string_view(s);
    } else {
      return std::string_view(s);
    }
  }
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
  // The default one is coarse: exact to a scheduler tick.
  int64_t (*monotonic_nanos)() = &SteadyNanos;

  // The coarse clock is read without a trip to the time source: a few nanoseconds
  // against some 30 on a virtual machine, on a path that every entry takes. Its
  // resolution, one scheduler tick, is far below the one-second window.
  static int64_t SteadyNanos() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
  }
};

// What a panic-level entry throws after it is written.
class PanicError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class KeyValueLogger;

class StructuredLogger {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  // Gives the logger that an entry stamped at the given time belongs to.
  using Successor = std::function<std::shared_ptr<StructuredLogger>(TimePoint)>;

  // Opens every output of both lists (each distinct name once). When one cannot be
  // opened, fails with the open errors joined by "; "; what was opened is closed.
  [[nodiscard]] static Result<std::shared_ptr<StructuredLogger>> Build(const Config& cfg,
                                                                       Clock clock = {});

  StructuredLogger(Level level, std::vector<std::shared_ptr<Output>> outputs,
                   std::vector<std::shared_ptr<Output>> error_outputs, Clock clock = {});

  bool Enabled(Level level) const {
    return static_cast<int8_t>(level) >= min_level_.load(std::memory_order_relaxed);
  }

  // Counts an entry of `level` and `message` against the minimum level and the
  // sampling; true when it is to be written. Needs nothing else of the entry, so a
  // caller decides before it builds any field.
  [[gnu::always_inline]] bool Admit(Level level, std::string_view message) {
    if (!Enabled(level)) return false;
    // The default clock is called directly, a test's through its pointer.
    const int64_t now = clock_.monotonic_nanos == &Clock::SteadyNanos ? Clock::SteadyNanos()
                                                                      : clock_.monotonic_nanos();
    return sampler_.Admit(level, message, now);
  }

  // One entry. Dropped below the minimum level or by sampling; otherwise encoded
  // and written to every output. Panic throws PanicError afterwards, fatal ends the
  // process with status 1. A message with a null data() is written as null.
  [[gnu::always_inline]] void Write(Level level, std::string_view message,
                                    const std::source_location& where,
                                    std::span<const Field> fields) {
    if (Enabled(level)) WriteAt(level, message, where, fields);
  }

  // Ends this logger's time: an entry stamped at or after `end` is written by the
  // logger that `next` gives for its time stamp (this one again when `next` gives
  // null). Set before the logger is shared.
  void HandOver(TimePoint end, Successor next);
  // Moves the end later, for a logger that stays in use past it.
  void ExtendTo(TimePoint end);

  // Ready fields only. The level is tested in the caller's frame; the rest is out of
  // line in LogAt, which returns to the caller, where a stack trace starts.
  template <std::same_as<Field>... F>
  [[gnu::always_inline]] void Debug(Message m, const F&... f) {
    if (Enabled(Level::kDebug)) LogAt(Level::kDebug, m, f...);
  }
  template <std::same_as<Field>... F>
  [[gnu::always_inline]] void Info(Message m, const F&... f) {
    if (Enabled(Level::kInfo)) LogAt(Level::kInfo, m, f...);
  }
  template <std::same_as<Field>... F>
  [[gnu::always_inline]] void Warn(Message m, const F&... f) {
    if (Enabled(Level::kWarn)) LogAt(Level::kWarn, m, f...);
  }
  template <std::same_as<Field>... F>
  [[gnu::always_inline]] void Error(Message m, const F&... f) {
    if (Enabled(Level::kError)) LogAt(Level::kError, m, f...);
  }
  template <std::same_as<Field>... F>
  [[gnu::always_inline]] void DPanic(Message m, const F&... f) {
    if (Enabled(Level::kDPanic)) LogAt(Level::kDPanic, m, f...);
  }
  template <std::same_as<Field>... F>
  [[gnu::always_inline]] void Panic(Message m, const F&... f) {
    if (Enabled(Level::kPanic)) LogAt(Level::kPanic, m, f...);
  }
  template <std::same_as<Field>... F>
  [[gnu::always_inline]] void Fatal(Message m, const F&... f) {
    if (Enabled(Level::kFatal)) LogAt(Level::kFatal, m, f...);
  }

 private:
  friend class KeyValueLogger;
  // Mirrors the level of the logger it makes current, for the process-wide functions.
  friend void SetLogger(std::shared_ptr<StructuredLogger> logger);

  template <typename... F>
  [[gnu::noinline]] void LogAt(Level level, const Message& m, const F&... f) {
    Log(__builtin_return_address(0), level, m, f...);
  }

  template <typename... F>
  void Log(const void* caller_pc, Level level, const Message& m, const F&... f) {
    if (!Admit(level, m.text)) return;
    const Field fields[sizeof...(F) + 1] = {f..., Field()};
    WriteAdmitted(caller_pc, level, m.text, m.where, std::span<const Field>(fields, sizeof...(F)));
  }

  // Write past its level test; out of line, so that it returns to the caller.
  [[gnu::noinline]] void WriteAt(Level level, std::string_view message,
                                 const std::source_location& where, std::span<const Field> fields);

  // Writes an entry that Admit let through. `caller_pc` is the return address of the
  // logger's outermost frame; the stack trace starts at the frame it returns to.
  void WriteAdmitted(const void* caller_pc, Level level, std::string_view message,
                     const std::source_location& where, std::span<const Field> fields);

  // The line to every output under mu_, with the reports of what failed.
  void Emit(const std::string& line, Level level, bool caller_known);

  // Under mu_: "<time> <text>" to the error outputs; their own failures are dropped.
  void ReportLocked(std::string_view text);

  std::atomic<int8_t> min_level_;
  std::vector<std::shared_ptr<Output>> outputs_;
  std::vector<std::shared_ptr<Output>> error_outputs_;
  Clock clock_;
  detail::Sampler sampler_;
  // The end of this logger's time in system-clock ticks; none by default.
  std::atomic<int64_t> end_{INT64_MAX};
  Successor next_;
  std::mutex mu_;
};

}  // namespace brenvoll::log

#endif  // BRENVOLL_LOG_STRUCTURED_LOGGER_H_
