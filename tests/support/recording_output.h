// A log output that keeps every line in memory, for tests that read what a logger
// wrote. It locks on its own, so a test can read it while loggers write. Test code only
// (link brenvoll_test_support).
#ifndef BRENVOLL_TESTS_SUPPORT_RECORDING_OUTPUT_H_
#define BRENVOLL_TESTS_SUPPORT_RECORDING_OUTPUT_H_

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/output.h"
#include "tests/support/files.h"
#include "utils/error.h"

namespace brenvoll::testutil {

class RecordingOutput : public log::Output {
 public:
  Error Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    text_.append(line);
    return {};
  }

  Error Sync() override {
    std::lock_guard lock(mu_);
    ++syncs_;
    return {};
  }

  // Everything written so far, in order.
  std::string Text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

  // The lines written so far, without their line feeds.
  std::vector<std::string> Lines() const { return SplitLines(Text()); }

  int syncs() const {
    std::lock_guard lock(mu_);
    return syncs_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
  int syncs_ = 0;
};

}  // namespace brenvoll::testutil

#endif  // BRENVOLL_TESTS_SUPPORT_RECORDING_OUTPUT_H_
