/*
 * Checks TBinaryProtocol against exact wire bytes. One table of cases gives, for each value, a
 * writer, the expected hex and a reader that prints what it got; the same table drives the tests
 * for writing, reading back, every truncation and a failing transport. Other tests cover both
 * message-header forms and their faults, bounded message names, negative and huge lengths, strings
 * across read chunks, Skip over each type with its faults and depth limit, and the factory's
 * flags. Bytes come from a TMemoryBuffer or from small TTransport subclasses defined here.
 */
#include "thrift/binary_protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "tests/support/error_matchers.h"
#include "tests/support/hex.h"
#include "thrift/exceptions.h"
#include "thrift/memory_transport.h"

namespace brenvoll::thrift {
namespace {

using testutil::Hex;
using testutil::Unhex;

// Reads see the bytes passed to the constructor, and writes land in the same buffer. buf is
// declared before proto, so it is built first and the protocol is given the finished buffer.
struct Wire {
  std::shared_ptr<TMemoryBuffer> buf = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol proto;
  explicit Wire(std::string bytes = "", bool strict_read = false, bool strict_write = true)
      : buf(std::make_shared<TMemoryBuffer>(std::move(bytes))),
        proto(buf, strict_read, strict_write) {}
};

// One value: how it is written, the bytes it makes, and how reading them back prints.
struct Case {
  const char* name;
  std::function<Error(TProtocol&)> write;
  // Spaces in the hex only group the bytes; Unhex skips them.
  const char* hex;
  std::function<Error(TProtocol&, std::string&)> read;  // prints what it read
  // The expected output of read, compared as a string.
  const char* printed;
};

// Adapts a TProtocol read method into the Case signature. Strings print as hex and bools as words.
// Numbers go through std::to_string, so an int8_t -1 prints as "-1" and a double 1.5 as
// "1.500000".
template <typename T, typename R>
std::function<Error(TProtocol&, std::string&)> Reader(R method) {
  return [method](TProtocol& p, std::string& out) {
    // Zero-initialized so the printed value is defined even when the read fails.
    T v{};
    Error e = (p.*method)(v);
    if constexpr (std::is_same_v<T, std::string>) {
      out = Hex(v);
    } else if constexpr (std::is_same_v<T, bool>) {
      out = v ? "true" : "false";
    } else {
      out = std::to_string(v);
    }
    return e;
  };
}

const std::vector<Case>& Cases() {
  // A function-local static: built on the first call and shared by every test that walks the
  // table.
  static const std::vector<Case> cases = {
      {"bool true", [](TProtocol& p) { return p.WriteBool(true); }, "01",
       Reader<bool>(&TProtocol::ReadBool), "true"},
      {"bool false", [](TProtocol& p) { return p.WriteBool(false); }, "00",
       Reader<bool>(&TProtocol::ReadBool), "false"},
      {"byte -1", [](TProtocol& p) { return p.WriteByte(-1); }, "ff",
       Reader<int8_t>(&TProtocol::ReadByte), "-1"},
      {"i16", [](TProtocol& p) { return p.WriteI16(0x0102); }, "0102",
       Reader<int16_t>(&TProtocol::ReadI16), "258"},
      {"i16 -2", [](TProtocol& p) { return p.WriteI16(-2); }, "fffe",
       Reader<int16_t>(&TProtocol::ReadI16), "-2"},
      {"i32", [](TProtocol& p) { return p.WriteI32(0x01020304); }, "01020304",
       Reader<int32_t>(&TProtocol::ReadI32), "16909060"},
      {"i32 min", [](TProtocol& p) { return p.WriteI32(std::numeric_limits<int32_t>::min()); },
       "80000000", Reader<int32_t>(&TProtocol::ReadI32), "-2147483648"},
      {"i64", [](TProtocol& p) { return p.WriteI64(0x0102030405060708); }, "0102030405060708",
       Reader<int64_t>(&TProtocol::ReadI64), "72623859790382856"},
      {"i64 -1", [](TProtocol& p) { return p.WriteI64(-1); }, "ffffffffffffffff",
       Reader<int64_t>(&TProtocol::ReadI64), "-1"},
      {"double 1.5", [](TProtocol& p) { return p.WriteDouble(1.5); }, "3ff8000000000000",
       Reader<double>(&TProtocol::ReadDouble), "1.500000"},
      {"string empty", [](TProtocol& p) { return p.WriteString(""); }, "00000000",
       Reader<std::string>(&TProtocol::ReadString), ""},
      {"string ab", [](TProtocol& p) { return p.WriteString("ab"); }, "00000002 6162",
       Reader<std::string>(&TProtocol::ReadString), "6162"},
      {"binary with zero and ff",
       [](TProtocol& p) { return p.WriteBinary(std::string("\0\xff", 2)); }, "00000002 00ff",
       Reader<std::string>(&TProtocol::ReadBinary), "00ff"},
      {"field header", [](TProtocol& p) { return p.WriteFieldBegin("ignored", T_I32, 7); },
       "08 0007",
       [](TProtocol& p, std::string& out) {
         TFieldHeader h;
         Error e = p.ReadFieldBegin(h);
         // h.name stays empty because the binary wire has no field name; "ignored" is written
         // nowhere, giving "8/7/".
         out = std::to_string(h.type) + "/" + std::to_string(h.id) + "/" + h.name;
         return e;
       },
       "8/7/"},
      {"field header id -1", [](TProtocol& p) { return p.WriteFieldBegin("", T_STRUCT, -1); },
       "0c ffff",
       [](TProtocol& p, std::string& out) {
         TFieldHeader h;
         Error e = p.ReadFieldBegin(h);
         // The id is written as the bytes ffff and read back through uint16_t into a signed -1;
         // T_STRUCT prints as 12.
         out = std::to_string(h.type) + "/" + std::to_string(h.id);
         return e;
       },
       "12/-1"},
      {"field stop", [](TProtocol& p) { return p.WriteFieldStop(); }, "00",
       [](TProtocol& p, std::string& out) {
         TFieldHeader h;
         // The preset 99 shows that ReadFieldBegin zeroes the id even when only the STOP byte is
         // read.
         h.id = 99;
         Error e = p.ReadFieldBegin(h);
         out = std::to_string(h.type) + "/" + std::to_string(h.id);  // no id after STOP
         return e;
       },
       "0/0"},
      {"list header", [](TProtocol& p) { return p.WriteListBegin(T_STRUCT, 3); }, "0c 00000003",
       [](TProtocol& p, std::string& out) {
         TListHeader h;
         Error e = p.ReadListBegin(h);
         out = std::to_string(h.elem_type) + "/" + std::to_string(h.size);
         return e;
       },
       "12/3"},
      {"set header", [](TProtocol& p) { return p.WriteSetBegin(T_I32, 0); }, "08 00000000",
       [](TProtocol& p, std::string& out) {
         TListHeader h;
         Error e = p.ReadSetBegin(h);
         out = std::to_string(h.elem_type) + "/" + std::to_string(h.size);
         return e;
       },
       "8/0"},
      {"map header", [](TProtocol& p) { return p.WriteMapBegin(T_STRING, T_STRUCT, 2); },
       "0b 0c 00000002",
       [](TProtocol& p, std::string& out) {
         TMapHeader h;
         Error e = p.ReadMapBegin(h);
         out = std::to_string(h.key_type) + "/" + std::to_string(h.value_type) + "/" +
               std::to_string(h.size);
         return e;
       },
       "11/12/2"},
      {"strict call header", [](TProtocol& p) { return p.WriteMessageBegin("get", T_CALL, 1); },
       "80010001 00000003 676574 00000001",
       [](TProtocol& p, std::string& out) {
         TMessageHeader h;
         Error e = p.ReadMessageBegin(h);
         out = h.name + "/" + std::to_string(h.type) + "/" + std::to_string(h.seqid);
         return e;
       },
       "get/1/1"},
      {"strict reply header", [](TProtocol& p) { return p.WriteMessageBegin("put", T_REPLY, -1); },
       "80010002 00000003 707574 ffffffff",
       [](TProtocol& p, std::string& out) {
         TMessageHeader h;
         Error e = p.ReadMessageBegin(h);
         // The low byte 02 of the version word gives the type, and seqid ffffffff reads as -1.
         out = h.name + "/" + std::to_string(h.type) + "/" + std::to_string(h.seqid);
         return e;
       },
       "put/2/-1"},
  };
  return cases;
}

TEST(BinaryProtocolTest, WritesExactBytes) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Wire w;
    // Each case writes into a fresh empty buffer, so the buffer holds exactly that value's bytes.
    ASSERT_TRUE(c.write(w.proto).ok());
    // Both sides pass through Hex(Unhex(...)), so the spacing in the expected hex does not matter
    // and a mismatch prints readable hex.
    EXPECT_EQ(Hex(w.buf->Bytes()), Hex(Unhex(c.hex)));
  }
}

