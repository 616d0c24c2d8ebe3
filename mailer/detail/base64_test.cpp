#include "mailer/detail/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace brenvoll::mailer::detail {
namespace {

// RFC 4648's own vectors (every padding: none, one, two), and bytes of every kind.
TEST(Base64Test, EncodesAndDecodesBack) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0user\0secret", 12), "AHVzZXIAc2VjcmV0"},
      {"\xfb\xff", "+/8="},
      {std::string(3, '\0'), "AAAA"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Base64Encode(bytes), text);
    std::optional<std::string> back = Base64Decode(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, bytes);
  }
}

TEST(Base64Test, RefusesWhatIsNotBase64) {
  for (std::string_view text : {
           "Z",  // lengths that are no multiple of four
           "Zg",
           "Zg=",
           "Zm9vY",
           "Zg===",
           "Z===",  // padding: at most two, and only at the end
           "====",
           "Zm=v",
           "Zg=a",
           "=Zg=",
           "Zg==Zm8=",
           "Zm9v!A==",  // outside the alphabet
           "Zm9v-_==",  // the URL alphabet is another encoding
           "Zm 9",
           " Zm9",
           "Zm9v\r\n",
           "    Zg==",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Base64Decode(text).has_value());
  }
}

}  // namespace
}  // namespace brenvoll::mailer::detail
