// The code generated from forms.thrift against the Apache Thrift runtime for Python:
// hexadecimal and signed values, defaults on fields of every presence, names that are
// C++ keywords, macros or the generator's own, fields named after their types, and calls
// with optional, string and renamed arguments. Records go both ways; our client's calls
// are served by the runtime's processor, the runtime's calls by our dispatch.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "forms/forms_service.h"
#include "tests/support/hex.h"
#include "tests/support/memory_ends.h"
#include "tests/support/python_peer.h"
#include "thrift/binary_protocol.h"
#include "thrift/memory_transport.h"

namespace brenvoll::class_ {
namespace {

using brenvoll::testutil::Hex;
using brenvoll::testutil::RecordBytes;
using brenvoll::testutil::RecordFromBytes;
using brenvoll::testutil::Unhex;

// The peer's output, one line each, split at its spaces into at most `parts` pieces.
std::vector<std::vector<std::string>> Peer(const std::string& mode, const std::string& input,
                                           size_t parts) {
  return brenvoll::testutil::PythonPeer(BRENVOLL_FORMS_PEER, BRENVOLL_FORMS_PY_DIR, mode, input,
                                        parts);
}

// case -> bytes, as the peer's runtime made them.
std::map<std::string, std::string> Made() {
  std::map<std::string, std::string> made;
  for (const auto& l : Peer("make", "", 3)) made[l[0]] = Unhex(l[2]);
  return made;
}

TEST(FormsCrossCheck, EnumValuesAreReadAsTheRuntimeReadsThem) {
  EXPECT_EQ(static_cast<int64_t>(Mask::ALL), 255);
  EXPECT_EQ(static_cast<int64_t>(Mask::NEG), -3);
  EXPECT_EQ(static_cast<int64_t>(Mask::SAME), 255);
  EXPECT_EQ(static_cast<int64_t>(Mask::NEXT), 256);
  EXPECT_EQ(static_cast<int64_t>(Mask::PLUS), 7);
  EXPECT_EQ(static_cast<int64_t>(Mask::LOW), INT32_MIN);
  EXPECT_EQ(static_cast<int64_t>(Mask::HIGH), INT32_MAX);
  // Of two members with one value, the text form names the first; both names parse.
  EXPECT_EQ(String(Mask::SAME), "ALL");
  EXPECT_EQ(MaskFromString("SAME"), Mask::ALL);
  // Keywords and macros as members: a trailing underscore in C++, the file's name in text.
  EXPECT_EQ(static_cast<int64_t>(Word::default_), 1);
  EXPECT_EQ(static_cast<int64_t>(Word::errno_), 4);
  EXPECT_EQ(String(Word::EOF_), "EOF");
  EXPECT_EQ(WordFromString("nullptr"), Word::nullptr_);
}

// A reader presets every default, of a plain and a required field as of an optional one,
// and writes them back; the runtime reads the same. A record built in code starts at
// zero, as the header says, and so writes the optional field too.
TEST(FormsCrossCheck, DefaultsArePresetOnFieldsOfEveryPresence) {
  auto made = Made();
  Defaults bare = RecordFromBytes<Defaults>(made["bare"]);
  EXPECT_EQ(bare.GetOpt(), 16);
  EXPECT_FALSE(bare.IsSetOpt());
  EXPECT_EQ(bare.Plain, 7);
  EXPECT_EQ(bare.Req, -16);
  EXPECT_EQ(bare.Kind, E::TWO);
  EXPECT_TRUE(bare.Flag);
  EXPECT_EQ(bare.Big, INT64_MAX);
  EXPECT_EQ(bare.Small, INT32_MIN);
  EXPECT_EQ(bare.Last, 5);
  EXPECT_EQ(Hex(RecordBytes(bare)), Hex(made["preset"]));
  EXPECT_EQ(Hex(RecordBytes(RecordFromBytes<Defaults>(made["preset"]))), Hex(made["preset"]));

  Defaults built;
  EXPECT_EQ(built.Plain, 0);
  EXPECT_EQ(built.Kind, E{});
  built.Req = 1;
  auto lines = Peer("roundtrip", "Defaults " + Hex(RecordBytes(built)) + "\n", 3);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0][1], Hex(RecordBytes(built)));
  EXPECT_EQ(lines[0][2],
            "Defaults(opt=0, plain=0, req=1, kind=0, flag=False, big=0, small=0, last=0)");
}

