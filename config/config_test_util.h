// Test helper: a Settings read from a real file in a temporary directory.
#ifndef BRENVOLL_CONFIG_CONFIG_TEST_UTIL_H_
#define BRENVOLL_CONFIG_CONFIG_TEST_UTIL_H_

#include <memory>
#include <string>

#include "config/settings.h"
#include "tests/support/process.h"

namespace brenvoll::config {

// Writes <dir>/conf.<ext> and reads it into a fresh Settings; the read's error, if any,
// goes to *error.
inline std::unique_ptr<Settings> LoadFile(const testing::TempDir& dir, const std::string& ext,
                                          const std::string& content, Error* error = nullptr) {
  testing::WriteFile(dir.Sub("conf." + ext), content);
  auto s = std::make_unique<Settings>();
  s->SetConfigName("conf");
  s->AddConfigPath(dir.path());
  Error e = s->ReadInConfig();
  if (error) *error = e;
  return s;
}

}  // namespace brenvoll::config

#endif  // BRENVOLL_CONFIG_CONFIG_TEST_UTIL_H_
