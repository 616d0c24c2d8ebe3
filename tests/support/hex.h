// Byte fixtures written as hex in tests, and bytes shown as hex in failure messages.
// Test code only.
#ifndef BRENVOLL_TESTS_SUPPORT_HEX_H_
#define BRENVOLL_TESTS_SUPPORT_HEX_H_

#include <string>
#include <string_view>

#include "utils/hex.h"

namespace brenvoll::testutil {

enum class HexStyle {
  kPacked,  // "0b000174": lower case, nothing between the bytes
  kSpaced,  // "0B 00 01 74": upper case, a blank between the bytes, as fixtures are written
};

inline std::string Hex(std::string_view bytes, HexStyle style = HexStyle::kPacked) {
  if (style == HexStyle::kPacked) return utils::HexLower(bytes);
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += "0123456789ABCDEF"[c >> 4];
    out += "0123456789ABCDEF"[c & 15];
  }
  return out;
}

// "0B 00 01, 00 00 00 01, 74" or "0b000174" -> bytes. Digits of either case pair up
// into bytes; anything else only separates them, except that a quoted run ("get")
// stands for its own bytes (an unclosed quote runs to the end). A lone last digit is
// dropped.
inline std::string Unhex(std::string_view hex) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  int high = -1;
  for (size_t i = 0; i < hex.size(); ++i) {
    if (hex[i] == '"') {
      size_t end = hex.find('"', i + 1);
      if (end == std::string_view::npos) end = hex.size();
      out.append(hex.substr(i + 1, end - i - 1));
      i = end;
      continue;
    }
    int v = value(hex[i]);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

}  // namespace brenvoll::testutil

#endif  // BRENVOLL_TESTS_SUPPORT_HEX_H_
