// Text-to-value conversion as settings use it. Thread-safe, no allocation.
#ifndef BRENVOLL_UTILS_CONVERT_H_
#define BRENVOLL_UTILS_CONVERT_H_

#include <cstdint>
#include <string_view>

namespace brenvoll::utils {

// Optional sign, then "0x"/"0X" and hex digits, a leading "0" and octal digits, or
// decimal digits. Anything else, also a value out of the 64-bit range, gives 0.
int64_t TextToInteger(std::string_view text);

// True for "1", "t", "T", "TRUE", "true", "True"; false for everything else.
bool TextToBoolean(std::string_view text);

}  // namespace brenvoll::utils

#endif  // BRENVOLL_UTILS_CONVERT_H_
