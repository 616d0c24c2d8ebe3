/*
 * A test HBase Thrift service that keeps its tables in memory and serves them over TCP. Start
 * binds an IPv4 listener and runs an accept thread. Each accepted connection gets its own thread,
 * which reads binary Thrift messages and passes them through DispatchTHBaseService to a Handler
 * made for that connection. All handlers share one Store, guarded by its own mutex, in which each
 * cell's versions are kept newest first. Options, the record of received calls, open descriptors
 * and connection threads sit under mu_. Each call takes a snapshot of the options in BeforeCall,
 * so switches such as io_error, wrong_seqid or stray bytes apply per call, and each reply is
 * buffered and written once at flush.
 */
#include "tests/peers/hbase_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string_view>
#include <variant>

#include "hbase/hbase_service.h"
#include "thrift/binary_protocol.h"
#include "thrift/socket.h"
#include "utils/os_error.h"

namespace brenvoll::testutil {

using namespace brenvoll::hbase;

namespace {

using Versions = std::map<int64_t, std::string, std::greater<>>;  // newest first
using Cells = std::map<std::pair<std::string, std::string>, Versions>;
using Rows = std::map<std::string, Cells>;

// An unset optional string reads as empty, so in the store an absent row, family, qualifier or
// value is the same as "".
std::string Or(const std::optional<std::string>& v) { return v ? *v : std::string(); }

// An unset optional list reads as an empty one; the function-local static gives a reference that
// outlives the call, so callers can loop over the result directly.
template <typename T>
const std::vector<T>& Items(const std::optional<std::vector<T>>& v) {
  static const std::vector<T> kNone;
  return v ? *v : kNone;
}

// Wraps a message in the TIOError record that Raise turns into a service error for the client.
std::shared_ptr<TIOError> IoError(std::string message) {
  auto e = std::make_shared<TIOError>();
  e->Message = std::move(message);
  return e;
}

// Same as IoError but for TIllegalArgument, which the scanner calls answer for an unknown scanner
// id.
std::shared_ptr<TIllegalArgument> IllegalArgument(std::string message) {
  auto e = std::make_shared<TIllegalArgument>();
  e->Message = std::move(message);
  return e;
}

}  // namespace

// Table name, then row key, then (family, qualifier), then versions. Handlers take mu through
// LockStore before touching any member, and Row locks it too.
struct HbaseTestServer::Store {
  std::mutex mu;
  std::map<std::string, Rows> tables;
  // The last stamp Now handed out, kept so that two writes within one millisecond still get
  // distinct, rising stamps.
  int64_t last_stamp = 0;
  // Zero means no limit; LockStore sets it anew from the calling connection's options before every
  // locked call.
  size_t keep_versions = 0;  // HbaseServerOptions::keep_versions
  // Open scanners by id, each a queue of rows read in full at open time, so later writes are not
  // seen by a scanner already open.
  std::map<int32_t, std::deque<std::shared_ptr<TResult_>>> scanners;
  // Starts at 1 and only grows, so within one Store no scanner id is handed out twice.
  int32_t next_scanner = 1;

  // Milliseconds since the epoch, strictly rising, as cells without a timestamp get.
  int64_t Now() {
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    // E.g. two calls in millisecond 1000 get 1000 and 1001; if the clock steps back, stamps keep
    // rising from the last one.
    last_stamp = std::max(ms, last_stamp + 1);
    return last_stamp;
  }

  // Returns null for a missing table or row without inserting anything, unlike tables[table][row].
  Cells* FindRow(const std::string& table, const std::string& row) {
    auto t = tables.find(table);
    if (t == tables.end()) return nullptr;
    auto r = t->second.find(row);
    return r == t->second.end() ? nullptr : &r->second;
  }

  // Drops cells left with no versions, then the row itself if nothing is left, so a fully deleted
  // row is no longer found by reads or scans.
  void Prune(const std::string& table, const std::string& row) {
    Cells* cells = FindRow(table, row);
    if (!cells) return;
    std::erase_if(*cells, [](const auto& kv) { return kv.second.empty(); });
    if (cells->empty()) tables[table].erase(row);
  }

