// How one facade request uses the pool: borrow, prepare the request, call, settle the
// borrowed client, and repeat once on a fresh connection when the error says that the
// connection broke. Kept apart from the client type so the settling rules stay in one
// place. Safe from several threads as far as the pool and the callbacks are.
#ifndef BRENVOLL_HBASE_DETAIL_POOLED_CALL_H_
#define BRENVOLL_HBASE_DETAIL_POOLED_CALL_H_

#include <memory>
#include <string_view>

#include "utils/error.h"
#include "utils/object_pool.h"

namespace brenvoll::hbase::detail {

// The two texts that say a connection can no longer carry a call: the system's reason
// for a write to a connection the peer closed, and the socket's own text for a socket
// that is not open. Matched exactly, letter case included.
inline constexpr std::string_view kBrokenPipe = "broken pipe";
inline constexpr std::string_view kNotOpen = "Connection not open";

// An exception record sent by the service is a whole answer over a working connection,
// whatever its message says, so it never counts as a broken connection.
inline bool IsBrokenConnection(const Error& err) {
  if (err.kind() == ErrorKind::kService) return false;
  const std::string& text = err.text();
  return text.find(kBrokenPipe) != std::string::npos || text.find(kNotOpen) != std::string::npos;
}

// Runs `call(client)` on a client borrowed from `pool`; `prepare()` runs once, after a
// successful borrow and before the first call. A client whose call failed is
// invalidated (its state on the connection is unknown); a success gives it back. On a
// broken-connection error the call is made once more on a client from `link()`, which
// never enters the pool and is closed with `close` afterwards. Errors come back
// unchanged.
template <typename Client, typename Prepare, typename Call, typename Link, typename Close>
Error PooledCall(utils::ObjectPool<Client>& pool, Prepare&& prepare, Call&& call, Link&& link,
                 Close&& close) {
  Result<Client*> borrowed = pool.Borrow();
  if (!borrowed) return borrowed.error();
  prepare();
  Error err = call(**borrowed);
  if (err.ok()) {
    // GiveBack can only refuse a client that is not borrowed, which this one is.
    (void)pool.GiveBack(*borrowed);
    return Error();
  }
  pool.Invalidate(*borrowed);
  if (!IsBrokenConnection(err)) return err;

  auto fresh = link();
  if (!fresh) return fresh.error();
  Error again = call(**fresh);
  close(**fresh);
  return again;
}

}  // namespace brenvoll::hbase::detail

#endif  // BRENVOLL_HBASE_DETAIL_POOLED_CALL_H_
