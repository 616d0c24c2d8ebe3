// The process-wide settings object: values read from one configuration file (JSON,
// TOML, YAML, properties or HCL), defaults below them, environment overrides through
// GetEnvConfig/GetEnvConfigBool, and a live reload when the file is written. Keys
// match by Unicode simple case folding. All getters are safe to call from any thread
// at any time after NewConfig returned; they take no lock, and each thread keeps the
// forms and answers of the keys it asked last, so a call for such a key allocates
// nothing beyond the text it returns. A Settings of one's own may be destroyed once no
// other thread uses it any more, also while it is watched: the destructor ends the
// watch first.
#ifndef BRENVOLL_CONFIG_SETTINGS_H_
#define BRENVOLL_CONFIG_SETTINGS_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/value.h"
#include "utils/error.h"

namespace brenvoll::config {

namespace detail {
// What each thread keeps for a key the getters were asked for; private to the library.
struct KeyEntry;
}  // namespace detail

class Settings {
 public:
  Settings();
  // Ends the watch, if one runs, and waits until its thread no longer uses the object
  // (a read under way is finished or dropped first).
  ~Settings();
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // Text of the value at the dotted key (keys match by Unicode simple case folding);
  // "" when missing.
  std::string GetText(std::string_view key) const;
  // 64-bit integer of the value; 0 when missing.
  int64_t GetInteger(std::string_view key) const;
  // Boolean of the value; false when missing.
  bool GetBoolean(std::string_view key) const;
  // Default below the file's values; a later default for the same key replaces it.
  void SetDefaultValue(std::string_view key, Value value);

  // The steps NewConfig is made of.
  // Base name of the file to look for (no extension); forgets a file found before.
  void SetConfigName(std::string_view name);
  // Adds a directory to search (made absolute and cleaned; each at most once).
  void AddConfigPath(std::string_view dir);
  // Finds the file (first time only), reads and parses it, and replaces the file
  // values in one step. On failure the old values stay.
  Error ReadInConfig();
  // The file the first successful search found; empty before.
  std::string ConfigFileUsed() const;
  // Watches the found file on a thread of its own until the object is destroyed, and
  // reads it again once a writer has closed it or a complete file was renamed or
  // linked onto it (a file that its maker is still writing is not read before the
  // maker closed it). A failure to set up the notification service, a thread that
  // cannot be started among them, is written as a dated "error:" line to standard
  // error and returned; no watch runs then. While a watch runs, a further call
  // changes nothing.
  Error WatchConfig();

  // The value found for the dotted key (file first, then defaults), or null.
  std::shared_ptr<const Value> Find(std::string_view key) const;

 private:
  // The file values and the defaults as one version; replaced whole, so a reader
  // holds one complete pair of trees.
  struct Snapshot {
    uint64_t stamp = 0;  // unique in the process
    std::shared_ptr<const Value> values, defaults;
  };

  // Reads and parses the found file again and replaces the file values, unless
  // `stale` (asked once the text was parsed, with whether it was empty) says that the
  // file changed meanwhile: then nothing is replaced, no error is given, and
  // *discarded is set.
  Error Reread(const std::function<bool(bool empty)>& stale, bool* discarded);

  std::shared_ptr<const Snapshot> Load() const;
  // The current version, from a copy that each thread keeps until the version
  // changes, so that a getter takes no lock and touches no shared counter.
  const Snapshot& Current() const;
  // Publishes a new version; a null tree keeps the one of the current version.
  void Publish(std::shared_ptr<const Value> values, std::shared_ptr<const Value> defaults);
  static const Value* Lookup(const Snapshot& snap, std::string_view key);
  static const Value* LookupFolded(const Snapshot& snap, std::string_view folded);

  // The entry's value in the current version (null when missing); looked up again
  // only when the version changed since. Valid until this thread's next getter call.
  const Value* Resolve(detail::KeyEntry& e) const;
  std::string TextFor(detail::KeyEntry& e) const;
  friend std::string GetEnvConfig(std::string_view key);
  friend bool GetEnvConfigBool(std::string_view key);

  mutable std::mutex search_mu_;  // guards the three below
  std::string base_name_ = "config";
  std::vector<std::string> dirs_;
  std::string found_file_;

  mutable std::mutex publish_mu_;  // guards snapshot_; serialises publishing
  std::shared_ptr<const Snapshot> snapshot_;
  std::atomic<uint64_t> stamp_{0};  // snapshot_->stamp
  std::mutex defaults_mu_;          // serialises SetDefaultValue's copy-and-replace

  // What the watch thread shares with the object: how to tell it to end, and how it
  // tells that it no longer uses the object.
  struct Watch;
  std::shared_ptr<Watch> watch_;
};

// The current settings object; null until the first NewConfig. Never freed, so its
// watch lasts as long as the process.
extern std::atomic<Settings*> C;

// Reads `fileName` (empty: "config") with a recognised extension from `filePath`
// (absolute, or relative to the program directory) and starts watching it. A file
// that cannot be found, read or parsed ends the process with a non-zero status and
// the error text on standard error; a watch that cannot be set up ends it with
// status 1 after WatchConfig's line.
void NewConfig(std::string_view filePath, std::string_view fileName);

// The key's environment variable (upper case, "." as "_") when set and not empty,
// else C->GetText(key). A key that holds "=" or NUL names no variable.
std::string GetEnvConfig(std::string_view key);
// The same variable through the text-to-boolean rule, else C->GetBoolean(key).
bool GetEnvConfigBool(std::string_view key);

}  // namespace brenvoll::config

#endif  // BRENVOLL_CONFIG_SETTINGS_H_