  // An absent or empty column list selects every cell, and a column without a qualifier selects
  // its whole family. E.g. [{cf}] selects (cf,a) and (cf,b) but not (cg,a); null entries are
  // skipped.
  static bool Wanted(const std::optional<std::vector<std::shared_ptr<TColumn>>>& columns,
                     const std::pair<std::string, std::string>& key) {
    if (!columns || columns->empty()) return true;
    for (const auto& c : *columns) {
      if (!c || Or(c->Family) != key.first) continue;
      if (!c->Qualifier || *c->Qualifier == key.second) return true;
    }
    return false;
  }

  // Builds the result for one row. ColumnValues is always set, even when empty, so callers test
  // emptiness without checking the optional; Row is set only when some cell matched.
  std::shared_ptr<TResult_> Read(
      const std::string& table, const std::string& row,
      const std::optional<std::vector<std::shared_ptr<TColumn>>>& columns,
      std::optional<int64_t> stamp, const TTimeRange* range, int32_t max_versions) {
    auto result = std::make_shared<TResult_>();
    result->ColumnValues.emplace();
    Cells* cells = FindRow(table, row);
    if (!cells) return result;
    // Zero or a negative count is read as 1.
    if (max_versions <= 0) max_versions = 1;
    for (const auto& [key, versions] : *cells) {
      if (!Wanted(columns, key)) continue;
      int taken = 0;
      // Versions come newest first, so the first max_versions that pass the filters are the newest
      // ones. The range is half-open: with versions 30, 20, 10, range [10,30) and max 1, the
      // result is 20.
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

  // A get without MaxVersions reads only the newest version of each cell.
  std::shared_ptr<TResult_> Get(const std::string& table, const TGet& get) {
    return Read(table, Or(get.Row), get.Columns, get.Timestamp, get.TimeRange.get(),
                get.MaxVersions.value_or(1));
  }

  // A new version of a cell; beyond keep_versions the oldest go.
  void AddVersion(Versions& versions, int64_t ts, const std::string& value) {
    // A timestamp already present overwrites its value rather than adding a version.
    // std::prev(end) is the oldest, since the map sorts newest first: with keep 2, adding 40 to
    // 30, 20 leaves 40, 30.
    versions[ts] = value;
    while (keep_versions > 0 && versions.size() > keep_versions)
      versions.erase(std::prev(versions.end()));
  }

  void Put(const std::string& table, const TPut& put) {
    // A put without column values writes nothing and creates no row.
    if (!put.ColumnValues) return;
    Cells& cells = tables[table][Or(put.Row)];
    for (const auto& cv : *put.ColumnValues) {
      if (!cv) continue;
      // The cell's own timestamp wins, then the put's, then Now.
      int64_t ts = cv->Timestamp ? *cv->Timestamp : put.Timestamp ? *put.Timestamp : Now();
      AddVersion(cells[{Or(cv->Family), Or(cv->Qualifier)}], ts, Or(cv->Value));
    }
  }

  void Delete(const std::string& table, const TDelete& del) {
    std::string row = Or(del.Row);
    Cells* cells = FindRow(table, row);
    if (!cells) return;
    // With no timestamp the whole cell is cleared; otherwise lower_bound on the newest-first map
    // finds the first stamp at or below ts. E.g. with 30, 20, 10 and ts 20, only 30 remains.
    auto up_to = [](Versions& v, std::optional<int64_t> ts) {
      if (!ts) return v.clear();
      v.erase(v.lower_bound(*ts), v.end());  // newest first: from ts down
    };
    // No columns means every cell of the row up to the delete's timestamp, which is the whole row
    // when no timestamp is given.
    if (!del.Columns || del.Columns->empty()) {
      for (auto& [key, versions] : *cells) up_to(versions, del.Timestamp);
      return Prune(table, row);
    }
    for (const auto& column : *del.Columns) {
      if (!column) continue;
      std::string family = Or(column->Family);
      // A column's own timestamp overrides the delete's.
      std::optional<int64_t> ts = column->Timestamp ? column->Timestamp : del.Timestamp;
      // Without a qualifier, or with a family delete type, the column applies to every qualifier
      // of the family.
      bool whole_family = !column->Qualifier || del.DeleteType == TDeleteType::DELETE_FAMILY ||
                          del.DeleteType == TDeleteType::DELETE_FAMILY_VERSION;
      for (auto& [key, versions] : *cells) {
        if (key.first != family) continue;
        if (!whole_family && key.second != *column->Qualifier) continue;
        // DELETE_COLUMN with a qualifier removes one version. DELETE_FAMILY_VERSION removes only
        // an exact stamp. Every other case, including DELETE_COLUMN without a qualifier, removes
        // all versions up to ts.
        if (del.DeleteType == TDeleteType::DELETE_COLUMN && column->Qualifier) {
          // One version: the one at the timestamp, else the newest.
          if (ts) {
            versions.erase(*ts);
          } else if (!versions.empty()) {
            // begin() is the newest version, since versions sort newest first.
            versions.erase(versions.begin());
          }
        } else if (del.DeleteType == TDeleteType::DELETE_FAMILY_VERSION) {
          // Without a timestamp this type removes nothing.
          if (ts) versions.erase(*ts);
        } else {
          up_to(versions, ts);
        }
      }
    }
    // Emptied cells and rows disappear here, just as after a whole-row delete.
    Prune(table, row);
  }

  // Stores a new newest version of a cell and gives it back as the reply shows it.
  std::shared_ptr<TColumnValue> Set(const std::string& table, const std::string& row,
                                    const std::pair<std::string, std::string>& key,
                                    const std::string& value) {
    // Always stamped with Now, so the reply of Increment or Append carries the new version's
    // stamp.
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
    // Only the newest version is compared. E.g. with 30:"b" and 20:"a", checking for "a" fails.
    Cells* cells = FindRow(table, row);
    const Versions* v = nullptr;
    if (cells) {
      auto it = cells->find({family, qualifier});
      // A cell that is present but has no versions counts as absent.
      if (it != cells->end() && !it->second.empty()) v = &it->second;
    }
    if (value.empty()) return v == nullptr;
    return v != nullptr && v->begin()->second == value;
  }

  // The newest value of one cell, or nullopt when the row or cell is missing or empty. Increment
  // and Append read their prior value here.
  std::optional<std::string> Latest(const std::string& table, const std::string& row,
                                    const std::pair<std::string, std::string>& key) {
    Cells* cells = FindRow(table, row);
    if (!cells) return std::nullopt;
    auto it = cells->find(key);
    if (it == cells->end() || it->second.empty()) return std::nullopt;
    return it->second.begin()->second;
  }

  // Reads every matching row at once into a queue. StartRow is inclusive through lower_bound,
  // StopRow is exclusive, and an empty StopRow runs to the end of the table. Rows with no wanted
  // cells are left out.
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
    // A scan of an unknown table still gets an id, for a scanner with no rows.
    int32_t id = next_scanner++;
    scanners[id] = std::move(rows);
    return id;
  }

  // Moves up to n rows off the front of the queue. An unknown id gives nullopt, and n of zero or
  // less gives an empty list. A drained scanner stays open until it is erased.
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
  // The first field the argument struct has decides the row. E.g. arguments with Tget give the
  // get's row, or nullopt when the get itself is unset; a struct with none of these fields gives
  // nullopt.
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

// CallArgs holds a pointer to the argument struct of the called method. The visitor fills method
// and seqid from the header, and table, row and delete type when that struct has them.
ReceivedCall Describe(const thrift::TMessageHeader& h, const THBaseServiceIf::CallArgs& args) {
  return std::visit(
      [&](const auto* a) {
        ReceivedCall call;
        call.method = h.name;
        call.seqid = h.seqid;
        if constexpr (requires { a->Table; }) call.table = a->Table;
        call.row = RowOf(*a);
        if constexpr (requires { a->Tdelete; }) {
          // Recorded only when the delete sets its type explicitly, so an unset type stays absent
          // in the record.
          if (a->Tdelete && a->Tdelete->IsSetDeleteType()) {
            call.delete_type = static_cast<int64_t>(a->Tdelete->DeleteType);
          }
        }
        return call;
      },
      args);
}

// Replies are gathered and sent in one write at Flush: the server side is free to
// buffer, and the client's benchmarks should not measure the server's small writes.
class BufferedWriter : public thrift::TTransport {
 public:
  // Reads go straight to the socket; only writes are held back.
  explicit BufferedWriter(std::shared_ptr<thrift::TSocket> s) : socket_(std::move(s)) {}
  bool IsOpen() const override { return socket_->IsOpen(); }
  Error Open() override { return socket_->Open(); }
  Error Close() override { return socket_->Close(); }
  Error ReadAll(char* buf, size_t len) override { return socket_->ReadAll(buf, len); }
  // Never fails: socket errors surface only at Flush.
  Error Write(const char* buf, size_t len) override {
    pending_.append(buf, len);
    return Error();
  }
  // pending_ is cleared even when the write fails, so a failed reply is not sent again ahead of
  // the next one.
  Error Flush() override {
    AddStray();
    Error e = socket_->Write(pending_.data(), pending_.size());
    pending_.clear();
    return e;
  }
  // Asked at every flush what to send behind the reply.
  std::function<StrayBytes()> stray;

 private:
  // kGarbage appends a fixed 8-byte block after the reply. kNextReply appends a second copy of the
  // whole reply with the seqid raised by one. Either way the extra bytes go out in the same write
  // as the real reply.
  void AddStray() {
    const StrayBytes what = stray ? stray() : StrayBytes::kNone;
    if (what == StrayBytes::kGarbage) {
      pending_.append("\xde\xad\xbe\xef\0\0\0\0", 8);
      return;
    }
    // A strict header: version word, name length, name, sequence number.
    if (what != StrayBytes::kNextReply || pending_.size() < 12) return;
    // A copy, so that the real reply stays first and unchanged.
    std::string copy = pending_;
    const auto u8 = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(copy[i])); };
    // The name length is the big-endian word after the 4-byte version word, and the seqid follows
    // the name. E.g. for name "get" (length 3), the seqid starts at byte 8 + 3 = 11.
    const size_t at = 8 + (u8(4) << 24 | u8(5) << 16 | u8(6) << 8 | u8(7));
    // A reply too short to hold its seqid gets no copy.
    if (at + 4 > copy.size()) return;
    uint32_t seqid = u8(at) << 24 | u8(at + 1) << 16 | u8(at + 2) << 8 | u8(at + 3);
    // Unsigned, so 0xFFFFFFFF wraps to 0.
    ++seqid;
    // Written back big-endian, most significant byte first.
    for (int i = 0; i < 4; ++i) copy[at + i] = static_cast<char>(seqid >> (24 - 8 * i));
    pending_ += copy;
  }

