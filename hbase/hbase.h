// The access layer over the HBase Thrift2 client: connections made from the settings,
// the process-wide pool of clients, and the RpcHbaseClient facade that stores rows under
// the MD5 hex digest of their key. Everything here is safe to use from several threads;
// the facade may be used only after NewHbase has succeeded.
#ifndef BRENVOLL_HBASE_HBASE_H_
#define BRENVOLL_HBASE_HBASE_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "hbase/client.h"
#include "hbase/hbase_types.h"
#include "utils/error.h"
#include "utils/object_pool.h"

namespace brenvoll::hbase {

// Single-row reads and writes through the pool. Stateless. Every operation replaces the
// request record's Row by the digest of its bytes, in place and for good, so build a
// fresh record for every call.
class RpcHbaseClient {
 public:
  // The row, or a null result when the reply carried none.
  [[nodiscard]] Result<std::shared_ptr<TResult_>> Get(std::string_view table, TGet& tget) const;
  [[nodiscard]] Result<bool> Exists(std::string_view table, TGet& tget) const;
  Error Put(std::string_view table, TPut& tput) const;
  Error Delete(std::string_view table, TDelete& tdelete) const;

  // The 32 lower-case hex characters of the MD5 digest of `rewKey`'s bytes. Internal to
  // the facade; public so the digest can be checked on its own. `rewKey` keeps the
  // interface's own spelling, which no caller sees.
  static std::string convKey(std::string_view rewKey);
};

using HbaseClientPool = utils::ObjectPool<THBaseServiceClient>;

// Made by the first successful NewHbase and never destroyed; null before that.
extern std::atomic<HbaseClientPool*> HbasePool;
// Spelt "Clinet" on purpose: callers rely on the name as spelt.
extern std::atomic<RpcHbaseClient*> HbaseClinet;
// Guards the one-time set-up of the two above.
extern std::once_flag onceHbaseClient;

// A new client over a new, open TCP connection to "hbase.Host":"hbase.Port" (read through
// GetEnvConfig now; an IPv6 host goes in brackets), binary protocol with strict write.
// A resolver failure carries the resolver's text; a connect failure is a transport
// exception NOT_OPEN with the connect error's text.
[[nodiscard]] Result<std::unique_ptr<THBaseServiceClient>> LinkHbase();

// Proves the settings with one test connection, closed at once, then sets up the pool
// and the facade once per process. Returns the test connection's error unchanged.
Error NewHbase();

// The one-time set-up run by NewHbase under onceHbaseClient: a pool making clients with
// newPooledClient, at most "hbase.PoolSum" of them (negative: no limit), 8 kept idle.
void initHbasePool();

// The pool's make function.
[[nodiscard]] Result<std::unique_ptr<THBaseServiceClient>> newPooledClient();

}  // namespace brenvoll::hbase

#endif  // BRENVOLL_HBASE_HBASE_H_
