// The settings of a real process: start-up failures, environment overrides and the
// live reload, with the probe copied into a temporary program directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "tests/support/files.h"
#include "tests/support/regex.h"
#include "tests/support/subprocess.h"

namespace brenvoll::testutil {
namespace {

using namespace std::chrono_literals;

const std::string kProbe = BuildDir() + "/tests/config/config_probe";
const std::regex kErrorLine(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d error: )");

std::string Repeated(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// "x.x.x…" with `parts` parts.
std::string Dotted(int parts) {
  std::string s = "x";
  for (int i = 1; i < parts; ++i) s += ".x";
  return s;
}

class ConfigProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeDirs(tmp_.Sub("app/config"));
    for (const char* d : {"elsewhere", "abs", "etc", "real"}) MakeDirs(tmp_.Sub(d));
    std::filesystem::copy_file(kProbe, tmp_.Sub("app/probe"));
    chmod(tmp_.Sub("app/probe").c_str(), 0755);
  }
  std::string Conf(const std::string& name) const { return tmp_.Sub("app/config/" + name); }

  ProcessOptions Options(std::vector<std::string> args) const {
    ProcessOptions o;
    o.program = tmp_.Sub("app/probe");
    // Started by a relative path from another directory: the program directory is
    // app/, not the working directory.
    o.argv = {"../app/probe"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.cwd = tmp_.Sub("elsewhere");
    for (const char* v : {"HBASE_HOST", "HBASE_PORT", "HBASE_POOLSUM", "SYSTEM_DEBUG"}) {
      o.env[v] = std::nullopt;
    }
    return o;
  }
  ProcessResult Run(std::vector<std::string> args,
                    std::map<std::string, std::optional<std::string>> env = {}) const {
    ProcessOptions o = Options(std::move(args));
    for (auto& [k, v] : env) o.env[k] = v;
    return RunProcess(o, 20s);
  }

  TempDir tmp_;
};

TEST_F(ConfigProcessTest, StartUpFailures) {
  const std::string dir = tmp_.Sub("app/config");
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string err;  // whole stderr, or its start when `prefix`
    bool prefix;
  } cases[] = {
      {"none", [&] { WriteFile(Conf("conf.txt"), "a=1"); },
       "Config File \"conf\" Not Found in \"[" + dir + "]\"\n", false},
      {"directory", [&] { MakeDirs(Conf("conf.json")); },
       "read " + Conf("conf.json") + ": is a directory\n", false},
      {"syntax", [&] { WriteFile(Conf("conf.yaml"), "a: [1,\n"); },
       "While parsing config: " + Conf("conf.yaml") + ": line 2", true},
      {"junk", [&] { WriteFile(Conf("conf.toml"), std::string("\0\1\2\xff\xfe", 5)); },
       "While parsing config: " + Conf("conf.toml") + ": line 1", true},
      {"deep", [&] { WriteFile(Conf("conf.json"), std::string(1 << 20, '[')); },
       "While parsing config: " + Conf("conf.json") + ": line 1", true},
      {"second yaml document", [&] { WriteFile(Conf("conf.yaml"), "a: 1\n---\nb: [\n"); },
       "While parsing config: " + Conf("conf.yaml") + ": line 2, column 1: a second document",
       true},
      // Keys, headers and labels that nest as deep as they have parts.
      {"deep toml key", [&] { WriteFile(Conf("conf.toml"), Dotted(30000) + " = 1\n"); },
       "While parsing config: " + Conf("conf.toml") + ": line 1, column 1: nesting deeper", true},
      {"deep toml header", [&] { WriteFile(Conf("conf.toml"), "[" + Dotted(30000) + "]\n"); },
       "While parsing config: " + Conf("conf.toml") + ": line 1, column 1: nesting deeper", true},
      {"deep properties key",
       [&] { WriteFile(Conf("conf.properties"), Dotted(60000) + " = 1\nb = ${missing}\n"); },
       "While parsing config: " + Conf("conf.properties") + ": line 1: key nested deeper", true},
      {"deep hcl labels",
       [&] {
         std::string labels;
         for (int i = 0; i < 200000; ++i) labels += "\"l\" ";
         WriteFile(Conf("conf.hcl"), "a " + labels + "{}\n");
       },
       "While parsing config: " + Conf("conf.hcl") + ": line 1, column 1023: nesting deeper", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    MakeDirs(dir);
    c.setup();
    ProcessResult r = Run({"text:a"});
    EXPECT_NE(r.exit_code, 0) << c.name;
    EXPECT_EQ(r.signal, 0) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    if (c.prefix) {
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.name << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err) << c.name;
    }
  }
}

// YAML is bounded while it is read, not after a whole tree is built: under an
// address-space limit far below what a tree of a 6 MB list takes, a list over the
// value limit is refused with its reason and a smaller one is read.
TEST_F(ConfigProcessTest, LargeYamlWithinAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve more address space than the limit";
#endif
  struct Case {
    std::string name, content, out, err;
  } cases[] = {
      {"1.5M items", "a:\n" + Repeated("- 1\n", 1'500'000) + "b: end\n", "",
       "line 1000000, column 3: more than 1000000 values"},
      {"nested flow", "a: [[" + Repeated("1,", 1'500'000) + "1]]\nb: end\n", "",
       "more than 1000000 values"},
      {"900k items", "a:\n" + Repeated("- 1\n", 900'000) + "b: end\n", "text:b=end\n", ""},
      {"deep flow", "a: " + Repeated("[", 5'000'000) + "\n", "", "nesting deeper than 256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Conf("conf.yaml"), c.content);
    ProcessOptions o = Options({"text:b"});
    o.program = "/bin/bash";
    o.argv = {"bash", "-c",
              "ulimit -v 400000 && exec -a ../app/probe " + tmp_.Sub("app/probe") + " text:b"};
    ProcessResult r = RunProcess(o, 60s);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out, c.out);
    if (c.err.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
    } else {
      EXPECT_NE(r.exit_code, 0);
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
  }
}

TEST_F(ConfigProcessTest, PathAndNameForms) {
  WriteFile(tmp_.Sub("abs/config.yml"), "where: abs\n");
  WriteFile(tmp_.Sub("etc/conf.hcl"), "where = \"beside\"\n");
  WriteFile(Conf("conf.json"), R"({"where": "config"})");
  WriteFile(tmp_.Sub("app/conf.json"), R"({"where": "program dir"})");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"text:where"}, "text:where=config\n"},
      // Absolute directory, empty name: "config" with a recognised extension.
      {{"--path=" + tmp_.Sub("abs"), "--name=", "text:where"}, "text:where=abs\n"},
      {{"--path=../etc", "text:where"}, "text:where=beside\n"},
      {{"--path=", "text:where"}, "text:where=program dir\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
}

TEST_F(ConfigProcessTest, EnvironmentOverrides) {
  WriteFile(Conf("conf.yaml"),
            "HBase:\n  Host: file-host\n  Port: 9090\n  PoolSum: 4\nsystem:\n  debug: false\n");
  const std::vector<std::string> ask = {"env:hbase.Host", "env:hbase.Port", "env:hbase.PoolSum",
                                        "envbool:system.debug", "text:hbase.host"};
  struct Case {
    std::map<std::string, std::optional<std::string>> env;
    std::string out;
  } cases[] = {
      {{},
       "env:hbase.Host=file-host\nenv:hbase.Port=9090\nenv:hbase.PoolSum=4\n"
       "envbool:system.debug=false\ntext:hbase.host=file-host\n"},
      {{{"HBASE_HOST", ""}, {"SYSTEM_DEBUG", ""}},
       "env:hbase.Host=file-host\nenv:hbase.Port=9090\nenv:hbase.PoolSum=4\n"
       "envbool:system.debug=false\ntext:hbase.host=file-host\n"},
      {{{"HBASE_HOST", "env-host"},
        {"HBASE_PORT", "1"},
        {"HBASE_POOLSUM", "x"},
        {"SYSTEM_DEBUG", "True"}},
       "env:hbase.Host=env-host\nenv:hbase.Port=1\nenv:hbase.PoolSum=x\n"
       "envbool:system.debug=true\ntext:hbase.host=file-host\n"},
      {{{"SYSTEM_DEBUG", "yes"}},
       "env:hbase.Host=file-host\nenv:hbase.Port=9090\nenv:hbase.PoolSum=4\n"
       "envbool:system.debug=false\ntext:hbase.host=file-host\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    ProcessResult r = Run(ask, c.env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// A key with "=" names no variable: A=B=evil is the variable A, which only the key
// "a" reads.
TEST_F(ConfigProcessTest, KeyWithEqualsNamesNoVariable) {
  WriteFile(Conf("conf.yaml"), "\"a=b\": file\n\"flag=on\": true\n");
  ProcessResult r =
      Run({"env:a=b", "envbool:flag=on", "env:a"}, {{"A", "B=evil"}, {"FLAG", "ON=false"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "env:a=b=file\nenvbool:flag=on=true\nenv:a=B=evil\n");
}

TEST_F(ConfigProcessTest, DefaultsAndShadowing) {
  WriteFile(Conf("conf.json"), R"({"system": "plain", "log": {"level": "warn"}})");
  ProcessResult r =
      Run({"--default=system.debug=true", "--default=log.level=debug", "--default=log.dir=Runtime",
           "envbool:system.debug", "text:log.level", "text:log.dir"});
  EXPECT_EQ(r.out, "envbool:system.debug=false\ntext:log.level=warn\ntext:log.dir=Runtime\n");
}

// The notification service is out of reach (no inotify instance), or the watch's
// thread cannot be started (a process or thread limit): one dated line, status 1.
TEST_F(ConfigProcessTest, WatchSetUpFailureEndsWithStatusOne) {
  WriteFile(Conf("conf.json"), R"({"a": "1"})");
  const std::string dir = tmp_.Sub("app/config");
  struct Case {
    std::string shim;
    std::string line;  // stderr behind the date and time
  } cases[] = {
      {"/tests/config/libfail_inotify.so", "error: inotify_init1 " + dir + ": too many open files"},
      {"/tests/support/libfail_thread_start.so",
       "error: start watch thread for " + dir + ": resource temporarily unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shim);
    ProcessResult r = Run({"text:a"}, {{"LD_PRELOAD", BuildDir() + c.shim},
                                       {"FAIL_THREAD_START_FROM", std::nullopt},
                                       {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_search(r.err, kErrorLine)) << r.err;
    EXPECT_EQ(r.err.substr(std::min<size_t>(r.err.size(), 20)), c.line + "\n");
  }
}

class ReloadTest : public ConfigProcessTest {
 protected:
  std::unique_ptr<BackgroundProcess> Start(std::vector<std::string> args) {
    args.insert(args.begin(), "--watch");
    return std::make_unique<BackgroundProcess>(Options(args));
  }
  // Waits for the probe to print `lines` as its current answers.
  static bool Shows(const BackgroundProcess& p, const std::string& lines) {
    return p.WaitForOutput(lines, 10s);
  }
  static int ErrorLines(const BackgroundProcess& p) {
    std::string err = p.Err();
    int n = 0;
    for (size_t pos = 0; (pos = err.find(" error: ", pos)) != std::string::npos; ++pos) ++n;
    return n;
  }
  // A save as editors make it: a new file renamed onto the old one.
  void SaveByRename(const std::string& path, const std::string& content) {
    WriteFile(path + ".tmp", content);
    ASSERT_EQ(std::rename((path + ".tmp").c_str(), path.c_str()), 0);
  }
};

TEST_F(ReloadTest, WritesRenamesAndBrokenSaves) {
  WriteFile(Conf("conf.yaml"), "a: v1\nb: {c: 1}\n");
  auto p = Start({"text:a", "bool:b.c"});
  ASSERT_TRUE(Shows(*p, "text:a=v1\nbool:b.c=true\n")) << p->Err();

  WriteFile(Conf("conf.yaml"), "a: v2\nb: {c: 0}\n");
  ASSERT_TRUE(Shows(*p, "text:a=v2\nbool:b.c=false\n")) << p->Err();

  // A broken save: one dated error line, and the old values stay.
  WriteFile(Conf("conf.yaml"), "a: [v3\n");
  ASSERT_TRUE(
      p->WaitForOutput(" error: While parsing config: " + Conf("conf.yaml") + ": line", 10s, true))
      << p->Err();
  EXPECT_TRUE(std::regex_search(p->Err(), kErrorLine)) << p->Err();
  EXPECT_EQ(ErrorLines(*p), 1) << p->Err();

  SaveByRename(Conf("conf.yaml"), "a: v4\nb: {c: 2}\n");
  ASSERT_TRUE(Shows(*p, "text:a=v4\nbool:b.c=true\n")) << p->Err();
  // Between v2 and v4 nothing else was shown: the broken save changed nothing.
  std::string out = p->Out();
  EXPECT_NE(out.find("text:a=v2\nbool:b.c=false\ntext:a=v4\n"), std::string::npos) << out;

  // Removed, then made again: the new file is read from the same path.
  ASSERT_EQ(unlink(Conf("conf.yaml").c_str()), 0);
  WriteFile(Conf("conf.yaml"), "a: v5\n");
  ASSERT_TRUE(Shows(*p, "text:a=v5\nbool:b.c=false\n")) << p->Err();
  // Saved empty on purpose: a valid empty document, taken once the file stayed so.
  WriteFile(Conf("conf.yaml"), "");
  ASSERT_TRUE(Shows(*p, "text:a=\nbool:b.c=false\n")) << p->Err();
  EXPECT_EQ(ErrorLines(*p), 1) << p->Err();
  EXPECT_TRUE(p->Wait(0ms) == std::nullopt);  // still running
}

// A hostile save is refused with one error line, and the values read before stay;
// then a sound save of the same file is read. Files whose trees once took the
// process down, at parse time or when the old tree was freed.
TEST_F(ReloadTest, HostileSavesKeepValues) {
  struct Case {
    std::string ext, good, hostile, want;
  } cases[] = {
      {"toml", "a = 'v1'\n", Dotted(30000) + " = 1\n", "line 1, column 1: nesting deeper"},
      {"properties", "a = v1\n", "a = v2\n" + Dotted(1000000) + " = 1\n",
       "line 2: key nested deeper"},
      {"hcl", "a = \"v1\"\n", "a " + std::string(1000, '\"') + " {}\n", "line 1"},
      {"yaml", "a: v1\n", "a: " + std::string(100000, '[') + "\n", "nesting deeper"},
      {"yaml", "a: v1\n", "a: v2\n---\nb: [\n", "line 2, column 1: a second document"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    std::filesystem::remove_all(tmp_.Sub("app/config"));
    MakeDirs(tmp_.Sub("app/config"));
    const std::string file = Conf("conf." + c.ext);
    WriteFile(file, c.good);
    auto p = Start({"text:a"});
    ASSERT_TRUE(Shows(*p, "text:a=v1\n")) << p->Err();
    WriteFile(file, c.hostile);
    ASSERT_TRUE(p->WaitForOutput(" error: While parsing config: " + file + ": ", 20s, true))
        << p->Err();
    EXPECT_NE(p->Err().find(c.want), std::string::npos) << p->Err().substr(0, 300);
    std::string good = c.good;
    good.replace(good.find("v1"), 2, "v3");
    WriteFile(file, good);
    ASSERT_TRUE(Shows(*p, "text:a=v3\n")) << p->Err().substr(0, 300);
    EXPECT_EQ(p->Out(), "text:a=v1\ntext:a=v3\n");
    EXPECT_EQ(ErrorLines(*p), 1);
    EXPECT_TRUE(p->Wait(0ms) == std::nullopt);  // still running
  }
}

// Writes `content` to the open `fd` in two halves, so that a reader in between would
// see half a file.
void WriteHalves(int fd, const std::string& content) {
  size_t half = content.size() / 2;
  ASSERT_EQ(write(fd, content.data(), half), static_cast<ssize_t>(half));
  ASSERT_EQ(write(fd, content.data() + half, content.size() - half),
            static_cast<ssize_t>(content.size() - half));
}

// Makes `path` anew as open(O_TMPFILE), write and linkat do: the file is whole before
// it has a name. The descriptor is closed after the link unless `keep` takes it.
void LinkTmpFile(const std::string& path, const std::string& content, int* keep = nullptr) {
  const std::string dir = path.substr(0, path.rfind('/'));
  int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  ASSERT_EQ(linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW), 0)
      << std::strerror(errno);
  if (keep) {
    *keep = fd;
  } else {
    close(fd);
  }
}

// Saves in quick succession, in the ways editors and programs save. An empty YAML file is a
// valid empty document, so a file read before its writer finished would make every
// key read empty: the probe reads all the while and must never see an empty value or
// half a value, and no error line.
TEST_F(ReloadTest, SaveStormNeverShowsEmptyValues) {
  constexpr int kSaves = 300;
  const std::string file = Conf("conf.yaml");
  using Save = std::function<void(const std::string&)>;
  struct Style {
    std::string name;
    Save save;
  } styles[] = {
      {"in place",
       [&](const std::string& content) {
         int fd = open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         WriteHalves(fd, content);
         close(fd);
       }},
      {"new file renamed onto it",
       [&](const std::string& content) {
         int fd = open((file + ".tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
         ASSERT_GE(fd, 0);
         WriteHalves(fd, content);
         close(fd);
         ASSERT_EQ(std::rename((file + ".tmp").c_str(), file.c_str()), 0);
       }},
      {"old removed, whole new file linked in",
       [&](const std::string& content) {
         ASSERT_EQ(unlink(file.c_str()), 0);
         LinkTmpFile(file, content);
       }},
      {"old renamed away, new written (vim)",
       [&](const std::string& content) {
         ASSERT_EQ(std::rename(file.c_str(), (file + "~").c_str()), 0);
         int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
         ASSERT_GE(fd, 0);
         WriteHalves(fd, content);
         close(fd);
         ASSERT_EQ(unlink((file + "~").c_str()), 0);
       }},
  };
  for (const auto& style : styles) {
    SCOPED_TRACE(style.name);
    WriteFile(file, "a: v0\nb: other\n");
    BackgroundProcess p(Options({"--storm=a"}));
    ASSERT_TRUE(p.WaitForOutput("ready\n", 10s)) << p.Err();
    for (int n = 1; n <= kSaves; ++n) style.save("a: v" + std::to_string(n) + "\nb: other\n");
    style.save("a: end\n");
    std::optional<ProcessResult> r = p.Wait(60s);
    ASSERT_TRUE(r) << p.Out();
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_NE(r->out.find(" empty=0 odd=\n"), std::string::npos) << r->out;
    EXPECT_EQ(r->err, "");
  }
}

// A whole file linked onto the path has no writer whose close could be waited for: it
// is read as soon as it is there, as a file renamed onto the path is.
TEST_F(ReloadTest, FilesLinkedIntoPlaceWholeAreRead) {
  const std::string file = Conf("conf.yaml");
  WriteFile(file, "a: v0\n");
  auto p = Start({"text:a"});
  ASSERT_TRUE(Shows(*p, "text:a=v0\n")) << p->Err();
  int kept = -1;
  struct Case {
    std::string name;
    std::function<void(const std::string& content)> save;
  } cases[] = {
      {"O_TMPFILE, linkat, close", [&](const std::string& c) { LinkTmpFile(file, c); }},
      {"O_TMPFILE, linkat, still open", [&](const std::string& c) { LinkTmpFile(file, c, &kept); }},
      {"ln of a closed file, other name removed",
       [&](const std::string& c) {
         WriteFile(tmp_.Sub("app/new.yaml"), c);
         ASSERT_EQ(link(tmp_.Sub("app/new.yaml").c_str(), file.c_str()), 0);
         ASSERT_EQ(unlink(tmp_.Sub("app/new.yaml").c_str()), 0);
       }},
      {"ln of a closed file, other name kept",
       [&](const std::string& c) {
         WriteFile(tmp_.Sub("app/kept.yaml"), c);
         ASSERT_EQ(link(tmp_.Sub("app/kept.yaml").c_str(), file.c_str()), 0);
       }},
      // Empty, so made as a writer makes a file; but nobody opens it.
      {"empty, O_TMPFILE, linkat", [&](const std::string&) { LinkTmpFile(file, ""); }},
  };
  std::string shown = "text:a=v0\n";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(unlink(file.c_str()), 0);
    const std::string v = "v" + std::to_string(++n);
    c.save("a: " + v + "\n");
    const std::string want = c.name.starts_with("empty") ? "text:a=\n" : "text:a=" + v + "\n";
    ASSERT_TRUE(Shows(*p, want)) << p->Err();
    shown += want;
    if (kept >= 0) close(std::exchange(kept, -1));
  }
  EXPECT_EQ(p->Out(), shown);
  EXPECT_EQ(ErrorLines(*p), 0) << p->Err();
}

// A file that its writer makes is read once the writer closed it, however long the
// writer takes: not empty while it waits, nor half written while it pauses.
TEST_F(ReloadTest, FileMadeByItsWriterIsReadOnceClosed) {
  const std::string file = Conf("conf.yaml");
  WriteFile(file, "a: v0\nb: x\n");
  auto p = Start({"text:a", "text:b"});
  ASSERT_TRUE(Shows(*p, "text:a=v0\ntext:b=x\n")) << p->Err();
  ASSERT_EQ(unlink(file.c_str()), 0);
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // Longer than an empty file, then a written one, has to stay quiet to be taken.
  std::this_thread::sleep_for(2500ms);
  const std::string half = "a: v", rest = "1\nb: y\n";
  ASSERT_EQ(write(fd, half.data(), half.size()), static_cast<ssize_t>(half.size()));
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  close(fd);
  ASSERT_TRUE(Shows(*p, "text:a=v1\ntext:b=y\n")) << p->Err();
  EXPECT_EQ(p->Out(), "text:a=v0\ntext:b=x\ntext:a=v1\ntext:b=y\n");
  EXPECT_EQ(ErrorLines(*p), 0) << p->Err();
}

TEST_F(ReloadTest, OtherEventsReadNothing) {
  // The found file is a link to a file in an unwatched directory, so its content can
  // change without an event. Break that content, cause every event that must be
  // ignored, then one that must not: had any of the first read the file, an error
  // line would stand before the good values arrive.
  WriteFile(tmp_.Sub("real/conf.json"), R"({"a": "v1"})");
  ASSERT_EQ(symlink(tmp_.Sub("real/conf.json").c_str(), Conf("conf.json").c_str()), 0);
  WriteFile(Conf("conf.yaml"), "a: yaml\n");
  auto p = Start({"text:a"});
  ASSERT_TRUE(Shows(*p, "text:a=v1\n")) << p->Err();

  WriteFile(tmp_.Sub("real/conf.json"), "{broken");
  WriteFile(Conf("other.json"), "{}");               // another file written
  WriteFile(Conf("conf.yaml"), "a: yaml2\n");        // another extension
  ASSERT_EQ(unlink(Conf("other.json").c_str()), 0);  // another file removed
  struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  ASSERT_EQ(utimensat(AT_FDCWD, Conf("conf.json").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_EQ(std::rename(Conf("conf.json").c_str(), Conf("moved.json").c_str()), 0);  // away
  ASSERT_EQ(unlink(Conf("moved.json").c_str()), 0);

  WriteFile(tmp_.Sub("real/conf.json"), R"({"a": "v2"})");
  ASSERT_EQ(symlink(tmp_.Sub("real/conf.json").c_str(), Conf("conf.json").c_str()), 0);  // created
  ASSERT_TRUE(Shows(*p, "text:a=v2\n")) << p->Err();
  EXPECT_EQ(ErrorLines(*p), 0) << p->Err();
  EXPECT_EQ(p->Out(), "text:a=v1\ntext:a=v2\n");
}

TEST_F(ReloadTest, RemovedFileKeepsValuesAndPath) {
  WriteFile(Conf("conf.json"), R"({"a": "json"})");
  auto p = Start({"text:a"});
  ASSERT_TRUE(Shows(*p, "text:a=json\n")) << p->Err();
  ASSERT_EQ(unlink(Conf("conf.json").c_str()), 0);
  // Another recognised extension in its place is not looked at.
  WriteFile(Conf("conf.toml"), "a = 'toml'\n");
  // A directory made under the old name is read, and fails.
  MakeDirs(Conf("conf.json"));
  ASSERT_TRUE(p->WaitForOutput("error: read " + Conf("conf.json") + ": is a directory", 10s, true))
      << p->Err();
  std::filesystem::remove(Conf("conf.json"));
  WriteFile(Conf("conf.json"), R"({"a": "back"})");
  ASSERT_TRUE(Shows(*p, "text:a=back\n")) << p->Err();
  EXPECT_EQ(p->Out(), "text:a=json\ntext:a=back\n");
}

}  // namespace
}  // namespace brenvoll::testutil
