#include "config/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/config_files.h"
#include "tests/support/error_matchers.h"
#include "tests/support/files.h"

namespace brenvoll::config {
namespace {

using ::testing::StartsWith;
using testutil::HasErrorText;
using testutil::IsOk;
using testutil::LoadSettings;
using testutil::TempDir;
using testutil::WriteFile;

TEST(SearchTest, ExtensionOrderAndBaseName) {
  TempDir dir;
  WriteFile(dir.Sub("conf.yaml"), "from: yaml\n");
  WriteFile(dir.Sub("conf.json"), R"({"from": "json"})");
  WriteFile(dir.Sub("config.yml"), "from: yml\n");
  WriteFile(dir.Sub("other.toml"), "from = 'toml'\n");

  Settings s;
  s.SetConfigName("conf");
  s.AddConfigPath(dir.path());
  ASSERT_THAT(s.ReadInConfig(), IsOk());
  EXPECT_EQ(s.ConfigFileUsed(), dir.Sub("conf.json"));
  EXPECT_EQ(s.GetText("from"), "json");

  // No name given: "config", here only as .yml.
  Settings d;
  d.SetConfigName("");
  d.AddConfigPath(dir.path());
  ASSERT_THAT(d.ReadInConfig(), IsOk());
  EXPECT_EQ(d.ConfigFileUsed(), dir.Sub("config.yml"));
  EXPECT_EQ(d.GetText("from"), "yml");
}

// Every extension, each read by its own format, in the order they are looked for: with
// all eight files there, taking away the one found uncovers the next.
TEST(SearchTest, EveryExtensionInItsOrderWithItsFormat) {
  const std::pair<const char*, const char*> files[] = {
      {"json", R"({"from": "json"})"}, {"toml", "from = 'toml'\n"},       {"yaml", "from: yaml\n"},
      {"yml", "from: yml\n"},          {"properties", "from=properties"}, {"props", "from: props"},
      {"prop", "from prop"},           {"hcl", "from = \"hcl\"\n"},
  };
  TempDir dir;
  WriteFile(dir.Sub("conf.ini"), "from=ini");  // not an extension of the reader
  for (const auto& [ext, content] : files) WriteFile(dir.Sub(std::string("conf.") + ext), content);
  for (const auto& [ext, content] : files) {
    SCOPED_TRACE(ext);
    Settings s;
    s.SetConfigName("conf");
    s.AddConfigPath(dir.path());
    ASSERT_THAT(s.ReadInConfig(), IsOk());
    EXPECT_EQ(s.ConfigFileUsed(), dir.Sub(std::string("conf.") + ext));
    EXPECT_EQ(s.GetText("from"), ext);
    ASSERT_EQ(std::remove(s.ConfigFileUsed().c_str()), 0);
  }
  Settings none;
  none.SetConfigName("conf");
  none.AddConfigPath(dir.path());
  EXPECT_THAT(none.ReadInConfig(), HasErrorText(StartsWith("Config File \"conf\" Not Found")));
}

TEST(SearchTest, DirectoriesInOrderAndOnce) {
  TempDir a, b;
  WriteFile(b.Sub("conf.toml"), "x = 1\n");
  WriteFile(a.Sub("conf.json"), "{\"x\": 2}");
  Settings s;
  s.SetConfigName("conf");
  s.AddConfigPath(b.path() + "/./");
  s.AddConfigPath(a.path());
  s.AddConfigPath(b.path());
  ASSERT_THAT(s.ReadInConfig(), IsOk());
  // The first directory wins even with a later extension.
  EXPECT_EQ(s.ConfigFileUsed(), b.Sub("conf.toml"));
}

TEST(SearchTest, NotFoundText) {
  TempDir a, b;
  WriteFile(a.Sub("conf.txt"), "x=1");
  WriteFile(a.Sub("conf"), "x=1");
  Settings s;
  s.SetConfigName("conf");
  s.AddConfigPath(a.path());
  s.AddConfigPath(b.path() + "/");
  s.AddConfigPath("");
  EXPECT_THAT(s.ReadInConfig(), HasErrorText("Config File \"conf\" Not Found in \"[" + a.path() +
                                             " " + b.path() + "]\""));
}

// What reading conf.* in `dir` gives, after `setup` prepared it.
Error ReadIn(const TempDir& dir) {
  Settings s;
  s.SetConfigName("conf");
  s.AddConfigPath(dir.path());
  return s.ReadInConfig();
}

TEST(ReadTest, Failures) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> setup;
    std::string want;  // with {} for the path of conf.json
  } cases[] = {
      // A directory counts as found; reading it fails.
      {"directory",
       [](const TempDir& d) {
         testutil::MakeDirs(d.Sub("conf.json"));
         WriteFile(d.Sub("conf.yaml"), "a: 1\n");
       },
       "read {}: is a directory"},
      // A FIFO must not stall the reader: it reads as empty.
      {"fifo", [](const TempDir& d) { ASSERT_EQ(mkfifo(d.Sub("conf.json").c_str(), 0644), 0); },
       "While parsing config: {}: line 1, column 1"},
      {"dangling link",
       [](const TempDir& d) { ASSERT_EQ(symlink("/nonexistent", d.Sub("conf.json").c_str()), 0); },
       "Config File \"conf\" Not Found in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.setup(dir);
    std::string want = c.want;
    if (size_t at = want.find("{}"); at != std::string::npos)
      want.replace(at, 2, dir.Sub("conf.json"));
    EXPECT_THAT(ReadIn(dir), HasErrorText(StartsWith(want)));
  }
}

TEST(ReadTest, PermissionDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  WriteFile(dir.Sub("conf.json"), "{}");
  chmod(dir.Sub("conf.json").c_str(), 0);
  EXPECT_THAT(ReadIn(dir), HasErrorText("open " + dir.Sub("conf.json") + ": permission denied"));
}

TEST(ReadTest, ParseFailureKeepsOldValuesAndFoundFile) {
  TempDir dir;
  Error e;
  auto s = LoadSettings(dir, "json", R"({"a": "old"})", &e);
  ASSERT_THAT(e, IsOk());
  WriteFile(dir.Sub("conf.json"), "{\"a\": \n  \"new\",,}");
  WriteFile(dir.Sub("conf.toml"), "a = 'toml'");
  ASSERT_THAT(s->ReadInConfig(),
              HasErrorText(StartsWith("While parsing config: " + dir.Sub("conf.json") +
                                      ": line 2, column")));
  EXPECT_EQ(s->GetText("a"), "old");
  // Removed and replaced by another extension: the found path stays.
  unlink(dir.Sub("conf.json").c_str());
  ASSERT_THAT(s->ReadInConfig(),
              HasErrorText("open " + dir.Sub("conf.json") + ": no such file or directory"));
  EXPECT_EQ(s->GetText("a"), "old");
}

// A file is read up to 64 MiB; one byte more is refused before it is parsed, and the
// values read before stay. (Mostly a comment, which is quick to parse.)
TEST(ReadTest, FilesUpTo64MiB) {
  TempDir dir;
  std::string content = "a: 1\n#" + std::string((64 << 20) - 6, 'c');
  Error e;
  auto s = LoadSettings(dir, "yaml", content, &e);
  ASSERT_THAT(e, IsOk());
  EXPECT_EQ(s->GetText("a"), "1");
  content.replace(0, 4, "a: 2");
  WriteFile(dir.Sub("conf.yaml"), content + "c");
  EXPECT_THAT(s->ReadInConfig(), HasErrorText("read " + dir.Sub("conf.yaml") + ": file too large"));
  EXPECT_EQ(s->GetText("a"), "1");
}

TEST(LookupTest, DottedRunsSectionsAndCase) {
  TempDir dir;
  auto s = LoadSettings(dir, "json", R"({
    "HBase": {"Host": "sectioned", "Port": 9090, "inner.Key": "dotted-inner"},
    "hbase.host": "dotted",
    "a.b": {"c": "ab-c"},
    "a": {"b": {"c": "a-b-c", "d": "a-b-d"}},
    "list": [1, 2],
    "nothing": null
  })");
  struct Case {
    std::string key, want;
  } cases[] = {
      {"hbase.Host", "dotted"},  // the longest run is tried first
      {"HBASE.PORT", "9090"},
      {"hbase.inner.key", "dotted-inner"},
      {"a.b.c", "ab-c"},
      {"a.b.d", "a-b-d"},  // the longer run has no d: shorter runs are tried next
      {"hbase", ""},       // a section has no text
      {"list", ""},
      {"nothing", ""},
      {"hbase.host.more", ""},
      {"missing.key", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(s->GetText(c.key), c.want) << c.key;
}

TEST(LookupTest, DefaultsBelowFileAndShadowing) {
  TempDir dir;
  auto s = LoadSettings(dir, "yaml",
                        "system: plain\n"
                        "log:\n  level: warn\n"
                        "empty:\n");
  s->SetDefaultValue("system.debug", true);
  s->SetDefaultValue("log.level", "debug");
  s->SetDefaultValue("Log.Dir", "Runtime");
  s->SetDefaultValue("empty.x", "under-null");
  s->SetDefaultValue("only.default", 7);
  s->SetDefaultValue("only.default", 8);  // replaces
  s->SetDefaultValue("d", "plain");
  s->SetDefaultValue("d.e", "section");  // the plain default becomes a section

  EXPECT_FALSE(s->GetBoolean("system.debug"));  // "system" is a plain value in the file
  EXPECT_EQ(s->GetText("system.debug"), "");
  EXPECT_EQ(s->GetText("log.level"), "warn");  // file wins
  EXPECT_EQ(s->GetText("LOG.DIR"), "Runtime");
  EXPECT_EQ(s->GetText("empty.x"), "under-null");  // null is no value
  EXPECT_EQ(s->GetInteger("only.default"), 8);
  EXPECT_EQ(s->GetText("d.e"), "section");
}

// Defaults are kept folded as file keys are, and shadowing looks at folded parts.
TEST(LookupTest, DefaultsMatchByCaseFolding) {
  TempDir dir;
  auto s = LoadSettings(dir, "yaml", "ſystem: plain\nΟΔΟΣ:\n  a: file\n");
  s->SetDefaultValue("ΟΔΟΣ.ſtate", 5);
  s->SetDefaultValue("οδος.a", "default");
  s->SetDefaultValue("system.debug", true);
  s->SetDefaultValue("ϐ", "beta");
  EXPECT_EQ(s->GetInteger("οδος.state"), 5);
  EXPECT_EQ(s->GetText("ΟΔΟς.STATE"), "5");
  EXPECT_EQ(s->GetText("οδοσ.A"), "file");      // the file wins
  EXPECT_FALSE(s->GetBoolean("SYSTEM.debug"));  // "ſystem" is a plain value in the file
  EXPECT_EQ(s->GetText("β"), "beta");
  EXPECT_EQ(s->GetText("Β"), "beta");
  std::shared_ptr<const Value> found = s->Find("οδοσ.ſTATE");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->integer(), 5);
}

// Each answer belongs to the version and the object asked: a getter never gives what
// it found in an earlier version, or in another Settings, for the same key.
TEST(LookupTest, AnswersFollowEveryNewVersion) {
  TempDir dir;
  auto s = LoadSettings(dir, "json", R"({"k": "one", "n": 1.5})");
  TempDir other_dir;
  auto other = LoadSettings(other_dir, "json", R"({"k": "other", "n": 7})");
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(s->GetText("k"), "one");
    EXPECT_EQ(other->GetText("k"), "other");
    EXPECT_EQ(s->GetText("n"), "1.5");
    EXPECT_EQ(other->GetText("n"), "7");
    EXPECT_EQ(s->GetInteger("n"), 1);
  }
  EXPECT_EQ(s->GetText("later"), "");
  s->SetDefaultValue("later", "default");
  EXPECT_EQ(s->GetText("later"), "default");
  WriteFile(dir.Sub("conf.json"), R"({"k": "two", "n": 2.5, "later": true})");
  ASSERT_THAT(s->ReadInConfig(), IsOk());
  EXPECT_EQ(s->GetText("k"), "two");
  EXPECT_EQ(s->GetText("n"), "2.5");
  EXPECT_TRUE(s->GetBoolean("later"));
  EXPECT_EQ(other->GetText("k"), "other");
}

