/*
 * Runs a program as a child process with its stdout and stderr captured in temporary files and its
 * stdin fed from a pipe, either to completion through RunProcess or in the background through
 * BackgroundProcess. The constructor spawns the child; Wait polls waitpid without blocking every 2
 * ms until the limit; Stop sends SIGTERM, waits up to five seconds, then sends SIGKILL and reaps
 * with a blocking wait. The first result is cached in done_, so later calls to Wait and Stop, and
 * the destructor, return it without reaping again; the destructor also stops an unfinished child
 * and deletes both files.
 */
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tests/support/files.h"

namespace brenvoll::testutil {

namespace {

[[noreturn]] void Die(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Forks and execs with stdout/stderr sent to the given fds.
pid_t Spawn(const ProcessOptions& opts, int out_fd, int err_fd, int in_fd) {
  // The argument strings are built before fork, so the child only has to pass pointers to execv;
  // with no arguments, argv[0] is the program path.
  std::vector<std::string> args = opts.argv;
  if (args.empty()) args.push_back(opts.program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) Die("fork");
  // Child side: exit status 126 means chdir failed, 127 means exec failed or the parent was gone.
  if (pid == 0) {
    if (opts.dies_with_parent) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // PR_SET_PDEATHSIG only covers parent deaths that happen after it is set, so the parent pid
      // is compared to catch a death that came earlier.
      if (getppid() != parent) _exit(127);  // the parent ended before the line above
    }
    // The copies made by dup2 do not carry O_CLOEXEC, so they survive execv while the originals
    // close.
    if (in_fd >= 0) dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (const auto& [k, v] : opts.env) {
      // A variable given no value is removed from the child's environment; any other is
      // overwritten.
      if (v)
        setenv(k.c_str(), v->c_str(), 1);
      else
        unsetenv(k.c_str());
    }
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(126);
    execv(opts.program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

void FillStatus(int status, ProcessResult& r) {
  if (WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
}

std::string TempFile(const char* tag) {
  std::string tmpl =
      std::filesystem::temp_directory_path().string() + "/brenvoll-" + tag + "-XXXXXX";
  // mkstemp creates the file; it is closed here and reopened by path for the child.
  int fd = mkstemp(tmpl.data());
  if (fd < 0) Die("mkstemp");
  close(fd);
  return tmpl;
}

}  // namespace

ProcessResult RunProcess(const ProcessOptions& opts, std::chrono::milliseconds limit) {
  BackgroundProcess p(opts);
  if (auto r = p.Wait(limit)) return *r;
  return p.Stop();
}

BackgroundProcess::BackgroundProcess(const ProcessOptions& opts) {
  out_path_ = TempFile("out");
  err_path_ = TempFile("err");
  int out_fd = open(out_path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  int err_fd = open(err_path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  int in_fds[2] = {-1, -1};
  if (pipe2(in_fds, O_CLOEXEC) != 0) Die("pipe");
  pid_ = Spawn(opts, out_fd, err_fd, in_fds[0]);
  close(out_fd);
  close(err_fd);
  close(in_fds[0]);
  if (!opts.stdin_text.empty()) {
    ssize_t ignored = write(in_fds[1], opts.stdin_text.data(), opts.stdin_text.size());
    (void)ignored;
  }
  // Closing the write end gives the child end of file after stdin_text, or at once when that is
  // empty.
  close(in_fds[1]);
}

BackgroundProcess::~BackgroundProcess() {
  if (!done_) Stop();
  unlink(out_path_.c_str());
  unlink(err_path_.c_str());
}

std::string BackgroundProcess::Out() const { return ReadFile(out_path_); }
std::string BackgroundProcess::Err() const { return ReadFile(err_path_); }

bool BackgroundProcess::WaitForOutput(const std::string& needle, std::chrono::milliseconds limit,
                                      bool on_stderr) const {
  return WaitUntil([&] { return (on_stderr ? Err() : Out()).find(needle) != std::string::npos; },
                   limit);
}

std::optional<ProcessResult> BackgroundProcess::Wait(std::chrono::milliseconds limit) {
  if (done_) return done_;
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      ProcessResult res;
      FillStatus(status, res);
      res.out = Out();
      res.err = Err();
      done_ = res;
      return done_;
    }
    // On timeout the child keeps running and nothing is cached.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    struct timespec ts {
      0, 2'000'000
    };
    nanosleep(&ts, nullptr);
  }
}

ProcessResult BackgroundProcess::Stop() {
  if (done_) return *done_;
  kill(pid_, SIGTERM);
  // A child that ends within the grace period is reaped by Wait, which caches its result.
  if (auto r = Wait(std::chrono::seconds(5))) return *r;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  ProcessResult res;
  FillStatus(status, res);
  res.out = Out();
  res.err = Err();
  done_ = res;
  return res;
}

}  // namespace brenvoll::testutil
