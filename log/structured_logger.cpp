/*
 * Turns one admitted entry into one JSON line written under a lock. WriteAt, or the header's Log,
 * checks admission; WriteAdmitted then stamps the time, chooses this logger or the HandOver
 * successor, and encodes the line without holding the lock. Emit writes that line to every output
 * under mu_ and sends failures through ReportLocked to the error outputs. Build opens each
 * distinct output name once, shared by both lists. Every entry reads end_ atomically, so ExtendTo
 * may run while other threads log.
 */
#include "log/structured_logger.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "log/detail/encoder.h"
#include "log/detail/json.h"
#include "log/detail/stacktrace.h"

namespace brenvoll::log {

Result<std::shared_ptr<StructuredLogger>> StructuredLogger::Build(const Config& cfg, Clock clock) {
  std::vector<std::pair<std::string, std::shared_ptr<Output>>> opened;
  std::string errors;
  // A name already opened reuses its Output, so {"a.log"} as both output and error output yields
  // one descriptor.
  auto open = [&](const std::vector<std::string>& names) {
    std::vector<std::shared_ptr<Output>> list;
    for (const std::string& name : names) {
      std::shared_ptr<Output> out;
      for (const auto& [n, o] : opened) {
        if (n == name) out = o;
      }
      if (!out) {
        auto r = OpenOutput(name);
        if (!r) {
          // Each distinct error text is kept once, so a bad path in both lists is reported a
          // single time.
          if (errors.find(r.error().text()) == std::string::npos) {
            if (!errors.empty()) errors.append("; ");
            errors.append(r.error().text());
          }
          // Opening goes on past a failure, so every bad name shows up in the one error.
          continue;
        }
        out = *r;
        opened.emplace_back(name, out);
      }
      list.push_back(std::move(out));
    }
    return list;
  };
  auto outputs = open(cfg.output_paths);
  auto error_outputs = open(cfg.error_output_paths);
  // On failure the lists go out of scope here, which closes every file opened.
  if (!errors.empty()) return Fail(::brenvoll::Error::Plain(std::move(errors)));
  return std::make_shared<StructuredLogger>(cfg.level, std::move(outputs), std::move(error_outputs),
                                            clock);
}

StructuredLogger::StructuredLogger(Level level, std::vector<std::shared_ptr<Output>> outputs,
                                   std::vector<std::shared_ptr<Output>> error_outputs, Clock clock)
    : min_level_(static_cast<int8_t>(level)),
      outputs_(std::move(outputs)),
      error_outputs_(std::move(error_outputs)),
      clock_(clock) {}

// Emit is the only caller, and it holds mu_, so reports never interleave with entry lines.
void StructuredLogger::ReportLocked(std::string_view text) {
  std::string line;
  detail::AppendTimeText(line, clock_.wall());
  line.push_back(' ');
  line.append(text);
  line.push_back('\n');
  for (const auto& out : error_outputs_) (void)out->Write(line);
}

void StructuredLogger::HandOver(TimePoint end, Successor next) {
  next_ = std::move(next);
  // The release store publishes next_ together with end_. A thread that acquire-loads the new end_
  // also sees the successor.
  end_.store(end.time_since_epoch().count(), std::memory_order_release);
}

void StructuredLogger::ExtendTo(TimePoint end) {
  const int64_t want = end.time_since_epoch().count();
  int64_t cur = end_.load(std::memory_order_acquire);
  // The end only moves later. With end 10 and want 5 nothing changes. A failed exchange reloads
  // cur, so a later end stored by another thread wins.
  while (cur < want && !end_.compare_exchange_weak(cur, want, std::memory_order_acq_rel)) {
  }
}

void StructuredLogger::WriteAt(Level level, std::string_view message,
                               const std::source_location& where, std::span<const Field> fields) {
  if (!Admit(level, message)) return;
  // WriteAt is noinline, so this address is its return point inside the caller.
  WriteAdmitted(__builtin_return_address(0), level, message, where, fields);
}

void StructuredLogger::WriteAdmitted(const void* caller_pc, Level level, std::string_view message,
                                     const std::source_location& where,
                                     std::span<const Field> fields) {
  detail::Entry e;
  e.level = level;
  e.time = clock_.wall();
  // An entry past this logger's time goes to its successor whole: a line of the new
  // day never lands in the old day's outputs.
  StructuredLogger* to = this;
  std::shared_ptr<StructuredLogger> next;
  // The successor is called for every late entry, not only the first, so it must keep returning
  // the same logger.
  if (e.time.time_since_epoch().count() >= end_.load(std::memory_order_acquire) && next_) {
    next = next_(e.time);
    if (next) to = next.get();
  }
  const bool caller_known =
      where.line() != 0 && where.file_name() != nullptr && where.file_name()[0] != '\0';
  if (caller_known) {
    e.caller_file = where.file_name();
    e.caller_line = where.line();
  }
  e.message = message;
  e.fields = fields;
  std::string stack;
  if (level >= Level::kError) {
    stack = detail::CaptureStack(caller_pc);
    e.stacktrace = stack;
  }

  // Encoding stays outside the lock; the buffer is reused by the thread's next entry.
  thread_local std::string line;
  line.clear();
  detail::EncodeEntry(e, line);
  // Only the writing goes to the successor. Panic and fatal handling below still runs here.
  to->Emit(line, level, caller_known);
  // A buffer grown past 64 KiB is released, not reused.
  if (line.capacity() > 64 * 1024) std::string().swap(line);  // one huge entry keeps no memory

  if (level == Level::kPanic) throw PanicError(std::string(message));
  if (level == Level::kFatal) {
    std::fflush(nullptr);
    // No destructors: other threads may still be using the process's singletons.
    std::_Exit(1);
  }
}

void StructuredLogger::Emit(const std::string& line, Level level, bool caller_known) {
  std::lock_guard lock(mu_);
  if (!caller_known) ReportLocked("Logger.check error: failed to get caller");
  for (const auto& out : outputs_) {
    if (auto err = out->Write(line); !err.ok()) ReportLocked("write error: " + err.text());
  }
  // Levels above error are synced right after the write, before a panic throws or a fatal exit.
  if (level > Level::kError) {
    for (const auto& out : outputs_) {
      if (auto err = out->Sync(); !err.ok()) ReportLocked("write error: " + err.text());
    }
  }
}

}  // namespace brenvoll::log
