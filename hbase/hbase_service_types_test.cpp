/*
 * Checks the generated HBase service call records against exact Thrift binary bytes, both as whole
 * calls framed by Call and as bare argument and result records written through Encode. The read
 * tests decode hand-built hex with Decode and check several things: required-field errors, the
 * defaults that readers preset, the presence flags that survive, and that each decoded list
 * element is owned on its own. HookedWire lets a test change a caller's record in the middle of a
 * client send, which shows that send halves write straight from the caller's records. The last
 * test pins down the String() text of records, including <nil> and the DEFAULT constants.
 */
#include "hbase/hbase_service_types.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "hbase/client.h"
#include "tests/support/error_matchers.h"
#include "tests/support/hbase_records.h"
#include "tests/support/regex.h"
#include "thrift/binary_protocol.h"
#include "thrift/codec.h"
#include "thrift/exceptions.h"

namespace brenvoll::hbase {
namespace {

using testutil::Decode;
using testutil::Encode;
using testutil::Encoded;
using testutil::Hex;
using testutil::IsOk;
using testutil::Unhex;
using testutil::Wire;

// The bytes of a call as a send half writes it: header, argument record, message end.
template <typename Args>
Encoded Call(std::string_view name, int32_t seqid, const Args& args) {
  // Each step runs only if the one before it succeeded, so the returned Encoded carries the first
  // error together with whatever bytes were written before it.
  Wire w;
  Error e = w.protocol.WriteMessageBegin(name, thrift::T_CALL, seqid);
  if (e.ok()) e = args.Write(w.protocol);
  if (e.ok()) e = w.protocol.WriteMessageEnd();
  return {e, w.Bytes()};
}

// Only Row is set and every other TGet field keeps its default, which both the get case and the
// String test expect exactly.
TGet GetOf(std::string row) {
  TGet g;
  g.Row = std::move(row);
  return g;
}

// Each case frames one call with Call and compares it with hex made of a 4-byte version and
// message type, the length-prefixed method name, the sequence id, the argument record and the
// final stop byte.
TEST(CallRecordWrite, WholeCallsByteForByte) {
  TGet get = GetOf("r");
  THBaseServiceGetArgs get_args;
  get_args.Table = "t";
  // The argument record stores a pointer to get, not a copy, so get must outlive get_args.
  get_args.Tget = &get;

  TIncrement inc;
  inc.Row = "r";
  auto cell = std::make_shared<TColumnIncrement>();
  cell->Family = "f";
  cell->Qualifier = "q";
  cell->Amount = 1;
  // emplace() makes the optional Columns list present before the cell is added, and the bytes show
  // it as a one-element list of structs (0F 00 02, 0C, count 1).
  inc.Columns.emplace().push_back(cell);
  THBaseServiceIncrementArgs inc_args;
  inc_args.Table = "t";
  inc_args.Tincrement = &inc;

  TRowMutations rm;
  rm.Row = "r";
  auto m = std::make_shared<TMutation>();
  m->DeleteSingle = std::make_shared<TDelete>();
  m->DeleteSingle->Row = "r";
  // DELETE_COLUMNS is the delete type whose field 4 is left out, so the TDelete in the mutateRow
  // bytes ends right after its row.
  m->DeleteSingle->DeleteType = TDeleteType::DELETE_COLUMNS;
  rm.Mutations.emplace().push_back(m);
  THBaseServiceMutateRowArgs mutate_args;
  mutate_args.Table = "t";
  mutate_args.TrowMutations = &rm;

  // Reload is never set here, yet the expected bytes still carry field 3 as a bool false (02 00
  // 03, 00).
  THBaseServiceGetRegionLocationArgs loc_args;
  loc_args.Table = "t";
  loc_args.Row = "r";

  THBaseServiceCloseScannerArgs close_args;
  // The closeScanner argument is a single i32 field, so 7 is written as 00 00 00 07.
  close_args.ScannerId = 7;

  struct Case {
    const char* name;
    Encoded got;
    const char* hex;
  };
  const Case cases[] = {
      {"get", Call("get", 1, get_args),
       "80 01 00 01, 00 00 00 03, 67 65 74, 00 00 00 01, 0B 00 01, 00 00 00 01, 74, 0C 00 02, "
       "0B 00 01, 00 00 00 01, 72, 00, 00"},
      {"increment", Call("increment", 1, inc_args),
       "80 01 00 01, 00 00 00 09, 69 6E 63 72 65 6D 65 6E 74, 00 00 00 01, 0B 00 01, 00 00 00 01, "
       "74, 0C 00 02, 0B 00 01, 00 00 00 01, 72, 0F 00 02, 0C, 00 00 00 01, 0B 00 01, 00 00 00 01, "
       "66, 0B 00 02, 00 00 00 01, 71, 00, 00, 00"},
      {"increment amount 5",
       [&] {
         // With Amount 1 the increment bytes carry no field 3, while 5 writes it as an 8-byte i64.
         // The lambda runs while cases is built, so the shared cell is set to 5 for this one
         // encoding and set back to 1 afterwards.
         cell->Amount = 5;
         Encoded e = Call("increment", 1, inc_args);
         cell->Amount = 1;
         return e;
       }(),
       "80 01 00 01, 00 00 00 09, 69 6E 63 72 65 6D 65 6E 74, 00 00 00 01, 0B 00 01, 00 00 00 01, "
       "74, 0C 00 02, 0B 00 01, 00 00 00 01, 72, 0F 00 02, 0C, 00 00 00 01, 0B 00 01, 00 00 00 01, "
       "66, 0B 00 02, 00 00 00 01, 71, 0A 00 03, 00 00 00 00 00 00 00 05, 00, 00, 00"},
      {"mutateRow", Call("mutateRow", 5, mutate_args),
       "80 01 00 01, 00 00 00 09, \"mutateRow\", 00 00 00 05, 0b 00 01, 00 00 00 01, \"t\", "
       "0c 00 02, 0b 00 01, 00 00 00 01, \"r\", 0f 00 02, 0c, 00 00 00 01, 0c 00 02, 0b 00 01, "
       "00 00 00 01, \"r\", 00, 00, 00, 00"},
      {"getRegionLocation", Call("getRegionLocation", 5, loc_args),
       "80 01 00 01, 00 00 00 11, \"getRegionLocation\", 00 00 00 05, 0b 00 01, 00 00 00 01, "
       "\"t\", 0b 00 02, 00 00 00 01, \"r\", 02 00 03, 00, 00"},
      {"getRegionLocation reload",
       [&] {
         // Works on a copy of loc_args, so setting Reload changes only this case's bool byte, to
         // 01.
         auto a = loc_args;
         a.Reload = true;
         return Call("getRegionLocation", 5, a);
       }(),
       "80 01 00 01, 00 00 00 11, \"getRegionLocation\", 00 00 00 05, 0b 00 01, 00 00 00 01, "
       "\"t\", 0b 00 02, 00 00 00 01, \"r\", 02 00 03, 01, 00"},
      {"closeScanner", Call("closeScanner", 1, close_args),
       "80 01 00 01, 00 00 00 0c, \"closeScanner\", 00 00 00 01, 08 00 01, 00 00 00 07, 00"},
  };
  // SCOPED_TRACE names the failing case, and the ASSERT ends the whole test at the first case that
  // did not encode cleanly.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(c.got.error, IsOk());
    // Both sides go through Hex, so a mismatch prints as readable hex instead of raw bytes.
    EXPECT_EQ(Hex(c.got.bytes), Hex(Unhex(c.hex)));
  }
  // 63 bytes: 21 of header (4 version, 4 length, 9 name, 4 seqid), 8 for the table field, 3 for
  // the TRowMutations header, 8 for its row, 8 for the list header and count, 3 for the
  // TMutation's field 2 header, 8 for the TDelete row, then 4 stop bytes.
  EXPECT_EQ(Unhex(cases[3].hex).size(), 63u);
  // 50 bytes: 29 of header with the 17-byte name, 8 for the table, 8 for the row, 4 for the bool
  // field and 1 stop byte.
  EXPECT_EQ(Unhex(cases[4].hex).size(), 50u);
  // 32 bytes: 24 of header with the 12-byte name, 7 for the i32 field and 1 stop byte.
  EXPECT_EQ(Unhex(cases[6].hex).size(), 32u);
}

// Encodes argument and result records alone, with no message header. This pins down which optional
// fields are written, how absent lists and strings appear, and how enum values outside the named
// ones go out.
TEST(CallRecordWrite, ArgumentRecordsByteForByte) {
  TPut put;
  put.Row = "r";
  TDelete del;
  del.Row = "r";
  del.DeleteType = TDeleteType::DELETE_COLUMNS;
  TDelete del0;
  del0.Row = "r";
  TRowMutations rm;
  // Mutations is present but empty, so every checkAndMutate case writes a zero-length list of
  // structs for it.
  rm.Mutations.emplace();
  // The putMultiple case points at this empty list, and it still writes a list header with count
  // 0.
  std::vector<std::shared_ptr<TPut>> no_puts;

  struct Case {
    const char* name;
    std::function<Encoded()> encode;
    const char* hex;
  };
  const Case cases[] = {
      {"put_args",
       [&] {
         THBaseServicePutArgs a;
         a.Table = "t";
         a.Tput = &put;
         // Columns was never set on put, yet the bytes carry field 2 as an empty list of structs,
         // just like a present empty list.
         return Encode(a);
       },
       "0B 00 01 00 00 00 01 74, 0C 00 02, 0B 00 01 00 00 00 01 72, 0F 00 02 0C 00 00 00 00, 00, "
       "00"},
      {"deleteSingle_args DELETE_COLUMNS",
       [&] {
         THBaseServiceDeleteSingleArgs a;
         a.Table = "t";
         a.Tdelete = &del;
         return Encode(a);
       },
       "0B 00 01 00 00 00 01 74, 0C 00 02, 0B 00 01 00 00 00 01 72, 00, 00"},
      {"deleteSingle_args caller-built delete",
       [&] {
         THBaseServiceDeleteSingleArgs a;
         a.Table = "t";
         // del0's DeleteType was never assigned, and the bytes show field 4 written as i32 0,
         // while del, holding DELETE_COLUMNS, writes no field 4 at all.
         a.Tdelete = &del0;
         return Encode(a);
       },
       "0B 00 01 00 00 00 01 74, 0C 00 02, 0B 00 01 00 00 00 01 72, 08 00 04 00 00 00 00, 00, 00"},
      {"checkAndPut_args empty value",
       [&] {
         THBaseServiceCheckAndPutArgs a;
         // Only Tput is set, but the five string fields still go out as zero-length strings, the
         // value in field 5 among them.
         a.Tput = &put;
         return Encode(a);
       },
       "0B 00 01 00 00 00 00, 0B 00 02 00 00 00 00, 0B 00 03 00 00 00 00, 0B 00 04 00 00 00 00, "
       "0B 00 05 00 00 00 00, 0C 00 06, 0B 00 01 00 00 00 01 72, 0F 00 02 0C 00 00 00 00, 00, 00"},
      {"checkAndDelete_args empty value",
       [&] {
         THBaseServiceCheckAndDeleteArgs a;
         a.Tdelete = &del;
         return Encode(a);
       },
       "0B 00 01 00 00 00 00, 0B 00 02 00 00 00 00, 0B 00 03 00 00 00 00, 0B 00 04 00 00 00 00, "
       "0B 00 05 00 00 00 00, 0C 00 06, 0B 00 01 00 00 00 01 72, 00, 00"},
      {"putMultiple_args empty list",
       [&] {
         THBaseServicePutMultipleArgs a;
         // Tputs points at the empty caller list, which gives the same bytes as the two cases
         // below where the list is absent.
         a.Tputs = &no_puts;
         return Encode(a);
       },
       "0B 00 01 00 00 00 00, 0F 00 02 0C 00 00 00 00, 00"},
      {"existsAll_args absent list", [] { return Encode(THBaseServiceExistsAllArgs{}); },
       "0B 00 01 00 00 00 00, 0F 00 02 0C 00 00 00 00, 00"},
      {"deleteMultiple_args absent list", [] { return Encode(THBaseServiceDeleteMultipleArgs{}); },
       "0B 00 01 00 00 00 00, 0F 00 02 0C 00 00 00 00, 00"},
      {"getScannerRows_args numRows 0",
       [] {
         THBaseServiceGetScannerRowsArgs a;
         // NumRows is left at 0 and is still written. In the next case -1 goes out as FF FF FF FF,
         // so negative values pass through unchanged.
         a.ScannerId = 5;
         return Encode(a);
       },
       "08 00 01 00 00 00 05, 08 00 02 00 00 00 00, 00"},
      {"getScannerRows_args numRows -1",
       [] {
         THBaseServiceGetScannerRowsArgs a;
         a.ScannerId = 5;
         a.NumRows = -1;
         return Encode(a);
       },
       "08 00 01 00 00 00 05, 08 00 02 FF FF FF FF, 00"},
      {"checkAndMutate_args EQUAL",
       [&] {
         THBaseServiceCheckAndMutateArgs a;
         a.CompareOp = TCompareOp::EQUAL;
         a.Value = "v";
         a.RowMutations = &rm;
         return Encode(a);
       },
       "0B 00 01 00 00 00 00, 0B 00 02 00 00 00 00, 0B 00 03 00 00 00 00, 0B 00 04 00 00 00 00, "
       "08 00 05 00 00 00 02, 0b 00 06 00 00 00 01 76, 0C 00 07, 0B 00 01 00 00 00 00, "
       "0F 00 02 0C 00 00 00 00, 00, 00"},
      {"checkAndMutate_args NO_OP, absent value",
       [&] {
         THBaseServiceCheckAndMutateArgs a;
         a.CompareOp = TCompareOp::NO_OP;
         // NO_OP goes out as i32 6, and the absent Value as a zero-length field 6.
         a.RowMutations = &rm;
         return Encode(a);
       },
       "0B 00 01 00 00 00 00, 0B 00 02 00 00 00 00, 0B 00 03 00 00 00 00, 0B 00 04 00 00 00 00, "
       "08 00 05 00 00 00 06, 0b 00 06 00 00 00 00, 0C 00 07, 0B 00 01 00 00 00 00, "
       "0F 00 02 0C 00 00 00 00, 00, 00"},
      {"checkAndMutate_args compareOp 9",
       [&] {
         THBaseServiceCheckAndMutateArgs a;
         // An enum value built from the integer 9 is written unchanged as 00 00 00 09, with no
         // range check on the write side.
         a.CompareOp = TCompareOp{9};
         a.RowMutations = &rm;
         return Encode(a);
       },
       "0B 00 01 00 00 00 00, 0B 00 02 00 00 00 00, 0B 00 03 00 00 00 00, 0B 00 04 00 00 00 00, "
       "08 00 05 00 00 00 09, 0b 00 06 00 00 00 00, 0C 00 07, 0B 00 01 00 00 00 00, "
       "0F 00 02 0C 00 00 00 00, 00, 00"},
      {"put_result empty", [] { return Encode(THBaseServicePutResult{}); }, "00"},
      {"existsAll_result success and io, field 0 first",
       [] {
         THBaseServiceExistsAllResult r;
         // Success is a bool list (element type 02, count 2, bytes 01 00) written as field 0,
         // before the empty TIOError struct in field 1.
         r.Success = std::vector<bool>{true, false};
         r.Io = std::make_shared<TIOError>();
         return Encode(r);
       },
       "0F 00 00 02 00 00 00 02 01 00, 0C 00 01 00, 00"},
      {"deleteMultiple_result present empty",
       [] {
         THBaseServiceDeleteMultipleResult r;
         // A present but empty Success writes a list header with count 0, while the put result
         // with nothing set writes only the stop byte.
         r.Success.emplace();
         return Encode(r);
       },
       "0F 00 00 0C 00 00 00 00, 00"},
      {"openScanner_result success 0",
       [] {
         THBaseServiceOpenScannerResult r;
         // Success 0 is still written as field 0, so whether this i32 result goes out depends on
         // its presence, not its value.
         r.Success = 0;
         return Encode(r);
       },
       "08 00 00 00 00 00 00, 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Encoded got = c.encode();
    ASSERT_THAT(got.error, IsOk());
    EXPECT_EQ(Hex(got.bytes), Hex(Unhex(c.hex)));
  }
  // 29 bytes: 8 for the table, 3 for the struct header, 8 for the row, 8 for the empty column list
  // and 2 stop bytes. The delete case has no list, giving 21, and the caller-built delete adds its
  // 7-byte field 4, giving 28.
  EXPECT_EQ(Unhex(cases[0].hex).size(), 29u);
  EXPECT_EQ(Unhex(cases[1].hex).size(), 21u);
  EXPECT_EQ(Unhex(cases[2].hex).size(), 28u);
}

// Hands every value to `hook` as it is written (it opens no windows), so that a test
// can act in the middle of a send.
class HookedWire : public thrift::TTransport {
 public:
  bool IsOpen() const override { return true; }
  Error Open() override { return Error(); }
  Error Close() override { return Error(); }
  // Every read fails with end of file, so this transport only serves tests of the send halves.
  Error ReadAll(char*, size_t) override {
    return thrift::TransportException(thrift::transport_error::kEndOfFile, "EOF");
  }
  // The hook gets the whole stream written so far after each Write, not just this chunk, so it can
  // search for a value that went out in an earlier call.
  Error Write(const char* buf, size_t len) override {
    bytes.append(buf, len);
    if (hook) hook(bytes);
    return Error();
  }
  Error Flush() override { return Error(); }

  std::string bytes;
  // When empty, Write only appends.
  std::function<void(const std::string& so_far)> hook;
};

TEST(CallRecordWrite, SendMakesNoCopyOfTheCallersRecords) {
  std::vector<std::shared_ptr<TPut>> puts{std::make_shared<TPut>()};
  THBaseServicePutMultipleArgs a;
  a.Tputs = &puts;
  // The argument record keeps the caller's list pointer itself, so a change made after filling it
  // still shows up in Encode's bytes.
  EXPECT_EQ(a.GetTputs(), &puts);
  puts[0]->Row = "changed after the record was filled";
  EXPECT_NE(Encode(a).bytes.find("changed after"), std::string::npos);

  // Through the send halves: the caller changes a record while the call is being
  // written, after the send half began. A send that wrote from copies of the records
  // (or of the list) would still send what they held before.
  auto wire = std::make_shared<HookedWire>();
  // The client writes through wire with the given binary protocol factory, and each send call
  // leaves one complete call in wire->bytes.
  auto client = NewTHBaseServiceClientFactory(
      wire, std::make_shared<thrift::TBinaryProtocolFactory>(false, true));
  std::vector<std::shared_ptr<TPut>> list{std::make_shared<TPut>(), std::make_shared<TPut>()};
  list[0]->Row = "first row";
  list[1]->Row = "second row";
  bool changed = false;
  // The hook acts once, as soon as the first row is in the stream. This relies on the protocol
  // handing values to the transport as they are written rather than in one buffered block at the
  // end.
  wire->hook = [&](const std::string& so_far) {
    if (changed || so_far.find("first row") == std::string::npos) return;
    changed = true;
    EXPECT_EQ(list[1].use_count(), 1);  // nobody else holds the caller's record
    list[1]->Row = "changed in the send";
  };
  // The change to list[1] made during the send must appear in the bytes and its old row must not,
  // which shows each element is read from the caller's list when it is written.
  ASSERT_THAT(client->sendPutMultiple("t", list), IsOk());
  EXPECT_TRUE(changed);
  EXPECT_NE(wire->bytes.find("changed in the send"), std::string::npos);
  EXPECT_EQ(wire->bytes.find("second row"), std::string::npos);

  TPut put;
  put.Row = "row as called";
  // Clearing bytes makes the searches below see only the second send, and resetting changed lets
  // the new hook fire.
  wire->bytes.clear();
  changed = false;
  wire->hook = [&](const std::string& so_far) {
    // Waits until the table name has gone out but the put record has not, then changes the row;
    // sendPut takes put by reference.
    if (changed || so_far.find("the table") == std::string::npos) return;
    changed = true;  // the table is out, the record not yet
    put.Row = "changed in the send";
  };
  ASSERT_THAT(client->sendPut("the table", put), IsOk());
  EXPECT_TRUE(changed);
  EXPECT_NE(wire->bytes.find("changed in the send"), std::string::npos);
  EXPECT_EQ(wire->bytes.find("row as called"), std::string::npos);
}

// Writing refuses records that break a rule, and each enclosing struct adds its own type prefix to
// the message, outermost first.
TEST(CallRecordWrite, RefusalsAndUnionErrorsCarryThePrefixes) {
  TRowMutations rm;
  rm.Row = "r";
  rm.Mutations.emplace().push_back(std::make_shared<TMutation>());
  THBaseServiceMutateRowArgs mutate;
  mutate.Table = "t";
  mutate.TrowMutations = &rm;
  // The TMutation added to rm has no field set, so the union check fails two structs deep.
  Encoded got = Call("mutateRow", 1, mutate);
  EXPECT_EQ(got.error.text(),
            "*hbase.TRowMutations error writing struct: *hbase.TMutation error writing struct: "
            "*hbase.TMutation write union: exactly one field must be set (0 set).");
  // A write-side refusal is a plain error, unlike the protocol errors the readers return below.
  EXPECT_EQ(got.error.kind(), ErrorKind::kPlain);

  THBaseServicePutArgs put;
  // A null required record pointer is refused with the record's type, field name and field id.
  EXPECT_EQ(Encode(put).error.text(),
            "*hbase.THBaseServicePutArgs.tput (2) field write error: record is null");
  std::vector<std::shared_ptr<TDelete>> dels{std::make_shared<TDelete>(), nullptr};
  THBaseServiceDeleteMultipleArgs multi;
  multi.Tdeletes = &dels;
  // The first element is non-null and the second is null, yet no field 2 header is written: field
  // 1, the empty table, goes out and the null element is caught before the list starts.
  got = Encode(multi);
  EXPECT_EQ(got.error.text(),
            "*hbase.THBaseServiceDeleteMultipleArgs.tdeletes (2) field write error: list element "
            "is null");
  EXPECT_EQ(Hex(got.bytes), Hex(Unhex("0B 00 01 00 00 00 00")));  // nothing of field 2
  THBaseServiceGetScannerRowsResult rows;
  // Results are checked the same way, so a null element of the success list is reported under
  // field 0.
  rows.Success = std::vector<std::shared_ptr<TResult_>>{nullptr};
  EXPECT_EQ(Encode(rows).error.text(),
            "*hbase.THBaseServiceGetScannerRowsResult.success (0) field write error: list element "
            "is null");
}

// Each case reads hex into a fresh record and expects either no error or the first missing
// required field, taken in field-id order. With no fields at all, the lowest id, Table, is
// reported.
TEST(CallRecordRead, ArgumentReadersCheckRequiredFieldsInIdOrder) {
  struct Case {
    std::function<Error()> read;
    const char* want;  // empty: reads without error
  };
  // ReadOf's result is stored as the case's read and only run inside the loop.
  auto read = [](auto record, const char* hex) { return testutil::ReadOf(record, hex); };
  // A field 2 struct with an empty row and an empty column list. With no field 1 before it, the
  // put reader reports Table.
  const char* tput = "0C 00 02 0B 00 01 00 00 00 00 0F 00 02 0C 00 00 00 00 00, 00";
  const Case cases[] = {
      {read(THBaseServiceGetArgs{}, "0B 00 01 00 00 00 01 74 00"),
       "Required field Tget is not set"},
      {read(THBaseServiceGetArgs{}, "00"), "Required field Table is not set"},
      {read(THBaseServicePutArgs{}, tput), "Required field Table is not set"},
      {read(THBaseServiceCheckAndPutArgs{}, "0B 00 01 00 00 00 00 0B 00 02 00 00 00 00 00"),
       "Required field Family is not set"},
      {read(THBaseServiceCheckAndDeleteArgs{}, "0B 00 01 00 00 00 00 00"),
       "Required field Row is not set"},
      {read(THBaseServiceCheckAndMutateArgs{},
            "0B 00 01 00 00 00 00 0B 00 02 00 00 00 00 0B 00 03 00 00 00 00 0B 00 04 00 00 00 00 "
            "00"),
       "Required field CompareOp is not set"},
      {read(THBaseServiceCheckAndMutateArgs{}, "00"), "Required field Table is not set"},
      {read(THBaseServiceMutateRowArgs{}, "0B 00 01 00 00 00 00 00"),
       "Required field TrowMutations is not set"},
      {read(THBaseServiceGetScannerRowsArgs{}, "08 00 02 00 00 00 03 00"),
       "Required field ScannerId is not set"},
      {read(THBaseServiceGetScannerRowsArgs{}, "08 00 01 00 00 00 03 00"), ""},
      {read(THBaseServiceOpenScannerArgs{}, "00"), "Required field Table is not set"},
      {read(THBaseServiceGetScannerResultsArgs{}, "0B 00 01 00 00 00 00 00"),
       "Required field Tscan is not set"},
      {read(THBaseServiceGetRegionLocationArgs{}, "00"), "Required field Table is not set"},
      {read(THBaseServiceGetRegionLocationArgs{}, "0B 00 01 00 00 00 00 00"),
       "Required field Row is not set"},
      {read(THBaseServiceGetAllRegionLocationsArgs{}, "00"), "Required field Table is not set"},
      {read(THBaseServiceExistsAllArgs{}, "0B 00 01 00 00 00 00 00"),
       "Required field Tgets is not set"},
      {read(THBaseServicePutMultipleArgs{}, "0B 00 01 00 00 00 00 00"),
       "Required field Tputs is not set"},
      {read(THBaseServicePutMultipleArgs{}, "0B 00 01 00 00 00 00 0F 00 02 0C 00 00 00 00 00"), ""},
      {read(THBaseServiceDeleteMultipleArgs{}, "0B 00 01 00 00 00 00 0F 00 02 0C 00 00 00 00 00"),
       ""},
      {read(THBaseServiceIncrementArgs{}, "0B 00 01 00 00 00 00 00"),
       "Required field Tincrement is not set"},
      {read(THBaseServiceAppendArgs{}, "0B 00 01 00 00 00 00 00"),
       "Required field Tappend is not set"},
      {read(THBaseServiceDeleteSingleArgs{}, "0B 00 01 00 00 00 00 00"),
       "Required field Tdelete is not set"},
      {read(THBaseServiceCloseScannerArgs{}, "00"), "Required field ScannerId is not set"},
      // Unknown ids are skipped; results check nothing.
      {read(THBaseServiceGetArgs{},
            "0B 00 01 00 00 00 00, 0C 00 02 0B 00 01 00 00 00 00 00, "
            "08 00 09 00 00 00 01, 00"),
       ""},
      {read(THBaseServicePutResult{}, "02 00 00 01 00"), ""},
      {read(THBaseServiceCloseScannerResult{}, "02 00 00 01, 08 00 03 00 00 00 01, 00"), ""},
      {read(THBaseServiceGetRegionLocationResult{}, "0C 00 02 00 00"), ""},
  };
  // An empty want also means e.ok(). Any error must be a protocol error with the invalid-data
  // code.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Error e = c.read();
    EXPECT_EQ(e.text(), c.want);
    if (!e.ok()) {
      EXPECT_EQ(e.kind(), ErrorKind::kProtocol);
      EXPECT_EQ(e.type_code(), thrift::protocol_error::kInvalidData);
    }
  }
}

TEST(CallRecordRead, ArgumentReadersOwnWhatTheyRead) {
  THBaseServicePutArgs a;
  // The table field appears twice and the later value wins, as GetTable shows.
  ASSERT_TRUE(Decode(Unhex("0B 00 01 00 00 00 01 61, 0B 00 01 00 00 00 01 62, "
                           "0C 00 02 0B 00 01 00 00 00 01 72 0F 00 02 0C 00 00 00 00 00, 00"),
                     a)
                  .ok());
  EXPECT_EQ(a.GetTable(), "b");
  // copy must keep its own Tput after a is reset, so a copied record does not depend on the record
  // it came from.
  THBaseServicePutArgs copy = a;
  a = THBaseServicePutArgs{};
  ASSERT_TRUE(copy.IsSetTput());
  EXPECT_EQ(copy.GetTput()->GetRow(), "r");

  THBaseServiceCheckAndPutArgs cp;
  // Value is set before reading and field 5 is absent from the bytes, so the reader leaves unseen
  // fields as they were.
  cp.Value = "kept";
  ASSERT_TRUE(
      Decode(
          Unhex(
              "0B 00 01 00 00 00 00 0B 00 02 00 00 00 00 0B 00 03 00 00 00 00 "
              "0B 00 04 00 00 00 00, 0C 00 06 0B 00 01 00 00 00 00 0F 00 02 0C 00 00 00 00 00, 00"),
          cp)
          .ok());
  EXPECT_EQ(cp.GetValue(), "kept");

  THBaseServiceGetRegionLocationArgs loc;
  ASSERT_TRUE(Decode(Unhex("0B 00 01 00 00 00 00 0B 00 02 00 00 00 00 00"), loc).ok());
  // An absent Reload reads as false.
  EXPECT_FALSE(loc.GetReload());
}

// Deletes read inside argument or result records come out with DeleteType DELETE_COLUMNS while
// IsSetDeleteType stays false. Encoding such a record again leaves out field 4 and gives back the
// input bytes.
TEST(CallRecordRead, ReadersPresetDeletesAndScans) {
  THBaseServiceDeleteSingleArgs single;
  ASSERT_TRUE(
      Decode(Unhex("0B 00 01 00 00 00 01 74, 0C 00 02 0B 00 01 00 00 00 01 72 00, 00"), single)
          .ok());
  EXPECT_EQ(single.GetTdelete()->GetDeleteType(), TDeleteType::DELETE_COLUMNS);
  EXPECT_FALSE(single.GetTdelete()->IsSetDeleteType());
  EXPECT_EQ(Hex(Encode(single).bytes),
            Hex(Unhex("0B 00 01 00 00 00 01 74, 0C 00 02 0B 00 01 00 00 00 01 72 00, 00")));

  THBaseServiceCheckAndDeleteArgs check;
  ASSERT_TRUE(Decode(Unhex("0B 00 01 00 00 00 00 0B 00 02 00 00 00 00 0B 00 03 00 00 00 00 "
                           "0B 00 04 00 00 00 00, 0C 00 06 0B 00 01 00 00 00 00 00, 00"),
                     check)
                  .ok());
  EXPECT_EQ(check.GetTdelete()->GetDeleteType(), TDeleteType::DELETE_COLUMNS);

  THBaseServiceDeleteMultipleArgs multi;
  ASSERT_TRUE(
      Decode(Unhex("0B 00 01 00 00 00 00, 0F 00 02 0C 00 00 00 01 0B 00 01 00 00 00 00 00, 00"),
             multi)
          .ok());
  EXPECT_EQ((*multi.GetTdeletes())[0]->GetDeleteType(), TDeleteType::DELETE_COLUMNS);

  // Two deletes: the first without field 4, the second with 0.
  THBaseServiceDeleteMultipleResult result;
  // The second delete's field 4, given as 0, overrides the preset and reads as DELETE_COLUMN.
  ASSERT_TRUE(Decode(Unhex("0F 00 00 0C 00 00 00 02, 0B 00 01 00 00 00 00 00, "
                           "0B 00 01 00 00 00 00 08 00 04 00 00 00 00 00, 00"),
                     result)
                  .ok());
  ASSERT_EQ(result.GetSuccess()->size(), 2u);
  EXPECT_EQ((*result.GetSuccess())[0]->GetDeleteType(), TDeleteType::DELETE_COLUMNS);
  EXPECT_EQ((*result.GetSuccess())[1]->GetDeleteType(), TDeleteType::DELETE_COLUMN);

  // One hex string, an empty struct in field 2, read as both scanner argument records. Each must
  // get MaxVersions 1 without marking it set.
  for (auto* hex : {"0B 00 01 00 00 00 01 74, 0C 00 02 00, 00"}) {
    SCOPED_TRACE(hex);
    THBaseServiceOpenScannerArgs open;
    ASSERT_TRUE(Decode(Unhex(hex), open).ok());
    EXPECT_EQ(open.GetTscan()->GetMaxVersions(), 1);
    EXPECT_FALSE(open.GetTscan()->IsSetMaxVersions());
    THBaseServiceGetScannerResultsArgs results;
    ASSERT_TRUE(Decode(Unhex(hex), results).ok());
    EXPECT_EQ(results.GetTscan()->GetMaxVersions(), 1);
    // An absent NumRows reads as 0.
    EXPECT_EQ(results.GetNumRows(), 0);
  }

  // Nothing else is preset: a TScan inside nothing, a TGet, a TResult_.
  THBaseServiceGetArgs get;
  ASSERT_TRUE(Decode(Unhex("0B 00 01 00 00 00 00 0C 00 02 0B 00 01 00 00 00 00 00 00"), get).ok());
  // A TGet read from a get call gets no preset, so its Columns stay unset.
  EXPECT_FALSE(get.GetTget()->IsSetColumns());
}

TEST(CallRecordRead, EveryDeleteOfALongListIsPreset) {
  // More deletes than a reader reserves room for; none carries field 4.
  constexpr int kDeletes = 70;
  // 0x46 is the element count 70, matching kDeletes. Each element is a struct with a one-byte row
  // and a stop byte.
  std::string hex = "0F 00 00 0C 00 00 00 46";
  for (int i = 0; i < kDeletes; ++i) hex += ", 0B 00 01 00 00 00 01 72, 00";
  hex += ", 00";
  THBaseServiceDeleteMultipleResult result;
  ASSERT_TRUE(Decode(Unhex(hex), result).ok());
  ASSERT_EQ(result.GetSuccess()->size(), static_cast<size_t>(kDeletes));
  // Every element gets the preset, including those past the reader's reserve.
  for (const auto& d : *result.GetSuccess()) {
    EXPECT_EQ(d->GetDeleteType(), TDeleteType::DELETE_COLUMNS);
    EXPECT_FALSE(d->IsSetDeleteType());
  }
}

// Decodes `bytes` into a fresh R and gives the elements of the list that `list` picks
// from it, after the record that read them is gone.
template <typename R, typename Pick>
std::vector<std::shared_ptr<const void>> ElementsOf(const std::string& bytes, Pick list) {
  // r is local, so once this returns the copied shared_ptrs are the only owners left. Each element
  // converts to shared_ptr<const void>.
  R r;
  EXPECT_THAT(Decode(bytes, r), IsOk());
  const auto& elems = list(r);
  return {elems.begin(), elems.end()};
}

// The indexes of the elements that something still holds.
std::vector<size_t> Alive(const std::vector<std::weak_ptr<const void>>& watched) {
  std::vector<size_t> alive;
  for (size_t i = 0; i < watched.size(); ++i) {
    // expired() is true once no shared_ptr owns the element.
    if (!watched[i].expired()) alive.push_back(i);
  }
  return alive;
}

TEST(CallRecordRead, AKeptElementHoldsOnlyItsOwnRecord) {
  // A getMultiple reply of 64 rows with a 64 KiB cell each, and the other lists that
  // readers fill, a few elements past the reserve bound: keeping one element and
  // dropping the rest destroys every other record, so that their memory is freed.
  constexpr int kRows = 64;
  // 64 << 10 is 65536 bytes of 'v' per cell.
  const std::string big(64 << 10, 'v');
  THBaseServiceGetMultipleResult rows;
  rows.Success.emplace();
  for (int i = 0; i < kRows; ++i) {
    auto row = std::make_shared<TResult_>();
    row->Row = "r" + std::to_string(i);
    row->ColumnValues.emplace().push_back(testutil::Cell("f", "q", big));
    rows.Success->push_back(std::move(row));
  }
  // Two elements past kReserveBound, so each list grows beyond what a reader reserves up front.
  constexpr int kMore = thrift::detail::kReserveBound + 2;
  TResult_ cells;
  THBaseServiceDeleteMultipleResult deletes;
  std::vector<std::shared_ptr<TPut>> put_list;
  THBaseServicePutMultipleArgs puts;
  puts.Table = "t";
  puts.Tputs = &put_list;
  cells.ColumnValues.emplace();
  deletes.Success.emplace();
  for (int i = 0; i < kMore; ++i) {
    cells.ColumnValues->push_back(testutil::Cell("f", std::to_string(i), "v"));
    deletes.Success->push_back(std::make_shared<TDelete>());
    put_list.push_back(std::make_shared<TPut>(testutil::ThreeCellPut("r")));
  }
  struct Case {
    const char* name;
    std::function<std::vector<std::shared_ptr<const void>>()> decode;
    size_t count;
  };
  const Case cases[] = {
      {"getMultiple rows",
       [&] {
         return ElementsOf<THBaseServiceGetMultipleResult>(
             Encode(rows).bytes, [](const auto& r) -> auto& { return *r.GetSuccess(); });
       },
       kRows},
      {"cells of a row",
       [&] {
         return ElementsOf<TResult_>(
             Encode(cells).bytes, [](const auto& r) -> auto& { return *r.GetColumnValues(); });
       },
       kMore},
      {"deleteMultiple deletes",
       [&] {
         return ElementsOf<THBaseServiceDeleteMultipleResult>(
             Encode(deletes).bytes, [](const auto& r) -> auto& { return *r.GetSuccess(); });
       },
       kMore},
      {"putMultiple arguments as served",
       [&] {
         return ElementsOf<THBaseServicePutMultipleArgs>(
             Encode(puts).bytes, [](const auto& a) -> auto& { return *a.GetTputs(); });
       },
       kMore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<const void>> elems = c.decode();
    ASSERT_EQ(elems.size(), c.count);
    // The weak_ptrs watch every element without keeping any of them alive.
    std::vector<std::weak_ptr<const void>> watched(elems.begin(), elems.end());
    // Keeping element 0 while clearing the vector must leave only index 0 alive, and resetting
    // kept must free it too. An element that shared ownership with its siblings or with the
    // decoded record would keep the others alive.
    std::shared_ptr<const void> kept = elems[0];
    elems.clear();
    EXPECT_THAT(Alive(watched), ::testing::ElementsAre(0));
    kept.reset();
    EXPECT_THAT(Alive(watched), ::testing::IsEmpty());
  }
}

TEST(CallRecordRead, AKeptRowOfAReplyHoldsItsCells) {
  // The kept row is whole after the reply and the other rows are gone.
  THBaseServiceGetMultipleResult reply;
  ASSERT_THAT(Decode(Unhex("0F 00 00 0C 00 00 00 02, "
                           "0B 00 01 00 00 00 02 72 30, 0F 00 02 0C 00 00 00 01, "
                           "0B 00 01 00 00 00 01 66, 0B 00 02 00 00 00 01 71, "
                           "0B 00 03 00 00 00 02 76 30, 00, 00, "
                           "0B 00 01 00 00 00 02 72 31, 0F 00 02 0C 00 00 00 00, 00, 00"),
                     reply),
              IsOk());
  // Row 0 has one cell and row 1 an empty column list.
  std::shared_ptr<TResult_> kept = (*reply.Success)[0];
  std::weak_ptr<TResult_> other = (*reply.Success)[1];
  // Resetting reply drops its list, so other must expire and kept must be left as the only owner.
  reply = THBaseServiceGetMultipleResult{};
  EXPECT_TRUE(other.expired());
  EXPECT_EQ(kept.use_count(), 1);
  // String prints byte strings as lists of decimal bytes and the unset Timestamp as <nil>. The
  // cell read with the row is still intact.
  EXPECT_EQ(kept->String(),
            "TResult_({Row:[114 48] ColumnValues:[TColumnValue({Family:[102] Qualifier:[113] "
            "Value:[118 48] Timestamp:<nil> Tags:[]})]})");
}

TEST(CallRecordRead, ResultsKeepPresenceOfTheirSuccess) {
  THBaseServiceExistsResult exists;
  // A bool field 0 holding 01 marks Success as set and true; the empty record below reads as
  // unset, false and a null Io.
  ASSERT_TRUE(Decode(Unhex("02 00 00, 01, 00"), exists).ok());
  EXPECT_TRUE(exists.IsSetSuccess());
  EXPECT_TRUE(exists.GetSuccess());
  THBaseServiceExistsResult none;
  ASSERT_TRUE(Decode(Unhex("00"), none).ok());
  EXPECT_FALSE(none.IsSetSuccess());
  EXPECT_FALSE(none.GetSuccess());
  EXPECT_EQ(none.GetIo(), nullptr);

  THBaseServiceGetResult get;
  // A present success struct holding only an empty column list: success is non-null, Row stays
  // unset and ColumnValues is present and empty.
  ASSERT_TRUE(Decode(Unhex("0C 00 00, 0F 00 02, 0C, 00 00 00 00, 00, 00"), get).ok());
  ASSERT_NE(get.GetSuccess(), nullptr);
  EXPECT_FALSE(get.GetSuccess()->IsSetRow());
  EXPECT_TRUE(get.GetSuccess()->GetColumnValues()->empty());

  THBaseServiceDeleteMultipleResult empty_list;
  ASSERT_TRUE(Decode(Unhex("0F 00 00 0C 00 00 00 00, 00"), empty_list).ok());
  // A present empty list counts as set, while an absent list leaves the optional empty.
  EXPECT_TRUE(empty_list.IsSetSuccess());
  THBaseServiceGetAllRegionLocationsResult no_list;
  ASSERT_TRUE(Decode(Unhex("00"), no_list).ok());
  EXPECT_FALSE(no_list.IsSetSuccess());
  EXPECT_FALSE(no_list.GetSuccess().has_value());

  THBaseServiceOpenScannerResult twice;
  // Field 0 appears twice and the last value, 2, is kept.
  ASSERT_TRUE(Decode(Unhex("08 00 00 00 00 00 01, 08 00 00 00 00 00 02, 00"), twice).ok());
  EXPECT_EQ(twice.GetSuccess(), 2);

  // getScannerRows with only field 2, a TIllegalArgument "bad".
  THBaseServiceGetScannerRowsResult rows;
  // Only field 2 is present, so Success and Io stay unset and Ia carries the message.
  ASSERT_TRUE(Decode(Unhex("0c 00 02, 0b 00 01, 00 00 00 03, \"bad\", 00, 00"), rows).ok());
  EXPECT_FALSE(rows.IsSetSuccess());
  EXPECT_FALSE(rows.IsSetIo());
  ASSERT_TRUE(rows.IsSetIa());
  EXPECT_EQ(rows.GetIa()->GetMessage(), "bad");

  // A failing element of a result list names the element's type.
  THBaseServiceDeleteMultipleResult bad;
  // The second TDelete is cut off after its field 1 header and length. The error names TDelete,
  // and the list keeps the one element read before the failure.
  Error e = Decode(Unhex("0F 00 00 0C 00 00 00 02, 0B 00 01 00 00 00 00 00, 0B 00 01 00 00"), bad);
  EXPECT_EQ(e.text(), "*hbase.TDelete error reading struct: error reading field 1: EOF");
  EXPECT_EQ(bad.GetSuccess()->size(), 1u);

  THBaseServiceGetRegionLocationResult loc;
  // A nested THRegionLocation with field 1 but not field 2 fails its own required-field check, and
  // the message gets that type's prefix.
  e = Decode(Unhex("0C 00 00, 0C 00 01 0B 00 01 00 00 00 01 \"h\" 00, 00, 00"), loc);
  EXPECT_EQ(e.text(),
            "*hbase.THRegionLocation error reading struct: Required field RegionInfo is not set");
  EXPECT_EQ(e.type_code(), thrift::protocol_error::kInvalidData);
}

TEST(CallRecordText, FieldListsAndNil) {
  TGet get = GetOf("r");
  THBaseServiceGetArgs args;
  args.Table = "t";
  args.Tget = &get;
  // Byte strings print as decimal byte lists ([116]), unset pointer and optional fields as <nil>,
  // and an empty map as map[].
  EXPECT_EQ(args.String(),
            "THBaseServiceGetArgs({Table:[116] Tget:TGet({Row:[114] Columns:[] Timestamp:<nil> "
            "TimeRange:<nil> MaxVersions:<nil> FilterString:[] Attributes:map[] "
            "Authorizations:<nil>})})");
  // String on a null record pointer gives <nil> instead of reading through it.
  EXPECT_EQ(String(static_cast<const THBaseServiceGetArgs*>(nullptr)), "<nil>");
  EXPECT_EQ(THBaseServicePutResult{}.String(), "THBaseServicePutResult({Io:<nil>})");
  // Plain i32 fields print their value even at 0.
  EXPECT_EQ(THBaseServiceGetScannerRowsArgs{}.String(),
            "THBaseServiceGetScannerRowsArgs({ScannerId:0 NumRows:0})");
  THBaseServiceCheckAndMutateArgs cm;
  // An enum value prints by its name.
  cm.CompareOp = TCompareOp::GREATER;
  EXPECT_EQ(cm.String(),
            "THBaseServiceCheckAndMutateArgs({Table:[] Row:[] Family:[] Qualifier:[] "
            "CompareOp:GREATER Value:[] RowMutations:<nil>})");
  THBaseServiceExistsAllResult all;
  all.Success = std::vector<bool>{true, false};
  EXPECT_EQ(all.String(), "THBaseServiceExistsAllResult({Success:[true false] Io:<nil>})");
  THBaseServiceExistsResult ex;
  ex.Success = false;
  // An exists result's Success prints as a pointer address, which changes from run to run, so only
  // its shape is matched.
  EXPECT_TRUE(std::regex_match(
      ex.String(), std::regex(R"(THBaseServiceExistsResult\(\{Success:0x[0-9a-f]+ Io:<nil>\}\))")))
      << ex.String();
  // The DEFAULT constants are the values the getters return for unset fields, false and 0 for
  // scalars and nullptr for records.
  EXPECT_EQ(THBaseServiceExistsResult_Success_DEFAULT, false);
  EXPECT_EQ(THBaseServiceOpenScannerResult_Success_DEFAULT, 0);
  EXPECT_EQ(THBaseServiceGetArgs_Tget_DEFAULT, nullptr);
  EXPECT_EQ(THBaseServiceGetResult_Io_DEFAULT, nullptr);
}

}  // namespace
}  // namespace brenvoll::hbase
