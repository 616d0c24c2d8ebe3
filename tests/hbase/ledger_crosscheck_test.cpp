// The ledger's unions against the Apache Thrift runtime for Python, both ways: unions
// written without `optional`, holding a record, a scalar, a text, a byte string or an
// enumeration. What we write the runtime reads and writes again as the same bytes;
// what it writes we read as the member it set, and write again as the same bytes.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ledger/ledger_types.h"
#include "tests/support/hex.h"
#include "tests/support/python_peer.h"
#include "thrift/binary_protocol.h"
#include "thrift/memory_transport.h"

namespace acme::ledger {
namespace {

using brenvoll::Error;
using brenvoll::testutil::Hex;
using brenvoll::testutil::Unhex;
namespace thrift = brenvoll::thrift;

template <typename T>
std::string Encode(const T& record) {
  return brenvoll::testutil::RecordBytes(record);
}

template <typename T>
T Decode(const std::string& bytes) {
  return brenvoll::testutil::RecordFromBytes<T>(bytes);
}

// The peer's output, one line each, split at its spaces into at most `parts` pieces.
std::vector<std::vector<std::string>> Peer(const std::string& mode, const std::string& input,
                                           size_t parts) {
  return brenvoll::testutil::PythonPeer(BRENVOLL_LEDGER_PEER, BRENVOLL_LEDGER_PY_DIR, mode, input,
                                        parts);
}

std::shared_ptr<Entry> AnEntry() {
  auto e = std::make_shared<Entry>();
  e->Account = "acc";
  e->Amount = 5;
  e->Side = Kind::DEBIT;
  e->Usual = Kind::CREDIT;
  return e;
}

TEST(LedgerCrossCheck, UnionsWeWriteThePeerReadsAsTheMemberSet) {
  struct Case {
    std::string name;  // the wire struct name
    std::string bytes;
    std::string repr;  // what the peer read, in its own words ("": see below)
  };
  Change item, amount, memo, tag, side;
  item.Item = AnEntry();
  amount.Amount = -1234567890123;
  memo.Memo = "memo \xc3\xa9";
  tag.Tag = std::string("\x00\xfftag", 5);
  side.Side = Kind::DEBIT;
  Transfer credit, debit;
  credit.Credit = AnEntry();
  debit.Debit = AnEntry();
  Posting posting;
  posting.Leg = std::make_shared<Transfer>(debit);
  posting.Edit = std::make_shared<Change>(amount);
  posting.Edits.emplace({std::make_shared<Change>(memo), std::make_shared<Change>(side)});
  const std::string kEntry = "Entry(account=b'acc', amount=5, side=2, usual=1)";
  const Case cases[] = {
      {"Change", Encode(item),
       "Change(item=Entry(account=b'acc', amount=5, side=2, usual=1), "
       "amount=None, memo=None, tag=None, side=None)"},
      {"Change", Encode(amount),
       "Change(item=None, amount=-1234567890123, memo=None, tag=None, side=None)"},
      {"Change", Encode(memo),
       "Change(item=None, amount=None, memo='memo \xc3\xa9', tag=None, "
       "side=None)"},
      {"Change", Encode(tag),
       "Change(item=None, amount=None, memo=None, tag=b'\\x00\\xfftag', side=None)"},
      {"Change", Encode(side), "Change(item=None, amount=None, memo=None, tag=None, side=2)"},
      {"Transfer", Encode(credit), "Transfer(credit=" + kEntry + ", debit=None)"},
      {"Transfer", Encode(debit), "Transfer(credit=None, debit=" + kEntry + ")"},
      {"Posting", Encode(posting), ""},
  };
  std::string input;
  for (const Case& c : cases) input += c.name + " " + Hex(c.bytes) + "\n";
  auto lines = Peer("roundtrip", input, 3);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(cases[i].name + " " + cases[i].repr);
    EXPECT_EQ(lines[i][0], cases[i].name);
    EXPECT_EQ(lines[i][1], Hex(cases[i].bytes));
    if (!cases[i].repr.empty()) {
      EXPECT_EQ(lines[i][2], cases[i].repr);
    }
  }
  EXPECT_NE(lines.back()[2].find("leg=Transfer(credit=None, debit=" + kEntry + ")"),
            std::string::npos)
      << lines.back()[2];
}

TEST(LedgerCrossCheck, UnionsThePeerWritesWeReadAsTheMemberSet) {
  auto lines = Peer("make", "", 3);
  ASSERT_EQ(lines.size(), 8u);
  std::map<std::string, std::string> made;  // case -> bytes
  for (const auto& l : lines) {
    SCOPED_TRACE(l[0]);
    made[l[0]] = Unhex(l[2]);
    // Read and written again, every value is the same bytes.
    if (l[1] == "Change") {
      EXPECT_EQ(Hex(Encode(Decode<Change>(made[l[0]]))), l[2]);
    } else if (l[1] == "Transfer") {
      EXPECT_EQ(Hex(Encode(Decode<Transfer>(made[l[0]]))), l[2]);
    } else {
      EXPECT_EQ(Hex(Encode(Decode<Posting>(made[l[0]]))), l[2]);
    }
  }
  Change item = Decode<Change>(made["item"]);
  ASSERT_NE(item.Item, nullptr);
  EXPECT_EQ(item.CountSetFieldsChange(), 1);
  EXPECT_EQ(item.Item->String(), "Entry({Account:[97 99 99] Amount:5 Side:DEBIT Usual:CREDIT})");
  EXPECT_EQ(Decode<Change>(made["amount"]).Amount, -1234567890123);
  EXPECT_EQ(Decode<Change>(made["memo"]).Memo, "memo \xc3\xa9");
  EXPECT_EQ(Decode<Change>(made["tag"]).Tag, std::string("\x00\xfftag", 5));
  EXPECT_EQ(Decode<Change>(made["side"]).Side, Kind::DEBIT);
  Transfer debit = Decode<Transfer>(made["debit"]);
  EXPECT_EQ(debit.Credit, nullptr);
  ASSERT_NE(debit.Debit, nullptr);
  EXPECT_EQ(debit.Debit->GetAccount(), "acc");
  Transfer credit = Decode<Transfer>(made["credit"]);
  EXPECT_NE(credit.Credit, nullptr);
  EXPECT_EQ(credit.Debit, nullptr);
  Posting posting = Decode<Posting>(made["posting"]);
  ASSERT_NE(posting.Leg, nullptr);
  EXPECT_NE(posting.Leg->Debit, nullptr);
  ASSERT_NE(posting.Edit, nullptr);
  EXPECT_EQ(posting.Edit->Amount, 7);
  ASSERT_TRUE(posting.Edits.has_value());
  ASSERT_EQ(posting.Edits->size(), 2u);
  EXPECT_EQ((*posting.Edits)[0]->Memo, "m");
  EXPECT_EQ((*posting.Edits)[1]->Side, Kind::CREDIT);
}

}  // namespace
}  // namespace acme::ledger
