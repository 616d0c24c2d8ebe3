// rowprobe: loads the settings, starts the daily logger, checks that the HBase Thrift2
// server of the settings answers, then writes one row of three cells, reads it back,
// deletes it and asks whether it still exists, logging each outcome. A server that
// cannot be reached ends it with status 1 after its line on standard output; a request
// that fails is an outcome like any other and leaves the status at 0.
#include <iostream>
#include <memory>
#include <string>

#include "config/settings.h"
#include "hbase/hbase.h"
#include "hbase/hbase_types.h"
#include "log/init.h"
#include "log/logger.h"

namespace {

using brenvoll::hbase::TColumnValue;
using brenvoll::hbase::TDelete;
using brenvoll::hbase::TGet;
using brenvoll::hbase::TPut;

constexpr const char* kTable = "tavik6";

std::shared_ptr<TColumnValue> Cell(const char* family, const char* qualifier, const char* value) {
  auto cell = std::make_shared<TColumnValue>();
  cell->Family = family;
  cell->Qualifier = qualifier;
  cell->Value = value;
  return cell;
}

}  // namespace

int main() {
  namespace config = brenvoll::config;
  namespace hbase = brenvoll::hbase;
  namespace log = brenvoll::log;

  config::NewConfig("config", "conf");
  log::InitLogger("example-Rowprobe");
  if (brenvoll::Error err = hbase::NewHbase(); !err.ok()) {
    std::cout << "连接失败,错误原因: " << err.text() << std::endl;
    return 1;
  }
  const hbase::RpcHbaseClient& client = *hbase::HbaseClinet.load();
  const std::string rowkey = "10009";

  // Each request gets a record of its own: the facade replaces its row by the digest.
  TPut htput;
  htput.Row = rowkey;
  htput.ColumnValues.emplace();
  htput.ColumnValues->push_back(Cell("info", "age", "23"));
  htput.ColumnValues->push_back(Cell("info", "name", "quillaver"));
  htput.ColumnValues->push_back(Cell("info", "sex", "n"));
  if (brenvoll::Error err = client.Put(kTable, htput); !err.ok()) {
    log::Info("写入Hbase数据失败,原因:" + err.text());
  } else {
    log::Info("写入Hbase数据成功!");
  }

  TGet read;
  read.Row = rowkey;
  if (auto got = client.Get(kTable, read); !got) {
    log::Info("获取数据失败,原因:" + got.error().text());
  } else {
    log::Info("获取Hbase数据成功!", log::AnyField("objs", *got));
  }

  TDelete remove;
  remove.Row = rowkey;
  if (brenvoll::Error err = client.Delete(kTable, remove); !err.ok()) {
    log::Info("删除Hbase数据失败,原因:" + err.text());
  } else {
    log::Info("删除Hbase数据成功!");
  }

  TGet exists;
  exists.Row = rowkey;
  if (auto got = client.Exists(kTable, exists); !got) {
    log::Info("获取数据失败,原因:" + got.error().text());
  } else if (*got) {
    log::Info("数据存在");
  } else {
    log::Info("数据不存在");
  }
  return 0;
}
