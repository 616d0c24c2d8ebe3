// Operating-system failures as the toolkit reports them: lower-case reasons
// ("permission denied", "broken pipe"), as in "mkdir /x/Runtime: file exists".
// Thread-safe.
#ifndef BRENVOLL_UTILS_OS_ERROR_H_
#define BRENVOLL_UTILS_OS_ERROR_H_

#include <string>
#include <string_view>

#include "utils/error.h"

namespace brenvoll::utils {

// `s` with its first letter in lower case: the system's texts start with a capital
// ("Broken pipe"), the toolkit's error texts never do.
std::string LowerFirst(std::string s);

// The system's reason for errno value `err`, with a lower-case first letter.
std::string OsReason(int err);

// The reason alone as a plain error that keeps `err` (Error::os_errno).
Error OsError(int err);

// "<op> <path>: <reason>" as a plain error that keeps `err`.
Error OsError(std::string_view op, std::string_view path, int err);

}  // namespace brenvoll::utils

#endif  // BRENVOLL_UTILS_OS_ERROR_H_
