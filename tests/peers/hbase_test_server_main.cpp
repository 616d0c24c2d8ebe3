// The local HBase Thrift2 test server as a program, for tests that run real
// processes and for benchmarks. Prints "port N" once it listens, then one line per call
// received unless --quiet; --keep-versions N keeps only the newest N versions of a cell.
//   hbase_test_server [--port N] [--io-error[=MESSAGE]] [--wrong-name] [--wrong-seqid]
//                     [--exception] [--close-after-reply] [--close-idle-ms N]
//                     [--quiet] [--keep-versions N]
// Runs until SIGTERM or SIGINT, then stops cleanly with status 0.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "tests/peers/hbase_test_server.h"

namespace {

// Printable bytes as they are, others as \xNN.
std::string Show(const std::optional<std::string>& v) {
  if (!v) return "<absent>";
  std::string out;
  for (unsigned char c : *v) {
    if (c >= 0x21 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

int Usage() {
  std::cerr << "usage: hbase_test_server [--port N] [--io-error[=MESSAGE]] [--wrong-name]\n"
               "         [--wrong-seqid] [--exception] [--close-after-reply] [--close-idle-ms N]\n"
               "         [--quiet] [--keep-versions N]\n";
  return 2;
}

// A whole non-negative decimal number, or nothing.
std::optional<int> Count(const char* text) {
  int n = 0;
  const char* end = text + std::strlen(text);
  auto [ptr, ec] = std::from_chars(text, end, n);
  if (ec != std::errc() || ptr != end || ptr == text || n < 0) return std::nullopt;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  using brenvoll::testutil::HbaseServerOptions;
  HbaseServerOptions opts;
  opts.keep_calls = 0;  // every call is printed; none needs to be kept
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--port") {
      const char* v = value();
      if (!v) return Usage();
      port = std::atoi(v);
    } else if (a == "--io-error") {
      opts.io_error = "injected failure";
    } else if (a.rfind("--io-error=", 0) == 0) {
      opts.io_error = a.substr(std::strlen("--io-error="));
    } else if (a == "--wrong-name") {
      opts.wrong_name = true;
    } else if (a == "--wrong-seqid") {
      opts.wrong_seqid = true;
    } else if (a == "--exception") {
      opts.exception_reply = true;
    } else if (a == "--close-after-reply") {
      opts.close_after_reply = true;
    } else if (a == "--close-idle-ms") {
      const char* v = value();
      if (!v) return Usage();
      opts.close_idle_ms = std::atoi(v);
    } else if (a == "--quiet") {
      opts.record_calls = false;  // a benchmark's millions of calls: neither printed nor kept
    } else if (a == "--keep-versions") {
      const char* v = value();
      std::optional<int> n = v ? Count(v) : std::nullopt;
      if (!n) return Usage();
      opts.keep_versions = *n;
    } else {
      return Usage();
    }
  }
  // The serving threads inherit this mask, so the signals reach sigwait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  brenvoll::testutil::HbaseTestServer server(opts);
  server.OnReceived([](const brenvoll::testutil::ReceivedCall& c) {
    std::string line = "received " + c.method + " seqid=" + std::to_string(c.seqid) +
                       " table=" + Show(c.table) + " row=" + Show(c.row);
    if (c.delete_type) line += " deleteType=" + std::to_string(*c.delete_type);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });
  if (brenvoll::Error e = server.Start(port); !e.ok()) {
    std::fprintf(stderr, "hbase_test_server: %s\n", e.text().c_str());
    return 1;
  }
  std::printf("port %d\n", server.port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop_signals, &sig);
  server.Stop();
  return 0;
}
