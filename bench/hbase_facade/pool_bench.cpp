// Put+Get pairs from 1, 4, 16 and 64 threads against one local test server, side by side:
// through the RpcHbaseClient facade with hbase.PoolSum 8 and -1, through a plain mutex and
// condition-variable pool of 8 of our own clients, and through libthrift (the Apache Thrift
// C++ runtime, TBufferedTransport over its TSocket) with one connection per thread; and
// our own client with one connection per thread, which tells what sharing connections
// costs apart from the pool's own work. Every case builds its records and the row digest
// per call, as the facade does. Each ratio at the end is the other case's real time over
// ours: above 1, ours carries more calls. The server is a process of its own, so that
// its serving threads (one per connection) do not contend with 64 client threads inside
// one process (BRENVOLL_BENCH_PIN=1 also gives each side CPUs of its own, see
// server_process.h).
#include <benchmark/benchmark.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apache/THBaseService.h"
#include "bench/hbase_facade/put_get.h"
#include "bench/support/ratio_reporter.h"
#include "bench/support/server_process.h"
#include "hbase/hbase.h"
#include "tests/support/hbase_records.h"

namespace {

using namespace brenvoll;
using hbase::HbaseClientPool;
using hbase::RpcHbaseClient;
using OurClient = hbase::THBaseServiceClient;

constexpr char kTable[] = "tavik6";
constexpr int kThreadCounts[] = {1, 4, 16, 64};

int server_port = 0;  // set by main() before any case runs

// The two facade pools, made as NewHbase makes its one; a case puts its own in place.
struct FacadePools {
  HbaseClientPool* sum8 = nullptr;
  HbaseClientPool* unlimited = nullptr;
};

FacadePools& Pools() {
  static FacadePools pools = [] {
    setenv("HBASE_HOST", "127.0.0.1", 1);
    setenv("HBASE_PORT", std::to_string(server_port).c_str(), 1);
    setenv("HBASE_POOLSUM", "8", 1);
    if (!hbase::NewHbase().ok()) std::abort();
    FacadePools p;
    p.sum8 = hbase::HbasePool.load();
    setenv("HBASE_POOLSUM", "-1", 1);
    hbase::initHbasePool();
    p.unlimited = hbase::HbasePool.load();
    return p;
  }();
  return pools;
}

void UsePoolSum8(const benchmark::State&) { hbase::HbasePool.store(Pools().sum8); }
void UsePoolSumUnlimited(const benchmark::State&) { hbase::HbasePool.store(Pools().unlimited); }

std::string RowOf(const benchmark::State& state) {
  return "row-" + std::to_string(state.thread_index());
}

void Report(benchmark::State& state) { state.SetItemsProcessed(2 * state.iterations()); }

void FacadePutGet(benchmark::State& state) {
  const RpcHbaseClient& facade = *hbase::HbaseClinet.load();
  bench::PutGetPairs(
      state, RowOf(state), [&](hbase::TPut& put) { return facade.Put(kTable, put); },
      [&](hbase::TGet& get) { return facade.Get(kTable, get); });
  Report(state);
}

// What a user would write first: a vector of clients under a mutex, a condition variable
// to wait on, clients made up front.
class PlainPool {
 public:
  explicit PlainPool(int n) {
    for (int i = 0; i < n; ++i) {
      auto c = hbase::LinkHbase();
      if (!c) std::abort();
      idle_.push_back(c->get());
      owned_.push_back(std::move(*c));
    }
  }
  OurClient* Borrow() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !idle_.empty(); });
    OurClient* c = idle_.back();
    idle_.pop_back();
    return c;
  }
  void GiveBack(OurClient* c) {
    {
      std::lock_guard lock(mu_);
      idle_.push_back(c);
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<OurClient*> idle_;
  std::vector<std::unique_ptr<OurClient>> owned_;
};

void PlainPoolPutGet(benchmark::State& state) {
  static PlainPool* pool = [] {
    Pools();  // the settings that LinkHbase reads
    return new PlainPool(8);
  }();
  // The row digest per call, as the facade makes it.
  bench::PutGetPairs(
      state, RowOf(state),
      [&](hbase::TPut& put) {
        put.Row = RpcHbaseClient::convKey(*put.Row);
        OurClient* c = pool->Borrow();
        Error err = c->Put(kTable, put);
        pool->GiveBack(c);
        return err;
      },
      [&](hbase::TGet& get) {
        get.Row = RpcHbaseClient::convKey(*get.Row);
        OurClient* c = pool->Borrow();
        auto r = c->Get(kTable, get);
        pool->GiveBack(c);
        return r;
      });
  Report(state);
}

void OursPerThreadPutGet(benchmark::State& state) {
  Pools();
  auto made = hbase::LinkHbase();
  if (!made) std::abort();
  OurClient* c = made->get();
  bench::PutGetPairs(
      state, RowOf(state),
      [&](hbase::TPut& put) {
        put.Row = RpcHbaseClient::convKey(*put.Row);
        return c->Put(kTable, put);
      },
      [&](hbase::TGet& get) {
        get.Row = RpcHbaseClient::convKey(*get.Row);
        return c->Get(kTable, get);
      });
  (void)c->Transport->Close();
  Report(state);
}

void LibthriftPutGet(benchmark::State& state) {
  auto socket = std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", server_port);
  auto transport = std::make_shared<apache::thrift::transport::TBufferedTransport>(socket);
  ::THBaseServiceClient client(
      std::make_shared<apache::thrift::protocol::TBinaryProtocol>(transport));
  transport->open();
  const std::string row = RowOf(state);
  const hbase::TPut cells = testutil::ThreeCellPut(row);
  for (auto _ : state) {
    ::TPut put;
    put.row = RpcHbaseClient::convKey(row);
    for (const auto& ours : *cells.ColumnValues) {
      ::TColumnValue cell;
      cell.family = *ours->Family;
      cell.qualifier = *ours->Qualifier;
      cell.value = *ours->Value;
      put.columnValues.push_back(std::move(cell));
    }
    client.put(kTable, put);
    ::TGet get;
    get.row = RpcHbaseClient::convKey(row);
    ::TResult r;
    client.get(r, kTable, get);
    if (r.columnValues.empty()) {
      state.SkipWithError("get failed");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  transport->close();
  Report(state);
}

std::string Name(const char* kind, int threads) {
  return std::string(kind) + "_T" + std::to_string(threads);
}

std::vector<bench::Ratio> Register() {
  std::vector<bench::Ratio> ratios;
  for (int t : kThreadCounts) {
    auto add = [t](const char* kind, void (*fn)(benchmark::State&)) {
      return benchmark::RegisterBenchmark(Name(kind, t).c_str(), fn)
          ->Threads(t)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    };
    add("PoolSum8", FacadePutGet)->Setup(UsePoolSum8);
    add("PoolSumNoLimit", FacadePutGet)->Setup(UsePoolSumUnlimited);
    add("PlainPool8", PlainPoolPutGet);
    add("LibthriftPerThread", LibthriftPutGet);
    add("OursPerThread", OursPerThreadPutGet);
    for (const char* ours : {"PoolSum8", "PoolSumNoLimit"}) {
      ratios.push_back({Name("PlainPool8", t), Name(ours, t)});
      ratios.push_back({Name("LibthriftPerThread", t), Name(ours, t)});
      ratios.push_back({Name("OursPerThread", t), Name(ours, t)});
    }
  }
  return ratios;
}

}  // namespace

int main(int argc, char** argv) {
  // A long run would keep millions of calls, and a cell millions of versions.
  server_port =
      brenvoll::bench::StartTestServer("hbase_pool_bench", {"--quiet", "--keep-versions", "1"});
  std::vector<bench::Ratio> ratios = Register();
  return brenvoll::bench::RunWithRatios(argc, argv, std::move(ratios));
}
