#include "log/detail/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <ctime>

namespace brenvoll::log::detail {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at the start of `s`, 0 when there is none.
// Overlong forms, surrogates and code points above U+10FFFF are not valid.
size_t ValidSequenceLength(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (!IsContinuation(static_cast<unsigned char>(s[i]))) return 0;
  }
  return n;
}

}  // namespace

// Bytes that end a run of plain text: the control bytes, '"', '\\' and every byte
// from 0x80 on, which starts a UTF-8 sequence to be checked.
constexpr auto kStopsRun = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return t;
}();

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    // Copy the longest run that needs no escape in one go; valid UTF-8 belongs to it.
    size_t run = i;
    while (run < text.size()) {
      const auto c = static_cast<unsigned char>(text[run]);
      if (!kStopsRun[c]) {
        ++run;
        continue;
      }
      if (c < 0x80) break;
      const size_t n = ValidSequenceLength(text.substr(run));
      if (n == 0) break;
      run += n;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    ++i;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        if (c >= 0x80) {
          out.append("\\ufffd");  // a byte that does not start valid UTF-8
        } else {
          const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(esc, sizeof esc);
        }
    }
  }
  out.push_back('"');
}

void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendUint(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

namespace {

template <typename F>
void AppendFloating(std::string& out, F v) {
  if (std::isnan(v)) {
    out.append("\"NaN\"");
  } else if (std::isinf(v)) {
    out.append(v > 0 ? "\"+Inf\"" : "\"-Inf\"");
  } else {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
  }
}

}  // namespace

void AppendFloat(std::string& out, double v) { AppendFloating(out, v); }
void AppendFloat(std::string& out, float v) { AppendFloating(out, v); }

void AppendTimeText(std::string& out, std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(t).time_since_epoch().count();
  time_t secs = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  const int millis = static_cast<int>(ms - static_cast<int64_t>(secs) * 1000);
  struct tm tm;
  if (localtime_r(&secs, &tm) == nullptr) {
    // Out of the calendar's range: the epoch offset keeps the line readable.
    AppendInt(out, ms);
    return;
  }
  int64_t year = int64_t{tm.tm_year} + 1900;
  if (year >= 0 && year < 1000) out.append(year < 10 ? "000" : year < 100 ? "00" : "0");
  AppendInt(out, year);
  // The rest has a fixed width: "-01-02T15:04:05.000" and the zone.
  char buf[32];
  char* p = buf;
  const auto two = [&p](int v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  *p++ = '-';
  two(tm.tm_mon + 1);
  *p++ = '-';
  two(tm.tm_mday);
  *p++ = 'T';
  two(tm.tm_hour);
  *p++ = ':';
  two(tm.tm_min);
  *p++ = ':';
  two(tm.tm_sec);
  *p++ = '.';
  *p++ = static_cast<char>('0' + millis / 100);
  two(millis % 100);
  long off = tm.tm_gmtoff / 60;  // whole minutes; second offsets of old zones are cut
  if (off == 0) {
    *p++ = 'Z';
  } else {
    *p++ = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    two(static_cast<int>(off / 60 % 100));
    two(static_cast<int>(off % 60));
  }
  out.append(buf, static_cast<size_t>(p - buf));
}

}  // namespace brenvoll::log::detail