  std::shared_ptr<thrift::TSocket> socket_;
  std::string pending_;
};

// Requests are read straight from the socket, while replies go through the buffering writer; both
// protocols sit on the one socket.
struct Connection {
  std::shared_ptr<thrift::TSocket> socket;
  std::shared_ptr<BufferedWriter> writer;
  thrift::TBinaryProtocol in;
  thrift::TBinaryProtocol out;
  explicit Connection(std::shared_ptr<thrift::TSocket> s)
      : socket(s),
        writer(std::make_shared<BufferedWriter>(s)),
        in(s, false, true),
        out(writer, false, true) {}
};

// Turns a declared exception record into the Error that the service reports as that exception.
template <typename T>
Error Raise(std::shared_ptr<T> record) {
  return Error::Service(std::move(record));
}

}  // namespace

// The calls of one connection against the shared store, with the misbehaviour switches
// as they stood when each call's arguments had been read.
class HbaseTestServer::Handler : public THBaseServiceIf {
 public:
  // Borrows the server and its store; the handler lives inside Serve, so both outlive it.
  explicit Handler(HbaseTestServer& server) : server_(server), store_(*server.store_) {}

  // Forgets the switches of the call before; a call nobody serves takes none.
  void NextCall() { opts_.reset(); }
  // Whether the connection ends after the reply to the call just served.
  bool CloseAfterReply() const { return opts_ && opts_->close_after_reply; }
  // Before any call has been served there are no switches, so nothing stray is sent.
  StrayBytes Stray() const { return opts_ ? opts_->stray : StrayBytes::kNone; }

