// Joining a host and a port into the address text the socket resolves. Thread-safe.
#ifndef BRENVOLL_HBASE_DETAIL_ADDRESS_H_
#define BRENVOLL_HBASE_DETAIL_ADDRESS_H_

#include <string>
#include <string_view>

namespace brenvoll::hbase::detail {

// "host:port"; a host with a colon in it (an IPv6 literal) goes in square brackets.
inline std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  out.reserve(host.size() + port.size() + 3);
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(port);
}

}  // namespace brenvoll::hbase::detail

#endif  // BRENVOLL_HBASE_DETAIL_ADDRESS_H_
