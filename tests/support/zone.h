// Tests that switch the local time zone: a scope that sets TZ and a fixture, both
// putting back the zone that was there before. Not thread-safe (TZ is process-wide);
// for single-threaded tests only.
#ifndef BRENVOLL_TESTS_SUPPORT_ZONE_H_
#define BRENVOLL_TESTS_SUPPORT_ZONE_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace brenvoll::testutil {

// Sets TZ (when `tz` is given) for the life of the object, then restores it.
class LocalZone {
 public:
  explicit LocalZone(const char* tz = nullptr) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    if (tz) Set(tz);
  }
  ~LocalZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

  static void Set(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// A fixture whose tests may call Zone() freely; the zone is restored after each test.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_.emplace(); }
  void TearDown() override { saved_.reset(); }
  static void Zone(const char* tz) { LocalZone::Set(tz); }

 private:
  std::optional<LocalZone> saved_;
};

}  // namespace brenvoll::testutil

#endif  // BRENVOLL_TESTS_SUPPORT_ZONE_H_
