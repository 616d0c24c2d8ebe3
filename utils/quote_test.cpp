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
      // Format, space and private-use characters that would hide or change the text.
      {"a\u202Eb\u200Bc\u00A0d\u3000e\uE000f", "\"a\\u202eb\\u200bc\\u00a0d\\u3000e\\ue000f\""},
      {"\u2028\uFEFF\u00AD", "\"\\u2028\\ufeff\\u00ad\""},
      {"\U000E0001\U0010FFFF\U0001F600", "\"\\U000e0001\\U0010ffff\U0001F600\""},
      // Letters, marks, numbers, punctuation and symbols of any script stay.
      {"Ä\u0301 ١٢ «» € ∑ 𝔸", "\"Ä\u0301 ١٢ «» € ∑ 𝔸\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace brenvoll::utils
