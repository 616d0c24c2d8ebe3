// One client connection of the mail sender: TCP with one time limit for the name lookup
// and the connect, time limits for each read and write after that, an optional switch
// to TLS (chain and host name checked against the system's roots), and a line reader.
// One thread at a time per connection.
#ifndef BRENVOLL_MAILER_DETAIL_CONN_H_
#define BRENVOLL_MAILER_DETAIL_CONN_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "utils/error.h"

typedef struct ssl_st SSL;

namespace brenvoll::mailer::detail {

// The error text of a read that met the end of the stream.
inline constexpr std::string_view kEof = "EOF";

inline bool IsEof(const Error& e) { return !e.ok() && e.text() == kEof; }

class Conn {
 public:
  // Connects to host:port (port in decimal) within `connect_limit`, the name lookup
  // and all addresses of the host sharing it. The host is handed to the resolver as it
  // is. Each later read and write may wait `io_limit`.
  [[nodiscard]] static Result<std::unique_ptr<Conn>> Dial(const std::string& host, int64_t port,
                                                          std::chrono::milliseconds connect_limit,
                                                          std::chrono::seconds io_limit);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs the TLS handshake; the certificate must verify and name `host`. Whatever was
  // read before and not yet taken is dropped: it did not come under TLS.
  Error StartTls(const std::string& host);
  bool tls() const { return ssl_ != nullptr; }

  Error Write(std::string_view bytes);
  // The next line without its line end, at most `max_len` bytes; kEof when the stream
  // ends first.
  [[nodiscard]] Result<std::string> ReadLine(size_t max_len);
  // What each later read may wait, in place of the limit given to Dial.
  void SetReadLimit(std::chrono::seconds limit);
  // Ends TLS (when on) and closes the socket; later calls fail.
  void Close();

 private:
  explicit Conn(int fd);
  Result<size_t> ReadSome(char* buf, size_t len);

  int fd_;
  Error bio_error_;  // the last failed socket call made for TLS
  SSL* ssl_ = nullptr;
  std::string buf_;
};

}  // namespace brenvoll::mailer::detail

#endif  // BRENVOLL_MAILER_DETAIL_CONN_H_
