// The process logger in a real program: Runtime directory and day file, standard
// error until the first midnight, appending on restart, the level setting, set-up
// failures on standard output, standard error on a closed pipe, a full file system,
// and the midnight rotation on a faked real clock (faketime) in a zone with
// daylight-saving changes.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/regex.h"
#include "tests/support/subprocess.h"

namespace brenvoll::testutil {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kProbe = BuildDir() + "/tests/log/log_probe";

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
    // "@<time> i<seconds>": a clock that moves on by that much at every reading.
    if (start.starts_with("@")) o.argv.insert(o.argv.begin() + 1, "-f");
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

  // The one day file the run made, whatever today's date is.
  std::string OnlyDayFile() const {
    auto names = RuntimeFiles();
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? "" : ReadFile(tmp_.Sub("Runtime/" + names[0]));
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
    SCOPED_TRACE(c.conf + " " + c.env.value_or("-"));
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

// Runs the probe with `args` and its standard error on a pipe that nobody reads any
// more, under the default SIGPIPE disposition; standard output goes to a file.
ProcessResult RunWithClosedStderr(const std::string& app, const std::string& dir,
                                  std::vector<std::string> args) {
  int p[2];
  if (pipe(p) != 0) return {};
  close(p[0]);
  const std::string out = dir + "/stdout.txt";
  args.insert(args.begin(), app);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(p[1], 2);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    unsetenv("SYSTEM_DEBUG");
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(app.c_str(), argv.data());
    _exit(127);
  }
  close(p[1]);
  ProcessResult r;
  int status = 0;
  // The probe runs for well under a second; a hang fails the test by its time-out.
  if (pid > 0 && waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  }
  r.out = ReadFile(out);
  return r;
}

TEST_F(InitLoggerTest, StderrOnAClosedPipe) {
  ProcessResult r = RunWithClosedStderr(app_, tmp_.path(), {"3"});
  EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "still running\n");
  // Every entry is in the day file, each followed by the report of its lost copy.
  auto lines = SplitLines(OnlyDayFile());
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(Ticks(lines), (std::vector<int>{0, 1, 2}));
  const std::regex report(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d{4}|Z) write error: write /dev/stderr: broken pipe)");
  for (size_t i = 1; i < lines.size(); i += 2) {
    EXPECT_TRUE(std::regex_match(lines[i], report)) << lines[i];
  }
}

