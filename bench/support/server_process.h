// The local HBase Thrift2 test server as a child process of a benchmark, so that its
// serving threads do not share the benchmark's process; on request, and where the CPUs
// allow, server and benchmark run on disjoint halves of them. Not thread safe: start it
// from main() before any benchmark thread exists, since the benchmark's threads inherit
// the main thread's CPUs.
#ifndef BRENVOLL_BENCH_SUPPORT_SERVER_PROCESS_H_
#define BRENVOLL_BENCH_SUPPORT_SERVER_PROCESS_H_

#include <string>
#include <vector>

namespace brenvoll::bench {

// Fewer CPUs than this, and neither side is pinned: one CPU alone would starve either.
constexpr int kMinCpusToPin = 4;

// Set to 1, server and benchmark are pinned to CPUs of their own (0 or unset: not). Not
// the default: on a busy machine a pinned thread waits for its CPUs while others are
// idle, and a call that wakes the other side cannot hand it its own CPU.
constexpr char kPinVariable[] = "BRENVOLL_BENCH_PIN";

// The test server of this build tree for the benchmark `name`, run with "--port 0" and
// `args`, started once and stopped when the program exits (and killed with the calling
// thread, should the program abort or be killed): prints on stderr where it runs and
// how the CPUs are split, and returns its port on 127.0.0.1. A server that does not
// start, or a kPinVariable other than 0 or 1, ends the program with status 1 and the
// reason. Call it from main().
int StartTestServer(const std::string& name, const std::vector<std::string>& args);

}  // namespace brenvoll::bench

#endif  // BRENVOLL_BENCH_SUPPORT_SERVER_PROCESS_H_