TEST(BinaryProtocolTest, ReadsBackWhatItWrote) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Wire w(Unhex(c.hex));
    std::string printed;
    ASSERT_TRUE(c.read(w.proto, printed).ok());
    EXPECT_EQ(printed, c.printed);
    // Nothing may be left over: a reader that stopped short of the value's bytes would fail here.
    EXPECT_EQ(w.buf->Available(), 0u);
  }
}

TEST(BinaryProtocolTest, EveryTruncationFailsWithEof) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::string full = Unhex(c.hex);
    // Every proper prefix, from 0 bytes up to one short of the whole, must fail as transport EOF,
    // never as a protocol error or a success. The 4-byte empty string, for example, is tried with
    // 0 to 3 bytes.
    for (size_t n = 0; n < full.size(); ++n) {
      Wire w(full.substr(0, n));
      std::string printed;
      Error e = c.read(w.proto, printed);
      ASSERT_FALSE(e.ok()) << "cut at " << n;
      EXPECT_EQ(e.kind(), ErrorKind::kTransport);
      EXPECT_EQ(e.type_code(), transport_error::kEndOfFile);
      EXPECT_EQ(e.text(), "EOF");
    }
  }
}

TEST(BinaryProtocolTest, EndMarkersWriteAndReadNothing) {
  Wire w;
  TProtocol& p = w.proto;
  EXPECT_TRUE(p.WriteMessageEnd().ok());
  EXPECT_TRUE(p.WriteStructBegin("TGet").ok());
  EXPECT_TRUE(p.WriteStructEnd().ok());
  EXPECT_TRUE(p.WriteFieldEnd().ok());
  EXPECT_TRUE(p.WriteListEnd().ok());
  EXPECT_TRUE(p.WriteSetEnd().ok());
  EXPECT_TRUE(p.WriteMapEnd().ok());
  EXPECT_TRUE(p.Flush().ok());
  // The end and struct markers write nothing, and Flush on an empty buffer adds nothing; the reads
  // that follow succeed on an empty buffer.
  EXPECT_EQ(w.buf->Available(), 0u);
  EXPECT_TRUE(p.ReadMessageEnd().ok());
  EXPECT_TRUE(p.ReadStructBegin().ok());
  EXPECT_TRUE(p.ReadStructEnd().ok());
  EXPECT_TRUE(p.ReadFieldEnd().ok());
  EXPECT_TRUE(p.ReadListEnd().ok());
  EXPECT_TRUE(p.ReadSetEnd().ok());
  EXPECT_TRUE(p.ReadMapEnd().ok());
}

