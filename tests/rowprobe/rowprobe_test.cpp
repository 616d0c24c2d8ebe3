// rowprobe as a process in a program directory of its own, against the local test
// server, the Apache Thrift Python peer, a failing server and no server at all.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/loopback.h"
#include "tests/support/missing_settings.h"
#include "tests/support/regex.h"
#include "tests/support/subprocess.h"

namespace brenvoll::testutil {
namespace {

const std::string kRowprobe = BuildDir() + "/example/rowprobe/rowprobe";
const std::string kTestServer = BuildDir() + "/tests/peers/hbase_test_server";
constexpr char kDigest[] = "483d8df877b31405c1e8fe4247f02d86";

// Go's text form of a byte string: the decimal bytes in brackets.
std::string Bytes(std::string_view s) {
  std::string out = "[";
  for (unsigned char c : s) {
    if (out.size() > 1) out += ' ';
    out += std::to_string(c);
  }
  return out + "]";
}

std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A server process that prints "port N" once it listens.
class Server {
 public:
  explicit Server(ProcessOptions opts) : proc_(opts) {
    EXPECT_TRUE(proc_.WaitForOutput("port ", std::chrono::seconds(20))) << proc_.Err();
    std::smatch m;
    std::string out = proc_.Out();
    if (std::regex_search(out, m, std::regex("port (\\d+)"))) port_ = m[1];
  }
  const std::string& port() const { return port_; }
  // Lines printed about the calls received.
  std::vector<std::string> Calls() {
    auto lines = Lines(proc_.Stop().out);
    return {lines.begin() + 1, lines.end()};
  }

