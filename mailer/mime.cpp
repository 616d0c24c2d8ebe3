#include "mailer/mime.h"

#include <algorithm>
#include <cstdio>

#include "mailer/detail/base64.h"
#include "utils/utf8.h"

namespace brenvoll::mailer {

namespace {

constexpr size_t kMaxEncodedWord = 75;
// Where the value allows, and on every line that holds an encoded word (RFC 2047).
constexpr size_t kMaxLine = 76;
// Any line at all (RFC 5322 2.1.1); servers refuse longer ones.
constexpr size_t kMaxAnyLine = 998;
// The formatted sender stands behind "From: ".
constexpr size_t kFromRoom = kMaxLine - std::string_view("From: ").size();
constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::string_view kWordStartQ = "=?UTF-8?q?";
constexpr std::string_view kWordStartB = "=?UTF-8?b?";
constexpr std::string_view kWordEnd = "?=";

bool IsPrintableOrTab(std::string_view s) {
  for (char c : s) {
    if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return false;
  }
  return true;
}

// The next character of `s` from `pos`: a whole UTF-8 sequence, or one byte when the
// bytes there are not UTF-8 (they are still carried, byte for byte).
std::string_view NextChar(std::string_view s, size_t pos) {
  char32_t cp;
  size_t n = utils::DecodeUtf8(s.substr(pos), cp);
  return s.substr(pos, n == 0 ? 1 : n);
}

void AppendQ(std::string& out, std::string_view ch) {
  for (char c : ch) {
    auto u = static_cast<unsigned char>(c);
    if (c == ' ') {
      out += '_';
    } else if (u > 0x20 && u < 0x7F && c != '=' && c != '?' && c != '_') {
      out += c;
    } else {
      out += '=';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
}

// What an encoded word of at most `chars` characters holds between its delimiters;
// never less than one piece, so that every word carries something.
size_t WordRoom(size_t chars, std::string_view start) {
  size_t frame = start.size() + kWordEnd.size();
  return chars > frame ? chars - frame : 1;
}

// Encoded words, the first at most `first` characters long and the others at most 75;
// a word ends before the character that would not fit, so no multi-byte character is
// split.
std::string QWords(std::string_view value, size_t first) {
  size_t room = WordRoom(first, kWordStartQ);
  std::string out, word, piece;
  for (size_t pos = 0; pos < value.size();) {
    std::string_view ch = NextChar(value, pos);
    pos += ch.size();
    piece.clear();
    AppendQ(piece, ch);
    if (!word.empty() && word.size() + piece.size() > room) {
      if (!out.empty()) out += ' ';
      out.append(kWordStartQ).append(word).append(kWordEnd);
      word.clear();
      room = WordRoom(kMaxEncodedWord, kWordStartQ);
    }
    word += piece;
  }
  if (!word.empty()) {
    if (!out.empty()) out += ' ';
    out.append(kWordStartQ).append(word).append(kWordEnd);
  }
  return out;
}

// The bytes that a B word of at most `chars` characters holds: whole groups of four
// base64 characters, three bytes each (45 in a word of 75).
size_t BytesRoom(size_t chars) {
  size_t groups = WordRoom(chars, kWordStartB) / 4;
  return groups > 0 ? groups * 3 : 1;
}

std::string BWords(std::string_view value, size_t first) {
  size_t room_bytes = BytesRoom(first);
  std::string out;
  size_t start = 0, end = 0;
  auto flush = [&] {
    if (!out.empty()) out += ' ';
    out.append(kWordStartB)
        .append(detail::Base64Encode(value.substr(start, end - start)))
        .append(kWordEnd);
    start = end;
    room_bytes = BytesRoom(kMaxEncodedWord);
  };
  while (end < value.size()) {
    std::string_view ch = NextChar(value, end);
    if (end > start && end - start + ch.size() > room_bytes) flush();
    end += ch.size();
  }
  if (end > start) flush();
  return out;
}

bool HasSpecial(std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '(':
      case ')':
      case '<':
      case '>':
      case '[':
      case ']':
      case '\\':
      case '"':
      case ',':
      case '.':
      case ':':
      case ';':
      case '@':
        return true;
      default:
        break;
    }
  }
  return false;
}

// The longest line of `header` (lines end with CRLF), without its line end.
size_t LongestLine(std::string_view header) {
  size_t longest = 0;
  while (!header.empty()) {
    size_t end = header.find("\r\n");
    longest = std::max(longest, std::min(end, header.size()));
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 2);
  }
  return longest;
}

// True when `value`, written as it is and folded at its blanks behind "name: ", keeps
// every line within 998 characters.
bool FoldsWithinLimit(std::string_view name, std::string_view value) {
  std::string folded;
  AppendHeader(folded, name, value);
  return LongestLine(folded) <= kMaxAnyLine;
}

}  // namespace

std::string EncodeHeader(std::string_view value) {
  if (IsPrintableOrTab(value)) return std::string(value);
  return QWords(value, kMaxEncodedWord);
}

