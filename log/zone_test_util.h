// Tests that switch the local time zone: a fixture that restores TZ afterwards.
// Not thread-safe (TZ is process-wide); for single-threaded tests only.
#ifndef BRENVOLL_LOG_ZONE_TEST_UTIL_H_
#define BRENVOLL_LOG_ZONE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace brenvoll::log {

class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace brenvoll::log

#endif  // BRENVOLL_LOG_ZONE_TEST_UTIL_H_
