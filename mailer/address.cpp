/*
 * Turns one RFC 5322 mailbox text into a display name and an addr-spec, and separately checks such
 * an addr-spec against the stricter RFC 5321 Mailbox grammar. ParseAddress runs a one-shot Parser.
 * The Parser is a cursor over the input that first tries the whole text as a bare addr-spec and,
 * when that fails, rewinds and reads it as a phrase followed by an angle-addr. The parser
 * normalizes the local part: quotes are dropped when the content is a dot-atom and otherwise
 * rebuilt with escapes. CheckSmtpMailbox splits that output at its first unquoted "@", checks
 * lengths, then passes each half to the validators for quoted strings, dot-atoms, host names and
 * IPv4 or IPv6 literals.
 */
#include "mailer/address.h"

#include <arpa/inet.h>

#include <optional>

namespace brenvoll::mailer {

namespace {

// RFC 5322 atext: ASCII letters, digits and these symbols. Dot, "@", quotes, brackets, parentheses
// and blanks are left out, which is what makes DotAtomText and Phrase stop at "@", "<", "(" and
// spaces.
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

// Dots only as separators: "a.b" passes, while "", ".a", "a." and "a..b" do not.
bool IsDotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  // prev starts as NUL so the first character never counts as following a dot; a leading dot is
  // already refused above.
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

// Single-use cursor: each method reads from pos_ and moves it forward, and on failure leaves it
// wherever it stopped. Mailbox rewinds it once, to retry the text as a name-addr.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Result<Address> Mailbox() {
    // Runs over the whole text before any parsing, so a CR or LF anywhere refuses the address,
    // even inside a quoted string or a comment.
    if (Error e = CheckCharacters(); !e.ok()) return Fail(e);
    if (Error e = SkipCfws(); !e.ok()) return Fail(e);
    // Empty text, blank text and text of comments alone all end here.
    if (AtEnd()) return Fail(Error::Plain("no address"));

    // A bare addr-spec first; when that does not take the whole text, a name-addr.
    size_t start = pos_;
    auto bare = AddrSpec();
    // The ok() sits inside the condition, so a trailing unterminated comment does not return its
    // own error: "r@x (open" falls through and reports "expected single address".
    if (bare && SkipCfws().ok() && AtEnd()) return Address{"", *bare};
    // Why the text is no name-addr either: what went wrong with it as a bare addr-spec.
    Error bare_error = bare ? Error::Plain("expected single address") : bare.error();
    // Rewind so the phrase is read from where the addr-spec was; whatever the bare try consumed is
    // read again.
    pos_ = start;

    std::string name;
    if (Peek() != '<') {
      auto phrase = Phrase();
      // The phrase's own error gives way to the bare one: "@example.com" has no phrase and reports
      // "no local part in addr-spec".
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
    if (Error e = SkipCfws(); !e.ok()) return Fail(e);
    // Text after ">", such as a second address, is refused, so each call yields exactly one
    // mailbox.
    if (!AtEnd()) return Fail(Error::Plain("expected single address"));
    return Address{std::move(name), std::move(*spec)};
  }

 private:
  bool AtEnd() const { return pos_ >= s_.size(); }
  // No bounds check here; every caller tests AtEnd first or has just seen that a character is
  // there.
  char Peek() const { return s_[pos_]; }

  // Control characters (line breaks among them) and non-ASCII bytes never belong in
  // an address that goes into an SMTP command.
  Error CheckCharacters() const {
    for (char c : s_) {
      auto u = static_cast<unsigned char>(c);
      // Tab is the only control character let through, since it is a blank in folding white space;
      // DEL (0x7F) counts as a control character.
      if ((u < 0x20 && c != '\t') || u >= 0x7F) {
        return Error::Plain(u >= 0x80 ? "non-ASCII character in address"
                                      : "control character in address");
      }
    }
    return {};
  }

  // Skips blanks and comments in any mix and leaves pos_ on the first other character. It fails
  // only when a comment is unterminated.
  Error SkipCfws() {
    while (!AtEnd()) {
      if (IsWsp(Peek())) {
        ++pos_;
      } else if (Peek() == '(') {
        if (Error e = Comment(); !e.ok()) return e;
      } else {
        break;
      }
    }
    return {};
  }

