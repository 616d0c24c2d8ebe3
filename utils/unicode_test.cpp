#include "utils/unicode.h"

#include <gtest/gtest.h>

namespace brenvoll::utils {
namespace {

TEST(UnicodeTest, SimpleCaseMappings) {
  struct Pair {
    char32_t upper, lower;
  } pairs[] = {
      {U'A', U'a'}, {U'Ä', U'ä'}, {U'Σ', U'σ'},
      {U'Д', U'д'}, {U'Ա', U'ա'}, {U'Ⴀ', U'ⴀ'},
      {U'Ⱥ', U'ⱥ'}, {U'Ǆ', U'ǆ'}, {U'\U00010400', U'\U00010428'},
      {U'Ā', U'ā'}, {U'Ž', U'ž'}, {U'Ｚ', U'ｚ'},
  };
  for (const auto& p : pairs) {
    EXPECT_EQ(SimpleLower(p.upper), p.lower) << static_cast<uint32_t>(p.upper);
    EXPECT_EQ(SimpleUpper(p.lower), p.upper) << static_cast<uint32_t>(p.lower);
  }
  // One way only, or no simple mapping at all.
  EXPECT_EQ(SimpleLower(U'İ'), U'i');
  EXPECT_EQ(SimpleLower(U'\u212A'), U'k');  // Kelvin sign
  EXPECT_EQ(SimpleLower(U'ẞ'), U'ß');
  EXPECT_EQ(SimpleUpper(U'ß'), U'ß');
  EXPECT_EQ(SimpleUpper(U'ς'), U'Σ');
  EXPECT_EQ(SimpleLower(U'ǅ'), U'ǆ');  // title case
  EXPECT_EQ(SimpleUpper(U'ǅ'), U'Ǆ');
  EXPECT_EQ(SimpleLower(U'ā'), U'ā');
  EXPECT_EQ(SimpleUpper(U'Ă'), U'Ă');  // runs of every other code point
  for (char32_t c : {U'1', U'.', U'_', U'中', U'٣', char32_t{0x10FFFF}}) {
    EXPECT_EQ(SimpleLower(c), c);
    EXPECT_EQ(SimpleUpper(c), c);
  }
}

TEST(UnicodeTest, MapCaseTexts) {
  struct Text {
    std::string in, lower, upper;
  } cases[] = {
      {"Ärger.Größe", "ärger.größe", "ÄRGER.GRÖßE"},
      {"hbase.Host", "hbase.host", "HBASE.HOST"},
      {"ȺȺ", "ⱥⱥ", "ȺȺ"},  // the lower-case form is longer
      {"İ", "i", "İ"},
      {"bad\xff\xc3 X", "bad\xff\xc3 x", "BAD\xff\xc3 X"},  // not UTF-8: kept
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(MapCase(c.in, Case::kLower), c.lower);
    EXPECT_EQ(MapCase(c.in, Case::kUpper), c.upper);
  }
  char small[2];
  EXPECT_EQ(MapCase("ȺȺ", Case::kLower, small, sizeof small), 6u);  // the whole length
}

TEST(UnicodeTest, Printable) {
  for (char32_t c : {U' ', U'a', U'~', U'é', U'\u0301', U'٣', U'«', U'€', U'中', U'\U0001F600'}) {
    EXPECT_TRUE(IsPrintable(c)) << static_cast<uint32_t>(c);
  }
  for (char32_t c : {U'\t', char32_t{0x7F}, char32_t{0x85}, U'\u00A0', U'\u00AD', U'\u200B',
                     U'\u202E', U'\u2028', U'\u3000', U'\uE000', U'\uFEFF', char32_t{0x0378},
                     char32_t{0xE0001}, char32_t{0x10FFFF}}) {
    EXPECT_FALSE(IsPrintable(c)) << static_cast<uint32_t>(c);
  }
}

}  // namespace
}  // namespace brenvoll::utils
