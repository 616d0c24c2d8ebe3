// A small HBase Thrift2 server for tests and demos: a handler of the generated
// THBaseService dispatch plus switches that make it misbehave. Listens on 127.0.0.1
// (or another IPv4 address of its network namespace), keeps rows in memory, answers
// put/get/exists/deleteSingle faithfully and most other calls simply, and keeps a
// bounded record of what it received. Safe to use from several threads.
#ifndef BRENVOLL_TESTS_PEERS_HBASE_TEST_SERVER_H_
#define BRENVOLL_TESTS_PEERS_HBASE_TEST_SERVER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "utils/error.h"

namespace brenvoll::testutil {

// Bytes sent after a reply in the same write, as a server out of step sends them.
enum class StrayBytes {
  kNone,
  kNextReply,  // the same reply again under the call's sequence number + 1
  kGarbage,    // bytes that are no message ("Bad version in ReadMessageBegin")
};

// Misbehaviour switches; all off means a well-behaved server.
struct HbaseServerOptions {
  std::optional<std::string> io_error;   // answer every call with a TIOError of this message
  bool wrong_name = false;               // reply under the name "wrongName"
  bool wrong_seqid = false;              // reply with the call's sequence number + 1
  bool exception_reply = false;          // EXCEPTION reply: INTERNAL_ERROR "test server exception"
  bool close_after_reply = false;        // close each connection after its first reply
  int close_idle_ms = 0;                 // close a connection idle this long (0: never)
  bool reset_on_close = false;           // close connections with a reset (SO_LINGER 0), no FIN
  StrayBytes stray = StrayBytes::kNone;  // after every reply
  bool record_calls = true;              // record calls (Received, OnReceived); benchmarks do not
  size_t keep_calls = 1000;              // how many of the latest calls Received keeps
  int keep_versions = 0;                 // newest versions kept per cell (0: all of them)
};

// One call as it arrived.
struct ReceivedCall {
  std::string method;
  int32_t seqid = 0;
  std::optional<std::string> table;
  std::optional<std::string> row;      // of the call's request record, if any
  std::optional<int64_t> delete_type;  // TDelete field 4, when it was on the wire
};

class HbaseTestServer {
 public:
  explicit HbaseTestServer(HbaseServerOptions options = {});
  ~HbaseTestServer();
  HbaseTestServer(const HbaseTestServer&) = delete;
  HbaseTestServer& operator=(const HbaseTestServer&) = delete;

  // Listens on ipv4:port (0: the kernel picks) and starts serving.
  Error Start(int port = 0, const std::string& ipv4 = "127.0.0.1");
  // Closes the listener and every connection, and waits for the serving threads.
  void Stop();
  int port() const { return port_; }
  std::string Address() const { return host_ + ":" + std::to_string(port_); }

  void SetOptions(const HbaseServerOptions& options);
  // The latest calls, oldest first: at most `keep_calls` of them.
  std::vector<ReceivedCall> Received() const;
  // How many calls have been recorded so far, kept or not: a mark for ReceivedSince.
  uint64_t RecordedCalls() const;
  // The calls recorded after `mark`, oldest first; an error when some of them are no
  // longer kept, so that a count from a mark never comes out short.
  Result<std::vector<ReceivedCall>> ReceivedSince(uint64_t mark) const;
  // Called with every recorded call as it arrives, kept or not (the program prints them).
  void OnReceived(std::function<void(const ReceivedCall&)> hook);
  int ConnectionsAccepted() const { return accepted_.load(); }
  // Connections the server has not closed yet.
  int OpenConnections() const;

  // The cells of a row as family/qualifier → latest value (for assertions).
  std::map<std::pair<std::string, std::string>, std::string> Row(const std::string& table,
                                                                 const std::string& row) const;

  struct Store;   // rows, scanners; defined in the .cpp
  class Handler;  // the calls of one connection; defined in the .cpp

 private:
  void AcceptLoop();
  void Serve(uint64_t id, int fd);
  HbaseServerOptions Options() const;
  void Record(const ReceivedCall& call, size_t keep);

  mutable std::mutex mu_;
  HbaseServerOptions options_;
  std::deque<ReceivedCall> received_;
  uint64_t recorded_ = 0;
  std::function<void(const ReceivedCall&)> hook_;
  std::set<int> open_fds_;
  // One thread per connection; those whose connection ended are joined at the next
  // accept, so a long run does not keep them all.
  std::map<uint64_t, std::thread> conn_threads_;
  std::vector<uint64_t> finished_;
  uint64_t next_conn_ = 0;
  std::unique_ptr<Store> store_;

  int listen_fd_ = -1;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<int> accepted_{0};
  std::thread accept_thread_;
};

}  // namespace brenvoll::testutil

#endif  // BRENVOLL_TESTS_PEERS_HBASE_TEST_SERVER_H_
