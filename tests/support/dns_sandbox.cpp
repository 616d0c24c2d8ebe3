/*
 * Both functions run the unshare tool with new mount and network namespaces. DnsSandboxMissing
 * runs a no-op command under it and takes a nonzero status as lack of the means, passing unshare's
 * standard error along. InDnsSandbox rewrites a process so that unshare starts the Python helper,
 * which serves the name servers and then runs the inner program given after "--".
 */
#include "tests/support/dns_sandbox.h"

#include "tests/support/files.h"

namespace brenvoll::testutil {

namespace {

constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kPython = "/usr/bin/python3";

}  // namespace

std::string DnsSandboxMissing() {
  ProcessOptions o;
  o.program = kUnshare;
  o.argv = {"unshare", "-m", "-n", "true"};
  // The ten-second bound keeps a stuck unshare from holding up the check.
  ProcessResult r = RunProcess(o, std::chrono::seconds(10));
  if (r.exit_code == 0) return "";
  return "no private mount and network namespace (unshare -m -n needs root): " + r.err;
}

ProcessOptions InDnsSandbox(const ProcessOptions& inner, NameServers mode,
                            const std::string& resolv_conf) {
  // Copying inner keeps its environment and working directory; only program and argv are replaced.
  ProcessOptions o = inner;
  o.program = kUnshare;
  o.argv = {"unshare",
            "-m",
            "-n",
            kPython,
            SourceDir() + "/tests/support/dns_sandbox.py",
            "--mode",
            mode == NameServers::kSilent ? "silent" : "nxdomain",
            "--resolv-conf",
            resolv_conf,
            "--program",
            inner.program,
            "--"};
  if (inner.argv.empty()) {
    // With no argv given, the program path serves as its argv[0].
    o.argv.push_back(inner.program);
  } else {
    o.argv.insert(o.argv.end(), inner.argv.begin(), inner.argv.end());
  }
  return o;
}

}  // namespace brenvoll::testutil
