/*
 * Maps each log level to its lowercase text, with a numbered fallback for levels that have no
 * name.
 */
#include "log/level.h"

namespace brenvoll::log {

std::string LevelText(Level level) {
  switch (level) {
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kWarn:
      return "warn";
    case Level::kError:
      return "error";
    case Level::kDPanic:
      return "dpanic";
    case Level::kPanic:
      return "panic";
    case Level::kFatal:
      return "fatal";
  }
  // Any int8_t value outside the named cases falls through the switch to here, so Level{7} gives
  // "Level(7)".
  return "Level(" + std::to_string(static_cast<int>(level)) + ")";
}

}  // namespace brenvoll::log
