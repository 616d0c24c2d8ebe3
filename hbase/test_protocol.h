// Test-only stand-in for the runtime's binary protocol and memory buffer, used until
// those land; just enough of the binary wire for the record tests. Not thread-safe.
#ifndef BRENVOLL_HBASE_TEST_PROTOCOL_H_
#define BRENVOLL_HBASE_TEST_PROTOCOL_H_

#include <cstring>
#include <string>

#include "thrift/protocol.h"

namespace brenvoll::hbase::testing {

// Writes append to one string and reads consume it from a cursor, so a record written through a
// protocol on this transport can be read back from the same object.
class MemoryTransport : public thrift::TTransport {
 public:
  explicit MemoryTransport(std::string data = {}) : data_(std::move(data)) {}
  bool IsOpen() const override { return true; }
  Error Open() override { return {}; }
  Error Close() override { return {}; }
  // All or nothing: when fewer than len bytes remain, buf is left untouched, the cursor jumps to
  // the end so later reads fail too, and an end-of-file error is returned.
  Error ReadAll(char* buf, size_t len) override {
    if (data_.size() - pos_ < len) {
      pos_ = data_.size();
      return thrift::TransportException(thrift::transport_error::kEndOfFile, "EOF");
    }
    std::memcpy(buf, data_.data() + pos_, len);
    pos_ += len;
    return {};
  }
  Error Write(const char* buf, size_t len) override {
    data_.append(buf, len);
    return {};
  }
  Error Flush() override { return {}; }
  const std::string& data() const { return data_; }
  // Bytes written but not yet read; zero once a short read has hit the end.
  size_t remaining() const { return data_.size() - pos_; }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// Writes and reads the binary wire through the borrowed transport. Integers are big-endian.
// Strings and binaries are a four-byte length followed by the bytes. Container headers are type
// bytes followed by a four-byte count. Struct, field, list and map ends write nothing, and a
// struct's fields end with a stop byte.
class BinaryProtocol : public thrift::TProtocol {
 public:
  explicit BinaryProtocol(thrift::TTransport& t) : t_(t) {}

  // The header word has its top bit set, so it reads back as a negative int32, and the type sits
  // in its low byte. ReadMessageBegin uses the sign to tell this form from the one that starts
  // with the name's length.
  Error WriteMessageBegin(std::string_view name, int32_t type, int32_t seqid) override {
    if (Error e = WriteI32(static_cast<int32_t>(0x80010000u | static_cast<uint32_t>(type))))
      return e;
    if (Error e = WriteString(name)) return e;
    return WriteI32(seqid);
  }
  Error WriteMessageEnd() override { return {}; }
  Error WriteStructBegin(std::string_view) override { return {}; }
  Error WriteStructEnd() override { return {}; }
  // The name is not written: a field is its type byte followed by a two-byte id.
  Error WriteFieldBegin(std::string_view, int8_t type, int16_t id) override {
    if (Error e = WriteByte(type)) return e;
    return WriteI16(id);
  }
  Error WriteFieldEnd() override { return {}; }
  Error WriteFieldStop() override { return WriteByte(thrift::T_STOP); }
  Error WriteMapBegin(int8_t k, int8_t v, int32_t size) override {
    if (Error e = WriteByte(k)) return e;
    if (Error e = WriteByte(v)) return e;
    return WriteI32(size);
  }
  Error WriteMapEnd() override { return {}; }
  Error WriteListBegin(int8_t elem, int32_t size) override {
    if (Error e = WriteByte(elem)) return e;
    return WriteI32(size);
  }
  Error WriteListEnd() override { return {}; }
  // A set and a list of the same elements write identical bytes.
  Error WriteSetBegin(int8_t elem, int32_t size) override { return WriteListBegin(elem, size); }
  Error WriteSetEnd() override { return {}; }
  Error WriteBool(bool v) override { return WriteByte(v ? 1 : 0); }
  Error WriteByte(int8_t v) override { return t_.Write(reinterpret_cast<const char*>(&v), 1); }
  Error WriteI16(int16_t v) override { return Put(static_cast<uint16_t>(v), 2); }
  Error WriteI32(int32_t v) override { return Put(static_cast<uint32_t>(v), 4); }
  Error WriteI64(int64_t v) override { return Put(static_cast<uint64_t>(v), 8); }
  Error WriteDouble(double v) override {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return Put(bits, 8);
  }
  Error WriteString(std::string_view v) override {
    if (Error e = WriteI32(static_cast<int32_t>(v.size()))) return e;
    return t_.Write(v.data(), v.size());
  }
  Error WriteBinary(std::string_view v) override { return WriteString(v); }