// The probe's "fill" run with Runtime/ on a small file system of its own. Needs
// root and mount namespaces; skipped where they are not to be had.
TEST_F(InitLoggerTest, FullFileSystemLeavesNoTornEntry) {
  MakeDirs(tmp_.Sub("Runtime"));
  MakeDirs(tmp_.Sub("copy"));
  ProcessOptions o;
  o.program = "/usr/bin/unshare";
  // The mount lives only as long as the namespace: the day file is copied out.
  o.argv = {"unshare", "--mount", "/bin/sh", "-c",
            "mount -t tmpfs -o size=64k brenvoll-full Runtime || exit 99; ./app fill; rc=$?; "
            "cp Runtime/*.log copy/; exit $rc"};
  o.cwd = tmp_.path();
  o.env["SYSTEM_DEBUG"] = std::nullopt;
  ProcessResult r = RunProcess(o);
  if (r.exit_code == 99 || r.err.starts_with("unshare:")) {
    GTEST_SKIP() << "no mount namespace here: " << r.err;
  }
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "still running\n");
  EXPECT_THAT(r.err, HasSubstr(": no space left on device\n"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(tmp_.Sub("copy"))) {
    names.push_back(e.path().string());
  }
  ASSERT_EQ(names.size(), 1u);
  auto lines = SplitLines(ReadFile(names[0]));
  // The fragment of the entry that did not fit stays a line of its own; the entry
  // after it is a whole line again.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], StartsWith(R"({"level":"info","ts":")"));
  EXPECT_THAT(lines[0], HasSubstr(R"("msg":"before"})"));
  EXPECT_THAT(lines[1], HasSubstr(R"("msg":"torn","pad":"xxx)"));
  EXPECT_NE(lines[1].back(), '}');
  EXPECT_THAT(lines[2], StartsWith(R"({"level":"info","ts":")"));
  EXPECT_THAT(lines[2], HasSubstr(R"("msg":"after"})"));
  EXPECT_EQ(lines[2].back(), '}');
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
  // No line of the new day in the old day's file (nor, below, on standard error).
  for (const auto& l : SplitLines(old_text)) {
    EXPECT_NE(l.find(std::string(R"("ts":")") + c.old_date + "T"), std::string::npos) << l;
  }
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

// The new day's file cannot be made: the rotation is tried once, its failures go to
// standard output, and the previous logger goes on with its outputs, the old day's
// file and standard error, for the lines of the new day too.
TEST_F(InitLoggerTest, FailedRotationKeepsThePreviousLogger) {
  const std::string day = DayFile("2026-12-16");
  MakeDirs(day);
  ProcessResult r =
      Run("2026-12-15 23:59:58", {"until", std::to_string(UtcEpoch("2026-12-15 23:00:01")), "100"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(SplitLines(r.out), ElementsAre("open " + day + ": is a directory",
                                             "open " + day + ": is a directory", "still running"));
  const std::string text = ReadFile(DayFile("2026-12-15"));
  EXPECT_EQ(r.err, text);
  auto lines = SplitLines(text);
  std::vector<int> ticks = Ticks(lines);
  ASSERT_FALSE(ticks.empty());
  for (size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], static_cast<int>(i));
  EXPECT_THAT(lines.back(), HasSubstr(R"("ts":"2026-12-16T00:00:0)"));
}

// No thread can be started for the rotation task (a thread limit that the settings'
// watch took the last thread of): one line on standard error, and the program goes
// on. The first entry of the new day still moves the logger to the new day's file.
TEST_F(InitLoggerTest, RotationTaskThatCannotStart) {
  ProcessResult r =
      Run("2026-12-15 23:59:58", {"until", std::to_string(UtcEpoch("2026-12-15 23:00:01")), "100"},
          {{"LD_PRELOAD", BuildDir() + "/tests/support/libfail_thread_start.so"},
           {"FAIL_THREAD_START_FROM", "2"}});
  EXPECT_EQ(r.signal, 0);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "still running\n");
  const std::string old_text = ReadFile(DayFile("2026-12-15"));
  EXPECT_EQ(r.err, "start log rotation thread: resource temporarily unavailable\n" + old_text);
  ASSERT_EQ(RuntimeFiles(), (std::vector<std::string>{"2026-12-15.log", "2026-12-16.log"}));
  auto new_lines = SplitLines(ReadFile(DayFile("2026-12-16")));
  for (const auto& l : new_lines) EXPECT_THAT(l, HasSubstr(R"("ts":"2026-12-16T00:00:0)"));
  std::vector<int> ticks = Ticks(SplitLines(old_text));
  std::vector<int> more = Ticks(new_lines);
  EXPECT_FALSE(ticks.empty());
  EXPECT_FALSE(more.empty());
  ticks.insert(ticks.end(), more.begin(), more.end());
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
                                   "2027-01-01 00:00:02", "2026-12-31", "2027-01-01", "Z"},
                      // Started two seconds before midnight on a clock that runs far
                      // ahead of the program: midnight falls while the logger is being
                      // set up, and that night's rotation still happens at once.
                      RotationCase{"StartJustBeforeMidnight", "Europe/Berlin",
                                   "@2026-12-15 23:59:58 i0.1", "2026-12-15 23:00:02", "2026-12-15",
                                   "2026-12-16", "+0100"}),
    [](const ::testing::TestParamInfo<RotationCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace brenvoll::testutil
