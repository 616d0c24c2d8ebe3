/*
 * Writes and reads Thrift binary-protocol values through a TTransport: integers big-endian,
 * strings and containers behind an i32 length, and message headers in either the strict form (a
 * version word with the message type in its low byte, then name and seqid) or the old form (name,
 * type byte, seqid). Writes go to the transport's WriteBuffered. Reads take bytes straight from
 * the transport buffer via PeekBuffered/ConsumeBuffered when enough are there, and otherwise read
 * them, growing strings one chunk at a time. Skip walks one value of any type recursively under a
 * depth budget. Methods return an Error and stop at the first step that fails.
 */
#include "thrift/binary_protocol.h"

#include <algorithm>
#include <cstring>

#include "thrift/exceptions.h"

namespace brenvoll::thrift {

namespace {

// A strict header's first word must match this in its top 16 bits under the mask: 0x80010001 (a
// call) passes, while 0x80020001 or 0xffff0001 are refused as a bad version.
constexpr uint32_t kVersion1 = 0x80010000;
constexpr uint32_t kVersionMask = 0xffff0000;

}  // namespace

TBinaryProtocol::TBinaryProtocol(std::shared_ptr<TTransport> transport, bool strict_read,
                                 bool strict_write)
    : transport_(std::move(transport)),
      t_(transport_.get()),
      strict_read_(strict_read),
      strict_write_(strict_write) {
  binary_ = this;
}

// Both helpers are static because they depend on no protocol state; ReadSize and WriteString use
// them.
Error TBinaryProtocol::InvalidLength() {
  return ProtocolException(protocol_error::kInvalidData, "Invalid data length");
}

Error TBinaryProtocol::TooLong() {
  return ProtocolException(protocol_error::kSizeLimit, "String too long for the wire");
}

// BeginMessage is told whether the type is T_CALL or T_ONEWAY before any header byte is written.
// Strict example: name "get", T_CALL, seqid 1 gives 80010001 00000003 676574 00000001.
Error TBinaryProtocol::WriteMessageBegin(std::string_view name, int32_t type, int32_t seqid) {
  t_->BeginMessage(type == T_CALL || type == T_ONEWAY);
  if (strict_write_) {
    // Only the low byte of the type goes into the version word, so T_REPLY gives 0x80010002.
    uint32_t version = kVersion1 | static_cast<uint32_t>(type & 0xff);
    if (auto e = WriteI32(static_cast<int32_t>(version)); !e.ok()) return e;
    if (auto e = WriteString(name); !e.ok()) return e;
    return WriteI32(seqid);
  }
  // Old form: length and name first, then the type as one signed byte.
  if (auto e = WriteString(name); !e.ok()) return e;
  if (auto e = WriteByte(static_cast<int8_t>(type)); !e.ok()) return e;
  return WriteI32(seqid);
}

Error TBinaryProtocol::WriteMapBegin(int8_t key_type, int8_t value_type, int32_t size) {
  // The size is taken as unsigned so the shifts are well defined; a negative size goes out as its
  // two's-complement bytes, -1 as ff ff ff ff. The whole header is one WriteBuffered call.
  uint32_t n = static_cast<uint32_t>(size);
  char buf[6] = {static_cast<char>(key_type), static_cast<char>(value_type),
                 static_cast<char>(n >> 24),  static_cast<char>(n >> 16),
                 static_cast<char>(n >> 8),   static_cast<char>(n)};
  return t_->WriteBuffered(buf, sizeof buf);
}

Error TBinaryProtocol::WriteListBegin(int8_t elem_type, int32_t size) {
  uint32_t n = static_cast<uint32_t>(size);
  char buf[5] = {static_cast<char>(elem_type), static_cast<char>(n >> 24),
                 static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
  return t_->WriteBuffered(buf, sizeof buf);
}

Error TBinaryProtocol::WriteSetBegin(int8_t elem_type, int32_t size) {
  return WriteListBegin(elem_type, size);
}

// A double travels as its IEEE-754 bit pattern in an i64: 1.5 becomes 3ff8000000000000.
Error TBinaryProtocol::WriteDouble(double v) { return WriteI64(std::bit_cast<int64_t>(v)); }

Error TBinaryProtocol::ReadMessageBegin(TMessageHeader& out) {
  // Resetting first means a failed read leaves the default header, not parts of an earlier one.
  out = TMessageHeader{};
  int32_t first = 0;
  if (auto e = ReadI32(first); !e.ok()) return e;
  // A set high bit (a negative i32) marks the strict form; an old-form first word is a
  // non-negative name length.
  if (first < 0) {
    uint32_t word = static_cast<uint32_t>(first);
    if ((word & kVersionMask) != kVersion1) {
      return ProtocolException(protocol_error::kBadVersion, "Bad version in ReadMessageBegin");
    }
    // The type comes from the low byte: 0x80010004 gives 4.
    out.type = static_cast<int32_t>(word & 0xff);
    int32_t len = 0;
    if (auto e = ReadSize(len); !e.ok()) return e;
    if (auto e = ReadMessageName(len, out.name); !e.ok()) return e;
    return ReadI32(out.seqid);
  }
  if (strict_read_) {
    return ProtocolException(protocol_error::kBadVersion,
                             "Missing version in ReadMessageBegin, old client?");
  }
  // Old form: the first word was the name's length.
  if (auto e = ReadMessageName(first, out.name); !e.ok()) return e;
  int8_t type = 0;
  if (auto e = ReadByte(type); !e.ok()) return e;
  out.type = type;
  return ReadI32(out.seqid);
}

// Both callers pass len >= 0. The bound is checked before any byte of the name is read: a length
// of 0x55800100 (1,434,452,224) fails at once with SIZE_LIMIT instead of waiting for that many
// bytes.
Error TBinaryProtocol::ReadMessageName(int32_t len, std::string& name) {
  const size_t n = static_cast<size_t>(len);
  if (n > kMaxMessageName) {
    return ProtocolException(protocol_error::kSizeLimit,
                             "Message name too long: " + std::to_string(n) + " bytes, at most " +
                                 std::to_string(kMaxMessageName));
  }
  // When all n bytes are already buffered they are copied and consumed in one step; otherwise
  // ReadBody reads them in chunks.
  if (const char* p = t_->PeekBuffered(n)) {
    name.assign(p, n);
    t_->ConsumeBuffered(n);
    return Error();
  }
  return ReadBody(n, name);
}

// Wire order is key type byte, value type byte, then an i32 size that ReadSize refuses when
// negative.
Error TBinaryProtocol::ReadMapBegin(TMapHeader& out) {
  out = TMapHeader{};
  if (auto e = ReadByte(out.key_type); !e.ok()) return e;
  if (auto e = ReadByte(out.value_type); !e.ok()) return e;
  return ReadSize(out.size);
}

Error TBinaryProtocol::ReadListBegin(TListHeader& out) {
  out = TListHeader{};
  if (auto e = ReadByte(out.elem_type); !e.ok()) return e;
  return ReadSize(out.size);
}

Error TBinaryProtocol::ReadSetBegin(TListHeader& out) { return ReadListBegin(out); }

// On failure ReadI64 leaves bits at 0, so v becomes 0.0, never an undefined value.
Error TBinaryProtocol::ReadDouble(double& v) {
  int64_t bits = 0;
  Error e = ReadI64(bits);
  v = std::bit_cast<double>(bits);
  return e;
}

// Example: len 200 KiB with 64 KiB chunks resizes to 64, 128, 192 and then 200 KiB, and each
// ReadAll asks for at most one chunk. On failure v is cut back to the bytes that did arrive.
Error TBinaryProtocol::ReadBody(size_t len, std::string& v) {
  v.clear();
  // Grow only as the bytes come: a hostile length costs at most one chunk.
  while (v.size() < len) {
    size_t old = v.size();
    size_t n = std::min(kReadChunk, len - old);
    v.resize(old + n);
    if (auto e = t_->ReadAll(v.data() + old, n); !e.ok()) {
      v.resize(old);
      return e;
    }
  }
  return Error();
}

// The 4096-byte stack buffer is reused for every chunk, so skipping any length allocates nothing.
Error TBinaryProtocol::SkipBytes(size_t len) {
  char buf[4096];
  while (len > 0) {
    size_t n = std::min(len, sizeof buf);
    if (auto e = t_->ReadAll(buf, n); !e.ok()) return e;
    len -= n;
  }
  return Error();
}

Error TBinaryProtocol::Skip(int8_t type) { return SkipValue(type, kMaxSkipDepth); }

// Skip starts at 64, and each nested struct member, container element, key or value gets one less.
// The depth check comes before anything is read, so 64 nested lists skip and a 65th level fails
// with DEPTH_LIMIT.
Error TBinaryProtocol::SkipValue(int8_t type, int depth) {
  if (depth <= 0) return ProtocolException(protocol_error::kDepthLimit, "Depth limit exceeded");
  switch (type) {
    case T_BOOL:
    case T_BYTE:
      return SkipBytes(1);
    case T_I16:
      return SkipBytes(2);
    case T_I32:
      return SkipBytes(4);
    case T_I64:
    case T_DOUBLE:
      return SkipBytes(8);
    case T_STRING: {
      int32_t len = 0;
      if (auto e = ReadSize(len); !e.ok()) return e;
      return SkipBytes(static_cast<size_t>(len));
    }
    // Fields are read until a T_STOP type byte; the binary wire carries no field names.
    case T_STRUCT: {
      if (auto e = ReadStructBegin(); !e.ok()) return e;
      while (true) {
        TFieldHeader field;
        if (auto e = ReadFieldBegin(field); !e.ok()) return e;
        if (field.type == T_STOP) break;
        if (auto e = SkipValue(field.type, depth - 1); !e.ok()) return e;
        if (auto e = ReadFieldEnd(); !e.ok()) return e;
      }
      return ReadStructEnd();
    }
    case T_MAP: {
      TMapHeader map;
      if (auto e = ReadMapBegin(map); !e.ok()) return e;
      // The count comes from the wire but nothing is reserved for it: a huge count ends at the
      // first read that fails, usually EOF.
      for (int32_t i = 0; i < map.size; ++i) {
        if (auto e = SkipValue(map.key_type, depth - 1); !e.ok()) return e;
        if (auto e = SkipValue(map.value_type, depth - 1); !e.ok()) return e;
      }
      return ReadMapEnd();
    }
    case T_SET:
    case T_LIST: {
      TListHeader list;
      if (auto e = ReadListBegin(list); !e.ok()) return e;
      for (int32_t i = 0; i < list.size; ++i) {
        if (auto e = SkipValue(list.elem_type, depth - 1); !e.ok()) return e;
      }
      // Sets and lists share one wire form and differ only in the end call.
      return type == T_SET ? ReadSetEnd() : ReadListEnd();
    }
    // T_STOP, T_VOID and any unknown code land here with INVALID_DATA, e.g. "Unknown data type 5".
    default:
      return ProtocolException(protocol_error::kInvalidData,
                               "Unknown data type " + std::to_string(type));
  }
}

std::unique_ptr<TProtocol> TBinaryProtocolFactory::GetProtocol(
    std::shared_ptr<TTransport> transport) {
  // Each protocol gets the factory's strict_read and strict_write flags.
  return std::make_unique<TBinaryProtocol>(std::move(transport), strict_read_, strict_write_);
}

}  // namespace brenvoll::thrift