  // A negative first word carries the type in its low byte and is followed by the name. Otherwise
  // the word is the name's length, followed by the name and one type byte. Either way the sequence
  // id comes last.
  Error ReadMessageBegin(thrift::TMessageHeader& out) override {
    int32_t word = 0;
    if (Error e = ReadI32(word)) return e;
    if (word < 0) {
      out.type = word & 0xff;
      if (Error e = ReadString(out.name)) return e;
    } else {
      out.name.resize(static_cast<size_t>(word));
      if (Error e = t_.ReadAll(out.name.data(), out.name.size())) return e;
      int8_t type = 0;
      if (Error e = ReadByte(type)) return e;
      out.type = type;
    }
    return ReadI32(out.seqid);
  }
  Error ReadMessageEnd() override { return {}; }
  Error ReadStructBegin() override { return {}; }
  Error ReadStructEnd() override { return {}; }
  // The id is cleared first, so a stop header, which has no id on the wire, reads as id 0.
  Error ReadFieldBegin(thrift::TFieldHeader& out) override {
    out.id = 0;
    if (Error e = ReadByte(out.type)) return e;
    if (out.type == thrift::T_STOP) return {};
    return ReadI16(out.id);
  }
  Error ReadFieldEnd() override { return {}; }
  Error ReadMapBegin(thrift::TMapHeader& out) override {
    if (Error e = ReadByte(out.key_type)) return e;
    if (Error e = ReadByte(out.value_type)) return e;
    return ReadSize(out.size);
  }
  Error ReadMapEnd() override { return {}; }
  Error ReadListBegin(thrift::TListHeader& out) override {
    if (Error e = ReadByte(out.elem_type)) return e;
    return ReadSize(out.size);
  }
  Error ReadListEnd() override { return {}; }
  Error ReadSetBegin(thrift::TListHeader& out) override { return ReadListBegin(out); }
  Error ReadSetEnd() override { return {}; }
  // A failed read leaves b at 0, so v becomes false along with the error.
  Error ReadBool(bool& v) override {
    int8_t b = 0;
    Error e = ReadByte(b);
    v = b != 0;
    return e;
  }
  Error ReadByte(int8_t& v) override { return t_.ReadAll(reinterpret_cast<char*>(&v), 1); }
  Error ReadI16(int16_t& v) override { return Get(v); }
  Error ReadI32(int32_t& v) override { return Get(v); }
  Error ReadI64(int64_t& v) override { return Get(v); }
  // Reverses WriteDouble: the eight bytes are the double's bit pattern, copied back unchanged.
  Error ReadDouble(double& v) override {
    int64_t bits = 0;
    if (Error e = Get(bits)) return e;
    std::memcpy(&v, &bits, 8);
    return {};
  }
  // Reads at most 4096 bytes per step, so a length of 5000 takes chunks of 4096 and 904. If a read
  // fails, v keeps the bytes appended so far.
  Error ReadString(std::string& v) override {
    int32_t n = 0;
    if (Error e = ReadSize(n)) return e;
    // Grow as bytes arrive: a length on the wire is not a reservation.
    v.clear();
    char buf[4096];
    while (n > 0) {
      size_t chunk = std::min<size_t>(static_cast<size_t>(n), sizeof buf);
      if (Error e = t_.ReadAll(buf, chunk)) return e;
      v.append(buf, chunk);
      n -= static_cast<int32_t>(chunk);
    }
    return {};
  }
  Error ReadBinary(std::string& v) override { return ReadString(v); }

