// Every call of the service client once against the Apache Thrift runtime for Python
// serving our interface file: an encoder and decoder that nobody here wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hbase/client.h"
#include "tests/support/error_matchers.h"
#include "tests/support/subprocess.h"
#include "thrift/binary_protocol.h"
#include "thrift/socket.h"

namespace brenvoll::hbase {
namespace {

using testutil::IsOk;
using namespace std::chrono_literals;
using testutil::BackgroundProcess;
using testutil::ProcessOptions;

// One Python peer process serves the whole suite; each test opens its own client connection to it
// and closes it again in TearDown.
class PythonPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ProcessOptions opts;
    opts.program = "/usr/bin/python3";
    // Port 0 lets the peer pick one; it reports it as a first line "port N", as the test server
    // does.
    opts.argv = {opts.program, BRENVOLL_PY_PEER, BRENVOLL_HBASE_PY_DIR, "0"};
    peer_ = new BackgroundProcess(opts);
    ASSERT_TRUE(peer_->WaitForOutput("\n", 30s)) << peer_->Err();
    std::string out = peer_->Out();
    ASSERT_EQ(out.rfind("port ", 0), 0u) << out << peer_->Err();
    // Keeps the text between "port " and the first newline as the port number.
    address_ = "127.0.0.1:" + out.substr(5, out.find('\n') - 5);
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }

  void SetUp() override {
    // Every test needs the peer that the suite started.
    ASSERT_NE(peer_, nullptr);
    auto socket = thrift::TSocket::Make(address_);
    ASSERT_TRUE(socket.has_value());
    client = NewTHBaseServiceClientFactory(
        *socket, std::make_shared<thrift::TBinaryProtocolFactory>(false, true));
    ASSERT_TRUE(client->Transport->Open().ok());
  }
  void TearDown() override {
    if (client) (void)client->Transport->Close();
  }

  // Records are handed out as shared pointers because the list calls take lists of them; single
  // calls dereference them.
  static std::shared_ptr<TGet> G(const char* row) {
    auto g = std::make_shared<TGet>();
    g->Row = row;
    return g;
  }
  static std::shared_ptr<TPut> P(const char* row) {
    auto p = std::make_shared<TPut>();
    p->Row = row;
    auto cell = std::make_shared<TColumnValue>();
    cell->Family = "f";
    cell->Qualifier = "q";
    cell->Value = "v";
    p->ColumnValues.emplace({cell});
    return p;
  }
  static std::shared_ptr<TDelete> D(const char* row) {
    auto d = std::make_shared<TDelete>();
    d->Row = row;
    return d;
  }

  static BackgroundProcess* peer_;
  static std::string address_;
  std::unique_ptr<THBaseServiceClient> client;
};

BackgroundProcess* PythonPeerTest::peer_ = nullptr;
std::string PythonPeerTest::address_;

TEST_F(PythonPeerTest, ReadCalls) {
  auto yes = client->Exists("t", *G("yes"));
  ASSERT_THAT(yes, IsOk());
  EXPECT_TRUE(*yes);
  EXPECT_FALSE(*client->Exists("t", *G("no")));

  // The peer answers by row key: "yes" exists and "no" does not, in the order asked.
  auto all = client->ExistsAll("t", {G("yes"), G("no"), G("yes")});
  ASSERT_THAT(all, IsOk());
  EXPECT_EQ(**all, (std::vector<bool>{true, false, true}));

  auto got = client->Get("tab", *G("r1"));
  ASSERT_THAT(got, IsOk());
  // The timestamp is an optional scalar: its text form is an address.
  std::string text = (*got)->String();
  EXPECT_EQ(text.rfind("TResult_({Row:[114 49] ColumnValues:[TColumnValue({Family:[102] "
                       "Qualifier:[113] Value:[116 97 98 58 114 49] Timestamp:0x",
                       0),
            0u)
      << text;
  EXPECT_TRUE(text.ends_with(" Tags:[]})]})")) << text;
  // The peer sends the timestamp 7, and the cell's value is table:row, as the t:b value below
  // shows.
  EXPECT_EQ((*got)->ColumnValues->at(0)->GetTimestamp(), 7);

  auto many = client->GetMultiple("t", {G("a"), G("b")});
  ASSERT_THAT(many, IsOk());
  ASSERT_EQ((*many)->size(), 2u);
  EXPECT_EQ((**many)[1]->GetRow(), "b");
  EXPECT_EQ(*(**many)[1]->ColumnValues->at(0)->Value, "t:b");
}

TEST_F(PythonPeerTest, PutCalls) {
  EXPECT_TRUE(client->Put("t", *P("r")).ok());
  auto matched = client->CheckAndPut("t", "r", "f", "q", "match", *P("r"));
  ASSERT_THAT(matched, IsOk());
  EXPECT_TRUE(*matched);
  // The peer matches only the expected value "match", so an empty expected value fails the check.
  EXPECT_FALSE(*client->CheckAndPut("t", "r", "f", "q", "", *P("r")));
  EXPECT_TRUE(client->PutMultiple("t", {P("a"), P("b")}).ok());
  // A row named "io" in the batch makes the peer fail the whole call with a TIOError.
  Error io = client->PutMultiple("t", {P("a"), P("io")});
  ASSERT_NE(io.As<TIOError>(), nullptr) << io.text();
  EXPECT_EQ(io.As<TIOError>()->GetMessage(), "python says no");
}

