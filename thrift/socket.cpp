#include "thrift/socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "thrift/exceptions.h"
#include "utils/net.h"
#include "utils/os_error.h"

namespace brenvoll::thrift {

namespace {

std::string LocalText(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return utils::net::EndpointText(reinterpret_cast<sockaddr*>(&ss));
}

// A connection reset right after connect has no peer any more; the address it was
// dialled at still names it ("?" for an adopted socket, which was dialled by nobody here).
std::string PeerText(int fd, const utils::net::Endpoint& dialled) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return utils::net::EndpointText(dialled.sa());
  }
  return utils::net::EndpointText(reinterpret_cast<sockaddr*>(&ss));
}

}  // namespace

Result<std::shared_ptr<TSocket>> TSocket::Make(std::string_view address) {
  auto hp = utils::net::SplitHostPort(address);
  if (!hp) return Fail(hp.error());
  // No host: this machine's loopback addresses.
  auto found = utils::net::Resolve(
      hp->host.empty() ? std::nullopt : std::optional<std::string_view>(hp->host), hp->port);
  if (!found) {
    return Fail(Error::Plain("lookup " + std::string(address) + ": " + found.error().text()));
  }
  if (found->empty()) {  // a resolver that succeeds names at least one address
    return Fail(Error::Plain("lookup " + std::string(address) + ": no suitable address found"));
  }
  // One address: the first IPv4 one if there is any, as most resolvers order them.
  auto pick = std::find_if(found->begin(), found->end(),
                           [](const utils::net::Endpoint& e) { return e.family() == AF_INET; });
  std::shared_ptr<TSocket> sock(new TSocket());
  sock->address_ = std::string(address);
  sock->remote_ = pick != found->end() ? *pick : found->front();
  return sock;
}

std::shared_ptr<TSocket> TSocket::Adopt(int fd) {
  std::shared_ptr<TSocket> sock(new TSocket());
  sock->StartConnection(fd);
  return sock;
}

TSocket::~TSocket() {
  if (fd_ >= 0) ::close(fd_);
}

void TSocket::StartConnection(int fd) {
  int one = 1;
  // A call goes out in one send and waits for its answer; without this, Nagle's
  // algorithm could hold it (or the values of a message sent one by one) until the
  // peer's delayed ACK.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = fd;
  endpoints_ = LocalText(fd) + "->" + PeerText(fd, remote_);
  if (!rbuf_) rbuf_ = std::make_unique_for_overwrite<char[]>(kReadBufferSize);
  rpos_ = rend_ = rbuf_.get();
  StopGathering();
}

Error TSocket::Open() {
  if (fd_ >= 0) {
    return TransportException(transport_error::kAlreadyOpen, "Socket already connected");
  }
  auto fd = utils::net::Connect(remote_);
  if (!fd) {
    return TransportException(
        transport_error::kNotOpen,
        "dial tcp " + utils::net::EndpointText(remote_.sa()) + ": " + fd.error().text());
  }
  StartConnection(fd->release());
  return Error();
}

Error TSocket::Close() {
  if (fd_ < 0) return Error();
  int fd = fd_;
  fd_ = -1;
  rpos_ = rend_ = nullptr;
  StopGathering();
  // The descriptor is gone whatever close() says (also after EINTR on Linux).
  if (::close(fd) != 0 && errno != EINTR) return OsFailure("close", utils::OsReason(errno));
  return Error();
}

Error TSocket::NotOpen() const {
  return TransportException(transport_error::kNotOpen, "Connection not open");
}

Error TSocket::OsFailure(std::string_view op, std::string_view reason) const {
  std::string text;
  text.append(op).append(" tcp ").append(endpoints_).append(": ").append(op).append(": ");
  text.append(reason);
  return TransportException(transport_error::kUnknown, std::move(text));
}