bool HeaderFitsAsText(std::string_view name, std::string_view value) {
  return IsPrintableOrTab(value) && FoldsWithinLimit(name, value);
}

void AppendEncodedHeader(std::string& out, std::string_view name, std::string_view value) {
  if (HeaderFitsAsText(name, value)) {
    AppendHeader(out, name, value);
    return;
  }
  size_t used = name.size() + 2;
  AppendHeader(out, name, QWords(value, used < kMaxLine ? kMaxLine - used : 1));
}

std::string FormatAddress(std::string_view address, std::string_view name) {
  if (name.empty()) return std::string(address);
  std::string out;
  if (IsPrintableOrTab(name)) {
    out += '"';
    for (char c : name) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
  // A quoted name without enough blanks to fold at goes as encoded words instead.
  if (!out.empty() && !FoldsWithinLimit("From", out)) out.clear();
  if (out.empty()) out = HasSpecial(name) ? BWords(name, kFromRoom) : QWords(name, kFromRoom);
  out.append(" <").append(address).append(">");
  return out;
}

std::string QuotedPrintable(std::string_view text) {
  std::string out;
  size_t line = 0;  // characters on the current output line
  auto is_break_at = [&](size_t i) {
    return i >= text.size() || text[i] == '\n' ||
           (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') ++i;
      out += "\r\n";
      line = 0;
      continue;
    }
    auto u = static_cast<unsigned char>(c);
    bool at_line_end = is_break_at(i + 1);
    bool literal =
        (u >= 0x21 && u <= 0x7E && c != '=') || ((c == ' ' || c == '\t') && !at_line_end);
    size_t width = literal ? 1 : 3;
    // A soft break needs one place for its "="; the last piece before a hard break or
    // the end may use the whole line.
    size_t limit = at_line_end ? kMaxLine : kMaxLine - 1;
    if (line + width > limit) {
      out += "=\r\n";
      line = 0;
    }
    if (literal) {
      out += c;
    } else {
      out += '=';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
    line += width;
  }
  return out;
}

std::string FormatDate(std::time_t when) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  localtime_r(&when, &tm);
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec,
                sign, off / 60, off % 60);
  return buf;
}

void AppendHeader(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ");
  size_t line = name.size() + 2;  // characters on the current line
  // Blanks that open the current line; the first line opens with the name.
  size_t lead = 0;
  while (!value.empty()) {
    // The piece up to the next line break inside the value, if any.
    size_t nl = value.find_first_of("\r\n");
    std::string_view rest = value.substr(0, nl);
    while (line + rest.size() > kMaxLine) {
      // A fold must leave text on both lines (RFC 5322 3.2.2): after the blanks that
      // open the line, and before the last text of the piece.
      const size_t last_text = rest.find_last_not_of(" \t");
      if (last_text == std::string_view::npos) break;
      size_t cut = std::string_view::npos;
      if (kMaxLine > line) {
        size_t fit = rest.rfind(' ', std::min(kMaxLine - line, last_text));
        if (fit != std::string_view::npos && fit > lead) cut = fit;
      }
      if (cut == std::string_view::npos && rest.size() > kMaxLine - 1) {
        size_t next = rest.find(' ', std::max(kMaxLine - 1, lead + 1));
        if (next < last_text) cut = next;
      }
      if (cut == std::string_view::npos) break;
      out.append(rest.substr(0, cut)).append("\r\n ");
      rest.remove_prefix(cut + 1);
      line = 1;
      lead = rest.find_first_not_of(" \t");
    }
    out.append(rest);
    line += rest.size();
    if (nl == std::string_view::npos) break;
    // CRLF, a lone CR or a lone LF: the line ends, and the next one is kept inside this
    // header by starting it with a blank. Breaks with only blanks between them count as
    // one, and blanks and breaks at the end are dropped, so no line of blanks alone
    // comes out; the blanks after the last break open the next line.
    value.remove_prefix(nl);
    size_t text = value.find_first_not_of(" \t\r\n");
    if (text == std::string_view::npos) break;
    value.remove_prefix(value.find_last_of("\r\n", text) + 1);
    out += "\r\n";
    line = 0;
    lead = value.find_first_not_of(" \t");
    if (lead == 0) {
      out += ' ';
      line = 1;
    }
  }
  out += "\r\n";
}

std::string Compose(const Message& msg, std::time_t when) {
  std::string out;
  AppendHeader(out, "Mime-Version", "1.0");
  AppendHeader(out, "Date", FormatDate(when));
  AppendHeader(out, "From", msg.from);
  AppendEncodedHeader(out, "To", msg.to);
  AppendEncodedHeader(out, "Subject", msg.subject);
  AppendHeader(out, "Content-Type", "text/html; charset=UTF-8");
  AppendHeader(out, "Content-Transfer-Encoding", "quoted-printable");
  out += "\r\n";
  out += QuotedPrintable(msg.html);
  if (!out.ends_with("\r\n")) out += "\r\n";
  return out;
}

}  // namespace brenvoll::mailer
