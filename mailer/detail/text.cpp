/*
 * Classifies the UTF-8 sequence at the start of a string by its lead byte and continuation bytes,
 * and base64-encodes bytes through OpenSSL's EVP_EncodeBlock.
 */
#include "mailer/detail/text.h"

#include <openssl/evp.h>


namespace brenvoll::mailer::detail {

size_t Utf8Length(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  // Lead bytes C0 and C1 could only start overlong two-byte forms, so the range begins at C2.
  if (c >= 0xC2 && c <= 0xDF && cont(1)) return 2;
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    // F0 below 90 would encode a code point under U+10000, and F4 from 90 one above U+10FFFF.
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

std::string Base64(std::string_view bytes) {
  // Four characters per started group of three bytes: 4 input bytes give 4 * 2 = 8.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace brenvoll::mailer::detail
