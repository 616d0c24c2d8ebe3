#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace brenvoll::testutil {

namespace {

[[noreturn]] void Die(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_in Loopback() {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback();
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("bind");
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

Listener::Listener(Mode mode) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) Die("socket");
  sockaddr_in addr = Loopback();
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("bind");
  if (listen(fd_, mode == kSilent ? 0 : 16) != 0) Die("listen");
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (mode != kSilent) return;
  // Connect until one stays pending: from then on the queue is full and never drained.
  for (int i = 0; i < 16; ++i) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    fillers_.push_back(s);
    connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    pollfd p{s, POLLOUT, 0};
    if (poll(&p, 1, 300) == 0) return;
  }
  for (int s : fillers_) close(s);
  close(fd_);
  throw std::runtime_error("silent listener: the queue never filled");
}

Listener::~Listener() {
  for (int s : kept_) close(s);
  for (int s : fillers_) close(s);
  close(fd_);
}

int Listener::Accept() { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

int Listener::Accepted() {
  pollfd p{fd_, POLLIN, 0};
  // Bounded by the queue: what arrives while we drain it waits for the next call.
  for (int i = 0; i < 64 && poll(&p, 1, 0) == 1; ++i) kept_.push_back(Accept());
  return static_cast<int>(kept_.size());
}

bool Listener::AllClosedByPeer() {
  for (int c : kept_) {
    char b;
    pollfd p{c, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1 || read(c, &b, 1) != 0) return false;
  }
  return true;
}

int TcpSockets(End end, std::string_view ipv4, int port, std::string_view state) {
  in_addr addr{};
  inet_pton(AF_INET, std::string(ipv4).c_str(), &addr);
  char want[16];
  // The kernel prints the address as the 32-bit word in host order, then the port.
  std::snprintf(want, sizeof want, "%08X:%04X", addr.s_addr, port);
  std::ifstream in("/proc/thread-self/net/tcp");
  std::string line;
  std::getline(in, line);  // header
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, st;
    fields >> slot >> local >> remote >> st;
    if ((end == End::kLocal ? local : remote) == want && st == state) ++n;
  }
  return n;
}

int LoopbackSockets(End end, int port, std::string_view state) {
  return TcpSockets(end, "127.0.0.1", port, state);
}

std::string Arrived(int fd, int wait_ms) {
  std::string got;
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  // Bounded: a test message is far below this many reads.
  for (int i = 0; i < 4096 && poll(&p, 1, wait_ms) > 0; ++i) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    wait_ms = 20;  // the rest of a message follows at once
  }
  return got;
}

}  // namespace brenvoll::testutil
