// The Thrift binary protocol over any TTransport: big-endian integers, i32-length
// strings, strict or old-style message headers. One caller at a time per protocol.
#ifndef BRENVOLL_THRIFT_BINARY_PROTOCOL_H_
#define BRENVOLL_THRIFT_BINARY_PROTOCOL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "thrift/protocol.h"

namespace brenvoll::thrift {

class TBinaryProtocol final : public TProtocol {
 public:
  // How far Skip descends into nested values.
  static constexpr int kMaxSkipDepth = 64;
  // A string or container length from the wire reserves at most this much memory up
  // front; beyond it memory grows only as bytes actually arrive.
  static constexpr size_t kReadChunk = 64 * 1024;

  // strict_write: message headers carry the version word (0x80010000 | type).
  // strict_read: a header without the version word is refused; otherwise both forms
  // are read.
  explicit TBinaryProtocol(std::shared_ptr<TTransport> transport, bool strict_read = false,
                           bool strict_write = true);

  Error WriteMessageBegin(std::string_view name, int32_t type, int32_t seqid) override;
  Error WriteMessageEnd() override { return Error(); }
  Error WriteStructBegin(std::string_view) override { return Error(); }
  Error WriteStructEnd() override { return Error(); }
  Error WriteFieldBegin(std::string_view name, int8_t type, int16_t id) override;
  Error WriteFieldEnd() override { return Error(); }
  Error WriteFieldStop() override;
  Error WriteMapBegin(int8_t key_type, int8_t value_type, int32_t size) override;
  Error WriteMapEnd() override { return Error(); }
  Error WriteListBegin(int8_t elem_type, int32_t size) override;
  Error WriteListEnd() override { return Error(); }
  Error WriteSetBegin(int8_t elem_type, int32_t size) override;
  Error WriteSetEnd() override { return Error(); }
  Error WriteBool(bool v) override;
  Error WriteByte(int8_t v) override;
  Error WriteI16(int16_t v) override;
  Error WriteI32(int32_t v) override;
  Error WriteI64(int64_t v) override;
  Error WriteDouble(double v) override;
  Error WriteString(std::string_view v) override;
  Error WriteBinary(std::string_view v) override { return WriteString(v); }

  Error ReadMessageBegin(TMessageHeader& out) override;
  Error ReadMessageEnd() override { return Error(); }
  Error ReadStructBegin() override { return Error(); }
  Error ReadStructEnd() override { return Error(); }
  Error ReadFieldBegin(TFieldHeader& out) override;
  Error ReadFieldEnd() override { return Error(); }
  Error ReadMapBegin(TMapHeader& out) override;
  Error ReadMapEnd() override { return Error(); }
  Error ReadListBegin(TListHeader& out) override;
  Error ReadListEnd() override { return Error(); }
  Error ReadSetBegin(TListHeader& out) override;
  Error ReadSetEnd() override { return Error(); }
  Error ReadBool(bool& v) override;
  Error ReadByte(int8_t& v) override;
  Error ReadI16(int16_t& v) override;
  Error ReadI32(int32_t& v) override;
  Error ReadI64(int64_t& v) override;
  Error ReadDouble(double& v) override;
  Error ReadString(std::string& v) override;
  Error ReadBinary(std::string& v) override { return ReadString(v); }

  Error Skip(int8_t type) override;

  Error Flush() override { return transport_->Flush(); }
  TTransport& Transport() override { return *transport_; }

 private:
  Error ReadSize(int32_t& size);
  // Reads `len` bytes into v, growing it chunk by chunk.
  Error ReadBody(size_t len, std::string& v);
  Error SkipBytes(size_t len);
  Error SkipValue(int8_t type, int depth);

  std::shared_ptr<TTransport> transport_;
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
