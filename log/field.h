// Log fields: a key and a value already written as JSON. `AnyField` picks the JSON
// form by the value's kind. Fields are plain values, safe to copy between threads.
#ifndef BRENVOLL_LOG_FIELD_H_
#define BRENVOLL_LOG_FIELD_H_

#include <chrono>
#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "log/detail/json.h"
#include "utils/error.h"

namespace brenvoll::log {

class Field {
 public:
  Field() = default;
  Field(std::string key, std::string json) : key_(std::move(key)), json_(std::move(json)) {}

  const std::string& key() const { return key_; }
  // The value as one JSON value.
  const std::string& json() const { return json_; }

 private:
  std::string key_;
  std::string json_;
};

namespace detail {

template <typename T>
concept TextLike = std::convertible_to<const T&, std::string_view>;

// A text form of its own: a member `String()`.
template <typename T>
concept HasStringMember = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

template <typename T>
struct IsSharedPtr : std::false_type {};
template <typename T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {
  using element = T;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsDuration : std::false_type {};
template <typename R, typename P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

template <typename T>
struct IsSystemTime : std::false_type {};
template <typename D>
struct IsSystemTime<std::chrono::time_point<std::chrono::system_clock, D>> : std::true_type {};

template <typename T>
concept MapLike = std::ranges::range<T> && requires {
  typename T::key_type;
  typename T::mapped_type;
} && TextLike<typename T::key_type>;

template <typename T>
void AppendAny(std::string& out, const T& v);

template <typename T>
void AppendTextOf(std::string& out, const T* p) {
  if (p == nullptr) {
    AppendJsonString(out, "<nil>");
  } else {
    AppendJsonString(out, p->String());
  }
}

// Writes `v` as one JSON value, by kind.
template <typename T>
void AppendAny(std::string& out, const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::same_as<U, ::brenvoll::Error>) {
    if (v.ok()) {
      out.append("null");
    } else {
      AppendJsonString(out, v.text());
    }
  } else if constexpr (std::same_as<U, bool>) {
    out.append(v ? "true" : "false");
  } else if constexpr (std::same_as<U, std::nullptr_t>) {
    out.append("null");
  } else if constexpr (std::is_pointer_v<U> && TextLike<U>) {
    if (v == nullptr) {
      out.append("null");
    } else {
      AppendJsonString(out, std::string_view(v));
    }
  } else if constexpr (TextLike<U>) {
    AppendJsonString(out, std::string_view(v));
  } else if constexpr (HasStringMember<U>) {
    AppendJsonString(out, v.String());
  } else if constexpr (std::is_pointer_v<U> &&
                       HasStringMember<std::remove_cv_t<std::remove_pointer_t<U>>>) {
    AppendTextOf(out, v);
  } else if constexpr (IsSharedPtr<U>::value) {
    static_assert(HasStringMember<std::remove_cv_t<typename IsSharedPtr<U>::element>>,
                  "a shared_ptr field needs a pointee with String()");
    AppendTextOf(out, v.get());
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    AppendInt(out, static_cast<int64_t>(v));
  } else if constexpr (std::is_integral_v<U>) {
    AppendUint(out, static_cast<uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<U>) {
    if constexpr (std::same_as<U, float>) {
      AppendFloat(out, v);  // the shortest float text: 0.1f stays 0.1
    } else {
      AppendFloat(out, static_cast<double>(v));
    }
  } else if constexpr (IsDuration<U>::value) {
    AppendFloat(out, std::chrono::duration<double>(v).count());
  } else if constexpr (IsSystemTime<U>::value) {
    out.push_back('"');
    AppendTimeText(out, std::chrono::time_point_cast<std::chrono::system_clock::duration>(v));
    out.push_back('"');
  } else if constexpr (std::is_enum_v<U>) {
    AppendAny(out, static_cast<std::underlying_type_t<U>>(v));
  } else if constexpr (IsOptional<U>::value) {
    if (v.has_value()) {
      AppendAny(out, *v);
    } else {
      out.append("null");
    }
  } else if constexpr (MapLike<U>) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, val] : v) {
      if (!first) out.push_back(',');
      first = false;
      AppendJsonString(out, std::string_view(k));
      out.push_back(':');
      AppendAny(out, val);
    }
    out.push_back('}');
  } else if constexpr (std::ranges::range<U>) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      AppendAny(out, e);
    }
    out.push_back(']');
  } else {
    static_assert(sizeof(U) == 0, "no JSON form for this value kind");
  }
}

}  // namespace detail

// A field from a key and a value of any kind: text as a JSON string, booleans,
// integers and floating-point numbers as JSON literals, a duration in seconds, a
// system-clock time as the time text, an error as its text (null for success), a
// value with `String()` as that text in a JSON string (also through a pointer or
// shared_ptr, "<nil>" when null), enumerations as their number, optionals, ranges and
// maps with text keys as their JSON encoding.
template <typename T>
Field AnyField(std::string_view key, const T& value) {
  std::string json;
  detail::AppendAny(json, value);
  return Field(std::string(key), std::move(json));
}
// A key that is a null pointer has no text: the field's key is empty.
template <typename T>
Field AnyField(const char* key, const T& value) {
  return AnyField(key == nullptr ? std::string_view() : std::string_view(key), value);
}

}  // namespace brenvoll::log

#endif  // BRENVOLL_LOG_FIELD_H_
