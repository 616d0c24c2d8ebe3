// A small program that sets up the process logger the way rowprobe does and then
// logs: argv[1] ticks (default 1), argv[2] milliseconds apart (default 0), or, with
// argv[1] "until", ticks argv[3] milliseconds apart until the clock reads the Unix
// time argv[2]. Each tick is one debug and one info entry. Prints "still running" at
// the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "config/settings.h"
#include "log/logger.h"

int main(int argc, char** argv) {
  using namespace brenvoll;
  config::NewConfig("config", "conf");
  log::InitLogger("example-Rowprobe");
  const bool until = argc > 1 && std::string(argv[1]) == "until";
  const int first = until ? 2 : 1;  // where the limit and the interval stand
  const long limit = argc > first ? std::atol(argv[first]) : 1;
  const int interval_ms = argc > first + 1 ? std::atoi(argv[first + 1]) : 0;
  for (long i = 0; until ? std::time(nullptr) < limit : i < limit; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
    log::Debug("debug tick", "i", i);
    log::Info("tick", "i", i);
  }
  std::puts("still running");
  return 0;
}
