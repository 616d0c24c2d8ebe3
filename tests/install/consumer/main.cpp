// Uses one piece of each installed library: settings, logger, records, mail addresses,
// MD5 and hex. Prints one line for each; argv[1] is an empty directory for the settings file.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "hbase/hbase_types.h"
#include "log/key_value_logger.h"
#include "log/output.h"
#include "log/structured_logger.h"
#include "mailer/address.h"
#include "thrift/binary_protocol.h"
#include "thrift/memory_transport.h"
#include "utils/hex.h"
#include "utils/md5.h"

namespace {

// A fixed wall time makes the logged "ts" the same on every run. TZ is set to UTC below, so it
// prints as a UTC time.
std::chrono::system_clock::time_point FixedWall() {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(1797329227123));
}
// The monotonic reading is fixed at zero, so nothing in the line depends on how long the program
// has run.
int64_t FixedMono() { return 0; }

// Keeps the lines the logger writes.
class MemoryOutput : public brenvoll::log::Output {
 public:
  brenvoll::Error Write(std::string_view line) override {
    // Lines are kept in one string, and FirstLine cuts the first of them back out.
    text_.append(line);
    return {};
  }
  brenvoll::Error Sync() override { return {}; }
  // With no newline, find gives npos and substr returns the whole text.
  std::string FirstLine() const { return text_.substr(0, text_.find('\n')); }

 private:
  std::string text_;
};

// Returns 1 so each step in main can end with `return Fail(...)`, printing the step name and the
// error text.
int Fail(const std::string& what, const brenvoll::Error& e) {
  std::cerr << what << ": " << e.text() << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: consumer EMPTY_DIR\n";
    // Exit code 2 marks a usage mistake, apart from the 1 that Fail returns for a failed step.
    return 2;
  }
  const std::string dir = argv[1];

  std::cout << "md5 " << brenvoll::utils::GetMD5("10009") << "\n";

  // The unnamed ofstream is flushed and closed at the end of this statement, so the file is
  // complete before ReadInConfig reads it.
  std::ofstream(dir + "/app.yaml") << "service:\n  name: consumer\n  port: 8080\n";
  brenvoll::config::Settings settings;
  settings.SetConfigName("app");
  settings.AddConfigPath(dir);
  if (brenvoll::Error e = settings.ReadInConfig(); !e.ok()) return Fail("config", e);
  std::cout << "config " << settings.GetText("service.name") << " "
            << settings.GetInteger("service.port") << "\n";

  // The zone is set and tzset called before the logger is built, so its time stamps do not depend
  // on the host's zone.
  setenv("TZ", "UTC", 1);
  tzset();
  auto out = std::make_shared<MemoryOutput>();
  // The same MemoryOutput goes in both output lists, so lines sent to either list end up in the
  // one text.
  auto logger = std::make_shared<brenvoll::log::StructuredLogger>(
      brenvoll::log::Level::kInfo, std::vector<std::shared_ptr<brenvoll::log::Output>>{out},
      std::vector<std::shared_ptr<brenvoll::log::Output>>{out},
      brenvoll::log::Clock{&FixedWall, &FixedMono});
  brenvoll::log::KeyValueLogger sugar(logger);
  sugar.Info("ready", "port", 8080);
  // The calling place depends on this file's lines; everything else is fixed.
  static const std::regex caller(R"(,"caller":"consumer/main\.cpp:[0-9]+")");
  const std::string written = out->FirstLine();
  // regex_replace returns its input unchanged when nothing matches, so an equal result means the
  // line had no caller field.
  const std::string line = std::regex_replace(written, caller, "");
  if (line == written) {
    std::cerr << "log: no caller in " << written << "\n";
    return 1;
  }
  std::cout << "log " << line << "\n";

  brenvoll::hbase::TGet get;
  get.Row = "10009";
  auto buffer = std::make_shared<brenvoll::thrift::TMemoryBuffer>();
  brenvoll::thrift::TBinaryProtocol protocol(buffer);
  // The TGet is written with the binary protocol into the memory buffer, and the hex of its bytes
  // gives a line that stays the same from run to run.
  if (brenvoll::Error e = get.Write(protocol); !e.ok()) return Fail("hbase", e);
  std::cout << "hbase " << brenvoll::utils::HexLower(buffer->Bytes()) << "\n";

  // The quoted display name holds a comma, and the printed line shows how the parser splits the
  // name from the address.
  auto address = brenvoll::mailer::ParseAddress("\"Quoted, Name\" <addr@example.com>");
  if (!address) return Fail("mailer", address.error());
  std::cout << "mailer " << address->name << " | " << address->address << "\n";
  return 0;
}
