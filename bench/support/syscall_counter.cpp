/*
 * Defines send, recv, poll and their kin with C linkage, so that linked into the program they take
 * the place of libc's functions. Each one counts the call in a thread_local SyscallCounts and then
 * enters the kernel through syscall(). Sent and Received also add the bytes of a positive result.
 * ThreadSyscalls returns a copy of the calling thread's counts.
 */
#include "bench/support/syscall_counter.h"

#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

namespace {

// thread_local gives each thread its own counts, starting at zero, and no locking is needed
// between threads.
thread_local brenvoll::bench::SyscallCounts t_counts;

// The kernel is entered directly, so the wrappers never call themselves.
ssize_t Sent(long rc) {
  ++t_counts.sends;
  // A call is counted even when it fails. Only a positive result adds bytes, so -1 (an error) and
  // 0 (end of stream) add none.
  if (rc > 0) t_counts.bytes_sent += rc;
  return static_cast<ssize_t>(rc);
}

ssize_t Received(long rc) {
  ++t_counts.recvs;
  if (rc > 0) t_counts.bytes_received += rc;
  return static_cast<ssize_t>(rc);
}

}  // namespace

extern "C" {

ssize_t send(int fd, const void* buf, size_t len, int flags) {
  return Sent(syscall(SYS_sendto, fd, buf, len, flags, nullptr, 0));
}
ssize_t sendto(int fd, const void* buf, size_t len, int flags, const sockaddr* to,
               socklen_t tolen) {
  return Sent(syscall(SYS_sendto, fd, buf, len, flags, to, tolen));
}
ssize_t sendmsg(int fd, const msghdr* msg, int flags) {
  return Sent(syscall(SYS_sendmsg, fd, msg, flags));
}
ssize_t write(int fd, const void* buf, size_t len) {
  return Sent(syscall(SYS_write, fd, buf, len));
}
ssize_t writev(int fd, const iovec* iov, int n) { return Sent(syscall(SYS_writev, fd, iov, n)); }

ssize_t recv(int fd, void* buf, size_t len, int flags) {
  return Received(syscall(SYS_recvfrom, fd, buf, len, flags, nullptr, nullptr));
}
ssize_t recvfrom(int fd, void* buf, size_t len, int flags, sockaddr* from, socklen_t* fromlen) {
  return Received(syscall(SYS_recvfrom, fd, buf, len, flags, from, fromlen));
}
ssize_t recvmsg(int fd, msghdr* msg, int flags) {
  return Received(syscall(SYS_recvmsg, fd, msg, flags));
}
ssize_t read(int fd, void* buf, size_t len) { return Received(syscall(SYS_read, fd, buf, len)); }
ssize_t readv(int fd, const iovec* iov, int n) { return Received(syscall(SYS_readv, fd, iov, n)); }

int poll(pollfd* fds, nfds_t n, int timeout_ms) {
  ++t_counts.polls;
  return static_cast<int>(syscall(SYS_poll, fds, n, timeout_ms));
}
int ppoll(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask) {
  ++t_counts.polls;
  // The kernel's ppoll takes the size of the signal mask in bytes as its last argument: _NSIG
  // bits, that is _NSIG / 8 bytes.
  return static_cast<int>(syscall(SYS_ppoll, fds, n, timeout, mask, _NSIG / 8));
}
int select(int n, fd_set* r, fd_set* w, fd_set* e, timeval* timeout) {
  ++t_counts.polls;
  // x86-64 and arm64 differ here: pselect6 exists on both.
  timespec ts;
  timespec* tsp = nullptr;
  // A null timeout stays null, so the call waits without limit. Otherwise microseconds become
  // nanoseconds: 250000 µs gives 250000000 ns.
  if (timeout) {
    ts.tv_sec = timeout->tv_sec;
    ts.tv_nsec = timeout->tv_usec * 1000;
    tsp = &ts;
  }
  // The last argument, null, passes no signal mask.
  return static_cast<int>(syscall(SYS_pselect6, n, r, w, e, tsp, nullptr));
}

}  // extern "C"

namespace brenvoll::bench {

SyscallCounts ThreadSyscalls() { return t_counts; }

}  // namespace brenvoll::bench
