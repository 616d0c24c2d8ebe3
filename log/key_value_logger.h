// The key/value front end of a StructuredLogger: a message, then ready fields or key,
// value pairs. Safe from any number of threads, like the logger below it.
#ifndef BRENVOLL_LOG_KEY_VALUE_LOGGER_H_
#define BRENVOLL_LOG_KEY_VALUE_LOGGER_H_

#include <array>
#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "log/field.h"
#include "log/level.h"
#include "log/structured_logger.h"

namespace brenvoll::log {

namespace detail {

// True when the arguments hold a dangling key or a pair with a non-text key. Known
// from the types alone, so a call without faults pays nothing for the check.
template <typename... A>
struct ArgsFaulty;
template <>
struct ArgsFaulty<> : std::false_type {};
template <typename A0>
struct ArgsFaulty<A0> : std::bool_constant<!std::same_as<A0, Field>> {};
template <typename A0, typename A1, typename... R>
struct ArgsFaulty<A0, A1, R...>
    : std::bool_constant<std::same_as<A0, Field> ? ArgsFaulty<A1, R...>::value
                                                 : (!TextLike<A0> || ArgsFaulty<R...>::value)> {};

struct Collected {
  Field* fields;
  size_t count = 0;
  bool has_ignored = false;
  Field ignored;
  std::string invalid;  // the objects of the "invalid" array, comma-separated
};

template <size_t I>
void CollectArgs(Collected&) {}

template <size_t I, typename A0, typename... R>
void CollectArgs(Collected& c, const A0& a0, const R&... rest);

// A key that is a null pointer is no text: its pair goes with the non-text keys.
template <typename K>
bool IsTextKey(const K& key) {
  if constexpr (!TextLike<K>) {
    return false;
  } else if constexpr (std::is_pointer_v<K>) {
    return key != nullptr;
  } else {
    return true;
  }
}

template <size_t I, typename K, typename V, typename... R>
void CollectPair(Collected& c, const K& key, const V& value, const R&... rest) {
  if (IsTextKey(key)) {
    if constexpr (TextLike<K>) c.fields[c.count++] = AnyField(std::string_view(key), value);
  } else {
    if (!c.invalid.empty()) c.invalid.push_back(',');
    c.invalid.append("{\"position\":");
    AppendUint(c.invalid, I);
    c.invalid.append(",\"key\":");
    AppendAny(c.invalid, key);
    c.invalid.append(",\"value\":");
    AppendAny(c.invalid, value);
    c.invalid.push_back('}');
  }
  CollectArgs<I + 2>(c, rest...);
}

template <size_t I, typename A0, typename... R>
void CollectArgs(Collected& c, const A0& a0, const R&... rest) {
  if constexpr (std::same_as<A0, Field>) {
    c.fields[c.count++] = a0;
    CollectArgs<I + 1>(c, rest...);
  } else if constexpr (sizeof...(R) == 0) {
    c.has_ignored = true;
    c.ignored = AnyField("ignored", a0);
  } else {
    CollectPair<I>(c, a0, rest...);
  }
}

// True when some key may be a null pointer, which only shows at run time.
template <typename... A>
struct KeysNullable;
template <>
struct KeysNullable<> : std::false_type {};
template <typename A0>
struct KeysNullable<A0> : std::false_type {};
template <typename A0, typename A1, typename... R>
struct KeysNullable<A0, A1, R...>
    : std::bool_constant<std::same_as<A0, Field>
                             ? KeysNullable<A1, R...>::value
                             : (std::is_pointer_v<A0> || KeysNullable<R...>::value)> {};

inline bool AnyNullKey() { return false; }
template <typename A0, typename... R>
bool AnyNullKey(const A0& a0, const R&... rest);
template <typename K, typename V, typename... R>
bool AnyNullKeyPair(const K& key, const V&, const R&... rest) {
  return !IsTextKey(key) || AnyNullKey(rest...);
}
template <typename A0, typename... R>
bool AnyNullKey(const A0& a0, const R&... rest) {
  if constexpr (std::same_as<A0, Field>) {
    return AnyNullKey(rest...);
  } else if constexpr (sizeof...(R) == 0) {
    return false;
  } else {
    return AnyNullKeyPair(a0, rest...);
  }
}

// False only when a call can write nothing: its level is below the minimum
// (`enabled` false) and its arguments hold no fault, whose entries follow their own
// level.
template <typename... A>
[[gnu::always_inline]] inline bool MayWrite(bool enabled, const A&... a) {
  if constexpr (ArgsFaulty<std::remove_cvref_t<A>...>::value) {
    return true;
  } else if constexpr (KeysNullable<std::remove_cvref_t<A>...>::value) {
    return enabled || AnyNullKey(a...);
  } else {
    return enabled;
  }
}

}  // namespace detail

class KeyValueLogger {
 public:
  explicit KeyValueLogger(std::shared_ptr<StructuredLogger> base) : base_(std::move(base)) {}

  // The structured logger this front end writes through.
  const std::shared_ptr<StructuredLogger>& Base() const { return base_; }

