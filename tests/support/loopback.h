// Ports and listening sockets on 127.0.0.1 for tests: a port that was free a moment
// ago, a listener that either queues connections for the test to accept or never
// takes one at all, and a read of whatever has arrived on a descriptor. Not for use
// from several threads at once.
#ifndef BRENVOLL_TESTS_SUPPORT_LOOPBACK_H_
#define BRENVOLL_TESTS_SUPPORT_LOOPBACK_H_

#include <string>
#include <string_view>
#include <vector>

namespace brenvoll::testutil {

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// A TCP listener on 127.0.0.1 with a port the kernel chose; it fails the test with an
// exception when the socket cannot be set up. Connections that Accepted takes stay with
// the listener and are closed with it; Accept hands its connection over.
class Listener {
 public:
  enum Mode {
    // Connections complete through the queue, so client and server fit in one thread.
    kAccepting,
    // The queue is full before the constructor returns and nothing drains it: a further
    // connect neither completes nor fails until the caller gives up.
    kSilent,
  };

  explicit Listener(Mode mode = kAccepting);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The next queued connection (waiting for one); the caller closes it. -1 on failure.
  int Accept();
  // Takes the connections that are waiting now, without blocking, and keeps them;
  // returns how many it has kept so far.
  int Accepted();
  // True when the peer of every kept connection has closed it (a read gives the end of
  // the stream within two seconds).
  bool AllClosedByPeer();

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;  // the connections that fill a silent queue
  std::vector<int> kept_;     // the connections Accepted took
};

// Which end of a socket a port names.
enum class End { kLocal, kRemote };

// How many IPv4 TCP sockets of the calling thread's network namespace have `end` at
// `ipv4`:`port` and the state `state` (the hex code of /proc/net/tcp: "01" established,
// "08" close-wait).
int TcpSockets(End end, std::string_view ipv4, int port, std::string_view state);
// The same for 127.0.0.1.
int LoopbackSockets(End end, int port, std::string_view state);

// Whatever reaches `fd` within `wait_ms`, and what follows right after, read without
// blocking beyond that.
std::string Arrived(int fd, int wait_ms);

}  // namespace brenvoll::testutil

#endif  // BRENVOLL_TESTS_SUPPORT_LOOPBACK_H_
