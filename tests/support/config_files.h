// A Settings read from a real file in a temporary directory. Test code only.
#ifndef BRENVOLL_TESTS_SUPPORT_CONFIG_FILES_H_
#define BRENVOLL_TESTS_SUPPORT_CONFIG_FILES_H_

#include <memory>
#include <string>

#include "config/settings.h"
#include "tests/support/files.h"
#include "utils/error.h"

namespace brenvoll::testutil {

// Writes <dir>/conf.<ext> and reads it into a fresh Settings; the read's error, if any,
// goes to *error.
inline std::unique_ptr<config::Settings> LoadSettings(const TempDir& dir, const std::string& ext,
                                                      const std::string& content,
                                                      Error* error = nullptr) {
  WriteFile(dir.Sub("conf." + ext), content);
  auto s = std::make_unique<config::Settings>();
  s->SetConfigName("conf");
  s->AddConfigPath(dir.path());
  Error e = s->ReadInConfig();
  if (error) *error = e;
  return s;
}

}  // namespace brenvoll::testutil

#endif  // BRENVOLL_TESTS_SUPPORT_CONFIG_FILES_H_
