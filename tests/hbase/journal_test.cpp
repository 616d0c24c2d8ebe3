// The headers generated from two interface files in one namespace (ledger.thrift and
// journal.thrift, both acme::ledger) in one translation unit: each file's records,
// record lists and service are its own, and the text form of a record reference is
// the one both name.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "journal/journal_record_list.h"
#include "journal/journal_service.h"
#include "ledger/ledger_record_list.h"
#include "ledger/ledger_service.h"
#include "tests/support/memory_ends.h"
#include "thrift/binary_protocol.h"
#include "thrift/memory_transport.h"

// A caller outside the records' namespace finds the text form by argument lookup.
template <typename P>
std::string TextFromOutside(const P& p) {
  return String(p);
}

namespace acme::ledger {
namespace {

using brenvoll::Error;
namespace thrift = brenvoll::thrift;

TEST(TwoFilesInOneNamespace, RecordReferencesOfBothShowAsText) {
  EXPECT_EQ(String(std::shared_ptr<Note>()), "<nil>");
  EXPECT_EQ(String(std::shared_ptr<Entry>()), "<nil>");
  EXPECT_EQ(String(static_cast<const Stamp*>(nullptr)), "<nil>");
  auto stamp = std::make_shared<Stamp>();
  stamp->At = 7;
  EXPECT_EQ(String(stamp), "Stamp({At:7})");
  EXPECT_EQ(String(static_cast<const Stamp*>(stamp.get())), "Stamp({At:7})");
  EXPECT_EQ(String(std::make_shared<Missing>()), "Missing({Message:<nil>})");
  EXPECT_EQ(String(Mood::TENSE), "TENSE");
  EXPECT_EQ(String(Kind::DEBIT), "DEBIT");
  EXPECT_EQ(TextFromOutside(stamp), "Stamp({At:7})");
  EXPECT_EQ(TextFromOutside(std::shared_ptr<Note>()), "<nil>");
}

std::set<std::string> Names(std::initializer_list<std::string_view> names) {
  return {names.begin(), names.end()};
}

TEST(TwoFilesInOneNamespace, EachFileKeepsItsOwnRecordLists) {
#define BRENVOLL_NAME(T) T::kStructName,
  EXPECT_EQ(Names({ACME_LEDGER_JOURNAL_DATA_RECORDS(BRENVOLL_NAME)}), Names({"Stamp", "Note"}));
  EXPECT_EQ(Names({ACME_LEDGER_JOURNAL_CALL_RECORDS(BRENVOLL_NAME)}),
            Names({"add_args", "add_result"}));
  EXPECT_EQ(Names({ACME_LEDGER_LEDGER_DATA_RECORDS(BRENVOLL_NAME)}),
            Names({"Entry", "Missing", "Denied", "Change", "Transfer", "Posting"}));
  EXPECT_EQ(Names({ACME_LEDGER_LEDGER_CALL_RECORDS(BRENVOLL_NAME)}),
            Names({"find_args", "find_result", "record_args", "record_result"}));
#undef BRENVOLL_NAME
}

class Noted : public JournalIf {
 public:
  Error Add(const Note& entry) override {
    seen = entry.String();
    return Error();
  }
  std::string seen;
};

// The second file's service through its client and dispatch; its record with a default
// (Stamp.at = 5) is read with that default preset.
TEST(TwoFilesInOneNamespace, TheSecondFilesCallsWork) {
  auto calls = std::make_shared<thrift::TMemoryBuffer>();
  auto replies = std::make_shared<thrift::TMemoryBuffer>();
  std::unique_ptr<JournalClient> client =
      NewJournalClientFactory(std::make_shared<brenvoll::testutil::ClientEnd>(calls, replies),
                              std::make_shared<thrift::TBinaryProtocolFactory>());
  Note note;
  note.Text = "hi";
  note.Written = std::make_shared<Stamp>();
  note.Written->At = 5;  // the default: not written, preset again by the reader
  note.Felt = Mood::CALM;
  ASSERT_TRUE(client->sendAdd(note).ok());
  thrift::TBinaryProtocol in(calls);
  thrift::TBinaryProtocol out(replies);
  thrift::TMessageHeader h;
  ASSERT_TRUE(in.ReadMessageBegin(h).ok());
  Noted handler;
  ASSERT_TRUE(DispatchJournal(handler, h, in, out).ok());
  EXPECT_TRUE(client->recvAdd().ok());
  EXPECT_EQ(handler.seen, "Note({Text:[104 105] Written:Stamp({At:5}) Felt:CALM})");
}

}  // namespace
}  // namespace acme::ledger