Error TSocket::ReadAll(char* buf, size_t len) {
  if (fd_ < 0) return NotOpen();
  while (len > 0) {
    if (rpos_ < rend_) {
      size_t n = std::min(len, static_cast<size_t>(rend_ - rpos_));
      std::memcpy(buf, rpos_, n);
      rpos_ += n;
      buf += n;
      len -= n;
      continue;
    }
    // Large reads go straight to the caller's memory; small ones fill the buffer.
    bool direct = len >= kReadBufferSize;
    char* dst = direct ? buf : rbuf_.get();
    size_t cap = direct ? len : kReadBufferSize;
    auto got = utils::net::Receive(fd_, dst, cap);
    if (!got) return OsFailure("read", got.error().text());
    if (*got == 0) return TransportException(transport_error::kEndOfFile, "EOF");
    if (direct) {
      buf += *got;
      len -= *got;
    } else {
      rpos_ = rbuf_.get();
      rend_ = rbuf_.get() + *got;
    }
  }
  return Error();
}

std::optional<short> TSocket::PollState() const {
  // POLLIN: bytes or the end of the stream wait; POLLRDHUP: the peer's FIN has arrived;
  // POLLHUP/POLLERR: reset or otherwise dead. Polling reads no data and leaves a pending
  // socket error for a send to report.
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  for (int tries = 0; tries < 8; ++tries) {
    int rc = ::poll(&p, 1, 0);
    if (rc >= 0) return rc > 0 ? p.revents : 0;
    if (errno != EINTR) break;
  }
  return std::nullopt;
}

void TSocket::BeginMessage(bool call) {
  StopGathering();  // an abandoned message is dropped here, unsent
  if (fd_ < 0) return;
  const std::optional<short> state = PollState();
  if (call && (rpos_ < rend_ || (state && *state != 0))) {
    // Nothing of the call has left, and the connection cannot carry it: bytes wait that
    // answer nothing still asked, or the peer has closed or reset it, so no reply can
    // come. Sent, the call would only draw the peer's reset, on a slow link after its
    // last byte, and then fail as if the peer had taken it. Closed here, it meets
    // "Connection not open" at its first value, which its caller knows to repeat on a
    // new connection.
    (void)Close();
    return;
  }
  // A reply to a peer that has gone, and any message when poll failed, goes value by
  // value: its sends tell what is wrong.
  if (!state || (*state & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) return;
  if (!wbuf_) {
    wbuf_ = std::make_unique_for_overwrite<char[]>(kWriteBufferSize);
    wcap_ = kWriteBufferSize;
  }
  wpos_ = wbuf_.get();
  wend_ = wbuf_.get() + wcap_;
  gathering_ = true;
}

Error TSocket::Write(const char* buf, size_t len) {
  if (fd_ < 0) return NotOpen();
  if (!gathering_) return SendAll(buf, len);
  size_t used = static_cast<size_t>(wpos_ - wbuf_.get());
  if (len > wcap_ - used) {
    size_t cap = std::max(2 * wcap_, used + len);
    auto grown = std::make_unique_for_overwrite<char[]>(cap);
    std::memcpy(grown.get(), wbuf_.get(), used);
    wbuf_ = std::move(grown);
    wcap_ = cap;
    wpos_ = wbuf_.get() + used;
    wend_ = wbuf_.get() + wcap_;
  }
  std::memcpy(wpos_, buf, len);
  wpos_ += len;
  return Error();
}

Error TSocket::Flush() {
  if (!gathering_) return Error();
  size_t used = static_cast<size_t>(wpos_ - wbuf_.get());
  StopGathering();
  Error e = SendAll(wbuf_.get(), used);
  if (wcap_ > kKeepWriteBuffer) {
    wbuf_.reset();
    wcap_ = 0;
  }
  return e;
}

Error TSocket::SendAll(const char* buf, size_t len) {
  // A closed peer gives EPIPE ("broken pipe"), never SIGPIPE.
  if (Error e = utils::net::SendAll(fd_, std::string_view(buf, len)); !e.ok()) {
    return OsFailure("write", e.text());
  }
  return Error();
}

}  // namespace brenvoll::thrift
