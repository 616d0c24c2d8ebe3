// The SMTP dialer: where to connect and how to log in, and the dialogue that sends one
// message over one new connection (implicit TLS on port 465, STARTTLS when offered,
// AUTH with CRAM-MD5, LOGIN or PLAIN). Safe to use from several threads: every send
// has its own connection; the remembered mechanism is guarded by a lock.
#ifndef BRENVOLL_MAILER_SMTP_H_
#define BRENVOLL_MAILER_SMTP_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mailer/mime.h"
#include "utils/error.h"

namespace brenvoll::mailer {

enum class AuthMechanism { kCramMd5, kLogin, kPlain };

// "CRAM-MD5", "LOGIN", "PLAIN".
std::string_view MechanismName(AuthMechanism m);

// The prefix of the errors of a message's checks and delivery.
inline constexpr std::string_view kErrorPrefix = "mailer: ";

// The bounds of a send. The defaults are the sender's own.
struct SmtpLimits {
  // The name lookup and the TCP connection together.
  std::chrono::milliseconds connect = std::chrono::seconds(10);
  // Each read and each write of the dialogue after that (RFC 5321 4.5.3.2 gives five
  // minutes for most replies).
  std::chrono::seconds io = std::chrono::seconds(300);
  // The read of the reply to the message's final ".": the server may check the whole
  // message first, and giving up early reports a failure for a message it may still
  // deliver (RFC 5321 4.5.3.2 gives ten minutes).
  std::chrono::seconds data_reply = std::chrono::seconds(600);
  // Longest reply line taken (RFC 5321 allows 512; servers with long texts get room),
  // and most lines in one reply.
  size_t reply_line = 64 * 1024;
  size_t reply_lines = 1000;
  // Most server challenges answered in one AUTH exchange; LOGIN needs two.
  int auth_rounds = 10;
  // New connections per send after the server drops one in answer to MAIL FROM.
  int redials = 3;
};

class SmtpDialer {
 public:
  // An empty `username` means never authenticate. Port 465 means TLS from the start.
  SmtpDialer(std::string host, int64_t port, std::string username, std::string password,
             SmtpLimits limits = {});
  SmtpDialer(const SmtpDialer&) = delete;
  SmtpDialer& operator=(const SmtpDialer&) = delete;

  // Sends `msg` over a new connection, dated now. Empty on success.
  Error DialAndSend(const Message& msg);

  const std::string& host() const { return host_; }
  int64_t port() const { return port_; }
  bool implicit_tls() const { return implicit_tls_; }
  const SmtpLimits& limits() const { return limits_; }
  // Absent until the first connection that chooses one.
  std::optional<AuthMechanism> mechanism() const;

 private:
  friend class Session;

  // The remembered mechanism, or `choice` remembered now when there is none yet.
  AuthMechanism Remember(AuthMechanism choice);

  const std::string host_;
  const int64_t port_;
  const std::string username_;
  const std::string password_;
  const bool implicit_tls_;
  const SmtpLimits limits_;
  mutable std::mutex mu_;
  std::optional<AuthMechanism> mechanism_;
};

}  // namespace brenvoll::mailer

#endif  // BRENVOLL_MAILER_SMTP_H_
