// Host names of a given length for the tests of RFC 5321's address lengths.
#ifndef BRENVOLL_TESTS_MAILER_HOST_NAME_H_
#define BRENVOLL_TESTS_MAILER_HOST_NAME_H_

#include <cstddef>
#include <string>

namespace brenvoll::testutil {

// A host name of `n` octets: labels of ten letters at most, between dots.
inline std::string HostName(size_t n) {
  std::string d;
  while (d.size() < n) d += "xxxxxxxxx.";
  d.resize(n);
  d.back() = 'x';
  return d;
}

}  // namespace brenvoll::testutil

#endif  // BRENVOLL_TESTS_MAILER_HOST_NAME_H_
