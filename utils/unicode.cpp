/*
 * Maps code points by case and tests printability by binary search over sorted tables, answering
 * ASCII directly. MapCase walks UTF-8 text, maps each decoded code point and re-encodes only
 * changed ones, copying undecodable bytes as they are; it counts the whole result but writes only
 * what fits, which the string form uses for a second pass.
 */
#include "utils/unicode.h"

#include <algorithm>
#include <cstdint>

#include "utils/utf8.h"

namespace brenvoll::utils {
namespace {

// Every code point from `first` to `last` (every one, or every other one when `stride`
// is 2) maps to itself plus `delta`.
struct CaseRun {
  // Runs must be sorted by first and must not overlap, since MapRun checks only the one run before
  // the upper bound.
  char32_t first, last;
  int32_t delta;
  uint8_t stride;
};
struct CodeRange {
  char32_t first, last;
};

#include "utils/unicode_tables.inc"

// Takes the last run starting at or below c; a run of first 0x100, last 0x10E, stride 2, delta 1
// maps 0x104 to 0x105 but leaves 0x105, as 5 % 2 is 1.
char32_t MapRun(const CaseRun* begin, const CaseRun* end, char32_t c) {
  const CaseRun* run =
      std::upper_bound(begin, end, c, [](char32_t v, const CaseRun& r) { return v < r.first; });
  if (run == begin) return c;
  --run;
  if (c > run->last || (c - run->first) % run->stride != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + run->delta);
}

}  // namespace

char32_t SimpleLower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  return MapRun(std::begin(kLowerRuns), std::end(kLowerRuns), c);
}

char32_t SimpleUpper(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
  return MapRun(std::begin(kUpperRuns), std::end(kUpperRuns), c);
}

char32_t SimpleFold(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  return MapRun(std::begin(kFoldRuns), std::end(kFoldRuns), c);
}

bool IsPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  // Only the range just before the first one starting above c can hold c.
  const CodeRange* r = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), c,
                                        [](char32_t v, const CodeRange& x) { return v < x.first; });
  return r != std::begin(kPrintable) && c <= (r - 1)->last;
}

size_t MapCase(std::string_view text, Case to, char* out, size_t cap) {
  // Keys are mostly ASCII: map a leading run of it without further checks.
  const size_t ascii_end = std::min(text.size(), cap);
  // ASCII folds as it lowers.
  const bool down = to != Case::kUpper;
  // One unsigned compare tests the letter range: for '@', b - 'A' wraps to 255, which is not below
  // 26.
  const unsigned char from = down ? 'A' : 'a';
  const int shift = down ? 32 : -32;
  size_t n = 0;
  for (; n < ascii_end; ++n) {
    unsigned char b = static_cast<unsigned char>(text[n]);
    if (b >= 0x80) break;
    out[n] = static_cast<char>(static_cast<unsigned char>(b - from) < 26 ? b + shift : b);
  }
  text.remove_prefix(n);
  // Counts every byte but stores only those below cap, so n ends as the full length.
  auto put = [&](const char* p, size_t len) {
    for (size_t i = 0; i < len; ++i, ++n) {
      if (n < cap) out[n] = p[i];
    }
  };
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      char c = static_cast<char>(b);
      if (down && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (!down && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (n < cap) out[n] = c;
      ++n;
      ++i;
      continue;
    }
    char32_t cp;
    size_t len = DecodeUtf8(text.substr(i), cp);
    if (len == 0) {
      put(text.data() + i, 1);  // not UTF-8: kept as it is
      ++i;
      continue;
    }
    char32_t mapped = to == Case::kLower   ? SimpleLower(cp)
                      : to == Case::kUpper ? SimpleUpper(cp)
                                           : SimpleFold(cp);
    if (mapped == cp) {
      put(text.data() + i, len);
    } else {
      // A changed code point can change length: Ⱥ takes two bytes and ⱥ three, so "ȺȺ" lowers to
      // 6.
      std::string enc;
      AppendUtf8(enc, mapped);
      put(enc.data(), enc.size());
    }
    i += len;
  }
  return n;
}

std::string MapCase(std::string_view text, Case to) {
  std::string out(text.size(), '\0');
  size_t n = MapCase(text, to, out.data(), out.size());
  // The result can outgrow the input, so a short first pass is redone at the counted size.
  if (n > out.size()) {
    out.resize(n);
    MapCase(text, to, out.data(), out.size());
  }
  out.resize(n);
  return out;
}

}  // namespace brenvoll::utils