  // Takes the options once per call, so a SetOptions during a call only affects the next one. The
  // call is recorded before io_error is checked, so calls that fail are recorded as well.
  Error BeforeCall(const thrift::TMessageHeader& call, const CallArgs& args) override {
    opts_ = server_.Options();
    if (opts_->record_calls) server_.Record(Describe(call, args), opts_->keep_calls);
    if (opts_->io_error) return Raise(IoError(*opts_->io_error));
    return Error();
  }

  // Uses the options BeforeCall took. wrong_seqid adds one in unsigned arithmetic, so INT32_MAX
  // wraps to INT32_MIN without signed overflow.
  void BeforeReply(std::string& name, int32_t& seqid, Error& outcome) override {
    if (opts_->wrong_name) name = "wrongName";
    if (opts_->wrong_seqid) seqid = static_cast<int32_t>(static_cast<uint32_t>(seqid) + 1u);
    if (opts_->exception_reply) {
      outcome = thrift::ApplicationException(thrift::application_error::kInternalError,
                                             "test server exception");
    }
  }

  // True when the get finds any cell.
  Result<bool> Exists(std::string_view table, const TGet& tget) override {
    auto lock = LockStore();
    return !store_.Get(std::string(table), tget)->ColumnValues->empty();
  }

  // A null get answers false, so the answers stay in the same positions as the gets.
  Result<std::optional<std::vector<bool>>> ExistsAll(std::string_view table,
                                                     const RecordList<TGet>& tgets) override {
    auto lock = LockStore();
    std::vector<bool> out;
    for (const auto& g : tgets) {
      out.push_back(g && !store_.Get(std::string(table), *g)->ColumnValues->empty());
    }
    return out;
  }

