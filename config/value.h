// One value of the settings tree: text, boolean, integer, floating-point number, list
// or section (a map from case-folded key to value), or null (a key without value).
// A plain value type; a const Value may be read from several threads. Destroying a
// tree takes no stack in proportion to its depth.
#ifndef BRENVOLL_CONFIG_VALUE_H_
#define BRENVOLL_CONFIG_VALUE_H_

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace brenvoll::config {

// Orders keys as std::less<> does (bytes as unsigned), without a library call for the
// short keys of a settings file; finds a std::string_view without a copy.
struct KeyLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
      if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
  }
};

class Value {
 public:
  enum class Kind { kNull, kText, kBoolean, kInteger, kFloat, kList, kSection };
  using List = std::vector<Value>;
  using Section = std::map<std::string, Value, KeyLess>;

  Value() = default;
  Value(const char* text) : data_(std::string(text ? text : "")) {}
  Value(std::string text) : data_(std::move(text)) {}
  Value(std::string_view text) : data_(std::string(text)) {}
  Value(bool b) : data_(b) {}
  template <typename T>
  requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
           !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t> &&
           !std::same_as<T, wchar_t>) Value(T n)
      : data_(static_cast<int64_t>(n)) {}
  Value(double d) : data_(d) {}
  Value(List list) : data_(std::move(list)) {}
  Value(Section section) : data_(std::move(section)) {}

  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value() {
    if (HoldsChildren()) ReleaseChildren();
  }

  // A whole number from a format whose numbers also read as booleans (YAML, HCL):
  // GetBoolean gives true when it is not 0.
  static Value WholeNumber(int64_t n) {
    Value v(n);
    v.whole_is_boolean_ = true;
    return v;
  }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_section() const { return kind() == Kind::kSection; }
  bool whole_is_boolean() const { return whole_is_boolean_; }
  // True when some key of this section holds a dot. Set for a whole tree by
  // MarkDottedKeys before the tree is shared; lookups skip runs of several parts
  // where no key could match them.
  bool has_dotted_keys() const { return dotted_keys_; }
  void MarkDottedKeys();

  // Accessors for the held kind; calling the wrong one is a programming error.
  const std::string& text() const { return std::get<std::string>(data_); }
  bool boolean() const { return std::get<bool>(data_); }
  int64_t integer() const { return std::get<int64_t>(data_); }
  double floating() const { return std::get<double>(data_); }
  const List& list() const { return std::get<List>(data_); }
  List& list() { return std::get<List>(data_); }
  const Section& section() const { return std::get<Section>(data_); }
  Section& section() { return std::get<Section>(data_); }

  bool operator==(const Value& other) const {
    return data_ == other.data_ && whole_is_boolean_ == other.whole_is_boolean_;
  }

 private:
  bool HoldsChildren() const {
    if (const List* l = std::get_if<List>(&data_)) return !l->empty();
    if (const Section* s = std::get_if<Section>(&data_)) return !s->empty();
    return false;
  }
  // Takes the tree apart level by level, so that a deep tree is not freed by one
  // destructor call per level.
  void ReleaseChildren() noexcept;

  // Order matches Kind.
  std::variant<std::monostate, std::string, bool, int64_t, double, List, Section> data_;
  bool whole_is_boolean_ = false;
  bool dotted_keys_ = false;
};

}  // namespace brenvoll::config

#endif  // BRENVOLL_CONFIG_VALUE_H_
