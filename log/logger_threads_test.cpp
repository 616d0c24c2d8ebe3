// Many tasks logging at once: lines never interleave, none is lost, a task keeps the
// logger it loaded while the global one is replaced, and sampling counts every entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "log/detail/json.h"
#include "log/detail/sampler.h"
#include "log/logger.h"
#include "tests/support/error_matchers.h"
#include "tests/support/recording_output.h"
#include "tests/support/regex.h"

namespace brenvoll::log {
namespace {

using testutil::IsOk;
using testutil::RecordingOutput;

std::atomic<int64_t> g_mono{0};
// Every reading a second later: each entry opens its own sampling window, so none is
// sampled away and the counts below are exact.
int64_t AdvancingMono() { return g_mono.fetch_add(1'000'000'000) + 1'000'000'000; }

TEST(LoggerThreadsTest, ConcurrentLinesStayWhole) {
  const std::string path = std::filesystem::temp_directory_path().string() +
                           "/brenvoll-log-threads-" + std::to_string(getpid()) + ".log";
  std::filesystem::remove(path);
  constexpr int kThreads = 8, kEach = 500;
  {
    auto lg = StructuredLogger::Build({Level::kDebug, {path}, {path}},
                                      Clock{&std::chrono::system_clock::now, &AdvancingMono});
    ASSERT_THAT(lg, IsOk());
    KeyValueLogger s(*lg);
    std::vector<std::thread> ts;
    // Long lines, well above the size a single pipe write keeps whole.
    const std::string pad(6000, 'x');
    for (int t = 0; t < kThreads; ++t) {
      ts.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) s.Info("entry", "t", t, "i", i, "pad", pad);
      });
    }
    for (auto& th : ts) th.join();
  }
  std::ifstream in(path);
  std::string line;
  const std::regex re(
      R"(\{"level":"info","ts":"[^"]+","caller":"log/logger_threads_test\.cpp:\d+","msg":"entry","t":(\d),"i":(\d+),"pad":"x{6000}"\})");
  std::vector<int> next(kThreads, 0);
  int lines = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, re)) << line.substr(0, 200);
    int t = std::stoi(m[1]), i = std::stoi(m[2]);
    EXPECT_EQ(i, next[t]) << "thread " << t;  // each thread's lines in its own order
    next[t] = i + 1;
    ++lines;
  }
  EXPECT_EQ(lines, kThreads * kEach);
  std::filesystem::remove(path);
}

TEST(LoggerThreadsTest, ReplacingTheLoggerWhileOthersLog) {
  constexpr int kThreads = 6, kEach = 2000, kSwaps = 50;
  std::vector<std::shared_ptr<RecordingOutput>> outs;
  auto make = [&] {
    auto out = std::make_shared<RecordingOutput>();
    outs.push_back(out);
    return std::make_shared<StructuredLogger>(
        Level::kDebug, std::vector<std::shared_ptr<Output>>{out},
        std::vector<std::shared_ptr<Output>>{out},
        Clock{&std::chrono::system_clock::now, &AdvancingMono});
  };
  SetLogger(make());
  std::atomic<bool> go{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) Info("tick", "t", t, "i", i);
    });
  }
  go = true;
  for (int k = 0; k < kSwaps; ++k) {
    SetLogger(make());
    // Both globals always belong together.
    auto sugar = Sugar.load();
    auto logger = Logger.load();
    EXPECT_TRUE(sugar && logger);
    std::this_thread::yield();
  }
  for (auto& th : ts) th.join();
  size_t total = 0;
  for (const auto& out : outs) {
    for (const auto& l : out->Lines()) {
      EXPECT_EQ(l.substr(0, 16), "{\"level\":\"info\",");
      EXPECT_EQ(l.back(), '}');
      ++total;
    }
  }
  EXPECT_EQ(total, size_t{kThreads} * kEach);
  SetLogger(nullptr);
  EXPECT_EQ(Sugar.load(), nullptr);
  Info("dropped while there is no logger");
}

// A task that sees a newly set logger logs by its level at once, even while the
// level that the process-wide functions test is still being brought down to it.
TEST(LoggerThreadsTest, ANewLoggerSeenIsALevelSeen) {
  constexpr int kRounds = 2000;
  auto out = std::make_shared<RecordingOutput>();
  std::atomic<int> round{-1};
  std::atomic<int> done{-1};
  std::thread logger_task([&] {
    for (int r = 0; r < kRounds; ++r) {
      while (round.load() < r) std::this_thread::yield();
      while (!Sugar.load()) {
      }
      Info("seen");
      done.store(r);
    }
  });
  for (int r = 0; r < kRounds; ++r) {
    SetLogger(nullptr);
    round.store(r);
    SetLogger(
        std::make_shared<StructuredLogger>(Level::kDebug, std::vector<std::shared_ptr<Output>>{out},
                                           std::vector<std::shared_ptr<Output>>{out},
                                           Clock{&std::chrono::system_clock::now, &AdvancingMono}));
    while (done.load() < r) std::this_thread::yield();
  }
  logger_task.join();
  SetLogger(nullptr);
  EXPECT_EQ(out->Lines().size(), size_t{kRounds});
}