  Result<std::shared_ptr<TResult_>> Get(std::string_view table, const TGet& tget) override {
    auto lock = LockStore();
    return store_.Get(std::string(table), tget);
  }

  // Null gets are skipped, so there can be fewer results than gets.
  Result<std::optional<RecordList<TResult_>>> GetMultiple(std::string_view table,
                                                          const RecordList<TGet>& tgets) override {
    auto lock = LockStore();
    RecordList<TResult_> out;
    for (const auto& g : tgets) {
      if (g) out.push_back(store_.Get(std::string(table), *g));
    }
    return out;
  }

  Error Put(std::string_view table, const TPut& tput) override {
    auto lock = LockStore();
    store_.Put(std::string(table), tput);
    return Error();
  }

  // Check and put run under one lock, so no other connection's write can fall between them.
  Result<bool> CheckAndPut(std::string_view table, std::string_view row, std::string_view family,
                           std::string_view qualifier, std::string_view value,
                           const TPut& tput) override {
    auto lock = LockStore();
    bool ok = Check(table, row, family, qualifier, value);
    if (ok) store_.Put(std::string(table), tput);
    return ok;
  }

  Error PutMultiple(std::string_view table, const RecordList<TPut>& tputs) override {
    auto lock = LockStore();
    for (const auto& p : tputs) {
      if (p) store_.Put(std::string(table), *p);
    }
    return Error();
  }

  Error DeleteSingle(std::string_view table, const TDelete& tdelete) override {
    auto lock = LockStore();
    store_.Delete(std::string(table), tdelete);
    return Error();
  }

  // Every delete is applied, so none is reported back as failed.
  Result<std::optional<RecordList<TDelete>>> DeleteMultiple(
      std::string_view table, const RecordList<TDelete>& tdeletes) override {
    auto lock = LockStore();
    for (const auto& d : tdeletes) {
      if (d) store_.Delete(std::string(table), *d);
    }
    return RecordList<TDelete>();  // the deletes that failed: none
  }

  Result<bool> CheckAndDelete(std::string_view table, std::string_view row, std::string_view family,
                              std::string_view qualifier, std::string_view value,
                              const TDelete& tdelete) override {
    auto lock = LockStore();
    bool ok = Check(table, row, family, qualifier, value);
    if (ok) store_.Delete(std::string(table), tdelete);
    return ok;
  }

