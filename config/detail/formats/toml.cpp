// TOML through toml++. Integers stay integers; dates and times are kept as their
// TOML text.
#include <toml++/toml.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "config/detail/formats/formats.h"

namespace brenvoll::config::detail {
namespace {

template <typename T>
std::string TomlText(const T& v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

Value Convert(const toml::node& node, int depth);

Value::Section ConvertTable(const toml::table& table, int depth) {
  Value::Section s;
  for (const auto& [k, v] : table) SetKey(s, k.str(), Convert(v, depth + 1));
  return s;
}

Value Convert(const toml::node& node, int depth) {
  switch (node.type()) {
    case toml::node_type::table:
      return Value(ConvertTable(*node.as_table(), depth));
    case toml::node_type::array: {
      Value::List l;
      for (const auto& item : *node.as_array()) l.push_back(Convert(item, depth + 1));
      return Value(std::move(l));
    }
    case toml::node_type::string:
      return Value(node.as_string()->get());
    case toml::node_type::integer:
      return Value(node.as_integer()->get());
    case toml::node_type::floating_point:
      return Value(node.as_floating_point()->get());
    case toml::node_type::boolean:
      return Value(node.as_boolean()->get());
    case toml::node_type::date:
      return Value(TomlText(node.as_date()->get()));
    case toml::node_type::time:
      return Value(TomlText(node.as_time()->get()));
    case toml::node_type::date_time:
      return Value(TomlText(node.as_date_time()->get()));
    default:
      return Value();
  }
}

// toml++ bounds the nesting of arrays and inline tables, but not the tables that
// dotted keys and table headers make: "a.a.a…a = 1" with 30,000 parts nests as deep,
// and toml++ (like the conversion here) recurses through it. This scan finds how deep
// every key and header would nest before toml++ sees the text. It knows just enough
// of TOML for that (strings, comments, headers, keys, arrays, inline tables); text it
// does not understand is left to toml++ to refuse.
class DepthScan {
 public:
  explicit DepthScan(std::string_view text) : s_(text) {}

  Error Run() {
    // Tables open around the current position: the header's, then those of inline tables.
    int base = 1;
    struct Open {
      bool table;
      int depth;
    };
    std::vector<Open> open;
    bool want_key = true;  // at the start of a line, or after "{" or "," in an inline table
    int depth = base;      // of the value that comes next
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '\n') {
        ++pos_;
        NewLine();
        if (open.empty()) want_key = true;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
        continue;
      }
      if (c == '#') {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
        continue;
      }
      if (want_key && open.empty() && c == '[') {
        // [a.b] nests a table as deep as its parts; [[a.b]] one more, for the list.
        size_t line = line_, column = Column();
        bool list = s_.substr(pos_).starts_with("[[");
        pos_ += list ? 2 : 1;
        base = 1 + KeyParts() + (list ? 1 : 0);
        if (Error e = Check(base, line, column); !e.ok()) return e;
        want_key = false;
        continue;
      }
      if (want_key && (IsBare(c) || c == '"' || c == '\'')) {
        size_t line = line_, column = Column();
        int outer = open.empty() ? base : open.back().depth;
        depth = outer + KeyParts() - 1;  // the tables of the leading parts hold the value
        if (Error e = Check(depth, line, column); !e.ok()) return e;
        want_key = false;
        continue;
      }
      if (c == '"' || c == '\'') {
        SkipString();
        continue;
      }
      if (c == '{' || c == '[') {
        size_t line = line_, column = Column();
        ++pos_;
        open.push_back({c == '{', depth + 1});
        if (Error e = Check(depth + 1, line, column); !e.ok()) return e;
        if (c == '{') {
          want_key = true;
        } else {
          depth = open.back().depth;
        }
        continue;
      }
      if (c == '}' || c == ']') {
        ++pos_;
        if (!open.empty()) open.pop_back();
        depth = open.empty() ? base : open.back().depth;
        continue;
      }
      if (c == ',') {
        ++pos_;
        if (!open.empty()) {
          want_key = open.back().table;
          depth = open.back().depth;
        }
        continue;
      }
      ++pos_;  // "=", a number, a date, a word: nothing nests there
    }
    return Error();
  }

 private:
  static bool IsBare(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  }
  size_t Column() const { return pos_ - line_start_ + 1; }
  void NewLine() {
    ++line_;
    line_start_ = pos_;
  }
  static Error Check(int depth, size_t line, size_t column) {
    if (depth <= kMaxDepth) return Error();
    return ParseError(line, column, "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  }

  // The parts of a dotted key from the current position, which is left behind it.
  int KeyParts() {
    int parts = 0;
    while (pos_ < s_.size()) {
      while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
      if (pos_ >= s_.size()) break;
      char c = s_[pos_];
      if (c == '"' || c == '\'') {
        SkipString();
      } else if (IsBare(c)) {
        while (pos_ < s_.size() && IsBare(s_[pos_])) ++pos_;
      } else {
        break;
      }
      ++parts;
      while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
      if (pos_ >= s_.size() || s_[pos_] != '.') break;
      ++pos_;
    }
    return std::max(parts, 1);
  }

  // A basic or literal string, one line or several ("""…""", '''…''').
  void SkipString() {
    char q = s_[pos_];
    std::string_view triple = q == '"' ? "\"\"\"" : "'''";
    if (s_.substr(pos_).starts_with(triple)) {
      pos_ += 3;
      while (pos_ < s_.size() && !s_.substr(pos_).starts_with(triple)) {
        if (s_[pos_] == '\n') {
          ++pos_;
          NewLine();
        } else if (q == '"' && s_[pos_] == '\\' && pos_ + 1 < s_.size() && s_[pos_ + 1] != '\n') {
          pos_ += 2;
        } else {
          ++pos_;
        }
      }
      pos_ = std::min(s_.size(), pos_ + 3);
      while (pos_ < s_.size() && s_[pos_] == q) ++pos_;  // up to two quotes end the text
      return;
    }
    ++pos_;
    while (pos_ < s_.size() && s_[pos_] != q && s_[pos_] != '\n') {
      if (q == '"' && s_[pos_] == '\\' && pos_ + 1 < s_.size() && s_[pos_ + 1] != '\n') ++pos_;
      ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == q) ++pos_;
  }

  std::string_view s_;
  size_t pos_ = 0, line_ = 1, line_start_ = 0;
};

}  // namespace

Result<Value::Section> ParseToml(std::string_view text) {
  if (Error e = DepthScan(text).Run(); !e.ok()) return Fail(e);
  try {
    toml::table table = toml::parse(text);
    return ConvertTable(table, 1);
  } catch (const toml::parse_error& e) {
    const toml::source_position& at = e.source().begin;
    return Fail(ParseError(at.line, at.column, e.description()));
  } catch (const std::exception& e) {
    return Fail(Error::Plain(e.what()));
  }
}

}  // namespace brenvoll::config::detail
