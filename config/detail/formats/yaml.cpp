// YAML through libyaml's event parser, with plain scalars typed as YAML 1.2's core
// schema does: null, bool, int, float, else text. Quoted and block scalars are always
// text. The tree is built from the events directly, so that the values, the text and
// the depth are bounded while the file is read, not after a whole node graph was made;
// libyaml looks ahead a bounded stretch of text only. Merge keys ("<<") copy the keys
// of a mapping, or of a list of mappings, that the mapping does not set itself.
#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "config/detail/formats/formats.h"

namespace brenvoll::config::detail {
namespace {

constexpr const char* kTagPrefix = "tag:yaml.org,2002:";
// Aliases copy nodes, so a small file can name a huge tree ("billion laughs"): a node
// counts once where it stands, and again for every alias that copies it.
constexpr size_t kMaxNodes = 1'000'000;
constexpr size_t kMaxTextBytes = 64 << 20;
constexpr const char* kMergeTag = "tag:yaml.org,2002:merge";

bool IsNull(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> AsBool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

bool AllDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                         : (c >= '0' && c < static_cast<char>('0' + base));
    if (!ok) return false;
  }
  return true;
}

// int: [-+]?[0-9]+ | 0o[0-7]+ | 0x[0-9a-fA-F]+. A decimal too large for 64 bits reads
// as a floating-point number, as it would through the float rule.
std::optional<Value> AsInt(std::string_view s) {
  int base = 10;
  bool negative = false;
  std::string_view digits = s;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    base = s[1] == 'o' ? 8 : 16;
    digits.remove_prefix(2);
  } else if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    digits.remove_prefix(1);
  }
  if (!AllDigits(digits, base)) return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec == std::errc() && end == digits.data() + digits.size()) {
    if (!negative && magnitude <= static_cast<uint64_t>(INT64_MAX)) {
      return Value::WholeNumber(static_cast<int64_t>(magnitude));
    }
    if (negative && magnitude <= (uint64_t{1} << 63)) {
      return Value::WholeNumber(static_cast<int64_t>(0 - magnitude));
    }
  }
  if (base != 10) return std::nullopt;  // hex or octal beyond 64 bits: text
  std::string copy(s);
  return Value(std::strtod(copy.c_str(), nullptr));
}

// float: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? | [-+]?\.inf | \.nan
std::optional<Value> AsFloat(std::string_view s) {
  std::string_view rest = s;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF") {
    double inf = std::numeric_limits<double>::infinity();
    return Value(negative ? -inf : inf);
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    return Value(std::numeric_limits<double>::quiet_NaN());
  }
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i, ++int_digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != rest.size()) return std::nullopt;
  std::string copy(s);
  return Value(std::strtod(copy.c_str(), nullptr));
}

// A place in the file, counted from 0 as libyaml does.
struct Mark {
  size_t line = 0, column = 0;
};

Error At(const Mark& m, std::string_view message) {
  return ParseError(m.line + 1, m.column + 1, message);
}

// Thrown from the builder to stop at the first problem.
struct Stop {
  Error error;
};

[[noreturn]] void Refuse(const Mark& m, std::string_view message) { throw Stop{At(m, message)}; }

// The tag that Scalar resolves a scalar by: its own tag if it has one, else "?" for a
// plain scalar (its type follows from its text) and "!" for any other (quoted, block:
// always a string), the same as the non-specific tag "!".
std::string TagOf(const yaml_event_t& ev) {
  const auto& sc = ev.data.scalar;
  if (sc.tag) return reinterpret_cast<const char*>(sc.tag);
  return sc.style == YAML_PLAIN_SCALAR_STYLE ? "?" : "!";
}

