// Running a real child process for integration tests: argv (argv[0] chosen freely),
// working directory, extra or removed environment variables, captured stdout/stderr
// and exit status. Also a bounded poll for what a child or peer is to do.
#ifndef BRENVOLL_TESTS_SUPPORT_SUBPROCESS_H_
#define BRENVOLL_TESTS_SUPPORT_SUBPROCESS_H_

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brenvoll::testutil {

struct ProcessOptions {
  std::string program;            // file to execute
  std::vector<std::string> argv;  // argv[0] first; empty means {program}
  std::string cwd;                // empty: inherit
  // Variables to set; a value of std::nullopt removes the variable.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdin_text;
  // The child is killed when the thread that started it ends, so that a parent that
  // aborts or is killed leaves no child behind.
  bool dies_with_parent = false;
};

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs to completion (killed after `limit`).
ProcessResult RunProcess(const ProcessOptions& opts,
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

// A child left running, with its output collected into files until Stop().
class BackgroundProcess {
 public:
  explicit BackgroundProcess(const ProcessOptions& opts);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Output so far.
  std::string Out() const;
  std::string Err() const;
  // Waits until stdout (or stderr) contains `needle`; false on timeout or exit.
  bool WaitForOutput(const std::string& needle, std::chrono::milliseconds limit,
                     bool on_stderr = false) const;
  // Waits for exit; nullopt on timeout.
  std::optional<ProcessResult> Wait(std::chrono::milliseconds limit);
  // SIGTERM, then SIGKILL; returns what it printed.
  ProcessResult Stop();

 private:
  pid_t pid_ = -1;
  std::string out_path_, err_path_;
  std::optional<ProcessResult> done_;
};

// Polls `cond` until true or `limit` passes.
template <typename F>
bool WaitUntil(F cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    struct timespec ts {
      0, 5'000'000
    };
    nanosleep(&ts, nullptr);
  }
  return cond();
}

}  // namespace brenvoll::testutil

#endif  // BRENVOLL_TESTS_SUPPORT_SUBPROCESS_H_