TEST_F(PythonPeerTest, DeleteCalls) {
  EXPECT_TRUE(client->DeleteSingle("t", *D("r")).ok());  // deleteType 0 on the wire
  auto back = client->DeleteMultiple("t", {D("a"), D("b")});
  ASSERT_THAT(back, IsOk());
  ASSERT_EQ((*back)->size(), 2u);
  EXPECT_EQ((**back)[0]->GetRow(), "a");
  // The peer sends both deletes back, the second with DELETE_COLUMN as its delete type.
  EXPECT_EQ((**back)[1]->DeleteType, TDeleteType::DELETE_COLUMN);
  auto checked = client->CheckAndDelete("t", "r", "f", "q", "match", *D("r"));
  ASSERT_THAT(checked, IsOk());
  EXPECT_TRUE(*checked);
}

TEST_F(PythonPeerTest, IncrementAndAppend) {
  TIncrement inc;
  inc.Row = "r";
  auto col = std::make_shared<TColumnIncrement>();
  col->Family = "f";
  col->Qualifier = "n";
  col->Amount = 258;
  inc.Columns.emplace({col});
  auto r = client->Increment("t", inc);
  ASSERT_THAT(r, IsOk());
  // The reply value is 258 as eight big-endian bytes: 0x01 × 256 + 0x02 = 258.
  EXPECT_EQ(*(*r)->ColumnValues->at(0)->Value, std::string("\0\0\0\0\0\0\x01\x02", 8));

  TAppend app;
  app.Row = "r";
  auto cell = std::make_shared<TColumnValue>();
  cell->Family = "f";
  cell->Qualifier = "q";
  cell->Value = "tail";
  app.Columns.emplace({cell});
  r = client->Append("t", app);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(*(*r)->ColumnValues->at(0)->Value, "tail");
}

TEST_F(PythonPeerTest, ScannerCalls) {
  TScan scan;
  scan.StartRow = "s";
  auto id = client->OpenScanner("t", scan);
  ASSERT_THAT(id, IsOk());
  // The peer hands out scanner 42; other ids, such as 7 and 8 below, are refused with a
  // TIllegalArgument.
  EXPECT_EQ(*id, 42);
  auto rows = client->GetScannerRows(42, 3);
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ((*rows)->size(), 3u);
  EXPECT_EQ((**rows)[2]->GetRow(), "r2");
  auto none = client->GetScannerRows(42, 0);
  ASSERT_TRUE(none.has_value() && none->has_value());
  // Asking for zero rows gives an empty list, not a missing one.
  EXPECT_TRUE((*none)->empty());
  rows = client->GetScannerRows(7, 1);
  ASSERT_FALSE(rows.has_value());
  ASSERT_NE(rows.error().As<TIllegalArgument>(), nullptr);
  EXPECT_EQ(rows.error().As<TIllegalArgument>()->GetMessage(), "no scanner 7");
  EXPECT_TRUE(client->CloseScanner(42).ok());
  EXPECT_NE(client->CloseScanner(8).As<TIllegalArgument>(), nullptr);
  auto results = client->GetScannerResults("t", scan, 2);
  ASSERT_THAT(results, IsOk());
  ASSERT_EQ((*results)->size(), 2u);
  // The rows start at the scan's StartRow "s".
  EXPECT_EQ((**results)[0]->GetRow(), "s");
}

TEST_F(PythonPeerTest, RowMutationCalls) {
  TRowMutations rm;
  rm.Row = "r";
  auto m1 = std::make_shared<TMutation>();
  m1->Put = P("r");
  auto m2 = std::make_shared<TMutation>();
  m2->DeleteSingle = D("r");
  // One row mutation holding both a put and a delete of the same row.
  rm.Mutations.emplace({m1, m2});
  EXPECT_TRUE(client->MutateRow("t", rm).ok());
  auto ok = client->CheckAndMutate("t", "r", "f", "q", TCompareOp::GREATER, "", rm);
  ASSERT_THAT(ok, IsOk());
  EXPECT_TRUE(*ok);
  // The peer answers true for GREATER and false for LESS, whatever value is compared.
  EXPECT_FALSE(*client->CheckAndMutate("t", "r", "f", "q", TCompareOp::LESS, "", rm));
}

TEST_F(PythonPeerTest, RegionLocationCalls) {
  auto loc = client->GetRegionLocation("t", "m", true);
  ASSERT_THAT(loc, IsOk());
  EXPECT_EQ((*loc)->ServerName->HostName, "peer");
  EXPECT_EQ((*loc)->ServerName->GetPort(), 9090);
  EXPECT_EQ((*loc)->RegionInfo->RegionId, 3);
  EXPECT_EQ((*loc)->RegionInfo->GetStartKey(), "m");
  auto all = client->GetAllRegionLocations("t");
  ASSERT_THAT(all, IsOk());
  ASSERT_EQ((*all)->size(), 2u);
  EXPECT_EQ((**all)[1]->RegionInfo->GetStartKey(), "m");
  EXPECT_EQ((**all)[1]->RegionInfo->GetTableName(), "t");
}

TEST_F(PythonPeerTest, ServiceAndApplicationExceptions) {
  auto io = client->Get("t", *G("io"));
  ASSERT_FALSE(io.has_value());
  EXPECT_EQ(io.error().kind(), ErrorKind::kService);
  EXPECT_EQ(io.error().text(), io.error().As<TIOError>()->String());
  // The connection stays in step after an exception the server sent whole.
  auto crash = client->Get("t", *G("crash"));
  ASSERT_FALSE(crash.has_value());
  EXPECT_EQ(crash.error().kind(), ErrorKind::kApplication);
  EXPECT_EQ(crash.error().type_code(), thrift::application_error::kInternalError);
  auto fine = client->Exists("t", *G("yes"));
  ASSERT_THAT(fine, IsOk());
  EXPECT_TRUE(*fine);
  // Each of the three calls advanced SeqId, the two that failed included, and the third reply
  // matched seqid 3, so both exceptions were read whole.
  EXPECT_EQ(client->SeqId, 3);
}

}  // namespace
}  // namespace brenvoll::hbase
