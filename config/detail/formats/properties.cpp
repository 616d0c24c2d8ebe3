// Properties files: "key = value" or "key: value" lines (a blank also ends the key),
// "#" and "!" comment lines, a backslash at the end of a line continues it, the usual
// escapes, UTF-8 text. Dotted keys become nested sections, every value is text, and
// "${key}" in a value stands for that key's value.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "config/detail/formats/formats.h"
#include "utils/utf8.h"

namespace brenvoll::config::detail {
namespace {

// "a=${b}${b}", "b=${c}${c}" ... doubles at every step; stop long before memory runs out.
// Only what references add counts: a long value as written is no threat.
constexpr size_t kMaxExpanded = 1 << 20;
// ... and many keys that each name one such value would add up to gigabytes.
constexpr size_t kMaxTotal = 16 << 20;

struct Entry {
  std::string key, value;
  size_t line;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<std::vector<Entry>> Read() {
    std::vector<Entry> entries;
    while (pos_ < text_.size()) {
      size_t first_line = line_;
      std::string logical = LogicalLine();
      std::string_view l = logical;
      size_t i = 0;
      while (i < l.size() && IsBlank(l[i])) ++i;
      if (i == l.size() || l[i] == '#' || l[i] == '!') continue;
      Entry e{.key = {}, .value = {}, .line = first_line};
      // The key ends at the first unescaped "=", ":" or blank.
      size_t k = i;
      while (k < l.size() && l[k] != '=' && l[k] != ':' && !IsBlank(l[k]))
        k += l[k] == '\\' ? 2 : 1;
      k = std::min(k, l.size());
      size_t v = k;
      while (v < l.size() && IsBlank(l[v])) ++v;
      if (v < l.size() && (l[v] == '=' || l[v] == ':')) ++v;
      while (v < l.size() && IsBlank(l[v])) ++v;
      Result<std::string> key = Unescape(l.substr(i, k - i), first_line);
      if (!key) return Fail(key.error());
      Result<std::string> value = Unescape(l.substr(v), first_line);
      if (!value) return Fail(value.error());
      e.key = std::move(*key);
      e.value = std::move(*value);
      entries.push_back(std::move(e));
    }
    return entries;
  }

 private:
  // One line of the file with continuations joined (the backslash, the line end and
  // the next line's leading blanks dropped).
  std::string LogicalLine() {
    std::string out;
    while (true) {
      size_t start = pos_;
      while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
      std::string_view natural = text_.substr(start, pos_ - start);
      if (pos_ < text_.size()) {
        if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
        ++pos_;
        ++line_;
      }
      bool is_comment = false;
      if (out.empty()) {
        size_t i = 0;
        while (i < natural.size() && IsBlank(natural[i])) ++i;
        is_comment = i < natural.size() && (natural[i] == '#' || natural[i] == '!');
      } else {
        while (!natural.empty() && IsBlank(natural.front())) natural.remove_prefix(1);
      }
      size_t backslashes = 0;
      while (backslashes < natural.size() && natural[natural.size() - 1 - backslashes] == '\\') {
        ++backslashes;
      }
      // An odd count means the last backslash escapes the line end; comments never continue.
      if (is_comment || backslashes % 2 == 0 || pos_ >= text_.size()) {
        out.append(natural);
        return out;
      }
      out.append(natural.substr(0, natural.size() - 1));
    }
  }

  static Result<std::string> Unescape(std::string_view s, size_t line) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '\\') {
        out += s[i];
        continue;
      }
      if (++i == s.size()) break;  // a lone backslash at the very end of the file
      switch (s[i]) {
        case 't':
          out += '\t';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          char32_t cp = 0;
          if (i + 4 >= s.size()) {
            return Fail(ParseError(line, 0, "\\u needs four hex digits"));
          }
          for (size_t j = 1; j <= 4; ++j) {
            char c = s[i + j];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) return Fail(ParseError(line, 0, "\\u needs four hex digits"));
            cp = cp * 16 + static_cast<char32_t>(d);
          }
          i += 4;
          if (cp == 0 || !utils::AppendUtf8(out, cp)) {
            return Fail(ParseError(line, 0, "\\u escape of a character that cannot stand alone"));
          }
          break;
        }
        default:
          out += s[i];  // any other escaped character stands for itself
      }
    }
    return out;
  }

  std::string_view text_;
  size_t pos_ = 0, line_ = 1;
};

