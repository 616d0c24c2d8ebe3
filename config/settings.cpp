#include "config/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "config/detail/formats/formats.h"
#include "config/detail/key_cache.h"
#include "utils/convert.h"
#include "utils/os_error.h"
#include "utils/path.h"
#include "utils/quote.h"
#include "utils/unicode.h"

namespace brenvoll::config {

std::atomic<Settings*> C{nullptr};

namespace {

// A configuration file is small; anything bigger (or a device that never ends) is
// refused rather than read into memory.
constexpr size_t kMaxFileSize = 64 << 20;

// A key in one case, in a buffer on the stack unless it is long: the getters make
// no allocation for the keys that programs ask for.
class KeyText {
 public:
  KeyText(std::string_view key, utils::Case to) {
    size_t n = utils::MapCase(key, to, buf_, sizeof buf_);
    if (n <= sizeof buf_) {
      text_ = std::string_view(buf_, n);
      return;
    }
    heap_.resize(n);
    utils::MapCase(key, to, heap_.data(), n);
    text_ = heap_;
  }
  std::string_view text() const { return text_; }

 private:
  char buf_[256];
  std::string heap_;
  std::string_view text_;
};

// Keys are short: a plain loop beats the library's search set-up.
size_t FindDot(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') return i;
  }
  return std::string_view::npos;
}

// The value under `key` (folded, parts joined by dots) in the section `v`.
// Longest run of the parts first, so "hbase.host" is found both as a key written with
// the dot and as host inside a section hbase; a section without dotted keys can only
// hold the first part.
const Value* FindIn(const Value* v, std::string_view key) {
  while (true) {
    const Value::Section& s = v->section();
    if (!v->has_dotted_keys()) {
      size_t dot = FindDot(key);
      auto it = s.find(key.substr(0, dot));
      if (it == s.end() || it->second.is_null()) return nullptr;
      if (dot == std::string_view::npos) return &it->second;
      if (!it->second.is_section()) return nullptr;
      v = &it->second;
      key.remove_prefix(dot + 1);
      continue;
    }
    for (size_t end = key.size();;) {
      auto it = s.find(key.substr(0, end));
      if (it != s.end() && !it->second.is_null()) {
        if (end == key.size()) return &it->second;
        if (it->second.is_section()) {
          if (const Value* found = FindIn(&it->second, key.substr(end + 1))) return found;
        }
      }
      size_t dot = key.substr(0, end).rfind('.');
      if (dot == std::string_view::npos) return nullptr;
      end = dot;
    }
  }
}

// True when a leading part of the key holds a plain value: the key then counts as
// missing and the defaults below it are not consulted.
bool Shadowed(const Value& root, std::string_view key) {
  const Value* v = &root;
  for (size_t dot; (dot = FindDot(key)) != std::string_view::npos; key.remove_prefix(dot + 1)) {
    const Value::Section& s = v->section();
    auto it = s.find(key.substr(0, dot));
    if (it == s.end() || it->second.is_null()) return false;
    if (!it->second.is_section()) return true;
    v = &it->second;
  }
  return false;
}

// Stamps are unique in the process, so that a copy kept by a thread is never taken
// for the version of another settings object.
std::atomic<uint64_t> g_stamps{0};

Result<std::string> ReadWholeFile(const std::string& path) {
  // Non-blocking, so that a FIFO put in the file's place cannot stall the reader.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Fail(utils::OsError("open", path, errno));
  std::string content;
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return Fail(utils::OsError("read", path, err));
    }
    if (n == 0) break;
    if (content.size() + static_cast<size_t>(n) > kMaxFileSize) {
      close(fd);
      return Fail(utils::OsError("read", path, EFBIG));
    }
    content.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return content;
}

std::string FormatFloat(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // The fewest significant digits that read back to the same value, then written out
  // without exponent: 1.2345678901234567e19 gives 12345678901234567000.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc()) return "";
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // digits = d1 d2 ... dn, value = 0.d1...dn * 10^(exponent + 1)
  int point = exponent + 1;
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." +
           digits.substr(static_cast<size_t>(point));
  }
  return out;
}

int64_t FloatToInteger(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);  // cuts the fraction off
}

std::string TextOf(const Value* v) {
  if (!v) return "";
  switch (v->kind()) {
    case Value::Kind::kText:
      return v->text();
    case Value::Kind::kBoolean:
      return v->boolean() ? "true" : "false";
    case Value::Kind::kInteger:
      return std::to_string(v->integer());
    case Value::Kind::kFloat:
      return FormatFloat(v->floating());
    default:
      return "";
  }
}