TEST(FormsCrossCheck, RenamedAndSameNamedFieldsGoBothWays) {
  delete_ d;
  d.Read_ = 1;
  d.Write_ = 2;
  d.String_ = "t";
  Failure f;
  f.Error_ = "e";
  f.ErrorText_ = "t";
  Plain plain;
  plain.X = 1;
  plain.IsSetX = 2;
  Holder h;
  h.Order = std::make_shared<class_::Order>();
  h.Order->Id = 8;
  h.E = E::ONE;
  h.Mask = Mask::HIGH;
  h.Word = Word::default_;
  h.Error = std::make_shared<class_::Error>();
  h.Error->Code = -1;
  const std::pair<std::string, std::string> ours[] = {{"delete", RecordBytes(d)},
                                                      {"Failure", RecordBytes(f)},
                                                      {"Holder", RecordBytes(h)},
                                                      {"Plain", RecordBytes(plain)}};
  const char* reprs[] = {
      "delete(read=1, write=2, String='t')",
      "Failure(error='e', errorText='t')",
      "Holder(order=Order(id=8), e=1, mask=2147483647, word=1, error=Error(code=-1))",
      "Plain(x=1, isSetX=2)",
  };
  std::string input;
  for (const auto& [name, bytes] : ours) input += name + " " + Hex(bytes) + "\n";
  auto lines = Peer("roundtrip", input, 3);
  ASSERT_EQ(lines.size(), std::size(ours));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(ours[i].first);
    EXPECT_EQ(lines[i][1], Hex(ours[i].second));
    EXPECT_EQ(lines[i][2], reprs[i]);
  }

  auto made = Made();
  delete_ d2 = RecordFromBytes<delete_>(made["delete"]);
  EXPECT_EQ(d2.Read_, 3);
  EXPECT_EQ(d2.Write_, 4);
  EXPECT_EQ(d2.GetString_(), "s");
  EXPECT_EQ(Hex(RecordBytes(d2)), Hex(made["delete"]));
  Holder h2 = RecordFromBytes<Holder>(made["holder"]);
  ASSERT_NE(h2.Order, nullptr);
  EXPECT_EQ(h2.Order->Id, 3);
  EXPECT_EQ(h2.GetE(), E::TWO);
  EXPECT_EQ(h2.Mask, Mask::NEG);
  EXPECT_EQ(h2.GetWord(), Word::errno_);
  ASSERT_NE(h2.Error, nullptr);
  EXPECT_EQ(h2.Error->Code, 9);
  EXPECT_EQ(Hex(RecordBytes(h2)), Hex(made["holder"]));
  Failure f2 = RecordFromBytes<Failure>(made["failure"]);
  EXPECT_EQ(f2.Error_, "bad");
  EXPECT_EQ(f2.Error(), "Failure({Error_:bad ErrorText_:})");
  EXPECT_EQ(Hex(RecordBytes(f2)), Hex(made["failure"]));
}

