// Feeds arbitrary bytes to the binary protocol's readers and Skip. The input drives
// itself: each step reads an operation byte from the same stream. Every value read
// must survive a write and a second read unchanged. The seeds in fuzz_seeds/ are the
// byte examples of the protocol tests in this form.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "thrift/binary_protocol.h"
#include "thrift/memory_transport.h"

namespace {

using brenvoll::Error;
using namespace brenvoll::thrift;

// A failed check aborts the process, which the fuzzer reports as a crash for this input.
void Check(bool ok) {
  if (!ok) std::abort();
}

// Writes v through the member pointer `write` into a new buffer and reads it back through `read`.
// The value must come back equal and the buffer must end up empty.
template <typename T, typename W, typename R>
void RoundTrip(const T& v, W write, R read) {
  auto buf = std::make_shared<TMemoryBuffer>();
  TBinaryProtocol p(buf);
  Check((p.*write)(v).ok());
  T back{};
  Check((p.*read)(back).ok());
  // Doubles are compared by their bytes, so a NaN (unequal to itself under ==) can pass, while 0.0
  // read back as -0.0 fails.
  if constexpr (std::is_same_v<T, double>) {
    Check(std::memcmp(&v, &back, sizeof v) == 0);
  } else {
    Check(back == v);
  }
  Check(buf->Available() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no first byte to choose the read mode, so it does nothing.
  if (size == 0) return 0;
  // Only the low bit of the first byte is used, as strict_read; the protocol reads the bytes that
  // follow it.
  bool strict_read = data[0] & 1;
  auto buf = std::make_shared<TMemoryBuffer>(
      std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  TBinaryProtocol p(buf, strict_read, true);

  // At most 64 operations run per input. The loop also ends once no operation byte is left.
  for (int step = 0; step < 64; ++step) {
    int8_t op = 0;
    if (!p.ReadByte(op).ok()) break;
    Error e;
    // The cast to uint8_t keeps the remainder non-negative: byte -9 becomes 247, and 247 % 12 is
    // 7, which reads an i64. Results 10 and 11 both go to the default case.
    switch (static_cast<uint8_t>(op) % 12) {
      case 0: {
        TMessageHeader h;
        if ((e = p.ReadMessageBegin(h)).ok()) {
          auto out = std::make_shared<TMemoryBuffer>();
          TBinaryProtocol w(out);
          Check(w.WriteMessageBegin(h.name, h.type, h.seqid).ok());
          TMessageHeader back;
          Check(w.ReadMessageBegin(back).ok());
          // Only the low 8 bits of the message type have to survive the write and the second read.
          Check(back.name == h.name && back.seqid == h.seqid &&
                (back.type & 0xff) == (h.type & 0xff));
        }
        break;
      }
      // Field headers and bools are only read; nothing is written back for them.
      case 1: {
        TFieldHeader h;
        e = p.ReadFieldBegin(h);
        break;
      }
      case 2: {
        TListHeader h;
        // Any list header that reads without error must carry a size of zero or more.
        if ((e = p.ReadListBegin(h)).ok()) Check(h.size >= 0);
        break;
      }
      case 3: {
        TMapHeader h;
        if ((e = p.ReadMapBegin(h)).ok()) Check(h.size >= 0);
        break;
      }
      case 4: {
        bool v;
        e = p.ReadBool(v);
        break;
      }
      case 5: {
        int16_t v;
        if ((e = p.ReadI16(v)).ok()) RoundTrip(v, &TProtocol::WriteI16, &TProtocol::ReadI16);
        break;
      }
      case 6: {
        int32_t v;
        if ((e = p.ReadI32(v)).ok()) RoundTrip(v, &TProtocol::WriteI32, &TProtocol::ReadI32);
        break;
      }
      case 7: {
        int64_t v;
        if ((e = p.ReadI64(v)).ok()) RoundTrip(v, &TProtocol::WriteI64, &TProtocol::ReadI64);
        break;
      }
      case 8: {
        double v;
        if ((e = p.ReadDouble(v)).ok())
          RoundTrip(v, &TProtocol::WriteDouble, &TProtocol::ReadDouble);
        break;
      }
      case 9: {
        std::string v;
        if ((e = p.ReadBinary(v)).ok()) {
          std::string_view view = v;
          auto out = std::make_shared<TMemoryBuffer>();
          TBinaryProtocol w(out);
          Check(w.WriteBinary(view).ok());
          std::string back;
          // The bytes written back must read back identical, whatever they contain.
          Check(w.ReadBinary(back).ok() && back == v);
        }
        break;
      }
      default: {
        int8_t type = 0;
        // The type byte comes from the input, so Skip meets unknown types and deep nesting.
        if ((e = p.ReadByte(type)).ok()) e = p.Skip(type);
        break;
      }
    }
    // Every failure must carry a text. The first failure ends the run for this input.
    if (!e.ok()) {
      Check(!e.text().empty());
      break;
    }
  }
  return 0;
}
