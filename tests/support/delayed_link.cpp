/*
 * Each side is made on a short-lived thread that unshares a network namespace, opens a TUN device
 * in it, addresses it and brings it up, and the namespace and device descriptors are kept
 * afterwards. One forwarding thread then polls both devices and an eventfd, queues every packet
 * read from one side for the other with a due time, and writes it out once that time has passed.
 * The destructor signals the eventfd and joins the thread before closing any descriptor, so the
 * thread never polls a closed one. RunIn enters a held namespace with setns on a fresh thread, so
 * the caller's namespace is left alone.
 */
#include "tests/support/delayed_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <vector>

namespace brenvoll::testutil {

namespace {

constexpr char kDevice[] = "brv0";

std::string Failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// On the calling thread: a new network namespace with the TUN device up at `address`.
// The namespace and the device are handed out; an error text instead on failure.
std::string MakeSide(const char* address, int& ns, int& tun) {
  if (unshare(CLONE_NEWNET) != 0) return Failed("unshare a network namespace");
  // The thread-self path is needed because after unshare only this thread is in the new namespace;
  // the open descriptor keeps the namespace alive once the thread ends.
  ns = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (ns < 0) return Failed("open /proc/thread-self/ns/net");
  tun = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (tun < 0) return Failed("open /dev/net/tun");
  ifreq ifr{};
  // Without packet info each read gives a bare IP packet, so its bytes can be written to the other
  // device unchanged.
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  // Copying at most IFNAMSIZ - 1 bytes leaves the last byte zero from the value-initialized ifreq,
  // so the name stays terminated.
  std::strncpy(ifr.ifr_name, kDevice, IFNAMSIZ - 1);
  if (ioctl(tun, TUNSETIFF, &ifr) != 0) return Failed("make a TUN device");

  // The address and flag requests go through an ordinary socket in the new namespace, not through
  // the TUN descriptor.
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return Failed("socket");
  auto set = [&](unsigned long request, const char* ipv4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
    *in = sockaddr_in{};
    in->sin_family = AF_INET;
    inet_pton(AF_INET, ipv4, &in->sin_addr);
    return ioctl(s, request, &ifr) == 0;
  };
  std::string error;
  // The /24 mask puts both addresses on one subnet, so each side routes the other's address to its
  // own device.
  if (!set(SIOCSIFADDR, address) || !set(SIOCSIFNETMASK, "255.255.255.0")) {
    error = Failed(std::string("give ") + kDevice + " its address");
  } else if (ioctl(s, SIOCGIFFLAGS, &ifr) != 0) {
    error = Failed("read the device's flags");
  } else {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) error = Failed("bring the device up");
  }
  close(s);
  // On an error the opened namespace and device are left in ns and tun; the caller closes them.
  return error;
}

// Both sides, each made on a thread of its own so that the caller's namespace stays.
std::string MakeSides(std::array<int, 2>& ns, std::array<int, 2>& tun) {
  std::string error;
  for (int side = 0; side < 2 && error.empty(); ++side) {
    // Each thread is joined before the next starts, and a failure stops the loop, so the second
    // side stays at -1 when the first fails.
    std::thread t([&] { error = MakeSide(DelayedLink::kAddress[side], ns[side], tun[side]); });
    t.join();
  }
  return error;
}

void CloseAll(std::array<int, 2>& fds) {
  for (int& fd : fds) {
    // Resetting to -1 makes a repeated call close nothing twice.
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

}  // namespace

std::string DelayedLink::Missing() {
  std::array<int, 2> ns{-1, -1}, tun{-1, -1};
  // A full pair is built and torn down at once, since only trying it shows whether the link can be
  // made.
  std::string error = MakeSides(ns, tun);
  CloseAll(tun);
  CloseAll(ns);
  return error.empty() ? "" : "no delayed link between network namespaces: " + error;
}

DelayedLink::DelayedLink(std::chrono::milliseconds delay) : delay_(delay) {
  std::string error = MakeSides(ns_, tun_);
  if (error.empty()) {
    stop_ = eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0) error = Failed("eventfd");
  }
  // The destructor does not run after a throw, so the descriptors are closed here.
  if (!error.empty()) {
    CloseAll(tun_);
    CloseAll(ns_);
    throw std::runtime_error("delayed link: " + error);
  }
  // The thread starts only once every descriptor it polls exists.
  forwarder_ = std::thread([this] { Forward(); });
}

DelayedLink::~DelayedLink() {
  uint64_t one = 1;
  (void)!write(stop_, &one, sizeof one);
  forwarder_.join();
  close(stop_);
  CloseAll(tun_);
  CloseAll(ns_);
}

void DelayedLink::RunIn(Side side, const std::function<void()>& fn) {
  std::string error;
  std::thread t([&] {
    // setns changes only this thread, which ends after fn returns.
    if (setns(ns_[side], CLONE_NEWNET) != 0) {
      error = Failed("enter the link's network namespace");
      return;
    }
    fn();
  });
  t.join();
  if (!error.empty()) throw std::runtime_error("delayed link: " + error);
}

void DelayedLink::Forward() {
  using Clock = std::chrono::steady_clock;
  struct Packet {
    Clock::time_point due;
    std::string bytes;
  };
  std::array<std::deque<Packet>, 2> to;  // to[side]: on the way to that side's device
  // 65536 bytes hold the largest IPv4 packet.
  std::vector<char> buf(65536);
  for (;;) {
    // Every packet waits as long, so the front of each queue is due first.
    int timeout = -1;
    const auto now = Clock::now();
    for (const auto& q : to) {
      if (q.empty()) continue;
      // Rounding up keeps poll from waking early: 2.3 ms left waits 3 ms, and an overdue packet
      // gives 0; with both queues empty the timeout stays -1 and poll waits for a packet or for
      // stop.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(q.front().due - now).count();
      int ms = left < 0 ? 0 : static_cast<int>(left);
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    pollfd p[3] = {{tun_[0], POLLIN, 0}, {tun_[1], POLLIN, 0}, {stop_, POLLIN, 0}};
    if (poll(p, 3, timeout) < 0 && errno != EINTR) return;
    if (p[2].revents != 0) return;
    for (int from = 0; from < 2; ++from) {
      if ((p[from].revents & POLLIN) == 0) continue;
      // Bounded, so that a busy side cannot keep the other waiting.
      for (int i = 0; i < 64; ++i) {
        // The device is non-blocking, so once it is empty read returns -1 and the loop ends.
        ssize_t n = read(tun_[from], buf.data(), buf.size());
        if (n <= 0) break;
        // Each packet is due delay_ after it was read, on the queue of the opposite side.
        to[1 - from].push_back({Clock::now() + delay_, std::string(buf.data(), n)});
      }
    }
    for (int side = 0; side < 2; ++side) {
      auto& q = to[side];
      while (!q.empty() && q.front().due <= Clock::now()) {
        // A packet the device refuses is lost, as on any link.
        (void)!write(tun_[side], q.front().bytes.data(), q.front().bytes.size());
        q.pop_front();
      }
    }
  }
}

}  // namespace brenvoll::testutil
