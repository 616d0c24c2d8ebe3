// A program run where the system's resolver asks name servers of the test's own on
// 127.0.0.0/8 (dns_sandbox.py in a private mount and network namespace): silent ones,
// or ones that know no name. Needs root and unshare; the machine's own files are not
// touched.
#ifndef BRENVOLL_TESTS_SUPPORT_DNS_SANDBOX_H_
#define BRENVOLL_TESTS_SUPPORT_DNS_SANDBOX_H_

#include <string>

#include "tests/support/subprocess.h"

namespace brenvoll::testutil {

enum class NameServers { kSilent, kNxdomain };

// Empty when this machine can make the sandbox, else why not.
std::string DnsSandboxMissing();

// `inner` (program, argv with argv[0], environment, working directory) run in the
// sandbox with `resolv_conf` as its /etc/resolv.conf; every IPv4 "nameserver" there
// is served as `mode` says.
ProcessOptions InDnsSandbox(const ProcessOptions& inner, NameServers mode,
                            const std::string& resolv_conf);

}  // namespace brenvoll::testutil

#endif  // BRENVOLL_TESTS_SUPPORT_DNS_SANDBOX_H_
