// The process logger's set-up from the settings, and its rotation at midnight: the
// current `Logger` and `Sugar` of log/logger.h are what these make.
//
//   brenvoll::config::NewConfig("config", "conf");
//   brenvoll::log::InitLogger("my-service");
//   brenvoll::log::Info("started");
#ifndef BRENVOLL_LOG_INIT_H_
#define BRENVOLL_LOG_INIT_H_

#include <string_view>

namespace brenvoll::log {

// Sets up the process logger: the "Runtime" directory and the day file under the
// program directory, the level from "system.debug" (default "true"; SYSTEM_DEBUG
// overrides), outputs day file and standard error; then starts the rotation task.
// Failures are printed as lines on standard output and set-up goes on. A rotation
// task that cannot be started is reported on standard error; the first entry of each
// new day then makes the switch. Call once, after config::NewConfig. `serviceaName`
// is not used; it keeps the interface's own spelling, which no caller sees.
void InitLogger(std::string_view serviceaName);

// The rotation task's body; never returns. At every local midnight it opens the new
// day's file and makes a logger writing to that file alone current.
[[noreturn]] void updateLogFile();

}  // namespace brenvoll::log

#endif  // BRENVOLL_LOG_INIT_H_
