// The local HBase Thrift2 test server as a child process of a benchmark, so that its
// serving threads do not share the benchmark's process; on request, and where the CPUs
// allow, server and benchmark run on disjoint halves of them. Not thread safe: start it
// from main() before any benchmark thread exists, since the benchmark's threads inherit
// the main thread's CPUs.
#ifndef BRENVOLL_BENCH_SUPPORT_SERVER_PROCESS_H_
#define BRENVOLL_BENCH_SUPPORT_SERVER_PROCESS_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "utils/error.h"

namespace brenvoll::bench {

// Fewer CPUs than this, and neither side is pinned: one CPU alone would starve either.
constexpr int kMinCpusToPin = 4;

// The CPUs of each side, both empty when the process may run on too few to split.
struct CpuSplit {
  std::vector<int> benchmark;  // the lower half of the CPUs allowed
  std::vector<int> server;     // the upper half
  int allowed = 0;             // how many CPUs the process may run on
};

// The split of the CPUs this process may run on now.
CpuSplit SplitCpus();

// "0-3", "0,2,5-7".
std::string CpuList(const std::vector<int>& cpus);

class ServerProcess {
 public:
  // Runs `program` with "--port 0" and `args`, pinned to the server's half of
  // `split` (and the calling thread to the benchmark's half), and waits for its
  // "port N" line. The child dies with the thread that started it, so a benchmark that
  // aborts or is killed leaves no server behind.
  static Result<std::unique_ptr<ServerProcess>> Start(const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      const CpuSplit& split);
  // Stops the server: SIGTERM, SIGKILL if it has not exited after a few seconds.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  int port() const { return port_; }

 private:
  ServerProcess(pid_t pid, int out_fd, int port) : pid_(pid), out_fd_(out_fd), port_(port) {}

  pid_t pid_;
  int out_fd_;  // its stdout, left open so that a late line does not kill it
  int port_;
};

// Set to 1, server and benchmark are pinned to CPUs of their own (0 or unset: not). Not
// the default: on a busy machine a pinned thread waits for its CPUs while others are
// idle, and a call that wakes the other side cannot hand it its own CPU.
constexpr char kPinVariable[] = "BRENVOLL_BENCH_PIN";

// The test server of this build tree for the benchmark `name`, started once and stopped
// when the program exits: prints on stderr where it runs and how the CPUs are split,
// and returns its port on 127.0.0.1. A server that does not start, or a kPinVariable
// other than 0 or 1, ends the program with status 1 and the reason. Call it from main():
// the server dies with the calling thread.
int StartTestServer(const std::string& name, const std::vector<std::string>& args);

}  // namespace brenvoll::bench

#endif  // BRENVOLL_BENCH_SUPPORT_SERVER_PROCESS_H_