TEST(BinaryProtocolTest, OldStyleMessageHeader) {
  // With strict_write off the header takes the old form; the default strict_read off lets the same
  // protocol read it back.
  Wire w("", false, /*strict_write=*/false);
  ASSERT_TRUE(w.proto.WriteMessageBegin("get", T_CALL, 1).ok());
  EXPECT_EQ(Hex(w.buf->Bytes()),
            "00000003"
            "676574"
            "01"
            "00000001");

  TMessageHeader h;
  ASSERT_TRUE(w.proto.ReadMessageBegin(h).ok());
  EXPECT_EQ(h.name, "get");
  EXPECT_EQ(h.type, T_CALL);
  EXPECT_EQ(h.seqid, 1);

  // The type byte of the old form is signed on the wire.
  Wire odd(Unhex("00000001 78 ff 00000009"));
  // Name length 1, name "x", then a type byte ff that ReadByte gives as int8_t -1.
  ASSERT_TRUE(odd.proto.ReadMessageBegin(h).ok());
  EXPECT_EQ(h.name, "x");
  EXPECT_EQ(h.type, -1);
  EXPECT_EQ(h.seqid, 9);
}

TEST(BinaryProtocolTest, MessageHeaderFaults) {
  struct Fault {
    const char* hex;
    bool strict_read;
    int32_t code;
    const char* text;
  };
  // The rows are: an old-form header under strict_read, a wrong version in the top half, a first
  // word of ffff, and a negative name length after a valid version word.
  const Fault faults[] = {
      {"00000003 676574 01 00000001", true, protocol_error::kBadVersion,
       "Missing version in ReadMessageBegin, old client?"},
      {"80020001 00000003 676574 00000001", false, protocol_error::kBadVersion,
       "Bad version in ReadMessageBegin"},
      {"ffff0001 00000003 676574 00000001", false, protocol_error::kBadVersion,
       "Bad version in ReadMessageBegin"},
      {"80010001 ffffffff", false, protocol_error::kInvalidData, "Invalid data length"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.hex);
    Wire w(Unhex(f.hex), f.strict_read);
    TMessageHeader h;
    Error e = w.proto.ReadMessageBegin(h);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.kind(), ErrorKind::kProtocol);
    EXPECT_EQ(e.type_code(), f.code);
    EXPECT_EQ(e.text(), f.text);
  }
  // strict_read still takes the strict form, with any type in the low byte.
  Wire ok(Unhex("80010004 00000000 00000005"), true);
  TMessageHeader h;
  // The low byte 04 gives T_ONEWAY, and a zero name length gives an empty name.
  ASSERT_TRUE(ok.proto.ReadMessageBegin(h).ok());
  EXPECT_EQ(h.type, T_ONEWAY);
  EXPECT_EQ(h.name, "");
  EXPECT_EQ(h.seqid, 5);
}

