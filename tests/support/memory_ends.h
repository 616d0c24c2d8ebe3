// A client's end of a connection kept in memory: what it writes goes to one buffer, what
// it reads comes from another, so a test drives a generated client and a dispatch with
// no socket between them. One caller at a time, like the buffers.
#ifndef BRENVOLL_TESTS_SUPPORT_MEMORY_ENDS_H_
#define BRENVOLL_TESTS_SUPPORT_MEMORY_ENDS_H_

#include <cstddef>
#include <memory>
#include <utility>

#include "thrift/memory_transport.h"
#include "thrift/transport.h"
#include "utils/error.h"

namespace brenvoll::testutil {

// Calls go to `calls`, replies come from `replies`.
class ClientEnd : public thrift::TTransport {
 public:
  ClientEnd(std::shared_ptr<thrift::TMemoryBuffer> calls,
            std::shared_ptr<thrift::TMemoryBuffer> replies)
      : calls_(std::move(calls)), replies_(std::move(replies)) {}
  bool IsOpen() const override { return true; }
  Error Open() override { return Error(); }
  Error Close() override { return Error(); }
  Error ReadAll(char* buf, size_t len) override { return replies_->ReadAll(buf, len); }
  Error Write(const char* buf, size_t len) override { return calls_->Write(buf, len); }
  Error Flush() override { return Error(); }

 private:
  std::shared_ptr<thrift::TMemoryBuffer> calls_;
  std::shared_ptr<thrift::TMemoryBuffer> replies_;
};

}  // namespace brenvoll::testutil

#endif  // BRENVOLL_TESTS_SUPPORT_MEMORY_ENDS_H_
