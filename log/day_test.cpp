// The day file's name and the next local midnight across daylight-saving changes.
#include "log/detail/day.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "tests/support/zone.h"

namespace brenvoll::log::detail {
namespace {

using testutil::ZoneTest;

class DayTest : public ZoneTest {
 protected:
  // The instant of a local wall time (first occurrence), for the case tables.
  static time_t Local(int y, int mo, int d, int h, int mi, int s) {
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return mktime(&tm);
  }
  static std::string Text(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[64];
    strftime(buf, sizeof buf, "%F %T %z", &tm);
    return buf;
  }
};

TEST_F(DayTest, NextLocalMidnight) {
  struct Case {
    const char* tz;
    int y, mo, d, h, mi, s;
    std::string want;
    long hours;  // length of the day that ends at the answer, when the start is its 00:00
  } cases[] = {
      {"Europe/Berlin", 2026, 12, 15, 10, 7, 7, "2026-12-16 00:00:00 +0100", 0},
      {"Europe/Berlin", 2026, 12, 15, 23, 59, 59, "2026-12-16 00:00:00 +0100", 0},
      // At midnight itself the wait is a whole day, never zero.
      {"Europe/Berlin", 2026, 12, 16, 0, 0, 0, "2026-12-17 00:00:00 +0100", 24},
      // 29 March 2026 has 23 hours, 25 October 2026 has 25.
      {"Europe/Berlin", 2026, 3, 29, 0, 0, 0, "2026-03-30 00:00:00 +0200", 23},
      {"Europe/Berlin", 2026, 3, 29, 1, 59, 59, "2026-03-30 00:00:00 +0200", 0},
      {"Europe/Berlin", 2026, 3, 29, 23, 59, 59, "2026-03-30 00:00:00 +0200", 0},
      {"Europe/Berlin", 2026, 10, 25, 0, 0, 0, "2026-10-26 00:00:00 +0100", 25},
      {"Europe/Berlin", 2026, 10, 25, 2, 30, 0, "2026-10-26 00:00:00 +0100", 0},
      {"Europe/Berlin", 2026, 10, 25, 23, 59, 59, "2026-10-26 00:00:00 +0100", 0},
      {"Europe/Berlin", 2026, 12, 31, 12, 0, 0, "2027-01-01 00:00:00 +0100", 0},
      {"Europe/Berlin", 2028, 2, 28, 12, 0, 0, "2028-02-29 00:00:00 +0100", 0},
      {"UTC", 2026, 6, 30, 23, 0, 0, "2026-07-01 00:00:00 +0000", 0},
      // Clocks jumped over midnight here: the day started at 01:00.
      {"America/Sao_Paulo", 2018, 11, 3, 12, 0, 0, "2018-11-04 01:00:00 -0200", 0},
      {"America/Havana", 2026, 3, 7, 23, 59, 0, "2026-03-08 01:00:00 -0400", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    Zone(c.tz);
    const time_t start = Local(c.y, c.mo, c.d, c.h, c.mi, c.s);
    const time_t next = NextLocalMidnight(start);
    EXPECT_EQ(Text(next), c.want) << c.tz << " from " << Text(start);
    EXPECT_GT(next, start);
    if (c.hours) {
      EXPECT_EQ(next - start, c.hours * 3600) << Text(start);
    }
  }
}

TEST_F(DayTest, DayFilePathUsesTheLocalDate) {
  Zone("Asia/Shanghai");
  const time_t t = 1797354000;  // 2026-12-15 17:00 UTC, already the 16th in Shanghai
  EXPECT_EQ(DayFilePath("/srv/app", t), "/srv/app/Runtime/2026-12-16.log");
  Zone("UTC");
  EXPECT_EQ(DayFilePath("/srv/app", t), "/srv/app/Runtime/2026-12-15.log");
  EXPECT_EQ(DayFilePath("/srv/app", 0), "/srv/app/Runtime/1970-01-01.log");
}

}  // namespace
}  // namespace brenvoll::log::detail
