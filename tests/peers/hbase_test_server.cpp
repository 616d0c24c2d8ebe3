#include "tests/peers/hbase_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>

#include "hbase/hbase_service_types.h"
#include "hbase/hbase_types.h"
#include "thrift/binary_protocol.h"
#include "thrift/socket.h"
#include "utils/os_error.h"

namespace brenvoll::testing {

using namespace brenvoll::hbase;
using thrift::TProtocol;

namespace {

using Versions = std::map<int64_t, std::string, std::greater<>>;  // newest first
using Cells = std::map<std::pair<std::string, std::string>, Versions>;
using Rows = std::map<std::string, Cells>;

std::string Or(const std::optional<std::string>& v) { return v ? *v : std::string(); }

template <typename T>
const std::vector<T>& Items(const std::optional<std::vector<T>>& v) {
  static const std::vector<T> kNone;
  return v ? *v : kNone;
}

std::shared_ptr<TIOError> IoError(std::string message) {
  auto e = std::make_shared<TIOError>();
  e->Message = std::move(message);
  return e;
}

std::shared_ptr<TIllegalArgument> IllegalArgument(std::string message) {
  auto e = std::make_shared<TIllegalArgument>();
  e->Message = std::move(message);
  return e;
}

}  // namespace

struct HbaseTestServer::Store {
  std::mutex mu;
  std::map<std::string, Rows> tables;
  int64_t last_stamp = 0;
  size_t keep_versions = 0;  // HbaseServerOptions::keep_versions
  std::map<int32_t, std::deque<std::shared_ptr<TResult_>>> scanners;
  int32_t next_scanner = 1;

  // Milliseconds since the epoch, strictly rising, as cells without a timestamp get.
  int64_t Now() {
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    last_stamp = std::max(ms, last_stamp + 1);
    return last_stamp;
  }

  Cells* FindRow(const std::string& table, const std::string& row) {
    auto t = tables.find(table);
    if (t == tables.end()) return nullptr;
    auto r = t->second.find(row);
    return r == t->second.end() ? nullptr : &r->second;
  }

  void Prune(const std::string& table, const std::string& row) {
    Cells* cells = FindRow(table, row);
    if (!cells) return;
    std::erase_if(*cells, [](const auto& kv) { return kv.second.empty(); });
    if (cells->empty()) tables[table].erase(row);
  }

  static bool Wanted(const std::optional<std::vector<std::shared_ptr<TColumn>>>& columns,
                     const std::pair<std::string, std::string>& key) {
    if (!columns || columns->empty()) return true;
    for (const auto& c : *columns) {
      if (!c || Or(c->Family) != key.first) continue;
      if (!c->Qualifier || *c->Qualifier == key.second) return true;
    }
    return false;
  }

  std::shared_ptr<TResult_> Read(
      const std::string& table, const std::string& row,
      const std::optional<std::vector<std::shared_ptr<TColumn>>>& columns,
      std::optional<int64_t> stamp, const TTimeRange* range, int32_t max_versions) {
    auto result = std::make_shared<TResult_>();
    result->ColumnValues.emplace();
    Cells* cells = FindRow(table, row);
    if (!cells) return result;
    if (max_versions <= 0) max_versions = 1;
    for (const auto& [key, versions] : *cells) {
      if (!Wanted(columns, key)) continue;
      int taken = 0;
      for (const auto& [ts, value] : versions) {
        if (taken == max_versions) break;
        if (stamp && ts != *stamp) continue;
        if (range && (ts < range->MinStamp || ts >= range->MaxStamp)) continue;
        auto cv = std::make_shared<TColumnValue>();
        cv->Family = key.first;
        cv->Qualifier = key.second;
        cv->Value = value;
        cv->Timestamp = ts;
        result->ColumnValues->push_back(std::move(cv));
        ++taken;
      }
    }
    if (!result->ColumnValues->empty()) result->Row = row;
    return result;
  }

