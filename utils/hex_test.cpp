#include "utils/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace brenvoll::utils {
namespace {

TEST(HexTest, TwoLowerCaseDigitsAByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {std::string("\0", 1), "00"},
      {"\x0f\xf0", "0ff0"},
      {"\x7f\x80\xff", "7f80ff"},  // the high bit is no sign
      {"Az", "417a"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(HexLower(bytes), want) << want;
}

}  // namespace
}  // namespace brenvoll::utils
