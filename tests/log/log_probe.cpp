// A small program that sets up the process logger the way rowprobe does and then
// logs: argv[1] ticks (default 1), argv[2] milliseconds apart (default 0), or, with
// argv[1] "until", ticks on the wall clock's multiples of argv[3] milliseconds (so
// one falls on midnight itself) until the clock reads the Unix time argv[2]. Each
// tick is one debug and one info entry. With argv[1] "fill" it
// logs "before", fills the file system that holds Runtime/, logs one long "torn"
// entry that only part fits of, frees the space again and logs "after".
// Prints "still running" at the end.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "config/settings.h"
#include "log/init.h"
#include "log/logger.h"
#include "utils/path.h"

namespace {

// Writes a file in `dir` until the file system is full; returns its path.
std::string FillFileSystem(const std::string& dir) {
  const std::string path = dir + "/filler";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) std::abort();
  static const char block[4096] = {};
  // Whole blocks first, then single bytes fill the last page too (bounded: a small
  // test file system is a few dozen pages).
  for (int i = 0; i < 1'000'000 && ::write(fd, block, sizeof block) > 0; ++i) {
  }
  for (int i = 0; i < 8192 && ::write(fd, block, 1) > 0; ++i) {
  }
  ::close(fd);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace brenvoll;
  config::NewConfig("config", "conf");
  log::InitLogger("example-Rowprobe");
  if (argc > 1 && std::string(argv[1]) == "fill") {
    log::Info("before");
    const std::string filler = FillFileSystem(utils::GetPath() + "/Runtime");
    log::Info("torn", "pad", std::string(16384, 'x'));
    ::unlink(filler.c_str());
    log::Info("after");
    std::puts("still running");
    return 0;
  }
  const bool until = argc > 1 && std::string(argv[1]) == "until";
  const int first = until ? 2 : 1;  // where the limit and the interval stand
  const long limit = argc > first ? std::atol(argv[first]) : 1;
  const int interval_ms = argc > first + 1 ? std::atoi(argv[first + 1]) : 0;
  const std::chrono::milliseconds interval(interval_ms);
  for (long i = 0; until ? std::time(nullptr) < limit : i < limit; ++i) {
    if (i > 0 && until && interval_ms > 0) {
      const auto since_epoch = std::chrono::floor<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch());
      std::this_thread::sleep_until(
          std::chrono::system_clock::time_point(since_epoch - since_epoch % interval + interval));
    } else if (i > 0) {
      std::this_thread::sleep_for(interval);
    }
    log::Debug("debug tick", "i", i);
    log::Info("tick", "i", i);
  }
  std::puts("still running");
  // Under libfaketime's clock that moves at every reading ("i" in FAKETIME), its
  // exit handler unmaps the shared counter while the rotation task may be reading
  // the clock; leaving without exit handlers keeps that from crashing the run.
  if (const char* fake = std::getenv("FAKETIME"); fake != nullptr && std::strstr(fake, " i")) {
    std::fflush(stdout);
    std::_Exit(0);
  }
  return 0;
}
