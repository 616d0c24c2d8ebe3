#include "thrift/memory_transport.h"

#include <algorithm>
#include <cstring>

#include "thrift/exceptions.h"

namespace brenvoll::thrift {

TMemoryBuffer::TMemoryBuffer(std::string_view bytes) { (void)Write(bytes.data(), bytes.size()); }

Error TMemoryBuffer::ReadAll(char* buf, size_t len) {
  rend_ = wpos_;  // writes through the window do not move the read end
  size_t avail = Available();
  size_t n = std::min(len, avail);
  if (n > 0) std::memcpy(buf, rpos_, n);
  rpos_ += n;
  // Emptied: start again at the front, so a write/read cycle does not grow for ever.
  if (rpos_ == wpos_) Reset();
  if (n < len) return TransportException(transport_error::kEndOfFile, "EOF");
  return Error();
}

Error TMemoryBuffer::Write(const char* buf, size_t len) {
  if (len == 0) return Error();
  if (rpos_ == wpos_) Reset();
  if (len > static_cast<size_t>(wend_ - wpos_)) {
    // Keep the unread bytes only, at the front, with room for `len` more.
    size_t unread = Available();
    size_t need = unread + len;
    if (need <= capacity_) {
      std::memmove(data_.get(), rpos_, unread);
    } else {
      size_t cap = std::max({need, 2 * capacity_, size_t{256}});
      auto grown = std::make_unique_for_overwrite<char[]>(cap);
      if (unread > 0) std::memcpy(grown.get(), rpos_, unread);
      data_ = std::move(grown);
      capacity_ = cap;
    }
    rpos_ = data_.get();
    wpos_ = data_.get() + unread;
    wend_ = data_.get() + capacity_;
  }
  std::memcpy(wpos_, buf, len);
  wpos_ += len;
  rend_ = wpos_;
  return Error();
}

std::string TMemoryBuffer::TakeBytes() {
  std::string out(Bytes());
  Reset();
  return out;
}

}  // namespace brenvoll::thrift
