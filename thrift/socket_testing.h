// Helpers for tests over real TCP sockets on 127.0.0.1: a listener with a kernel-chosen
// port and a read of whatever has arrived on a descriptor. Test code only; each object
// serves one thread.
#ifndef BRENVOLL_THRIFT_SOCKET_TESTING_H_
#define BRENVOLL_THRIFT_SOCKET_TESTING_H_

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "thrift/socket.h"

namespace brenvoll::testutil {

// A listening socket on 127.0.0.1 with a kernel-chosen port. Connects complete through
// the backlog, so client and server fit in one thread. Connections that Accepted takes
// stay with the listener and are closed with it; AcceptFd and Accept hand theirs over.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() {
    for (int c : kept_) ::close(c);
    ::close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The next connection, waiting for it; -1 on failure.
  int AcceptFd() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
  // The next connection as the serving side of a socket.
  std::shared_ptr<thrift::TSocket> Accept() { return thrift::TSocket::Adopt(AcceptFd()); }

  // Takes the connections that are waiting now, without blocking, and keeps them;
  // returns how many it has kept so far.
  int Accepted() {
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 0) == 1) kept_.push_back(AcceptFd());
    return static_cast<int>(kept_.size());
  }
  // True when the peer of every kept connection has closed it (a read gives the end of
  // the stream within two seconds).
  bool AllClosedByPeer() {
    for (int c : kept_) {
      char b;
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 2000) != 1 || ::read(c, &b, 1) != 0) return false;
    }
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> kept_;
};

// Whatever reaches `fd` within `wait_ms`, and what follows right after, read without
// blocking beyond that.
inline std::string Arrived(int fd, int wait_ms) {
  std::string got;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, wait_ms) > 0) {
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    wait_ms = 20;  // the rest of a message follows at once
  }
  return got;
}

}  // namespace brenvoll::testutil

#endif  // BRENVOLL_THRIFT_SOCKET_TESTING_H_
