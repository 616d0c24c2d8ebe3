// HCL files: attributes ("key = value"), blocks ("key [label ...] { ... }") that become
// nested sections, lists, objects, strings with escapes, heredocs ("<<EOF", "<<-EOF"),
// whole and floating-point numbers, booleans, and "#", "//" and "/* */" comments.
#include <charconv>
#include <optional>

#include "config/detail/formats/formats.h"
#include "utils/utf8.h"

namespace brenvoll::config::detail {
namespace {

enum class Tok {
  kEnd,
  kIdent,
  kString,
  kInt,
  kFloat,
  kBool,
  kLBrace,
  kRBrace,
  kLBrack,
  kRBrack,
  kAssign,
  kComma
};

// One token; the field that matches kind holds its value, and booleans also keep "true" or "false"
// in text. line and column mark where the token begins, both counted from 1.
struct Token {
  Tok kind = Tok::kEnd;
  std::string text;  // identifier, or the string's value
  int64_t integer = 0;
  double floating = 0;
  bool boolean = false;
  size_t line = 0, column = 0;
};

// Every byte from 0x80 up counts, so each byte of a multi-byte UTF-8 character can start or
// continue an identifier.
bool IsIdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
// After the first character, digits, '-' and '.' are allowed too, so "a.b-c1" is one identifier;
// the same test ends numbers and heredoc anchors.
bool IsIdentChar(char c) {
  return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
// Gives 0 to 15 for a hex digit and -1 otherwise; Escape reuses it for octal digits by rejecting
// values of 8 or more.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  // Skips blanks and comments, records where the token starts, then picks the token from its first
  // byte. A '-' starts a number only when a digit follows it at once, so "-x" is rejected as an
  // unexpected character, and so is a single '<' that does not begin "<<".
  Result<Token> Next() {
    if (Error e = SkipSpaceAndComments(); !e.ok()) return Fail(e);
    Token t;
    t.line = line_;
    t.column = Column();
    if (pos_ >= s_.size()) return t;
    char c = s_[pos_];
    auto single = [&](Tok k) {
      ++pos_;
      t.kind = k;
      return t;
    };
    switch (c) {
      case '{':
        return single(Tok::kLBrace);
      case '}':
        return single(Tok::kRBrace);
      case '[':
        return single(Tok::kLBrack);
      case ']':
        return single(Tok::kRBrack);
      case '=':
        return single(Tok::kAssign);
      case ',':
        return single(Tok::kComma);
      case '"':
        return String(t);
      case '<':
        if (s_.substr(pos_).starts_with("<<")) return Heredoc(t);
        break;
      default:
        break;
    }
    if ((c >= '0' && c <= '9') ||
        (c == '-' && pos_ + 1 < s_.size() && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9')) {
      return Number(t);
    }
    if (IsIdentStart(c)) {
      size_t start = pos_;
      while (pos_ < s_.size() && IsIdentChar(s_[pos_])) ++pos_;
      t.text = std::string(s_.substr(start, pos_ - start));
      // Only the whole words count as booleans; "trueish" stays an identifier.
      if (t.text == "true" || t.text == "false") {
        t.kind = Tok::kBool;
        t.boolean = t.text == "true";
      } else {
        t.kind = Tok::kIdent;
      }
      return t;
    }
    return Fail(ParseError(t.line, t.column, "unexpected character '" + std::string(1, c) + "'"));
  }

 private:
  // Counted in bytes from the start of the line, so a multi-byte character moves the column by
  // more than one.
  size_t Column() const { return pos_ - line_start_ + 1; }
  Error ErrorHere(std::string_view message) const { return ParseError(line_, Column(), message); }

  // Called once pos_ is already past the '\n', so the new line starts at pos_.
  void NewLine() {
    ++line_;
    line_start_ = pos_;
  }

  // A line comment stops before its '\n', so the next pass of the loop counts that line.
  Error SkipSpaceAndComments() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '\n') {
        ++pos_;
        NewLine();
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '#' || s_.substr(pos_).starts_with("//")) {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (s_.substr(pos_).starts_with("/*")) {
        size_t line = line_, column = Column();
        pos_ += 2;
        while (pos_ < s_.size() && !s_.substr(pos_).starts_with("*/")) {
          if (s_[pos_++] == '\n') NewLine();
        }
        if (pos_ >= s_.size()) return ParseError(line, column, "comment not terminated");
        pos_ += 2;
      } else {
        break;
      }
    }
    return Error();
  }