  std::shared_ptr<TResult_> Get(const std::string& table, const TGet& get) {
    return Read(table, Or(get.Row), get.Columns, get.Timestamp, get.TimeRange.get(),
                get.MaxVersions.value_or(1));
  }

  // A new version of a cell; beyond keep_versions the oldest go.
  void AddVersion(Versions& versions, int64_t ts, const std::string& value) {
    versions[ts] = value;
    while (keep_versions > 0 && versions.size() > keep_versions)
      versions.erase(std::prev(versions.end()));
  }

  void Put(const std::string& table, const TPut& put) {
    if (!put.ColumnValues) return;
    Cells& cells = tables[table][Or(put.Row)];
    for (const auto& cv : *put.ColumnValues) {
      if (!cv) continue;
      int64_t ts = cv->Timestamp ? *cv->Timestamp : put.Timestamp ? *put.Timestamp : Now();
      AddVersion(cells[{Or(cv->Family), Or(cv->Qualifier)}], ts, Or(cv->Value));
    }
  }

  void Delete(const std::string& table, const TDelete& del) {
    std::string row = Or(del.Row);
    Cells* cells = FindRow(table, row);
    if (!cells) return;
    auto up_to = [](Versions& v, std::optional<int64_t> ts) {
      if (!ts) return v.clear();
      v.erase(v.lower_bound(*ts), v.end());  // newest first: from ts down
    };
    if (!del.Columns || del.Columns->empty()) {
      for (auto& [key, versions] : *cells) up_to(versions, del.Timestamp);
      return Prune(table, row);
    }
    for (const auto& column : *del.Columns) {
      if (!column) continue;
      std::string family = Or(column->Family);
      std::optional<int64_t> ts = column->Timestamp ? column->Timestamp : del.Timestamp;
      bool whole_family = !column->Qualifier || del.DeleteType == TDeleteType::DELETE_FAMILY ||
                          del.DeleteType == TDeleteType::DELETE_FAMILY_VERSION;
      for (auto& [key, versions] : *cells) {
        if (key.first != family) continue;
        if (!whole_family && key.second != *column->Qualifier) continue;
        if (del.DeleteType == TDeleteType::DELETE_COLUMN && column->Qualifier) {
          // One version: the one at the timestamp, else the newest.
          if (ts) {
            versions.erase(*ts);
          } else if (!versions.empty()) {
            versions.erase(versions.begin());
          }
        } else if (del.DeleteType == TDeleteType::DELETE_FAMILY_VERSION) {
          if (ts) versions.erase(*ts);
        } else {
          up_to(versions, ts);
        }
      }
    }
    Prune(table, row);
  }

  // Stores a new newest version of a cell and gives it back as the reply shows it.
  std::shared_ptr<TColumnValue> Set(const std::string& table, const std::string& row,
                                    const std::pair<std::string, std::string>& key,
                                    const std::string& value) {
    int64_t ts = Now();
    AddVersion(tables[table][row][key], ts, value);
    auto cv = std::make_shared<TColumnValue>();
    cv->Family = key.first;
    cv->Qualifier = key.second;
    cv->Value = value;
    cv->Timestamp = ts;
    return cv;
  }

  // The check of checkAndPut/checkAndDelete: an empty value means "no such cell".
  bool Check(const std::string& table, const std::string& row, const std::string& family,
             const std::string& qualifier, const std::string& value) {
    Cells* cells = FindRow(table, row);
    const Versions* v = nullptr;
    if (cells) {
      auto it = cells->find({family, qualifier});
      if (it != cells->end() && !it->second.empty()) v = &it->second;
    }
    if (value.empty()) return v == nullptr;
    return v != nullptr && v->begin()->second == value;
  }

  std::optional<std::string> Latest(const std::string& table, const std::string& row,
                                    const std::pair<std::string, std::string>& key) {
    Cells* cells = FindRow(table, row);
    if (!cells) return std::nullopt;
    auto it = cells->find(key);
    if (it == cells->end() || it->second.empty()) return std::nullopt;
    return it->second.begin()->second;
  }

