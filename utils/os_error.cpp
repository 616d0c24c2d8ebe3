#include "utils/os_error.h"

#include <cctype>
#include <cstring>

namespace brenvoll::utils {

std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string OsReason(int err) {
  // strerrordesc_np is thread-safe and does not depend on the locale.
  const char* desc = strerrordesc_np(err);
  // The facade matches "broken pipe" case-sensitively, so the capital goes.
  return LowerFirst(desc ? desc : "errno " + std::to_string(err));
}

Error OsError(int err) { return Error::Os(err, OsReason(err)); }

Error OsError(std::string_view op, std::string_view path, int err) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(OsReason(err));
  return Error::Os(err, std::move(text));
}

}  // namespace brenvoll::utils
