// A plain TCP client socket as a TTransport: no framing, no TLS, no time-outs.
// Writes are handed to the kernel at once (Flush does nothing), so a write on a
// connection the peer has closed fails with the system's "broken pipe"; reads are
// buffered. One caller at a time.
#ifndef BRENVOLL_THRIFT_SOCKET_H_
#define BRENVOLL_THRIFT_SOCKET_H_

#include <sys/socket.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "thrift/protocol.h"

namespace brenvoll::thrift {

class TSocket final : public TTransport {
 public:
  // Resolves "host:port" or "[v6]:port" to one TCP address now, through the system's
  // resolver; the socket is not yet open. Errors are plain, with the resolver's text.
  static Result<std::shared_ptr<TSocket>> Make(std::string_view address);
  // Takes over a descriptor that is already connected (the serving side of a
  // connection); the socket is open.
  static std::shared_ptr<TSocket> Adopt(int fd);

  ~TSocket() override;
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  bool IsOpen() const override { return fd_ >= 0; }
  // Connects, without a time-out. Failure: transport exception NOT_OPEN carrying the
  // connect error's text.
  Error Open() override;
  // Closing a closed socket succeeds.
  Error Close() override;
  Error ReadAll(char* buf, size_t len) override;
  Error Write(const char* buf, size_t len) override;
  Error Flush() override { return Error(); }

  // The address as given to Make (empty for an adopted socket).
  const std::string& Address() const { return address_; }

 private:
  static constexpr size_t kReadBufferSize = 16 * 1024;

  TSocket() = default;
  void StartConnection(int fd);
  Error NotOpen() const;
  Error OsFailure(std::string_view op, int err) const;

  std::string address_;
  sockaddr_storage remote_{};
  socklen_t remote_len_ = 0;
  int fd_ = -1;
  // "local->remote" of the open connection, for error texts.
  std::string endpoints_;
  std::unique_ptr<char[]> rbuf_;
  size_t rpos_ = 0;
  size_t rend_ = 0;
};

}  // namespace brenvoll::thrift

#endif  // BRENVOLL_THRIFT_SOCKET_H_
