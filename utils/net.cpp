#include "utils/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "utils/os_error.h"
#include "utils/thread.h"

namespace brenvoll::utils::net {

namespace {

Error TimedOut() { return Error::Plain(OsReason(ETIMEDOUT)); }

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the resolver would take `port` as a port number and not as a service name:
// glibc's getaddrinfo does so for everything that strtoul reads whole (blanks, a sign,
// digits), and then keeps only the low 16 bits.
bool ReadAsNumber(std::string_view port) {
  size_t i = 0;
  while (i < port.size() && IsBlank(port[i])) ++i;
  if (i < port.size() && (port[i] == '+' || port[i] == '-')) ++i;
  if (i == port.size()) return false;
  return std::all_of(port.begin() + static_cast<std::ptrdiff_t>(i), port.end(), IsDigit);
}

bool InRange(std::string_view port) {
  if (port.empty() || !std::all_of(port.begin(), port.end(), IsDigit)) return false;
  size_t i = port.find_first_not_of('0');
  if (i == std::string_view::npos) return true;  // all zeros
  std::string_view digits = port.substr(i);
  return digits.size() < 5 || (digits.size() == 5 && digits <= "65535");
}

// The resolver takes C strings: a host or port would end at its first NUL, so
// "127.0.0.1\0.example.com" reached 127.0.0.1 and "99999\0x" the port 99999 cut to
// 16 bits.
bool HoldsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool BadPort(std::string_view port) {
  return HoldsNul(port) || (ReadAsNumber(port) && !InRange(port));
}

Error AddressError(std::string_view address, std::string_view why) {
  return Error::Plain("address " + AddressText(address) + ": " + std::string(why));
}

// The refusal of a host or port that the resolver must not see, or none.
Error Refusal(std::optional<std::string_view> host, std::string_view port) {
  if (host && HoldsNul(*host)) return AddressError(JoinHostPort(*host, port), "invalid host");
  if (BadPort(port)) return AddressError(JoinHostPort(host.value_or(""), port), "invalid port");
  return Error();
}

// One getaddrinfo call. `code` gets its return value, so that callers can tell a host
// that is not numeric (EAI_NONAME under AI_NUMERICHOST) from a failure.
Result<std::vector<Endpoint>> Lookup(const std::optional<std::string>& host,
                                     const std::string& port, int flags, int* code = nullptr) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flags;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host ? host->c_str() : nullptr, port.c_str(), &hints, &list);
  int err = errno;
  if (code) *code = rc;
  if (rc != 0) {
    return Fail(Error::Plain(rc == EAI_SYSTEM ? OsReason(err) : LowerFirst(gai_strerror(rc))));
  }
  std::vector<Endpoint> out;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Endpoint e;
    std::memcpy(&e.addr, ai->ai_addr, ai->ai_addrlen);
    e.len = ai->ai_addrlen;
    out.push_back(e);
  }
  freeaddrinfo(list);
  return out;
}

// What a lookup thread hands back. Shared with the thread, so that a lookup that the
// caller abandoned still has somewhere to put its result.
struct PendingLookup {
  std::mutex mu;
  std::condition_variable done_cv;
  bool done = false;
  Result<std::vector<Endpoint>> result;
};

