#include "utils/md5.h"

#include <openssl/md5.h>

#include "utils/hex.h"

namespace brenvoll::utils {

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
