// The JSON pieces of a log line: strings with the log format's escapes, numbers and
// the local time text. Pure functions; safe from any thread.
#ifndef BRENVOLL_LOG_DETAIL_JSON_H_
#define BRENVOLL_LOG_DETAIL_JSON_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace brenvoll::log::detail {

// `text` as a JSON string: \" \\ \t \n \r, \u00xx for the other control bytes,
// \ufffd for each byte that does not start valid UTF-8, everything else raw.
void AppendJsonString(std::string& out, std::string_view text);

void AppendInt(std::string& out, int64_t v);
void AppendUint(std::string& out, uint64_t v);
// Shortest text that reads back as `v`; NaN and infinities, which JSON has no number
// for, as the strings "NaN", "+Inf" and "-Inf".
void AppendFloat(std::string& out, double v);
void AppendFloat(std::string& out, float v);

// Local time as 2006-01-02T15:04:05.000+0100 ("Z" for a zero offset); digits past
// the millisecond are cut off.
void AppendTimeText(std::string& out, std::chrono::system_clock::time_point t);

}  // namespace brenvoll::log::detail

#endif  // BRENVOLL_LOG_DETAIL_JSON_H_
