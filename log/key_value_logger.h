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

template <size_t I, typename K, typename V, typename... R>
void CollectPair(Collected& c, const K& key, const V& value, const R&... rest) {
  if constexpr (TextLike<K>) {
    c.fields[c.count++] = AnyField(std::string_view(key), value);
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

}  // namespace detail

class KeyValueLogger {
 public:
  explicit KeyValueLogger(std::shared_ptr<StructuredLogger> base) : base_(std::move(base)) {}

  // The structured logger this front end writes through.
  const std::shared_ptr<StructuredLogger>& Base() const { return base_; }

  // The message is used as given; no placeholders are replaced. The level methods
  // stay out of line so that a stack trace can tell their frames from the caller's.
  template <typename... A>
  [[gnu::noinline]] void Debug(Message m, const A&... a) {
    Log(Level::kDebug, m, a...);
  }
  template <typename... A>
  [[gnu::noinline]] void Info(Message m, const A&... a) {
    Log(Level::kInfo, m, a...);
  }
  template <typename... A>
  [[gnu::noinline]] void Warn(Message m, const A&... a) {
    Log(Level::kWarn, m, a...);
  }
  template <typename... A>
  [[gnu::noinline]] void Error(Message m, const A&... a) {
    Log(Level::kError, m, a...);
  }
  template <typename... A>
  [[gnu::noinline]] void DPanic(Message m, const A&... a) {
    Log(Level::kDPanic, m, a...);
  }
  template <typename... A>
  [[gnu::noinline]] void Panic(Message m, const A&... a) {
    Log(Level::kPanic, m, a...);
  }
  template <typename... A>
  [[gnu::noinline]] void Fatal(Message m, const A&... a) {
    Log(Level::kFatal, m, a...);
  }

  template <typename... A>
  void Log(Level level, const Message& m, const A&... a) {
    constexpr bool kFaulty = detail::ArgsFaulty<std::remove_cvref_t<A>...>::value;
    if (!kFaulty && !base_->Enabled(level)) return;
    std::array<Field, sizeof...(A) + 1> fields;
    detail::Collected c;
    c.fields = fields.data();
    detail::CollectArgs<0>(c, a...);
    if constexpr (kFaulty) {
      if (c.has_ignored) {
        base_->Write(Level::kDPanic, "Ignored key without a value.", m.where,
                     std::span<const Field>(&c.ignored, 1));
      }
      if (!c.invalid.empty()) {
        Field invalid("invalid", "[" + c.invalid + "]");
        base_->Write(Level::kDPanic, "Ignored key-value pairs with non-string keys.", m.where,
                     std::span<const Field>(&invalid, 1));
      }
    }
    base_->Write(level, m.text, m.where, std::span<const Field>(fields.data(), c.count));
  }

 private:
  std::shared_ptr<StructuredLogger> base_;
};

}  // namespace brenvoll::log

#endif  // BRENVOLL_LOG_KEY_VALUE_LOGGER_H_
