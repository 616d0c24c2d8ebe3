// The process logger in a real program: Runtime directory and day file, standard
// error until the first midnight, appending on restart, the level setting, set-up
// failures on standard output, and the midnight rotation on a faked real clock
// (faketime) in a zone with daylight-saving changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace brenvoll::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const std::string kProbe = BuildDir() + "/tests/log/log_probe";

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

// The "i" of every "tick" line, in file order.
std::vector<int> Ticks(const std::vector<std::string>& lines) {
  static const std::regex re(R"("msg":"tick","i":(\d+)\})");
  std::vector<int> ticks;
  for (const auto& l : lines) {
    std::smatch m;
    if (std::regex_search(l, m, re)) ticks.push_back(std::stoi(m[1]));
  }
  return ticks;
}

class InitLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(tmp_.Sub("config"));
    Conf("{}");
    std::filesystem::copy_file(kProbe, app_);
    chmod(app_.c_str(), 0755);
  }

  void Conf(const std::string& json) { WriteFile(tmp_.Sub("config/conf.json"), json); }

  // Runs the probe from the temporary program directory, under faketime started at
  // the local wall time `start` in zone `tz`.
  ProcessResult Run(const std::string& start, std::vector<std::string> args = {},
                    std::map<std::string, std::optional<std::string>> env = {},
                    const std::string& tz = "Europe/Berlin") {
    ProcessOptions o;
    o.program = "/usr/bin/faketime";
    o.argv = {"faketime", start, app_};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.cwd = tmp_.path();
    o.env = std::move(env);
    o.env["TZ"] = tz;
    if (!o.env.count("SYSTEM_DEBUG")) o.env["SYSTEM_DEBUG"] = std::nullopt;
    // The preloaded clock library comes before the sanitizer runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    return RunProcess(o);
  }

  std::string DayFile(const std::string& date) const {
    return tmp_.Sub("Runtime/" + date + ".log");
  }

  std::vector<std::string> RuntimeFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp_.Sub("Runtime"))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir tmp_;
  const std::string app_ = tmp_.Sub("app");
};

