// <regex> for tests; include it instead of <regex>. In optimised sanitizer builds GCC 12
// inlines the standard library's moves of regex automaton states (a std::function each)
// and warns, over a dozen times in every file that builds a std::regex, that their members
// may be used uninitialised. The fault is not in our code, so the warning is off for the
// library's code alone and still fires for the code of the files that include this.
#ifndef BRENVOLL_TESTS_SUPPORT_REGEX_H_
#define BRENVOLL_TESTS_SUPPORT_REGEX_H_

// GCC decides a middle-end warning by the pragmas in force where each inlined function
// was written, so these must enclose the header's definitions. Clang has no such warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif  // BRENVOLL_TESTS_SUPPORT_REGEX_H_
