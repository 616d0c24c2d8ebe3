// Starting a detached thread without an exception: a thread that the system cannot
// start (a process or thread limit: pthread_create's EAGAIN) is an Error with the
// system's reason, for the caller to handle as a failed set-up. Thread-safe.
#ifndef BRENVOLL_UTILS_THREAD_H_
#define BRENVOLL_UTILS_THREAD_H_

#include <functional>

#include "utils/error.h"

namespace brenvoll::utils {

// Runs `body` on a detached thread of its own. When no thread can be started, `body`
// is destroyed without being run, and the error's text is the system's reason alone
// ("resource temporarily unavailable"; it keeps the errno): the caller puts its
// context in front.
[[nodiscard]] Error StartDetachedThread(std::move_only_function<void()> body);

}  // namespace brenvoll::utils

#endif  // BRENVOLL_UTILS_THREAD_H_