  // Counters are 8-byte big-endian cells, and a missing cell counts as 0. E.g. a cell holding 5
  // with Amount 3 becomes 8. A cell of any other width ends the call with a TIOError, while
  // columns handled earlier in the same call stay incremented.
  Result<std::shared_ptr<TResult_>> Increment(std::string_view table_name,
                                              const TIncrement& inc) override {
    auto lock = LockStore();
    std::string table(table_name), row = Or(inc.Row);
    auto result = std::make_shared<TResult_>();
    result->Row = row;
    result->ColumnValues.emplace();
    for (const auto& col : Items(inc.Columns)) {
      if (!col) continue;
      std::pair<std::string, std::string> key{Or(col->Family), Or(col->Qualifier)};
      std::optional<std::string> old = store_.Latest(table, row, key);
      if (old && old->size() != 8) {
        return Fail(Raise(
            IoError("Field is not a long, it's " + std::to_string(old->size()) + " bytes wide")));
      }
      uint64_t v = 0;
      // Big-endian read; a missing cell is read as eight zero bytes.
      for (unsigned char ch : old.value_or(std::string(8, '\0'))) v = v << 8 | ch;
      // The sum wraps in uint64, so a negative Amount decrements: 5 with Amount -7 stores -2 in
      // two's complement.
      v += static_cast<uint64_t>(col->Amount);
      std::string bytes(8, '\0');
      // Written back big-endian, lowest byte last.
      for (int i = 7; i >= 0; --i, v >>= 8) bytes[i] = static_cast<char>(v & 0xff);
      result->ColumnValues->push_back(store_.Set(table, row, key, bytes));
    }
    return result;
  }

  // Concatenates onto the newest value, or onto "" when there is none, and stores the result as a
  // new version.
  Result<std::shared_ptr<TResult_>> Append(std::string_view table_name,
                                           const TAppend& tappend) override {
    auto lock = LockStore();
    std::string table(table_name), row = Or(tappend.Row);
    auto result = std::make_shared<TResult_>();
    result->Row = row;
    result->ColumnValues.emplace();
    for (const auto& col : Items(tappend.Columns)) {
      if (!col) continue;
      std::pair<std::string, std::string> key{Or(col->Family), Or(col->Qualifier)};
      std::string value = store_.Latest(table, row, key).value_or("") + Or(col->Value);
      result->ColumnValues->push_back(store_.Set(table, row, key, value));
    }
    return result;
  }

  Result<int32_t> OpenScanner(std::string_view table, const TScan& tscan) override {
    auto lock = LockStore();
    return store_.OpenScanner(std::string(table), tscan);
  }

  // An unknown id is a TIllegalArgument. A drained scanner answers with an empty list until
  // CloseScanner.
  Result<std::optional<RecordList<TResult_>>> GetScannerRows(int32_t scannerId,
                                                             int32_t numRows) override {
    auto lock = LockStore();
    auto rows = store_.Take(scannerId, numRows);
    if (!rows) return Fail(Raise(IllegalArgument("Invalid scanner Id")));
    return rows;
  }

  Error CloseScanner(int32_t scannerId) override {
    auto lock = LockStore();
    if (store_.scanners.erase(scannerId) == 0) return Raise(IllegalArgument("Invalid scanner Id"));
    return Error();
  }

  Error MutateRow(std::string_view table, const TRowMutations& trowMutations) override {
    auto lock = LockStore();
    Mutate(std::string(table), trowMutations);
    return Error();
  }

  // A one-shot scan: open, take and erase happen under one lock, though it still uses up a scanner
  // id.
  Result<std::optional<RecordList<TResult_>>> GetScannerResults(std::string_view table,
                                                                const TScan& tscan,
                                                                int32_t numRows) override {
    auto lock = LockStore();
    int32_t id = store_.OpenScanner(std::string(table), tscan);
    auto rows = store_.Take(id, numRows);
    store_.scanners.erase(id);
    return rows;
  }

  // Not locked: the location depends only on the table name and this server's port.
  Result<std::shared_ptr<THRegionLocation>> GetRegionLocation(std::string_view table,
                                                              std::string_view /*row*/,
                                                              bool /*reload*/) override {
    return Location(table);
  }

  Result<std::optional<RecordList<THRegionLocation>>> GetAllRegionLocations(
      std::string_view table) override {
    return RecordList<THRegionLocation>{Location(table)};
  }

  Result<bool> CheckAndMutate(std::string_view table, std::string_view row, std::string_view family,
                              std::string_view qualifier, TCompareOp compareOp,
                              std::string_view value, const TRowMutations& rowMutations) override {
    auto lock = LockStore();
    // Only equality is served here; the other operators answer with an error.
    bool equal = Check(table, row, family, qualifier, value);
    bool ok;
    if (compareOp == TCompareOp::EQUAL) {
      ok = equal;
    } else if (compareOp == TCompareOp::NOT_EQUAL) {
      ok = !equal;
    } else {
      return Fail(
          Raise(IoError("compare operator " + std::to_string(static_cast<int64_t>(compareOp)) +
                        " is not served by the test server")));
    }
    if (ok) Mutate(std::string(table), rowMutations);
    return ok;
  }

