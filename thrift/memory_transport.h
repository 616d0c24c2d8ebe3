// An in-memory TTransport: writes append, reads consume from the front. For tests,
// benchmarks and building messages in memory. Always open. One caller at a time.
#ifndef BRENVOLL_THRIFT_MEMORY_TRANSPORT_H_
#define BRENVOLL_THRIFT_MEMORY_TRANSPORT_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "thrift/transport.h"
#include "utils/error.h"

namespace brenvoll::thrift {

class TMemoryBuffer final : public TTransport {
 public:
  TMemoryBuffer() = default;
  // Starts with `bytes` waiting to be read.
  explicit TMemoryBuffer(std::string_view bytes);
  TMemoryBuffer(const TMemoryBuffer&) = delete;
  TMemoryBuffer& operator=(const TMemoryBuffer&) = delete;

  bool IsOpen() const override { return true; }
  Error Open() override { return Error(); }
  Error Close() override { return Error(); }
  // Reading more than is there consumes what is there and fails with END_OF_FILE "EOF".
  Error ReadAll(char* buf, size_t len) override;
  Error Write(const char* buf, size_t len) override;
  Error Flush() override { return Error(); }

  // The bytes written and not yet read.
  std::string_view Bytes() const {
    return rpos_ ? std::string_view(rpos_, static_cast<size_t>(wpos_ - rpos_)) : std::string_view();
  }
  size_t Available() const { return static_cast<size_t>(wpos_ - rpos_); }
  // Takes the unread bytes out, leaving the buffer empty.
  std::string TakeBytes();
  // Drops everything, keeping the memory for reuse.
  void Reset() { rpos_ = rend_ = wpos_ = data_.get(); }

 private:
  // [rpos_, wpos_) holds the unread bytes. Writes through the window move only wpos_;
  // the read window's end catches up in Write and ReadAll.
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
};

}  // namespace brenvoll::thrift

#endif  // BRENVOLL_THRIFT_MEMORY_TRANSPORT_H_