TEST_F(InitLoggerTest, FirstStartThenRestartAppends) {
  ProcessResult r = Run("2026-06-10 12:00:00", {"2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "still running\n");
  ASSERT_EQ(RuntimeFiles(), std::vector<std::string>{"2026-06-10.log"});
  const std::string first = ReadFile(DayFile("2026-06-10"));
  // Until the first midnight every line also goes to standard error.
  EXPECT_EQ(r.err, first);
  const std::regex line(
      R"re(\{"level":"(debug|info)","ts":"2026-06-10T12:00:0\d\.\d{3}\+0200","caller":"log/log_probe\.cpp:\d+","msg":"(debug tick|tick)","i":\d\})re");
  auto lines = SplitLines(first);
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;

  ProcessResult again = Run("2026-06-10 18:30:00", {"1"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  const std::string both = ReadFile(DayFile("2026-06-10"));
  EXPECT_EQ(both.substr(0, first.size()), first);
  EXPECT_EQ(SplitLines(both).size(), 6u);
}

TEST_F(InitLoggerTest, DebugSetting) {
  struct Case {
    std::string conf;
    std::optional<std::string> env;
    bool debug_written;
  } cases[] = {
      {"{}", std::nullopt, true},
      {R"({"system":{"debug":false}})", std::nullopt, false},
      {R"({"system":{"debug":false}})", "1", true},
      {R"({"System":{"Debug":true}})", "false", false},
      {R"({"system":{"debug":false}})", "", false},  // an empty variable does not override
  };
  for (const auto& c : cases) {
    Conf(c.conf);
    std::filesystem::remove_all(tmp_.Sub("Runtime"));
    ProcessResult r = Run("2026-06-10 12:00:00", {"1"}, {{"SYSTEM_DEBUG", c.env}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto lines = SplitLines(ReadFile(DayFile("2026-06-10")));
    EXPECT_EQ(lines.size(), c.debug_written ? 2u : 1u) << c.conf << " " << c.env.value_or("-");
  }
}

TEST_F(InitLoggerTest, RuntimeIsAFile) {
  WriteFile(tmp_.Sub("Runtime"), "not a directory\n");
  ProcessResult r = Run("2026-06-10 12:00:00", {"1"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string day = DayFile("2026-06-10");
  EXPECT_THAT(SplitLines(r.out),
              ElementsAre("mkdir " + tmp_.Sub("Runtime") + ": file exists",
                          "open " + day + ": not a directory",  // the day file
                          "open " + day + ": not a directory",  // the logger's build
                          "still running"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(tmp_.Sub("Runtime")), "not a directory\n");
}

TEST_F(InitLoggerTest, DayFileCannotBeOpened) {
  MakeDirs(DayFile("2026-06-10"));  // a directory where the day file belongs
  ProcessResult r = Run("2026-06-10 12:00:00", {"1"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string day = DayFile("2026-06-10");
  EXPECT_THAT(SplitLines(r.out), ElementsAre("open " + day + ": is a directory",
                                             "open " + day + ": is a directory", "still running"));
  EXPECT_EQ(r.err, "");
}

// The Unix time of "YYYY-MM-DD hh:mm:ss" UTC.
time_t UtcEpoch(const char* wall) {
  struct tm tm {};
  strptime(wall, "%Y-%m-%d %H:%M:%S", &tm);
  return timegm(&tm);
}

struct RotationCase {
  const char* name;
  const char* tz;
  const char* start;     // faketime's start (local unless marked), seconds before `stop`
  const char* stop_utc;  // the probe logs until this time
  const char* old_date;
  const char* new_date;  // null: no midnight within the run
  const char* new_offset;
};

class MidnightRotationTest : public InitLoggerTest,
                             public ::testing::WithParamInterface<RotationCase> {};

TEST_P(MidnightRotationTest, EachLineInItsDaysFile) {
  const RotationCase& c = GetParam();
  // Ticks 100 ms apart from a few seconds before midnight to two seconds after it.
  ProcessResult r = Run(c.start, {"until", std::to_string(UtcEpoch(c.stop_utc)), "100"}, {}, c.tz);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string old_text = ReadFile(DayFile(c.old_date));
  std::vector<int> ticks = Ticks(SplitLines(old_text));
  EXPECT_FALSE(ticks.empty());
  // Standard error carries exactly the lines of the first day.
  EXPECT_EQ(r.err, old_text);
  if (c.new_date == nullptr) {
    EXPECT_EQ(RuntimeFiles(), std::vector<std::string>{std::string(c.old_date) + ".log"});
  } else {
    EXPECT_EQ(RuntimeFiles(), (std::vector<std::string>{std::string(c.old_date) + ".log",
                                                        std::string(c.new_date) + ".log"}));
    auto new_lines = SplitLines(ReadFile(DayFile(c.new_date)));
    const std::regex ts(std::string(R"("ts":")") + c.new_date + R"(T00:00:0\d\.\d{3})" +
                        (c.new_offset[0] == '+' ? "\\" : "") + c.new_offset + "\"");
    for (const auto& l : new_lines) EXPECT_TRUE(std::regex_search(l, ts)) << l;
    auto more = Ticks(new_lines);
    EXPECT_FALSE(more.empty());
    ticks.insert(ticks.end(), more.begin(), more.end());
  }
  // Every tick in exactly one file, in order: nothing lost, nothing written twice.
  for (size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], static_cast<int>(i));
}

INSTANTIATE_TEST_SUITE_P(
    Days, MidnightRotationTest,
    ::testing::Values(RotationCase{"Winter", "Europe/Berlin", "2026-12-15 23:59:56",
                                   "2026-12-15 23:00:02", "2026-12-15", "2026-12-16", "+0100"},
                      // The end of the 23-hour day and of the 25-hour day.
                      RotationCase{"EndOf23HourDay", "Europe/Berlin", "2026-03-29 23:59:56",
                                   "2026-03-29 22:00:02", "2026-03-29", "2026-03-30", "+0200"},
                      RotationCase{"EndOf25HourDay", "Europe/Berlin", "2026-10-25 23:59:56",
                                   "2026-10-25 23:00:02", "2026-10-25", "2026-10-26", "+0100"},
                      // The clock changes themselves are no midnight.
                      RotationCase{"ClocksForward", "Europe/Berlin", "2026-03-29 01:59:57",
                                   "2026-03-29 01:00:02", "2026-03-29", nullptr, nullptr},
                      RotationCase{"ClocksBack", "Europe/Berlin", "2026-10-25 00:59:57 UTC",
                                   "2026-10-25 01:00:02", "2026-10-25", nullptr, nullptr},
                      RotationCase{"NewYearUtc", "UTC", "2026-12-31 23:59:56",
                                   "2027-01-01 00:00:02", "2026-12-31", "2027-01-01", "Z"}),
    [](const ::testing::TestParamInfo<RotationCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace brenvoll::testing
