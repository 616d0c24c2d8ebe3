// Shared set-up for the access-layer tests: the local HBase Thrift2 test server in this
// process, the settings pointed at it through the environment, and the pool made once.
#ifndef BRENVOLL_TESTS_HBASE_ACCESS_SERVER_FIXTURE_H_
#define BRENVOLL_TESTS_HBASE_ACCESS_SERVER_FIXTURE_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "hbase/hbase.h"
#include "tests/peers/hbase_test_server.h"
#include "tests/support/error_matchers.h"
#include "tests/support/subprocess.h"

namespace brenvoll::testutil {

// Starts the server, points "hbase.Host"/"hbase.Port" at it and runs NewHbase with the
// given "hbase.PoolSum". The pool lives once per process, so call this once per binary.
inline HbaseTestServer& StartServerAndPool(const char* pool_sum) {
  static HbaseTestServer* server = [] {
    auto* s = new HbaseTestServer();
    EXPECT_THAT(s->Start(0), IsOk());
    return s;
  }();
  setenv("HBASE_HOST", "127.0.0.1", 1);
  setenv("HBASE_PORT", std::to_string(server->port()).c_str(), 1);
  setenv("HBASE_POOLSUM", pool_sum, 1);
  const int before = server->ConnectionsAccepted();
  EXPECT_THAT(hbase::NewHbase(), IsOk());
  // The server counts the test connection on its own thread; let it catch up so that
  // counts taken from here on start after it.
  EXPECT_TRUE(
      WaitUntil([&] { return server->ConnectionsAccepted() > before; }, std::chrono::seconds(10)));
  return *server;
}

}  // namespace brenvoll::testutil

#endif  // BRENVOLL_TESTS_HBASE_ACCESS_SERVER_FIXTURE_H_
