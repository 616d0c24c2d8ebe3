/*
 * Checks GetMD5 against known digests, including empty input and a NUL inside, and that each
 * result holds only lower-case hexadecimal digits.
 */
#include "utils/md5.h"

#include <gtest/gtest.h>

namespace brenvoll::utils {
namespace {

TEST(Md5Test, KnownDigests) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"10009", "483d8df877b31405c1e8fe4247f02d86"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"ABC", "902fbdd2b1df0c4f70b4a5d23525e932"},
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    std::string got = GetMD5(in);
    EXPECT_EQ(got, want);
    // Any upper-case or other character makes find_first_not_of return a position, not npos.
    EXPECT_EQ(got.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

}  // namespace
}  // namespace brenvoll::utils
