// The test helpers seen from inside namespace brenvoll, as the project's tests see them:
// with every helper header included, `testing::` there still names GoogleTest (this file
// stops compiling otherwise). And what the Error printing, matchers and hex helpers give.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/hbase_access/server_fixture.h"
#include "tests/peers/hbase_test_server.h"
#include "tests/support/config_files.h"
#include "tests/support/delayed_link.h"
#include "tests/support/dns_sandbox.h"
#include "tests/support/error_matchers.h"
#include "tests/support/files.h"
#include "tests/support/hbase_records.h"
#include "tests/support/hex.h"
#include "tests/support/loopback.h"
#include "tests/support/memory_ends.h"
#include "tests/support/missing_settings.h"
#include "tests/support/python_peer.h"
#include "tests/support/recording_output.h"
#include "tests/support/regex.h"
#include "tests/support/subprocess.h"
#include "tests/support/zone.h"

namespace brenvoll {
namespace {

using testing::Matches;
using testing::PrintToString;
using testing::StartsWith;
using testing::Values;
using testutil::ErrorIs;
using testutil::HasErrorText;
using testutil::IsError;
using testutil::IsOk;
using testutil::IsOkAndHolds;

class NamespaceGuardTest : public testing::TestWithParam<int> {};

TEST_P(NamespaceGuardTest, GoogleTestIsReachedAsTesting) { EXPECT_GT(GetParam(), 0); }

INSTANTIATE_TEST_SUITE_P(Twice, NamespaceGuardTest, Values(1, 2));

TEST(ErrorPrintTest, KindTypeCodeAndText) {
  EXPECT_EQ(PrintToString(Error()), "ok");
  EXPECT_EQ(PrintToString(Error::Plain("no")), "plain error, type code 0: \"no\"");
  EXPECT_EQ(PrintToString(Error::Transport(4, "EOF").Wrap("read: ")),
            "transport error, type code 4: \"read: EOF\"");
  EXPECT_EQ(PrintToString(Error::Application(3, "say \"x\"\n")),
            "application error, type code 3: \"say \\\"x\\\"\\n\"");
  EXPECT_EQ(PrintToString(Result<int>(5)), "value 5");
  EXPECT_EQ(PrintToString(Result<int>(Fail(Error::Protocol(6, "deep")))),
            "protocol error, type code 6: \"deep\"");
  EXPECT_EQ(PrintToString(ErrorKind::kService), "service");
}

TEST(ErrorMatchersTest, WhatEachMatches) {
  const Error ok, plain = Error::Plain("open x: no such file or directory"),
                  transport = Error::Transport(4, "EOF");
  struct Case {
    std::string what;
    testing::Matcher<const Error&> matcher;
    bool ok, plain, transport;
  } cases[] = {
      {"IsOk", IsOk(), true, false, false},
      {"IsError", IsError(), false, true, true},
      {"ErrorIs(kNone)", ErrorIs(ErrorKind::kNone), true, false, false},
      {"ErrorIs(kTransport)", ErrorIs(ErrorKind::kTransport), false, false, true},
      {"HasErrorText(text)", HasErrorText("EOF"), false, false, true},
      {"HasErrorText(matcher)", HasErrorText(StartsWith("open ")), false, true, false},
      {"HasErrorText(\"\")", HasErrorText(""), false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.matcher.Matches(ok), c.ok);
    EXPECT_EQ(c.matcher.Matches(plain), c.plain);
    EXPECT_EQ(c.matcher.Matches(transport), c.transport);
  }

  // The same matchers take a Result.
  const Result<int> value = 7, failed = Fail(transport);
  EXPECT_TRUE(Matches(IsOk())(value));
  EXPECT_FALSE(Matches(IsOk())(failed));
  EXPECT_TRUE(Matches(IsError())(failed));
  EXPECT_TRUE(Matches(ErrorIs(ErrorKind::kTransport))(failed));
  EXPECT_TRUE(Matches(HasErrorText("EOF"))(failed));
  EXPECT_FALSE(Matches(HasErrorText(""))(value));
  EXPECT_TRUE(Matches(IsOkAndHolds(7))(value));
  EXPECT_FALSE(Matches(IsOkAndHolds(8))(value));
  EXPECT_FALSE(Matches(IsOkAndHolds(7))(failed));
}

TEST(ErrorMatchersTest, DescriptionsAndFailureMessages) {
  EXPECT_EQ(testing::DescribeMatcher<Error>(IsOk()), "is success");
  EXPECT_EQ(testing::DescribeMatcher<Error>(IsOk(), true), "is an error");
  EXPECT_EQ(testing::DescribeMatcher<Error>(ErrorIs(ErrorKind::kProtocol)),
            "is an error of kind protocol");
  EXPECT_EQ(testing::DescribeMatcher<Error>(HasErrorText(StartsWith("open "))),
            "is an error whose text starts with \"open \"");
  EXPECT_EQ(testing::DescribeMatcher<Result<int>>(IsOkAndHolds(7)),
            "is success holding a value that is equal to 7");
  // A failed check shows the error without the test streaming its text.
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(Error::Plain("boom"), IsOk()),
                          "Actual: plain error, type code 0: \"boom\"");
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(Result<int>(Fail(Error::Plain("boom"))), IsOkAndHolds(1)),
                          "which is an error");
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(Error(), HasErrorText("boom")), "which is success");
}

TEST(HexTest, BothStylesAndTheFixtureForm) {
  const std::string bytes("\x0b\x00\x01\xfe", 4);
  EXPECT_EQ(testutil::Hex(bytes), "0b0001fe");
  EXPECT_EQ(testutil::Hex(bytes, testutil::HexStyle::kSpaced), "0B 00 01 FE");
  EXPECT_EQ(testutil::Hex(""), "");
  struct Case {
    std::string hex, bytes;
  } cases[] = {
      {"0B 00 01 FE", bytes},
      {"0b0001fe", bytes},
      {"0B 00, 01 fe", bytes},
      {"0B 00 00 03 \"get\" 7F", std::string("\x0b\x00\x00\x03get\x7f", 8)},
      {"0B \"open", std::string("\x0bopen")},  // an unclosed quote runs to the end
      {"0B 0", "\x0b"},                        // a lone last digit is dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(testutil::Unhex(c.hex), c.bytes);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(testutil::Unhex(testutil::Hex(all)), all);
  EXPECT_EQ(testutil::Unhex(testutil::Hex(all, testutil::HexStyle::kSpaced)), all);
}

TEST(LocalZoneTest, PutsBackTheZoneThatWasThere) {
  const char* before = std::getenv("TZ");
  const std::string saved = before ? before : "";
  setenv("TZ", "UTC", 1);
  {
    testutil::LocalZone zone("Asia/Shanghai");
    EXPECT_STREQ(std::getenv("TZ"), "Asia/Shanghai");
  }
  EXPECT_STREQ(std::getenv("TZ"), "UTC");
  unsetenv("TZ");
  { testutil::LocalZone zone("UTC"); }
  EXPECT_EQ(std::getenv("TZ"), nullptr);
  if (before) setenv("TZ", saved.c_str(), 1);
  tzset();
}

}  // namespace
}  // namespace brenvoll
