// Local calendar days for the daily log file: the day file's path and the instant the
// next local day starts. Read the local zone; safe from any thread.
#ifndef BRENVOLL_LOG_DETAIL_DAY_H_
#define BRENVOLL_LOG_DETAIL_DAY_H_

#include <ctime>
#include <string>
#include <string_view>

namespace brenvoll::log::detail {

// `root` + "/Runtime/" + the local date of `now` as YYYY-MM-DD + ".log".
std::string DayFilePath(std::string_view root, time_t now);

// The first second of the local calendar day after the one holding `now`: the next
// local midnight, also on days of 23 or 25 hours, and always later than `now`.
time_t NextLocalMidnight(time_t now);

}  // namespace brenvoll::log::detail

#endif  // BRENVOLL_LOG_DETAIL_DAY_H_
