/*
 * Tests the HBase record types: the text names of the enumerations, the exact bytes a record
 * writes, the writes it refuses, its String() form, exception records carried as errors, and the
 * rules a read keeps. Records are built by fill lambdas wrapped in Enc, Text or ReadText. They are
 * turned into bytes and back with the Encode, Decode, Hex and Unhex helpers. A caller-built record
 * (plain construction) differs from a reader-built one (thrift::detail::Fresh<T>::Make), which
 * presets some default fields, and many expectations below hinge on that difference. The kWrites
 * table is shared by the byte-exact test and the read-back test, which picks the record type from
 * the start of each case name.
 */
#include "hbase/hbase_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "bench/support/alloc_counter.h"
#include "hbase/hbase_service_types.h"
#include "tests/support/error_matchers.h"
#include "tests/support/hbase_records.h"
#include "tests/support/regex.h"
#include "thrift/exceptions.h"

namespace brenvoll::hbase {
namespace {

using testutil::Cell;
using testutil::Decode;
using testutil::Encode;
using testutil::Encoded;
using testutil::Hex;
using testutil::IsOk;
using testutil::Unhex;

// The host name the records below carry, copied from a string: assigning the literal
// to a fresh record's string makes GCC 12 at -O3 warn of overlap that cannot happen.
const std::string kHost = "h";

// Builds a shared TDelete whose DeleteType is set explicitly. In the byte cases below, a delete
// left at the caller's default writes a longer message than one set to DELETE_COLUMNS, so the
// chosen type changes the expected bytes of every mutation that uses this helper.
std::shared_ptr<TDelete> DeleteOf(std::string row, TDeleteType type) {
  auto d = std::make_shared<TDelete>();
  d->Row = std::move(row);
  d->DeleteType = type;
  return d;
}

// ---- enumerations -------------------------------------------------------------------

TEST(Enumerations, NamesAndNonMembers) {
  // A value that is not a member prints "<UNSET>" rather than a number: 0 for TDurability (its
  // members run 1 to 4, see EveryMemberRoundTrips), 7 and -1 for TCompareOp (members 0 to 6), and
  // 2^32 for TDeleteType.
  EXPECT_EQ(String(TDeleteType::DELETE_FAMILY_VERSION), "DELETE_FAMILY_VERSION");
  EXPECT_EQ(String(TDurability{0}), "<UNSET>");
  EXPECT_EQ(String(TCompareOp{7}), "<UNSET>");
  EXPECT_EQ(String(TCompareOp{-1}), "<UNSET>");
  EXPECT_EQ(String(TDeleteType{int64_t{1} << 32}), "<UNSET>");
  // The enumeration keeps a value of 2^32 unchanged when cast back, so its underlying type holds
  // at least 64 bits, and String() must not truncate it into the member range.
  EXPECT_EQ(static_cast<int64_t>(TDeleteType{int64_t{1} << 32}), int64_t{1} << 32);
  // MarshalText succeeds for a non-member and yields the same "<UNSET>" text; it does not report
  // an error.
  Result<std::string> m = MarshalText(TDurability{0});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, "<UNSET>");
}

// Parsing matches member names exactly: lower case, a trailing space and the empty string are all
// refused with a plain-kind error whose text names the enumeration.
TEST(Enumerations, FromStringIsExact) {
  ASSERT_EQ(TDeleteTypeFromString("DELETE_COLUMNS").value(), TDeleteType::DELETE_COLUMNS);
  for (std::string_view bad : {"delete_columns", "DELETE_COLUMNS ", ""}) {
    SCOPED_TRACE(bad);
    Result<TDeleteType> r = TDeleteTypeFromString(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "not a valid TDeleteType string");
    EXPECT_EQ(r.error().kind(), ErrorKind::kPlain);
  }
  // "<UNSET>" is not accepted back, so a non-member marshalled to text cannot be read back into
  // the enumeration.
  EXPECT_EQ(TReadTypeFromString("<UNSET>").error().text(), "not a valid TReadType string");
  EXPECT_EQ(TDurabilityFromString("x").error().text(), "not a valid TDurability string");
  EXPECT_EQ(TCompareOpFromString("x").error().text(), "not a valid TCompareOp string");
}

// UnmarshalText writes its target only when the name is valid; on "BIGGER" the earlier EQUAL must
// survive, which the reset at the next step makes observable.
TEST(Enumerations, UnmarshalTextChangesOnlyOnSuccess) {
  TCompareOp op = TCompareOp::EQUAL;
  EXPECT_TRUE(UnmarshalText(op, "GREATER").ok());
  EXPECT_EQ(op, TCompareOp::GREATER);
  op = TCompareOp::EQUAL;
  EXPECT_EQ(UnmarshalText(op, "BIGGER").text(), "not a valid TCompareOp string");
  EXPECT_EQ(op, TCompareOp::EQUAL);
}

// For each listed number, checks both text paths: String followed by the FromString parser, and
// MarshalText followed by UnmarshalText into a value-initialized target. Both must give back the
// same enumeration value, so every member name must parse to its own number.
template <typename E>
void ExpectRoundTrips(std::initializer_list<int64_t> members,
                      Result<E> (*from_string)(std::string_view)) {
  for (int64_t n : members) {
    SCOPED_TRACE(n);
    E v{n};
    EXPECT_EQ(from_string(String(v)).value(), v);
    E back{};
    EXPECT_TRUE(UnmarshalText(back, MarshalText(v).value()).ok());
    EXPECT_EQ(back, v);
  }
}

TEST(Enumerations, EveryMemberRoundTrips) {
  // These lists are the member sets the tests treat as complete, for example TDurability 1 to 4
  // and TCompareOp 0 to 6. A number outside them is what Enumerations tests expect to print as
  // "<UNSET>".
  ExpectRoundTrips<TDeleteType>({0, 1, 2, 3}, TDeleteTypeFromString);
  ExpectRoundTrips<TDurability>({1, 2, 3, 4}, TDurabilityFromString);
  ExpectRoundTrips<TReadType>({1, 2, 3}, TReadTypeFromString);
  ExpectRoundTrips<TCompareOp>({0, 1, 2, 3, 4, 5, 6}, TCompareOpFromString);
}

// ---- byte-exact writes ----------------------------------------------------------------

struct WriteCase {
  // The name is used for SCOPED_TRACE and, by its leading type name, to choose the record type in
  // ExamplesReadBackUnchanged.
  const char* name;
  // Builds a fresh record and encodes it each time it is called, so the table holds no record
  // state between tests.
  std::function<Encoded()> encode;
  // The expected bytes as text for Unhex; compared after both sides go through Hex.
  const char* hex;
};

// Wraps a fill lambda into a closure that default-constructs T, meaning a caller-built record
// whose default fields are not preset as a reader would preset them. The lambda is captured by
// value, so the closure stays usable after Enc returns.
template <typename T>
std::function<Encoded()> Enc(std::function<void(T&)> fill) {
  return [fill] {
    T r;
    fill(r);
    return Encode(r);
  };
}

// Each case pairs a record built by a fill lambda with the exact bytes it must write. Pairs of
// cases show the write rules. A present but empty container or string is written, while an absent
// one is not. A caller-built TDelete, TScan or TIncrement cell writes a field that the variant set
// to the reader default (DELETE_COLUMNS, MaxVersions 1, Amount 1) leaves out. Non-member
// enumeration values such as 7 are written as they are.
const WriteCase kWrites[] = {
    {"TGet row only", Enc<TGet>([](TGet& g) { g.Row = "10009"; }),
     "0B 00 01 00 00 00 05 31 30 30 30 39 00"},
    {"TGet empty attributes", Enc<TGet>([](TGet& g) { g.Attributes.emplace(); }),
     "0B 00 01 00 00 00 00, 0D 00 07 0B 0B 00 00 00 00, 00"},
    {"TGet empty filter string and columns", Enc<TGet>([](TGet& g) {
       // emplace() makes the list present but empty, and the empty FilterString is likewise
       // present; both are written, unlike in "TGet row only".
       g.Columns.emplace();
       g.FilterString = "";
     }),
     "0B 00 01 00 00 00 00, 0F 00 02 0C 00 00 00 00, 0B 00 06 00 00 00 00, 00"},
    {"TDelete caller-built", Enc<TDelete>([](TDelete& d) { d.Row = "10009"; }),
     "0B 00 01 00 00 00 05 31 30 30 30 39, 08 00 04 00 00 00 00, 00"},
    {"TDelete DELETE_COLUMNS", Enc<TDelete>([](TDelete& d) {
       d.Row = "10009";
       d.DeleteType = TDeleteType::DELETE_COLUMNS;
     }),
     "0B 00 01 00 00 00 05 31 30 30 30 39 00"},
    {"TDelete empty attributes", Enc<TDelete>([](TDelete& d) {
       d.DeleteType = TDeleteType::DELETE_COLUMNS;
       d.Attributes.emplace();
     }),
     "0B 00 01 00 00 00 00, 0D 00 06 0B 0B 00 00 00 00, 00"},
    {"TPut without cells", Enc<TPut>([](TPut& p) { p.Row = "10009"; }),
     "0B 00 01 00 00 00 05 31 30 30 30 39, 0F 00 02 0C 00 00 00 00, 00"},
    {"TPut empty attributes", Enc<TPut>([](TPut& p) { p.Attributes.emplace(); }),
     "0B 00 01 00 00 00 00, 0F 00 02 0C 00 00 00 00, 0D 00 05 0B 0B 00 00 00 00, 00"},
    {"TPut one cell, durability 7", Enc<TPut>([](TPut& p) {
       p.Row = "r";
       // emplace() returns the new vector, so the cell is pushed into the now-present list.
       // Durability 7 is not a member but is still written.
       p.ColumnValues.emplace().push_back(Cell("f", "q", "v"));
       p.Durability = TDurability{7};
     }),
     "0B 00 01 00 00 00 01 72, 0F 00 02 0C 00 00 00 01, 0B 00 01 00 00 00 01 66, "
     "0B 00 02 00 00 00 01 71, 0B 00 03 00 00 00 01 76, 00, 08 00 06 00 00 00 07, 00"},
    {"TIncrement without cells", Enc<TIncrement>([](TIncrement& i) { i.Row = "10009"; }),
     "0B 00 01 00 00 00 05 31 30 30 30 39, 0F 00 02 0C 00 00 00 00, 00"},
    {"TAppend without cells", Enc<TAppend>([](TAppend& a) { a.Row = "10009"; }),
     "0B 00 01 00 00 00 05 31 30 30 30 39, 0F 00 02 0C 00 00 00 00, 00"},
    {"TIncrement empty attributes", Enc<TIncrement>([](TIncrement& i) { i.Attributes.emplace(); }),
     "0B 00 01 00 00 00 00, 0F 00 02 0C 00 00 00 00, 0D 00 04 0B 0B 00 00 00 00, 00"},
    {"TAppend empty attributes", Enc<TAppend>([](TAppend& a) { a.Attributes.emplace(); }),
     "0B 00 01 00 00 00 00, 0F 00 02 0C 00 00 00 00, 0D 00 03 0B 0B 00 00 00 00, 00"},
    {"TIncrement caller-built cell sends amount 0", Enc<TIncrement>([](TIncrement& i) {
       // A make_shared cell is caller-built, so its Amount is 0. Only the reader default 1 is left
       // out (see "TColumnIncrement amount 1"), so this 0 is written, as the case name says.
       auto c = std::make_shared<TColumnIncrement>();
       c->Family = "f";
       c->Qualifier = "q";
       i.Columns.emplace().push_back(c);
     }),
     "0B 00 01 00 00 00 00, 0F 00 02 0C 00 00 00 01, 0B 00 01 00 00 00 01 66, "
     "0B 00 02 00 00 00 01 71, 0A 00 03 00 00 00 00 00 00 00 00, 00, 00"},
    {"TColumnIncrement amount 1", Enc<TColumnIncrement>([](TColumnIncrement& c) { c.Amount = 1; }),
     "0B 00 01 00 00 00 00, 0B 00 02 00 00 00 00, 00"},
    {"TColumnIncrement amount 5", Enc<TColumnIncrement>([](TColumnIncrement& c) { c.Amount = 5; }),
     "0B 00 01 00 00 00 00, 0B 00 02 00 00 00 00, 0A 00 03 00 00 00 00 00 00 00 05, 00"},
    {"TColumn family only", Enc<TColumn>([](TColumn& c) { c.Family = "cf"; }),
     "0B 00 01 00 00 00 02 63 66, 00"},
    {"TAuthorization present empty",
     Enc<TAuthorization>([](TAuthorization& a) { a.Labels.emplace(); }),
     "0F 00 01 0B 00 00 00 00, 00"},
    {"TAuthorization absent", Enc<TAuthorization>([](TAuthorization&) {}), "00"},
    {"TAuthorization two labels", Enc<TAuthorization>([](TAuthorization& a) {
       a.Labels = std::vector<std::string>{"a", "bc"};
     }),
     "0F 00 01 0B 00 00 00 02, 00 00 00 01 61, 00 00 00 02 62 63, 00"},
    {"TCellVisibility present empty",
     Enc<TCellVisibility>([](TCellVisibility& c) { c.Expression = ""; }),
     "0B 00 01 00 00 00 00, 00"},
    {"TTimeRange", Enc<TTimeRange>([](TTimeRange& t) {
       // A negative MaxStamp shows that i64 stamps are written as they are, with no range check.
       t.MinStamp = 1;
       t.MaxStamp = -1;
     }),
     "0A 00 01 00 00 00 00 00 00 00 01, 0A 00 02 FF FF FF FF FF FF FF FF, 00"},
    {"TScan caller-built", Enc<TScan>([](TScan&) {}), "08 00 05 00 00 00 00, 00"},
    {"TScan maxVersions 1", Enc<TScan>([](TScan& s) { s.MaxVersions = 1; }), "00"},
    {"TScan false booleans", Enc<TScan>([](TScan& s) {
       // MaxVersions 1 keeps that field out, so the bytes hold only the two booleans; false values
       // are written because they are present.
       s.MaxVersions = 1;
       s.Reversed = false;
       s.CacheBlocks = false;
     }),
     "02 00 0B 00, 02 00 0C 00, 00"},
    {"TScan readType 7, limit 0, time range map", Enc<TScan>([](TScan& s) {
       // ReadType 7 is a non-member and Limit 0 is present; both are written. The map value is a
       // nested time range written inside the map.
       s.MaxVersions = 1;
       s.ReadType = TReadType{7};
       s.Limit = 0;
       auto tr = std::make_shared<TTimeRange>();
       tr->MinStamp = 1;
       tr->MaxStamp = 2;
       s.ColFamTimeRangeMap.emplace()["f"] = tr;
     }),
     "0D 00 0D 0B 0C 00 00 00 01, 00 00 00 01 66, 0A 00 01 00 00 00 00 00 00 00 01, "
     "0A 00 02 00 00 00 00 00 00 00 02, 00, 08 00 0E 00 00 00 07, 08 00 0F 00 00 00 00, 00"},
    {"TMutation put only", Enc<TMutation>([](TMutation& m) {
       // A union with only Put set passes the exactly-one rule; the Put is caller-built, so its
       // empty cell list is written.
       m.Put = std::make_shared<TPut>();
       m.Put->Row = "r";
     }),
     "0C 00 01, 0B 00 01 00 00 00 01 72, 0F 00 02 0C 00 00 00 00, 00, 00"},
    {"TMutation delete only", Enc<TMutation>([](TMutation& m) {
       m.DeleteSingle = DeleteOf("r", TDeleteType::DELETE_COLUMNS);
     }),
     "0C 00 02, 0B 00 01 00 00 00 01 72, 00, 00"},
    {"TRowMutations 30 bytes", Enc<TRowMutations>([](TRowMutations& rm) {
       // One mutation holding a delete of type DELETE_COLUMNS; the quoted letters in the expected
       // text are passed as bytes to Unhex.
       rm.Row = "r";
       auto m = std::make_shared<TMutation>();
       m->DeleteSingle = DeleteOf("r", TDeleteType::DELETE_COLUMNS);
       rm.Mutations.emplace().push_back(m);
     }),
     "0b 00 01, 00 00 00 01, \"r\", 0f 00 02, 0c, 00 00 00 01, 0c 00 02, 0b 00 01, 00 00 00 01, "
     "\"r\", 00, 00, 00"},
    {"TRowMutations delete type 0", Enc<TRowMutations>([](TRowMutations& rm) {
       // Same as the previous case but with DELETE_COLUMN, so the nested delete writes its type
       // field and the expected bytes grow.
       rm.Row = "r";
       auto m = std::make_shared<TMutation>();
       m->DeleteSingle = DeleteOf("r", TDeleteType::DELETE_COLUMN);
       rm.Mutations.emplace().push_back(m);
     }),
     "0b 00 01, 00 00 00 01, \"r\", 0f 00 02, 0c, 00 00 00 01, 0c 00 02, 0b 00 01, 00 00 00 01, "
     "\"r\", 08 00 04, 00 00 00 00, 00, 00, 00"},
    {"TRowMutations empty list",
     Enc<TRowMutations>([](TRowMutations& rm) { rm.Mutations.emplace(); }),
     "0b 00 01 00 00 00 00, 0f 00 02 0c 00 00 00 00, 00"},
    {"TServerName 16 bytes", Enc<TServerName>([](TServerName& s) {
       // kHost is copied rather than the literal being assigned, for the compiler warning noted at
       // its definition.
       s.HostName = kHost;
       s.Port = 7;
     }),
     "0b 00 01, 00 00 00 01, \"h\", 08 00 02, 00 00 00 07, 00"},
    {"TServerName host only", Enc<TServerName>([](TServerName& s) { s.HostName = kHost; }),
     "0b 00 01, 00 00 00 01, \"h\", 00"},
    {"THRegionInfo 24 bytes", Enc<THRegionInfo>([](THRegionInfo& r) {
       // Offline is set to false and so is written; unset optional fields such as Split are not.
       r.RegionId = 1;
       r.TableName = "t";
       r.Offline = false;
     }),
     "0a 00 01, 00 00 00 00 00 00 00 01, 0b 00 02, 00 00 00 01, \"t\", 02 00 05, 00, 00"},
    {"THRegionInfo empty start key", Enc<THRegionInfo>([](THRegionInfo& r) { r.StartKey = ""; }),
     "0a 00 01, 00 00 00 00 00 00 00 00, 0b 00 02, 00 00 00 00, 0b 00 03 00 00 00 00, 00"},
    {"TIOError with message", Enc<TIOError>([](TIOError& e) { e.Message = "disk full"; }),
     "0b 00 01 00 00 00 09 \"disk full\" 00"},
    {"TIllegalArgument without message", Enc<TIllegalArgument>([](TIllegalArgument&) {}), "00"},
};

// Requires the encode to succeed before comparing bytes, and compares the Hex forms so a mismatch
// prints readable bytes.
TEST(RecordWrite, ByteExactExamples) {
  for (const WriteCase& c : kWrites) {
    SCOPED_TRACE(c.name);
    Encoded got = c.encode();
    ASSERT_THAT(got.error, IsOk());
    EXPECT_EQ(Hex(got.bytes), Hex(Unhex(c.hex)));
  }
}

// Reading an example back and writing it again gives the same bytes.
TEST(RecordWrite, ExamplesReadBackUnchanged) {
  // Made as a reader makes them, with the default fields at 1.
  auto again = []<typename T>(T*, std::string_view bytes) {
    // Fresh<T>::Make gives the record a reader would make, with default fields preset, so fields
    // omitted on write because they equal the default come back at that default and are omitted
    // again.
    T record = *thrift::detail::Fresh<T>::Make();
    // Starts at 99 so that the check for 0 only passes if Decode reports that no input bytes were
    // left unread.
    size_t left = 99;
    Error e = Decode(bytes, record, &left);
    EXPECT_THAT(e, IsOk());
    EXPECT_EQ(left, 0u);
    return Encode(record).bytes;
  };
  for (const WriteCase& c : kWrites) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.encode().bytes;
    std::string name = c.name;
    std::string back;
    // Cases are matched by the start of their name; types not listed here, such as TIncrement,
    // TAppend, TColumnIncrement and TAuthorization, are skipped by the continue. A new case must
    // start with one of these names to be read back.
    if (name.starts_with("TGet"))
      back = again(static_cast<TGet*>(nullptr), bytes);
    else if (name.starts_with("TPut"))
      back = again(static_cast<TPut*>(nullptr), bytes);
    else if (name.starts_with("TDelete"))
      back = again(static_cast<TDelete*>(nullptr), bytes);
    else if (name.starts_with("TScan"))
      back = again(static_cast<TScan*>(nullptr), bytes);
    else if (name.starts_with("TRowMutations"))
      back = again(static_cast<TRowMutations*>(nullptr), bytes);
    else if (name.starts_with("THRegionInfo"))
      back = again(static_cast<THRegionInfo*>(nullptr), bytes);
    else if (name.starts_with("TServerName"))
      back = again(static_cast<TServerName*>(nullptr), bytes);
    else
      continue;
    // Writing the read-back record must give the bytes the caller-built record wrote, so reading
    // loses nothing that writing sends.
    EXPECT_EQ(Hex(back), Hex(bytes));
  }
}