bool BooleanOf(const Value* v) {
  if (!v) return false;
  switch (v->kind()) {
    case Value::Kind::kText:
      return utils::TextToBoolean(v->text());
    case Value::Kind::kBoolean:
      return v->boolean();
    case Value::Kind::kInteger:
      return v->whole_is_boolean() && v->integer() != 0;
    default:
      return false;
  }
}

}  // namespace

Settings::Settings() {
  auto empty = std::make_shared<const Value>(Value::Section());
  Publish(empty, empty);
}

void Settings::Publish(std::shared_ptr<const Value> values, std::shared_ptr<const Value> defaults) {
  auto fresh = std::make_shared<Snapshot>();
  fresh->stamp = g_stamps.fetch_add(1, std::memory_order_relaxed) + 1;
  std::shared_ptr<const Snapshot> old;
  {
    std::lock_guard lock(publish_mu_);
    fresh->values = values ? std::move(values) : snapshot_->values;
    fresh->defaults = defaults ? std::move(defaults) : snapshot_->defaults;
    old = std::move(snapshot_);
    snapshot_ = std::move(fresh);
    stamp_.store(snapshot_->stamp, std::memory_order_release);
  }
  // The old version is freed here, outside the lock, unless readers still hold it.
}

std::shared_ptr<const Settings::Snapshot> Settings::Load() const {
  std::lock_guard lock(publish_mu_);
  return snapshot_;
}

const Settings::Snapshot& Settings::Current() const {
  // The version this thread read last, held until a newer one is published.
  struct ThreadVersion {
    uint64_t stamp = 0;
    std::shared_ptr<const Snapshot> snap;
  };
  thread_local ThreadVersion seen;
  if (seen.stamp != stamp_.load(std::memory_order_acquire)) {
    seen.snap = Load();
    seen.stamp = seen.snap->stamp;
  }
  return *seen.snap;
}

const Value* Settings::Lookup(const Snapshot& snap, std::string_view key) {
  KeyText folded(key, utils::Case::kFold);
  return LookupFolded(snap, folded.text());
}

const Value* Settings::LookupFolded(const Snapshot& snap, std::string_view folded) {
  if (const Value* v = FindIn(snap.values.get(), folded)) return v;
  if (Shadowed(*snap.values, folded)) return nullptr;
  return FindIn(snap.defaults.get(), folded);
}

const Value* Settings::Resolve(detail::KeyEntry& e) const {
  // The stamp is unique in the process, and Current() holds the version it names, so
  // a value found under an equal stamp is still there.
  const Snapshot& snap = Current();
  if (e.stamp != snap.stamp) {
    e.value = LookupFolded(snap, e.folded);
    e.stamp = snap.stamp;
    e.have_text = false;
  }
  return e.value;
}

std::string Settings::TextFor(detail::KeyEntry& e) const {
  const Value* v = Resolve(e);
  if (!v) return "";
  if (v->kind() == Value::Kind::kText) return v->text();
  if (!e.have_text) {
    e.text = TextOf(v);
    e.have_text = true;
  }
  return e.text;
}

std::shared_ptr<const Value> Settings::Find(std::string_view key) const {
  std::shared_ptr<const Snapshot> snap = Load();
  const Value* v = Lookup(*snap, key);
  if (!v) return nullptr;
  // Keeps the whole version alive for as long as the caller holds the value.
  return std::shared_ptr<const Value>(snap, v);
}

std::string Settings::GetText(std::string_view key) const { return TextFor(detail::KeyFor(key)); }

int64_t Settings::GetInteger(std::string_view key) const {
  const Value* v = Resolve(detail::KeyFor(key));
  if (!v) return 0;
  switch (v->kind()) {
    case Value::Kind::kText:
      return utils::TextToInteger(v->text());
    case Value::Kind::kBoolean:
      return v->boolean() ? 1 : 0;
    case Value::Kind::kInteger:
      return v->integer();
    case Value::Kind::kFloat:
      return FloatToInteger(v->floating());
    default:
      return 0;
  }
}

bool Settings::GetBoolean(std::string_view key) const {
  return BooleanOf(Resolve(detail::KeyFor(key)));
}

void Settings::SetDefaultValue(std::string_view key, Value value) {
  std::string folded = utils::MapCase(key, utils::Case::kFold);
  std::lock_guard lock(defaults_mu_);
  // Readers hold the old tree; change a copy and publish it whole.
  auto fresh = std::make_shared<Value>(*Load()->defaults);
  Value* section = fresh.get();
  std::string_view rest = folded;
  for (size_t dot; (dot = rest.find('.')) != std::string_view::npos; rest.remove_prefix(dot + 1)) {
    Value& next = section->section()[std::string(rest.substr(0, dot))];
    if (!next.is_section()) next = Value(Value::Section());
    section = &next;
  }
  section->section()[std::string(rest)] = std::move(value);
  fresh->MarkDottedKeys();
  Publish(nullptr, std::move(fresh));
}

