/*
 * Builds the quoted form by decoding the text one UTF-8 character at a time and appending either
 * its own bytes or an escape.
 */
#include "utils/quote.h"

#include <cstdint>
#include <cstdio>

#include "utils/unicode.h"
#include "utils/utf8.h"

namespace brenvoll::utils {
namespace {

void AppendHex(std::string& out, const char* prefix, unsigned value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, width, value);
  out += buf;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    char32_t cp;
    size_t n = DecodeUtf8(text, cp);
    // Only the first byte is escaped; decoding restarts at the next byte, so "\xff\xc3" gives two
    // escapes.
    if (n == 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // Control characters without a letter escape, and DEL, are caught before IsPrintable.
        if (cp < 0x20 || cp == 0x7F) {
          AppendHex(out, "\\x", static_cast<unsigned>(cp), 2);
        } else if (IsPrintable(cp)) {
          // The character's original n bytes are copied, not re-encoded.
          out.append(text.substr(0, n));
        } else if (cp <= 0xFFFF) {
          AppendHex(out, "\\u", static_cast<unsigned>(cp), 4);
        } else {
          AppendHex(out, "\\U", static_cast<unsigned>(cp), 8);
        }
    }
    text.remove_prefix(n);
  }
  out += '"';
  return out;
}

}  // namespace brenvoll::utils
