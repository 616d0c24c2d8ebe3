// Unicode character properties the toolkit needs: the simple case mappings and the
// simple case folding (one code point to one; keys are matched by the folding) and
// whether a character is printable. Tables from the Unicode Character Database;
// thread-safe.
#ifndef BRENVOLL_UTILS_UNICODE_H_
#define BRENVOLL_UTILS_UNICODE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace brenvoll::utils {

// The simple lower-case and upper-case mappings; a character without one maps to
// itself.
char32_t SimpleLower(char32_t c);
char32_t SimpleUpper(char32_t c);

// The simple case folding (status C and S) of the simple lower-case mapping: two
// characters that differ only in case give the same (ς, σ and Σ; ſ, s and S; ϐ, β
// and Β). It is the folding alone for every character but İ, which gives the "i" of
// its lower case.
char32_t SimpleFold(char32_t c);

// A letter, mark, number, punctuation or symbol, or the ASCII space.
bool IsPrintable(char32_t c);

enum class Case { kLower, kUpper, kFold };

// `text` with every character mapped to `to` (kFold: by SimpleFold); bytes that are not UTF-8 stay
// as they are. Writes at most `cap` bytes to `out` and returns the length of the whole result, so a
// result longer than `cap` is made again with room for it.
size_t MapCase(std::string_view text, Case to, char* out, size_t cap);
std::string MapCase(std::string_view text, Case to);

}  // namespace brenvoll::utils

#endif  // BRENVOLL_UTILS_UNICODE_H_