void Settings::SetConfigName(std::string_view name) {
  std::lock_guard lock(search_mu_);
  if (name.empty()) return;
  base_name_ = name;
  found_file_.clear();
}

void Settings::AddConfigPath(std::string_view dir) {
  if (dir.empty()) return;
  std::string abs = utils::CleanPath(dir);
  if (Result<std::string> a = utils::AbsPath(abs)) abs = std::move(*a);
  std::lock_guard lock(search_mu_);
  for (const std::string& d : dirs_) {
    if (d == abs) return;
  }
  dirs_.push_back(std::move(abs));
}

std::string Settings::ConfigFileUsed() const {
  std::lock_guard lock(search_mu_);
  return found_file_;
}

Error Settings::ReadInConfig() {
  {
    std::lock_guard lock(search_mu_);
    if (found_file_.empty()) {
      for (const std::string& dir : dirs_) {
        for (const detail::Format& format : detail::kFormats) {
          std::string candidate = dir + "/" + base_name_ + "." + std::string(format.extension);
          struct stat st;
          if (stat(candidate.c_str(), &st) == 0) {
            found_file_ = std::move(candidate);
            break;
          }
        }
        if (!found_file_.empty()) break;
      }
      if (found_file_.empty()) {
        std::string list = "[";
        for (size_t i = 0; i < dirs_.size(); ++i) {
          if (i > 0) list += ' ';
          list += dirs_[i];
        }
        list += ']';
        return Error::Plain("Config File " + utils::Quote(base_name_) + " Not Found in " +
                            utils::Quote(list));
      }
    }
  }

  bool discarded = false;
  return Reread([](bool) { return false; }, &discarded);
}

Error Settings::Reread(const std::function<bool(bool empty)>& stale, bool* discarded) {
  *discarded = false;
  const std::string file = ConfigFileUsed();
  Result<std::string> content = ReadWholeFile(file);
  Result<Value::Section> tree = Fail(Error::Plain(""));
  if (content) tree = detail::ParserFor(file.substr(file.rfind('.') + 1))(*content);
  if (stale(content && content->empty())) {
    *discarded = true;
    return Error();
  }
  if (!content) return content.error();
  if (!tree) return Error::Plain("While parsing config: " + file + ": " + tree.error().text());
  auto values = std::make_shared<Value>(std::move(*tree));
  values->MarkDottedKeys();
  Publish(std::move(values), nullptr);
  return Error();
}

void NewConfig(std::string_view filePath, std::string_view fileName) {
  // Never freed: watch threads and late readers may still use it at exit.
  auto* settings = new Settings();
  C.store(settings);
  settings->SetConfigName(fileName);
  std::string dir;
  if (!filePath.empty() && filePath.front() == '/') {
    dir = filePath;
  } else {
    // An empty program directory leaves the path relative; AddConfigPath then makes
    // it absolute against the working directory.
    std::string root = utils::GetPath();
    dir =
        utils::CleanPath(root.empty() ? std::string(filePath) : root + "/" + std::string(filePath));
  }
  settings->AddConfigPath(dir);
  if (Error e = settings->ReadInConfig(); !e.ok()) {
    std::fprintf(stderr, "%s\n", e.text().c_str());
    std::exit(1);
  }
  // WatchConfig has printed the dated line for a set-up failure.
  if (Error e = settings->WatchConfig(); !e.ok()) std::exit(1);
}

namespace {

// The variable's text when it is set and not empty; read at every call. No variable
// has a name with "=" or NUL, and getenv would answer with another one's text: "A=B"
// gives "evil" from A=B=evil, "N\0M" the text of N. The key's entry knows which names
// those are, found once when it was made.
const char* EnvValue(const detail::KeyEntry& e) {
  if (!e.env_named) return nullptr;
  const char* v = std::getenv(e.env.c_str());
  return v && *v ? v : nullptr;
}

}  // namespace

std::string GetEnvConfig(std::string_view key) {
  detail::KeyEntry& e = detail::KeyFor(key);
  if (const char* v = EnvValue(e)) return v;
  Settings* s = C.load();
  return s ? s->TextFor(e) : "";
}

bool GetEnvConfigBool(std::string_view key) {
  detail::KeyEntry& e = detail::KeyFor(key);
  if (const char* v = EnvValue(e)) return utils::TextToBoolean(v);
  Settings* s = C.load();
  return s && BooleanOf(s->Resolve(e));
}

}  // namespace brenvoll::config
