// The structured logger and its key/value front end, writing to memory and to real
// files: the line, levels, sampling, the front end's faults, stack traces, panic and
// fatal, write failures and building from a configuration.
#include "log/logger.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <optional>

#include "log/detail/sampler.h"
#include "tests/support/error_matchers.h"
#include "tests/support/files.h"
#include "tests/support/recording_output.h"
#include "tests/support/regex.h"

namespace brenvoll::log {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testutil::HasErrorText;
using testutil::IsOk;
using testutil::RecordingOutput;

std::atomic<int64_t> g_mono{1'000'000'000};

system_clock::time_point FixedWall() {
  return system_clock::time_point(milliseconds(1797329227123));  // 2026-12-15T10:07:07.123Z
}
int64_t FakeMono() { return g_mono.load(); }
Clock FakeClock() { return Clock{&FixedWall, &FakeMono}; }

// The line without its "ts" and "caller", which other tests pin down.
std::string Strip(const std::string& line) {
  static const std::regex re(R"(,"ts":"[^"]*"|,"caller":"[^"]*")");
  return std::regex_replace(line, re, "");
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    g_mono += 10'000'000'000;  // a fresh sampling window for every test
  }
  std::shared_ptr<KeyValueLogger> Make(Level level) {
    base_ = std::make_shared<StructuredLogger>(level, std::vector<std::shared_ptr<Output>>{out_},
                                               std::vector<std::shared_ptr<Output>>{errs_},
                                               FakeClock());
    return std::make_shared<KeyValueLogger>(base_);
  }
  std::vector<std::string> Stripped() {
    std::vector<std::string> v;
    for (const auto& l : out_->Lines()) v.push_back(Strip(l));
    return v;
  }
  std::shared_ptr<RecordingOutput> out_ = std::make_shared<RecordingOutput>();
  std::shared_ptr<RecordingOutput> errs_ = std::make_shared<RecordingOutput>();
  std::shared_ptr<StructuredLogger> base_;
};

struct Rec {
  std::string String() const { return "TResult_({Row:[114 49] ColumnValues:[]})"; }
};

TEST_F(LoggerTest, WholeLine) {
  auto s = Make(Level::kDebug);
  // clang-format off
  s->Info("读取成功 \"q\"\t\x01", "n", 1, AnyField("objs", Rec{}), "s", "v/w"); const int line = __LINE__;
  // clang-format on
  EXPECT_THAT(out_->Lines(),
              ElementsAre("{\"level\":\"info\",\"ts\":\"2026-12-15T10:07:07.123Z\",\"caller\":"
                          "\"log/logger_test.cpp:" +
                          std::to_string(line) +
                          "\",\"msg\":\"读取成功 \\\"q\\\"\\t\\u0001\",\"n\":1,\"objs\":"
                          "\"TResult_({Row:[114 49] ColumnValues:[]})\",\"s\":\"v/w\"}"));
  EXPECT_EQ(out_->Text().back(), '\n');
  EXPECT_EQ(errs_->Text(), "");
}

TEST_F(LoggerTest, MessageIsNotAFormat) {
  auto s = Make(Level::kDebug);
  s->Info("100%s %d {}", "k", "%v");
  EXPECT_THAT(Stripped(), ElementsAre(R"({"level":"info","msg":"100%s %d {}","k":"%v"})"));
}

TEST_F(LoggerTest, MinimumLevel) {
  auto s = Make(Level::kInfo);
  s->Debug("d");
  s->Info("i");
  s->Warn("w");
  EXPECT_THAT(Stripped(),
              ElementsAre(R"({"level":"info","msg":"i"})", R"({"level":"warn","msg":"w"})"));
  auto d = Make(Level::kDebug);
  d->Debug("d");
  EXPECT_THAT(Stripped().back(), R"({"level":"debug","msg":"d"})");
}

TEST_F(LoggerTest, FrontEndFaults) {
  struct Case {
    std::function<void(KeyValueLogger&)> call;
    std::vector<std::string> want;
  } cases[] = {
      {[](KeyValueLogger& s) { s.Info("m", "lonely"); },
       {R"({"level":"dpanic","msg":"Ignored key without a value.","ignored":"lonely")",
        R"({"level":"info","msg":"m"})"}},
      {[](KeyValueLogger& s) { s.Info("m", 1, "v", "k", 2, 3.5); },
       {R"({"level":"dpanic","msg":"Ignored key without a value.","ignored":3.5)",
        R"({"level":"dpanic","msg":"Ignored key-value pairs with non-string keys.","invalid":[{"position":0,"key":1,"value":"v"}])",
        R"({"level":"info","msg":"m","k":2})"}},
      {[](KeyValueLogger& s) { s.Info("m", AnyField("a", 1), 2, true, "b", "c", false, 'x'); },
       {R"({"level":"dpanic","msg":"Ignored key-value pairs with non-string keys.","invalid":[{"position":1,"key":2,"value":true},{"position":5,"key":false,"value":120}])",
        R"({"level":"info","msg":"m","a":1,"b":"c"})"}},
      {[](KeyValueLogger& s) { s.Info("m", AnyField("a", 1), AnyField("a", 2)); },
       {R"({"level":"info","msg":"m","a":1,"a":2})"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    out_ = std::make_shared<RecordingOutput>();
    auto s = Make(Level::kDebug);
    c.call(*s);
    std::vector<std::string> got;
    // Fault entries carry a stack trace (dpanic is above error); compare without it.
    for (auto& l : Stripped()) got.push_back(l.substr(0, l.find(",\"stacktrace\":")));
    for (auto& w : c.want) {
      if (w.back() != '}') w.push_back('}');
    }
    for (auto& g : got) {
      if (g.back() != '}') g.push_back('}');
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(LoggerTest, FaultEntriesFollowTheLevelNotTheCall) {
  // The call's own level is dropped, the dpanic fault entry is not.
  auto s = Make(Level::kError);
  s->Info("m", "lonely");
  auto lines = Stripped();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr(R"("msg":"Ignored key without a value.","ignored":"lonely")"));
}

// Below the level, a call still writes the fault entries of its arguments, whether
// the fault shows in the types or only in a key that is null at run time; a call
// without a fault writes nothing.
TEST_F(LoggerTest, FaultEntriesOfACallBelowTheLevel) {
  const char* null_key = nullptr;
  const char* key = "k";
  struct Case {
    std::function<void(KeyValueLogger&)> call;
    std::vector<std::string> want;
  } cases[] = {
      {[](KeyValueLogger& s) { s.Debug("m", "k", 1, "lonely"); },
       {R"({"level":"dpanic","msg":"Ignored key without a value.","ignored":"lonely")"}},
      {[](KeyValueLogger& s) { s.Info("m", 7, "v"); },
       {R"({"level":"dpanic","msg":"Ignored key-value pairs with non-string keys.","invalid":[{"position":0,"key":7,"value":"v"}])"}},
      {[&](KeyValueLogger& s) { s.Warn("m", "k", 1, null_key, 2); },
       {R"({"level":"dpanic","msg":"Ignored key-value pairs with non-string keys.","invalid":[{"position":2,"key":null,"value":2}])"}},
      {[&](KeyValueLogger& s) { s.Debug("m", key, 1); }, {}},
      {[](KeyValueLogger& s) { s.Info("m", "k", 1); }, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    out_ = std::make_shared<RecordingOutput>();
    auto s = Make(Level::kError);
    c.call(*s);
    std::vector<std::string> got;
    for (auto& l : Stripped()) got.push_back(l.substr(0, l.find(",\"stacktrace\":")));
    EXPECT_EQ(got, c.want);
  }
}

TEST_F(LoggerTest, StackTraceFromErrorUp) {
  auto s = Make(Level::kDebug);
  s->Info("i");
  s->Warn("w");
  const int line = __LINE__ + 1;
  s->Error("e");
  auto lines = out_->Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], Not(HasSubstr("stacktrace")));
  EXPECT_THAT(lines[1], Not(HasSubstr("stacktrace")));
  // The first frame is this test's body at the logging call; no logger frame before it.
  const std::string first =
      std::string("\"stacktrace\":\"") +
      "brenvoll::log::(anonymous namespace)::LoggerTest_StackTraceFromErrorUp_Test::TestBody()"
      "\\n\\t" +
      __FILE__ + ":" + std::to_string(line);
  EXPECT_THAT(lines[2], HasSubstr(first));
  EXPECT_THAT(lines[2], HasSubstr("\\ntesting::Test::Run()\\n\\t"));
  EXPECT_THAT(lines[2], Not(HasSubstr("KeyValueLogger")));
  EXPECT_THAT(lines[2], Not(HasSubstr("CaptureStack")));
  EXPECT_EQ(lines[2].substr(lines[2].size() - 2), "\"}");
}

// The first frame of every trace is the test body at its logging call, whichever
// path of the logger the entry took: the key/value front end, the structured logger,
// the process-wide functions, and the fault entries they write at dpanic level.
TEST_F(LoggerTest, StackTraceStartsAtTheCallerOnEveryPath) {
  auto s = Make(Level::kDebug);
  SetLogger(base_);
  const char* no_key = nullptr;
  const int first = __LINE__ + 2;
  // clang-format off
  s->Error("kv error");
  base_->Error("structured error");
  base_->Write(Level::kError, "write", std::source_location::current(), {});
  Warn("global warn", "dangling");
  Debug("global debug", 1, 2);
  Info("global info", no_key, 3);
  s->Warn("kv warn", "dangling");
  s->DPanic("kv dpanic");
  // clang-format on
  SetLogger(nullptr);
  auto lines = out_->Lines();
  const std::vector<int> want_lines = {first,     first + 1, first + 2, first + 3,
                                       first + 4, first + 5, first + 6, first + 7};
  std::vector<int> got_lines;
  static const std::regex first_frame(R"re("stacktrace":"([^"\\]*)\\n\\t([^"\\]*):(\d+))re");
  for (const auto& l : lines) {
    std::smatch m;
    if (l.find("\"level\":\"warn\"") != std::string::npos ||
        l.find("\"level\":\"info\"") != std::string::npos ||
        l.find("\"level\":\"debug\"") != std::string::npos) {
      EXPECT_THAT(l, Not(HasSubstr("stacktrace")));
      continue;
    }
    ASSERT_TRUE(std::regex_search(l, m, first_frame)) << l;
    EXPECT_EQ(m[1].str(),
              "brenvoll::log::(anonymous namespace)::"
              "LoggerTest_StackTraceStartsAtTheCallerOnEveryPath_Test::TestBody()")
        << l;
    EXPECT_EQ(m[2].str(), __FILE__);
    got_lines.push_back(std::stoi(m[3]));
  }
  EXPECT_EQ(got_lines, want_lines);
}

// The process-wide functions drop by the level of the logger that is current at the
// call, up and down through every replacement, and write nothing while there is none.
TEST_F(LoggerTest, ProcessWideFunctionsFollowTheCurrentLevel) {
  const std::string d = R"({"level":"debug","msg":"d"})", i = R"({"level":"info","msg":"i"})",
                    w = R"({"level":"warn","msg":"w"})";
  struct Case {
    std::optional<Level> level;  // none: no logger
    std::vector<std::string> want;
  } cases[] = {
      {Level::kDebug, {d, i, w}}, {Level::kWarn, {w}},        {std::nullopt, {}},
      {Level::kInfo, {i, w}},     {Level{127}, {}},           {Level{-128}, {d, i, w}},
      {Level::kWarn, {w}},        {Level::kDebug, {d, i, w}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    out_ = std::make_shared<RecordingOutput>();
    if (c.level) {
      Make(*c.level);
      SetLogger(base_);
    } else {
      SetLogger(nullptr);
    }
    Debug("d");
    Info("i");
    Warn("w");
    EXPECT_EQ(Stripped(), c.want);
  }
  SetLogger(nullptr);
}

// A null text as message or key is no crash: the message is written as null, a key
// like a key that is no text.
TEST_F(LoggerTest, NullMessageAndKey) {
  auto s = Make(Level::kDebug);
  const char* null_text = nullptr;
  s->Info(null_text, "k", null_text);
  s->Info("m", null_text, 1, "k", 2);
  s->Info("f", AnyField(null_text, 3));
  base_->Info(null_text, AnyField("k", 4));
  std::vector<std::string> got;
  for (auto& l : Stripped()) got.push_back(l.substr(0, l.find(",\"stacktrace\":")));
  EXPECT_THAT(
      got,
      ElementsAre(
          R"({"level":"info","msg":null,"k":null})",
          R"({"level":"dpanic","msg":"Ignored key-value pairs with non-string keys.","invalid":[{"position":0,"key":null,"value":1}])",
          R"({"level":"info","msg":"m","k":2})", R"({"level":"info","msg":"f","":3})",
          R"({"level":"info","msg":null,"k":4})"));
}

// Sampling decides before the fields are made: a value's text form is asked for
// only by the entries that are written.
TEST_F(LoggerTest, SampledOutEntriesBuildNoField) {
  struct Counted {
    int* calls;
    std::string String() const {
      ++*calls;
      return "v";
    }
  };
  int calls = 0;
  auto s = Make(Level::kDebug);
  for (int i = 0; i < 250; ++i) s->Info("same", "v", Counted{&calls});
  EXPECT_EQ(out_->Lines().size(), 101u);
  EXPECT_EQ(calls, 101);
  s->Debug("same", "v", Counted{&calls});  // another level, its own count
  EXPECT_EQ(calls, 102);
  Make(Level::kInfo)->Debug("below", "v", Counted{&calls});
  EXPECT_EQ(calls, 102);
}

TEST_F(LoggerTest, PanicLevels) {
  auto s = Make(Level::kDebug);
  s->Error("e");
  EXPECT_EQ(out_->syncs(), 0);  // error is not above error
  s->DPanic("dp");
  EXPECT_EQ(out_->syncs(), 1);
  try {
    s->Panic("it broke");
    ADD_FAILURE() << "no throw";
  } catch (const PanicError& e) {
    EXPECT_STREQ(e.what(), "it broke");
  }
  EXPECT_EQ(out_->syncs(), 2);
  auto lines = Stripped();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[1], HasSubstr(R"({"level":"dpanic","msg":"dp","stacktrace":)"));
  EXPECT_THAT(lines[2], HasSubstr(R"({"level":"panic","msg":"it broke","stacktrace":)"));
}

void LogFatal(const std::string& path) {
  Config cfg{Level::kInfo, {path}, {path}};
  auto lg = StructuredLogger::Build(cfg);
  if (!lg) std::abort();
  KeyValueLogger(*lg).Fatal("gone", "code", 7);
  std::abort();  // not reached
}

TEST_F(LoggerTest, FatalWritesThenExitsWithOne) {
  testutil::TempDir dir;
  const std::string path = dir.Sub("fatal.log");
  EXPECT_EXIT(LogFatal(path), ::testing::ExitedWithCode(1), "");
  EXPECT_THAT(testutil::ReadFile(path), HasSubstr(R"("msg":"gone","code":7,"stacktrace":)"));
}

TEST_F(LoggerTest, Sampling) {
  auto s = Make(Level::kDebug);
  for (int i = 1; i <= 250; ++i) s->Info("same", "i", i);
  for (int i = 1; i <= 250; ++i) s->Warn("same", "i", i);  // another level counts apart
  auto lines = Stripped();
  ASSERT_EQ(lines.size(), 202u);
  EXPECT_EQ(lines[99], R"({"level":"info","msg":"same","i":100})");
  EXPECT_EQ(lines[100], R"({"level":"info","msg":"same","i":200})");
  EXPECT_EQ(lines[101], R"({"level":"warn","msg":"same","i":1})");
  EXPECT_EQ(lines[201], R"({"level":"warn","msg":"same","i":200})");

  // Within the same window the count goes on: the 300th passes, the 301st not.
  for (int i = 251; i <= 301; ++i) s->Info("same", "i", i);
  EXPECT_EQ(Stripped().size(), 203u);
  EXPECT_EQ(Stripped().back(), R"({"level":"info","msg":"same","i":300})");

  // A new second opens a new window with a fresh count.
  g_mono += 1'000'000'000;
  for (int i = 1; i <= 100; ++i) s->Info("same", "i", i);
  s->Info("same", "i", 101);
  EXPECT_EQ(Stripped().size(), 303u);
}

TEST_F(LoggerTest, SamplingSlotsByLowHashBits) {
  // Two different messages in one slot share a counter.
  std::string a = "m0", b;
  for (int i = 1; b.empty(); ++i) {
    std::string c = "m";
    c += std::to_string(i);
    if ((detail::Fnv1a32(c) & 0xFFF) == (detail::Fnv1a32(a) & 0xFFF)) b = c;
  }
  auto s = Make(Level::kDebug);
  for (int i = 0; i < 100; ++i) s->Info(a);
  s->Info(b);  // the 101st of the slot
  s->Info("elsewhere");
  EXPECT_EQ(out_->Lines().size(), 101u);
  EXPECT_EQ(Strip(out_->Lines().back()), R"({"level":"info","msg":"elsewhere"})");
}

TEST(Fnv1aTest, KnownValues) {
  EXPECT_EQ(detail::Fnv1a32(""), 0x811c9dc5u);
  EXPECT_EQ(detail::Fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(detail::Fnv1a32("foobar"), 0xbf9cf968u);
}

// Past the first 100 the count goes on through every entry of a long window: each
// 100th is written and no other, however far the count runs.
TEST(SamplerTest, EveryHundredthOfALongWindow) {
  detail::Sampler sampler;
  int written = 0;
  for (int n = 1; n <= 100'000; ++n) {
    const bool want = n <= 100 || (n - 100) % 100 == 0;
    ASSERT_EQ(sampler.Admit(Level::kInfo, "m", 42), want) << "entry " << n;
    written += want;
  }
  EXPECT_EQ(written, 100 + 999);
}

// A window lasts one second from its first entry's reading rounded up to a quantum;
// readings at the ends of the range neither wrap nor overflow. Earlier readings, as
// another task's may be, count in the open window.
TEST(SamplerTest, WindowEdges) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const struct {
    int64_t opened;
    std::optional<int64_t> end;  // none: the window outlasts the range
  } cases[] = {
      {0, 1'000'000'000},
      {1, 1'000'000'256},
      {255, 1'000'000'256},
      {256, 1'000'000'256},
      {-1, 1'000'000'000},
      {-256, 999'999'744},
      {-257, 999'999'744},
      {kMin, kMin + 1'000'000'000},
      {kMax - 2'000'000'000, kMax - 999'999'999},
      {kMax - 1'000'000'256, kMax - 255},
      {kMax - 999'999'999, std::nullopt},
      {kMax, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opened);
    detail::Sampler sampler;
    for (int n = 1; n <= 100; ++n) ASSERT_TRUE(sampler.Admit(Level::kInfo, "m", c.opened));
    EXPECT_FALSE(sampler.Admit(Level::kInfo, "m", c.opened == kMin ? kMin : c.opened - 1));
    const int64_t last = c.end ? *c.end - 1 : kMax;
    EXPECT_FALSE(sampler.Admit(Level::kInfo, "m", last));  // the 102nd, still in the window
    if (c.end) {
      EXPECT_TRUE(sampler.Admit(Level::kInfo, "m", *c.end));  // the first of the next
    }
  }
}

// Windows far apart in time, across the whole range, each opened afresh.
TEST(SamplerTest, WindowsFarApart) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  detail::Sampler sampler;
  for (int64_t at : {kMin, kMin + (int64_t{1} << 56), int64_t{-1'000'000'000'000}, int64_t{0},
                     int64_t{1} << 56, int64_t{1} << 62, kMax - 2'000'000'000, kMax}) {
    SCOPED_TRACE(at);
    for (int n = 1; n <= 100; ++n) ASSERT_TRUE(sampler.Admit(Level::kInfo, "m", at));
    EXPECT_FALSE(sampler.Admit(Level::kInfo, "m", at));
  }
}

TEST_F(LoggerTest, WriteErrorLosesTheEntryForThatOutputOnly) {
  auto full = OpenOutput("/dev/full");
  ASSERT_TRUE(full.has_value());
  base_ = std::make_shared<StructuredLogger>(
      Level::kDebug, std::vector<std::shared_ptr<Output>>{*full, out_},
      std::vector<std::shared_ptr<Output>>{errs_}, FakeClock());
  KeyValueLogger(base_).Info("m");
  EXPECT_THAT(Stripped(), ElementsAre(R"({"level":"info","msg":"m"})"));
  EXPECT_EQ(errs_->Text(),
            "2026-12-15T10:07:07.123Z write error: write /dev/full: no space left on device\n");
}

TEST_F(LoggerTest, UnknownCaller) {
  Make(Level::kDebug);
  base_->Write(Level::kInfo, "m", std::source_location(), {});
  EXPECT_THAT(out_->Lines(),
              ElementsAre(R"({"level":"info","ts":"2026-12-15T10:07:07.123Z","msg":"m"})"));
  EXPECT_EQ(errs_->Text(), "2026-12-15T10:07:07.123Z Logger.check error: failed to get caller\n");
}

TEST_F(LoggerTest, StructuredLoggerTakesReadyFields) {
  Make(Level::kInfo);
  base_->Info("m", AnyField("k", 1), AnyField("t", "x"));
  base_->Debug("dropped", AnyField("k", 1));
  EXPECT_THAT(Stripped(), ElementsAre(R"({"level":"info","msg":"m","k":1,"t":"x"})"));
}

bool HasOpenFile(const std::string& path) {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path(), ec) == path) return true;
  }
  return false;
}

TEST_F(LoggerTest, BuildOpensAppendsAndFailsWhole) {
  testutil::TempDir dir;
  const std::string path = dir.Sub("day.log");
  testutil::WriteFile(path, "old line\n");
  {
    auto lg = StructuredLogger::Build({Level::kInfo, {path}, {path}});
    ASSERT_THAT(lg, IsOk());
    KeyValueLogger(*lg).Info("new");
  }
  EXPECT_FALSE(HasOpenFile(path));
  std::string text = testutil::ReadFile(path);
  EXPECT_EQ(text.substr(0, 9), "old line\n");
  EXPECT_THAT(text.substr(9), HasSubstr(R"("msg":"new"})"));

  // A new file gets mode 0644 (less the umask).
  const std::string fresh = dir.Sub("fresh.log");
  mode_t mask = umask(022);
  ASSERT_TRUE(StructuredLogger::Build({Level::kInfo, {fresh}, {}}).has_value());
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // One output that cannot be opened fails the build; what was opened is closed again.
  const std::string ok = dir.Sub("ok.log");
  const std::string bad1 = dir.Sub("no/such/a.log");
  const std::string bad2 = dir.Sub("no/b.log");
  EXPECT_THAT(StructuredLogger::Build({Level::kInfo, {ok, bad1, "stderr", bad2}, {ok, bad1}}),
              HasErrorText("open " + bad1 + ": no such file or directory; open " + bad2 +
                           ": no such file or directory"));
  EXPECT_FALSE(HasOpenFile(ok));
}

}  // namespace
}  // namespace brenvoll::log
