// The three kinds of Thrift exception (transport, protocol, application) as Errors: their
// standard type codes, carried as Error::type_code(), and one maker per kind that pairs a
// code with its text. Constants and plain functions: safe from several threads.
#ifndef BRENVOLL_THRIFT_EXCEPTIONS_H_
#define BRENVOLL_THRIFT_EXCEPTIONS_H_

#include <cstdint>
#include <string>
#include <utility>

#include "utils/error.h"

namespace brenvoll::thrift {

namespace transport_error {
inline constexpr int32_t kUnknown = 0;
inline constexpr int32_t kNotOpen = 1;
inline constexpr int32_t kAlreadyOpen = 2;
inline constexpr int32_t kTimedOut = 3;
inline constexpr int32_t kEndOfFile = 4;
}  // namespace transport_error

namespace protocol_error {
inline constexpr int32_t kUnknown = 0;
inline constexpr int32_t kInvalidData = 1;
inline constexpr int32_t kNegativeSize = 2;
inline constexpr int32_t kSizeLimit = 3;
inline constexpr int32_t kBadVersion = 4;
inline constexpr int32_t kNotImplemented = 5;
inline constexpr int32_t kDepthLimit = 6;
}  // namespace protocol_error

namespace application_error {
inline constexpr int32_t kUnknown = 0;
inline constexpr int32_t kUnknownMethod = 1;
inline constexpr int32_t kInvalidMessageType = 2;
inline constexpr int32_t kWrongMethodName = 3;
inline constexpr int32_t kBadSequenceId = 4;
inline constexpr int32_t kMissingResult = 5;
inline constexpr int32_t kInternalError = 6;
inline constexpr int32_t kProtocolError = 7;
}  // namespace application_error

// An error of the kind with the standard type code `type` and the text `text`.
inline Error TransportException(int32_t type, std::string text) {
  return Error::Transport(type, std::move(text));
}
inline Error ProtocolException(int32_t type, std::string text) {
  return Error::Protocol(type, std::move(text));
}
inline Error ApplicationException(int32_t type, std::string text) {
  return Error::Application(type, std::move(text));
}

}  // namespace brenvoll::thrift

#endif  // BRENVOLL_THRIFT_EXCEPTIONS_H_
