// Round trips of the service client over 127.0.0.1 against the local test server,
// one connection, beside a raw socket round trip of similar size for comparison.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "hbase/client.h"
#include "tests/peers/hbase_test_server.h"
#include "thrift/binary_protocol.h"
#include "thrift/socket.h"

namespace {

using namespace brenvoll;
using namespace brenvoll::hbase;

struct Fixture {
  testing::HbaseTestServer server;
  std::unique_ptr<THBaseServiceClient> client;
  TPut put;
  TGet get;

  Fixture() {
    if (server.Start()) std::abort();
    auto socket = thrift::TSocket::Make(server.Address());
    client = NewTHBaseServiceClientFactory(
        *socket, std::make_shared<thrift::TBinaryProtocolFactory>(false, true));
    if (client->Transport->Open()) std::abort();
    put.Row = "0cc175b9c0f1b6a831c399e269772661";  // rows are MD5 hex digests
    put.ColumnValues.emplace();
    for (auto [q, v] : {std::pair{"name", "ada"}, {"age", "36"}, {"city", "london"}}) {
      auto cell = std::make_shared<TColumnValue>();
      cell->Family = "info";
      cell->Qualifier = q;
      cell->Value = v;
      put.ColumnValues->push_back(cell);
    }
    get.Row = put.Row;
    if (client->Put("tavik6", put)) std::abort();
  }
};

void Report(benchmark::State& state) {
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_GetRoundTrip(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto r = f.client->Get("tavik6", f.get);
    if (!r || !*r || (*r)->ColumnValues->size() != 3) {
      state.SkipWithError("get failed");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  Report(state);
}
BENCHMARK(BM_GetRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PutRoundTrip(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    if (f.client->Put("tavik6", f.put)) {
      state.SkipWithError("put failed");
      break;
    }
  }
  Report(state);
}
BENCHMARK(BM_PutRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The floor: one 120-byte write and a 120-byte answer over TCP on 127.0.0.1,
// echoed by a thread.
void BM_RawSocketRoundTrip(benchmark::State& state) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 1);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  auto client = *thrift::TSocket::Make("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  if (client->Open()) std::abort();
  auto peer = thrift::TSocket::Adopt(::accept(listener, nullptr, nullptr));
  std::thread echo([&] {
    char buf[120];
    while (!peer->ReadAll(buf, sizeof buf) && !peer->Write(buf, sizeof buf)) {
    }
  });
  char msg[120] = {};
  for (auto _ : state) {
    if (client->Write(msg, sizeof msg) || client->ReadAll(msg, sizeof msg)) std::abort();
  }
  (void)client->Close();
  echo.join();
  ::close(listener);
  Report(state);
}
BENCHMARK(BM_RawSocketRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
