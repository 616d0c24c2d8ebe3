// Base64 for the mail sender. Thread-safe.
#ifndef BRENVOLL_MAILER_DETAIL_TEXT_H_
#define BRENVOLL_MAILER_DETAIL_TEXT_H_

#include <string>
#include <string_view>

namespace brenvoll::mailer::detail {

// Standard base64 with padding.
std::string Base64(std::string_view bytes);

}  // namespace brenvoll::mailer::detail

#endif  // BRENVOLL_MAILER_DETAIL_TEXT_H_
