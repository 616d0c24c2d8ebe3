// UTF-8 decoding and encoding of single code points. Thread-safe.
#ifndef BRENVOLL_UTILS_UTF8_H_
#define BRENVOLL_UTILS_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace brenvoll::utils {

// Length (1 to 4) of the valid UTF-8 sequence that starts `s`, its code point in `cp`;
// 0 when `s` is empty or its first bytes are not valid UTF-8 (overlong forms and
// surrogates included).
size_t DecodeUtf8(std::string_view s, char32_t& cp);

// Appends `cp` as UTF-8; false (nothing appended) for a surrogate or beyond U+10FFFF.
bool AppendUtf8(std::string& out, char32_t cp);

}  // namespace brenvoll::utils

#endif  // BRENVOLL_UTILS_UTF8_H_
