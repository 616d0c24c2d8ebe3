// The settings getters and parsers. GetEnvConfig and GetEnvConfigBool without an
// override, side by side with a bare std::getenv of the same variable name (the part
// that every call must pay), as ratios; "allocs" is heap allocations per call.
// Parsing: time per file of N keys (linear when the time per key stays flat as N
// grows), beside the library a user would call instead (nlohmann::json::parse,
// YAML::Load of yaml-cpp, toml::parse), and how far the resident memory rises while a
// 3.6 MB YAML list is parsed, against yaml-cpp's, per byte of the file
// ("peak_per_byte"), each in a child of its own.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <toml++/toml.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/support/alloc_counter.h"
#include "bench/support/ratio_reporter.h"
#include "config/detail/formats/formats.h"
#include "config/settings.h"

namespace brenvoll::config {
namespace {

Settings* Loaded() {
  static Settings* s = [] {
    const std::string dir = std::filesystem::temp_directory_path().string() + "/brenvoll-bench-" +
                            std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/conf.yaml") << "hbase:\n  Host: h.example\n  Port: 9090\n  PoolSum: 8\n"
                                         "system:\n  debug: true\n"
                                         "email: {host: m, port: 25, username: u, password: p}\n"
                                         "a: {b: {c: {d: deep}}}\n";
    auto* settings = new Settings();
    settings->SetConfigName("conf");
    settings->AddConfigPath(dir);
    if (!settings->ReadInConfig().ok()) std::abort();
    std::filesystem::remove_all(dir);
    return settings;
  }();
  return s;
}

void Allocs(benchmark::State& state, long before) {
  state.counters["allocs"] = benchmark::Counter(
      static_cast<double>(bench::AllocationCount() - before), benchmark::Counter::kAvgIterations);
}

void BM_GetEnvConfig(benchmark::State& state, const char* key) {
  C.store(Loaded());
  long before = bench::AllocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(GetEnvConfig(key));
  Allocs(state, before);
}
BENCHMARK_CAPTURE(BM_GetEnvConfig, two_parts, "hbase.Host");
BENCHMARK_CAPTURE(BM_GetEnvConfig, four_parts, "a.b.c.d");
BENCHMARK_CAPTURE(BM_GetEnvConfig, missing, "hbase.nothing");

void BM_GetEnvConfigBool(benchmark::State& state) {
  C.store(Loaded());
  long before = bench::AllocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(GetEnvConfigBool("system.debug"));
  Allocs(state, before);
}
BENCHMARK(BM_GetEnvConfigBool);

// The environment look-up alone, by the name that the getter above derives.
void BM_Getenv(benchmark::State& state, const char* name) {
  long before = bench::AllocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(std::getenv(name));
  Allocs(state, before);
}
BENCHMARK_CAPTURE(BM_Getenv, HBASE_HOST, "HBASE_HOST");
BENCHMARK_CAPTURE(BM_Getenv, A_B_C_D, "A_B_C_D");
BENCHMARK_CAPTURE(BM_Getenv, HBASE_NOTHING, "HBASE_NOTHING");
BENCHMARK_CAPTURE(BM_Getenv, SYSTEM_DEBUG, "SYSTEM_DEBUG");

void BM_GetText(benchmark::State& state) {
  Settings* s = Loaded();
  long before = bench::AllocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(s->GetText("hbase.Port"));
  Allocs(state, before);
}
BENCHMARK(BM_GetText);

// A file of `n` keys in one section.
std::string ManyKeys(const std::string& ext, int n) {
  std::string out = ext == "json" ? "{" : "";
  for (int i = 0; i < n; ++i) {
    std::string k = "key" + std::to_string(i), v = std::to_string(i);
    if (ext == "json") {
      if (i) out += ',';
      out += "\"" + k + "\": " + v;
    } else if (ext == "yaml") {
      out += k + ": " + v + "\n";
    } else {
      out += k + " = " + v + "\n";
    }
  }
  if (ext == "json") out += "}";
  return out;
}

void Parse(benchmark::State& state, const std::string& ext,
           const std::function<void(const std::string&)>& parse) {
  const std::string text = ManyKeys(ext, static_cast<int>(state.range(0)));
  for (auto _ : state) parse(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["ns_per_key"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ParseJson(benchmark::State& state) {
  Parse(state, "json", [](const std::string& t) {
    if (!detail::ParseJson(t)) std::abort();
  });
}
void BM_NlohmannOrderedJson(benchmark::State& state) {
  Parse(state, "json",
        [](const std::string& t) { benchmark::DoNotOptimize(nlohmann::ordered_json::parse(t)); });
}
void BM_NlohmannJson(benchmark::State& state) {
  Parse(state, "json",
        [](const std::string& t) { benchmark::DoNotOptimize(nlohmann::json::parse(t)); });
}
void BM_ParseYaml(benchmark::State& state) {
  Parse(state, "yaml", [](const std::string& t) {
    if (!detail::ParseYaml(t)) std::abort();
  });
}
void BM_YamlCppLoad(benchmark::State& state) {
  Parse(state, "yaml", [](const std::string& t) { benchmark::DoNotOptimize(YAML::Load(t)); });
}
void BM_ParseToml(benchmark::State& state) {
  Parse(state, "toml", [](const std::string& t) {
    if (!detail::ParseToml(t)) std::abort();
  });
}
void BM_TomlParse(benchmark::State& state) {
  Parse(state, "toml", [](const std::string& t) { benchmark::DoNotOptimize(toml::parse(t)); });
}
void BM_ParseProperties(benchmark::State& state) {
  Parse(state, "properties", [](const std::string& t) {
    if (!detail::ParseProperties(t)) std::abort();
  });
}
void BM_ParseHcl(benchmark::State& state) {
  Parse(state, "hcl", [](const std::string& t) {
    if (!detail::ParseHcl(t)) std::abort();
  });
}
#define KEYS ->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_ParseJson) KEYS;
BENCHMARK(BM_NlohmannJson) KEYS;
BENCHMARK(BM_NlohmannOrderedJson)->Arg(1 << 12)->Arg(1 << 14)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseYaml) KEYS;
BENCHMARK(BM_YamlCppLoad) KEYS;
BENCHMARK(BM_ParseToml) KEYS;
BENCHMARK(BM_TomlParse) KEYS;
BENCHMARK(BM_ParseProperties) KEYS;
BENCHMARK(BM_ParseHcl) KEYS;

// Resident memory of this process now, and at its peak since the peak was reset.
size_t StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::strlen(field)));
  }
  return 0;
}

