// The call stack of the calling thread as the log line's "stacktrace" text. Safe from
// any thread; symbol lookups are serialised inside.
#ifndef BRENVOLL_LOG_DETAIL_STACKTRACE_H_
#define BRENVOLL_LOG_DETAIL_STACKTRACE_H_

#include <string>

namespace brenvoll::log::detail {

// Per frame "function\n\tfile:line", frames joined by "\n", from the caller's frame
// outwards; the outermost frame (the program's entry) is left out. `caller_pc` is the
// return address of the logger's outermost frame, taken there with
// __builtin_return_address(0): the frames above the one it returns to are the
// logger's own, whatever their names.
std::string CaptureStack(const void* caller_pc);

}  // namespace brenvoll::log::detail

#endif  // BRENVOLL_LOG_DETAIL_STACKTRACE_H_
