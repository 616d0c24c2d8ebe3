// The Thrift runtime's protocol seam over a TTransport, and the factory that makes one
// per transport. Generated records and the service client speak only through TProtocol.
// Not safe for concurrent use: one caller at a time per protocol.
#ifndef BRENVOLL_THRIFT_PROTOCOL_H_
#define BRENVOLL_THRIFT_PROTOCOL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Includers of this header (generated code among them) also get the transport and the
// exception kinds from it.
#include "thrift/exceptions.h"
#include "thrift/transport.h"
#include "utils/error.h"

namespace brenvoll::thrift {

// Wire type codes.
enum TType : int8_t {
  T_STOP = 0,
  T_VOID = 1,
  T_BOOL = 2,
  T_BYTE = 3,
  T_DOUBLE = 4,
  T_I16 = 6,
  T_I32 = 8,
  T_I64 = 10,
  T_STRING = 11,
  T_STRUCT = 12,
  T_MAP = 13,
  T_SET = 14,
  T_LIST = 15,
};

enum TMessageType : int32_t {
  T_CALL = 1,
  T_REPLY = 2,
  T_EXCEPTION = 3,
  T_ONEWAY = 4,
};

struct TMessageHeader {
  std::string name;
  int32_t type = 0;  // TMessageType, or any number the peer sent
  int32_t seqid = 0;
};

struct TFieldHeader {
  std::string name;  // never on the binary wire: always empty there
  int8_t type = T_STOP;
  int16_t id = 0;
};

struct TListHeader {
  int8_t elem_type = T_STOP;
  int32_t size = 0;
};

struct TMapHeader {
  int8_t key_type = T_STOP;
  int8_t value_type = T_STOP;
  int32_t size = 0;
};

class TBinaryProtocol;

// Reads fill their out-parameter as far as they got; on failure it holds what was read
// before the failure (zero where nothing was), which some error texts print.
class TProtocol {
 public:
  virtual ~TProtocol() = default;

  // This protocol as the binary protocol, when it is one (else null): generated code
  // calls it directly, without a virtual call per value.
  TBinaryProtocol* AsBinary() const { return binary_; }

  virtual Error WriteMessageBegin(std::string_view name, int32_t type, int32_t seqid) = 0;
  virtual Error WriteMessageEnd() = 0;
  virtual Error WriteStructBegin(std::string_view name) = 0;
  virtual Error WriteStructEnd() = 0;
  virtual Error WriteFieldBegin(std::string_view name, int8_t type, int16_t id) = 0;
  virtual Error WriteFieldEnd() = 0;
  virtual Error WriteFieldStop() = 0;
  virtual Error WriteMapBegin(int8_t key_type, int8_t value_type, int32_t size) = 0;
  virtual Error WriteMapEnd() = 0;
  virtual Error WriteListBegin(int8_t elem_type, int32_t size) = 0;
  virtual Error WriteListEnd() = 0;
  virtual Error WriteSetBegin(int8_t elem_type, int32_t size) = 0;
  virtual Error WriteSetEnd() = 0;
  virtual Error WriteBool(bool v) = 0;
  virtual Error WriteByte(int8_t v) = 0;
  virtual Error WriteI16(int16_t v) = 0;
  virtual Error WriteI32(int32_t v) = 0;
  virtual Error WriteI64(int64_t v) = 0;
  virtual Error WriteDouble(double v) = 0;
  // Thrift "string" (text) and "binary" (bytes): the same on this wire.
  virtual Error WriteString(std::string_view v) = 0;
  virtual Error WriteBinary(std::string_view v) = 0;

  virtual Error ReadMessageBegin(TMessageHeader& out) = 0;
  virtual Error ReadMessageEnd() = 0;
  virtual Error ReadStructBegin() = 0;
  virtual Error ReadStructEnd() = 0;
  virtual Error ReadFieldBegin(TFieldHeader& out) = 0;
  virtual Error ReadFieldEnd() = 0;
  virtual Error ReadMapBegin(TMapHeader& out) = 0;
  virtual Error ReadMapEnd() = 0;
  virtual Error ReadListBegin(TListHeader& out) = 0;
  virtual Error ReadListEnd() = 0;
  virtual Error ReadSetBegin(TListHeader& out) = 0;
  virtual Error ReadSetEnd() = 0;
  virtual Error ReadBool(bool& v) = 0;
  virtual Error ReadByte(int8_t& v) = 0;
  virtual Error ReadI16(int16_t& v) = 0;
  virtual Error ReadI32(int32_t& v) = 0;
  virtual Error ReadI64(int64_t& v) = 0;
  virtual Error ReadDouble(double& v) = 0;
  virtual Error ReadString(std::string& v) = 0;
  virtual Error ReadBinary(std::string& v) = 0;

  // Skips one value of type `type`, nested values included (at most 64 levels:
  // deeper is a protocol exception DEPTH_LIMIT "Depth limit exceeded").
  virtual Error Skip(int8_t type) = 0;

  virtual Error Flush() = 0;
  virtual TTransport& Transport() = 0;

 protected:
  TBinaryProtocol* binary_ = nullptr;
};

class TProtocolFactory {
 public:
  virtual ~TProtocolFactory() = default;
  virtual std::unique_ptr<TProtocol> GetProtocol(std::shared_ptr<TTransport> transport) = 0;
};

}  // namespace brenvoll::thrift

#endif  // BRENVOLL_THRIFT_PROTOCOL_H_
