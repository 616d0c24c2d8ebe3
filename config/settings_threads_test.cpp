// Readers on several threads while the watch thread replaces the values: every read
// sees one whole version of the file.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "tests/support/error_matchers.h"
#include "tests/support/files.h"
#include "tests/support/subprocess.h"

namespace brenvoll::config {
namespace {

using namespace std::chrono_literals;
using testutil::IsOk;
using testutil::TempDir;
using testutil::WaitUntil;
using testutil::WriteFile;

std::string Version(int n) {
  std::string v = std::to_string(n);
  return R"({"v": ")" + v + R"(", "sec": {"a": ")" + v + R"(", "b": ")" + v + R"("}})";
}

TEST(ReloadThreadsTest, ReadersSeeOldOrNewNeverAMix) {
  TempDir dir;
  const std::string file = dir.Sub("conf.json");
  WriteFile(file, Version(0));
  // The watch thread keeps the settings for the life of the process.
  static Settings* s = new Settings();
  s->SetConfigName("conf");
  s->AddConfigPath(dir.path());
  ASSERT_THAT(s->ReadInConfig(), IsOk());
  ASSERT_THAT(s->WatchConfig(), IsOk());

  constexpr int kLast = 60;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      int seen = 0;
      while (!stop.load()) {
        std::string v = s->GetText("v");
        int n = v.empty() ? -1 : std::stoi(v);
        if (n < seen) ++bad;  // a version never comes back
        seen = std::max(seen, n);
        std::shared_ptr<const Value> sec = s->Find("sec");
        if (!sec || sec->section().at("a") != sec->section().at("b")) ++bad;
        s->GetInteger("sec.a");
        s->GetBoolean("d.x");
      }
    });
  }
  std::thread defaults([&] {
    for (int i = 0; i < 200; ++i) s->SetDefaultValue("d.x", i % 2 == 0);
  });
  for (int n = 1; n <= kLast; ++n) {
    WriteFile(file + ".tmp", Version(n));
    ASSERT_EQ(std::rename((file + ".tmp").c_str(), file.c_str()), 0);
  }
  EXPECT_TRUE(WaitUntil([&] { return s->GetText("v") == std::to_string(kLast); }, 10s));
  stop = true;
  defaults.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(s->GetText("sec.b"), std::to_string(kLast));
}

// Each thread keeps its own answers per key: while new versions are published, every
// thread sees for each of more keys than it keeps a value of one version, never older
// than one it saw before, and the environment still wins at every call.
TEST(ReloadThreadsTest, KeptAnswersFollowEachVersion) {
  constexpr int kKeys = 200, kLast = 40;
  auto version = [](int n) {
    std::string json = "{";
    for (int k = 0; k < kKeys; ++k) {
      json += (k ? ", " : "") + ("\"S.K" + std::to_string(k) + "\": " + std::to_string(n));
    }
    return json + "}";
  };
  TempDir dir;
  WriteFile(dir.Sub("conf.json"), version(0));
  static Settings* s = new Settings();
  s->SetConfigName("conf");
  s->AddConfigPath(dir.path());
  ASSERT_THAT(s->ReadInConfig(), IsOk());
  Settings* previous = C.exchange(s);
  setenv("S_K7", "env", 1);

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      std::vector<int> seen(kKeys, 0);
      while (!stop.load()) {
        for (int k = 0; k < kKeys; ++k) {
          std::string v = GetEnvConfig("s.k" + std::to_string(k));
          if (k == 7) {
            if (v != "env") ++bad;
            continue;
          }
          int n = std::stoi(v);
          if (n < seen[k] || n > kLast) ++bad;
          seen[k] = n;
        }
      }
    });
  }
  for (int n = 1; n <= kLast; ++n) {
    WriteFile(dir.Sub("conf.json"), version(n));
    ASSERT_THAT(s->ReadInConfig(), IsOk());
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(GetEnvConfig("s.k0"), std::to_string(kLast));
  unsetenv("S_K7");
  C.store(previous);
}

// Entries of a directory under /proc/self: the process's threads or descriptors.
int Entries(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

void SaveByRename(const std::string& file, const std::string& content) {
  WriteFile(file + ".tmp", content);
  ASSERT_EQ(std::rename((file + ".tmp").c_str(), file.c_str()), 0);
}

// A Settings of one's own, destroyed while it is watched and while saves come in, some
// read by the watch just then: its thread and descriptors end with it, and the saves
// that follow touch nothing of it.
TEST(ReloadThreadsTest, DestroyingAWatchedSettingsEndsItsWatch) {
  TempDir dir;
  const std::string file = dir.Sub("conf.json");
  WriteFile(file, Version(0));
  // Sanitizer runtimes start a thread of their own along with the first one.
  std::thread([] {}).join();
  const int threads = Entries("/proc/self/task"), fds = Entries("/proc/self/fd");
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto s = std::make_unique<Settings>();
    s->SetConfigName("conf");
    s->AddConfigPath(dir.path());
    ASSERT_THAT(s->ReadInConfig(), IsOk());
    ASSERT_THAT(s->WatchConfig(), IsOk());
    ASSERT_THAT(s->WatchConfig(), IsOk());  // a second call starts nothing
    SaveByRename(file, Version(round));
    ASSERT_TRUE(WaitUntil([&] { return s->GetText("v") == std::to_string(round); }, 10s));
    std::atomic<bool> stop{false};
    std::thread saver([&] {
      for (int n = 0; !stop.load(); ++n) SaveByRename(file, Version(100 + n));
    });
    std::this_thread::sleep_for(50ms);
    s.reset();
    std::this_thread::sleep_for(50ms);
    stop = true;
    saver.join();
    // The thread may still be on its way out, but it ends.
    EXPECT_TRUE(WaitUntil(
        [&] { return Entries("/proc/self/task") <= threads && Entries("/proc/self/fd") <= fds; },
        10s))
        << Entries("/proc/self/task") << " threads, " << Entries("/proc/self/fd") << " descriptors";
  }
  // Written in place too, after every watch ended.
  WriteFile(file, Version(1000));
  std::this_thread::sleep_for(100ms);
}

}  // namespace
}  // namespace brenvoll::config
