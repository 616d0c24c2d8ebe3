#include "bench/support/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "utils/os_error.h"

namespace brenvoll::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Generous: a loaded machine may take a while to start a program.
constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kStopLimit = std::chrono::seconds(5);

cpu_set_t SetOf(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  return set;
}

std::string ExitText(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "stopped";
}

// Waits for the child until `limit` passes; true once it is reaped.
bool Reap(pid_t pid, Clock::duration limit, int* status) {
  const auto end = Clock::now() + limit;
  for (;;) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (Clock::now() >= end) return false;
    struct timespec ts {
      0, 10'000'000
    };
    nanosleep(&ts, nullptr);
  }
}

void Kill(pid_t pid) {
  int status = 0;
  kill(pid, SIGTERM);
  if (!Reap(pid, kStopLimit, &status)) {
    kill(pid, SIGKILL);
    Reap(pid, kStopLimit, &status);
  }
}

// The port of a "port N" line, 0 for any other line.
int PortOf(const std::string& line) {
  constexpr std::string_view kPrefix = "port ";
  if (line.rfind(kPrefix, 0) != 0) return 0;
  int port = 0;
  const char* begin = line.data() + kPrefix.size();
  const char* end = line.data() + line.size();
  auto [ptr, ec] = std::from_chars(begin, end, port);
  if (ec != std::errc() || ptr != end || port <= 0 || port > 65535) return 0;
  return port;
}

}  // namespace

CpuSplit SplitCpus() {
  CpuSplit split;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return split;
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  split.allowed = static_cast<int>(cpus.size());
  if (split.allowed < kMinCpusToPin) return split;
  const size_t half = cpus.size() / 2;
  split.benchmark.assign(cpus.begin(), cpus.begin() + half);
  split.server.assign(cpus.begin() + half, cpus.end());
  return split;
}

std::string CpuList(const std::vector<int>& cpus) {
  std::string out;
  for (size_t i = 0; i < cpus.size();) {
    size_t j = i;
    while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(cpus[i]);
    if (j > i) out += '-' + std::to_string(cpus[j]);
    i = j + 1;
  }
  return out;
}

Result<std::unique_ptr<ServerProcess>> ServerProcess::Start(const std::string& program,
                                                            const std::vector<std::string>& args,
                                                            const CpuSplit& split) {
  if (access(program.c_str(), X_OK) != 0) {
    return Fail(utils::OsError("run", program, errno));
  }
  // Everything the child needs is made before the fork: after it, only system calls.
  std::vector<std::string> words = {program, "--port", "0"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const bool pin = !split.server.empty();
  const cpu_set_t server_cpus = SetOf(split.server);
  const cpu_set_t benchmark_cpus = SetOf(split.benchmark);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    const int err = errno;
    return Fail(Error::Os(err, "pipe: " + utils::OsReason(err)));
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    close(out[0]);
    close(out[1]);
    return Fail(utils::OsError("fork for", program, err));
  }
  if (pid == 0) {
    // Gone with the thread that started it, whichever way that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(out[1], STDOUT_FILENO);
    if (pin) sched_setaffinity(0, sizeof server_cpus, &server_cpus);
    execv(argv[0], argv.data());
    const char* why = strerror(errno);
    (void)!write(STDERR_FILENO, "exec failed: ", 13);
    (void)!write(STDERR_FILENO, why, strlen(why));
    (void)!write(STDERR_FILENO, "\n", 1);
    _exit(127);
  }
  close(out[1]);

  // Its first line says where it listens.
  std::string line;
  const auto end = Clock::now() + kStartLimit;
  for (;;) {
    if (size_t nl = line.find('\n'); nl != std::string::npos) {
      line.resize(nl);
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) {
      Kill(pid);
      close(out[0]);
      return Fail(Error::Plain(program + " printed no port within " +
                               std::to_string(kStartLimit.count()) + " s"));
    }
    struct pollfd p = {out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
      const int err = errno;
      Kill(pid);
      close(out[0]);
      return Fail(utils::OsError("poll the output of", program, err));
    }
    char buf[256];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) {
      line.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      int status = 0;
      if (!Reap(pid, kStopLimit, &status)) Kill(pid);
      close(out[0]);
      return Fail(Error::Plain(program + " " + ExitText(status) + " before it printed its port" +
                               (line.empty() ? "" : " (it printed \"" + line + "\")")));
    } else if (errno != EINTR && errno != EAGAIN) {
      const int err = errno;
      Kill(pid);
      close(out[0]);
      return Fail(utils::OsError("read the output of", program, err));
    }
  }
  const int port = PortOf(line);
  if (port == 0) {
    Kill(pid);
    close(out[0]);
    return Fail(Error::Plain(program + " printed \"" + line + "\" instead of its port"));
  }
  if (pin && sched_setaffinity(0, sizeof benchmark_cpus, &benchmark_cpus) != 0) {
    const int err = errno;
    Kill(pid);
    close(out[0]);
    return Fail(utils::OsError("pin the benchmark to CPUs", CpuList(split.benchmark), err));
  }
  return std::unique_ptr<ServerProcess>(new ServerProcess(pid, out[0], port));
}

ServerProcess::~ServerProcess() {
  Kill(pid_);
  close(out_fd_);
}

int StartTestServer(const std::string& name, const std::vector<std::string>& args) {
  // Static: stopped by the exit handlers, whichever way the program returns or exits.
  static std::unique_ptr<ServerProcess> server;
  if (server) return server->port();
  const char* pin = std::getenv(kPinVariable);
  const std::string pin_text = pin ? pin : "0";
  if (pin_text != "0" && pin_text != "1") {
    std::fprintf(stderr, "%s: %s is \"%s\": 0 or 1 were expected\n", name.c_str(), kPinVariable,
                 pin_text.c_str());
    std::exit(1);
  }
  const CpuSplit split = pin_text == "1" ? SplitCpus() : CpuSplit{};
  auto started = ServerProcess::Start(BRENVOLL_HBASE_TEST_SERVER, args, split);
  if (!started) {
    std::fprintf(stderr, "%s: the test server did not start: %s\n", name.c_str(),
                 started.error().text().c_str());
    std::exit(1);
  }
  server = std::move(*started);
  if (pin_text == "0") {
    std::fprintf(stderr, "%s: test server pid %d on 127.0.0.1:%d, unpinned (%s=1 pins it)\n",
                 name.c_str(), static_cast<int>(server->pid()), server->port(), kPinVariable);
  } else if (split.server.empty()) {
    std::fprintf(stderr,
                 "%s: test server pid %d on 127.0.0.1:%d, unpinned: %d CPUs allowed, "
                 "pinning needs %d\n",
                 name.c_str(), static_cast<int>(server->pid()), server->port(), split.allowed,
                 kMinCpusToPin);
  } else {
    std::fprintf(stderr,
                 "%s: test server pid %d on 127.0.0.1:%d pinned to CPUs %s, "
                 "benchmark to CPUs %s\n",
                 name.c_str(), static_cast<int>(server->pid()), server->port(),
                 CpuList(split.server).c_str(), CpuList(split.benchmark).c_str());
  }
  return server->port();
}

}  // namespace brenvoll::bench
