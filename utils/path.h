// The program directory and the small file helpers the toolkit builds on.
// All are safe to call from several threads.
#ifndef BRENVOLL_UTILS_PATH_H_
#define BRENVOLL_UTILS_PATH_H_

#include <atomic>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace brenvoll::utils {

// The program directory once known; null until the first non-empty GetPath result.
// Published once and never changed or freed afterwards.
extern std::atomic<const std::string*> API_ROOT;

// The directory of the path by which the program was started, absolute, with every
// backslash turned into a slash; empty when the working directory cannot be had
// (the reason then goes to standard error, without a line end).
std::string GetPath();

// True when `path` names an existing directory (symbolic links followed).
bool IsDirExists(std::string_view path);

// Makes the one directory `path` with mode 0777 (the umask applies).
Error MkdirFile(std::string_view path);

// Lexical cleaning of a slash-separated path: repeated slashes collapsed, "." dropped,
// ".." resolved against the element before it, no trailing slash but for "/".
// The empty path cleans to ".".
std::string CleanPath(std::string_view path);

// `path` made absolute against the working directory and cleaned.
[[nodiscard]] Result<std::string> AbsPath(std::string_view path);

}  // namespace brenvoll::utils

#endif  // BRENVOLL_UTILS_PATH_H_