Value Scalar(const Mark& mark, const std::string& tag, const std::string& s) {
  if (tag == "!") return Value(s);  // quoted, or the non-specific tag
  if (tag == "?" || tag.empty()) {
    if (IsNull(s)) return Value();
    if (auto b = AsBool(s)) return Value(*b);
    if (auto i = AsInt(s)) return std::move(*i);
    if (auto f = AsFloat(s)) return std::move(*f);
    return Value(s);
  }
  std::string_view name = tag;
  if (!name.starts_with(kTagPrefix)) return Value(s);  // an application tag: keep the text
  name.remove_prefix(std::string_view(kTagPrefix).size());
  std::optional<Value> v;
  if (name == "str") {
    v = Value(s);
  } else if (name == "null") {
    if (IsNull(s)) v = Value();
  } else if (name == "bool") {
    if (auto b = AsBool(s)) v = Value(*b);
  } else if (name == "int") {
    v = AsInt(s);
  } else if (name == "float") {
    v = AsFloat(s);
    if (!v) {
      if (auto i = AsInt(s)) v = Value(static_cast<double>(i->integer()));
    }
  } else {
    v = Value(s);
  }
  if (!v) Refuse(mark, "cannot read \"" + s + "\" as !!" + std::string(name));
  return std::move(*v);
}

// The place of a problem that libyaml's reader found (by byte offset) or its scanner
// and parser (by mark).
Error LibyamlError(const yaml_parser_t& p, std::string_view text) {
  std::string problem = p.problem ? p.problem : "cannot parse";
  if (p.error == YAML_READER_ERROR) {
    size_t line = 1, start = 0, end = std::min(p.problem_offset, text.size());
    for (size_t i = 0; i < end; ++i) {
      if (text[i] == '\n') {
        ++line;
        start = i + 1;
      }
    }
    return ParseError(line, end - start + 1, problem);
  }
  if (p.error == YAML_MEMORY_ERROR) return Error::Plain("out of memory");
  return ParseError(p.problem_mark.line + 1, p.problem_mark.column + 1, problem);
}

// Runs libyaml over `text`, handing each event to `on_event` until it returns false,
// the stream ends or libyaml fails (then its error).
template <typename OnEvent>
Error ForEachEvent(std::string_view text, OnEvent on_event) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return Error::Plain("out of memory");
  struct Free {
    yaml_parser_t* p;
    ~Free() { yaml_parser_delete(p); }
  } free_parser{&parser};
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  while (true) {
    yaml_event_t ev;
    if (!yaml_parser_parse(&parser, &ev)) return LibyamlError(parser, text);
    struct FreeEvent {
      yaml_event_t* e;
      ~FreeEvent() { yaml_event_delete(e); }
    } free_event{&ev};
    if (ev.type == YAML_STREAM_END_EVENT) {
      on_event(ev);
      return Error();
    }
    if (!on_event(ev)) return Error();
  }
}

const yaml_char_t* AnchorOf(const yaml_event_t& ev) {
  switch (ev.type) {
    case YAML_SCALAR_EVENT:
      return ev.data.scalar.anchor;
    case YAML_SEQUENCE_START_EVENT:
      return ev.data.sequence_start.anchor;
    case YAML_MAPPING_START_EVENT:
      return ev.data.mapping_start.anchor;
    default:
      return nullptr;
  }
}