// Many keys, of every length up to past the longest one a thread keeps, and keys that
// differ in one byte at any place: each gives its own value, also asked again.
TEST(LookupTest, ManyKeysEachGiveTheirOwnValue) {
  std::vector<std::string> keys;
  for (size_t n : {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 24, 127, 128, 129, 300}) {
    const std::string base(n, 'k');
    keys.push_back(base);
    for (size_t at = 0; at < n && at < 24; ++at) {
      std::string k = base;
      k[at] = 'q';
      keys.push_back(k);
    }
    if (n > 24) keys.push_back(base.substr(1) + "q");
  }
  std::string json = "{";
  for (size_t i = 0; i < keys.size(); ++i) {
    json += (i ? ", \"" : "\"") + keys[i] + "\": \"" + std::to_string(i) + "\"";
  }
  json += "}";
  TempDir dir;
  auto s = LoadSettings(dir, "json", json);
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < keys.size(); ++i) {
      ASSERT_EQ(s->GetText(keys[i]), std::to_string(i)) << keys[i] << " round " << round;
    }
  }
}

TEST(ConversionTest, Table) {
  TempDir dir;
  auto s = LoadSettings(dir, "json", R"({
    "port": 8080, "frac": 2.75, "neg": -2.75, "small": 0.000001, "big": 1e21,
    "tiny": 5e-324, "long": 12345678901234567890, "third": 0.1,
    "t": true, "f": false,
    "hex": "0x1F", "oct": "017", "dec": "-42", "junk": "12abc", "sp": " 1",
    "yes": "yes", "upper": "T", "one": "1"
  })");
  struct Case {
    std::string key, text;
    int64_t integer;
    bool boolean;
  } cases[] = {
      {"port", "8080", 8080, false},  // JSON numbers never read as booleans
      {"frac", "2.75", 2, false},
      {"neg", "-2.75", -2, false},
      {"small", "0.000001", 0, false},
      {"big", "1000000000000000000000", INT64_MAX, false},
      {"tiny", "0." + std::string(323, '0') + "5", 0, false},
      {"long", "12345678901234567000", INT64_MAX, false},
      {"third", "0.1", 0, false},
      {"t", "true", 1, true},
      {"f", "false", 0, false},
      {"hex", "0x1F", 31, false},
      {"oct", "017", 15, false},
      {"dec", "-42", -42, false},
      {"junk", "12abc", 0, false},
      {"sp", " 1", 0, false},
      {"yes", "yes", 0, false},
      {"t", "true", 1, true},
      {"upper", "T", 0, true},
      {"one", "1", 1, true},
      {"missing", "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(s->GetText(c.key), c.text);
    EXPECT_EQ(s->GetInteger(c.key), c.integer);
    EXPECT_EQ(s->GetBoolean(c.key), c.boolean);
  }
}

