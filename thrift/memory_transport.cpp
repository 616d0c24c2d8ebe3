#include "thrift/memory_transport.h"

#include <cstring>

namespace brenvoll::thrift {

Error TMemoryBuffer::ReadAll(char* buf, size_t len) {
  size_t avail = data_.size() - pos_;
  size_t n = len < avail ? len : avail;
  if (n > 0) std::memcpy(buf, data_.data() + pos_, n);
  pos_ += n;
  if (pos_ == data_.size()) Reset();  // keeps a read/write cycle from growing for ever
  if (n < len) return TransportException(transport_error::kEndOfFile, "EOF");
  return Error();
}

Error TMemoryBuffer::Write(const char* buf, size_t len) {
  data_.append(buf, len);
  return Error();
}

std::string TMemoryBuffer::TakeBytes() {
  std::string out = data_.substr(pos_);
  Reset();
  return out;
}

}  // namespace brenvoll::thrift
