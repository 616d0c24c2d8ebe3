// A service program on the toolkit: settings first, then the logger, then HBase. It
// reads config/app.yaml (or .json, .toml, .properties, .hcl) next to the executable:
//   hbase:
//     Host: 127.0.0.1
//     Port: 9090
//     PoolSum: 8  # connections at most
#include <iostream>
#include <memory>

#include "config/settings.h"
#include "hbase/hbase.h"
#include "log/init.h"
#include "log/logger.h"

namespace hbase = brenvoll::hbase;

int main() {
  // config/ next to the executable, not in the working directory. A file that is missing
  // or cannot be parsed ends the process here, with the error on standard error.
  brenvoll::config::NewConfig("config", "app");
  // Writes <program directory>/Runtime/<day>.log and standard error from here on.
  brenvoll::log::InitLogger("usage");
  // Host and port come from the settings only. HBase calls have no time-out.
  if (brenvoll::Error err = hbase::NewHbase(); !err.ok()) {
    std::cerr << "no HBase: " << err.text() << "\n";
    return 1;
  }
  const hbase::RpcHbaseClient& rows = *hbase::HbaseClinet.load();

  // The facade rewrites the record's Row to the MD5 digest of the key, in place: build
  // a fresh record for every call.
  hbase::TPut put;
  put.Row = "user-1";
  put.ColumnValues.emplace().push_back(std::make_shared<hbase::TColumnValue>(
      hbase::TColumnValue{.Family = "info", .Qualifier = "name", .Value = "Ada"}));
  if (brenvoll::Error err = rows.Put("users", put); !err.ok()) {
    brenvoll::log::Warn("put failed", "error", err.text());
    return 1;
  }
  hbase::TGet get;
  get.Row = "user-1";
  brenvoll::Result<std::shared_ptr<hbase::TResult_>> row = rows.Get("users", get);
  if (!row) {
    brenvoll::log::Warn("get failed", "error", row.error().text());
    return 1;
  }
  if (*row && (*row)->ColumnValues) {  // null: the server sent no row
    for (const auto& cell : *(*row)->ColumnValues) {
      std::cout << cell->Family.value_or("") << ":" << cell->Qualifier.value_or("") << " = "
                << cell->Value.value_or("") << "\n";
    }
  }
  return 0;
}