// Replaces every "${key}" by the referenced value, itself expanded first. Keys match
// without regard to case, as everywhere else in the settings.
class Expander {
 public:
  explicit Expander(const std::vector<Entry>& entries) {
    for (size_t i = 0; i < entries.size(); ++i) latest_[FoldKey(entries[i].key)] = i;
    entries_ = &entries;
  }

  Result<std::string> Value(size_t index) {
    const Entry& e = (*entries_)[index];
    if (e.value.find("${") == std::string::npos) return e.value;  // nothing to replace
    auto memo = done_.find(index);
    if (memo != done_.end()) return memo->second;
    if (active_.contains(index)) {
      return Fail(ParseError(e.line, 0, "circular reference through key \"" + e.key + "\""));
    }
    if (active_.size() >= static_cast<size_t>(kMaxDepth)) {
      return Fail(ParseError(
          e.line, 0, "references nested deeper than " + std::to_string(kMaxDepth) + " levels"));
    }
    active_[index] = true;
    std::string out;
    const std::string& v = e.value;
    for (size_t i = 0; i < v.size();) {
      size_t open = v.find("${", i);
      if (open == std::string::npos) {
        out.append(v, i);
        break;
      }
      size_t close = v.find('}', open + 2);
      if (close == std::string::npos) {
        out.append(v, i);  // no closing brace: not a reference
        break;
      }
      out.append(v, i, open - i);
      std::string name = v.substr(open + 2, close - open - 2);
      auto target = latest_.find(FoldKey(name));
      if (target == latest_.end()) {
        return Fail(ParseError(e.line, 0, "reference ${" + name + "} to a key that is not set"));
      }
      Result<std::string> sub = Value(target->second);
      if (!sub) return sub;
      out += *sub;
      i = close + 1;
      // What the references added so far: the text beyond the part of the value read.
      if (out.size() > i + kMaxExpanded) {
        return Fail(ParseError(e.line, 0, "value grows beyond 1 MiB through references"));
      }
    }
    active_.erase(index);
    if (out.size() > v.size()) total_ += out.size() - v.size();
    if (total_ > kMaxTotal) {
      return Fail(ParseError(e.line, 0, "values grow beyond 16 MiB through references"));
    }
    done_[index] = out;
    return out;
  }

 private:
  const std::vector<Entry>* entries_;
  std::unordered_map<std::string, size_t> latest_;
  std::unordered_map<size_t, bool> active_;
  std::unordered_map<size_t, std::string> done_;
  size_t total_ = 0;
};

}  // namespace

Result<Value::Section> ParseProperties(std::string_view text) {
  text = SkipByteOrderMark(text);
  if (Error e = CheckUtf8Text(text); !e.ok()) return Fail(e);
  Result<std::vector<Entry>> entries = Reader(text).Read();
  if (!entries) return Fail(entries.error());
  Expander expander(*entries);
  Value::Section root;
  for (size_t i = 0; i < entries->size(); ++i) {
    Result<std::string> value = expander.Value(i);
    if (!value) return Fail(value.error());
    // "a.b.c" becomes c in section b of section a; a later line for the same place wins,
    // also over a section or a plain value that stood there.
    const std::string& key = (*entries)[i].key;
    if (std::count(key.begin(), key.end(), '.') >= kMaxDepth) {
      return Fail(ParseError((*entries)[i].line, 0,
                             "key nested deeper than " + std::to_string(kMaxDepth) + " levels"));
    }
    Value::Section* section = &root;
    size_t start = 0;
    for (size_t dot; (dot = key.find('.', start)) != std::string::npos; start = dot + 1) {
      Value& next = (*section)[FoldKey(key.substr(start, dot - start))];
      if (!next.is_section()) next = Value(Value::Section());
      section = &next.section();
    }
    (*section)[FoldKey(key.substr(start))] = Value(std::move(*value));
  }
  return root;
}

}  // namespace brenvoll::config::detail
