// Ports and listening sockets on 127.0.0.1 for tests: a port that was free a moment
// ago, and a listener that either queues connections for the test to accept or never
// takes one at all. Not for use from several threads at once.
#ifndef BRENVOLL_TESTS_SUPPORT_LOOPBACK_H_
#define BRENVOLL_TESTS_SUPPORT_LOOPBACK_H_

#include <vector>

namespace brenvoll::testutil {

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// A TCP listener on 127.0.0.1 with a port the kernel chose; it fails the test with an
// exception when the socket cannot be set up.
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
  // The next queued connection (waiting for one); the caller closes it. -1 on failure.
  int Accept();

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;  // the connections that fill a silent queue
};

}  // namespace brenvoll::testutil

#endif  // BRENVOLL_TESTS_SUPPORT_LOOPBACK_H_