  // Scans the digits first and converts afterwards. A hex number takes no fraction or exponent,
  // and a decimal one becomes a float if it has either of them.
  Result<Token> Number(Token& t) {
    size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    bool hex = s_.substr(pos_).starts_with("0x") || s_.substr(pos_).starts_with("0X");
    bool is_float = false;
    if (hex) {
      pos_ += 2;
      while (pos_ < s_.size() && HexDigit(s_[pos_]) >= 0) ++pos_;
    } else {
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      // A '.' counts only when a digit follows it. In "1." the '.' stays behind, and because '.'
      // is an identifier character the check below then rejects the number.
      if (pos_ + 1 < s_.size() && s_[pos_] == '.' && s_[pos_ + 1] >= '0' && s_[pos_ + 1] <= '9') {
        is_float = true;
        ++pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      }
      if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
        size_t digits = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        if (digits == pos_) return Fail(ParseError(t.line, t.column, "exponent without digits"));
      }
    }
    std::string_view text = s_.substr(start, pos_ - start);
    // A number run straight into letters, such as "12ab", "0x1g" or "1.2.3", fails instead of
    // lexing as two tokens.
    if (pos_ < s_.size() && IsIdentChar(s_[pos_])) {
      return Fail(ParseError(t.line, t.column, "invalid number"));
    }
    if (is_float) {
      t.kind = Tok::kFloat;
      // from_chars reads the leading '-' itself, and a value too large for a double comes back as
      // an error.
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), t.floating);
      if (ec != std::errc() || end != text.data() + text.size()) {
        return Fail(ParseError(t.line, t.column, "number out of range: " + std::string(text)));
      }
      return t;
    }
    // The sign is taken off so the digits convert as an unsigned magnitude.
    bool negative = text.front() == '-';
    std::string_view digits = text.substr(negative ? 1 : 0);
    int base = 10;
    if (hex) {
      base = 16;
      digits.remove_prefix(2);
    } else if (digits.size() > 1 && digits[0] == '0') {
      base = 8;
      digits.remove_prefix(1);
    }
    uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    // An empty digit run catches "0x" with no hex digits after it.
    if (digits.empty() || ec == std::errc::invalid_argument ||
        end != digits.data() + digits.size()) {
      return Fail(ParseError(t.line, t.column, "invalid number: " + std::string(text)));
    }
    // A magnitude of 2^63 passes only with a minus sign, so -9223372036854775808 lexes and
    // 9223372036854775808 does not.
    if (ec == std::errc::result_out_of_range || magnitude > (uint64_t{1} << 63) ||
        (!negative && magnitude == (uint64_t{1} << 63))) {
      return Fail(ParseError(t.line, t.column, "number out of range: " + std::string(text)));
    }
    t.kind = Tok::kInt;
    // 0 - magnitude wraps in unsigned arithmetic, and the conversion to int64_t then yields the
    // negative value, including INT64_MIN for 2^63.
    t.integer = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return t;
  }

  // A double-quoted string. "${ ... }" is kept as written, quotes inside it included.
  Result<Token> String(Token& t) {
    ++pos_;
    std::string out;
    int interpolation = 0;
    while (true) {
      if (pos_ >= s_.size() || s_[pos_] == '\n') {
        return Fail(ParseError(t.line, t.column, "string not terminated"));
      }
      char c = s_[pos_];
      if (interpolation > 0) {
        if (c == '{') ++interpolation;
        if (c == '}') --interpolation;
        out += c;
        ++pos_;
        continue;
      }
      if (c == '"') {
        ++pos_;
        break;
      }
      if (c == '$' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '{') {
        interpolation = 1;
        out += "${";
        pos_ += 2;
        continue;
      }
      if (c != '\\') {
        out += c;
        ++pos_;
        continue;
      }
      if (Error e = Escape(out); !e.ok()) return Fail(e);
    }
    t.kind = Tok::kString;
    t.text = std::move(out);
    return t;
  }

  // pos_ is on the backslash when this is called, and at keeps its column for errors.
  Error Escape(std::string& out) {
    size_t at = Column();
    ++pos_;
    if (pos_ >= s_.size()) return ParseError(line_, at, "string not terminated");
    char c = s_[pos_++];
    switch (c) {
      case 'a':
        out += '\a';
        return Error();
      case 'b':
        out += '\b';
        return Error();
      case 'f':
        out += '\f';
        return Error();
      case 'n':
        out += '\n';
        return Error();
      case 'r':
        out += '\r';
        return Error();
      case 't':
        out += '\t';
        return Error();
      case 'v':
        out += '\v';
        return Error();
      case '\\':
        out += '\\';
        return Error();
      case '"':
        out += '"';
        return Error();
      default:
        break;
    }
    int digits = 0, base = 16;
    // pos_ goes back one so the first digit is read again as one of exactly three. "\101" gives
    // 65, and "\1" fails because three digits are required.
    if (c >= '0' && c <= '7') {
      --pos_;
      digits = 3, base = 8;
    } else if (c == 'x') {
      digits = 2;
    } else if (c == 'u') {
      digits = 4;
    } else if (c == 'U') {
      digits = 8;
    } else {
      return ParseError(line_, at, "unknown escape sequence \\" + std::string(1, c));
    }
    uint32_t value = 0;
    for (int i = 0; i < digits; ++i) {
      // Base 8 uses HexDigit too; d >= base rejects '8', '9' and letters.
      int d = pos_ < s_.size() ? HexDigit(s_[pos_]) : -1;
      if (d < 0 || d >= base) return ParseError(line_, at, "invalid escape sequence");
      value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
      ++pos_;
    }
    // Octal and \x escapes append a single raw byte. "\377" gives 0xFF and "\400" (256) is
    // rejected; two hex digits can never go above 0xFF.
    if (base == 8 || c == 'x') {
      if (value > 0xFF) return ParseError(line_, at, "octal escape above \\377");
      out += static_cast<char>(value);  // a byte, as written
      return Error();
    }
    if (!utils::AppendUtf8(out, value))
      return ParseError(line_, at, "escape of an invalid code point");
    return Error();
  }

  // <<ANCHOR or <<-ANCHOR, then lines up to one that holds only the anchor (for <<-
  // it may be indented, and the common indentation of the lines is taken off).
  Result<Token> Heredoc(Token& t) {
    pos_ += 2;
    bool indented = pos_ < s_.size() && s_[pos_] == '-';
    if (indented) ++pos_;
    size_t start = pos_;
    while (pos_ < s_.size() && IsIdentChar(s_[pos_])) ++pos_;
    std::string anchor(s_.substr(start, pos_ - start));
    // Nothing may follow the anchor on its line; "<<EOF " with a trailing space fails.
    if (anchor.empty() || pos_ >= s_.size() || (s_[pos_] != '\n' && s_[pos_] != '\r')) {
      return Fail(ParseError(t.line, t.column, "heredoc needs an anchor and then a line end"));
    }
    if (s_[pos_] == '\r') ++pos_;
    if (pos_ >= s_.size() || s_[pos_] != '\n') {
      return Fail(ParseError(t.line, t.column, "heredoc needs an anchor and then a line end"));
    }
    ++pos_;
    NewLine();
    std::vector<std::string_view> lines;
    while (true) {
      if (pos_ >= s_.size()) {
        return Fail(ParseError(t.line, t.column, "heredoc not terminated: no line " + anchor));
      }
      size_t end = s_.find('\n', pos_);
      if (end == std::string_view::npos) end = s_.size();
      std::string_view line = s_.substr(pos_, end - pos_);
      // CRLF files work: the '\r' is dropped before comparing or keeping a line.
      if (line.ends_with('\r')) line.remove_suffix(1);
      pos_ = end;
      std::string_view trimmed = line;
      if (indented) {
        while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) {
          trimmed.remove_prefix(1);
        }
      }
      if (trimmed == anchor) break;
      lines.push_back(line);
      if (pos_ < s_.size()) {
        ++pos_;
        NewLine();
      }
    }
    // For <<- the smallest indentation among non-blank lines is removed from every line, with a
    // space or a tab counting as one. Lines "    a" and "      b" give strip 4 and text "a\n
    // b\n".
    size_t strip = 0;
    if (indented) {
      strip = std::string_view::npos;
      for (std::string_view l : lines) {
        size_t n = l.find_first_not_of(" \t");
        if (n == std::string_view::npos) continue;  // blank lines do not count
        strip = std::min(strip, n);
      }
      // If every line is blank, nothing is stripped.
      if (strip == std::string_view::npos) strip = 0;
    }
    for (std::string_view l : lines) {
      // Each kept line gets a trailing "\n", the last one included, and an empty heredoc gives
      // empty text. A blank line shorter than strip becomes empty.
      t.text.append(l.substr(std::min(strip, l.size()))).append("\n");
    }
    t.kind = Tok::kString;
    return t;
  }

  std::string_view s_;
  size_t pos_ = 0, line_ = 1, line_start_ = 0;
};

