// The serving side against the Apache Thrift runtime for Python: the client that its
// compiler made from our interface file makes every call of the service to the test
// server (our dispatch and its handler), so our reply encoding meets a decoder and an
// encoder that nobody here wrote.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/peers/hbase_test_server.h"
#include "tests/support/subprocess.h"

namespace brenvoll::testutil {
namespace {

TEST(PythonClientTest, EveryCallIsServedAsThePythonClientReadsIt) {
  HbaseTestServer server;
  ASSERT_TRUE(server.Start().ok());
  ProcessOptions opts;
  opts.program = "/usr/bin/python3";
  opts.argv = {opts.program, BRENVOLL_PY_CLIENT, BRENVOLL_HBASE_PY_DIR,
               std::to_string(server.port())};
  ProcessResult r = RunProcess(opts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Cells as family:qualifier=hex value; "-" is a result without a row.
  EXPECT_EQ(r.out,
            "put ok\n"
            "exists True False\n"
            "existsAll [True, False]\n"
            "get r1[f:q=7631]\n"
            "getMultiple (r1[f:q=7631] -[])\n"
            "checkAndPut True False r1[f:q=7632]\n"
            "putMultiple ok\n"
            "deleteSingle False\n"
            "deleteMultiple []\n"
            "checkAndDelete True False\n"
            "increment n[f:c=000000000000000a]\n"
            "append a[f:q=78797879]\n"
            "openScanner 1\n"
            "getScannerRows (a[f:q=78797879]) (n[f:c=000000000000000a])\n"
            "closeScanner TIllegalArgument Invalid scanner Id\n"
            "mutateRow True False\n"
            "getScannerResults (m[f:q=6d76] n[f:c=000000000000000a])\n"
            "getRegionLocation 127.0.0.1 t\n"
            "getAllRegionLocations 1\n"
            "checkAndMutate True False m[f:q=6d76 f:z=31]\n"
            "checkAndMutate TIOError compare operator 5 is not served by the test server\n"
            "nope 3 99 1 Invalid method name: 'nope'\n"
            "exists True\n");
  // Every call of the service reached the handler; the unknown one did not.
  std::set<std::string> methods;
  for (const ReceivedCall& c : server.Received()) methods.insert(c.method);
  EXPECT_EQ(methods, (std::set<std::string>{"exists",
                                            "existsAll",
                                            "get",
                                            "getMultiple",
                                            "put",
                                            "checkAndPut",
                                            "putMultiple",
                                            "deleteSingle",
                                            "deleteMultiple",
                                            "checkAndDelete",
                                            "increment",
                                            "append",
                                            "openScanner",
                                            "getScannerRows",
                                            "closeScanner",
                                            "mutateRow",
                                            "getScannerResults",
                                            "getRegionLocation",
                                            "getAllRegionLocations",
                                            "checkAndMutate"}));
  server.Stop();
}

}  // namespace
}  // namespace brenvoll::testutil
