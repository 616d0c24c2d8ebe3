// Loads the settings as the example programs do and prints the values asked for:
//   config_probe [--path=DIR] [--name=NAME] [--default=KEY=VALUE]... [--watch] REQUEST...
//   config_probe --storm=KEY
// REQUEST is text:KEY, int:KEY, bool:KEY, env:KEY or envbool:KEY; each prints one
// line "REQUEST=VALUE". With --watch the answers are printed again whenever one changes.
// With --storm the probe prints "ready", then reads KEY as often as it can until it
// reads "end" (or a minute passes), and prints how many reads it made, how many were
// empty, and every other value that was not "v" and a number.
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/settings.h"

namespace {

using brenvoll::config::C;

std::string Answer(const std::string& request) {
  size_t colon = request.find(':');
  std::string kind = request.substr(0, colon);
  std::string key = colon == std::string::npos ? "" : request.substr(colon + 1);
  if (kind == "text") return C.load()->GetText(key);
  if (kind == "int") return std::to_string(C.load()->GetInteger(key));
  if (kind == "bool") return C.load()->GetBoolean(key) ? "true" : "false";
  if (kind == "env") return brenvoll::config::GetEnvConfig(key);
  if (kind == "envbool") return brenvoll::config::GetEnvConfigBool(key) ? "true" : "false";
  return "?";
}

std::string Answers(const std::vector<std::string>& requests) {
  std::string out;
  for (const auto& r : requests) out += r + "=" + Answer(r) + "\n";
  return out;
}

}  // namespace

int Storm(const std::string& key) {
  std::puts("ready");
  std::fflush(stdout);
  long reads = 0, empty = 0, changes = 0;
  std::string last, odd;
  const time_t until = time(nullptr) + 60;
  while (time(nullptr) < until) {
    for (int i = 0; i < 1000; ++i) {
      std::string v = C.load()->GetText(key);
      ++reads;
      if (v == last) continue;
      ++changes;
      if (v.empty()) {
        ++empty;
      } else if (v != "end" && (v.size() < 2 || v[0] != 'v' ||
                                v.find_first_not_of("0123456789", 1) != std::string::npos)) {
        odd += " " + v;
      }
      last = v;
      if (v == "end") {
        std::printf("reads=%ld changes=%ld empty=%ld odd=%s\n", reads, changes, empty, odd.c_str());
        return 0;
      }
    }
  }
  std::printf("no end: reads=%ld changes=%ld empty=%ld odd=%s\n", reads, changes, empty,
              odd.c_str());
  return 2;
}

int main(int argc, char** argv) {
  std::string path = "config", name = "conf";
  std::vector<std::pair<std::string, std::string>> defaults;
  std::vector<std::string> requests;
  bool watch = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("--path=")) {
      path = arg.substr(7);
    } else if (arg.starts_with("--name=")) {
      name = arg.substr(7);
    } else if (arg.starts_with("--default=")) {
      std::string kv = arg.substr(10);
      size_t eq = kv.find('=');
      defaults.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (arg == "--watch") {
      watch = true;
    } else if (arg.starts_with("--storm=")) {
      brenvoll::config::NewConfig(path, name);
      return Storm(arg.substr(8));
    } else {
      requests.push_back(arg);
    }
  }
  brenvoll::config::NewConfig(path, name);
  for (const auto& [k, v] : defaults) C.load()->SetDefaultValue(k, v);
  std::string last = Answers(requests);
  std::fputs(last.c_str(), stdout);
  std::fflush(stdout);
  while (watch) {
    struct timespec ts {
      0, 2'000'000
    };
    nanosleep(&ts, nullptr);
    std::string now = Answers(requests);
    if (now != last) {
      std::fputs(now.c_str(), stdout);
      std::fflush(stdout);
      last = std::move(now);
    }
  }
  return 0;
}
