// Two private network namespaces joined by an IPv4 link on which every packet takes a
// fixed time, as on a real network (loopback delivers at once): a TUN device in each,
// and a thread that hands each packet to the other side when its delay has passed.
// Needs root and /dev/net/tun; nothing outside the two namespaces is touched. Safe to
// use from several threads.
#ifndef BRENVOLL_TESTS_SUPPORT_DELAYED_LINK_H_
#define BRENVOLL_TESTS_SUPPORT_DELAYED_LINK_H_

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/loopback.h"

namespace brenvoll::testutil {

class DelayedLink {
 public:
  enum Side { kServer = 0, kClient = 1 };
  // The address of each side on the link (a /24 between them).
  static constexpr std::array<const char*, 2> kAddress = {"10.200.0.1", "10.200.0.2"};

  // Empty when this machine can make the link, else why not.
  static std::string Missing();

  // Each packet is held for `delay` on its way, in either direction. Fails the test with
  // an exception when the link cannot be set up.
  explicit DelayedLink(std::chrono::milliseconds delay);
  ~DelayedLink();
  DelayedLink(const DelayedLink&) = delete;
  DelayedLink& operator=(const DelayedLink&) = delete;

  // Runs `fn` on a thread of its own in the namespace of `side` and waits for it: the
  // sockets it makes live there, and so do the connections a listener made there takes.
  void RunIn(Side side, const std::function<void()>& fn);

 private:
  void Forward();

  std::chrono::milliseconds delay_;
  std::array<int, 2> ns_{-1, -1};   // the namespaces, held open
  std::array<int, 2> tun_{-1, -1};  // the device of each side
  int stop_ = -1;                   // an eventfd that ends the forwarding thread
  std::thread forwarder_;
};

}  // namespace brenvoll::testutil

#endif  // BRENVOLL_TESTS_SUPPORT_DELAYED_LINK_H_
