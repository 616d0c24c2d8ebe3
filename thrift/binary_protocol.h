// The Thrift binary protocol over any TTransport: big-endian integers, i32-length
// strings, strict or old-style message headers. One caller at a time per protocol.
#ifndef BRENVOLL_THRIFT_BINARY_PROTOCOL_H_
#define BRENVOLL_THRIFT_BINARY_PROTOCOL_H_

#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "thrift/protocol.h"

namespace brenvoll::thrift {

class TBinaryProtocol final : public TProtocol {
 public:
  // How far Skip descends into nested values.
  static constexpr int kMaxSkipDepth = 64;
  // A string or container length from the wire reserves at most this much memory up
  // front; beyond it memory grows only as bytes actually arrive.
  static constexpr size_t kReadChunk = 64 * 1024;
  // The longest message name a header may carry; a longer one is refused as soon as its
  // length is read (SIZE_LIMIT), before any byte of it is waited for. Real names are
  // short: a length past this means the bytes are no header, as when one stray byte
  // ahead of an old-form header makes its first word a length of over a gigabyte.
  static constexpr size_t kMaxMessageName = 64 * 1024;

  // strict_write: message headers carry the version word (0x80010000 | type).
  // strict_read: a header without the version word is refused; otherwise both forms
  // are read.
  explicit TBinaryProtocol(std::shared_ptr<TTransport> transport, bool strict_read = false,
                           bool strict_write = true);

  // Starts the message at the transport (TTransport::BeginMessage), then writes the
  // header.
  Error WriteMessageBegin(std::string_view name, int32_t type, int32_t seqid) override;
  Error WriteMessageEnd() override { return Error(); }
  Error WriteStructBegin(std::string_view) override { return Error(); }
  Error WriteStructEnd() override { return Error(); }
  Error WriteFieldBegin(std::string_view, int8_t type, int16_t id) override {
    char buf[3] = {static_cast<char>(type), static_cast<char>(static_cast<uint16_t>(id) >> 8),
                   static_cast<char>(id)};
    return t_->WriteBuffered(buf, sizeof buf);
  }
  Error WriteFieldEnd() override { return Error(); }
  Error WriteFieldStop() override { return WriteByte(T_STOP); }
  Error WriteMapBegin(int8_t key_type, int8_t value_type, int32_t size) override;
  Error WriteMapEnd() override { return Error(); }
  Error WriteListBegin(int8_t elem_type, int32_t size) override;
  Error WriteListEnd() override { return Error(); }
  Error WriteSetBegin(int8_t elem_type, int32_t size) override;
  Error WriteSetEnd() override { return Error(); }
  Error WriteBool(bool v) override { return WriteByte(v ? 1 : 0); }
  Error WriteByte(int8_t v) override {
    char c = static_cast<char>(v);
    return t_->WriteBuffered(&c, 1);
  }
  Error WriteI16(int16_t v) override { return WriteBig(static_cast<uint16_t>(v)); }
  Error WriteI32(int32_t v) override { return WriteBig(static_cast<uint32_t>(v)); }
  Error WriteI64(int64_t v) override { return WriteBig(static_cast<uint64_t>(v)); }
  Error WriteDouble(double v) override;
  // The length, then the bytes: two writes.
  Error WriteString(std::string_view v) override {
    // The wire cannot carry more than an i32 length; refuse rather than truncate.
    if (v.size() > static_cast<size_t>(INT32_MAX)) return TooLong();
    if (Error e = WriteI32(static_cast<int32_t>(v.size())); !e.ok()) return e;
    if (v.empty()) return Error();
    return t_->WriteBuffered(v.data(), v.size());
  }
  Error WriteBinary(std::string_view v) override { return WriteString(v); }

