#include "utils/quote.h"

#include <gtest/gtest.h>

namespace brenvoll::utils {
namespace {

TEST(QuoteTest, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"conf", "\"conf\""},
      {"", "\"\""},
      {"[/a/b /c]", "\"[/a/b /c]\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\nb\tc\r\x01\x7f", "\"a\\nb\\tc\\r\\x01\\x7f\""},
      {"grüße 连接", "\"grüße 连接\""},
      {"bad\xff\xc3", "\"bad\\xff\\xc3\""},
      {"\xc2\x85", "\"\\u0085\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace brenvoll::utils