TEST(ConversionTest, DefaultKinds) {
  Settings s;
  s.SetDefaultValue("text", "abc");
  s.SetDefaultValue("str", std::string("0x10"));
  s.SetDefaultValue("int", int64_t{-5});
  s.SetDefaultValue("uint", 7u);
  s.SetDefaultValue("dbl", 8080.0);
  s.SetDefaultValue("bool", false);
  EXPECT_EQ(s.GetText("text"), "abc");
  EXPECT_EQ(s.GetInteger("str"), 16);
  EXPECT_EQ(s.GetText("int"), "-5");
  EXPECT_EQ(s.GetInteger("uint"), 7);
  EXPECT_EQ(s.GetText("dbl"), "8080");
  EXPECT_EQ(s.GetText("bool"), "false");
}

class EnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s_ = LoadSettings(dir_, "yaml",
                      "HBase:\n  Host: file-host\n  PoolSum: 5\nsystem:\n  debug: true\n");
    previous_ = C.exchange(s_.get());
  }
  void TearDown() override {
    C.store(previous_);
    unsetenv("HBASE_HOST");
    unsetenv("SYSTEM_DEBUG");
  }
  TempDir dir_;
  std::unique_ptr<Settings> s_;
  Settings* previous_ = nullptr;
};

TEST_F(EnvTest, OverridesReadAtEveryCall) {
  EXPECT_EQ(GetEnvConfig("hbase.Host"), "file-host");
  EXPECT_EQ(GetEnvConfig("hbase.PoolSum"), "5");
  setenv("HBASE_HOST", "", 1);
  EXPECT_EQ(GetEnvConfig("hbase.Host"), "file-host");  // empty counts as unset
  setenv("HBASE_HOST", "env-host", 1);
  EXPECT_EQ(GetEnvConfig("hbase.Host"), "env-host");
  EXPECT_EQ(s_->GetText("hbase.Host"), "file-host");  // the getters themselves ignore it

  EXPECT_TRUE(GetEnvConfigBool("system.debug"));
  setenv("SYSTEM_DEBUG", "yes", 1);
  EXPECT_FALSE(GetEnvConfigBool("system.debug"));
  setenv("SYSTEM_DEBUG", "", 1);
  EXPECT_TRUE(GetEnvConfigBool("system.debug"));
  setenv("SYSTEM_DEBUG", "False", 1);
  EXPECT_FALSE(GetEnvConfigBool("system.debug"));
}

