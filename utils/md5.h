// MD5 hex digests. Thread-safe.
#ifndef BRENVOLL_UTILS_MD5_H_
#define BRENVOLL_UTILS_MD5_H_

#include <string>
#include <string_view>

namespace brenvoll::utils {

// The 32-character lower-case hexadecimal MD5 digest of the bytes of `plainText`.
std::string GetMD5(std::string_view plainText);

}  // namespace brenvoll::utils

#endif  // BRENVOLL_UTILS_MD5_H_