// A message name may be 64 KiB long; one byte more is refused as soon as its length is
// read, in either header form, without reading (or waiting for) any byte of the name.
TEST(BinaryProtocolTest, MessageNamesAreBoundedInBothHeaderForms) {
  constexpr size_t kMax = TBinaryProtocol::kMaxMessageName;
  // Checked at compile time so that the expected message text "at most 65536" stays true.
  static_assert(kMax == 65536);
  // Builds the four big-endian bytes of one i32 word.
  auto word = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // The strict front is a reply version word; the old form has nothing before the length, and its
  // back holds the type byte 02 before seqid 7.
  const struct {
    const char* form;
    std::string front;  // the header up to the name's length
    std::string back;   // after the name
  } forms[] = {
      {"strict", Unhex("80010002"), Unhex("00000007")},
      {"old", "", Unhex("02 00000007")},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.form);
    {  // the longest name allowed
      // A name of exactly kMax bytes is accepted in both forms.
      Wire w(f.front + word(kMax) + std::string(kMax, 'n') + f.back);
      TMessageHeader h;
      ASSERT_THAT(w.proto.ReadMessageBegin(h), testutil::IsOk());
      EXPECT_EQ(h.name, std::string(kMax, 'n'));
      EXPECT_EQ(h.type, T_REPLY);
      EXPECT_EQ(h.seqid, 7);
      EXPECT_EQ(w.buf->Available(), 0u);
    }
    // One byte longer, and the length a stray byte ahead of a strict header makes of its
    // first word in the old form (0x55 then 80 01 00: 1,434,452,224).
    for (uint32_t len : {static_cast<uint32_t>(kMax + 1), 0x55800100u, 0x7fffffffu}) {
      SCOPED_TRACE(len);
      // The name bytes are actually present, so the refusal rests on the length alone.
      const std::string rest = std::string(kMax + 1, 'n') + f.back;
      Wire w(f.front + word(len) + rest);
      TMessageHeader h;
      Error e = w.proto.ReadMessageBegin(h);
      ASSERT_FALSE(e.ok());
      EXPECT_EQ(e.kind(), ErrorKind::kProtocol);
      EXPECT_EQ(e.type_code(), protocol_error::kSizeLimit);
      EXPECT_EQ(e.text(),
                "Message name too long: " + std::to_string(len) + " bytes, at most 65536");
      EXPECT_EQ(h.name, "");
      // Only the front and the length word were consumed, which shows that no name byte was read.
      EXPECT_EQ(w.buf->Available(), rest.size());  // the header's words only were read
    }
  }
}

