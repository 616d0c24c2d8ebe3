// Log levels and their texts. Plain values; safe everywhere.
#ifndef BRENVOLL_LOG_LEVEL_H_
#define BRENVOLL_LOG_LEVEL_H_

#include <cstdint>
#include <string>

namespace brenvoll::log {

// Any int8_t is a level; the named ones are those the logger knows.
enum class Level : int8_t {
  kDebug = -1,
  kInfo = 0,
  kWarn = 1,
  kError = 2,
  kDPanic = 3,
  kPanic = 4,
  kFatal = 5,
};

// "debug" … "fatal"; "Level(n)" for any other number.
std::string LevelText(Level level);

}  // namespace brenvoll::log

#endif  // BRENVOLL_LOG_LEVEL_H_