// Two map entries must both be written under one header holding count 2. Either entry order is
// accepted, so the test does not depend on the order in which the map is walked.
TEST(RecordWrite, MapOfTwoEntriesGoesOutWhole) {
  TGet g;
  g.Attributes = std::map<std::string, std::string>{{"a", "1"}, {"b", ""}};
  std::string bytes = Encode(g).bytes;
  std::string head = Unhex("0D 00 07 0B 0B 00 00 00 02");
  ASSERT_NE(bytes.find(head), std::string::npos);
  std::string one = Unhex("00 00 00 01 \"a\" 00 00 00 01 \"1\"");
  std::string two = Unhex("00 00 00 01 \"b\" 00 00 00 00");
  EXPECT_TRUE(bytes.find(head + one + two) != std::string::npos ||
              bytes.find(head + two + one) != std::string::npos);
  // The text form shows a byte string as its decimal byte values, so "1" appears as [49] and "" as
  // [].
  std::string text = g.String();
  EXPECT_TRUE(text.find("Attributes:map[a:[49] b:[]]") != std::string::npos ||
              text.find("Attributes:map[b:[] a:[49]]") != std::string::npos)
      << text;
}

// A record written again into a buffer that has held it once makes no allocation: the
// error texts are made only on failure. Between them the records have a field of every
// kind, the maps of byte strings (attributes) among them.
TEST(RecordWrite, ASuccessfulWriteMakesNoAllocation) {
  // Shared attribute map given to several records so that maps of byte strings take part in the
  // allocation count.
  const std::map<std::string, std::string> attributes = {{"client", "rowprobe"},
                                                         {"trace", "4bf92f3577b34da6"}};
  // The row is a plain text key passed to a support helper that builds a put with three cells.
  TPut put = testutil::ThreeCellPut("483d8df877b31405c1e8fe4247f02d86");
  put.Timestamp = 5;
  put.Attributes = attributes;
  put.Durability = TDurability::SKIP_WAL;
  put.CellVisibility = std::make_shared<TCellVisibility>();
  put.CellVisibility->Expression = "secret";

  TGet get;
  get.Row = "10009";
  get.Columns.emplace().push_back(std::make_shared<TColumn>());
  get.Columns->back()->Family = "info";
  get.Attributes = attributes;
  get.Authorizations = std::make_shared<TAuthorization>();
  get.Authorizations->Labels = std::vector<std::string>{"a", "bc"};

  TScan scan;
  scan.Attributes = attributes;
  scan.Reversed = true;
  scan.ColFamTimeRangeMap.emplace()["info"] = std::make_shared<TTimeRange>();

  TRowMutations mutations;
  mutations.Row = "r";
  mutations.Mutations.emplace().push_back(std::make_shared<TMutation>());
  mutations.Mutations->back()->Put = std::make_shared<TPut>(put);

  THRegionLocation location;
  location.ServerName = std::make_shared<TServerName>();
  location.ServerName->HostName = kHost;
  location.ServerName->Port = 7;
  location.RegionInfo = std::make_shared<THRegionInfo>();
  location.RegionInfo->TableName = "t";

  THBaseServiceExistsAllResult exists;
  exists.Success = std::vector<bool>{true, false, true};

  // Each entry writes one record through the given protocol, so the same record can be written
  // twice into one buffer.
  const std::pair<const char*, std::function<Error(thrift::TProtocol&)>> writes[] = {
      {"TPut", [&](thrift::TProtocol& p) { return put.Write(p); }},
      {"TGet", [&](thrift::TProtocol& p) { return get.Write(p); }},
      {"TScan", [&](thrift::TProtocol& p) { return scan.Write(p); }},
      {"TRowMutations", [&](thrift::TProtocol& p) { return mutations.Write(p); }},
      {"THRegionLocation", [&](thrift::TProtocol& p) { return location.Write(p); }},
      {"existsAll result", [&](thrift::TProtocol& p) { return exists.Write(p); }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    // A fresh wire per record. The first write grows its buffer; after Reset the second write
    // should find room already reserved.
    testutil::Wire w;
    ASSERT_THAT(write(w.protocol), IsOk());
    w.buffer->Reset();
    // The count is read right around the second write only, so the buffer growth of the first
    // write and any test bookkeeping outside it are not counted.
    const long before = bench::AllocationCount();
    const Error e = write(w.protocol);
    const long made = bench::AllocationCount() - before;
    ASSERT_THAT(e, IsOk());
    // Zero allocations means a successful write builds no error text or temporary strings; it only
    // fails if the writer allocates on the success path.
    EXPECT_EQ(made, 0);
  }
}

// ---- refusals on write ----------------------------------------------------------------

TEST(RecordWrite, UnionRuleIsAPlainErrorAndWritesNothing) {
  // A default TMutation has neither field set; the union rule refuses it with a plain-kind error
  // and writes no bytes at all.
  TMutation none;
  Encoded got = Encode(none);
  EXPECT_EQ(got.error.text(),
            "*hbase.TMutation write union: exactly one field must be set (0 set).");
  EXPECT_EQ(got.error.kind(), ErrorKind::kPlain);
  EXPECT_TRUE(got.bytes.empty());

  TMutation both;
  both.Put = std::make_shared<TPut>();
  both.DeleteSingle = std::make_shared<TDelete>();
  // CountSetFieldsTMutation counts the set union fields; the error text quotes this count, 2 here.
  EXPECT_EQ(both.CountSetFieldsTMutation(), 2);
  EXPECT_EQ(Encode(both).error.text(),
            "*hbase.TMutation write union: exactly one field must be set (2 set).");
}

// The union rule is checked per element while the list is written. The list header already carries
// count 3 and the first good element is out, so the output stops inside the list, and the error
// text gains the enclosing struct prefix.
TEST(RecordWrite, FaultyUnionInsideRowMutationsStopsAfterEarlierElements) {
  TRowMutations rm;
  rm.Row = "r";
  auto good = std::make_shared<TMutation>();
  good->DeleteSingle = DeleteOf("r", TDeleteType::DELETE_COLUMNS);
  // The same good mutation is shared by the first and third elements, which is allowed; only the
  // empty middle one fails.
  rm.Mutations = std::vector<std::shared_ptr<TMutation>>{good, std::make_shared<TMutation>(), good};
  Encoded got = Encode(rm);
  EXPECT_EQ(got.error.text(),
            "*hbase.TMutation error writing struct: *hbase.TMutation write union: exactly one "
            "field must be set (0 set).");
  EXPECT_EQ(got.error.kind(), ErrorKind::kPlain);
  // Row, list header with count 3, the first union; nothing after.
  EXPECT_EQ(Hex(got.bytes), Hex(Unhex("0b 00 01 00 00 00 01 \"r\" 0f 00 02 0c 00 00 00 03 "
                                      "0c 00 02 0b 00 01 00 00 00 01 \"r\" 00 00")));
}

// Null shared pointers are refused for a required nested record, a list element and a map value.
// The error names the field and its id, and the expected bytes end before that field, so neither a
// field header nor a list or map header is written for it.
TEST(RecordWrite, NullRecordsAreRefusedBeforeTheirField) {
  struct Case {
    const char* name;
    std::function<Encoded()> encode;
    const char* text;
    const char* bytes;
  };
  const Case cases[] = {
      {"required nested record", Enc<THRegionLocation>([](THRegionLocation& l) {
         l.ServerName = std::make_shared<TServerName>();
       }),
       "*hbase.THRegionLocation.regionInfo (2) field write error: record is null",
       "0C 00 01 0B 00 01 00 00 00 00 00"},
      {"null list element", Enc<TPut>([](TPut& p) {
         // A list of one null element; the refusal comes before the list header, so only the row
         // is written.
         p.ColumnValues = std::vector<std::shared_ptr<TColumnValue>>{nullptr};
       }),
       "*hbase.TPut.columnValues (2) field write error: list element is null",
       "0B 00 01 00 00 00 00"},
      {"null map value", Enc<TScan>([](TScan& s) {
         // MaxVersions 1 keeps the only other field out, so nothing precedes the refused map and
         // the expected bytes are empty.
         s.MaxVersions = 1;
         s.ColFamTimeRangeMap.emplace()["f"] = nullptr;
       }),
       "*hbase.TScan.colFamTimeRangeMap (13) field write error: map value is null", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Encoded got = c.encode();
    EXPECT_EQ(got.error.text(), c.text);
    EXPECT_EQ(got.error.kind(), ErrorKind::kPlain);
    EXPECT_EQ(Hex(got.bytes), Hex(Unhex(c.bytes)));
  }
}

// ---- text forms --------------------------------------------------------------------------

template <typename T>
std::function<std::string()> Text(std::function<void(T&)> fill) {
  // Builds a caller-built record and returns its String() form.
  return [fill] {
    T r;
    fill(r);
    return r.String();
  };
}

template <typename T>
std::function<std::string()> ReadText(const char* hex) {
  // Builds a reader-built record, decodes the bytes into it and returns its text. A failed read
  // returns "read failed: " and the error, so it shows up in the comparison instead of printing a
  // half-read record.
  return [hex] {
    auto r = thrift::detail::Fresh<T>::Make();
    Error e = Decode(Unhex(hex), *r);
    return !e.ok() ? "read failed: " + e.text() : r->String();
  };
}

// A server name with only the host set; port and start code stay absent and print as <nil>.
std::shared_ptr<TServerName> HostH() {
  auto s = std::make_shared<TServerName>();
  s->HostName = kHost;
  return s;
}

// A region info with the two fields the read tests treat as required in THRegionInfo (RegionId and
// TableName).
std::shared_ptr<THRegionInfo> RegionT() {
  auto r = std::make_shared<THRegionInfo>();
  r->RegionId = 1;
  r->TableName = "t";
  return r;
}

// Each text form must match character for character. The cases show that byte strings print as
// decimal byte lists, absent optional fields as <nil>, and absent lists and maps like empty ones
// ([] and map[]). TServerName host names and TAuthorization labels print as plain text. A
// reader-built TScan shows MaxVersions:1 while a caller-built one shows 0.
TEST(RecordText, CharacterForCharacter) {
  struct Case {
    std::function<std::string()> text;
    const char* want;
  };
  const Case cases[] = {
      {Text<TGet>([](TGet& g) { g.Row = "10009"; }),
       "TGet({Row:[49 48 48 48 57] Columns:[] Timestamp:<nil> TimeRange:<nil> MaxVersions:<nil> "
       "FilterString:[] Attributes:map[] Authorizations:<nil>})"},
      {Text<TDelete>([](TDelete& d) { d.Row = "10009"; }),
       "TDelete({Row:[49 48 48 48 57] Columns:[] Timestamp:<nil> DeleteType:DELETE_COLUMN "
       "Attributes:map[] Durability:<nil>})"},
      {Text<TAppend>([](TAppend& a) { a.Row = "10009"; }),
       "TAppend({Row:[49 48 48 48 57] Columns:[] Attributes:map[] Durability:<nil> "
       "CellVisibility:<nil>})"},
      {ReadText<TScan>("00"),
       "TScan({StartRow:[] StopRow:[] Columns:[] Caching:<nil> MaxVersions:1 TimeRange:<nil> "
       "FilterString:[] BatchSize:<nil> Attributes:map[] Authorizations:<nil> Reversed:<nil> "
       "CacheBlocks:<nil> ColFamTimeRangeMap:map[] ReadType:<nil> Limit:<nil>})"},
      {Text<TTimeRange>([](TTimeRange& t) {
         t.MinStamp = 1;
         t.MaxStamp = 2;
       }),
       "TTimeRange({MinStamp:1 MaxStamp:2})"},
      {Text<TColumn>([](TColumn& c) { c.Family = "cf"; }),
       "TColumn({Family:[99 102] Qualifier:[] Timestamp:<nil>})"},
      {Text<TResult_>(
           [](TResult_& r) { r.ColumnValues.emplace().push_back(Cell("info", "age", "23")); }),
       "TResult_({Row:[] ColumnValues:[TColumnValue({Family:[105 110 102 111] Qualifier:[97 103 "
       "101] Value:[50 51] Timestamp:<nil> Tags:[]})]})"},
      {ReadText<TResult_>("0F 00 02 0C 00 00 00 00 00"), "TResult_({Row:[] ColumnValues:[]})"},
      {Text<TAuthorization>([](TAuthorization&) {}), "TAuthorization({Labels:[]})"},
      {Text<TAuthorization>([](TAuthorization& a) { a.Labels.emplace(); }),
       "TAuthorization({Labels:[]})"},
      {Text<TAuthorization>([](TAuthorization& a) {
         a.Labels = std::vector<std::string>{"x", "y z"};
       }),
       "TAuthorization({Labels:[x y z]})"},
      {Text<TColumnIncrement>([](TColumnIncrement& c) { c.Amount = -3; }),
       "TColumnIncrement({Family:[] Qualifier:[] Amount:-3})"},
      {Text<TServerName>([](TServerName& s) { s.HostName = kHost; }),
       "TServerName({HostName:h Port:<nil> StartCode:<nil>})"},
      {Text<THRegionInfo>([](THRegionInfo& r) { r = *RegionT(); }),
       "THRegionInfo({RegionId:1 TableName:[116] StartKey:[] EndKey:[] Offline:<nil> Split:<nil> "
       "ReplicaId:<nil>})"},
      {Text<THRegionLocation>([](THRegionLocation& l) {
         l.ServerName = HostH();
         l.RegionInfo = RegionT();
       }),
       "THRegionLocation({ServerName:TServerName({HostName:h Port:<nil> StartCode:<nil>}) "
       "RegionInfo:THRegionInfo({RegionId:1 TableName:[116] StartKey:[] EndKey:[] Offline:<nil> "
       "Split:<nil> ReplicaId:<nil>})})"},
      {Text<TMutation>(
           [](TMutation& m) { m.DeleteSingle = DeleteOf("r", TDeleteType::DELETE_COLUMNS); }),
       "TMutation({Put:<nil> DeleteSingle:TDelete({Row:[114] Columns:[] Timestamp:<nil> "
       "DeleteType:DELETE_COLUMNS Attributes:map[] Durability:<nil>})})"},
      {Text<TRowMutations>([](TRowMutations& rm) {
         rm.Row = "r";
         auto m = std::make_shared<TMutation>();
         m->DeleteSingle = DeleteOf("r", TDeleteType::DELETE_COLUMNS);
         rm.Mutations.emplace().push_back(m);
       }),
       "TRowMutations({Row:[114] Mutations:[TMutation({Put:<nil> DeleteSingle:TDelete({Row:[114] "
       "Columns:[] Timestamp:<nil> DeleteType:DELETE_COLUMNS Attributes:map[] "
       "Durability:<nil>})})]})"},
      {Text<TPut>([](TPut& p) {
         p.Durability = TDurability{7};
         p.ColumnValues = std::vector<std::shared_ptr<TColumnValue>>{nullptr};
       }),
       "TPut({Row:[] ColumnValues:[<nil>] Timestamp:<nil> Attributes:map[] Durability:<UNSET> "
       "CellVisibility:<nil>})"},
      {Text<TScan>([](TScan& s) {
         s.ReadType = TReadType::STREAM;
         auto tr = std::make_shared<TTimeRange>();
         tr->MaxStamp = 9;
         s.ColFamTimeRangeMap.emplace()["cf"] = tr;
       }),
       "TScan({StartRow:[] StopRow:[] Columns:[] Caching:<nil> MaxVersions:0 TimeRange:<nil> "
       "FilterString:[] BatchSize:<nil> Attributes:map[] Authorizations:<nil> Reversed:<nil> "
       "CacheBlocks:<nil> ColFamTimeRangeMap:map[cf:TTimeRange({MinStamp:0 MaxStamp:9})] "
       "ReadType:STREAM Limit:<nil>})"},
      {Text<TIOError>([](TIOError&) {}), "TIOError({Message:<nil>})"},
      {Text<TIllegalArgument>([](TIllegalArgument&) {}), "TIllegalArgument({Message:<nil>})"},
  };
  // Compared whole, so any change in field order, spacing or brackets in String() breaks these
  // cases.
  for (const Case& c : cases) EXPECT_EQ(c.text(), c.want);
}

// A present optional scalar or message prints as a hexadecimal address, not as its value, so the
// regex accepts any address and the message text itself must not appear.
TEST(RecordText, PresentOptionalScalarsShowAnAddress) {
  THRegionInfo r = *RegionT();
  r.Offline = false;
  r.ReplicaId = 0;
  std::regex want(R"(THRegionInfo\(\{RegionId:1 TableName:\[116\] StartKey:\[\] EndKey:\[\] )"
                  R"(Offline:0x[0-9a-f]+ Split:<nil> ReplicaId:0x[0-9a-f]+\}\))");
  EXPECT_TRUE(std::regex_match(r.String(), want)) << r.String();

  TIOError io;
  io.Message = "disk full";
  EXPECT_TRUE(std::regex_match(io.String(), std::regex(R"(TIOError\(\{Message:0x[0-9a-f]+\}\))")))
      << io.String();
  EXPECT_EQ(io.String().find("disk full"), std::string::npos);
}

// String() on a null shared_ptr or a null raw pointer gives "<nil>"; a non-null shared_ptr prints
// the record it points to.
TEST(RecordText, NullReferencesPrintNil) {
  EXPECT_EQ(String(std::shared_ptr<TGet>()), "<nil>");
  EXPECT_EQ(String(static_cast<const TIOError*>(nullptr)), "<nil>");
  auto g = std::make_shared<TColumn>();
  EXPECT_EQ(String(g), "TColumn({Family:[] Qualifier:[] Timestamp:<nil>})");
}

// ---- exception records as errors ---------------------------------------------------------

TEST(ExceptionRecords, AreServiceErrorsThatGiveTheRecordBack) {
  auto io = std::make_shared<TIOError>();
  io->Message = "disk full";
  // Error::Service wraps an exception record: kind kService, type code 0, and the record's own
  // Error() text.
  Error e = Error::Service(io);
  EXPECT_EQ(e.kind(), ErrorKind::kService);
  EXPECT_EQ(e.type_code(), 0);
  EXPECT_EQ(e.text(), io->Error());
  // As<T> returns the very same shared pointer for the matching record type and null for another
  // type.
  ASSERT_EQ(e.As<TIOError>(), io);
  EXPECT_EQ(e.As<TIOError>()->GetMessage(), "disk full");
  EXPECT_EQ(e.As<TIllegalArgument>(), nullptr);
  // The record survives a prefix.
  EXPECT_EQ(e.Wrap("ctx: ").As<TIOError>(), io);

  auto ia = std::make_shared<TIllegalArgument>();
  Error e2 = Error::Service(ia);
  // With the message unset, the error text is the record's String() form, and GetMessage gives ""
  // while IsSetMessage stays false.
  EXPECT_EQ(e2.text(), "TIllegalArgument({Message:<nil>})");
  EXPECT_EQ(e2.As<TIllegalArgument>(), ia);
  EXPECT_FALSE(ia->IsSetMessage());
  EXPECT_EQ(ia->GetMessage(), "");
}

// ---- read rules ----------------------------------------------------------------------------

TEST(RecordRead, RequiredFieldsAreReportedInIdOrder) {
  struct Case {
    std::function<Error()> read;
    const char* want;
  };
  // ReadOf gives a callable that decodes the bytes into the given record when called, so each case
  // reads at the loop below.
  auto read = [](auto record, const char* hex) { return testutil::ReadOf(record, hex); };
  // Each input lacks one required field while supplying those with lower ids, so the reported
  // field is the first missing one in id order. THRegionInfo with only its table name still
  // reports RegionId, and a nested failure carries the "*hbase.TServerName error reading struct: "
  // prefix.
  const Case cases[] = {
      {read(TColumnValue{}, "00"), "Required field Family is not set"},
      {read(TColumnValue{}, "0B 00 01 00 00 00 00, 0B 00 03 00 00 00 00, 00"),
       "Required field Qualifier is not set"},
      {read(TColumnValue{}, "0B 00 01 00 00 00 00, 0B 00 02 00 00 00 00, 00"),
       "Required field Value is not set"},
      {read(TTimeRange{}, "00"), "Required field MinStamp is not set"},
      {read(TTimeRange{}, "0A 00 01 00 00 00 00 00 00 00 01 00"),
       "Required field MaxStamp is not set"},
      {read(TColumnIncrement{}, "0B 00 01 00 00 00 00 00"), "Required field Qualifier is not set"},
      {read(TResult_{}, "0B 00 01 00 00 00 01 72 00"), "Required field ColumnValues is not set"},
      {read(TPut{}, "00"), "Required field Row is not set"},
      {read(TPut{}, "0B 00 01 00 00 00 01 72 00"), "Required field ColumnValues is not set"},
      {read(TIncrement{}, "00"), "Required field Row is not set"},
      {read(TIncrement{}, "0B 00 01 00 00 00 01 72 00"), "Required field Columns is not set"},
      {read(TAppend{}, "0B 00 01 00 00 00 01 72 00"), "Required field Columns is not set"},
      {read(TRowMutations{}, "00"), "Required field Row is not set"},
      {read(TRowMutations{}, "0B 00 01 00 00 00 01 72 00"), "Required field Mutations is not set"},
      {read(THRegionInfo{}, "0B 00 02 00 00 00 01 74 00"), "Required field RegionId is not set"},
      {read(THRegionInfo{}, "00"), "Required field RegionId is not set"},
      {read(THRegionLocation{},
            "0C 00 02 0A 00 01 00 00 00 00 00 00 00 01 0B 00 02 00 00 00 00 00 00"),
       "Required field ServerName is not set"},
      {read(THRegionLocation{}, "0C 00 01 0B 00 01 00 00 00 01 \"h\" 00 00"),
       "Required field RegionInfo is not set"},
      {read(THRegionLocation{}, "0C 00 01 00 00"),
       "*hbase.TServerName error reading struct: Required field HostName is not set"},
  };
  // Every missing required field is a protocol-kind error with the invalid-data code, whichever
  // record or nesting level it comes from.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Error e = c.read();
    EXPECT_EQ(e.text(), c.want);
    EXPECT_EQ(e.kind(), ErrorKind::kProtocol);
    EXPECT_EQ(e.type_code(), thrift::protocol_error::kInvalidData);
  }
}

// A required field counts as present only if it arrives in this read: the Row held before is not
// enough, and a failed read leaves that old value in place.
TEST(RecordRead, RequiredFieldMustArriveInThisRead) {
  TGet g;
  g.Row = "old";
  EXPECT_EQ(Decode(Unhex("00"), g).text(), "Required field Row is not set");
  EXPECT_EQ(g.GetRow(), "old");  // fields the message lacks keep what they held
}

TEST(RecordRead, UnknownIdsAreSkippedWhole) {
  // TPut with a field 4 that is a struct holding a nested struct and a list, between
  // the row and the cells; TDelete with a field 5 of type i32.
  TPut p;
  std::string bytes = Unhex(
      "0B 00 01 00 00 00 01 72, 0C 00 04, 0C 00 01, 08 00 01 00 00 00 05, 00, "
      "0F 00 02 0B 00 00 00 01 00 00 00 01 78, 00, 0F 00 02 0C 00 00 00 00, 00");
  // Starts non-zero so the later check shows Decode counted every byte as read, including the
  // skipped ones.
  size_t left = 9;
  ASSERT_TRUE(Decode(bytes, p, &left).ok());
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(p.GetRow(), "r");
  EXPECT_TRUE(p.GetColumnValues()->empty());

  // Reader-built, so DeleteType starts at DELETE_COLUMNS without being set. The skipped field 5
  // does not set it, and it is therefore left out when written again.
  auto d = thrift::detail::Fresh<TDelete>::Make();
  ASSERT_TRUE(Decode(Unhex("0B 00 01 00 00 00 01 72, 08 00 05 00 00 00 03, 00"), *d).ok());
  EXPECT_EQ(d->GetDeleteType(), TDeleteType::DELETE_COLUMNS);
  EXPECT_FALSE(d->IsSetDeleteType());
  EXPECT_EQ(Hex(Encode(*d).bytes), Hex(Unhex("0B 00 01 00 00 00 01 72 00")));

  // Field 3 is no field of TIncrement (skipped), but the attribute map of TAppend.
  const std::string with_field3 = Unhex(
      "0B 00 01 00 00 00 01 72, 0F 00 02 0C 00 00 00 00, 0D 00 03 0B 0B 00 00 00 01, "
      "00 00 00 01 \"k\" 00 00 00 01 \"v\", 00");
  // The same bytes read as different records: id 3 is skipped by TIncrement but filled in TAppend,
  // so unknown ids are per record type.
  TIncrement inc;
  ASSERT_TRUE(Decode(with_field3, inc).ok());
  EXPECT_FALSE(inc.IsSetAttributes());
  TAppend app;
  ASSERT_TRUE(Decode(with_field3, app).ok());
  ASSERT_TRUE(app.IsSetAttributes());
  EXPECT_EQ(app.GetAttributes()->at("k"), "v");

  // THRegionInfo skips every id beyond 7, whatever its type.
  THRegionInfo r;
  // Field ids above 7 are skipped whatever their type, including a map and a boolean. Split and
  // ReplicaId stay at zero and Offline stays unset.
  ASSERT_TRUE(Decode(Unhex("0A 00 01 00 00 00 00 00 00 00 01, 0B 00 02 00 00 00 00, "
                           "0D 00 08 0B 0C 00 00 00 01 00 00 00 00 00, 02 00 63 01, 00"),
                     r)
                  .ok());
  EXPECT_FALSE(r.IsSetOffline());
  EXPECT_FALSE(r.GetSplit());
  EXPECT_EQ(r.GetReplicaId(), 0);
}

// The unknown field is a struct nested 70 deep; skipping it fails with the depth-limit code before
// the missing end of input is reached, so the limit must lie below 70 levels.
TEST(RecordRead, TooDeepUnknownValueFailsWithDepthLimit) {
  std::string bytes = Unhex("0B 00 01 00 00 00 00, 0F 00 02 0C 00 00 00 00");
  bytes += Unhex("0C 00 09");                               // unknown field 9 of TPut: a struct …
  for (int i = 0; i < 70; ++i) bytes += Unhex("0C 00 01");  // … nested 70 deep
  TPut p;
  Error e = Decode(bytes, p);
  EXPECT_EQ(e.text(), "Depth limit exceeded");
  EXPECT_EQ(e.kind(), ErrorKind::kProtocol);
  EXPECT_EQ(e.type_code(), thrift::protocol_error::kDepthLimit);
}

// A repeated field id overwrites the earlier value: the row becomes "b", and the second list
// replaces the two-element first one instead of appending to it.
TEST(RecordRead, SecondArrivalWinsAndListsAreReplacedWhole) {
  TGet g;
  ASSERT_TRUE(
      Decode(
          Unhex("0B 00 01 00 00 00 01 61, 0B 00 01 00 00 00 01 62, "
                "0F 00 02 0C 00 00 00 02, 0B 00 01 00 00 00 01 78 00, 0B 00 01 00 00 00 01 79 00, "
                "0F 00 02 0C 00 00 00 01, 0B 00 01 00 00 00 01 7A 00, 00"),
          g)
          .ok());
  EXPECT_EQ(g.GetRow(), "b");
  ASSERT_EQ(g.GetColumns()->size(), 1u);
  EXPECT_EQ((*g.GetColumns())[0]->GetFamily(), "z");
}

// The reader chooses the value type from the field id alone, so changing it to trust the announced
// type would make both reads below fail.
TEST(RecordRead, WireTypeIsIgnoredOnlyTheIdDecides) {
  // Field 1 of TColumn announced as I32 is still read as a byte string.
  TColumn c;
  ASSERT_TRUE(Decode(Unhex("08 00 01 00 00 00 02 63 66 00"), c).ok());
  EXPECT_EQ(c.GetFamily(), "cf");
  // Field 3 (i64 timestamp) announced as STRING: the next 8 bytes are the i64.
  ASSERT_TRUE(Decode(Unhex("0B 00 01 00 00 00 00, 0B 00 03 00 00 00 00 00 00 00 2A 00"), c).ok());
  EXPECT_EQ(c.GetTimestamp(), 42);
}

// An empty string or list that arrives is present after the read and is written back; a field that
// never arrived, such as Attributes, stays absent. TCellVisibility tells an empty expression that
// was read from a default one only by IsSetExpression.
TEST(RecordRead, EmptyValuesArePresent) {
  TGet g;
  ASSERT_TRUE(
      Decode(Unhex("0B 00 01 00 00 00 00, 0B 00 06 00 00 00 00, 0F 00 02 0C 00 00 00 00, 00"), g)
          .ok());
  EXPECT_TRUE(g.IsSetFilterString());
  EXPECT_TRUE(g.IsSetColumns());
  EXPECT_FALSE(g.IsSetAttributes());
  EXPECT_EQ(Hex(Encode(g).bytes),
            Hex(Unhex("0B 00 01 00 00 00 00, 0F 00 02 0C 00 00 00 00, 0B 00 06 00 00 00 00, 00")));

  TCellVisibility v;
  ASSERT_TRUE(Decode(Unhex("0B 00 01 00 00 00 00 00"), v).ok());
  EXPECT_TRUE(v.IsSetExpression());
  EXPECT_EQ(v.GetExpression(), "");
  EXPECT_FALSE(TCellVisibility{}.IsSetExpression());
  EXPECT_EQ(TCellVisibility{}.GetExpression(), "");
}

// Enumeration fields keep any number read, 7 or -2, with no range check; String() shows a
// non-member as "<UNSET>", and writing sends the number back unchanged.
TEST(RecordRead, EnumerationsKeepAnyNumber) {
  TPut p;
  ASSERT_TRUE(
      Decode(Unhex("0B 00 01 00 00 00 00, 0F 00 02 0C 00 00 00 00, 08 00 06 00 00 00 07, 00"), p)
          .ok());
  EXPECT_EQ(static_cast<int64_t>(p.GetDurability()), 7);
  EXPECT_NE(p.String().find("Durability:<UNSET>"), std::string::npos);
  // Reader-built, so MaxVersions is preset to 1 and is left out when the record is written again,
  // which keeps the output equal to the input.
  TScan s = *thrift::detail::Fresh<TScan>::Make();
  ASSERT_TRUE(Decode(Unhex("08 00 0E FF FF FF FE, 00"), s).ok());
  EXPECT_EQ(static_cast<int64_t>(s.GetReadType()), -2);
  EXPECT_EQ(Hex(Encode(s).bytes), Hex(Unhex("08 00 0E FF FF FF FE, 00")));
}

TEST(RecordRead, ReadersPresetTheDefaultFields) {
  // Cells of a TIncrement.
  TIncrement inc;
  // The cell carries no amount, so the reader's preset Amount of 1 stays unset and is not written
  // back, and the bytes come out as they went in.
  ASSERT_TRUE(Decode(Unhex("0B 00 01 00 00 00 01 72, 0F 00 02 0C 00 00 00 01, "
                           "0B 00 01 00 00 00 01 66, 0B 00 02 00 00 00 01 71, 00, 00"),
                     inc)
                  .ok());
  const auto& cell = (*inc.GetColumns())[0];
  EXPECT_EQ(cell->GetAmount(), 1);
  EXPECT_FALSE(cell->IsSetAmount());
  EXPECT_EQ(Hex(Encode(inc).bytes),
            Hex(Unhex("0B 00 01 00 00 00 01 72, 0F 00 02 0C 00 00 00 01, "
                      "0B 00 01 00 00 00 01 66, 0B 00 02 00 00 00 01 71, 00, 00")));
  // The delete of a mutation union.
  TMutation m;
  // The delete inside the union comes from the reader with DeleteType preset to DELETE_COLUMNS, so
  // it writes back without a type field.
  ASSERT_TRUE(Decode(Unhex("0C 00 02 0B 00 01 00 00 00 01 72 00 00"), m).ok());
  EXPECT_EQ(m.GetDeleteSingle()->GetDeleteType(), TDeleteType::DELETE_COLUMNS);
  EXPECT_EQ(Hex(Encode(m).bytes), Hex(Unhex("0C 00 02 0B 00 01 00 00 00 01 72 00 00")));
  // Read itself presets nothing: a TScan made by a caller keeps 0.
  TScan s;
  // A plain Decode into a caller-built TScan presets nothing: MaxVersions stays 0, and
  // IsSetMaxVersions is already true for it.
  ASSERT_TRUE(Decode(Unhex("00"), s).ok());
  EXPECT_EQ(s.GetMaxVersions(), 0);
  EXPECT_TRUE(s.IsSetMaxVersions());
  // Nothing else is preset: the union and the cells of TAppend start empty.
  TMutation empty;
  ASSERT_TRUE(Decode(Unhex("00"), empty).ok());
  EXPECT_EQ(empty.CountSetFieldsTMutation(), 0);
  TMutation both;
  // Reading does not enforce the union rule: both Put and DeleteSingle are filled, and only the
  // later write refuses the record.
  ASSERT_TRUE(Decode(Unhex("0C 00 01 0B 00 01 00 00 00 00 0F 00 02 0C 00 00 00 00 00, "
                           "0C 00 02 0B 00 01 00 00 00 00 00, 00"),
                     both)
                  .ok());
  EXPECT_EQ(both.CountSetFieldsTMutation(), 2);
  EXPECT_EQ(Encode(both).error.text(),
            "*hbase.TMutation write union: exactly one field must be set (2 set).");
}

// A map that repeats a key keeps one entry holding the later value, "2".
TEST(RecordRead, MapsKeepTheLaterValueOfARepeatedKey) {
  TScan s;
  ASSERT_TRUE(Decode(Unhex("0D 00 09 0B 0B 00 00 00 02, 00 00 00 01 \"a\" 00 00 00 01 \"1\", "
                           "00 00 00 01 \"a\" 00 00 00 01 \"2\", 00"),
                     s)
                  .ok());
  ASSERT_EQ(s.GetAttributes()->size(), 1u);
  EXPECT_EQ(s.GetAttributes()->at("a"), "2");
}

// A failed read keeps everything finished before the failure. The first cell stays in the list,
// the first map entry stays in the map, and a nested time range stays in its parent with the
// fields read so far.
TEST(RecordRead, PartlyReadRecordsKeepWhatArrived) {
  // The second cell lacks its qualifier.
  TResult_ r;
  Error e =
      Decode(Unhex("0B 00 01 00 00 00 01 72, 0F 00 02 0C 00 00 00 02, "
                   "0B 00 01 00 00 00 01 66 0B 00 02 00 00 00 01 71 0B 00 03 00 00 00 01 76 00, "
                   "0B 00 01 00 00 00 01 66 0B 00 03 00 00 00 01 76 00, 00"),
             r);
  EXPECT_EQ(e.text(),
            "*hbase.TColumnValue error reading struct: Required field Qualifier is not set");
  EXPECT_EQ(e.type_code(), thrift::protocol_error::kInvalidData);
  EXPECT_EQ(r.GetRow(), "r");
  // Only the complete first cell is kept; the failing second cell is not added to the list.
  ASSERT_EQ(r.GetColumnValues()->size(), 1u);

  // The second time range of field 13 lacks maxStamp: the map holds the first only.
  TScan s;
  e = Decode(
      Unhex(
          "0D 00 0D 0B 0C 00 00 00 02, "
          "00 00 00 01 \"a\" 0A 00 01 00 00 00 00 00 00 00 01 0A 00 02 00 00 00 00 00 00 00 02 00, "
          "00 00 00 01 \"b\" 0A 00 01 00 00 00 00 00 00 00 01 00, 00"),
      s);
  EXPECT_EQ(e.text(), "*hbase.TTimeRange error reading struct: Required field MaxStamp is not set");
  ASSERT_EQ(s.GetColFamTimeRangeMap()->size(), 1u);
  EXPECT_EQ(s.GetColFamTimeRangeMap()->count("a"), 1u);

  // A nested record holds what was read of it.
  TGet g;
  e = Decode(Unhex("0B 00 01 00 00 00 00, 0C 00 04 0A 00 01 00 00 00 00 00 00 00 05 00, 00"), g);
  EXPECT_EQ(e.text(), "*hbase.TTimeRange error reading struct: Required field MaxStamp is not set");
  ASSERT_NE(g.GetTimeRange(), nullptr);
  EXPECT_EQ(g.GetTimeRange()->GetMinStamp(), 5);
}

// Counts of INT32_MAX for lists, maps and a string end in a transport-kind EOF error once the
// input runs out, rather than in an attempt to reserve that many elements or bytes.
TEST(RecordRead, HugeCountsEndInAReadErrorNotAnAllocation) {
  struct Case {
    std::function<Error()> read;
    const char* want;
  };
  const Case cases[] = {
      {[] {
         TResult_ r;
         return Decode(Unhex("0F 00 02 0C 7F FF FF FF"), r);
       },
       "*hbase.TColumnValue error reading struct: *hbase.TColumnValue field 0 read error: EOF"},
      {[] {
         TAuthorization a;
         return Decode(Unhex("0F 00 01 0B 7F FF FF FF"), a);
       },
       "error reading field 0: EOF"},
      {[] {
         TGet g;
         return Decode(Unhex("0D 00 07 0B 0B 7F FF FF FF"), g);
       },
       "error reading field 0: EOF"},
      {[] {
         TColumn c;
         return Decode(Unhex("0B 00 01 7F FF FF FF 61"), c);
       },
       "error reading field 1: EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Error e = c.read();
    EXPECT_EQ(e.text(), c.want);
    EXPECT_EQ(e.kind(), ErrorKind::kTransport);
  }
}

TEST(RecordRead, ACountReservesNoMoreElementsThanTheBytesLeftCanHold) {
  // Each list header is followed by bytes that hold at most `held` elements (a record
  // takes at least one byte, a byte string four, a boolean one), and the read fails
  // once they are used up: the list left in the record shows what was reserved. A count
  // past what the bytes hold reserves what they hold, and at least the fixed 64; a
  // count below both reserves only the count, however many bytes follow.
  constexpr int32_t kHeld = 128;  // a whole number of words for the booleans
  // Builds a container header followed by a 4-byte count, most significant byte first, and then
  // filler_bytes copies of filler. For example, INT32_MAX gives the bytes 7F FF FF FF.
  auto list = [](const char* header, int32_t count, size_t filler_bytes, char filler) {
    std::string bytes = Unhex(header);
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(count >> shift);
    return bytes + std::string(filler_bytes, filler);
  };
  struct Case {
    const char* name;
    std::function<size_t(int32_t count, int32_t held)> reserved;
  };
  const Case cases[] = {
      {"records",
       [&](int32_t count, int32_t held) {
         // 0B 0B 0B: an unknown byte-string field whose length runs past the end.
         TResult_ r;
         // No element can be completed, so the read must fail and the list stays empty; its
         // capacity shows only what the reader reserved.
         EXPECT_THAT(Decode(list("0F 00 02 0C", count, held, '\x0b'), r), ::testing::Not(IsOk()));
         EXPECT_THAT(*r.GetColumnValues(), ::testing::IsEmpty());
         return r.GetColumnValues()->capacity();
       }},
      {"byte strings",
       [&](int32_t count, int32_t held) {
         TAuthorization a;
         // Each string needs at least four bytes for its length, so 4 * held filler bytes can hold
         // held strings. The 0x7f filler gives a first length far past the end, so no string is
         // read.
         EXPECT_THAT(Decode(list("0F 00 01 0B", count, 4 * held, '\x7f'), a),
                     ::testing::Not(IsOk()));
         EXPECT_THAT(*a.GetLabels(), ::testing::IsEmpty());
         return a.GetLabels()->capacity();
       }},
      {"booleans",
       [&](int32_t count, int32_t held) {
         // The booleans that fit are read; then the end of the record is missing.
         THBaseServiceExistsAllResult r;
         // Each filler byte reads as one true boolean, so min(count, held) of them are read before
         // the input ends.
         EXPECT_THAT(Decode(list("0F 00 00 02", count, held, '\x01'), r), ::testing::Not(IsOk()));
         EXPECT_EQ(r.GetSuccess()->size(), static_cast<size_t>(std::min(count, held)));
         return r.GetSuccess()->capacity();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With count and bytes held both 128 the reservation is 128. With 129 or INT32_MAX over 128
    // held bytes it stays 128. With INT32_MAX over 1 byte it rises to the fixed floor of 64. With
    // 128 over 512 bytes it is only the count, and a count of 0 reserves nothing.
    EXPECT_EQ(c.reserved(kHeld, kHeld), static_cast<size_t>(kHeld));  // the last that fits
    EXPECT_EQ(c.reserved(kHeld + 1, kHeld), static_cast<size_t>(kHeld));
    EXPECT_EQ(c.reserved(INT32_MAX, kHeld), static_cast<size_t>(kHeld));
    EXPECT_EQ(c.reserved(INT32_MAX, 1), 64u);  // the fixed least reservation
    EXPECT_EQ(c.reserved(kHeld, 4 * kHeld), static_cast<size_t>(kHeld));  // a short list
    EXPECT_EQ(c.reserved(0, kHeld), 0u);
  }
}

// A list or map field is stored only after its full header was read. Each input ends inside that
// header, so the field must still be absent, even for the argument and result records.
TEST(RecordRead, AContainerIsStoredOnlyOnceItsHeaderWasRead) {
  // Each input ends inside the container's header: the field stays absent.
  struct Case {
    const char* name;
    std::function<Error(bool& present)> read;
    const char* want;
  };
  const Case cases[] = {
      {"list of records",
       [](bool& present) {
         TGet g;
         Error e = Decode(Unhex("0F 00 02 0C 00 00"), g);
         present = g.GetColumns().has_value();
         return e;
       },
       "error reading list begin: EOF"},
      {"list of texts",
       [](bool& present) {
         TAuthorization a;
         Error e = Decode(Unhex("0F 00 01 0B 00"), a);
         present = a.IsSetLabels();
         return e;
       },
       "error reading list begin: EOF"},
      {"map",
       [](bool& present) {
         TGet g;
         Error e = Decode(Unhex("0D 00 07 0B 0B 00 00 00"), g);
         present = g.IsSetAttributes();
         return e;
       },
       "error reading map begin: EOF"},
      {"list of records of an argument record",
       [](bool& present) {
         THBaseServiceGetMultipleArgs args;
         Error e = Decode(Unhex("0B 00 01 00 00 00 01 74, 0F 00 02 0C"), args);
         present = args.GetTgets() != nullptr;
         return e;
       },
       "error reading list begin: EOF"},
      {"list success of a result record",
       [](bool& present) {
         THBaseServiceGetMultipleResult result;
         Error e = Decode(Unhex("0F 00 00 0C 00 00 00"), result);
         present = result.IsSetSuccess();
         return e;
       },
       "error reading list begin: EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts true so that a read callable which never assigns it cannot pass the check for
    // absence.
    bool present = true;
    Error e = c.read(present);
    EXPECT_EQ(e.text(), c.want);
    EXPECT_FALSE(present);
  }
  // Once the header is there, the container is present, also when an element fails.
  TGet g;
  // The header is complete but its single element is missing, so the read fails yet the list is
  // present and empty.
  ASSERT_FALSE(Decode(Unhex("0F 00 02 0C 00 00 00 01"), g).ok());
  ASSERT_TRUE(g.GetColumns().has_value());
  EXPECT_TRUE(g.GetColumns()->empty());
}

// 150 cells is above the fixed floor of 64 reserved elements, so the list must grow while it is
// read. Each cell is a separate shared record, so changing one leaves the others unchanged, and a
// kept pointer outlives the TResult_.
TEST(RecordRead, ManyElementsEachOfTheirOwn) {
  // More cells than a reader reserves room for: every element is read into its own
  // record, and a cell stays valid after the list that held it is gone.
  constexpr int kCells = 150;
  // The header's count must equal kCells, 150, for the read to finish and the size check to hold.
  std::string hex = "0F 00 02 0C 00 00 00 96";
  for (int i = 0; i < kCells; ++i) {
    char q[8];
    // Writes i as two hexadecimal digits, so each cell's qualifier is the single byte i when the
    // text goes through Unhex.
    std::snprintf(q, sizeof q, "%02X", i);
    hex += std::string(", 0B 00 01 00 00 00 01 66, 0B 00 02 00 00 00 01 ") + q +
           ", 0B 00 03 00 00 00 00, 00";
  }
  hex += ", 00";
  std::shared_ptr<TColumnValue> kept;
  {
    TResult_ r;
    ASSERT_TRUE(Decode(Unhex(hex), r).ok());
    ASSERT_EQ(r.GetColumnValues()->size(), static_cast<size_t>(kCells));
    for (int i = 0; i < kCells; ++i) {
      const auto& cell = (*r.GetColumnValues())[static_cast<size_t>(i)];
      ASSERT_EQ(cell->GetQualifier(), std::string(1, static_cast<char>(i))) << i;
      EXPECT_FALSE(cell->IsSetTimestamp());
    }
    (*r.ColumnValues)[0]->Value = "changed";
    EXPECT_EQ((*r.GetColumnValues())[1]->GetValue(), "");
    kept = (*r.GetColumnValues())[kCells - 1];
  }
  EXPECT_EQ(kept->GetQualifier(), std::string(1, static_cast<char>(kCells - 1)));
}

// Input that ends inside the first field header, and input that is empty, both give the same
// struct-prefixed "field 0 read error: EOF" text with the end-of-file transport code.
TEST(RecordRead, ShortInputGivesTheLoopTexts) {
  TGet g;
  Error e = Decode(Unhex("0B 00"), g);
  EXPECT_EQ(e.text(), "*hbase.TGet field 0 read error: EOF");
  EXPECT_EQ(e.type_code(), thrift::transport_error::kEndOfFile);
  e = Decode(Unhex(""), g);
  EXPECT_EQ(e.text(), "*hbase.TGet field 0 read error: EOF");
}

}  // namespace
}  // namespace brenvoll::hbase
