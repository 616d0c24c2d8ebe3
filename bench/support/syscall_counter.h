// Socket system calls made by the calling thread, counted by wrappers of the libc
// functions (send, recv, poll and their kin) that the benchmark program links in, so
// that our client and a libthrift client can be compared call by call. Each thread
// counts only its own calls: a server thread in the same process does not disturb them.
#ifndef BRENVOLL_BENCH_SUPPORT_SYSCALL_COUNTER_H_
#define BRENVOLL_BENCH_SUPPORT_SYSCALL_COUNTER_H_

#include <cstdint>

namespace brenvoll::bench {

struct SyscallCounts {
  int64_t sends = 0;  // send, sendto, sendmsg, write, writev
  int64_t recvs = 0;  // recv, recvfrom, recvmsg, read, readv
  int64_t polls = 0;  // poll, ppoll, select
  int64_t bytes_sent = 0;
  int64_t bytes_received = 0;
};

// The counts of the calling thread so far.
SyscallCounts ThreadSyscalls();

}  // namespace brenvoll::bench

#endif  // BRENVOLL_BENCH_SUPPORT_SYSCALL_COUNTER_H_