// Our client's calls, served by the runtime's processor.
TEST(FormsCrossCheck, OurCallsAreServedByTheRuntime) {
  auto calls = std::make_shared<thrift::TMemoryBuffer>();
  auto replies = std::make_shared<thrift::TMemoryBuffer>();
  auto client = NewSvcClientFactory(std::make_shared<testutil::ClientEnd>(calls, replies),
                                    std::make_shared<thrift::TBinaryProtocolFactory>());
  RecordList<Item> items;
  for (int v : {5, 6}) {
    items.push_back(std::make_shared<Item>());
    items.back()->V = v;
  }
  class_::Order zero, four;
  four.Id = 4;
  std::string input;
  auto sent = [&](brenvoll::Error e) {
    EXPECT_TRUE(e.ok()) << e.text();
    input += Hex(calls->TakeBytes()) + "\n";
  };
  sent(client->sendEcho(1, 2, 3, 4, items, "h\xc3\xa9"));
  sent(client->sendEcho(1, 2, 3, 4, {}, "fail"));
  sent(client->sendFind(four));
  sent(client->sendFind(zero));
  auto lines = Peer("serve", input, 1);
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& l : lines) {
    std::string bytes = Unhex(l[0]);
    ASSERT_TRUE(replies->Write(bytes.data(), bytes.size()).ok());
  }
  // All four were sent before the first reply came: each receive is told its call's
  // sequence number.
  client->SeqId = 1;
  auto echo = client->recvEcho();
  ASSERT_TRUE(echo.has_value()) << echo.error().text();
  EXPECT_EQ((*echo)->String(), "Reply({N:1 Send:2 Args:3 Template:4 Count:11 S:h\xc3\xa9})");
  client->SeqId = 2;
  auto failed = client->recvEcho();
  ASSERT_FALSE(failed.has_value());
  ASSERT_NE(failed.error().As<Failure>(), nullptr);
  EXPECT_EQ(failed.error().As<Failure>()->Error_, "failed");
  client->SeqId = 3;
  auto found = client->recvFind();
  ASSERT_TRUE(found.has_value()) << found.error().text();
  EXPECT_EQ((*found)->Id, 5);
  client->SeqId = 4;
  auto missing = client->recvFind();
  ASSERT_FALSE(missing.has_value());
  ASSERT_NE(missing.error().As<NotFound>(), nullptr);
  EXPECT_EQ(missing.error().As<NotFound>()->What, "no order 0");
}

// Answers as the peer's handler does: the sum of the items, -1 for none (which our
// dispatch hands over as an empty list, so 0 here).
class Handler : public SvcIf {
 public:
  Result<std::shared_ptr<Reply>> Echo(int32_t n, int32_t send, int32_t args, int32_t tmpl,
                                      const RecordList<Item>& xs, std::string_view s) override {
    if (s == "fail") {
      auto f = std::make_shared<Failure>();
      f->Error_ = "failed";
      return Fail(brenvoll::Error::Service(f));
    }
    auto r = std::make_shared<Reply>();
    r->N = n;
    r->Send = send;
    r->Args = args;
    r->Template = tmpl;
    for (const auto& x : xs) r->Count += x->V;
    r->S = std::string(s);
    return r;
  }
  Result<std::shared_ptr<class_::Order>> Find(const class_::Order& order) override {
    if (order.Id == 0) {
      auto f = std::make_shared<NotFound>();
      f->What = "no order 0";
      return Fail(brenvoll::Error::Service(f));
    }
    auto r = std::make_shared<class_::Order>();
    r->Id = order.Id + 1;
    return r;
  }
};

// The runtime's calls, served by our dispatch; an argument it leaves out (None) reaches
// the handler as zero or an empty list.
TEST(FormsCrossCheck, TheRuntimesCallsAreServedByOurDispatch) {
  Handler handler;
  std::string input;
  for (const auto& l : Peer("calls", "", 2)) {
    auto in = std::make_shared<thrift::TMemoryBuffer>(Unhex(l[1]));
    auto out = std::make_shared<thrift::TMemoryBuffer>();
    thrift::TBinaryProtocol ip(in), op(out);
    thrift::TMessageHeader h;
    ASSERT_TRUE(ip.ReadMessageBegin(h).ok());
    brenvoll::Error e = DispatchSvc(handler, h, ip, op);
    ASSERT_TRUE(e.ok()) << l[0] << ": " << e.text();
    input += l[0] + " " + Hex(out->TakeBytes()) + "\n";
  }
  std::map<std::string, std::string> got;
  for (const auto& l : Peer("replies", input, 2)) got[l[0]] = l[1];
  EXPECT_EQ(got["echo"], "Reply(n=1, send=2, args=3, template=4, count=11, s='h\xc3\xa9')");
  EXPECT_EQ(got["absent"], "Reply(n=0, send=2, args=3, template=4, count=0, s='x')");
  EXPECT_EQ(got["fail"], "Failure(error='failed', errorText='')");
  EXPECT_EQ(got["found"], "Order(id=5)");
  EXPECT_EQ(got["missing"], "NotFound(what='no order 0')");
  EXPECT_EQ(got.size(), 5u);
}

}  // namespace
}  // namespace brenvoll::class_