 private:
  // The store, alone, with this call's limit on the versions of a cell.
  std::unique_lock<std::mutex> LockStore() {
    std::unique_lock<std::mutex> lock(store_.mu);
    // A negative limit clamps to 0, meaning no limit. The limit applies when versions are added,
    // so lowering it trims a cell only at its next write.
    store_.keep_versions = static_cast<size_t>(std::max(opts_->keep_versions, 0));
    return lock;
  }

  bool Check(std::string_view table, std::string_view row, std::string_view family,
             std::string_view qualifier, std::string_view value) {
    return store_.Check(std::string(table), std::string(row), std::string(family),
                        std::string(qualifier), std::string(value));
  }

  // Mutations run in order, and a mutation carrying both a put and a delete applies the put first.
  void Mutate(const std::string& table, const TRowMutations& mutations) {
    for (const auto& mu : Items(mutations.Mutations)) {
      if (mu && mu->Put) store_.Put(table, *mu->Put);
      if (mu && mu->DeleteSingle) store_.Delete(table, *mu->DeleteSingle);
    }
  }

  // One region covering the whole table (empty start and end keys), placed on this server's port.
  std::shared_ptr<THRegionLocation> Location(std::string_view table) const {
    auto loc = std::make_shared<THRegionLocation>();
    loc->ServerName = std::make_shared<TServerName>();
    loc->ServerName->HostName = "127.0.0.1";
    loc->ServerName->Port = server_.port_;
    loc->ServerName->StartCode = 1;
    loc->RegionInfo = std::make_shared<THRegionInfo>();
    loc->RegionInfo->RegionId = 1;
    loc->RegionInfo->TableName = std::string(table);
    loc->RegionInfo->StartKey = "";
    loc->RegionInfo->EndKey = "";
    return loc;
  }

  HbaseTestServer& server_;
  Store& store_;
  // Empty between calls; BeforeCall sets it and NextCall clears it.
  std::optional<HbaseServerOptions> opts_;
};

HbaseTestServer::HbaseTestServer(HbaseServerOptions options)
    : options_(std::move(options)), store_(std::make_unique<Store>()) {}

// Stops the accept loop and joins every connection thread before the members go away.
HbaseTestServer::~HbaseTestServer() { Stop(); }

// Port 0 lets the system choose; port_ is read back with getsockname, so it holds the real port
// either way.
Error HbaseTestServer::Start(int port, const std::string& ipv4) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, ipv4.c_str(), &addr.sin_addr) != 1) {
    return Error::Plain("listen " + ipv4 + ": not an IPv4 address");
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return utils::OsError("socket", "tcp", errno);
  int one = 1;
  // Lets a restart bind a port still in TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    Error e = utils::OsError("listen", ipv4 + ":" + std::to_string(port), errno);
    ::close(listen_fd_);
    listen_fd_ = -1;
    return e;
  }
  host_ = ipv4;
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Set before the thread starts, so AcceptLoop enters its loop.
  running_ = true;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return Error();
}

void HbaseTestServer::Stop() {
  // The exchange lets only the first Stop act; a later Stop or the destructor returns at once.
  if (!running_.exchange(false)) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Shutting down the listener makes a blocked accept4 fail, so AcceptLoop returns; it is joined
  // before the close so accept never sees a closed descriptor.
  accept_thread_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  std::map<uint64_t, std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Shutting down each connection makes its blocked read fail, so Serve ends. The threads are
    // moved out under mu_ and joined outside it, since Serve takes mu_ as it finishes.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(conn_threads_);
  }
  for (auto& [id, t] : threads) t.join();
  std::lock_guard<std::mutex> lock(mu_);
  // These ids belong to threads that were just joined.
  finished_.clear();
}

void HbaseTestServer::SetOptions(const HbaseServerOptions& options) {
  std::lock_guard<std::mutex> lock(mu_);
  options_ = options;
}

// Returns a copy, so callers never hold mu_ while using it.
HbaseServerOptions HbaseTestServer::Options() const {
  std::lock_guard<std::mutex> lock(mu_);
  return options_;
}

std::vector<ReceivedCall> HbaseTestServer::Received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {received_.begin(), received_.end()};
}

