// Code generated from an interface file of another name and namespace (acme::ledger):
// records, error texts, the exceptions each call declares and the default handler work
// there as they do for hbase.thrift.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ledger/ledger_service.h"
#include "tests/support/memory_ends.h"
#include "thrift/binary_protocol.h"
#include "thrift/exceptions.h"
#include "thrift/memory_transport.h"

namespace acme::ledger {
namespace {

using brenvoll::Error;
using brenvoll::ErrorKind;
using brenvoll::Result;
namespace thrift = brenvoll::thrift;

using brenvoll::testutil::ClientEnd;

// Takes `allowed` writes, then fails every one.
class FailingEnd : public thrift::TTransport {
 public:
  explicit FailingEnd(int allowed) : allowed_(allowed) {}
  bool IsOpen() const override { return true; }
  Error Open() override { return Error(); }
  Error Close() override { return Error(); }
  Error ReadAll(char*, size_t) override { return Error::Plain("nothing to read"); }
  Error Write(const char*, size_t) override {
    if (allowed_-- > 0) return Error();
    return thrift::TransportException(thrift::transport_error::kNotOpen, "Connection not open");
  }
  Error Flush() override { return Error(); }

 private:
  int allowed_;
};

TEST(Ledger, ARecordGoesAndComesBack) {
  Entry e;
  e.Account = "acc";
  e.Amount = 5;
  e.Side = Kind::DEBIT;
  e.Usual = Kind::CREDIT;
  auto buf = std::make_shared<thrift::TMemoryBuffer>();
  thrift::TBinaryProtocol p(buf);
  ASSERT_TRUE(e.Write(p).ok());
  Entry back;
  ASSERT_TRUE(back.Read(p).ok());
  EXPECT_EQ(back.Account, "acc");
  EXPECT_EQ(back.Amount, 5);
  EXPECT_EQ(back.GetSide(), Kind::DEBIT);
  EXPECT_EQ(back.String(), "Entry({Account:[97 99 99] Amount:5 Side:DEBIT Usual:CREDIT})");
  EXPECT_EQ(String(Kind::CREDIT), "CREDIT");
  EXPECT_EQ(Entry_Amount_DEFAULT, 1);
}

// The texts of a failed write name the record by its package, the namespace's last part.
TEST(Ledger, WriteErrorsNameTheRecordOfThisPackage) {
  Entry e;
  e.Account = "acc";
  struct Case {
    int allowed;  // writes that succeed before the failing one
    const char* text;
  };
  const Case cases[] = {
      {0, "*ledger.Entry write field begin error 1:account: Connection not open"},
      {1, "*ledger.Entry.account (1) field write error: Connection not open"},
      {3, "*ledger.Entry write field begin error 2:amount: Connection not open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    thrift::TBinaryProtocol p(std::make_shared<FailingEnd>(c.allowed));
    Error err = e.Write(p);
    EXPECT_EQ(err.text(), c.text);
    EXPECT_EQ(err.kind(), ErrorKind::kTransport);
  }
}

// A union is written only when exactly one member is set, whatever the members' kinds;
// else nothing of it is written.
TEST(Ledger, AUnionWithNoneOrTwoMembersSetIsRefused) {
  Change none, two, scalar_and_text;
  two.Item = std::make_shared<Entry>();
  two.Side = Kind::DEBIT;
  scalar_and_text.Amount = 0;
  scalar_and_text.Memo = "";
  struct Case {
    const Change* change;
    const char* text;
  };
  const Case cases[] = {
      {&none, "*ledger.Change write union: exactly one field must be set (0 set)."},
      {&two, "*ledger.Change write union: exactly one field must be set (2 set)."},
      {&scalar_and_text, "*ledger.Change write union: exactly one field must be set (2 set)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto buf = std::make_shared<thrift::TMemoryBuffer>();
    thrift::TBinaryProtocol p(buf);
    Error err = c.change->Write(p);
    EXPECT_EQ(err.text(), c.text);
    EXPECT_EQ(buf->Available(), 0u);
  }
  // A member set to its zero value is set.
  Change zero;
  zero.Amount = 0;
  auto buf = std::make_shared<thrift::TMemoryBuffer>();
  thrift::TBinaryProtocol p(buf);
  EXPECT_TRUE(zero.Write(p).ok());
  EXPECT_EQ(zero.String().substr(0, 21), "Change({Item:<nil> Am");
}

// Serves find for "ok", "missing" and "denied"; record is left to the default.
class FindOnly : public LedgerIfDefault {
 public:
  Result<std::shared_ptr<Entry>> Find(std::string_view account) override {
    auto fail = [](auto record) { return brenvoll::Fail(Error::Service(std::move(record))); };
    if (account == "missing") return fail(std::make_shared<Missing>());
    if (account == "denied") return fail(std::make_shared<Denied>());
    auto e = std::make_shared<Entry>();
    e->Account = std::string(account);
    return e;
  }
};

class LedgerCall : public ::testing::Test {
 protected:
  LedgerCall()
      : calls(std::make_shared<thrift::TMemoryBuffer>()),
        replies(std::make_shared<thrift::TMemoryBuffer>()),
        client(NewLedgerClientFactory(std::make_shared<ClientEnd>(calls, replies),
                                      std::make_shared<thrift::TBinaryProtocolFactory>())),
        in(calls),
        out(replies) {}

  Error ServeOne() {
    thrift::TMessageHeader h;
    if (Error e = in.ReadMessageBegin(h); !e.ok()) return e;
    return DispatchLedger(handler, h, in, out);
  }

  Result<std::shared_ptr<Entry>> Find(std::string_view account) {
    EXPECT_TRUE(client->sendFind(account).ok());
    EXPECT_TRUE(ServeOne().ok());
    return client->recvFind();
  }

  std::shared_ptr<thrift::TMemoryBuffer> calls;
  std::shared_ptr<thrift::TMemoryBuffer> replies;
  std::unique_ptr<LedgerClient> client;
  thrift::TBinaryProtocol in;
  thrift::TBinaryProtocol out;
  FindOnly handler;
};

// Each exception the call declares travels in its own field, whatever its name, and
// comes back as that record.
TEST_F(LedgerCall, DeclaredExceptionsComeBackAsTheirRecords) {
  Result<std::shared_ptr<Entry>> ok = Find("ok");
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ((*ok)->Account, "ok");

  Result<std::shared_ptr<Entry>> missing = Find("missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().As<Missing>(), nullptr);
  EXPECT_EQ(missing.error().text(), "Missing({Message:<nil>})");

  Result<std::shared_ptr<Entry>> denied = Find("denied");
  ASSERT_FALSE(denied.has_value());
  EXPECT_NE(denied.error().As<Denied>(), nullptr);
  EXPECT_EQ(replies->Available(), 0u);
}

TEST_F(LedgerCall, ACallLeftToTheDefaultIsNotImplemented) {
  Entry e;
  ASSERT_TRUE(client->sendRecord(e).ok());
  ASSERT_TRUE(ServeOne().ok());
  Error err = client->recvRecord();
  EXPECT_EQ(err.kind(), ErrorKind::kApplication);
  EXPECT_EQ(err.type_code(), thrift::application_error::kUnknownMethod);
  EXPECT_EQ(err.text(), "not implemented");
  EXPECT_EQ(replies->Available(), 0u);
}

}  // namespace
}  // namespace acme::ledger