// Works with one token of lookahead in tok_. Each method starts with tok_ on its first token and
// returns with tok_ on the first token after what it parsed.
class HclParser {
 public:
  explicit HclParser(std::string_view text) : lexer_(text) {}

  // Loads the first token before Body looks at tok_.
  Result<Value::Section> File() {
    if (Error e = Advance(); !e.ok()) return Fail(e);
    Value::Section root;
    if (Error e = Body(root, 0, true); !e.ok()) return Fail(e);
    return root;
  }

 private:
  Error Advance() {
    Result<Token> t = lexer_.Next();
    if (!t) return t.error();
    tok_ = std::move(*t);
    return Error();
  }
  // Names the current token for the "expected X, found Y" message.
  Error Unexpected(std::string_view wanted) const {
    std::string got;
    switch (tok_.kind) {
      case Tok::kEnd:
        got = "end of file";
        break;
      case Tok::kIdent:
        got = "'" + tok_.text + "'";
        break;
      case Tok::kString:
        got = "a string";
        break;
      case Tok::kInt:
      case Tok::kFloat:
        got = "a number";
        break;
      case Tok::kBool:
        got = tok_.boolean ? "true" : "false";
        break;
      case Tok::kLBrace:
        got = "'{'";
        break;
      case Tok::kRBrace:
        got = "'}'";
        break;
      case Tok::kLBrack:
        got = "'['";
        break;
      case Tok::kRBrack:
        got = "']'";
        break;
      case Tok::kAssign:
        got = "'='";
        break;
      case Tok::kComma:
        got = "','";
        break;
    }
    return ParseError(tok_.line, tok_.column, "expected " + std::string(wanted) + ", found " + got);
  }