TEST(BinaryProtocolTest, NegativeSizesAreInvalidData) {
  // 80000000 is INT32_MIN and fffffffe is -2; each reader and Skip must fail with INVALID_DATA
  // before reading further.
  const std::pair<const char*, std::function<Error(TProtocol&)>> reads[] = {
      {"ffffffff",
       [](TProtocol& p) {
         std::string s;
         return p.ReadString(s);
       }},
      {"80000000",
       [](TProtocol& p) {
         std::string s;
         return p.ReadBinary(s);
       }},
      {"0c ffffffff",
       [](TProtocol& p) {
         TListHeader h;
         return p.ReadListBegin(h);
       }},
      {"08 fffffffe",
       [](TProtocol& p) {
         TListHeader h;
         return p.ReadSetBegin(h);
       }},
      {"0b 0b ffffffff",
       [](TProtocol& p) {
         TMapHeader h;
         return p.ReadMapBegin(h);
       }},
      {"ffffffff", [](TProtocol& p) { return p.Skip(T_STRING); }},
      {"0c ffffffff", [](TProtocol& p) { return p.Skip(T_LIST); }},
  };
  for (const auto& [hex, read] : reads) {
    SCOPED_TRACE(hex);
    Wire w(Unhex(hex));
    Error e = read(w.proto);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.kind(), ErrorKind::kProtocol);
    EXPECT_EQ(e.type_code(), protocol_error::kInvalidData);
    EXPECT_EQ(e.text(), "Invalid data length");
  }
}

// Serves bytes from a string and records the largest single read asked of it, which
// bounds what a reader reserved before the bytes arrived.
class RecordingTransport : public TTransport {
 public:
  explicit RecordingTransport(std::string bytes) : bytes_(std::move(bytes)) {}
  bool IsOpen() const override { return true; }
  Error Open() override { return Error(); }
  Error Close() override { return Error(); }
  // Records the biggest request. When too few bytes remain it moves to the end and fails with EOF,
  // as a peer that closed would.
  Error ReadAll(char* buf, size_t len) override {
    largest = std::max(largest, len);
    if (bytes_.size() - pos_ < len) {
      pos_ = bytes_.size();
      return TransportException(transport_error::kEndOfFile, "EOF");
    }
    std::copy_n(bytes_.data() + pos_, len, buf);
    pos_ += len;
    return Error();
  }
  Error Write(const char*, size_t) override { return Error(); }
  Error Flush() override { return Error(); }
  size_t largest = 0;

 private:
  std::string bytes_;
  size_t pos_ = 0;
};

// The length claims 0x7fffffff bytes and 200 KiB follow. The read must end in EOF with no single
// ReadAll over one chunk, and the string's capacity must stay within twice the delivered bytes
// plus a chunk, far below the length claimed.
TEST(BinaryProtocolTest, HostileLengthReservesOnlyAChunk) {
  // Announces 2 GiB - 1, delivers 200 KiB.
  std::string wire = Unhex("7fffffff") + std::string(200 * 1024, 'z');
  auto t = std::make_shared<RecordingTransport>(wire);
  TBinaryProtocol p(t);
  std::string s;
  Error e = p.ReadString(s);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.type_code(), transport_error::kEndOfFile);
  EXPECT_LE(t->largest, TBinaryProtocol::kReadChunk);
  EXPECT_LE(s.capacity(), 2 * (200 * 1024 + TBinaryProtocol::kReadChunk));

  // A fresh transport with the same bytes: Skip goes through SkipBytes and its fixed buffer, so
  // its reads are bounded too.
  auto skip_t = std::make_shared<RecordingTransport>(wire);
  TBinaryProtocol skipper(skip_t);
  EXPECT_FALSE(skipper.Skip(T_STRING).ok());
  EXPECT_LE(skip_t->largest, TBinaryProtocol::kReadChunk);
}