// Milliseconds until `deadline`, rounded up, for poll; -1 without a deadline.
int PollWait(Deadline deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// 0 once `fd` (non-blocking) is connected to `to`, else the errno; ETIMEDOUT when the
// deadline passes first.
int ConnectFd(int fd, const Endpoint& to, Deadline deadline) {
  if (connect(fd, to.sa(), to.len) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  while (true) {
    int wait = PollWait(deadline);
    if (wait == 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    int r = poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r > 0) break;
    // r == 0: the wait ran out; the next round sees whether the deadline has passed.
  }
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

// A connected socket, or which call failed and its errno.
struct ConnectFailure {
  const char* op;
  int err;
};

std::expected<UniqueFd, ConnectFailure> ConnectTo(const Endpoint& to, Deadline deadline) {
  UniqueFd fd(socket(to.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  if (fd.get() < 0) return std::unexpected(ConnectFailure{"socket", errno});
  if (int err = ConnectFd(fd.get(), to, deadline); err != 0) {
    return std::unexpected(ConnectFailure{"connect", err});
  }
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

Result<HostPort> SplitHostPort(std::string_view address) {
  auto bad = [&](std::string_view why) { return Fail(AddressError(address, why)); };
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
  if (HoldsNul(hp.host)) return bad("invalid host");
  if (BadPort(hp.port)) return bad("invalid port");
  return hp;
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  out.reserve(host.size() + port.size() + 3);
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  out.append(":").append(port);
  return out;
}

std::string AddressText(std::string_view address) {
  std::string out;
  out.reserve(address.size());
  for (char c : address) {
    if (c == '\0') {
      out += "\\x00";
    } else {
      out += c;
    }
  }
  return out;
}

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
    std::string out = "[";
    out.append(host).append("]:").append(std::to_string(ntohs(in6->sin6_port)));
    return out;
  }
  return "?";
}

Result<std::vector<Endpoint>> Resolve(std::optional<std::string_view> host, std::string_view port,
                                      Deadline deadline) {
  if (Error refused = Refusal(host, port); !refused.ok()) return Fail(refused);
  std::optional<std::string> name;
  if (host) name.emplace(*host);
  std::string service(port);
  if (!deadline) return Lookup(name, service, 0);

  // A numeric host (or none) asks nothing of a name server.
  int code = 0;
  auto numeric = Lookup(name, service, AI_NUMERICHOST, &code);
  if (code != EAI_NONAME || !name) return numeric;
  if (Clock::now() >= *deadline) return Fail(TimedOut());

  auto pending = std::make_shared<PendingLookup>();
  Error started = StartDetachedThread([pending, name, service] {
    auto r = Lookup(name, service, 0);
    std::lock_guard lock(pending->mu);
    pending->result = std::move(r);
    pending->done = true;
    pending->done_cv.notify_all();
  });
  if (!started.ok()) return Fail(started);
  std::unique_lock lock(pending->mu);
  if (!pending->done_cv.wait_until(lock, *deadline, [&] { return pending->done; })) {
    return Fail(TimedOut());
  }
  return std::move(pending->result);
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.release();
  }
  return *this;
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<UniqueFd> Connect(const Endpoint& to, Deadline deadline) {
  auto fd = ConnectTo(to, deadline);
  if (!fd) return Fail(Error::Plain(std::string(fd.error().op) + ": " + OsReason(fd.error().err)));
  return std::move(*fd);
}

Result<UniqueFd> Dial(std::string_view host, std::string_view port, Deadline deadline) {
  // Refused before anything is asked; the text names the address already.
  if (Error refused = Refusal(host, port); !refused.ok()) return Fail(refused);
  auto found = Resolve(host, port, deadline);
  if (!found) return Fail(found.error().Wrap("lookup " + std::string(host) + ": "));

  int first_err = 0;
  size_t left_count = found->size();
  for (const Endpoint& to : *found) {
    Deadline until = deadline;
    if (deadline) {
      // All addresses share what is left.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        if (first_err == 0) first_err = ETIMEDOUT;
        break;
      }
      auto share = left / static_cast<int64_t>(left_count);
      share = std::max(share, std::min(left, std::chrono::milliseconds(2000)));
      until = Clock::now() + share;
    }
    --left_count;
    auto fd = ConnectTo(to, until);
    if (fd) return std::move(*fd);
    if (first_err == 0) first_err = fd.error().err;
  }
  if (first_err == 0) first_err = EHOSTUNREACH;
  return Fail(Error::Plain("connect: " + OsReason(first_err)));
}

Error SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    auto n = Send(fd, data);
    if (!n) return n.error();
    data.remove_prefix(*n);
  }
  return Error();
}

Result<size_t> Send(int fd, std::string_view data) {
  while (true) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(OsError(errno));
  }
}

Result<size_t> Receive(int fd, char* buf, size_t len) {
  while (true) {
    ssize_t n = recv(fd, buf, len, 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(OsError(errno));
  }
}

}  // namespace brenvoll::utils::net
