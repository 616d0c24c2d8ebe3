// Small text helpers of the mail sender: UTF-8 sequence lengths and base64.
// Thread-safe.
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

}  // namespace brenvoll::mailer::detail

#endif  // BRENVOLL_MAILER_DETAIL_TEXT_H_
