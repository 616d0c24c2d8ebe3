// Where finished log lines go: standard error, standard output, or an append-only
// file. An output is used under its logger's lock.
#ifndef BRENVOLL_LOG_OUTPUT_H_
#define BRENVOLL_LOG_OUTPUT_H_

#include <memory>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace brenvoll::log {

class Output {
 public:
  virtual ~Output() = default;
  // Writes all of `line` or fails with an OS error text ("write /x: no space left on device").
  virtual Error Write(std::string_view line) = 0;
  // Pushes what was written to stable storage; streams that cannot be synced succeed.
  virtual Error Sync() = 0;
};

// "stderr", "stdout", or a file opened for appending (made with mode 0644 when missing).
// A failure reads "open <path>: <reason>". A write to a closed pipe fails with
// "broken pipe" and raises no SIGPIPE; after a write that left part of a line behind,
// the next line begins with a line feed, so every whole entry stays a line of its own.
[[nodiscard]] Result<std::shared_ptr<Output>> OpenOutput(const std::string& name);

}  // namespace brenvoll::log

#endif  // BRENVOLL_LOG_OUTPUT_H_
