/*
 * Table tests for the text conversions: each input is checked against its expected value, and the
 * input is quoted in the failure message so that empty and space-padded cases stay visible.
 */
#include "utils/convert.h"

#include <gtest/gtest.h>

namespace brenvoll::utils {
namespace {

TEST(ConvertTest, TextToInteger) {
  const std::pair<const char*, int64_t> cases[] = {
      {"16", 16},
      {"0x10", 16},
      {"0X1f", 31},
      {"020", 16},
      {"-1", -1},
      {"+7", 7},
      {"-0x10", -16},
      {"0", 0},
      {"", 0},
      {" 16", 0},
      {"16 ", 0},
      {"08", 0},
      {"0x", 0},
      {"abc", 0},
      {"1.5", 0},
      {"--1", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},
      {"1_000", 0},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TextToInteger(in), want) << '"' << in << '"';
}

TEST(ConvertTest, TextToBoolean) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(TextToBoolean(t)) << t;
  // Only the exact spellings count: mixed case such as "tRUE" or a leading space gives false.
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False", "yes", "", "tRUE", " true"}) {
    EXPECT_FALSE(TextToBoolean(f)) << f;
  }
}

}  // namespace
}  // namespace brenvoll::utils