  // Items up to the end of the file (top) or up to the closing brace (left in tok_).
  Error Body(Value::Section& out, int depth, bool top) {
    while (true) {
      if (tok_.kind == (top ? Tok::kEnd : Tok::kRBrace)) return Error();
      if (tok_.kind != Tok::kIdent && tok_.kind != Tok::kString) {
        return Unexpected(top ? "a key" : "a key or '}'");
      }
      std::vector<std::string> keys{tok_.text};
      if (Error e = Advance(); !e.ok()) return e;
      Value value;
      while (true) {
        if (tok_.kind == Tok::kAssign) {
          // Labels are allowed only on blocks, so "a b = 1" is rejected.
          if (keys.size() > 1) return Unexpected("'{' after block labels");
          if (Error e = Advance(); !e.ok()) return e;
          Result<Value> v = ParseValue(depth + 1);
          if (!v) return v.error();
          value = std::move(*v);
          break;
        }
        if (tok_.kind == Tok::kLBrace) {
          // The body stands inside the sections of the labels.
          Result<Value> v = Object(depth + static_cast<int>(keys.size()));
          if (!v) return v.error();
          value = std::move(*v);
          break;
        }
        if (tok_.kind == Tok::kIdent || tok_.kind == Tok::kString) {
          // Each label is one more section around the block's body.
          if (Error e = CheckDepth(depth + static_cast<int>(keys.size()) + 1); !e.ok()) return e;
          keys.push_back(tok_.text);
          if (Error e = Advance(); !e.ok()) return e;
          continue;
        }
        return Unexpected("'=' or '{' after a key");
      }
      // A block's labels are sections inside one another: a "b" { } is a.b.
      for (size_t i = keys.size() - 1; i > 0; --i) {
        Value::Section s;
        SetKey(s, keys[i], std::move(value));
        value = Value(std::move(s));
      }
      SetKey(out, keys[0], std::move(value));
      if (tok_.kind == Tok::kComma) {
        if (Error e = Advance(); !e.ok()) return e;
      }
    }
  }