uint64_t HbaseTestServer::RecordedCalls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return recorded_;
}

// mark is a value from RecordedCalls, which counts every call, kept or not. E.g. mark 10, count 13
// and 5 kept gives the last 3; more calls since the mark than are kept is an error.
Result<std::vector<ReceivedCall>> HbaseTestServer::ReceivedSince(uint64_t mark) const {
  std::lock_guard<std::mutex> lock(mu_);
  const uint64_t since = recorded_ > mark ? recorded_ - mark : 0;
  if (since > received_.size()) {
    return Fail(Error::Plain(std::to_string(since) + " calls since the mark, of which only the " +
                             "latest " + std::to_string(received_.size()) + " are kept"));
  }
  return std::vector<ReceivedCall>(received_.end() - static_cast<std::ptrdiff_t>(since),
                                   received_.end());
}

// keep 0 counts the call but empties the log. The hook runs while mu_ is held, so it must not call
// members that lock mu_.
void HbaseTestServer::Record(const ReceivedCall& call, size_t keep) {
  std::lock_guard<std::mutex> lock(mu_);
  ++recorded_;
  if (keep > 0) received_.push_back(call);
  while (received_.size() > keep) received_.pop_front();
  if (hook_) hook_(call);
}

int HbaseTestServer::OpenConnections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(open_fds_.size());
}

void HbaseTestServer::OnReceived(std::function<void(const ReceivedCall&)> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  hook_ = std::move(hook);
}

// The newest value of each cell, without timestamps.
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

// Each accepted connection also reaps threads of connections that have ended, joining them outside
// the lock.
void HbaseTestServer::AcceptLoop() {
  while (running_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Interrupted or aborted accepts are retried; any other error, such as after Stop's
      // shutdown, ends the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    std::vector<std::thread> done;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // A connection accepted while Stop is under way is closed rather than served.
      if (!running_) {
        ::close(fd);
        return;
      }
      for (uint64_t id : finished_) {
        auto it = conn_threads_.find(id);
        // Every id in finished_ was pushed by a Serve whose thread is still in conn_threads_, so
        // the find succeeds.
        done.push_back(std::move(it->second));
        conn_threads_.erase(it);
      }
      finished_.clear();
      ++accepted_;
      open_fds_.insert(fd);
      const uint64_t id = next_conn_++;
      conn_threads_.emplace(id, std::thread([this, id, fd] { Serve(id, fd); }));
    }
    for (auto& t : done) t.join();  // each has left Serve already
  }
}

// Serves one connection until the peer goes, a read or dispatch fails, the idle limit passes, or a
// call asks for the connection to close.
void HbaseTestServer::Serve(uint64_t id, int fd) {
  Connection c(thrift::TSocket::Adopt(fd));
  Handler handler(*this);
  // Captures the handler by reference; both live until Serve returns.
  c.writer->stray = [&handler] { return handler.Stray(); };
  while (running_) {
    // Read anew on each turn, so a changed close_idle_ms applies to connections already open.
    int idle_ms = Options().close_idle_ms;
    if (idle_ms > 0) {
      pollfd p{fd, POLLIN, 0};
      int rc = ::poll(&p, 1, idle_ms);
      if (rc == 0) break;  // idle too long: hang up, as servers with idle time-outs do
    }
    thrift::TMessageHeader h;
    if (!c.in.ReadMessageBegin(h).ok()) break;
    // Only calls and one-way calls are served; any other message type ends the connection.
    if (h.type != thrift::T_CALL && h.type != thrift::T_ONEWAY) break;
    // Cleared before dispatch, so a message that fails before BeforeCall leaves no switches from
    // the call before.
    handler.NextCall();
    if (!DispatchTHBaseService(handler, h, c.in, c.out).ok()) break;
    if (handler.CloseAfterReply()) break;
  }
  // A linger of zero makes close send a reset instead of an orderly FIN.
  if (Options().reset_on_close) {
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  // The descriptor is dropped and closed under mu_, so Stop never shuts down a descriptor number
  // reused after close.
  std::lock_guard<std::mutex> lock(mu_);
  open_fds_.erase(fd);
  (void)c.socket->Close();
  // AcceptLoop joins this thread later, or Stop does.
  finished_.push_back(id);
}

}  // namespace brenvoll::testutil
