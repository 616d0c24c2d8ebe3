// Small text helpers of the mail sender: UTF-8 sequence lengths, base64 and
// double-quoted texts for error messages. Thread-safe.
#ifndef BRENVOLL_MAILER_DETAIL_TEXT_H_
#define BRENVOLL_MAILER_DETAIL_TEXT_H_

#include <string>
#include <string_view>

namespace brenvoll::mailer::detail {

// Length of the well-formed UTF-8 sequence that starts `s`; 0 when `s` does not start
// with one (an ASCII byte counts as a sequence of 1).
size_t Utf8Length(std::string_view s);

// Standard base64 with padding.
std::string Base64(std::string_view bytes);

// `text` between quotation marks, with a backslash before each quotation mark and
// backslash, and escapes for control characters and bytes that are not UTF-8.
std::string Quote(std::string_view text);

}  // namespace brenvoll::mailer::detail

#endif  // BRENVOLL_MAILER_DETAIL_TEXT_H_
