// One log entry and its JSON line. Pure; safe from any thread.
#ifndef BRENVOLL_LOG_DETAIL_ENCODER_H_
#define BRENVOLL_LOG_DETAIL_ENCODER_H_

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "log/field.h"
#include "log/level.h"

namespace brenvoll::log::detail {

struct Entry {
  Level level = Level::kInfo;
  std::chrono::system_clock::time_point time;
  std::string_view caller_file;  // empty: the calling place is unknown
  unsigned caller_line = 0;
  std::string_view message;  // a null data(): written as null
  std::span<const Field> fields;
  std::string_view stacktrace;  // empty: none
};

// "dir/file.cpp:line" from the calling file's path; a path with fewer than two
// slashes is kept whole.
void AppendShortCaller(std::string& out, std::string_view file, unsigned line);

// Appends the entry's line, line feed included.
void EncodeEntry(const Entry& e, std::string& out);

}  // namespace brenvoll::log::detail

#endif  // BRENVOLL_LOG_DETAIL_ENCODER_H_
