/*
 * Writes each byte as two lower-case hexadecimal digits, high nibble first, giving twice the
 * input's length.
 */
#include "utils/hex.h"

namespace brenvoll::utils {

std::string HexLower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The cast keeps bytes above 0x7f from going negative, so 0xff gives "ff".
    const auto b = static_cast<unsigned char>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0xf];
  }
  return out;
}

}  // namespace brenvoll::utils
