// Standard base64 (RFC 4648, with padding) for the mail sender: encoded header words
// and AUTH exchanges. Thread-safe.
#ifndef BRENVOLL_MAILER_DETAIL_BASE64_H_
#define BRENVOLL_MAILER_DETAIL_BASE64_H_

#include <optional>
#include <string>
#include <string_view>

namespace brenvoll::mailer::detail {

// Four characters for every three bytes, the last group padded with "=".
std::string Base64Encode(std::string_view bytes);

// The bytes of `text`, or nothing when it is not base64: a length that is not a multiple
// of four, a character outside the alphabet (blanks included), or "=" anywhere but as
// the last one or two characters.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace brenvoll::mailer::detail

#endif  // BRENVOLL_MAILER_DETAIL_BASE64_H_