  int32_t OpenScanner(const std::string& table, const TScan& scan) {
    std::deque<std::shared_ptr<TResult_>> rows;
    auto t = tables.find(table);
    if (t != tables.end()) {
      auto it = scan.StartRow ? t->second.lower_bound(*scan.StartRow) : t->second.begin();
      for (; it != t->second.end(); ++it) {
        if (scan.StopRow && !scan.StopRow->empty() && it->first >= *scan.StopRow) break;
        auto r = Read(table, it->first, scan.Columns, std::nullopt, scan.TimeRange.get(),
                      scan.MaxVersions);
        if (!r->ColumnValues->empty()) rows.push_back(std::move(r));
      }
    }
    int32_t id = next_scanner++;
    scanners[id] = std::move(rows);
    return id;
  }

  std::optional<std::vector<std::shared_ptr<TResult_>>> Take(int32_t id, int32_t n) {
    auto it = scanners.find(id);
    if (it == scanners.end()) return std::nullopt;
    std::vector<std::shared_ptr<TResult_>> out;
    while (n-- > 0 && !it->second.empty()) {
      out.push_back(std::move(it->second.front()));
      it->second.pop_front();
    }
    return out;
  }
};

namespace {

// The row that a call's request is about, for the record of received calls.
template <typename Args>
std::optional<std::string> RowOf(const Args& a) {
  if constexpr (requires { a.Tget; }) return a.Tget ? a.Tget->Row : std::nullopt;
  if constexpr (requires { a.Tput; }) return a.Tput ? a.Tput->Row : std::nullopt;
  if constexpr (requires { a.Tdelete; }) return a.Tdelete ? a.Tdelete->Row : std::nullopt;
  if constexpr (requires { a.Tincrement; }) return a.Tincrement ? a.Tincrement->Row : std::nullopt;
  if constexpr (requires { a.Tappend; }) return a.Tappend ? a.Tappend->Row : std::nullopt;
  if constexpr (requires { a.TrowMutations; }) {
    return a.TrowMutations ? a.TrowMutations->Row : std::nullopt;
  }
  if constexpr (requires { a.Row; }) return a.Row;
  return std::nullopt;
}

// Replies are gathered and sent in one write at Flush: the server side is free to
// buffer, and the client's benchmarks should not measure the server's small writes.
class BufferedWriter : public thrift::TTransport {
 public:
  explicit BufferedWriter(std::shared_ptr<thrift::TSocket> s) : socket_(std::move(s)) {}
  bool IsOpen() const override { return socket_->IsOpen(); }
  Error Open() override { return socket_->Open(); }
  Error Close() override { return socket_->Close(); }
  Error ReadAll(char* buf, size_t len) override { return socket_->ReadAll(buf, len); }
  Error Write(const char* buf, size_t len) override {
    pending_.append(buf, len);
    return Error();
  }
  Error Flush() override {
    Error e = socket_->Write(pending_.data(), pending_.size());
    pending_.clear();
    return e;
  }

 private:
  std::shared_ptr<thrift::TSocket> socket_;
  std::string pending_;
};

struct Connection {
  std::shared_ptr<thrift::TSocket> socket;
  thrift::TBinaryProtocol in;
  thrift::TBinaryProtocol out;
  explicit Connection(std::shared_ptr<thrift::TSocket> s)
      : socket(s), in(s, false, true), out(std::make_shared<BufferedWriter>(s), false, true) {}
};

Error WriteApplicationException(TProtocol& out, std::string_view message, int32_t type) {
  if (Error e = out.WriteStructBegin("TApplicationException")) return e;
  if (Error e = out.WriteFieldBegin("message", thrift::T_STRING, 1)) return e;
  if (Error e = out.WriteString(message)) return e;
  if (Error e = out.WriteFieldBegin("type", thrift::T_I32, 2)) return e;
  if (Error e = out.WriteI32(type)) return e;
  if (Error e = out.WriteFieldStop()) return e;
  return out.WriteStructEnd();
}

}  // namespace

HbaseTestServer::HbaseTestServer(HbaseServerOptions options)
    : options_(std::move(options)), store_(std::make_unique<Store>()) {}

HbaseTestServer::~HbaseTestServer() { Stop(); }

Error HbaseTestServer::Start(int port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return utils::OsError("socket", "tcp", errno);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    Error e = utils::OsError("listen", "127.0.0.1:" + std::to_string(port), errno);
    ::close(listen_fd_);
    listen_fd_ = -1;
    return e;
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  running_ = true;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return Error();
}

void HbaseTestServer::Stop() {
  if (!running_.exchange(false)) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  accept_thread_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(conn_threads_);
  }
  for (auto& t : threads) t.join();
}