  // Starts at depth 0; a value nested 64 levels deep fails with a depth-limit error.
  Error Skip(int8_t type) override { return SkipDepth(type, 0); }
  Error Flush() override { return t_.Flush(); }
  thrift::TTransport& Transport() override { return t_; }

 private:
  // Writes the low n bytes of v, most significant first: Put(0x0102, 2) yields 0x01 then 0x02.
  Error Put(uint64_t v, int n) {
    char buf[8];
    for (int i = 0; i < n; ++i) buf[i] = static_cast<char>(v >> (8 * (n - 1 - i)));
    return t_.Write(buf, static_cast<size_t>(n));
  }
  // Rebuilds a big-endian value: bytes 0xFF 0xFE read as an int16 give 0xFFFE, which converts to
  // -2. If the read fails the buffer stays zeroed, so v becomes 0.
  template <typename T>
  Error Get(T& v) {
    unsigned char buf[sizeof(T)] = {};
    Error e = t_.ReadAll(reinterpret_cast<char*>(buf), sizeof(T));
    uint64_t u = 0;
    for (size_t i = 0; i < sizeof(T); ++i) u = (u << 8) | buf[i];
    v = static_cast<T>(u);
    return e;
  }
  // Every string length and container count goes through here, so a negative one fails before any
  // bytes are read or any loop runs.
  Error ReadSize(int32_t& n) {
    if (Error e = ReadI32(n)) return e;
    if (n < 0) {
      return thrift::ProtocolException(thrift::protocol_error::kNegativeSize,
                                       "Invalid data length");
    }
    return {};
  }
  // Consumes one value of the given type without keeping it, recursing into struct fields, map
  // keys and values, and list or set elements.
  Error SkipDepth(int8_t type, int depth) {
    if (depth >= 64) {
      return thrift::ProtocolException(thrift::protocol_error::kDepthLimit,
                                       "Depth limit exceeded");
    }
    switch (type) {
      case thrift::T_BOOL:
      case thrift::T_BYTE: {
        int8_t v;
        return ReadByte(v);
      }
      case thrift::T_I16: {
        int16_t v;
        return ReadI16(v);
      }
      case thrift::T_I32: {
        int32_t v;
        return ReadI32(v);
      }
      // Both are eight bytes, so a double is skipped by reading it as an integer.
      case thrift::T_I64:
      case thrift::T_DOUBLE: {
        int64_t v;
        return ReadI64(v);
      }
      case thrift::T_STRING: {
        std::string v;
        return ReadString(v);
      }
      // Fields are skipped until the stop byte, with each nested value one level deeper.
      case thrift::T_STRUCT:
        for (;;) {
          thrift::TFieldHeader h;
          if (Error e = ReadFieldBegin(h)) return e;
          if (h.type == thrift::T_STOP) return {};
          if (Error e = SkipDepth(h.type, depth + 1)) return e;
        }
      case thrift::T_MAP: {
        thrift::TMapHeader h;
        if (Error e = ReadMapBegin(h)) return e;
        for (int32_t i = 0; i < h.size; ++i) {
          if (Error e = SkipDepth(h.key_type, depth + 1)) return e;
          if (Error e = SkipDepth(h.value_type, depth + 1)) return e;
        }
        return {};
      }
      case thrift::T_SET:
      case thrift::T_LIST: {
        thrift::TListHeader h;
        if (Error e = ReadListBegin(h)) return e;
        for (int32_t i = 0; i < h.size; ++i) {
          if (Error e = SkipDepth(h.elem_type, depth + 1)) return e;
        }
        return {};
      }
      default:
        return thrift::ProtocolException(thrift::protocol_error::kInvalidData,
                                         "unknown data type " + std::to_string(type));
    }
  }

  // A reference, so the transport must outlive this protocol.
  thrift::TTransport& t_;
};

}  // namespace brenvoll::hbase::testing

#endif  // BRENVOLL_HBASE_TEST_PROTOCOL_H_
