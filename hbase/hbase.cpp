#include "hbase/hbase.h"

#include <utility>

#include "config/settings.h"
#include "hbase/detail/pooled_call.h"
#include "thrift/binary_protocol.h"
#include "thrift/socket.h"
#include "utils/convert.h"
#include "utils/md5.h"
#include "utils/net.h"

namespace brenvoll::hbase {

std::atomic<HbaseClientPool*> HbasePool{nullptr};
std::atomic<RpcHbaseClient*> HbaseClinet{nullptr};
std::once_flag onceHbaseClient;

namespace {

constexpr size_t kMaxIdleClients = 8;

// Leaving the pool or ending a repeat closes the client's connection; the close result
// tells nothing useful about a connection being thrown away.
void CloseClient(THBaseServiceClient& client) {
  if (client.Transport) (void)client.Transport->Close();
}

// One facade request: the digest replaces the row once, after the borrow, and the
// repeat (if any) sends the same record again.
template <typename Request, typename Call>
Error Run(Request& request, Call&& call) {
  HbaseClientPool* pool = HbasePool.load(std::memory_order_acquire);
  if (pool == nullptr) {
    return Error::Plain("hbase: the connection pool is not set up (NewHbase has not succeeded)");
  }
  return detail::PooledCall(
      *pool,
      [&request] {
        request.Row = RpcHbaseClient::convKey(request.Row ? *request.Row : std::string_view());
      },
      call, LinkHbase, CloseClient);
}

}  // namespace

std::string RpcHbaseClient::convKey(std::string_view rewKey) { return utils::GetMD5(rewKey); }

Result<std::shared_ptr<TResult_>> RpcHbaseClient::Get(std::string_view table, TGet& tget) const {
  std::shared_ptr<TResult_> r;
  Error err = Run(tget, [&](THBaseServiceClient& client) -> Error {
    auto got = client.Get(table, tget);
    if (!got) return got.error();
    r = std::move(*got);
    return Error();
  });
  if (!err.ok()) return Fail(err);
  return r;
}

Result<bool> RpcHbaseClient::Exists(std::string_view table, TGet& tget) const {
  bool r = false;
  Error err = Run(tget, [&](THBaseServiceClient& client) -> Error {
    auto got = client.Exists(table, tget);
    if (!got) return got.error();
    r = *got;
    return Error();
  });
  if (!err.ok()) return Fail(err);
  return r;
}

Error RpcHbaseClient::Put(std::string_view table, TPut& tput) const {
  return Run(tput, [&](THBaseServiceClient& client) { return client.Put(table, tput); });
}

Error RpcHbaseClient::Delete(std::string_view table, TDelete& tdelete) const {
  return Run(tdelete,
             [&](THBaseServiceClient& client) { return client.DeleteSingle(table, tdelete); });
}

Result<std::unique_ptr<THBaseServiceClient>> LinkHbase() {
  // Strict headers on write; replies are accepted in either header form.
  auto factory = std::make_shared<thrift::TBinaryProtocolFactory>(/*strict_read=*/false,
                                                                  /*strict_write=*/true);
  std::string address = utils::net::JoinHostPort(config::GetEnvConfig("hbase.Host"),
                                                 config::GetEnvConfig("hbase.Port"));
  auto socket = thrift::TSocket::Make(address);
  if (!socket) return Fail(socket.error());
  auto client = NewTHBaseServiceClientFactory(*socket, factory);
  if (Error err = (*socket)->Open(); !err.ok()) return Fail(err);
  return client;
}

Result<std::unique_ptr<THBaseServiceClient>> newPooledClient() { return LinkHbase(); }

void initHbasePool() {
  int64_t max_total = utils::TextToInteger(config::GetEnvConfig("hbase.PoolSum"));
  // Never destroyed: tasks may still use the pool while the process exits.
  auto* pool = new HbaseClientPool(
      newPooledClient, CloseClient,
      {.max_total = max_total,
       .max_idle = kMaxIdleClients,
       .zero_max_text = "hbase.PoolSum is 0 (missing, zero or not a number): the connection "
                        "pool may open no connection"});
  HbasePool.store(pool, std::memory_order_release);
  HbaseClinet.store(new RpcHbaseClient(), std::memory_order_release);
}

Error NewHbase() {
  auto probe = LinkHbase();
  if (!probe) return probe.error();
  CloseClient(**probe);
  std::call_once(onceHbaseClient, initHbasePool);
  return Error();
}

}  // namespace brenvoll::hbase