void HbaseTestServer::SetOptions(const HbaseServerOptions& options) {
  std::lock_guard<std::mutex> lock(mu_);
  options_ = options;
}

HbaseServerOptions HbaseTestServer::Options() const {
  std::lock_guard<std::mutex> lock(mu_);
  return options_;
}

std::vector<ReceivedCall> HbaseTestServer::Received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

int HbaseTestServer::OpenConnections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(open_fds_.size());
}

void HbaseTestServer::OnReceived(std::function<void(const ReceivedCall&)> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  hook_ = std::move(hook);
}

std::map<std::pair<std::string, std::string>, std::string> HbaseTestServer::Row(
    const std::string& table, const std::string& row) const {
  std::lock_guard<std::mutex> lock(store_->mu);
  std::map<std::pair<std::string, std::string>, std::string> out;
  if (Cells* cells = store_->FindRow(table, row)) {
    for (const auto& [key, versions] : *cells) {
      if (!versions.empty()) out[key] = versions.begin()->second;
    }
  }
  return out;
}

void HbaseTestServer::AcceptLoop() {
  while (running_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) {
      ::close(fd);
      return;
    }
    ++accepted_;
    open_fds_.insert(fd);
    conn_threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void HbaseTestServer::Serve(int fd) {
  Connection c(thrift::TSocket::Adopt(fd));
  Store& store = *store_;

  // Reads the arguments, records the call, fills the result (unless told to fail) and
  // writes the reply. False ends the connection.
  auto serve = [&]<typename Args, typename Res>(const thrift::TMessageHeader& h, auto&& handle) {
    Args args;
    if (args.Read(c.in) || c.in.ReadMessageEnd()) return false;
    HbaseServerOptions opts = Options();
    if (opts.record_calls) {
      ReceivedCall call;
      call.method = h.name;
      call.seqid = h.seqid;
      if constexpr (requires { args.Table; }) call.table = args.Table;
      call.row = RowOf(args);
      if constexpr (requires { args.Tdelete; }) {
        if (args.Tdelete && args.Tdelete->IsSetDeleteType()) {
          call.delete_type = static_cast<int64_t>(args.Tdelete->DeleteType);
        }
      }
      std::lock_guard<std::mutex> lock(mu_);
      received_.push_back(call);
      if (hook_) hook_(call);
    }
    Res res;
    if (opts.io_error) {
      res.Io = IoError(*opts.io_error);
    } else {
      std::lock_guard<std::mutex> lock(store.mu);
      store.keep_versions = static_cast<size_t>(std::max(opts.keep_versions, 0));
      handle(args, res);
    }
    std::string name = opts.wrong_name ? "wrongName" : h.name;
    int32_t seqid = opts.wrong_seqid ? h.seqid + 1 : h.seqid;
    Error e;
    if (opts.exception_reply) {
      e = c.out.WriteMessageBegin(name, thrift::T_EXCEPTION, seqid);
      if (!e)
        e = WriteApplicationException(c.out, "test server exception",
                                      thrift::application_error::kInternalError);
    } else {
      e = c.out.WriteMessageBegin(name, thrift::T_REPLY, seqid);
      if (!e) e = res.Write(c.out);
    }
    if (!e) e = c.out.WriteMessageEnd();
    if (!e) e = c.out.Flush();
    return !e && !opts.close_after_reply;
  };

  auto dispatch = [&](const thrift::TMessageHeader& h) -> bool {
    const std::string& m = h.name;
    if (m == "exists") {
      return serve.template operator()<THBaseServiceExistsArgs, THBaseServiceExistsResult>(
          h, [&](auto& a, auto& r) {
            r.Success = a.Tget && !store.Get(Or(a.Table), *a.Tget)->ColumnValues->empty();
          });
    }
    if (m == "existsAll") {
      return serve.template operator()<THBaseServiceExistsAllArgs, THBaseServiceExistsAllResult>(
          h, [&](auto& a, auto& r) {
            r.Success.emplace();
            if (!a.Tgets) return;
            for (const auto& g : *a.Tgets) {
              r.Success->push_back(g && !store.Get(Or(a.Table), *g)->ColumnValues->empty());
            }
          });
    }
    if (m == "get") {
      return serve.template operator()<THBaseServiceGetArgs, THBaseServiceGetResult>(
          h, [&](auto& a, auto& r) {
            if (a.Tget) r.Success = store.Get(Or(a.Table), *a.Tget);
          });
    }
    if (m == "getMultiple") {
      return serve
          .template operator()<THBaseServiceGetMultipleArgs, THBaseServiceGetMultipleResult>(
              h, [&](auto& a, auto& r) {
                r.Success.emplace();
                if (!a.Tgets) return;
                for (const auto& g : *a.Tgets) {
                  if (g) r.Success->push_back(store.Get(Or(a.Table), *g));
                }
              });
    }
    if (m == "put") {
      return serve.template operator()<THBaseServicePutArgs, THBaseServicePutResult>(
          h, [&](auto& a, auto&) {
            if (a.Tput) store.Put(Or(a.Table), *a.Tput);
          });
    }
    if (m == "checkAndPut") {
      return serve.template operator()<THBaseServiceCheckAndPutArgs,
                                       THBaseServiceCheckAndPutResult>(h, [&](auto& a, auto& r) {
        bool ok = store.Check(Or(a.Table), Or(a.Row), Or(a.Family), Or(a.Qualifier), Or(a.Value));
        if (ok && a.Tput) store.Put(Or(a.Table), *a.Tput);
        r.Success = ok;
      });
    }
    if (m == "putMultiple") {
      return serve
          .template operator()<THBaseServicePutMultipleArgs, THBaseServicePutMultipleResult>(
              h, [&](auto& a, auto&) {
                if (!a.Tputs) return;
                for (const auto& p : *a.Tputs) {
                  if (p) store.Put(Or(a.Table), *p);
                }
              });
    }
    if (m == "deleteSingle") {
      return serve
          .template operator()<THBaseServiceDeleteSingleArgs, THBaseServiceDeleteSingleResult>(
              h, [&](auto& a, auto&) {
                if (a.Tdelete) store.Delete(Or(a.Table), *a.Tdelete);
              });
    }
    if (m == "deleteMultiple") {
      return serve
          .template operator()<THBaseServiceDeleteMultipleArgs, THBaseServiceDeleteMultipleResult>(
              h, [&](auto& a, auto& r) {
                r.Success.emplace();  // the deletes that failed: none
                if (!a.Tdeletes) return;
                for (const auto& d : *a.Tdeletes) {
                  if (d) store.Delete(Or(a.Table), *d);
                }
              });
    }
    if (m == "checkAndDelete") {
      return serve.template operator()<THBaseServiceCheckAndDeleteArgs,
                                       THBaseServiceCheckAndDeleteResult>(h, [&](auto& a, auto& r) {
        bool ok = store.Check(Or(a.Table), Or(a.Row), Or(a.Family), Or(a.Qualifier), Or(a.Value));
        if (ok && a.Tdelete) store.Delete(Or(a.Table), *a.Tdelete);
        r.Success = ok;
      });
    }
    if (m == "increment") {
      return serve.template operator()<THBaseServiceIncrementArgs, THBaseServiceIncrementResult>(
          h, [&](auto& a, auto& r) {
            if (!a.Tincrement) return;
            const TIncrement& inc = *a.Tincrement;
            std::string table = Or(a.Table), row = Or(inc.Row);
            auto result = std::make_shared<TResult_>();
            result->Row = row;
            result->ColumnValues.emplace();
            for (const auto& col : Items(inc.Columns)) {
              if (!col) continue;
              std::pair<std::string, std::string> key{Or(col->Family), Or(col->Qualifier)};
              std::optional<std::string> old = store.Latest(table, row, key);
              if (old && old->size() != 8) {
                r.Io = IoError("Field is not a long, it's " + std::to_string(old->size()) +
                               " bytes wide");
                return;
              }
              uint64_t v = 0;
              for (unsigned char ch : old.value_or(std::string(8, '\0'))) v = v << 8 | ch;
              v += static_cast<uint64_t>(col->Amount);
              std::string bytes(8, '\0');
              for (int i = 7; i >= 0; --i, v >>= 8) bytes[i] = static_cast<char>(v & 0xff);
              result->ColumnValues->push_back(store.Set(table, row, key, bytes));
            }
            r.Success = result;
          });
    }
    if (m == "append") {
      return serve.template operator()<THBaseServiceAppendArgs, THBaseServiceAppendResult>(
          h, [&](auto& a, auto& r) {
            if (!a.Tappend) return;
            std::string table = Or(a.Table), row = Or(a.Tappend->Row);
            auto result = std::make_shared<TResult_>();
            result->Row = row;
            result->ColumnValues.emplace();
            for (const auto& col : Items(a.Tappend->Columns)) {
              if (!col) continue;
              std::pair<std::string, std::string> key{Or(col->Family), Or(col->Qualifier)};
              std::string value = store.Latest(table, row, key).value_or("") + Or(col->Value);
              result->ColumnValues->push_back(store.Set(table, row, key, value));
            }
            r.Success = result;
          });
    }
    if (m == "openScanner") {
      return serve
          .template operator()<THBaseServiceOpenScannerArgs, THBaseServiceOpenScannerResult>(
              h, [&](auto& a, auto& r) {
                if (a.Tscan) r.Success = store.OpenScanner(Or(a.Table), *a.Tscan);
              });
    }
    if (m == "getScannerRows") {
      return serve
          .template operator()<THBaseServiceGetScannerRowsArgs, THBaseServiceGetScannerRowsResult>(
              h, [&](auto& a, auto& r) {
                auto rows = store.Take(a.ScannerId, a.NumRows);
                if (!rows) {
                  r.Ia = IllegalArgument("Invalid scanner Id");
                  return;
                }
                r.Success = std::move(*rows);
              });
    }
    if (m == "closeScanner") {
      return serve
          .template operator()<THBaseServiceCloseScannerArgs, THBaseServiceCloseScannerResult>(
              h, [&](auto& a, auto& r) {
                if (store.scanners.erase(a.ScannerId) == 0)
                  r.Ia = IllegalArgument("Invalid scanner Id");
              });
    }
    if (m == "mutateRow") {
      return serve.template operator()<THBaseServiceMutateRowArgs, THBaseServiceMutateRowResult>(
          h, [&](auto& a, auto&) {
            if (!a.TrowMutations || !a.TrowMutations->Mutations) return;
            for (const auto& mu : *a.TrowMutations->Mutations) {
              if (mu && mu->Put) store.Put(Or(a.Table), *mu->Put);
              if (mu && mu->DeleteSingle) store.Delete(Or(a.Table), *mu->DeleteSingle);
            }
          });
    }
    if (m == "getScannerResults") {
      return serve.template
      operator()<THBaseServiceGetScannerResultsArgs, THBaseServiceGetScannerResultsResult>(
          h, [&](auto& a, auto& r) {
            if (!a.Tscan) return;
            int32_t id = store.OpenScanner(Or(a.Table), *a.Tscan);
            r.Success = store.Take(id, a.NumRows);
            store.scanners.erase(id);
          });
    }
    auto location = [&](const std::optional<std::string>& table) {
      auto loc = std::make_shared<THRegionLocation>();
      loc->ServerName = std::make_shared<TServerName>();
      loc->ServerName->HostName = "127.0.0.1";
      loc->ServerName->Port = port_;
      loc->ServerName->StartCode = 1;
      loc->RegionInfo = std::make_shared<THRegionInfo>();
      loc->RegionInfo->RegionId = 1;
      loc->RegionInfo->TableName = table;
      loc->RegionInfo->StartKey = "";
      loc->RegionInfo->EndKey = "";
      return loc;
    };
    if (m == "getRegionLocation") {
      return serve.template
      operator()<THBaseServiceGetRegionLocationArgs, THBaseServiceGetRegionLocationResult>(
          h, [&](auto& a, auto& r) { r.Success = location(a.Table); });
    }
    if (m == "getAllRegionLocations") {
      return serve.template
      operator()<THBaseServiceGetAllRegionLocationsArgs, THBaseServiceGetAllRegionLocationsResult>(
          h, [&](auto& a, auto& r) { r.Success.emplace({location(a.Table)}); });
    }
    if (m == "checkAndMutate") {
      return serve.template operator()<THBaseServiceCheckAndMutateArgs,
                                       THBaseServiceCheckAndMutateResult>(h, [&](auto& a, auto& r) {
        // Only equality is served here; the other operators answer with an error.
        bool equal =
            store.Check(Or(a.Table), Or(a.Row), Or(a.Family), Or(a.Qualifier), Or(a.Value));
        bool ok;
        if (a.CompareOp == TCompareOp::EQUAL) {
          ok = equal;
        } else if (a.CompareOp == TCompareOp::NOT_EQUAL) {
          ok = !equal;
        } else {
          r.Io = IoError("compare operator " + std::to_string(static_cast<int64_t>(a.CompareOp)) +
                         " is not served by the test server");
          return;
        }
        if (ok && a.RowMutations && a.RowMutations->Mutations) {
          for (const auto& mu : *a.RowMutations->Mutations) {
            if (mu && mu->Put) store.Put(Or(a.Table), *mu->Put);
            if (mu && mu->DeleteSingle) store.Delete(Or(a.Table), *mu->DeleteSingle);
          }
        }
        r.Success = ok;
      });
    }
    // An unknown call: skip its arguments and answer as Thrift servers do.
    if (c.in.Skip(thrift::T_STRUCT) || c.in.ReadMessageEnd()) return false;
    Error e = c.out.WriteMessageBegin(m, thrift::T_EXCEPTION, h.seqid);
    if (!e) {
      e = WriteApplicationException(c.out, "Invalid method name: '" + m + "'",
                                    thrift::application_error::kUnknownMethod);
    }
    if (!e) e = c.out.WriteMessageEnd();
    if (!e) e = c.out.Flush();
    return !e;
  };

  while (running_) {
    int idle_ms = Options().close_idle_ms;
    if (idle_ms > 0) {
      pollfd p{fd, POLLIN, 0};
      int rc = ::poll(&p, 1, idle_ms);
      if (rc == 0) break;  // idle too long: hang up, as servers with idle time-outs do
    }
    thrift::TMessageHeader h;
    if (c.in.ReadMessageBegin(h)) break;
    if (h.type != thrift::T_CALL && h.type != thrift::T_ONEWAY) break;
    if (!dispatch(h)) break;
  }
  if (Options().reset_on_close) {
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  std::lock_guard<std::mutex> lock(mu_);
  open_fds_.erase(fd);
  (void)c.socket->Close();
}

}  // namespace brenvoll::testing
