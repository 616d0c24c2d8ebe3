// Bytes as lower-case hexadecimal text, as digests and keys are written. Thread-safe.
#ifndef BRENVOLL_UTILS_HEX_H_
#define BRENVOLL_UTILS_HEX_H_

#include <string>
#include <string_view>

namespace brenvoll::utils {

// Two lower-case hexadecimal digits a byte, nothing between them.
std::string HexLower(std::string_view bytes);

}  // namespace brenvoll::utils

#endif  // BRENVOLL_UTILS_HEX_H_
