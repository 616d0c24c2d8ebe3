// The old home of the process and file helpers, under their old namespace name
// brenvoll::testing. Kept only until the Thrift and HBase code has moved to
// tests/support/{files,loopback,subprocess}.h and brenvoll::testutil; then this
// header goes. Nothing new includes it: wherever it is seen, `testing::` inside
// namespace brenvoll names this namespace instead of GoogleTest's.
#ifndef BRENVOLL_TESTS_SUPPORT_PROCESS_H_
#define BRENVOLL_TESTS_SUPPORT_PROCESS_H_

#include "tests/support/files.h"
#include "tests/support/loopback.h"
#include "tests/support/subprocess.h"

// A namespace rather than an alias, because that test code also opens
// brenvoll::testing for helpers of its own.
namespace brenvoll::testing {
using namespace ::brenvoll::testutil;  // NOLINT(build/namespaces)
}  // namespace brenvoll::testing

#endif  // BRENVOLL_TESTS_SUPPORT_PROCESS_H_
