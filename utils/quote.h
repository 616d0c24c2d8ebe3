// Quoting of a text for messages ("%q"): between double quotation marks, a backslash
// before each quotation mark and backslash, escapes for what cannot be printed.
// Thread-safe.
#ifndef BRENVOLL_UTILS_QUOTE_H_
#define BRENVOLL_UTILS_QUOTE_H_

#include <string>
#include <string_view>

namespace brenvoll::utils {

// Printable UTF-8 (letters, marks, numbers, punctuation, symbols, the ASCII space)
// stays as it is; control characters become \a \b \f \n \r \t \v or \xNN, every
// other character that is not printable \uNNNN (\UNNNNNNNN beyond U+FFFF); a byte
// that is not valid UTF-8 becomes \xNN.
std::string Quote(std::string_view text);

}  // namespace brenvoll::utils

#endif  // BRENVOLL_UTILS_QUOTE_H_