  Error ReadMessageBegin(TMessageHeader& out) override;
  Error ReadMessageEnd() override { return Error(); }
  Error ReadStructBegin() override { return Error(); }
  Error ReadStructEnd() override { return Error(); }
  Error ReadFieldBegin(TFieldHeader& out) override {
    out.name.clear();
    return ReadFieldType(out.type, out.id);
  }
  // ReadFieldBegin without the name, which the binary wire never carries.
  [[gnu::always_inline]] Error ReadFieldType(int8_t& type, int16_t& id) {
    id = 0;
    if (const char* p = t_->PeekBuffered(3)) {
      type = static_cast<int8_t>(p[0]);
      if (type == T_STOP) {
        t_->ConsumeBuffered(1);
        return Error();
      }
      id = static_cast<int16_t>(
          static_cast<uint16_t>(static_cast<uint8_t>(p[1]) << 8 | static_cast<uint8_t>(p[2])));
      t_->ConsumeBuffered(3);
      return Error();
    }
    if (Error e = ReadByte(type); !e.ok()) return e;
    if (type == T_STOP) return Error();
    return ReadI16(id);
  }
  Error ReadFieldEnd() override { return Error(); }
  Error ReadMapBegin(TMapHeader& out) override;
  Error ReadMapEnd() override { return Error(); }
  Error ReadListBegin(TListHeader& out) override;
  Error ReadListEnd() override { return Error(); }
  Error ReadSetBegin(TListHeader& out) override;
  Error ReadSetEnd() override { return Error(); }
  Error ReadBool(bool& v) override {
    int8_t b = 0;
    Error e = ReadByte(b);
    v = b != 0;
    return e;
  }
  Error ReadByte(int8_t& v) override {
    char c = 0;
    Error e = t_->ReadBuffered(&c, 1);
    v = !e.ok() ? 0 : static_cast<int8_t>(c);
    return e;
  }
  Error ReadI16(int16_t& v) override { return ReadBig(v); }
  Error ReadI32(int32_t& v) override { return ReadBig(v); }
  Error ReadI64(int64_t& v) override { return ReadBig(v); }
  Error ReadDouble(double& v) override;
  Error ReadString(std::string& v) override {
    std::string_view view;
    Error e = ReadStringView(view, v);
    if (e.ok() && view.data() != v.data()) v.assign(view);
    return e;
  }
  // Reads a string without copying it when its bytes are all in the transport's buffer:
  // `view` then points there (valid until the next read). Otherwise the bytes are read
  // into `scratch` and `view` shows them; on failure `scratch` holds what was read.
  [[gnu::always_inline]] Error ReadStringView(std::string_view& view, std::string& scratch) {
    int32_t len = 0;
    if (Error e = ReadSize(len); !e.ok()) {
      scratch.clear();
      view = scratch;
      return e;
    }
    if (const char* p = t_->PeekBuffered(static_cast<size_t>(len))) {
      t_->ConsumeBuffered(static_cast<size_t>(len));
      view = std::string_view(p, static_cast<size_t>(len));
      return Error();
    }
    Error e = ReadBody(static_cast<size_t>(len), scratch);
    view = scratch;
    return e;
  }
  Error ReadBinary(std::string& v) override { return ReadString(v); }
  // The unread bytes the transport holds already (TTransport::BufferedReadBytes).
  size_t BufferedReadBytes() const { return t_->BufferedReadBytes(); }

  Error Skip(int8_t type) override;

  Error Flush() override { return transport_->Flush(); }
  TTransport& Transport() override { return *transport_; }

 private:
  // Integers travel big-endian.
  template <typename U>
  Error WriteBig(U v) {
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    return t_->WriteBuffered(reinterpret_cast<const char*>(&v), sizeof v);
  }
  template <typename S>
  Error ReadBig(S& v) {
    using U = std::make_unsigned_t<S>;
    U be = 0;
    Error e = t_->ReadBuffered(reinterpret_cast<char*>(&be), sizeof be);
    if constexpr (std::endian::native == std::endian::little) be = std::byteswap(be);
    v = !e.ok() ? 0 : static_cast<S>(be);
    return e;
  }
  Error ReadSize(int32_t& size) {
    if (Error e = ReadI32(size); !e.ok()) return e;
    if (size < 0) return InvalidLength();
    return Error();
  }
  static Error InvalidLength();
  static Error TooLong();
  // Reads a message name of `len` bytes (len >= 0), refusing one past kMaxMessageName.
  Error ReadMessageName(int32_t len, std::string& name);
  // Reads `len` bytes into v, growing it chunk by chunk.
  Error ReadBody(size_t len, std::string& v);
  Error SkipBytes(size_t len);
  Error SkipValue(int8_t type, int depth);

  std::shared_ptr<TTransport> transport_;
  TTransport* t_;  // transport_.get(), for the per-value paths
  bool strict_read_;
  bool strict_write_;
};

class TBinaryProtocolFactory final : public TProtocolFactory {
 public:
  explicit TBinaryProtocolFactory(bool strict_read = false, bool strict_write = true)
      : strict_read_(strict_read), strict_write_(strict_write) {}
  std::unique_ptr<TProtocol> GetProtocol(std::shared_ptr<TTransport> transport) override;

 private:
  bool strict_read_;
  bool strict_write_;
};

}  // namespace brenvoll::thrift

#endif  // BRENVOLL_THRIFT_BINARY_PROTOCOL_H_