// Tasks released together into a fresh sampling window, window after window: a burst
// from every task after a busy second and one after a quiet second. Each entry counts
// in exactly one window, so each window writes what the rule gives for its count.
TEST(LoggerThreadsTest, SamplingWindowsOpenedByManyTasksAtOnce) {
  constexpr int kThreads = 8, kWindows = 60000;
  // Entries per task: two busy windows, then a quiet one.
  const auto each = [](int window) { return window % 3 == 2 ? 1 : 25; };
  const auto expected = [](int n) { return n <= 100 ? n : 100 + (n - 100) / 100; };
  detail::Sampler sampler;
  int window = -1;
  int64_t now = 7'000'000'000;
  std::atomic<int> written{0};
  std::vector<std::string> wrong;
  // Runs while every task waits: checks the window just ended, then opens the next.
  std::barrier sync(kThreads, [&]() noexcept {
    if (window >= 0 && written.load() != expected(kThreads * each(window))) {
      wrong.push_back("window " + std::to_string(window) + ": " + std::to_string(written.load()));
    }
    written.store(0);
    ++window;
    now += detail::Sampler::kTickNanos;
  });
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&] {
      for (;;) {
        sync.arrive_and_wait();
        if (window == kWindows) return;
        int mine = 0;
        for (int i = each(window); i > 0; --i) mine += sampler.Admit(Level::kError, "burst", now);
        written.fetch_add(mine);
      }
    });
  }
  for (auto& th : ts) th.join();
  EXPECT_THAT(wrong, ::testing::IsEmpty());
}

std::atomic<int64_t> g_wall_ms{1'000'000};
std::chrono::system_clock::time_point SteppingWall() {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(g_wall_ms.fetch_add(1)));
}

// A logger whose time ends while several tasks log through it: every entry stamped
// before the end is in its outputs, every later one in the successor's, which the
// first late entry makes.
TEST(LoggerThreadsTest, HandOverAtTheEnd) {
  setenv("TZ", "UTC", 1);
  tzset();
  constexpr int kThreads = 6, kEach = 500;
  const Clock clock{&SteppingWall, &AdvancingMono};
  const auto end = std::chrono::system_clock::time_point(
      std::chrono::milliseconds(g_wall_ms.load() + kThreads * kEach / 2));
  auto first_out = std::make_shared<RecordingOutput>();
  auto next_out = std::make_shared<RecordingOutput>();
  auto first = std::make_shared<StructuredLogger>(
      Level::kDebug, std::vector<std::shared_ptr<Output>>{first_out},
      std::vector<std::shared_ptr<Output>>{first_out}, clock);
  std::mutex mu;
  std::shared_ptr<StructuredLogger> next;
  int made = 0;
  first->HandOver(end, [&](std::chrono::system_clock::time_point) {
    std::lock_guard lock(mu);
    if (!next) {
      ++made;
      next = std::make_shared<StructuredLogger>(
          Level::kDebug, std::vector<std::shared_ptr<Output>>{next_out},
          std::vector<std::shared_ptr<Output>>{next_out}, clock);
    }
    return next;
  });
  KeyValueLogger s(first);
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) s.Info("tick");
    });
  }
  for (auto& th : ts) th.join();
  EXPECT_EQ(made, 1);
  // The time texts, in UTC, sort like the times.
  const auto stamp = [](const std::string& line) {
    return line.substr(line.find("\"ts\":\"") + 6, 24);
  };
  std::string end_text;
  detail::AppendTimeText(end_text, end);
  size_t total = 0;
  for (const auto& l : first_out->Lines()) {
    EXPECT_LT(stamp(l), end_text) << l;
    ++total;
  }
  for (const auto& l : next_out->Lines()) {
    EXPECT_GE(stamp(l), end_text) << l;
    ++total;
  }
  EXPECT_EQ(total, size_t{kThreads} * kEach);
  EXPECT_FALSE(first_out->Lines().empty());
  EXPECT_FALSE(next_out->Lines().empty());
}

}  // namespace
}  // namespace brenvoll::log
