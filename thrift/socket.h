// A plain TCP client socket as a TTransport: no framing, no TLS, no time-outs; reads are
// buffered. Writes are decided per message (BeginMessage): while the peer is there, the
// message is gathered in the socket's buffer and handed to the kernel in one send at
// Flush. A call begun on a connection that cannot carry it closes the socket before any
// byte of it leaves, so that it fails at its first value with "Connection not open"
// instead of going out to draw the peer's reset: when the peer has closed or reset the
// connection (no reply can come), or when bytes wait to be read (in the socket's buffer
// or the kernel's: they answer nothing that is still asked). A reply to a peer that has
// gone goes to the kernel value by value, so its writer meets the system's own error
// ("broken pipe", "connection reset by peer") at the value where it happens. Writes
// outside a message are sent at once. One caller at a time.
#ifndef BRENVOLL_THRIFT_SOCKET_H_
#define BRENVOLL_THRIFT_SOCKET_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "thrift/transport.h"
#include "utils/error.h"
#include "utils/net.h"

namespace brenvoll::thrift {

class TSocket final : public TTransport {
 public:
  // Resolves "host:port" or "[v6]:port" to one TCP address now, through the system's
  // resolver; the socket is not yet open. Errors are plain, with the resolver's text.
  [[nodiscard]] static Result<std::shared_ptr<TSocket>> Make(std::string_view address);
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
  // Sends the gathered message, if any, in one send.
  Error Flush() override;
  // Drops what an earlier message left unflushed, then asks the kernel, without
  // waiting and without consuming anything, whether bytes wait and whether the peer has
  // closed or reset the connection. A call closes the socket if either is so. A reply
  // (whose waiting bytes may be the next call of a pipelining client) is gathered while
  // the peer is there, else sent value by value.
  void BeginMessage(bool call) override;

  // The address as given to Make (empty for an adopted socket).
  const std::string& Address() const { return address_; }

 private:
  static constexpr size_t kReadBufferSize = 16 * 1024;
  // The gathering buffer starts at this size; one that grew past kKeepWriteBuffer for a
  // large message is given back after it was sent.
  static constexpr size_t kWriteBufferSize = 4 * 1024;
  static constexpr size_t kKeepWriteBuffer = 1024 * 1024;

  TSocket() = default;
  void StartConnection(int fd);
  Error NotOpen() const;
  // "<op> tcp <local->remote>: <op>: <reason>", a transport error.
  Error OsFailure(std::string_view op, std::string_view reason) const;
  // The poll events of the connection now (0: nothing to read, peer there); nullopt
  // when poll itself failed, which leaves it to the sends to tell.
  std::optional<short> PollState() const;
  Error SendAll(const char* buf, size_t len);
  void StopGathering() {
    wpos_ = wend_ = nullptr;
    gathering_ = false;
  }

  std::string address_;
  utils::net::Endpoint remote_;
  int fd_ = -1;
  // "local->remote" of the open connection, for error texts; the remote end is the
  // dialled address when the connection was reset before it could be asked.
  std::string endpoints_;
  // Read buffer; its unread part is the read window of TTransport.
  std::unique_ptr<char[]> rbuf_;
  // Gathering buffer: [wbuf_, wpos_) is the message so far, [wpos_, wend_) the write
  // window, open only while gathering.
  std::unique_ptr<char[]> wbuf_;
  size_t wcap_ = 0;
  bool gathering_ = false;
};

}  // namespace brenvoll::thrift

#endif  // BRENVOLL_THRIFT_SOCKET_H_
