// JSON through nlohmann-json's event parser. Every number is kept as floating-point.
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/detail/formats/formats.h"

namespace brenvoll::config::detail {
namespace {

using Json = nlohmann::json;

struct Position {
  size_t line = 1, column = 1;
};

// The parser keeps no stack of its own, but a file of a million "[" would still cost
// gigabytes before failing; refuse deep nesting before parsing. Also finds
// where the top-level value starts, for the error when it is not an object.
Error CheckNesting(std::string_view text, Position& first) {
  Position pos;
  int depth = 0;
  bool in_string = false, escaped = false, seen_value = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) {
        return ParseError(pos.line, pos.column,
                          "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
    if (!seen_value && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      seen_value = true;
      first = pos;
    }
    if (c == '\n') {
      ++pos.line;
      pos.column = 1;
    } else {
      ++pos.column;
    }
  }
  return Error();
}

// Builds the tree from the parser's events, without a document in between. Within
// one object a repeated key replaces the earlier value in its place; the keys are then
// folded in file order, so of two keys that differ only in case the later wins
// (two sections are merged).
class Builder final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return Add(Value()); }
  bool boolean(bool b) override { return Add(Value(b)); }
  bool number_integer(number_integer_t n) override { return Add(Value(static_cast<double>(n))); }
  bool number_unsigned(number_unsigned_t n) override { return Add(Value(static_cast<double>(n))); }
  bool number_float(number_float_t d, const string_t&) override { return Add(Value(d)); }
  bool string(string_t& s) override { return Add(Value(std::move(s))); }
  bool binary(binary_t&) override { return Add(Value()); }

  bool start_object(std::size_t) override {
    if (frames_.empty() && (done_ || top_not_object_)) return Skip();
    frames_.emplace_back().is_object = true;
    return true;
  }
  bool key(string_t& k) override {
    if (skipping_) return true;
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override {
    if (frames_.empty()) return Skip();
    frames_.emplace_back().is_object = false;
    return true;
  }
  bool end_array() override { return Close(); }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& e) override {
    // what() reads "[json.exception.parse_error.101] parse error at line 1, column 2: ...".
    std::string msg = e.what();
    if (size_t at = msg.find("line "); at != std::string::npos) {
      msg.erase(0, at);
    } else {
      msg = "byte " + std::to_string(position) + ": " + msg;
    }
    error_ = Error::Plain(std::move(msg));
    return false;
  }

  Error error() const { return error_; }
  // True when the top-level value was something else than an object or null.
  bool top_not_object() const { return top_not_object_; }
  Value::Section Take() { return std::move(root_); }

 private:
  struct Frame {
    bool is_object = true;
    // Objects go straight into `section` while every key is new once folded, with
    // the order of the keys, and the raw keys that were not in folded form. When two
    // keys meet, the object is read the slow way from `members` in file order: a
    // repeated key replaces its earlier value in place, then the keys are folded in
    // order.
    Value::Section section;
    std::vector<Value::Section::iterator> order;
    std::vector<std::pair<size_t, std::string>> cased;
    bool slow = false;
    std::vector<std::pair<std::string, Value>> members;
    Value::List items;  // arrays
    std::string key;
  };

  static Value::Section MakeSectionWithRepeats(
      std::vector<std::pair<std::string, Value>>& members) {
    std::vector<std::pair<std::string, Value>> unique;
    std::unordered_map<std::string_view, size_t> index;
    for (auto& [k, member] : members) {
      auto [it, fresh] = index.try_emplace(k, unique.size());
      if (fresh) {
        unique.emplace_back(k, std::move(member));
      } else {
        unique[it->second].second = std::move(member);
      }
    }
    Value::Section s;
    for (auto& [k, member] : unique) SetKey(s, k, std::move(member));
    return s;
  }

  // A value that is not an object at the top: read on for syntax errors, keep nothing.
  bool Skip() {
    top_not_object_ = true;
    skipping_ = true;
    ++skip_depth_;
    return true;
  }

  bool Add(Value v) {
    if (skipping_) return true;
    if (frames_.empty()) {
      if (!v.is_null()) top_not_object_ = true;  // "null" sets nothing
      done_ = true;
      return true;
    }
    Frame& f = frames_.back();
    if (!f.is_object) {
      f.items.push_back(std::move(v));
      return true;
    }
    if (!f.slow) {
      auto [it, fresh] = f.section.try_emplace(FoldKey(f.key), std::move(v));
      if (fresh) {
        if (it->first != f.key) f.cased.emplace_back(f.order.size(), std::move(f.key));
        f.order.push_back(it);
        return true;
      }
      // The first two keys that meet: take the members back out, in file order.
      f.members.reserve(f.order.size() + 1);
      for (size_t i = 0, c = 0; i < f.order.size(); ++i) {
        bool is_cased = c < f.cased.size() && f.cased[c].first == i;
        std::string raw = is_cased ? std::move(f.cased[c++].second) : f.order[i]->first;
        f.members.emplace_back(std::move(raw), std::move(f.order[i]->second));
      }
      f.section.clear();
      f.order.clear();
      f.cased.clear();
      f.slow = true;
    }
    f.members.emplace_back(std::move(f.key), std::move(v));
    return true;
  }

  bool Close() {
    if (skipping_) {
      if (--skip_depth_ == 0) skipping_ = false;
      return true;
    }
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    Value v;
    if (f.is_object) {
      v = Value(f.slow ? MakeSectionWithRepeats(f.members) : std::move(f.section));
    } else {
      v = Value(std::move(f.items));
    }
    if (frames_.empty()) {
      root_ = std::move(v.section());
      done_ = true;
      return true;
    }
    return Add(std::move(v));
  }

  std::vector<Frame> frames_;
  Value::Section root_;
  Error error_;
  bool done_ = false, top_not_object_ = false, skipping_ = false;
  int skip_depth_ = 0;
};

}  // namespace

Result<Value::Section> ParseJson(std::string_view text) {
  Position first;
  if (Error e = CheckNesting(text, first); !e.ok()) return Fail(e);
  Builder builder;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    return Fail(Error::Plain(e.what()));
  }
  if (!ok) return Fail(builder.error());
  if (builder.top_not_object()) {
    return Fail(ParseError(first.line, first.column, "the top-level value is not an object"));
  }
  return builder.Take();
}

}  // namespace brenvoll::config::detail
