/*
 * Turns setting text into integers and booleans: TextToInteger strips one sign, chooses the base
 * from the prefix and parses the rest unsigned with std::from_chars, giving 0 for any malformed or
 * out-of-range text.
 */
#include "utils/convert.h"

#include <charconv>

namespace brenvoll::utils {

int64_t TextToInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Parse the magnitude unsigned so that the most negative value still fits.
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  if (negative) {
    // 2^63 is allowed here: 0 - magnitude wraps modulo 2^64, so 2^63 becomes INT64_MIN.
    if (magnitude > uint64_t{1} << 63) return 0;
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return 0;
  return static_cast<int64_t>(magnitude);
}

bool TextToBoolean(std::string_view text) {
  return text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
         text == "True";
}

}  // namespace brenvoll::utils