  // The message is used as given; no placeholders are replaced. The level test is
  // made here, in the caller's frame, before anything else: an entry below the level
  // costs one load and a compare. What remains goes out of line, to LogAt, whose return
  // address is then the caller's, where a stack trace starts.
  template <typename... A>
  [[gnu::always_inline]] void Debug(Message m, const A&... a) {
    if (detail::MayWrite(base_->Enabled(Level::kDebug), a...)) LogAt(Level::kDebug, m, a...);
  }
  template <typename... A>
  [[gnu::always_inline]] void Info(Message m, const A&... a) {
    if (detail::MayWrite(base_->Enabled(Level::kInfo), a...)) LogAt(Level::kInfo, m, a...);
  }
  template <typename... A>
  [[gnu::always_inline]] void Warn(Message m, const A&... a) {
    if (detail::MayWrite(base_->Enabled(Level::kWarn), a...)) LogAt(Level::kWarn, m, a...);
  }
  template <typename... A>
  [[gnu::always_inline]] void Error(Message m, const A&... a) {
    if (detail::MayWrite(base_->Enabled(Level::kError), a...)) LogAt(Level::kError, m, a...);
  }
  template <typename... A>
  [[gnu::always_inline]] void DPanic(Message m, const A&... a) {
    if (detail::MayWrite(base_->Enabled(Level::kDPanic), a...)) LogAt(Level::kDPanic, m, a...);
  }
  template <typename... A>
  [[gnu::always_inline]] void Panic(Message m, const A&... a) {
    if (detail::MayWrite(base_->Enabled(Level::kPanic), a...)) LogAt(Level::kPanic, m, a...);
  }
  template <typename... A>
  [[gnu::always_inline]] void Fatal(Message m, const A&... a) {
    if (detail::MayWrite(base_->Enabled(Level::kFatal), a...)) LogAt(Level::kFatal, m, a...);
  }

  // For front ends over this one: `caller_pc` is the return address of the
  // outermost logging frame (__builtin_return_address(0) there), where a stack
  // trace starts.
  template <typename... A>
  [[gnu::always_inline]] void LogFrom(const void* caller_pc, Level level, const Message& m,
                                      const A&... a) {
    constexpr bool kFaulty = detail::ArgsFaulty<std::remove_cvref_t<A>...>::value;
    constexpr bool kNullable = detail::KeysNullable<std::remove_cvref_t<A>...>::value;
    if constexpr (!kFaulty) {
      if (!kNullable || !detail::AnyNullKey(a...)) {
        // The common call: level and sampling decide before any field is built.
        if (base_->Admit(level, m.text)) LogAdmitted(caller_pc, level, m, a...);
        return;
      }
    }
    LogFaulty(caller_pc, level, m, a...);
  }

 private:
  // The entry of one level method; out of line, so that it returns to the caller.
  template <typename... A>
  [[gnu::noinline]] void LogAt(Level level, const Message& m, const A&... a) {
    LogFrom(__builtin_return_address(0), level, m, a...);
  }

  // Builds the fields of an admitted entry and writes it. Out of line, so that the
  // dropped entry's path stays short.
  template <typename... A>
  [[gnu::noinline]] void LogAdmitted(const void* caller_pc, Level level, const Message& m,
                                     const A&... a) {
    std::array<Field, sizeof...(A) + 1> fields;
    detail::Collected c;
    c.fields = fields.data();
    detail::CollectArgs<0>(c, a...);
    base_->WriteAdmitted(caller_pc, level, m.text, m.where,
                         std::span<const Field>(fields.data(), c.count));
  }

  // A call with a dangling key or keys that are no text: the fault entries first,
  // then the call's own, each admitted on its own.
  template <typename... A>
  void LogFaulty(const void* caller_pc, Level level, const Message& m, const A&... a) {
    std::array<Field, sizeof...(A) + 1> fields;
    detail::Collected c;
    c.fields = fields.data();
    detail::CollectArgs<0>(c, a...);
    if (c.has_ignored) {
      static constexpr std::string_view kIgnored = "Ignored key without a value.";
      if (base_->Admit(Level::kDPanic, kIgnored)) {
        base_->WriteAdmitted(caller_pc, Level::kDPanic, kIgnored, m.where,
                             std::span<const Field>(&c.ignored, 1));
      }
    }
    if (!c.invalid.empty()) {
      static constexpr std::string_view kInvalid = "Ignored key-value pairs with non-string keys.";
      if (base_->Admit(Level::kDPanic, kInvalid)) {
        Field invalid("invalid", "[" + c.invalid + "]");
        base_->WriteAdmitted(caller_pc, Level::kDPanic, kInvalid, m.where,
                             std::span<const Field>(&invalid, 1));
      }
    }
    if (base_->Admit(level, m.text)) {
      base_->WriteAdmitted(caller_pc, level, m.text, m.where,
                           std::span<const Field>(fields.data(), c.count));
    }
  }

 private:
  std::shared_ptr<StructuredLogger> base_;
};

}  // namespace brenvoll::log

#endif  // BRENVOLL_LOG_KEY_VALUE_LOGGER_H_
