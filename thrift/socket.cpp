#include "thrift/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "thrift/exceptions.h"
#include "utils/os_error.h"

namespace brenvoll::thrift {

namespace {

struct HostPort {
  std::string host;
  std::string port;
};

Result<HostPort> SplitHostPort(std::string_view address) {
  auto bad = [&](std::string_view why) {
    return Fail(Error::Plain("address " + std::string(address) + ": " + std::string(why)));
  };
  HostPort hp;
  if (!address.empty() && address.front() == '[') {
    size_t close = address.find(']');
    if (close == std::string_view::npos) return bad("missing ']' in address");
    hp.host = address.substr(1, close - 1);
    std::string_view rest = address.substr(close + 1);
    if (rest.empty() || rest.front() != ':') return bad("missing port in address");
    hp.port = rest.substr(1);
  } else {
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) return bad("missing port in address");
    hp.host = address.substr(0, colon);
    if (hp.host.find(':') != std::string::npos) return bad("too many colons in address");
    hp.port = address.substr(colon + 1);
  }
  if (hp.port.empty()) return bad("missing port in address");
  return hp;
}

std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// "127.0.0.1:9090" or "[::1]:9090".
std::string EndpointText(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = {0};
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "?";
}

std::string LocalText(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return EndpointText(reinterpret_cast<sockaddr*>(&ss));
}

std::string PeerText(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return EndpointText(reinterpret_cast<sockaddr*>(&ss));
}

// connect() that survives a signal: after EINTR the connection goes on in the
// background, so wait for it and take its outcome.
int ConnectNoTimeout(int fd, const sockaddr* sa, socklen_t len) {
  if (connect(fd, sa, len) == 0) return 0;
  if (errno != EINTR && errno != EINPROGRESS) return errno;
  while (true) {
    pollfd p{fd, POLLOUT, 0};
    int rc = poll(&p, 1, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return errno;
    break;
  }
  int err = 0;
  socklen_t elen = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) != 0) return errno;
  return err;
}

}  // namespace

Result<std::shared_ptr<TSocket>> TSocket::Make(std::string_view address) {
  auto hp = SplitHostPort(address);
  if (!hp) return Fail(hp.error());

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  int rc =
      getaddrinfo(hp->host.empty() ? nullptr : hp->host.c_str(), hp->port.c_str(), &hints, &found);
  if (rc != 0) {
    std::string reason = rc == EAI_SYSTEM ? utils::OsReason(errno) : LowerFirst(gai_strerror(rc));
    return Fail(Error::Plain("lookup " + std::string(address) + ": " + reason));
  }
  // One address: the first IPv4 one if there is any, as most resolvers order them.
  const addrinfo* pick = found;
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      pick = ai;
      break;
    }
  }
  std::shared_ptr<TSocket> sock(new TSocket());
  sock->address_ = std::string(address);
  std::memcpy(&sock->remote_, pick->ai_addr, pick->ai_addrlen);
  sock->remote_len_ = pick->ai_addrlen;
  freeaddrinfo(found);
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
  endpoints_ = LocalText(fd) + "->" + PeerText(fd);
  if (!rbuf_) rbuf_ = std::make_unique_for_overwrite<char[]>(kReadBufferSize);
  rpos_ = rend_ = rbuf_.get();
  StopGathering();
}

Error TSocket::Open() {
  if (fd_ >= 0) {
    return TransportException(transport_error::kAlreadyOpen, "Socket already connected");
  }
  const auto* sa = reinterpret_cast<const sockaddr*>(&remote_);
  std::string where = "dial tcp " + EndpointText(sa) + ": ";
  int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    return TransportException(transport_error::kNotOpen,
                              where + "socket: " + utils::OsReason(errno));
  }
  if (int err = ConnectNoTimeout(fd, sa, remote_len_); err != 0) {
    ::close(fd);
    return TransportException(transport_error::kNotOpen,
                              where + "connect: " + utils::OsReason(err));
  }
  StartConnection(fd);
  return Error();
}

Error TSocket::Close() {
  if (fd_ < 0) return Error();
  int fd = fd_;
  fd_ = -1;
  rpos_ = rend_ = nullptr;
  StopGathering();
  // The descriptor is gone whatever close() says (also after EINTR on Linux).
  if (::close(fd) != 0 && errno != EINTR) return OsFailure("close", errno);
  return Error();
}

Error TSocket::NotOpen() const {
  return TransportException(transport_error::kNotOpen, "Connection not open");
}

Error TSocket::OsFailure(std::string_view op, int err) const {
  std::string text;
  text.append(op).append(" tcp ").append(endpoints_).append(": ").append(op).append(": ");
  text.append(utils::OsReason(err));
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
    ssize_t got = ::recv(fd_, dst, cap, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return OsFailure("read", errno);
    }
    if (got == 0) return TransportException(transport_error::kEndOfFile, "EOF");
    if (direct) {
      buf += got;
      len -= static_cast<size_t>(got);
    } else {
      rpos_ = rbuf_.get();
      rend_ = rbuf_.get() + got;
    }
  }
  return Error();
}

bool TSocket::PeerGone() const {
  // POLLRDHUP: the peer's FIN has arrived; POLLHUP/POLLERR: reset or otherwise dead.
  // Polling reads no data and leaves a pending socket error for the send to report.
  pollfd p{fd_, POLLRDHUP, 0};
  for (int tries = 0; tries < 8; ++tries) {
    int rc = ::poll(&p, 1, 0);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return true;  // let the sends themselves tell what is wrong
    return rc > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
  return true;
}

void TSocket::BeginMessage() {
  StopGathering();  // an abandoned message is dropped here, unsent
  if (fd_ < 0 || PeerGone()) return;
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
  while (len > 0) {
    // MSG_NOSIGNAL: a closed peer gives EPIPE ("broken pipe"), never SIGPIPE.
    ssize_t sent = ::send(fd_, buf, len, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return OsFailure("write", errno);
    }
    buf += sent;
    len -= static_cast<size_t>(sent);
  }
  return Error();
}

}  // namespace brenvoll::thrift
