// The call stack of the calling thread as the log line's "stacktrace" text. Safe from
// any thread; symbol lookups are serialised inside.
#ifndef BRENVOLL_LOG_DETAIL_STACKTRACE_H_
#define BRENVOLL_LOG_DETAIL_STACKTRACE_H_

#include <string>

namespace brenvoll::log::detail {

// Per frame "function\n\tfile:line", frames joined by "\n", from the first frame
// outside the logger outwards; the outermost frame (the program's entry) is left out.
std::string CaptureStack();

}  // namespace brenvoll::log::detail

#endif  // BRENVOLL_LOG_DETAIL_STACKTRACE_H_
