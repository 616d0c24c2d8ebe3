#include "mailer/address.h"

#include <optional>

namespace brenvoll::mailer {

namespace {

bool IsAtext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '/':
    case '=':
    case '?':
    case '^':
    case '_':
    case '`':
    case '{':
    case '|':
    case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsVchar(char c) { return c >= 0x21 && c <= 0x7E; }
bool IsWsp(char c) { return c == ' ' || c == '\t'; }

bool IsDotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  char prev = 0;
  for (char c : s) {
    if (c == '.') {
      if (prev == '.') return false;
    } else if (!IsAtext(c)) {
      return false;
    }
    prev = c;
  }
  return true;
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Result<Address> Mailbox() {
    if (Error e = CheckCharacters()) return Fail(e);
    if (Error e = SkipCfws()) return Fail(e);
    if (AtEnd()) return Fail(Error::Plain("no address"));

    // A bare addr-spec first; when that does not take the whole text, a name-addr.
    size_t start = pos_;
    auto bare = AddrSpec();
    if (bare && SkipCfws().ok() && AtEnd()) return Address{"", *bare};
    // Why the text is no name-addr either: what went wrong with it as a bare addr-spec.
    Error bare_error = bare ? Error::Plain("expected single address") : bare.error();
    pos_ = start;

    std::string name;
    if (Peek() != '<') {
      auto phrase = Phrase();
      if (!phrase) return Fail(bare_error);
      name = *phrase;
    }
    if (!AtEnd() && Peek() == ':') return Fail(Error::Plain("group addresses are not supported"));
    if (AtEnd() || Peek() != '<')
      return Fail(name.empty() ? Error::Plain("no angle-addr") : bare_error);
    ++pos_;
    auto spec = AddrSpec();
    if (!spec) return Fail(spec.error());
    if (AtEnd() || Peek() != '>') return Fail(Error::Plain("unclosed angle-addr"));
    ++pos_;
    if (Error e = SkipCfws()) return Fail(e);
    if (!AtEnd()) return Fail(Error::Plain("expected single address"));
    return Address{std::move(name), std::move(*spec)};
  }

 private:
  bool AtEnd() const { return pos_ >= s_.size(); }
  char Peek() const { return s_[pos_]; }

  // Control characters (line breaks among them) and non-ASCII bytes never belong in
  // an address that goes into an SMTP command.
  Error CheckCharacters() const {
    for (char c : s_) {
      auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u >= 0x7F) {
        return Error::Plain(u >= 0x80 ? "non-ASCII character in address"
                                      : "control character in address");
      }
    }
    return {};
  }

  Error SkipCfws() {
    while (!AtEnd()) {
      if (IsWsp(Peek())) {
        ++pos_;
      } else if (Peek() == '(') {
        if (Error e = Comment()) return e;
      } else {
        break;
      }
    }
    return {};
  }

  Error Comment() {
    int depth = 0;
    while (!AtEnd()) {
      char c = s_[pos_++];
      if (c == '\\') {
        if (AtEnd()) break;
        ++pos_;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) return {};
      }
    }
    return Error::Plain("unterminated comment");
  }

  // quoted-string; the content without quotes and escapes.
  Result<std::string> QuotedString() {
    ++pos_;  // the opening quotation mark
    std::string out;
    while (!AtEnd()) {
      char c = s_[pos_++];
      if (c == '"') return out;
      if (c == '\\') {
        if (AtEnd()) break;
        out += s_[pos_++];
      } else {
        out += c;
      }
    }
    return Fail(Error::Plain("unterminated quoted-string"));
  }

  // Atoms with dots in between (dot-atom, also the obsolete phrase form "John Q. Doe").
  std::string DotAtomText() {
    size_t start = pos_;
    while (!AtEnd() && (IsAtext(Peek()) || Peek() == '.')) ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }

  Result<std::string> Phrase() {
    std::string out;
    bool any = false;
    while (!AtEnd()) {
      std::string word;
      if (Peek() == '"') {
        auto q = QuotedString();
        if (!q) return Fail(q.error());
        word = *q;
      } else if (IsAtext(Peek()) || (any && Peek() == '.')) {
        word = DotAtomText();
      } else {
        break;
      }
      if (any) out += ' ';
      out += word;
      any = true;
      if (Error e = SkipCfws()) return Fail(e);
    }
    if (!any) return Fail(Error::Plain("no angle-addr"));
    return out;
  }

  Result<std::string> AddrSpec() {
    if (Error e = SkipCfws()) return Fail(e);
    std::string local;
    if (!AtEnd() && Peek() == '"') {
      auto q = QuotedString();
      if (!q) return Fail(q.error());
      local = IsDotAtom(*q) ? *q : Requote(*q);
    } else {
      local = DotAtomText();
      if (local.empty()) return Fail(Error::Plain("no local part in addr-spec"));
      if (!IsDotAtom(local)) return Fail(Error::Plain("invalid local part in addr-spec"));
    }
    if (Error e = SkipCfws()) return Fail(e);
    if (AtEnd() || Peek() != '@') return Fail(Error::Plain("missing @ in addr-spec"));
    ++pos_;
    if (Error e = SkipCfws()) return Fail(e);
    std::string domain;
    if (!AtEnd() && Peek() == '[') {
      size_t start = pos_++;
      while (!AtEnd() && Peek() != ']') {
        char c = Peek();
        if (c == '[' || c == '\\' || !(IsVchar(c) || IsWsp(c))) {
          return Fail(Error::Plain("invalid domain literal in addr-spec"));
        }
        ++pos_;
      }
      if (AtEnd()) return Fail(Error::Plain("unterminated domain literal in addr-spec"));
      ++pos_;
      domain = std::string(s_.substr(start, pos_ - start));
    } else {
      domain = DotAtomText();
      if (domain.empty()) return Fail(Error::Plain("no domain in addr-spec"));
      if (!IsDotAtom(domain)) return Fail(Error::Plain("invalid domain in addr-spec"));
    }
    if (Error e = SkipCfws()) return Fail(e);
    return local + "@" + domain;
  }

  static std::string Requote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
    return out;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

Result<Address> ParseAddress(std::string_view text) { return Parser(text).Mailbox(); }

}  // namespace brenvoll::mailer