// Which anchors (numbered in file order) an alias names: only those are kept for
// copying, so that an anchor no alias uses costs nothing beyond its place.
std::vector<bool> AliasedAnchors(std::string_view text) {
  std::vector<bool> aliased;
  // Two passes only where there can be both an anchor and an alias.
  if (text.find('&') == std::string_view::npos || text.find('*') == std::string_view::npos) {
    return aliased;
  }
  std::unordered_map<std::string, size_t> latest;
  size_t depth = 0;
  // A failure here is found again, and reported, by the builder.
  (void)ForEachEvent(text, [&](const yaml_event_t& ev) {
    if (const yaml_char_t* anchor = AnchorOf(ev)) {
      latest[reinterpret_cast<const char*>(anchor)] = aliased.size();
      aliased.push_back(false);
    }
    switch (ev.type) {
      case YAML_ALIAS_EVENT: {
        auto it = latest.find(reinterpret_cast<const char*>(ev.data.alias.anchor));
        if (it != latest.end()) aliased[it->second] = true;
        return true;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        // The builder refuses deeper nesting: nothing beyond is read.
        if (depth >= static_cast<size_t>(kMaxDepth)) return false;
        ++depth;
        return true;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        if (depth > 0) --depth;
        return true;
      case YAML_DOCUMENT_END_EVENT:
        return false;
      default:
        return true;
    }
  });
  return aliased;
}

class Builder {
 public:
  explicit Builder(std::vector<bool> aliased) : aliased_(std::move(aliased)) {}

  // True once the stream has been read.
  bool done() const { return done_; }
  // The top-level mapping once the document has been read.
  Value::Section Take() { return std::move(root_); }

  void OnEvent(const yaml_event_t& ev) {
    Mark mark{ev.start_mark.line, ev.start_mark.column};
    // Numbered as AliasedAnchors numbers them: every anchor, wherever it stands.
    const bool kept = AnchorOf(ev) && next_anchor_ < aliased_.size() && aliased_[next_anchor_];
    if (AnchorOf(ev)) ++next_anchor_;
    switch (ev.type) {
      case YAML_SCALAR_EVENT: {
        std::string text(reinterpret_cast<const char*>(ev.data.scalar.value),
                         ev.data.scalar.length);
        return OnScalar(mark, TagOf(ev), Name(ev.data.scalar.anchor), kept, text);
      }
      case YAML_ALIAS_EVENT:
        return OnAlias(mark, Name(ev.data.alias.anchor));
      case YAML_SEQUENCE_START_EVENT:
        return Open(mark, Value(Value::List()), Name(ev.data.sequence_start.anchor), kept);
      case YAML_MAPPING_START_EVENT:
        return Open(mark, Value(Value::Section()), Name(ev.data.mapping_start.anchor), kept);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        return Close();
      case YAML_DOCUMENT_START_EVENT:
        // A settings file is one document; a second one would otherwise go unread.
        if (documents_++ > 0) Refuse(mark, "a second document; a settings file holds only one");
        return;
      case YAML_STREAM_END_EVENT:
        done_ = true;
        return;
      default:
        return;
    }
  }

 private:
  struct Frame {
    Value value;  // the list or section being filled
    Mark mark;
    std::string anchor;
    bool kept = false;  // an alias names the anchor: keep a copy
    size_t nodes_at_start = 0, text_at_start = 0;
    int height = 1;  // of the containers in it, itself included
    // Mappings alternate between a key and its value.
    bool want_key = true, merge = false;
    std::string key;
    // Mappings (or lists of them) named by merge keys, in file order.
    std::vector<Value> merges;
    Mark merge_mark;
  };
  struct Anchored {
    Value value;
    size_t nodes = 0, text = 0;
    int height = 0;
    bool scalar = false;
    std::string key;  // a scalar's text, for use as a key, unless the value is that text
    // Why a key's scalar cannot stand as a value (a tag that does not fit its text);
    // as a key it is read all the same.
    Error unreadable;

    // A scalar's anchor, its value still to be set.
    static Anchored OfScalar(const std::string& text) {
      Anchored a;
      a.nodes = 1;
      a.text = text.size();
      a.scalar = true;
      return a;
    }

    const std::string* Key() const {
      if (!scalar) return nullptr;
      return value.kind() == Value::Kind::kText ? &value.text() : &key;
    }
  };

  static std::string Name(const yaml_char_t* anchor) {
    return anchor ? reinterpret_cast<const char*>(anchor) : "";
  }

  bool AtTop() const { return frames_.empty(); }
  bool WantsKey() const {
    return !frames_.empty() && frames_.back().value.is_section() && frames_.back().want_key;
  }

  void OnScalar(const Mark& mark, const std::string& tag, const std::string& anchor, bool kept,
                const std::string& text) {
    if (AtTop()) {
      if (tag == "?" && IsNull(text)) return;  // a document of only null sets nothing
      Refuse(mark, "the top-level value is not a mapping");
    }
    if (WantsKey()) {
      AddText(mark, text.size());
      std::string key = tag == "?" && IsNull(text) ? std::string() : text;
      if (kept) {
        RememberKey(mark, tag, anchor, text, key);
      } else if (!anchor.empty()) {
        Forget(anchor);
      }
      const bool merge = (tag == "?" && text == "<<") || tag == kMergeTag;
      return SetKeyText(mark, std::move(key), merge);
    }
    Count(mark, text.size());
    Value v = Scalar(mark, tag, text);
    if (kept) {
      Anchored a = Anchored::OfScalar(text);
      a.value = v;
      if (!v.is_null() && v.kind() != Value::Kind::kText) a.key = text;
      Remember(anchor, std::move(a), mark);
    } else if (!anchor.empty()) {
      Forget(anchor);
    }
    Add(std::move(v), 0);
  }

  void OnAlias(const Mark& mark, const std::string& anchor) {
    if (AtTop()) Refuse(mark, "the top-level value is not a mapping");
    if (open_anchors_.contains(anchor)) Refuse(mark, "an alias inside the node that it names");
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) Refuse(mark, "alias *" + anchor + " to an anchor not defined before");
    const Anchored& a = it->second;
    if (WantsKey()) {
      const std::string* key = a.Key();
      if (!key) Refuse(mark, "a mapping key must be a scalar");
      AddText(mark, key->size());
      return SetKeyText(mark, *key, false);
    }
    if (!a.unreadable.ok()) throw Stop{a.unreadable};
    if (frames_.size() + static_cast<size_t>(a.height) > static_cast<size_t>(kMaxDepth)) {
      Refuse(mark, "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    Count(mark, 0, a.nodes, a.text);
    Add(Value(a.value), a.height);
  }

  // Keeps an aliased key: typed, as the same scalar would be as a value, for aliases
  // that stand as values, and its key text for aliases that stand as keys.
  void RememberKey(const Mark& mark, const std::string& tag, const std::string& anchor,
                   const std::string& text, const std::string& key) {
    Anchored a = Anchored::OfScalar(text);
    try {
      a.value = Scalar(mark, tag, text);
    } catch (Stop& stop) {
      a.unreadable = std::move(stop.error);
    }
    if (a.value.kind() != Value::Kind::kText) a.key = key;
    Remember(anchor, std::move(a), mark);
  }

  void SetKeyText(const Mark& mark, std::string key, bool merge) {
    Frame& f = frames_.back();
    f.key = std::move(key);
    f.merge = merge;
    f.merge_mark = mark;
    f.want_key = false;
  }

  void AddText(const Mark& mark, size_t bytes) {
    text_ += bytes;
    CheckText(mark);
  }
  void CheckText(const Mark& mark) const {
    if (text_ > kMaxTextBytes) Refuse(mark, "more than 64 MiB of text");
  }

  // One more value (or `nodes` of them, copied by an alias) with `bytes` of text.
  void Count(const Mark& mark, size_t bytes, size_t nodes = 1, size_t copied_text = 0) {
    nodes_ += nodes;
    CheckNodes(mark);
    AddText(mark, bytes + copied_text);
  }
  void CheckNodes(const Mark& mark) const {
    if (nodes_ > kMaxNodes) Refuse(mark, "more than " + std::to_string(kMaxNodes) + " values");
  }

  void Open(const Mark& mark, Value container, const std::string& anchor, bool kept) {
    if (AtTop() && !container.is_section()) Refuse(mark, "the top-level value is not a mapping");
    if (WantsKey()) Refuse(mark, "a mapping key must be a scalar");
    if (frames_.size() + 1 > static_cast<size_t>(kMaxDepth)) {
      Refuse(mark, "nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    Count(mark, 0);
    if (!anchor.empty()) {
      Forget(anchor);  // an alias in the node names the node, not an older one
      open_anchors_.insert(anchor);
    }
    Frame& f = frames_.emplace_back();
    f.value = std::move(container);
    f.mark = mark;
    f.anchor = anchor;
    f.kept = kept;
    f.nodes_at_start = nodes_ - 1;
    f.text_at_start = text_;
  }

  void Close() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (f.value.is_section()) ApplyMerges(f);
    if (frames_.empty()) {
      root_ = std::move(f.value.section());
      return;
    }
    if (!f.anchor.empty()) open_anchors_.erase(f.anchor);
    if (f.kept) {
      Remember(f.anchor,
               Anchored{.value = f.value,
                        .nodes = nodes_ - f.nodes_at_start,
                        .text = text_ - f.text_at_start,
                        .height = f.height,
                        .scalar = false,
                        .key = {},
                        .unreadable = {}},
               f.mark);
    }
    Add(std::move(f.value), f.height);
  }

  // Keeps a copy of an aliased node. The copies are bounded on their own: anchors
  // nested in anchors are copied with each, and these copies come before the aliases
  // that count them. A file whose aliases all fit the bounds never reaches this one,
  // as each kept copy is counted again by an alias (one that stands as a key counts its
  // text, and the value that goes with that key counts as a value).
  void Remember(const std::string& anchor, Anchored a, const Mark& mark) {
    Forget(anchor);
    kept_nodes_ += a.nodes;
    kept_text_ += a.text;
    if (kept_nodes_ > kMaxNodes) {
      Refuse(mark, "more than " + std::to_string(kMaxNodes) + " values");
    }
    if (kept_text_ > kMaxTextBytes) Refuse(mark, "more than 64 MiB of text");
    anchors_.emplace(anchor, std::move(a));
  }
  // The anchor no longer names what it named, also when that is a node still open: an
  // alias after a later anchor of the name in that node names the later one.
  void Forget(const std::string& anchor) {
    open_anchors_.erase(anchor);
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) return;
    kept_nodes_ -= it->second.nodes;
    kept_text_ -= it->second.text;
    anchors_.erase(it);
  }

  // A finished value in the container on top: a list item, or the value of the key.
  void Add(Value v, int height) {
    Frame& f = frames_.back();
    f.height = std::max(f.height, height + 1);
    if (f.value.kind() == Value::Kind::kList) {
      f.value.list().push_back(std::move(v));
      return;
    }
    f.want_key = true;
    if (f.merge) {
      AddMerge(f, std::move(v));
      return;
    }
    SetKey(f.value.section(), f.key, std::move(v));
  }

  // Out of line: inlined, g++ 12 warns falsely about the moved-in value.
  [[gnu::noinline]] static bool MergeSource(const Value& v) {
    if (v.is_section()) return true;
    if (v.kind() != Value::Kind::kList) return false;
    const Value::List& l = v.list();
    return std::all_of(l.begin(), l.end(), [](const Value& item) { return item.is_section(); });
  }
  static void AddMerge(Frame& f, Value v) {
    if (!MergeSource(v)) Refuse(f.merge_mark, "a merge key needs a mapping or a list of mappings");
    f.merges.push_back(std::move(v));
  }

  // Keys that the mapping sets itself win; among merged mappings the earlier one wins,
  // as YAML defines it, so a file means here what it means to other YAML readers.
  static void ApplyMerges(Frame& f) {
    Value::Section& s = f.value.section();
    for (auto& m : f.merges) {
      if (m.is_section()) {
        MergeMissing(s, m.section());
        continue;
      }
      for (auto& item : m.list()) MergeMissing(s, item.section());
    }
  }
  static void MergeMissing(Value::Section& into, Value::Section& from) {
    for (auto& [k, v] : from) {
      if (!into.contains(k)) into.emplace(k, std::move(v));
    }
  }

  std::vector<Frame> frames_;
  std::unordered_map<std::string, Anchored> anchors_;
  std::unordered_set<std::string> open_anchors_;
  Value::Section root_;
  bool done_ = false;
  int documents_ = 0;
  const std::vector<bool> aliased_;
  size_t next_anchor_ = 0;
  size_t nodes_ = 0, text_ = 0;
  size_t kept_nodes_ = 0, kept_text_ = 0;  // of the copies in anchors_
};

}  // namespace

Result<Value::Section> ParseYaml(std::string_view text) {
  if (Error e = CheckUtf8Text(text); !e.ok()) return Fail(e);
  try {
    Builder builder(AliasedAnchors(text));
    Error e = ForEachEvent(text, [&](const yaml_event_t& ev) {
      builder.OnEvent(ev);
      return !builder.done();
    });
    if (!e.ok()) return Fail(e);
    return builder.Take();
  } catch (const Stop& stop) {
    return Fail(stop.error);
  } catch (const std::exception& e) {
    return Fail(Error::Plain(e.what()));
  }
}

}  // namespace brenvoll::config::detail
