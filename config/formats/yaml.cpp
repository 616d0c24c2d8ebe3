// YAML through yaml-cpp, with plain scalars typed as YAML 1.2's core schema does:
// null, bool, int, float, else text. Quoted scalars are always text.
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "config/formats/formats.h"

namespace brenvoll::config::detail {
namespace {

// A tag written as !!name resolves to this prefix plus the name: !!int becomes
// tag:yaml.org,2002:int.
constexpr const char* kTagPrefix = "tag:yaml.org,2002:";
// Aliases share nodes, so a small file can name a huge tree ("billion laughs").
constexpr size_t kMaxNodes = 1'000'000;
// 64 << 20 is 67,108,864 bytes, the 64 MiB named in the error, summed over every scalar visited,
// including each repeat through an alias.
constexpr size_t kMaxTextBytes = 64 << 20;

// The empty string counts as null too, so a plain key with no value reads as null.
bool IsNull(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// Only these six spellings count; yes, no, on and off stay text.
std::optional<bool> AsBool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

// Base 8 admits 0 to 7, base 10 admits 0 to 9, base 16 admits any hex digit in either case; an
// empty string or a sign fails.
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
  // A prefix is taken only without a sign, so -0x10 fails the digit check; 010 has no prefix and
  // reads as decimal 10.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    base = s[1] == 'o' ? 8 : 16;
    digits.remove_prefix(2);
  } else if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    digits.remove_prefix(1);
  }
  if (!AllDigits(digits, base)) return std::nullopt;
  uint64_t magnitude = 0;
  // from_chars reports result_out_of_range past 18446744073709551615; a decimal then falls through
  // to strtod below.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec == std::errc() && end == digits.data() + digits.size()) {
    // 9223372036854775807 fits; 9223372036854775808 does not, and as a decimal it becomes the
    // double 9.223372036854775808e18.
    if (!negative && magnitude <= static_cast<uint64_t>(INT64_MAX)) {
      return Value::WholeNumber(static_cast<int64_t>(magnitude));
    }
    if (negative && magnitude <= (uint64_t{1} << 63)) {
      // For -9223372036854775808 the magnitude is 2^63; 0 - magnitude wraps to 2^63 unsigned,
      // which converts to INT64_MIN.
      return Value::WholeNumber(static_cast<int64_t>(0 - magnitude));
    }
  }
  // This also covers 0x8000000000000000 through 0xFFFFFFFFFFFFFFFF, which fit uint64_t but not
  // int64_t; AsFloat then rejects the x, so they end as text.
  if (base != 10) return std::nullopt;  // hex or octal beyond 64 bits: text
  // strtod needs a NUL-terminated string, which a string_view does not give; the sign stays, so
  // -99999999999999999999 becomes about -1e20.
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
  // The check is on the whole scalar, so -.nan is not NaN; it then fails the digit scan and stays
  // text.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    return Value(std::numeric_limits<double>::quiet_NaN());
  }
  // Digits, then an optional point and more digits: 1., .5 and 3.25 all pass, but a lone point
  // does not.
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
    // An exponent mark needs at least one digit, so 1e and 1e+ are not floats.
    if (exp_digits == 0) return std::nullopt;
  }
  // Anything left over, such as in 1.2.3 or 12px, means the text is not a float.
  if (i != rest.size()) return std::nullopt;
  std::string copy(s);
  return Value(std::strtod(copy.c_str(), nullptr));
}

// Walks the loaded tree once; its counters are never reset, so they limit one document as a whole.
class Converter {
 public:
  Result<Value> Convert(const YAML::Node& node, int depth) {
    // The count comes before the type switch, so every map, sequence and scalar is counted, and a
    // node reached again through an alias is counted again.
    if (++nodes_ > kMaxNodes) {
      return Fail(At(node, "more than " + std::to_string(kMaxNodes) + " values"));
    }
    // The root is converted at depth 1, so at most kMaxDepth levels, the root included, are
    // accepted.
    if (depth > kMaxDepth) {
      return Fail(At(node, "nesting deeper than " + std::to_string(kMaxDepth) + " levels"));
    }
    switch (node.Type()) {
      case YAML::NodeType::Map: {
        Value::Section s;
        for (const auto& kv : node) {
          // A null key is allowed and is stored under the empty name; a map or sequence used as a
          // key fails at the key's position.
          if (!kv.first.IsScalar() && !kv.first.IsNull()) {
            return Fail(At(kv.first, "a mapping key must be a scalar"));
          }
          Result<Value> v = Convert(kv.second, depth + 1);
          if (!v) return v;
          SetKey(s, kv.first.IsScalar() ? kv.first.Scalar() : std::string(), std::move(*v));
        }
        return Value(std::move(s));
      }
      case YAML::NodeType::Sequence: {
        Value::List l;
        for (const auto& item : node) {
          Result<Value> v = Convert(item, depth + 1);
          if (!v) return v;
          l.push_back(std::move(*v));
        }
        return Value(std::move(l));
      }
      case YAML::NodeType::Scalar:
        text_bytes_ += node.Scalar().size();
        if (text_bytes_ > kMaxTextBytes) return Fail(At(node, "more than 64 MiB of text"));
        return Scalar(node);
      default:
        return Value();
    }
  }

 private:
  static Error At(const YAML::Node& node, std::string_view message) {
    YAML::Mark m = node.Mark();
    if (m.is_null()) return Error::Plain(std::string(message));
    return ParseError(m.line + 1, m.column + 1, message);
  }

  static Result<Value> Scalar(const YAML::Node& node) {
    const std::string& s = node.Scalar();
    const std::string& tag = node.Tag();
    if (tag == "!") return Value(s);  // quoted, or the non-specific tag
    // Untagged plain scalars are typed in the order null, bool, int, float, then text, so 1e3
    // becomes a float and 12px stays text.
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
      // !!float also accepts the int forms, so !!float 0x10 gives 16.0.
      if (!v) {
        if (auto i = AsInt(s)) v = Value(static_cast<double>(i->integer()));
      }
    } else {
      // Other standard tags, such as !!binary or !!timestamp, keep their text unchecked.
      v = Value(s);
    }
    // A standard tag whose text does not fit, such as !!int 1.5 or !!bool yes, fails at the
    // scalar's position.
    if (!v) return Fail(At(node, "cannot read \"" + s + "\" as !!" + std::string(name)));
    return std::move(*v);
  }

  size_t nodes_ = 0;
  size_t text_bytes_ = 0;
};

}  // namespace

Result<Value::Section> ParseYaml(std::string_view text) {
  YAML::Node root;
  try {
    // Load takes a std::string, so the text is copied once.
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return Fail(Error::Plain(e.msg));
    return Fail(ParseError(e.mark.line + 1, e.mark.column + 1, e.msg));
  } catch (const std::exception& e) {
    return Fail(Error::Plain(e.what()));
  }
  // An empty document, or one that is only a null, sets nothing.
  if (!root.IsDefined() || root.IsNull()) return Value::Section();  // an empty document
  if (!root.IsMap()) {
    YAML::Mark m = root.Mark();
    return Fail(ParseError(m.line + 1, m.column + 1, "the top-level value is not a mapping"));
  }
  Converter converter;
  try {
    // The root was checked to be a mapping, so a successful result holds a section.
    Result<Value> v = converter.Convert(root, 1);
    if (!v) return Fail(v.error());
    return std::move(v->section());
  } catch (const YAML::Exception& e) {
    return Fail(Error::Plain(e.msg));
  }
}

}  // namespace brenvoll::config::detail
