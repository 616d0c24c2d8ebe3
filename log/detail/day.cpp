#include "log/detail/day.h"

#include <cstdio>

namespace brenvoll::log::detail {
namespace {

// The local date of `t` as one comparable number, yyyymmdd.
long DateKey(time_t t) {
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return (tm.tm_year + 1900L) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

}  // namespace

std::string DayFilePath(std::string_view root, time_t now) {
  struct tm tm {};
  localtime_r(&now, &tm);
  char date[32];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  std::string path(root);
  path.append("/Runtime/").append(date).append(".log");
  return path;
}

time_t NextLocalMidnight(time_t now) {
  struct tm tm;
  if (localtime_r(&now, &tm) == nullptr) return now + 86400;
  const long today = DateKey(now);
  // The calendar does the day arithmetic; mktime resolves the zone's offset then.
  tm.tm_mday += 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  if (t > now && DateKey(t) > today && DateKey(t - 1) == today) return t;

  // Midnight does not exist on that day (the clocks jump over it) or mktime chose
  // badly: the first second whose local date is past today, found by bisection.
  time_t lo = now, hi = now + 2 * 86400;  // DateKey(lo) == today < DateKey(hi)
  while (hi - lo > 1) {
    time_t mid = lo + (hi - lo) / 2;
    if (DateKey(mid) > today) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}

}  // namespace brenvoll::log::detail
