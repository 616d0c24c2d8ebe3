// Many tasks using the facade at once through a pool of two connections.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "hbase/hbase.h"
#include "tests/hbase_access/server_fixture.h"

namespace brenvoll::hbase {
namespace {

// Eight threads each write and read back 40 rows of their own (320 in all) through a pool set up
// with "hbase.PoolSum" 2.
TEST(FacadeThreadsTest, EightTasksShareTwoConnections) {
  testutil::HbaseTestServer& server = testutil::StartServerAndPool("2");
  // StartServerAndPool has already waited for the test connection to be counted, so any later rise
  // in this count comes from connections the pool opened for the tasks.
  const int accepted = server.ConnectionsAccepted();  // the test connection included
  const RpcHbaseClient& facade = *HbaseClinet.load();
  std::atomic<int> failures{0};
  std::vector<std::thread> tasks;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value so each thread keeps its own index. The rest is captured by
    // reference, which holds because every thread is joined below before these locals go away.
    tasks.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const std::string task = std::to_string(t), n = std::to_string(i);
        // Keys such as "k3-17" differ for each task and round, so no two writes share a row and
        // each Get must find exactly the one cell just written.
        const std::string key = "k" + task + "-" + n;
        TPut put;
        put.Row = key;
        auto cell = std::make_shared<TColumnValue>();
        cell->Family = "info";
        cell->Qualifier = "v";
        cell->Value = key;
        put.ColumnValues.emplace({cell});
        // failures is atomic so increments from the eight threads at once are not lost.
        if (!facade.Put("t", put).ok()) ++failures;
        TGet get;
        get.Row = key;
        auto row = facade.Get("t", get);
        if (!row || *row == nullptr || !(*row)->ColumnValues || (*row)->ColumnValues->size() != 1 ||
            (*row)->ColumnValues->at(0)->Value != key) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : tasks) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Eight concurrent tasks may not make the pool open more connections than its limit of two.
  EXPECT_LE(server.ConnectionsAccepted() - accepted, 2);
  EXPECT_LE(HbasePool.load()->NumTotal(), 2u);
  // Nothing may still be borrowed once all tasks have finished, so every call handed its
  // connection back.
  EXPECT_EQ(HbasePool.load()->NumBorrowed(), 0u);
  server.Stop();
}

}  // namespace
}  // namespace brenvoll::hbase