TEST(BinaryProtocolTest, LongStringAcrossChunks) {
  // Three chunks plus 17 bytes, so a chunked read crosses several chunk boundaries. The i*7
  // pattern makes a misplaced chunk show.
  std::string body(3 * TBinaryProtocol::kReadChunk + 17, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  Wire w;
  ASSERT_TRUE(w.proto.WriteBinary(body).ok());
  // The trailing byte shows that reading the binary consumed exactly its own bytes.
  ASSERT_TRUE(w.proto.WriteByte(0x7f).ok());
  std::string back;
  ASSERT_TRUE(w.proto.ReadBinary(back).ok());
  EXPECT_EQ(back, body);
  int8_t tail = 0;
  ASSERT_TRUE(w.proto.ReadByte(tail).ok());
  EXPECT_EQ(tail, 0x7f);
}

TEST(BinaryProtocolTest, SkipConsumesExactlyOneValue) {
  const std::pair<int8_t, const char*> values[] = {
      {T_BOOL, "01"},
      {T_BYTE, "ff"},
      {T_I16, "0102"},
      {T_I32, "01020304"},
      {T_I64, "0102030405060708"},
      {T_DOUBLE, "3ff8000000000000"},
      {T_STRING, "00000000"},
      {T_STRING, "00000003 616263"},
      {T_STRUCT, "00"},
      // {1: i32 5, 2: struct {3: string "x"}, 4: list<bool> [true]}
      {T_STRUCT, "08 0001 00000005  0c 0002 0b 0003 00000001 78 00  0f 0004 02 00000001 01  00"},
      {T_LIST, "0c 00000002 00 00"},
      {T_LIST, "ff 00000000"},  // no elements: the element type is never looked at
      {T_SET, "08 00000002 00000001 00000002"},
      {T_MAP, "0b 0c 00000001 00000001 6b 00"},
      {T_MAP, "0b 0f 00000001 00000000 08 00000001 00000007"},
  };
  for (const auto& [type, hex] : values) {
    SCOPED_TRACE(hex);
    // Each value is followed by 7f, and after Skip only that 7f may remain.
    Wire w(Unhex(hex) + "\x7f");
    ASSERT_TRUE(w.proto.Skip(type).ok());
    EXPECT_EQ(Hex(w.buf->Bytes()), "7f");
  }
}

TEST(BinaryProtocolTest, SkipFaults) {
  struct Fault {
    int8_t type;
    const char* hex;
    ErrorKind kind;
    int32_t code;
    const char* text;
  };
  // Type codes 0 (T_STOP), 1 (T_VOID) and 5 are refused outright, and nested unknown types are
  // refused when reached. Truncated or empty input gives EOF, and huge counts fail at EOF without
  // any reservation.
  const Fault faults[] = {
      {T_STOP, "", ErrorKind::kProtocol, protocol_error::kInvalidData, "Unknown data type 0"},
      {T_VOID, "", ErrorKind::kProtocol, protocol_error::kInvalidData, "Unknown data type 1"},
      {5, "", ErrorKind::kProtocol, protocol_error::kInvalidData, "Unknown data type 5"},
      {T_STRUCT, "01 0001", ErrorKind::kProtocol, protocol_error::kInvalidData,
       "Unknown data type 1"},
      {T_LIST, "10 00000001", ErrorKind::kProtocol, protocol_error::kInvalidData,
       "Unknown data type 16"},
      {T_STRUCT, "08 0001 0000", ErrorKind::kTransport, transport_error::kEndOfFile, "EOF"},
      {T_STRUCT, "", ErrorKind::kTransport, transport_error::kEndOfFile, "EOF"},
      // A huge count with nothing behind it ends when the data does.
      {T_LIST, "0c 7fffffff 00", ErrorKind::kTransport, transport_error::kEndOfFile, "EOF"},
      {T_MAP, "08 08 7fffffff", ErrorKind::kTransport, transport_error::kEndOfFile, "EOF"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.hex);
    Wire w(Unhex(f.hex));
    Error e = w.proto.Skip(f.type);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.kind(), f.kind);
    EXPECT_EQ(e.type_code(), f.code);
    EXPECT_EQ(e.text(), f.text);
  }
}

