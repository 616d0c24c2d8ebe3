#include "config/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "config/formats/formats.h"
#include "utils/convert.h"
#include "utils/os_error.h"
#include "utils/path.h"
#include "utils/quote.h"

namespace brenvoll::config {

std::atomic<Settings*> C{nullptr};

namespace {

constexpr std::array<std::string_view, 8> kExtensions = {"json",       "toml",  "yaml", "yml",
                                                         "properties", "props", "prop", "hcl"};

// A configuration file is small; anything bigger (or a device that never ends) is
// refused rather than read into memory.
constexpr size_t kMaxFileSize = 64 << 20;

std::vector<std::string> SplitKey(std::string_view key) {
  std::vector<std::string> parts;
  std::string lower = detail::LowerAscii(key);
  size_t pos = 0;
  while (true) {
    size_t dot = lower.find('.', pos);
    if (dot == std::string::npos) {
      parts.push_back(lower.substr(pos));
      return parts;
    }
    parts.push_back(lower.substr(pos, dot - pos));
    pos = dot + 1;
  }
}

// Longest run of the remaining parts first, so "hbase.host" is found both as a key
// written with the dot and as host inside a section hbase.
const Value* FindIn(const Value::Section& section, std::span<const std::string> parts) {
  for (size_t n = parts.size(); n >= 1; --n) {
    std::string key = parts[0];
    for (size_t i = 1; i < n; ++i) key.append(".").append(parts[i]);
    auto it = section.find(key);
    if (it == section.end() || it->second.is_null()) continue;
    if (n == parts.size()) return &it->second;
    if (it->second.is_section()) {
      if (const Value* v = FindIn(it->second.section(), parts.subspan(n))) return v;
    }
  }
  return nullptr;
}

// True when a leading part of the key holds a plain value: the key then counts as
// missing and the defaults below it are not consulted.
bool Shadowed(const Value::Section& root, std::span<const std::string> parts) {
  const Value::Section* section = &root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto it = section->find(parts[i]);
    if (it == section->end() || it->second.is_null()) return false;
    if (!it->second.is_section()) return true;
    section = &it->second.section();
  }
  return false;
}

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

std::string EnvName(std::string_view key) {
  std::string name(key);
  for (char& c : name) {
    if (c == '.') {
      c = '_';
    } else if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return name;
}

// The variable's text when it is set and not empty.
const char* EnvValue(std::string_view key) {
  const char* v = std::getenv(EnvName(key).c_str());
  return v && *v ? v : nullptr;
}

}  // namespace

Settings::Settings()
    : values_(std::make_shared<const Value::Section>()),
      defaults_(std::make_shared<const Value::Section>()) {}

std::shared_ptr<const Value> Settings::Find(std::string_view key) const {
  std::vector<std::string> parts = SplitKey(key);
  Tree values = values_.load();
  if (const Value* v = FindIn(*values, parts)) return std::shared_ptr<const Value>(values, v);
  if (Shadowed(*values, parts)) return nullptr;
  Tree defaults = defaults_.load();
  if (const Value* v = FindIn(*defaults, parts)) return std::shared_ptr<const Value>(defaults, v);
  return nullptr;
}

std::string Settings::GetText(std::string_view key) const {
  std::shared_ptr<const Value> v = Find(key);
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

int64_t Settings::GetInteger(std::string_view key) const {
  std::shared_ptr<const Value> v = Find(key);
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
  std::shared_ptr<const Value> v = Find(key);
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

void Settings::SetDefaultValue(std::string_view key, Value value) {
  std::vector<std::string> parts = SplitKey(key);
  std::lock_guard lock(defaults_mu_);
  // Readers hold the old tree; change a copy and publish it whole.
  auto fresh = std::make_shared<Value::Section>(*defaults_.load());
  Value::Section* section = fresh.get();
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    Value& next = (*section)[parts[i]];
    if (!next.is_section()) next = Value(Value::Section());
    section = &next.section();
  }
  (*section)[parts.back()] = std::move(value);
  defaults_.store(std::move(fresh));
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
  std::string file;
  {
    std::lock_guard lock(search_mu_);
    if (found_file_.empty()) {
      for (const std::string& dir : dirs_) {
        for (std::string_view ext : kExtensions) {
          std::string candidate = dir + "/" + base_name_ + "." + std::string(ext);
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
    file = found_file_;
  }

  Result<std::string> content = ReadWholeFile(file);
  if (!content) return content.error();
  detail::Parser parse = detail::ParserFor(file.substr(file.rfind('.') + 1));
  Result<Value::Section> tree = parse(*content);
  if (!tree) return Error::Plain("While parsing config: " + file + ": " + tree.error().text());
  values_.store(std::make_shared<const Value::Section>(std::move(*tree)));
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
  if (Error e = settings->ReadInConfig()) {
    std::fprintf(stderr, "%s\n", e.text().c_str());
    std::exit(1);
  }
  // WatchConfig has printed the dated line for a set-up failure.
  if (Error e = settings->WatchConfig()) std::exit(1);
}

std::string GetEnvConfig(std::string_view key) {
  if (const char* v = EnvValue(key)) return v;
  Settings* s = C.load();
  return s ? s->GetText(key) : "";
}

bool GetEnvConfigBool(std::string_view key) {
  if (const char* v = EnvValue(key)) return utils::TextToBoolean(v);
  Settings* s = C.load();
  return s && s->GetBoolean(key);
}

}  // namespace brenvoll::config