// The file's key is found by its folded form; the variable's name is still the key
// in upper case, so spellings that fold alike may name one variable or two.
TEST_F(EnvTest, FoldedKeysAndTheirVariables) {
  TempDir dir;
  auto s = LoadSettings(dir, "yaml", "ΟΔΟΣ:\n  ſtate: file\nβeta: true\n");
  C.store(s.get());
  EXPECT_EQ(GetEnvConfig("οδος.state"), "file");
  EXPECT_EQ(GetEnvConfig("ΟΔΟΣ.ſtate"), "file");
  EXPECT_TRUE(GetEnvConfigBool("ϐETA"));
  setenv("ΟΔΟΣ_STATE", "env", 1);  // upper case of both spellings
  EXPECT_EQ(GetEnvConfig("οδος.state"), "env");
  EXPECT_EQ(GetEnvConfig("οδος.ſtate"), "env");
  EXPECT_EQ(GetEnvConfig("ΟΔΟς.STATE"), "env");
  unsetenv("ΟΔΟΣ_STATE");
  EXPECT_EQ(GetEnvConfig("οδος.state"), "file");
  // ϐ and β have the upper case Β: one variable.
  setenv("ΒETA", "false", 1);
  EXPECT_FALSE(GetEnvConfigBool("ϐeta"));
  EXPECT_FALSE(GetEnvConfigBool("βeta"));
  unsetenv("ΒETA");
  EXPECT_TRUE(GetEnvConfigBool("ϐeta"));
}