// `depth` lists, each holding the next; the innermost is empty.
std::string NestedLists(int depth) {
  // Each outer level is a list header of list type with count 1, and the innermost has count 0.
  std::string out;
  for (int i = 1; i < depth; ++i) out += Unhex("0f 00000001");
  return out + Unhex("0f 00000000");
}

// `depth` structs, each holding the next as field 1.
std::string NestedStructs(int depth) {
  // depth-1 field headers for field 1 of type struct, then one STOP byte per struct, innermost
  // first: depth 2 gives 0c 0001 00 00.
  std::string out;
  for (int i = 1; i < depth; ++i) out += Unhex("0c 0001");
  return out + std::string(depth, '\0');
}

TEST(BinaryProtocolTest, SkipDepthLimit) {
  for (auto [type, make] : {std::pair{T_LIST, &NestedLists}, std::pair{T_STRUCT, &NestedStructs}}) {
    SCOPED_TRACE("type " + std::to_string(type));
    // Exactly kMaxSkipDepth levels skip and consume every byte; one more level fails with
    // DEPTH_LIMIT.
    Wire fits(make(TBinaryProtocol::kMaxSkipDepth));
    EXPECT_TRUE(fits.proto.Skip(type).ok());
    EXPECT_EQ(fits.buf->Available(), 0u);

    Wire deep(make(TBinaryProtocol::kMaxSkipDepth + 1));
    Error e = deep.proto.Skip(type);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.kind(), ErrorKind::kProtocol);
    EXPECT_EQ(e.type_code(), protocol_error::kDepthLimit);
    EXPECT_EQ(e.text(), "Depth limit exceeded");
  }
}

TEST(BinaryProtocolTest, TransportWriteErrorsPassThrough) {
  // Every read and write fails with NOT_OPEN, so each table writer must hand that error back
  // unchanged.
  class Broken : public TTransport {
   public:
    bool IsOpen() const override { return false; }
    Error Open() override { return Error(); }
    Error Close() override { return Error(); }
    Error ReadAll(char*, size_t) override { return Fail(); }
    Error Write(const char*, size_t) override { return Fail(); }
    Error Flush() override { return Error(); }
    static Error Fail() {
      return TransportException(transport_error::kNotOpen, "Connection not open");
    }
  };
  TBinaryProtocol p(std::make_shared<Broken>());
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Error e = c.write(p);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.type_code(), transport_error::kNotOpen);
    EXPECT_EQ(e.text(), "Connection not open");
  }
}

TEST(BinaryProtocolTest, FactoryMakesProtocolsWithItsFlags) {
  auto buf = std::make_shared<TMemoryBuffer>();
  // strict_read on, strict_write off: the protocol writes the old form and then refuses to read
  // its own output.
  TBinaryProtocolFactory old_writer(/*strict_read=*/true, /*strict_write=*/false);
  auto p = old_writer.GetProtocol(buf);
  ASSERT_TRUE(p->WriteMessageBegin("a", T_REPLY, 3).ok());
  EXPECT_EQ(Hex(buf->Bytes()),
            "00000001"
            "61"
            "02"
            "00000003");
  TMessageHeader h;
  EXPECT_FALSE(p->ReadMessageBegin(h).ok());  // strict read refuses its own old form
  EXPECT_EQ(&p->Transport(), buf.get());
  // The buffer is emptied so the second protocol's header is compared alone.
  buf->Reset();

  // The default factory writes the strict form, with the reply version word first.
  TBinaryProtocolFactory standard;
  auto q = standard.GetProtocol(buf);
  ASSERT_TRUE(q->WriteMessageBegin("a", T_REPLY, 3).ok());
  EXPECT_EQ(Hex(buf->Bytes()),
            "80010002"
            "00000001"
            "61"
            "00000003");
}

}  // namespace
}  // namespace brenvoll::thrift
