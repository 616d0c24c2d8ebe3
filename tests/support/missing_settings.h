// What every example program does when its program directory holds no settings file:
// NewConfig ends it with status 1 and the reader's text. Test code only.
#ifndef BRENVOLL_TESTS_SUPPORT_MISSING_SETTINGS_H_
#define BRENVOLL_TESTS_SUPPORT_MISSING_SETTINGS_H_

#include <gtest/gtest.h>

#include <string>

#include "tests/support/files.h"
#include "tests/support/subprocess.h"

namespace brenvoll::testutil {

// Runs `program` (a path) as a file of an empty directory, so that its program
// directory has no config/ folder, and expects it ended by NewConfig, not by a crash:
// status 1, nothing on standard output, the search's error as one line on standard error.
inline void ExpectMissingSettingsEndTheProgram(const std::string& program) {
  SCOPED_TRACE(program);
  TempDir dir;
  ProcessOptions o;
  o.program = program;
  o.argv = {dir.Sub(program.substr(program.rfind('/') + 1))};
  ProcessResult r = RunProcess(o);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Config File \"conf\" Not Found in \"[" + dir.Sub("config") + "]\"\n");
}

}  // namespace brenvoll::testutil

#endif  // BRENVOLL_TESTS_SUPPORT_MISSING_SETTINGS_H_
