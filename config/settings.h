// The process-wide settings object: values read from one configuration file (JSON,
// TOML, YAML, properties or HCL), defaults below them, environment overrides through
// GetEnvConfig/GetEnvConfigBool, and a live reload when the file is written. All
// getters are safe to call from any thread at any time after NewConfig returned.
#ifndef BRENVOLL_CONFIG_SETTINGS_H_
#define BRENVOLL_CONFIG_SETTINGS_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/value.h"

namespace brenvoll::config {

class Settings {
 public:
  // Text of the value at the dotted key (case-insensitive); "" when missing.
  std::string GetText(std::string_view key) const;
  // 64-bit integer of the value; 0 when missing.
  int64_t GetInteger(std::string_view key) const;
  // Boolean of the value; false when missing.
  bool GetBoolean(std::string_view key) const;
  // Default below the file's values; a later default for the same key replaces it.
  void SetDefaultValue(std::string_view key, Value value);

  // Implementation lives in settings.cpp (search, read, values, defaults, watch).
};

// The current settings object; null until the first NewConfig. Never freed.
extern std::atomic<Settings*> C;

// Reads `fileName` (empty: "config") with a recognised extension from `filePath`
// (absolute, or relative to the program directory) and starts watching it. A file
// that cannot be found, read or parsed ends the process with a non-zero status and
// the error text on standard error.
void NewConfig(std::string_view filePath, std::string_view fileName);

// The key's environment variable (upper case, "." as "_") when set and not empty,
// else C->GetText(key).
std::string GetEnvConfig(std::string_view key);
// The same variable through the text-to-boolean rule, else C->GetBoolean(key).
bool GetEnvConfigBool(std::string_view key);

}  // namespace brenvoll::config

#endif  // BRENVOLL_CONFIG_SETTINGS_H_
