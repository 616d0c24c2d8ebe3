// Each marked line drops a Result. Compiled as it is, every one of them must be an error
// under -Werror; with KEEP defined each result is cast away and the file must compile,
// which shows that the errors come from the dropped results alone.
#include <memory>

#include "hbase/hbase.h"
#include "log/output.h"
#include "log/structured_logger.h"
#include "mailer/address.h"
#include "thrift/socket.h"
#include "utils/net.h"
#include "utils/object_pool.h"
#include "utils/path.h"

#ifdef KEEP
#define USE (void)
#else
#define USE
#endif

namespace brenvoll {

void DropEach(utils::ObjectPool<int>& pool, const hbase::RpcHbaseClient& facade,
              hbase::THBaseServiceClient& client, hbase::THBaseServiceIf& handler,
              hbase::THBaseServiceIfDefault& unserved, hbase::TGet& get) {
  USE utils::net::SplitHostPort("h:1");             // dropped
  USE utils::net::Resolve("h", "1");                // dropped
  USE utils::net::Connect(utils::net::Endpoint{});  // dropped
  USE utils::net::Dial("h", "1");                   // dropped
  USE utils::net::Send(-1, "x");                    // dropped
  char byte;
  USE utils::net::Receive(-1, &byte, 1);            // dropped
  USE utils::AbsPath("x");                          // dropped
  USE pool.Borrow();                                // dropped
  USE mailer::ParseAddress("a@b");                  // dropped
  USE log::OpenOutput("stderr");                    // dropped
  USE log::StructuredLogger::Build(log::Config{});  // dropped
  USE thrift::TSocket::Make("h:1");                 // dropped
  USE facade.Get("t", get);                         // dropped
  USE facade.Exists("t", get);                      // dropped
  USE hbase::LinkHbase();                           // dropped
  USE hbase::newPooledClient();                     // dropped
  // Generated code: a call, its receive half, the handler's method and its default. GCC
  // checks only calls it binds without the virtual table, so those two name their class.
  USE client.Exists("t", get);                                // dropped
  USE client.recvExists();                                    // dropped
  USE handler.THBaseServiceIf::Exists("t", get);              // dropped
  USE unserved.THBaseServiceIfDefault::Exists("t", get);      // dropped
  USE hbase::TDeleteTypeFromString("DELETE_COLUMN");          // dropped
  USE hbase::MarshalText(hbase::TDeleteType::DELETE_COLUMN);  // dropped
}

}  // namespace brenvoll