  // Entered with pos_ on "(". depth counts nesting, so "(a (b) c)" returns only after the last
  // ")". A backslash takes the next character literally, so an escaped ")" does not close.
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
    // Reached when the input ends while depth is still above zero, or right after a trailing
    // backslash.
    return Error::Plain("unterminated comment");
  }

  // quoted-string; the content without quotes and escapes.
  Result<std::string> QuotedString() {
    ++pos_;  // the opening quotation mark
    std::string out;
    while (!AtEnd()) {
      char c = s_[pos_++];
      if (c == '"') return out;
      // quoted-pair: the backslash is dropped and the next character kept as it is, so the escaped
      // text a\"b yields a"b.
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
    // Takes atext and dots in any order without checking where the dots stand; callers that need a
    // dot-atom check the result with IsDotAtom.
    size_t start = pos_;
    while (!AtEnd() && (IsAtext(Peek()) || Peek() == '.')) ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }

  // Words are quoted strings or dot-atom runs, joined by one space whatever CFWS stood between
  // them. A dot may start a word only after the first word, so "John Q . Public" gives "John Q .
  // Public".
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
      if (Error e = SkipCfws(); !e.ok()) return Fail(e);
    }
    // Reached only when the first character is neither a quote nor atext; Mailbox replaces this
    // text with its bare error.
    if (!any) return Fail(Error::Plain("no angle-addr"));
    return out;
  }

  Result<std::string> AddrSpec() {
    if (Error e = SkipCfws(); !e.ok()) return Fail(e);
    std::string local;
    if (!AtEnd() && Peek() == '"') {
      auto q = QuotedString();
      if (!q) return Fail(q.error());
      // A quoted local part whose content is a valid dot-atom loses its quotes ("\"plain\""
      // becomes plain). Any other content is requoted, so the result does not depend on how the
      // input escaped it.
      local = IsDotAtom(*q) ? *q : Requote(*q);
    } else {
      local = DotAtomText();
      if (local.empty()) return Fail(Error::Plain("no local part in addr-spec"));
      // Refuses dot placement that DotAtomText let through, such as "a..b".
      if (!IsDotAtom(local)) return Fail(Error::Plain("invalid local part in addr-spec"));
    }
    if (Error e = SkipCfws(); !e.ok()) return Fail(e);
    if (AtEnd() || Peek() != '@') return Fail(Error::Plain("missing @ in addr-spec"));
    ++pos_;
    if (Error e = SkipCfws(); !e.ok()) return Fail(e);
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
    // Trailing CFWS is consumed so that the caller's AtEnd or ">" test sees the next token.
    if (Error e = SkipCfws(); !e.ok()) return Fail(e);
    return local + "@" + domain;
  }

  // Wraps s in quotes and escapes only the quote and the backslash: john doe becomes "john doe",
  // and a"b becomes "a\"b".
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

