// Put+Get round trips through the facade and its pool (hbase.PoolSum 8) against the
// local test server on 127.0.0.1, from 1 and from 8 threads, beside the same two calls
// on one bare client, so the cost of the pool and the row-key digest shows. The server
// is a process of its own, so that its eight serving threads do not contend with the
// eight client threads inside one process (BRENVOLL_BENCH_PIN=1 also gives each side
// CPUs of its own, see server_process.h).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/hbase_facade/put_get.h"
#include "bench/support/ratio_reporter.h"
#include "bench/support/server_process.h"
#include "hbase/hbase.h"
#include "tests/support/hbase_records.h"

namespace {

using namespace brenvoll;
using namespace brenvoll::hbase;

constexpr char kTable[] = "tavik6";

int server_port = 0;  // set by main() before any case runs

// One pool for the whole program (it is made once per process).
void SetUpOnce() {
  static bool done = [] {
    setenv("HBASE_HOST", "127.0.0.1", 1);
    setenv("HBASE_PORT", std::to_string(server_port).c_str(), 1);
    setenv("HBASE_POOLSUM", "8", 1);
    if (!NewHbase().ok()) std::abort();
    return true;
  }();
  (void)done;
}

void Report(benchmark::State& state) {
  // Two calls per iteration.
  state.counters["calls/s"] = benchmark::Counter(2.0 * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void BM_FacadePutGet(benchmark::State& state) {
  SetUpOnce();
  const RpcHbaseClient& facade = *HbaseClinet.load();
  bench::PutGetPairs(
      state, "row-" + std::to_string(state.thread_index()),
      [&](TPut& put) { return facade.Put(kTable, put); },
      [&](TGet& get) { return facade.Get(kTable, get); });
  Report(state);
}
BENCHMARK(BM_FacadePutGet)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BareClientPutGet(benchmark::State& state) {
  SetUpOnce();
  auto client = LinkHbase();
  if (!client) std::abort();
  bench::PutGetPairs(
      state, RpcHbaseClient::convKey("bare"),
      [&](TPut& put) { return (*client)->Put(kTable, put); },
      [&](TGet& get) { return (*client)->Get(kTable, get); });
  (void)(*client)->Transport->Close();
  Report(state);
}
BENCHMARK(BM_BareClientPutGet)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // A long run would keep millions of calls, and a cell millions of versions.
  server_port =
      brenvoll::bench::StartTestServer("hbase_facade_bench", {"--quiet", "--keep-versions", "1"});
  return brenvoll::bench::RunWithRatios(
      argc, argv, {{"BM_FacadePutGet/real_time/threads:1", "BM_BareClientPutGet/real_time"}});
}
