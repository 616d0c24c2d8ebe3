// The one error value of the toolkit: empty means success; otherwise a text, a kind
// and a type code, and for a failed system call its errno. Copies share one immutable
// payload, so passing errors around is cheap and safe from several threads.
//
// Success reads the same way for both types: a true test means success. An Error is
// tested by name, `e.ok()` for success and `!e.ok()` for a failure; a Result<T> is
// tested as a std::expected, `if (r)` / `r.has_value()` for a value, `if (!r)` for its
// error:
//   if (Error e = settings.ReadInConfig(); !e.ok()) return e;
//   if (Result<std::string> abs = utils::AbsPath(path); !abs) return abs.error();
#ifndef BRENVOLL_UTILS_ERROR_H_
#define BRENVOLL_UTILS_ERROR_H_

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace brenvoll {

enum class ErrorKind {
  kNone,         // success
  kPlain,        // any error without a kind of its own
  kTransport,    // Thrift transport exception
  kProtocol,     // Thrift protocol exception
  kApplication,  // Thrift application exception
  kService,      // an exception record sent by the service (TIOError, TIllegalArgument)
};

// What a service exception error carries: the record itself. utils knows nothing of
// the records, so they reach it through this interface.
class ErrorPayload {
 public:
  virtual ~ErrorPayload() = default;
  // The error text of the record (its text form).
  virtual std::string ErrorText() const = 0;
};

class [[nodiscard]] Error {
 public:
  Error() = default;  // success

  static Error Plain(std::string text);
  static Error Transport(int32_t type_code, std::string text);
  static Error Protocol(int32_t type_code, std::string text);
  static Error Application(int32_t type_code, std::string text);
  // The text is the payload's ErrorText() at the time of the call.
  static Error Service(std::shared_ptr<ErrorPayload> payload);
  // A plain error of a failed system call that keeps its errno `err`, for callers that
  // decide on the cause (a time limit that passed, a peer that went). utils/os_error.h
  // words the texts.
  static Error Os(int err, std::string text);

  // True on success.
  bool ok() const { return rep_ == nullptr; }
  // No bool conversion: it would read the other way round from Result's, where true
  // means a value. Test ok().
  explicit operator bool() const = delete;

  // The error text; empty on success.
  const std::string& text() const;
  ErrorKind kind() const { return rep_ ? rep_->kind : ErrorKind::kNone; }
  // The Thrift type code (0 for plain and service errors).
  int32_t type_code() const { return rep_ ? rep_->type_code : 0; }
  // The errno of an Os error and of the errors wrapped from it; 0 for any other.
  int os_errno() const { return rep_ ? rep_->os_errno : 0; }

  // A new error whose text is prefix + text and whose kind, type code, errno and
  // payload are this one's. Wrapping success gives success.
  Error Wrap(std::string_view prefix) const { return rep_ ? Wrapped(prefix) : Error(); }

  // The service record carried by a kService error, when it is a T; null otherwise.
  template <typename T>
  std::shared_ptr<T> As() const {
    return rep_ ? std::dynamic_pointer_cast<T>(rep_->payload) : nullptr;
  }

 private:
  struct Rep {
    std::string text;
    ErrorKind kind;
    int32_t type_code;
    std::shared_ptr<ErrorPayload> payload;
    int os_errno;
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  Error Wrapped(std::string_view prefix) const;
  static Error Make(ErrorKind kind, int32_t type_code, std::string text,
                    std::shared_ptr<ErrorPayload> payload = nullptr, int os_errno = 0);

  std::shared_ptr<const Rep> rep_;
};

// The result of an operation that gives a value: the value, or the error.
template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for the failing side of a Result.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace brenvoll

#endif  // BRENVOLL_UTILS_ERROR_H_
