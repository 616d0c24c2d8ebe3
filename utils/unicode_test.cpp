#include "utils/unicode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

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

// Each group differs only in case: every member folds to the first.
TEST(UnicodeTest, SimpleFoldJoinsCaseVariants) {
  const std::vector<std::u32string> groups = {
      U"aA",
      U"σςΣ",
      U"sſS",
      U"βϐΒ",
      U"θϑΘϴ",
      U"k\u212AK",        // Kelvin sign
      U"ßẞ",              // the capital folds, the small one has no simple upper case
      U"μµΜ",             // micro sign
      U"ι\u0345Ι\u1FBE",  // combining ypogegrammeni, prosgegrammeni
      U"ω\u2126Ω",        // ohm sign
      U"ǆǅǄ",
      U"\u13F0\u13F8",  // Cherokee folds to the capital
      U"\u13A0\uAB70",
      U"\U00010428\U00010400",
      U"iIİ",  // İ keeps its lower case
  };
  for (const std::u32string& g : groups) {
    for (char32_t c : g) {
      EXPECT_EQ(SimpleFold(c), g[0]) << std::hex << static_cast<uint32_t>(c);
      EXPECT_EQ(SimpleFold(SimpleFold(c)), SimpleFold(c)) << std::hex << static_cast<uint32_t>(c);
    }
  }
  // No case partner under the folding.
  for (char32_t c : {U'ı', U'1', U'.', U'中', U'ǀ', char32_t{0x10FFFF}}) {
    EXPECT_EQ(SimpleFold(c), c) << std::hex << static_cast<uint32_t>(c);
  }
}

// Every simple folding of the Unicode data (status C and S) gives the same key on both
// sides: the generated table holds the whole file.
TEST(UnicodeTest, SimpleFoldCoversCaseFoldingTxt) {
  std::ifstream in("/usr/share/unicode/CaseFolding.txt");
  ASSERT_TRUE(in) << "the unicode-data package (scripts/setup) gives CaseFolding.txt";
  int pairs = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    char32_t code = static_cast<char32_t>(std::stoul(line, nullptr, 16));
    size_t at = line.find("; ");
    char status = line[at + 2];
    if (status != 'C' && status != 'S') continue;
    char32_t mapped = static_cast<char32_t>(std::stoul(line.substr(at + 5), nullptr, 16));
    EXPECT_EQ(SimpleFold(code), SimpleFold(mapped)) << line;
    EXPECT_EQ(SimpleFold(mapped), code == U'İ' ? U'i' : mapped) << line;
    ++pairs;
  }
  EXPECT_GT(pairs, 1400);
}

TEST(UnicodeTest, MapCaseTexts) {
  struct Text {
    std::string in, lower, upper, fold;
  } cases[] = {
      {"Ärger.Größe", "ärger.größe", "ÄRGER.GRÖßE", "ärger.größe"},
      {"hbase.Host", "hbase.host", "HBASE.HOST", "hbase.host"},
      {"ȺȺ", "ⱥⱥ", "ȺȺ", "ⱥⱥ"},  // the lower-case form is longer
      {"İ", "i", "İ", "i"},
      {"ΟΔΟΣ.οδος", "οδοσ.οδος", "ΟΔΟΣ.ΟΔΟΣ", "οδοσ.οδοσ"},
      {"ſtate.ϐ", "ſtate.ϐ", "STATE.Β", "state.β"},
      {"bad\xff\xc3 X", "bad\xff\xc3 x", "BAD\xff\xc3 X", "bad\xff\xc3 x"},  // not UTF-8: kept
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(MapCase(c.in, Case::kLower), c.lower);
    EXPECT_EQ(MapCase(c.in, Case::kUpper), c.upper);
    EXPECT_EQ(MapCase(c.in, Case::kFold), c.fold);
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