 private:
  BackgroundProcess proc_;
  std::string port_;
};

ProcessOptions TestServer(std::vector<std::string> flags = {}) {
  ProcessOptions o;
  o.program = kTestServer;
  o.argv = {kTestServer};
  o.argv.insert(o.argv.end(), flags.begin(), flags.end());
  return o;
}

ProcessOptions PythonPeer() {
  ProcessOptions o;
  o.program = "/usr/bin/python3";
  o.argv = {"/usr/bin/python3", BRENVOLL_ROWPROBE_PY_PEER, BRENVOLL_HBASE_PY_DIR};
  return o;
}

struct ProbeRun {
  ProcessResult result;
  std::string log;  // the day's log file, empty when missing
};

// Runs rowprobe from a fresh program directory with `conf` as config/conf.<ext>.
ProbeRun RunRowprobe(const std::string& ext, const std::string& conf,
                     std::map<std::string, std::optional<std::string>> env = {}) {
  TempDir dir;
  MakeDirs(dir.Sub("config"));
  WriteFile(dir.Sub("config/conf." + ext), conf);
  ProcessOptions o;
  o.program = kRowprobe;
  o.argv = {dir.Sub("rowprobe")};  // the program directory comes from the start path
  o.cwd = "/";
  env.try_emplace("HBASE_HOST", std::nullopt);
  env.try_emplace("HBASE_PORT", std::nullopt);
  env.try_emplace("HBASE_POOLSUM", std::nullopt);
  env.try_emplace("SYSTEM_DEBUG", std::nullopt);
  o.env = env;
  ProbeRun run{RunProcess(o), ""};
  std::string log = dir.Sub("Runtime/" + Today() + ".log");
  if (FileExists(log)) run.log = ReadFile(log);
  return run;
}

std::string Yaml(const std::string& port, const std::string& pool_sum = "8") {
  return "hbase:\n  Host: 127.0.0.1\n  Port: " + port + "\n  PoolSum: " + pool_sum +
         "\nsystem:\n  debug: true\n";
}

// The log entries of a run: each line valid JSON at info level, written to the day file
// and to standard error alike. Returns the messages, and the "objs" field if any.
std::vector<nlohmann::json> Entries(const ProbeRun& run) {
  EXPECT_EQ(run.result.err, run.log);
  std::vector<nlohmann::json> out;
  for (const std::string& line : Lines(run.log)) {
    auto j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    EXPECT_FALSE(j.is_discarded()) << line;
    if (j.is_discarded()) continue;
    EXPECT_EQ(j.value("level", ""), "info") << line;
    EXPECT_TRUE(j.contains("ts") && j.contains("caller")) << line;
    out.push_back(j);
  }
  return out;
}

std::vector<std::string> Messages(const std::vector<nlohmann::json>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.value("msg", ""));
  return out;
}

void ExpectTheRowWasRead(const nlohmann::json& read_entry) {
  ASSERT_TRUE(read_entry.contains("objs")) << read_entry.dump();
  std::string objs = read_entry["objs"].get<std::string>();
  EXPECT_EQ(objs.rfind("TResult_({Row:" + Bytes(kDigest) + " ColumnValues:[", 0), 0u) << objs;
  size_t at = 0;
  for (auto [q, v] : {std::pair{"age", "23"}, {"name", "quillaver"}, {"sex", "n"}}) {
    std::string cell = "TColumnValue({Family:" + Bytes("info") + " Qualifier:" + Bytes(q) +
                       " Value:" + Bytes(v) + " ";
    at = objs.find(cell, at);
    EXPECT_NE(at, std::string::npos) << cell << " in " << objs;
  }
}

const std::vector<std::string> kAllWent = {"写入Hbase数据成功!", "获取Hbase数据成功!",
                                           "删除Hbase数据成功!", "数据不存在"};

TEST(RowprobeTest, RunsTheFourRequestsAgainstTheLocalServer) {
  struct Case {
    std::string name, ext;
    std::function<std::string(const std::string& port)> conf;
    std::function<std::map<std::string, std::optional<std::string>>(const std::string&)> env;
  } cases[] = {
      {"yaml, port as a number", "yaml", [](auto& p) { return Yaml(p); },
       [](auto&) { return std::map<std::string, std::optional<std::string>>{}; }},
      {"json, port and pool size from the environment", "json",
       [](auto&) { return std::string(R"({"hbase": {"host": "127.0.0.1", "port": "1"}})"); },
       [](auto& p) {
         return std::map<std::string, std::optional<std::string>>{{"HBASE_PORT", p},
                                                                  {"HBASE_POOLSUM", "0x10"}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server(TestServer());
    ProbeRun run = RunRowprobe(c.ext, c.conf(server.port()), c.env(server.port()));
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_EQ(run.result.out, "");
    auto entries = Entries(run);
    EXPECT_EQ(Messages(entries), kAllWent);
    if (entries.size() == 4) {
      ExpectTheRowWasRead(entries[1]);
      for (size_t i : {0u, 2u, 3u}) EXPECT_EQ(entries[i].size(), 4u) << entries[i].dump();
    }
    std::string row = std::string(" table=tavik6 row=") + kDigest;
    EXPECT_EQ(server.Calls(),
              (std::vector<std::string>{"received put seqid=1" + row, "received get seqid=2" + row,
                                        "received deleteSingle seqid=3" + row + " deleteType=0",
                                        "received exists seqid=4" + row}));
  }
}

TEST(RowprobeTest, RunsTheFourRequestsAgainstThePythonPeer) {
  Server peer(PythonPeer());
  ASSERT_FALSE(peer.port().empty());
  ProbeRun run = RunRowprobe("yaml", Yaml(peer.port()));
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  EXPECT_EQ(run.result.out, "");
  auto entries = Entries(run);
  EXPECT_EQ(Messages(entries), kAllWent);
  if (entries.size() == 4) ExpectTheRowWasRead(entries[1]);
  std::string row = std::string(" b'tavik6' b'") + kDigest + "'";
  EXPECT_EQ(peer.Calls(),
            (std::vector<std::string>{"put" + row, "get" + row,
                                      "deleteSingle" + row + " deleteType=0", "exists" + row}));
}

// The line is the program's only word about it; the status tells a script.
TEST(RowprobeTest, UnreachableServerPrintsTheFailureLineAndEndsWithOne) {
  ProbeRun run = RunRowprobe("yaml", Yaml(std::to_string(FreePort())));
  EXPECT_EQ(run.result.signal, 0);
  EXPECT_EQ(run.result.exit_code, 1);
  EXPECT_TRUE(
      std::regex_match(run.result.out, std::regex("连接失败,错误原因: .*connection refused\n")))
      << run.result.out;
  EXPECT_EQ(run.log, "");  // nothing is logged about requests
  EXPECT_EQ(run.result.err, "");
}

TEST(RowprobeTest, FailingServerLogsEachFailureAndRunsEveryRequest) {
  Server server(TestServer({"--io-error=region offline"}));
  ProbeRun run = RunRowprobe("yaml", Yaml(server.port()));
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  auto messages = Messages(Entries(run));
  ASSERT_EQ(messages.size(), 4u);
  const std::string io = "TIOError\\(\\{Message:0x[0-9a-f]+\\}\\)";
  const char* fronts[] = {"写入Hbase数据失败,原因:", "获取数据失败,原因:",
                          "删除Hbase数据失败,原因:", "获取数据失败,原因:"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(std::regex_match(messages[i], std::regex(std::string(fronts[i]) + io)))
        << messages[i];
  }
  EXPECT_EQ(server.Calls().size(), 4u);  // a service exception is never repeated
}

TEST(RowprobeTest, PoolSizeZeroFailsEveryRequestWithAClearError) {
  Server server(TestServer());
  ProbeRun run = RunRowprobe("yaml", Yaml(server.port(), "nonsense"));
  EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
  auto messages = Messages(Entries(run));
  ASSERT_EQ(messages.size(), 4u);
  for (const std::string& m : messages) {
    EXPECT_NE(m.find("原因:hbase.PoolSum is 0"), std::string::npos) << m;
  }
  EXPECT_TRUE(server.Calls().empty());
}

// The resolver would cut a port above 65535 to 16 bits: 65536 above the server's port
// would reach it. The test connection fails with the address in the text instead, and
// nothing reaches the server.
TEST(RowprobeTest, PortOutOfRangeDialsNothing) {
  Server server(TestServer());
  for (const std::string& port :
       {std::to_string(std::stoi(server.port()) + 65536), std::string("99999")}) {
    SCOPED_TRACE(port);
    ProbeRun run = RunRowprobe("yaml", Yaml(port));
    EXPECT_EQ(run.result.out, "连接失败,错误原因: address 127.0.0.1:" + port + ": invalid port\n");
    EXPECT_EQ(run.log, "");
  }
  EXPECT_TRUE(server.Calls().empty());
}

// YAML's \0 and JSON's \u0000 put a NUL in the host or port; the resolver would read
// them up to the NUL and reach the listener. The test connection fails with the NUL
// shown in the address, and nothing connects.
TEST(RowprobeTest, NulInHostOrPortDialsNothing) {
  Listener server;
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string ext, conf, address, why;
  } cases[] = {
      {"yaml", Yaml("\"" + port + "\\0x\""), "127.0.0.1:" + port + "\\x00x", "invalid port"},
      {"json",
       R"({"hbase": {"Host": "127.0.0.1\u0000.db.example.com", "Port": ")" + port +
           R"(", "PoolSum": "8"}})",
       "127.0.0.1\\x00.db.example.com:" + port, "invalid host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conf);
    ProbeRun run = RunRowprobe(c.ext, c.conf);
    EXPECT_EQ(run.result.exit_code, 1);
    EXPECT_EQ(run.result.out, "连接失败,错误原因: address " + c.address + ": " + c.why + "\n");
    EXPECT_EQ(run.log, "");
  }
  EXPECT_EQ(server.Accepted(), 0);
}

TEST(RowprobeTest, MissingConfigurationEndsWithAnError) {
  ExpectMissingSettingsEndTheProgram(kRowprobe);
}

}  // namespace
}  // namespace brenvoll::testutil
