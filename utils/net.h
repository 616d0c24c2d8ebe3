// TCP client plumbing shared by the toolkit's connections: "host:port" texts, name
// resolution through the system's resolver, connecting, each with or without a
// deadline, and sends and receives that go on after signals. Plain functions, safe to
// call from several threads.
//
// The error texts are the tail that every connection words alike; a caller puts only
// its own context in front and chooses the error's kind:
//   Resolve  "<the resolver's reason>"          "name or service not known"
//   Connect  "socket: <reason>", "connect: <reason>"
//   Dial     "lookup <host>: <reason>", "connect: <reason>"
// Reasons start with a lower-case letter; a deadline that passes reads "connection
// timed out" in every step.
//
// A port is a service name or a number from 0 to 65535 in plain decimal digits. Any
// other text that the resolver would read as a number ("99999", "-1", "+80", " 80") is
// refused before anything is asked or dialled, since the resolver would keep only its
// low 16 bits and reach another port. A host or port that holds a NUL is refused too:
// the resolver would read it only up to the NUL. These errors name the whole address
// and are passed on as they are: "address <host:port>: invalid host", "address
// <host:port>: invalid port" (SplitHostPort, Resolve, Dial). Their address is written
// as AddressText gives it.
//
// A client that resolves once and connects later without time limits (the Thrift
// socket) uses the pieces:
//   auto hp = SplitHostPort(address);                        // its "address ..." errors
//   auto found = Resolve(hp->host.empty() ? std::nullopt
//                                         : std::optional<std::string_view>(hp->host),
//                        hp->port);
//   // failure: Error::Plain("lookup " + address + ": " + found.error().text())
//   // it picks one Endpoint of *found (its own policy) and, at open:
//   auto fd = Connect(endpoint);
//   // failure: "dial tcp " + EndpointText(endpoint.sa()) + ": " + fd.error().text()
//   // then SendAll and Receive for the byte stream, EndpointText for its address texts.
// A client with one deadline for everything (the mail dialer) calls Dial.
#ifndef BRENVOLL_UTILS_NET_H_
#define BRENVOLL_UTILS_NET_H_

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace brenvoll::utils::net {

using Clock = std::chrono::steady_clock;
// The moment by which a step must be done; absent: no time limit.
using Deadline = std::optional<Clock::time_point>;

struct HostPort {
  std::string host;  // without brackets
  std::string port;
};

// "host:port", or "[host]:port" for a host that holds colons (an IPv6 literal). The
// host may be empty, the port not. Plain errors naming the address:
// "address <address>: missing port in address", "... missing ']' in address",
// "... too many colons in address", "... invalid host", "... invalid port".
[[nodiscard]] Result<HostPort> SplitHostPort(std::string_view address);

// The reverse of SplitHostPort: brackets around a host that holds a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);

// An address as an error text names it: each NUL written as \x00, so that the text
// shows where the NUL was and holds none that would cut it short in turn.
std::string AddressText(std::string_view address);

// One TCP address, as the resolver gave it.
struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;

  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&addr); }
  int family() const { return addr.ss_family; }
};

// "127.0.0.1:9090" or "[::1]:9090"; "?" for anything but IPv4 and IPv6.
std::string EndpointText(const sockaddr* sa);

// Every TCP address of `host` and `port` (a number or a service name), in the
// resolver's order. A host goes to the resolver as it is, the empty one included;
// std::nullopt asks for this machine's loopback addresses. With a deadline the lookup
// runs on a thread of its own and is abandoned when the deadline passes: the caller
// gets "connection timed out" then, and the thread ends when the resolver gives up.
// A numeric host never needs that thread.
[[nodiscard]] Result<std::vector<Endpoint>> Resolve(std::optional<std::string_view> host,
                                                    std::string_view port,
                                                    Deadline deadline = std::nullopt);

// A socket descriptor that is closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  // Hands the descriptor over; this object holds none after.
  int release();

 private:
  int fd_ = -1;
};

// A new TCP socket connected to `to`: close-on-exec and blocking once connected. A
// signal does not end the wait. Without a deadline it waits as long as the kernel does.
[[nodiscard]] Result<UniqueFd> Connect(const Endpoint& to, Deadline deadline = std::nullopt);

// Resolves `host` and `port` (as Resolve) and connects to the addresses in turn until
// one takes the connection. With a deadline the lookup and all connects share it: each
// address gets an equal part of the time left, but not less than two seconds while that
// much is left. A connect failure gives the reason of the first address that failed.
[[nodiscard]] Result<UniqueFd> Dial(std::string_view host, std::string_view port,
                                    Deadline deadline = std::nullopt);

// Sends all of `data`, going on after signals and short sends. MSG_NOSIGNAL: a peer
// that has gone gives EPIPE ("broken pipe"), never SIGPIPE. A failure is the OsError of
// the send that failed: the reason as its text, the errno as its os_errno() (EAGAIN
// when a send time limit of the socket passed).
Error SendAll(int fd, std::string_view data);

// One send of up to `data.size()` bytes, as SendAll otherwise: how many went.
[[nodiscard]] Result<size_t> Send(int fd, std::string_view data);

// One receive of up to `len` bytes, going on after signals: how many came (0 at the
// end of the stream), or the OsError of the receive (EAGAIN when a receive time limit
// passed).
[[nodiscard]] Result<size_t> Receive(int fd, char* buf, size_t len);

}  // namespace brenvoll::utils::net

#endif  // BRENVOLL_UTILS_NET_H_
