#include "bench/support/server_process.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/subprocess.h"
#include "utils/os_error.h"

namespace brenvoll::bench {
namespace {

using testutil::BackgroundProcess;

// Generous: a loaded machine may take a while to start a program.
constexpr auto kStartLimit = std::chrono::seconds(30);

[[noreturn]] void Quit(const std::string& name, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
  std::exit(1);
}

// The CPUs of each side, both empty when the process may run on too few to split.
struct CpuSplit {
  std::vector<int> benchmark;  // the lower half of the CPUs allowed
  std::vector<int> server;     // the upper half
  int allowed = 0;             // how many CPUs the process may run on
};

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

// "0-3", "0,2,5-7".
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

// Pins the calling thread, and so what it starts from now on, to `cpus`.
void PinTo(const std::string& name, const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) {
    Quit(name, utils::OsError("pin to CPUs", CpuList(cpus), errno).text());
  }
}

// The port of a "port N" line, 0 for any other line.
int PortOf(std::string_view line) {
  constexpr std::string_view kPrefix = "port ";
  if (!line.starts_with(kPrefix)) return 0;
  int port = 0;
  const char* end = line.data() + line.size();
  auto [ptr, ec] = std::from_chars(line.data() + kPrefix.size(), end, port);
  if (ec != std::errc() || ptr != end || port <= 0 || port > 65535) return 0;
  return port;
}

std::string ExitText(const testutil::ProcessResult& r) {
  if (r.signal != 0) return "was killed by signal " + std::to_string(r.signal);
  return "exited with status " + std::to_string(r.exit_code);
}

}  // namespace

int StartTestServer(const std::string& name, const std::vector<std::string>& args) {
  // Static: stopped by the exit handlers, whichever way the program returns or exits.
  static std::unique_ptr<BackgroundProcess> server;
  static int port = 0;
  if (server) return port;
  const char* pin = std::getenv(kPinVariable);
  const std::string pin_text = pin ? pin : "0";
  if (pin_text != "0" && pin_text != "1") {
    Quit(name, std::string(kPinVariable) + " is \"" + pin_text + "\": 0 or 1 were expected");
  }
  const CpuSplit split = pin_text == "1" ? SplitCpus() : CpuSplit{};

  testutil::ProcessOptions opts;
  opts.program = BRENVOLL_HBASE_TEST_SERVER;
  opts.argv = {opts.program, "--port", "0"};
  opts.argv.insert(opts.argv.end(), args.begin(), args.end());
  opts.dies_with_parent = true;
  const std::string not_started = "the test server did not start: ";
  if (access(opts.program.c_str(), X_OK) != 0) {
    Quit(name, not_started + utils::OsError("run", opts.program, errno).text());
  }
  // The child takes the CPUs of the thread that starts it.
  if (!split.server.empty()) PinTo(name, split.server);
  try {
    server = std::make_unique<BackgroundProcess>(opts);
  } catch (const std::exception& e) {
    Quit(name, not_started + e.what());
  }
  if (!split.benchmark.empty()) PinTo(name, split.benchmark);

  // Its first line says where it listens.
  std::optional<testutil::ProcessResult> ended;
  const bool has_line = testutil::WaitUntil(
      [&] {
        if (server->Out().find('\n') != std::string::npos) return true;
        ended = server->Wait(std::chrono::milliseconds(0));
        return ended.has_value();
      },
      kStartLimit);
  const std::string out = server->Out();
  const std::string line = out.substr(0, out.find('\n'));
  if (!has_line || ended) {
    Quit(name,
         not_started + opts.program +
             (ended ? " " + ExitText(*ended) + " before it printed its port"
                    : " printed no port within " + std::to_string(kStartLimit.count()) + " s") +
             (out.empty() ? "" : " (it printed \"" + out + "\")") +
             (server->Err().empty() ? "" : "; stderr: " + server->Err()));
  }
  port = PortOf(line);
  if (port == 0)
    Quit(name, not_started + opts.program + " printed \"" + line + "\" instead of its port");

  const std::string where =
      "test server pid " + std::to_string(server->pid()) + " on 127.0.0.1:" + std::to_string(port);
  if (pin_text == "0") {
    std::fprintf(stderr, "%s: %s, unpinned (%s=1 pins it)\n", name.c_str(), where.c_str(),
                 kPinVariable);
  } else if (split.server.empty()) {
    std::fprintf(stderr, "%s: %s, unpinned: %d CPUs allowed, pinning needs %d\n", name.c_str(),
                 where.c_str(), split.allowed, kMinCpusToPin);
  } else {
    std::fprintf(stderr, "%s: %s pinned to CPUs %s, benchmark to CPUs %s\n", name.c_str(),
                 where.c_str(), CpuList(split.server).c_str(), CpuList(split.benchmark).c_str());
  }
  return port;
}

}  // namespace brenvoll::bench
