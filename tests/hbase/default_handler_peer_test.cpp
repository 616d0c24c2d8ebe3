// The default handler's answers as the Apache Thrift runtime for Python reads them: its
// client for our interface file raises a TApplicationException of type UNKNOWN_METHOD
// with "not implemented" for every call that the handler leaves to the default.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "hbase/client.h"
#include "tests/support/hex.h"
#include "tests/support/subprocess.h"
#include "thrift/binary_protocol.h"
#include "thrift/memory_transport.h"

namespace brenvoll::hbase {
namespace {

using thrift::TBinaryProtocol;
using thrift::TMemoryBuffer;

// Serves exists; everything else is left to the default.
class ExistsOnly : public THBaseServiceIfDefault {
 public:
  Result<bool> Exists(std::string_view, const TGet&) override { return true; }
};

// Writes one call with `send` on a client over `calls` and serves it: the reply's bytes.
std::string Reply(const std::function<Error(THBaseServiceClient&)>& send) {
  auto calls = std::make_shared<TMemoryBuffer>();
  auto replies = std::make_shared<TMemoryBuffer>();
  auto client = NewTHBaseServiceClientFactory(
      calls, std::make_shared<thrift::TBinaryProtocolFactory>(false, true));
  EXPECT_TRUE(send(*client).ok());
  TBinaryProtocol in(calls, false, true);
  TBinaryProtocol out(replies, false, true);
  ExistsOnly handler;
  thrift::TMessageHeader h;
  EXPECT_TRUE(in.ReadMessageBegin(h).ok());
  EXPECT_TRUE(DispatchTHBaseService(handler, h, in, out).ok());
  return std::string(replies->Bytes());
}

TEST(DefaultHandlerPeer, ThePythonClientRaisesNotImplemented) {
  TGet get;
  get.Row = "r";
  TPut put;
  RecordList<TPut> puts;
  std::string input;
  auto add = [&](const char* call, const std::function<Error(THBaseServiceClient&)>& send) {
    input += std::string(call) + " " + testutil::Hex(Reply(send)) + "\n";
  };
  add("exists", [&](THBaseServiceClient& c) { return c.sendExists("t", get); });
  add("get", [&](THBaseServiceClient& c) { return c.sendGet("t", get); });
  add("put", [&](THBaseServiceClient& c) { return c.sendPut("t", put); });
  add("putMultiple", [&](THBaseServiceClient& c) { return c.sendPutMultiple("t", puts); });
  add("getScannerRows", [&](THBaseServiceClient& c) { return c.sendGetScannerRows(3, 1); });
  add("closeScanner", [&](THBaseServiceClient& c) { return c.sendCloseScanner(3); });

  testutil::ProcessOptions o;
  o.program = "/usr/bin/python3";
  o.argv = {"python3", BRENVOLL_RECORDS_PEER, BRENVOLL_HBASE_PY_DIR, "reply"};
  o.stdin_text = input;
  testutil::ProcessResult r = testutil::RunProcess(o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "exists returned True\n"
            "get TApplicationException 1 not implemented\n"
            "put TApplicationException 1 not implemented\n"
            "putMultiple TApplicationException 1 not implemented\n"
            "getScannerRows TApplicationException 1 not implemented\n"
            "closeScanner TApplicationException 1 not implemented\n");
}

}  // namespace
}  // namespace brenvoll::hbase