// The variable's name is upper-cased as keys are folded: in any script.
TEST_F(EnvTest, UnicodeNames) {
  EXPECT_EQ(GetEnvConfig("ärger.größe"), "");
  setenv("ÄRGER_GRÖßE", "env", 1);
  EXPECT_EQ(GetEnvConfig("ärger.größe"), "env");
  EXPECT_EQ(GetEnvConfig("Ärger.Größe"), "env");
  unsetenv("ÄRGER_GRÖßE");
  // A key longer than the names kept on the stack.
  const std::string long_key = std::string(300, 'k') + ".x";
  setenv((std::string(300, 'K') + "_X").c_str(), "long", 1);
  EXPECT_EQ(GetEnvConfig(long_key), "long");
  unsetenv((std::string(300, 'K') + "_X").c_str());
}

// No variable has "=" or NUL in its name, but getenv would read another one for such
// a name: "A=B" gives "evil" from A=B=evil, "N\0M" the text of N. The file's value or
// the default stands.
TEST_F(EnvTest, KeyWithEqualsOrNulNamesNoVariable) {
  using namespace std::string_literals;
  TempDir dir;
  auto s = LoadSettings(dir, "yaml",
                        "\"a=b\": file\n\"n\\0m\": file\n"
                        "\"f=on\": true\n\"f\\0\": true\n");
  C.store(s.get());
  s->SetDefaultValue("d=x", "default");
  // Keys too long to be kept are made afresh at every call, and checked the same way.
  const std::string k(200, 'k'), K(200, 'K');
  s->SetDefaultValue(k + "=x", "default");
  const std::pair<std::string, const char*> vars[] = {{"A", "B=evil"},   {"N", "envN"},
                                                      {"F", "ON=false"}, {"D", "X=evil"},
                                                      {"X", "Y=evil"},   {K, "X=evil"}};
  for (const auto& [name, value] : vars) setenv(name.c_str(), value, 1);
  struct Case {
    std::string key, text;
  } cases[] = {
      {"a=b", "file"}, {"A=B", "file"},       {"n\0m"s, "file"}, {"d=x", "default"},
      {"x=y", ""},     {k + "=x", "default"}, {k + "\0x"s, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(GetEnvConfig(c.key), c.text);
  }
  EXPECT_TRUE(GetEnvConfigBool("f=on"));
  EXPECT_TRUE(GetEnvConfigBool("f\0"s));
  // The variables themselves are still read for their own keys.
  EXPECT_EQ(GetEnvConfig("a"), "B=evil");
  EXPECT_EQ(GetEnvConfig("n"), "envN");
  EXPECT_EQ(GetEnvConfig(k), "X=evil");
  for (const auto& [name, value] : vars) unsetenv(name.c_str());
}

}  // namespace
}  // namespace brenvoll::config
