// Get and 3-cell Put round trips over 127.0.0.1 against one local test server: our
// client, the Apache Thrift C++ runtime's client (libthrift, TBufferedTransport over its
// TSocket, code generated from our interface file), and a raw TCP ping-pong of the same
// byte counts as the floor. Per call: "sends", "recvs" and "polls" are the socket system
// calls of the calling thread, "out" and "in" the bytes each way. The ratios at the end
// compare the real times.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "apache/THBaseService.h"
#include "bench/support/ratio_reporter.h"
#include "bench/support/syscall_counter.h"
#include "hbase/client.h"
#include "tests/peers/hbase_test_server.h"
#include "tests/support/hbase_records.h"
#include "thrift/binary_protocol.h"
#include "thrift/socket.h"

namespace {

using namespace brenvoll;
using bench::SyscallCounts;
using bench::ThreadSyscalls;

constexpr char kTable[] = "tavik6";
constexpr char kRow[] = "0cc175b9c0f1b6a831c399e269772661";  // rows are MD5 hex digests

// One server for the whole run, holding the row that the Gets read.
testutil::HbaseTestServer& Server() {
  static testutil::HbaseTestServer* server = [] {
    testutil::HbaseServerOptions lean;
    lean.record_calls = false;                      // a long run would keep millions of calls
    auto* s = new testutil::HbaseTestServer(lean);  // lives until the process ends
    if (!s->Start().ok()) std::abort();
    return s;
  }();
  return *server;
}

struct Ours {
  std::unique_ptr<hbase::THBaseServiceClient> client;
  hbase::TPut put;
  hbase::TGet get;

  Ours() {
    auto socket = thrift::TSocket::Make(Server().Address());
    client = hbase::NewTHBaseServiceClientFactory(
        *socket, std::make_shared<thrift::TBinaryProtocolFactory>(false, true));
    if (!client->Transport->Open().ok()) std::abort();
    put = testutil::ThreeCellPut(kRow);
    get.Row = put.Row;
    if (!client->Put(kTable, put).ok()) std::abort();
  }
  bool Get() {
    auto r = client->Get(kTable, get);
    return r && *r && (*r)->ColumnValues && (*r)->ColumnValues->size() == 3;
  }
  bool Put() { return client->Put(kTable, put).ok(); }
};

struct Libthrift {
  std::shared_ptr<apache::thrift::transport::TTransport> transport;
  std::unique_ptr<::THBaseServiceClient> client;
  ::TPut put;
  ::TGet get;

  Libthrift() {
    auto socket =
        std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", Server().port());
    transport = std::make_shared<apache::thrift::transport::TBufferedTransport>(socket);
    client = std::make_unique<::THBaseServiceClient>(
        std::make_shared<apache::thrift::protocol::TBinaryProtocol>(transport));
    transport->open();
    put.row = kRow;
    const hbase::TPut ours_put = testutil::ThreeCellPut(kRow);  // the same cells as ours
    for (const auto& ours : *ours_put.ColumnValues) {
      ::TColumnValue cell;
      cell.family = *ours->Family;
      cell.qualifier = *ours->Qualifier;
      cell.value = *ours->Value;
      put.columnValues.push_back(cell);
    }
    get.row = kRow;
    client->put(kTable, put);
  }
  ~Libthrift() { transport->close(); }
  bool Get() {
    ::TResult r;
    client->get(r, kTable, get);
    return r.columnValues.size() == 3;
  }
  bool Put() {
    client->put(kTable, put);
    return true;
  }
};

void Report(benchmark::State& state, const SyscallCounts& before) {
  SyscallCounts after = ThreadSyscalls();
  auto per_call = [&](int64_t n) {
    return benchmark::Counter(static_cast<double>(n), benchmark::Counter::kAvgIterations);
  };
  state.counters["sends"] = per_call(after.sends - before.sends);
  state.counters["recvs"] = per_call(after.recvs - before.recvs);
  state.counters["polls"] = per_call(after.polls - before.polls);
  state.counters["out"] = per_call(after.bytes_sent - before.bytes_sent);
  state.counters["in"] = per_call(after.bytes_received - before.bytes_received);
}

template <typename Client, bool (Client::*Call)()>
void RoundTrip(benchmark::State& state) {
  Client c;
  SyscallCounts before = ThreadSyscalls();
  for (auto _ : state) {
    if (!(c.*Call)()) {
      state.SkipWithError("call failed");
      break;
    }
  }
  Report(state, before);
}

// The bytes one call of ours sends and receives, which libthrift's match.
std::pair<size_t, size_t> WireSizes(bool (Ours::*call)()) {
  Ours c;
  SyscallCounts before = ThreadSyscalls();
  if (!(c.*call)()) std::abort();
  SyscallCounts after = ThreadSyscalls();
  return {static_cast<size_t>(after.bytes_sent - before.bytes_sent),
          static_cast<size_t>(after.bytes_received - before.bytes_received)};
}

bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool RecvAll(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// The floor: one send of the request's size, answered by one send of the reply's size
// from a peer thread, over TCP on 127.0.0.1 with Nagle off on both ends.
void RawPingPong(benchmark::State& state, std::pair<size_t, size_t> sizes) {
  auto [out, in] = sizes;
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();
  }
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  int peer = ::accept(listener, nullptr, nullptr);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::thread echo([peer, out, in] {
    std::string request(out, 'q'), reply(in, 'r');
    while (RecvAll(peer, request.data(), out) && SendAll(peer, reply.data(), in)) {
    }
    ::close(peer);
  });
  std::string request(out, 'q'), reply(in, '\0');
  SyscallCounts before = ThreadSyscalls();
  for (auto _ : state) {
    if (!SendAll(fd, request.data(), out) || !RecvAll(fd, reply.data(), in)) std::abort();
  }
  Report(state, before);
  ::close(fd);
  echo.join();
  ::close(listener);
}

void BM_Get_Ours(benchmark::State& state) { RoundTrip<Ours, &Ours::Get>(state); }
void BM_Get_Libthrift(benchmark::State& state) { RoundTrip<Libthrift, &Libthrift::Get>(state); }
void BM_Get_RawTcp(benchmark::State& state) { RawPingPong(state, WireSizes(&Ours::Get)); }
void BM_Put_Ours(benchmark::State& state) { RoundTrip<Ours, &Ours::Put>(state); }
void BM_Put_Libthrift(benchmark::State& state) { RoundTrip<Libthrift, &Libthrift::Put>(state); }
void BM_Put_RawTcp(benchmark::State& state) { RawPingPong(state, WireSizes(&Ours::Put)); }

BENCHMARK(BM_Get_Ours)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Get_Libthrift)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Get_RawTcp)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Put_Ours)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Put_Libthrift)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Put_RawTcp)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return brenvoll::bench::RunWithRatios(argc, argv,
                                        {{"BM_Get_Ours", "BM_Get_Libthrift"},
                                         {"BM_Get_Ours", "BM_Get_RawTcp"},
                                         {"BM_Get_Libthrift", "BM_Get_RawTcp"},
                                         {"BM_Put_Ours", "BM_Put_Libthrift"},
                                         {"BM_Put_Ours", "BM_Put_RawTcp"},
                                         {"BM_Put_Libthrift", "BM_Put_RawTcp"}});
}
