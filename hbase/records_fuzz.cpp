// Feeds arbitrary bytes to Read of every record: the first byte picks the record, the
// rest is the message. A record that reads must write, and its bytes must read and
// write again to the same bytes. Built twice: the data records and the call records,
// seeded from the byte examples of the record tests (fuzz_seeds/records, .../call_records).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "hbase/hbase_record_list.h"
#include "hbase/hbase_service_types.h"
#include "thrift/binary_protocol.h"
#include "thrift/memory_transport.h"

namespace {

using namespace brenvoll;
using namespace brenvoll::hbase;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Reads one record as a reader makes it; on success gives its bytes as written.
template <typename T>
bool ReadWrite(std::string_view in, std::string& out, bool must_read) {
  auto buf = std::make_shared<thrift::TMemoryBuffer>(std::string(in));
  thrift::TBinaryProtocol p(buf);
  auto r = thrift::detail::Fresh<T>::Make();
  Error e = r->Read(p);
  (void)r->String();
  if (!e.ok()) {
    Check(!must_read);
    return false;
  }
  auto w = std::make_shared<thrift::TMemoryBuffer>();
  thrift::TBinaryProtocol q(w);
  if (Error we = r->Write(q); !we.ok()) {
    // Only a union read with no or both fields cannot be written back.
    Check(we.kind() == ErrorKind::kPlain && we.text().find("write union") != std::string::npos);
    return false;
  }
  out = std::string(w->Bytes());
  return true;
}

template <typename T>
void Run(std::string_view in) {
  std::string once;
  if (!ReadWrite<T>(in, once, false)) return;
  std::string twice;
  Check(ReadWrite<T>(once, twice, true));
  Check(once == twice);
}

using Runner = void (*)(std::string_view);
#define BRENVOLL_RUNNER(T) &Run<T>,
constexpr Runner kRunners[] = {
#ifdef BRENVOLL_FUZZ_CALL_RECORDS
    BRENVOLL_HBASE_HBASE_CALL_RECORDS(BRENVOLL_RUNNER)
#else
    BRENVOLL_HBASE_HBASE_DATA_RECORDS(BRENVOLL_RUNNER)
#endif
};
#undef BRENVOLL_RUNNER

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr size_t kCount = sizeof kRunners / sizeof kRunners[0];
  kRunners[data[0] % kCount](std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  return 0;
}