// How far the resident memory of a child rises above where it started while it
// parses `text`: the child gives back the heap it inherited, resets its peak, parses
// and reports the peak less the start through a pipe.
double PeakBytes(const std::string& text, const std::function<void(const std::string&)>& parse) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    size_t start = StatusKb("VmRSS:");
    parse(text);
    double rise = (static_cast<double>(StatusKb("VmHWM:")) - static_cast<double>(start)) * 1024;
    if (write(fds[1], &rise, sizeof rise) != sizeof rise) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  double rise = 0;
  if (read(fds[0], &rise, sizeof rise) != sizeof rise) std::abort();
  close(fds[0]);
  int status;
  waitpid(pid, &status, 0);
  return rise;
}

void BM_YamlListPeakMemory(benchmark::State& state) {
  std::string text = "a:\n";
  for (int i = 0; i < 900'000; ++i) text += "- 1\n";  // 3.6 MB
  double ours = 0, yaml_cpp = 0;
  for (auto _ : state) {
    ours = PeakBytes(text, [](const std::string& t) {
      if (!detail::ParseYaml(t)) std::abort();
    });
    yaml_cpp =
        PeakBytes(text, [](const std::string& t) { benchmark::DoNotOptimize(YAML::Load(t)); });
  }
  state.counters["peak_per_byte"] = ours / static_cast<double>(text.size());
  state.counters["yaml_cpp_peak_per_byte"] = yaml_cpp / static_cast<double>(text.size());
  state.counters["ratio_to_yaml_cpp"] = ours / yaml_cpp;
}
BENCHMARK(BM_YamlListPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Each parser beside the library a user would call instead, at every size.
std::vector<bench::Ratio> Ratios() {
  std::vector<bench::Ratio> r = {
      {"BM_GetEnvConfig/two_parts", "BM_Getenv/HBASE_HOST"},
      {"BM_GetEnvConfig/four_parts", "BM_Getenv/A_B_C_D"},
      {"BM_GetEnvConfig/missing", "BM_Getenv/HBASE_NOTHING"},
      {"BM_GetEnvConfigBool", "BM_Getenv/SYSTEM_DEBUG"},
  };
  for (int keys = 1 << 12; keys <= 1 << 18; keys *= 4) {
    const std::string count = std::to_string(keys), n = "/" + count;
    r.push_back({"BM_ParseJson" + n, "BM_NlohmannJson" + n});
    r.push_back({"BM_ParseYaml" + n, "BM_YamlCppLoad" + n});
    r.push_back({"BM_ParseToml" + n, "BM_TomlParse" + n});
  }
  return r;
}

}  // namespace
}  // namespace brenvoll::config

int main(int argc, char** argv) {
  return brenvoll::bench::RunWithRatios(argc, argv, brenvoll::config::Ratios());
}