  // The error points at the current token, the one that would go too deep.
  Error CheckDepth(int depth) const {
    if (depth <= kMaxDepth) return Error();
    return ParseError(tok_.line, tok_.column,
                      "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  }

  // Expects tok_ on '{'. Body stops on the matching '}', and the second Advance moves past it.
  Result<Value> Object(int depth) {
    if (Error e = CheckDepth(depth); !e.ok()) return Fail(e);
    if (Error e = Advance(); !e.ok()) return Fail(e);  // past "{"
    Value::Section s;
    if (Error e = Body(s, depth, false); !e.ok()) return Fail(e);
    if (Error e = Advance(); !e.ok()) return Fail(e);  // past "}"
    return Value(std::move(s));
  }

  // Scalars are taken from tok_ and then consumed here, while Object and List consume their own
  // tokens. A bare identifier is not a value, so "a = b" fails.
  Result<Value> ParseValue(int depth) {
    if (Error e = CheckDepth(depth); !e.ok()) return Fail(e);
    Value v;
    switch (tok_.kind) {
      case Tok::kString:
        v = Value(std::move(tok_.text));
        break;
      case Tok::kInt:
        v = Value::WholeNumber(tok_.integer);
        break;
      case Tok::kFloat:
        v = Value(tok_.floating);
        break;
      case Tok::kBool:
        v = Value(tok_.boolean);
        break;
      case Tok::kLBrace:
        return Object(depth);
      case Tok::kLBrack:
        return List(depth);
      default:
        return Fail(Unexpected("a value"));
    }
    if (Error e = Advance(); !e.ok()) return Fail(e);
    return v;
  }

  // A trailing comma is allowed, so "[1, 2,]" works and "[]" gives an empty list, while "[1 2]"
  // fails. Elements are one level deeper than the list.
  Result<Value> List(int depth) {
    if (Error e = Advance(); !e.ok()) return Fail(e);  // past "["
    Value::List l;
    while (tok_.kind != Tok::kRBrack) {
      Result<Value> v = ParseValue(depth + 1);
      if (!v) return v;
      l.push_back(std::move(*v));
      if (tok_.kind == Tok::kComma) {
        if (Error e = Advance(); !e.ok()) return Fail(e);
      } else if (tok_.kind != Tok::kRBrack) {
        return Fail(Unexpected("',' or ']'"));
      }
    }
    if (Error e = Advance(); !e.ok()) return Fail(e);  // past "]"
    return Value(std::move(l));
  }

  Lexer lexer_;
  Token tok_;
};

}  // namespace

// Any byte order mark is skipped first, and text that CheckUtf8Text rejects is never lexed.
Result<Value::Section> ParseHcl(std::string_view text) {
  text = SkipByteOrderMark(text);
  if (Error e = CheckUtf8Text(text); !e.ok()) return Fail(e);
  return HclParser(text).File();
}

}  // namespace brenvoll::config::detail
