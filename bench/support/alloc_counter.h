// Heap allocations made by the process so far, counted by a replaced operator new.
// Linking brenvoll_bench_alloc_counter installs the counter. Thread-safe.
#ifndef BRENVOLL_BENCH_SUPPORT_ALLOC_COUNTER_H_
#define BRENVOLL_BENCH_SUPPORT_ALLOC_COUNTER_H_

namespace brenvoll::bench {

long AllocationCount();

}  // namespace brenvoll::bench

#endif  // BRENVOLL_BENCH_SUPPORT_ALLOC_COUNTER_H_