bool IsLetDig(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// RFC 5321 Domain: labels of letters, digits and hyphens, no hyphen at either end.
bool IsHostName(std::string_view s) {
  if (s.empty()) return false;
  while (true) {
    // Each pass takes one label up to the next dot. A trailing or doubled dot yields an empty
    // label and fails, so "example.com." is refused; label length is not limited here.
    size_t dot = s.find('.');
    std::string_view label = s.substr(0, dot);
    if (label.empty() || !IsLetDig(label.front()) || !IsLetDig(label.back())) return false;
    for (char c : label) {
      if (!IsLetDig(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

// Snum 3("." Snum), each Snum one to three digits up to 255.
bool IsIpv4Literal(std::string_view s) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s.front() != '.') return false;
      s.remove_prefix(1);
    }
    size_t digits = 0;
    int value = 0;
    // Up to four digits are read, so a fourth digit is seen and refused while value stays at most
    // 9999.
    while (digits < s.size() && digits < 4 && s[digits] >= '0' && s[digits] <= '9') {
      value = value * 10 + (s[digits] - '0');
      ++digits;
    }
    // Leading zeros are allowed within three digits: "001" passes, "0001" does not.
    if (digits == 0 || digits > 3 || value > 255) return false;
    s.remove_prefix(digits);
  }
  // Anything after the fourth part, such as ".5" or a blank, refuses the literal.
  return s.empty();
}

// IPv6-addr of RFC 5321: what inet_pton takes, where "::" stands for at least two
// groups, so at most six others go with it (an IPv4 tail counts as two).
bool IsIpv6Literal(std::string_view s) {
  if (s.size() >= INET6_ADDRSTRLEN) return false;
  std::string text(s);
  unsigned char bytes[16];
  if (inet_pton(AF_INET6, text.c_str(), bytes) != 1) return false;
  // Without "::", inet_pton has already required the full set of groups.
  if (text.find("::") == std::string::npos) return true;
  size_t groups = 0;
  for (size_t pos = 0; pos <= text.size();) {
    size_t end = text.find(':', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view group = std::string_view(text).substr(pos, end - pos);
    if (!group.empty()) groups += group.find('.') == std::string_view::npos ? 1 : 2;
    pos = end + 1;
  }
  return groups <= 6;
}

bool IsAddressLiteral(std::string_view s) {
  // Only the bracketed forms are taken. After the brackets are stripped, a case-insensitive
  // "IPv6:" tag followed by at least one character goes to IsIpv6Literal, and anything else must
  // be dotted IPv4, so "x400:c=gb" fails.
  if (s.size() < 2 || s.front() != '[' || s.back() != ']') return false;
  s = s.substr(1, s.size() - 2);
  // The tag is matched without regard to case, as every ABNF literal.
  if (s.size() > 5 && (s[0] == 'I' || s[0] == 'i') && (s[1] == 'P' || s[1] == 'p') &&
      (s[2] == 'V' || s[2] == 'v') && s[3] == '6' && s[4] == ':') {
    return IsIpv6Literal(s.substr(5));
  }
  return IsIpv4Literal(s);
}

// Quoted-string of RFC 5321: qtextSMTP and quoted pairs, printable ASCII and blanks.
bool IsSmtpQuotedString(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    char c = s[i];
    // Where char is signed, bytes above 0x7F are negative and fail the first test.
    if (c < 0x20 || c > 0x7E) return false;
    if (c == '"') return false;
    if (c == '\\') {
      // A backslash needs a following character that is not the closing quote, so a string ending
      // in an escaped quote before its last quote is refused.
      if (i + 2 >= s.size()) return false;
      ++i;
      if (s[i] < 0x20 || s[i] > 0x7E) return false;
    }
  }
  return true;
}

}  // namespace

// A fresh Parser per call, so calls share no state.
Result<Address> ParseAddress(std::string_view text) { return Parser(text).Mailbox(); }

Error CheckSmtpMailbox(std::string_view address) {
  // The local part ends at the first "@" outside quotation marks.
  size_t at = 0;
  // The scan is quote-aware: inside quotes a backslash skips the next character, so "a\"@b"@c
  // splits at the "@" before c.
  for (bool quoted = false; at < address.size(); ++at) {
    char c = address[at];
    if (quoted && c == '\\') {
      ++at;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '@' && !quoted) {
      break;
    }
  }
  if (at >= address.size()) return Error::Plain("missing @ in addr-spec");
  std::string_view local = address.substr(0, at);
  std::string_view domain = address.substr(at + 1);
  // RFC 5321 4.5.3.1: the most a server must take; the path is the address with its
  // angle brackets.
  if (local.size() > 64) return Error::Plain("local part over 64 octets for SMTP");
  if (domain.size() > 255) return Error::Plain("domain over 255 octets for SMTP");
  // The path "<...>" may be 256 octets, so the address may be 254: 64 + 1 + 189 = 254 passes,
  // while 255 fails. The checks run local part, then domain, then total, so an overlong domain
  // reports the domain error first.
  if (address.size() + 2 > 256) return Error::Plain("address over 254 octets for SMTP");
  // A local part that starts with a quote must be one whole SMTP quoted string; any other must be
  // a dot-string, checked with the same IsDotAtom as parsing.
  bool local_ok = local.starts_with('"') ? IsSmtpQuotedString(local) : IsDotAtom(local);
  if (!local_ok) return Error::Plain("invalid local part for SMTP");
  if (domain.starts_with('[')) {
    if (!IsAddressLiteral(domain)) return Error::Plain("invalid address literal for SMTP");
  } else if (!IsHostName(domain)) {
    return Error::Plain("invalid domain for SMTP");
  }
  return {};
}

}  // namespace brenvoll::mailer
