// An in-memory TTransport: writes append, reads consume from the front. For tests,
// benchmarks and building messages in memory. Always open. One caller at a time.
#ifndef BRENVOLL_THRIFT_MEMORY_TRANSPORT_H_
#define BRENVOLL_THRIFT_MEMORY_TRANSPORT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "thrift/protocol.h"

namespace brenvoll::thrift {

class TMemoryBuffer final : public TTransport {
 public:
  TMemoryBuffer() = default;
  // Starts with `bytes` waiting to be read.
  explicit TMemoryBuffer(std::string bytes) : data_(std::move(bytes)) {}

  bool IsOpen() const override { return true; }
  Error Open() override { return Error(); }
  Error Close() override { return Error(); }
  // Reading more than is there consumes what is there and fails with END_OF_FILE "EOF".
  Error ReadAll(char* buf, size_t len) override;
  Error Write(const char* buf, size_t len) override;
  Error Flush() override { return Error(); }

  // The bytes written and not yet read.
  std::string_view Bytes() const { return std::string_view(data_).substr(pos_); }
  size_t Available() const { return data_.size() - pos_; }
  // Takes the unread bytes out, leaving the buffer empty.
  std::string TakeBytes();
  // Drops everything, keeping the memory for reuse.
  void Reset() {
    data_.clear();
    pos_ = 0;
  }

 private:
  std::string data_;
  size_t pos_ = 0;
};

}  // namespace brenvoll::thrift

#endif  // BRENVOLL_THRIFT_MEMORY_TRANSPORT_H_
