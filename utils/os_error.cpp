#include "utils/os_error.h"

#include <cctype>
#include <cstring>

namespace brenvoll::utils {

std::string OsReason(int err) {
  // strerrordesc_np is thread-safe and does not depend on the locale.
  const char* desc = strerrordesc_np(err);
  std::string reason = desc ? desc : "errno " + std::to_string(err);
  // The facade matches "broken pipe" case-sensitively, so the capital goes.
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

Error OsError(std::string_view op, std::string_view path, int err) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(OsReason(err));
  return Error::Plain(std::move(text));
}

}  // namespace brenvoll::utils
