#include "utils/md5.h"

#include <openssl/md5.h>

namespace brenvoll::utils {

std::string HexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0xf];
  }
  return out;
}

std::string GetMD5(std::string_view plainText) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  // The one-shot MD5 is deprecated in OpenSSL 3 but is the cheapest call for a
  // short key: no context allocation, no provider fetch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  MD5(reinterpret_cast<const unsigned char*>(plainText.data()), plainText.size(), digest);
#pragma GCC diagnostic pop
  return HexLower(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace brenvoll::utils
