// Helpers for the HBase record tests: encode/decode over the binary protocol and memory buffer,
// the three-cell example row, and a protocol that fails its Nth operation; the hex
// fixtures come from tests/support/hex.h. Test code and benchmarks only.
#ifndef BRENVOLL_TESTS_SUPPORT_HBASE_RECORDS_H_
#define BRENVOLL_TESTS_SUPPORT_HBASE_RECORDS_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "hbase/hbase_types.h"
#include "tests/support/hex.h"
#include "thrift/binary_protocol.h"
#include "thrift/exceptions.h"
#include "thrift/memory_transport.h"
#include "thrift/protocol.h"

namespace brenvoll::testutil {

// A memory buffer holding `input` with the binary protocol (strict write) on it.
struct Wire {
  explicit Wire(std::string input = {})
      : buffer(std::make_shared<thrift::TMemoryBuffer>(std::move(input))), protocol(buffer) {}
  std::string Bytes() const { return std::string(buffer->Bytes()); }
  std::shared_ptr<thrift::TMemoryBuffer> buffer;
  thrift::TBinaryProtocol protocol;
};

struct Encoded {
  Error error;
  std::string bytes;
};

template <typename T>
Encoded Encode(const T& record) {
  Wire w;
  Error e = record.Write(w.protocol);
  return {e, w.Bytes()};
}

// Reads one record from `bytes`; `left` gets the count of bytes not consumed.
template <typename T>
Error Decode(std::string_view bytes, T& record, size_t* left = nullptr) {
  Wire w{std::string(bytes)};
  Error e = record.Read(w.protocol);
  if (left) *left = w.buffer->Available();
  return e;
}

// A cell with family, qualifier and value.
inline std::shared_ptr<hbase::TColumnValue> Cell(std::string f, std::string q, std::string v) {
  auto c = std::make_shared<hbase::TColumnValue>();
  c->Family = std::move(f);
  c->Qualifier = std::move(q);
  c->Value = std::move(v);
  return c;
}

// The three-cell row of the access-layer examples under `row`: info:age "23",
// info:name "quillaver", info:sex "n".
inline hbase::TPut ThreeCellPut(std::string row) {
  hbase::TPut put;
  put.Row = std::move(row);
  put.ColumnValues.emplace();
  for (auto [q, v] : {std::pair{"age", "23"}, {"name", "quillaver"}, {"sex", "n"}}) {
    put.ColumnValues->push_back(Cell("info", q, v));
  }
  return put;
}

// A deferred read of `hex` into a copy of `record`, for tables of read cases.
template <typename T>
auto ReadOf(T record, const char* hex) {
  return [record, hex]() mutable { return Decode(Unhex(hex), record); };
}

inline const char kInjected[] = "injected failure";

// Delegates to a real protocol and fails its Nth operation (counting from 1) with a
// transport exception TIMED_OUT, so every step of a record's reader or writer can be
// made to fail, also the steps that put no bytes on the wire.
class FailingProtocol : public thrift::TProtocol {
 public:
  FailingProtocol(thrift::TProtocol& inner, int fail_at) : inner_(inner), fail_at_(fail_at) {}
  int calls() const { return calls_; }

#define BRENVOLL_FAIL_OR(call)                                                        \
  if (++calls_ == fail_at_) {                                                         \
    return thrift::TransportException(thrift::transport_error::kTimedOut, kInjected); \
  }                                                                                   \
  return inner_.call
  Error WriteMessageBegin(std::string_view n, int32_t t, int32_t s) override {
    BRENVOLL_FAIL_OR(WriteMessageBegin(n, t, s));
  }
  Error WriteMessageEnd() override { BRENVOLL_FAIL_OR(WriteMessageEnd()); }
  Error WriteStructBegin(std::string_view n) override { BRENVOLL_FAIL_OR(WriteStructBegin(n)); }
  Error WriteStructEnd() override { BRENVOLL_FAIL_OR(WriteStructEnd()); }
  Error WriteFieldBegin(std::string_view n, int8_t t, int16_t id) override {
    BRENVOLL_FAIL_OR(WriteFieldBegin(n, t, id));
  }
  Error WriteFieldEnd() override { BRENVOLL_FAIL_OR(WriteFieldEnd()); }
  Error WriteFieldStop() override { BRENVOLL_FAIL_OR(WriteFieldStop()); }
  Error WriteMapBegin(int8_t k, int8_t v, int32_t n) override {
    BRENVOLL_FAIL_OR(WriteMapBegin(k, v, n));
  }
  Error WriteMapEnd() override { BRENVOLL_FAIL_OR(WriteMapEnd()); }
  Error WriteListBegin(int8_t e, int32_t n) override { BRENVOLL_FAIL_OR(WriteListBegin(e, n)); }
  Error WriteListEnd() override { BRENVOLL_FAIL_OR(WriteListEnd()); }
  Error WriteSetBegin(int8_t e, int32_t n) override { BRENVOLL_FAIL_OR(WriteSetBegin(e, n)); }
  Error WriteSetEnd() override { BRENVOLL_FAIL_OR(WriteSetEnd()); }
  Error WriteBool(bool v) override { BRENVOLL_FAIL_OR(WriteBool(v)); }
  Error WriteByte(int8_t v) override { BRENVOLL_FAIL_OR(WriteByte(v)); }
  Error WriteI16(int16_t v) override { BRENVOLL_FAIL_OR(WriteI16(v)); }
  Error WriteI32(int32_t v) override { BRENVOLL_FAIL_OR(WriteI32(v)); }
  Error WriteI64(int64_t v) override { BRENVOLL_FAIL_OR(WriteI64(v)); }
  Error WriteDouble(double v) override { BRENVOLL_FAIL_OR(WriteDouble(v)); }
  Error WriteString(std::string_view v) override { BRENVOLL_FAIL_OR(WriteString(v)); }
  Error WriteBinary(std::string_view v) override { BRENVOLL_FAIL_OR(WriteBinary(v)); }
  Error ReadMessageBegin(thrift::TMessageHeader& o) override {
    BRENVOLL_FAIL_OR(ReadMessageBegin(o));
  }
  Error ReadMessageEnd() override { BRENVOLL_FAIL_OR(ReadMessageEnd()); }
  Error ReadStructBegin() override { BRENVOLL_FAIL_OR(ReadStructBegin()); }
  Error ReadStructEnd() override { BRENVOLL_FAIL_OR(ReadStructEnd()); }
  Error ReadFieldBegin(thrift::TFieldHeader& o) override { BRENVOLL_FAIL_OR(ReadFieldBegin(o)); }
  Error ReadFieldEnd() override { BRENVOLL_FAIL_OR(ReadFieldEnd()); }
  Error ReadMapBegin(thrift::TMapHeader& o) override { BRENVOLL_FAIL_OR(ReadMapBegin(o)); }
  Error ReadMapEnd() override { BRENVOLL_FAIL_OR(ReadMapEnd()); }
  Error ReadListBegin(thrift::TListHeader& o) override { BRENVOLL_FAIL_OR(ReadListBegin(o)); }
  Error ReadListEnd() override { BRENVOLL_FAIL_OR(ReadListEnd()); }
  Error ReadSetBegin(thrift::TListHeader& o) override { BRENVOLL_FAIL_OR(ReadSetBegin(o)); }
  Error ReadSetEnd() override { BRENVOLL_FAIL_OR(ReadSetEnd()); }
  Error ReadBool(bool& v) override { BRENVOLL_FAIL_OR(ReadBool(v)); }
  Error ReadByte(int8_t& v) override { BRENVOLL_FAIL_OR(ReadByte(v)); }
  Error ReadI16(int16_t& v) override { BRENVOLL_FAIL_OR(ReadI16(v)); }
  Error ReadI32(int32_t& v) override { BRENVOLL_FAIL_OR(ReadI32(v)); }
  Error ReadI64(int64_t& v) override { BRENVOLL_FAIL_OR(ReadI64(v)); }
  Error ReadDouble(double& v) override { BRENVOLL_FAIL_OR(ReadDouble(v)); }
  Error ReadString(std::string& v) override { BRENVOLL_FAIL_OR(ReadString(v)); }
  Error ReadBinary(std::string& v) override { BRENVOLL_FAIL_OR(ReadBinary(v)); }
  Error Skip(int8_t t) override { BRENVOLL_FAIL_OR(Skip(t)); }
  Error Flush() override { BRENVOLL_FAIL_OR(Flush()); }
#undef BRENVOLL_FAIL_OR
  thrift::TTransport& Transport() override { return inner_.Transport(); }

 private:
  thrift::TProtocol& inner_;
  int fail_at_;
  int calls_ = 0;
};

}  // namespace brenvoll::testutil

#endif  // BRENVOLL_TESTS_SUPPORT_HBASE_RECORDS_H_
