// GoogleTest printing and GMock matchers for Error and Result<T>, so that a failed
// check shows the error's kind, type code and text without streaming e.text() by hand:
//   EXPECT_THAT(settings.ReadInConfig(), IsOk());
//   EXPECT_THAT(ParseAddress(in), HasErrorText(StartsWith("mail: ")));
//   EXPECT_THAT(ParseAddress(in), IsOkAndHolds(Field(&Address::name, "Bob")));
// Every matcher but IsOkAndHolds takes an Error as well as a Result<T>. Test code only.
#ifndef BRENVOLL_TESTS_SUPPORT_ERROR_MATCHERS_H_
#define BRENVOLL_TESTS_SUPPORT_ERROR_MATCHERS_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <expected>
#include <ostream>
#include <string>
#include <type_traits>

#include "utils/error.h"

namespace brenvoll {

namespace testutil {

// "none", "plain", "transport", "protocol", "application" or "service".
inline const char* ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNone:
      return "none";
    case ErrorKind::kPlain:
      return "plain";
    case ErrorKind::kTransport:
      return "transport";
    case ErrorKind::kProtocol:
      return "protocol";
    case ErrorKind::kApplication:
      return "application";
    case ErrorKind::kService:
      return "service";
  }
  return "unknown";
}

}  // namespace testutil

// GoogleTest finds these beside the types they print (argument-dependent lookup).

inline void PrintTo(ErrorKind kind, std::ostream* os) { *os << testutil::ErrorKindName(kind); }

// "ok", or as `transport error, type code 4: "EOF"`.
inline void PrintTo(const Error& e, std::ostream* os) {
  if (e.ok()) {
    *os << "ok";
    return;
  }
  *os << testutil::ErrorKindName(e.kind()) << " error, type code " << e.type_code() << ": "
      << ::testing::PrintToString(e.text());
}

// "value " and the value, or the error as above.
template <typename T>
void PrintTo(const std::expected<T, Error>& r, std::ostream* os) {
  if (!r.has_value()) {
    PrintTo(r.error(), os);
  } else if constexpr (std::is_void_v<T>) {
    *os << "ok";
  } else {
    *os << "value " << ::testing::PrintToString(*r);
  }
}

namespace testutil {

namespace error_matchers_internal {

inline Error ErrorOf(const Error& e) { return e; }

template <typename T>
Error ErrorOf(const std::expected<T, Error>& r) {
  return r.has_value() ? Error() : r.error();
}

}  // namespace error_matchers_internal

// Success: an empty Error, or a Result that holds a value.
MATCHER(IsOk, negation ? "is an error" : "is success") {
  return error_matchers_internal::ErrorOf(arg).ok();
}

// Failure of any kind.
MATCHER(IsError, negation ? "is success" : "is an error") {
  return !error_matchers_internal::ErrorOf(arg).ok();
}

// An error of the given kind (ErrorKind::kNone is success).
MATCHER_P(ErrorIs, kind,
          std::string(negation ? "isn't" : "is") + " an error of kind " + ErrorKindName(kind)) {
  return error_matchers_internal::ErrorOf(arg).kind() == kind;
}

// A failure whose text matches `matcher` (a matcher or a text it must equal).
MATCHER_P(HasErrorText, matcher,
          std::string(negation ? "isn't" : "is") + " an error whose text " +
              ::testing::DescribeMatcher<const std::string&>(matcher)) {
  Error e = error_matchers_internal::ErrorOf(arg);
  if (e.ok()) {
    *result_listener << "which is success";
    return false;
  }
  return ::testing::ExplainMatchResult(matcher, e.text(), result_listener);
}

// A Result that holds a value matching `matcher` (a matcher or a value it must equal).
MATCHER_P(IsOkAndHolds, matcher,
          std::string(negation ? "isn't" : "is") + " success holding a value that " +
              ::testing::DescribeMatcher<const typename std::remove_cvref_t<arg_type>::value_type&>(
                  matcher)) {
  if (!arg.has_value()) {
    *result_listener << "which is an error";
    return false;
  }
  return ::testing::ExplainMatchResult(matcher, *arg, result_listener);
}

}  // namespace testutil
}  // namespace brenvoll

#endif  // BRENVOLL_TESTS_SUPPORT_ERROR_MATCHERS_H_
