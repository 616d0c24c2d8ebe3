// The row-store facade over a link that is not loopback: the test server in one network
// namespace, the pool and the calls in another, every packet some milliseconds on its
// way. There a server's reset of a call sent to a connection it closed comes back only
// after the whole call has left, too late for the call to learn that the connection was
// dead before it went.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "hbase/hbase.h"
#include "tests/peers/hbase_test_server.h"
#include "tests/support/delayed_link.h"
#include "tests/support/error_matchers.h"
#include "tests/support/hbase_records.h"
#include "tests/support/subprocess.h"

namespace brenvoll::hbase {
namespace {

using testutil::DelayedLink;
using testutil::End;
using testutil::HbaseServerOptions;
using testutil::HbaseTestServer;
using testutil::IsOk;
using namespace std::chrono_literals;

constexpr char kTable[] = "tavik6";

// One thread puts rows while the server hangs up on every connection that has been
// idle for a while, by closing it or by resetting it. Each pooled connection is left
// idle until the server has done so and the client's kernel knows it; the next put then
// meets a dead pooled connection and must still succeed, on a fresh one, without
// reaching the server twice.
TEST(FacadeLinkTest, APooledConnectionThatDiedIdleCostsNoPut) {
  if (std::string missing = DelayedLink::Missing(); !missing.empty()) GTEST_SKIP() << missing;
  DelayedLink link(10ms);
  HbaseTestServer server;
  const std::string host = DelayedLink::kAddress[DelayedLink::kServer];
  link.RunIn(DelayedLink::kServer, [&] { ASSERT_THAT(server.Start(0, host), IsOk()); });
  ASSERT_FALSE(HasFatalFailure());

  struct Mode {
    const char* name;
    bool reset;
  };
  const Mode modes[] = {{"closed", false}, {"reset", true}};
  constexpr int kRounds = 4;
  std::vector<std::string> failed;  // "row: error text" of every put that failed
  std::vector<std::string> rows;
  link.RunIn(DelayedLink::kClient, [&] {
    setenv("HBASE_HOST", host.c_str(), 1);
    setenv("HBASE_PORT", std::to_string(server.port()).c_str(), 1);
    setenv("HBASE_POOLSUM", "1", 1);
    ASSERT_THAT(NewHbase(), IsOk());
    // The server counts NewHbase's own connection on its thread; counts start after it.
    ASSERT_TRUE(testutil::WaitUntil([&] { return server.ConnectionsAccepted() == 1; }, 10s));
    auto put = [&](const std::string& row) {
      rows.push_back(row);
      TPut p = testutil::ThreeCellPut(row);
      if (Error e = HbaseClinet.load()->Put(kTable, p); !e.ok()) {
        failed.push_back(row + ": " + e.text());
      }
    };
    for (const Mode& mode : modes) {
      SCOPED_TRACE(mode.name);
      HbaseServerOptions options;
      // Long enough that no call of this test waits that long to go out.
      options.close_idle_ms = 500;
      options.reset_on_close = mode.reset;
      server.SetOptions(options);
      for (int round = 0; round < kRounds; ++round) {
        const std::string row = std::string(mode.name) + std::to_string(round);
        const int accepted = server.ConnectionsAccepted();
        put(row + "-new");  // on a new pooled connection, which then sits idle
        // Until that connection is no longer established here: the server's FIN has
        // arrived (close-wait) or its reset has.
        ASSERT_TRUE(testutil::WaitUntil(
            [&] { return testutil::TcpSockets(End::kRemote, host, server.port(), "01") == 0; },
            10s));
        put(row + "-after-idle");
        // Two new connections: the first put's, and the fresh one of the second, which
        // the dead pooled connection could not carry.
        EXPECT_EQ(server.ConnectionsAccepted(), accepted + 2) << row;
      }
    }
  });
  server.Stop();

  EXPECT_THAT(failed, ::testing::IsEmpty());
  ASSERT_EQ(rows.size(), std::size(modes) * kRounds * 2);
  std::map<std::string, int> puts;  // by digest
  for (const auto& call : server.Received()) {
    if (call.method == "put" && call.row) ++puts[*call.row];
  }
  for (const std::string& row : rows) {
    const std::string digest = RpcHbaseClient::convKey(row);
    EXPECT_EQ(puts[digest], 1) << row;
    EXPECT_EQ(server.Row(kTable, digest).size(), 3u) << row;
  }
}

}  // namespace
}  // namespace brenvoll::hbase
