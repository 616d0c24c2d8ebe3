// The pieces of a log line: escapes, the local time text, the short caller, level
// texts and the JSON form of field values.
#include "log/detail/json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "log/detail/encoder.h"
#include "log/field.h"
#include "log/level.h"
#include "tests/support/zone.h"

namespace brenvoll::log {
namespace {

using namespace std::chrono;
using testutil::ZoneTest;

// Wraps AppendJsonString on a fresh string, so the result is just the quoted text of s and can be
// compared whole.
std::string Json(std::string_view s) {
  std::string out;
  detail::AppendJsonString(out, s);
  return out;
}

TEST(JsonStringTest, Escapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"t\tx\x01", "\"q\\\"t\\tx\\u0001\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"a\nb\rc", "\"a\\nb\\rc\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x1f\x0b\x08\x0c", "\"\\u001f\\u000b\\u0008\\u000c\""},
      // No other escapes: slash, angle brackets, ampersand, DEL and non-ASCII stay raw.
      {"a/b<c>&d\x7f", "\"a/b<c>&d\x7f\""},
      {"连接失败,错误原因:", "\"连接失败,错误原因:\""},
      {"\xF0\x9F\x98\x80 \xEF\xBF\xBD", "\"\xF0\x9F\x98\x80 \xEF\xBF\xBD\""},
      // Each byte that does not start valid UTF-8 becomes one replacement.
      {"x\xffy", "\"x\\ufffdy\""},
      {"\x80", "\"\\ufffd\""},
      {"\xE4\xB8", "\"\\ufffd\\ufffd\""},                        // cut short
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},                        // overlong slash
      {"\xE0\x80\xAF", "\"\\ufffd\\ufffd\\ufffd\""},             // overlong
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // surrogate
      {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
      {"\xE4\xB8\xADok\xE4", "\"\xE4\xB8\xADok\\ufffd\""},
      {"", "\"\""},
  };
  // Streaming c.in names the failing input in the failure message.
  for (const auto& c : cases) EXPECT_EQ(Json(c.in), c.want) << c.in;
}

// Text calls the fixture's Zone before formatting, so each expectation is the local time text for
// tz.
class TimeTextTest : public ZoneTest {
 protected:
  static std::string Text(const char* tz, system_clock::time_point t) {
    Zone(tz);
    std::string out;
    detail::AppendTimeText(out, t);
    return out;
  }
};

// One instant across zones: Berlin's winter +0100 beside the summer case's +0200, the half-hour
// +0530 of Kolkata, and Z only for UTC. The 123999 microseconds print as .123, cut rather than
// rounded to .124. For -1 ms the second is floored, giving .999 of the second before, not a
// negative fraction.
TEST_F(TimeTextTest, LocalZones) {
  // 2026-12-15 10:07:07.123999 UTC
  const auto t = system_clock::time_point(seconds(1797329227) + microseconds(123999));
  const auto summer = system_clock::time_point(seconds(1782295200));  // 2026-06-24 10:00:00 UTC
  struct Case {
    const char* tz;
    system_clock::time_point t;
    std::string want;
  } cases[] = {
      {"UTC", t, "2026-12-15T10:07:07.123Z"},
      {"Europe/Berlin", t, "2026-12-15T11:07:07.123+0100"},
      {"Europe/Berlin", summer, "2026-06-24T12:00:00.000+0200"},
      {"America/New_York", t, "2026-12-15T05:07:07.123-0500"},
      {"Asia/Kolkata", t, "2026-12-15T15:37:07.123+0530"},
      {"Asia/Shanghai", t, "2026-12-15T18:07:07.123+0800"},
      // Before 1970 the milliseconds still count forward within the second.
      {"UTC", system_clock::time_point(milliseconds(-1)), "1969-12-31T23:59:59.999Z"},
  };
  // Streaming the zone name shows which zone failed.
  for (const auto& c : cases) EXPECT_EQ(Text(c.tz, c.t), c.want) << c.tz;
}

// Expected texts keep the last directory and the file name with ":7". "/main.cpp" keeps its
// leading slash, and in "a//b.cpp" the part before the last slash is empty, so "/b.cpp:7" is left.
TEST(ShortCallerTest, LastDirectoryAndFile) {
  struct Case {
    std::string file, want;
  } cases[] = {
      {"/work/src/example/rowprobe/main.cpp", "rowprobe/main.cpp:7"},
      {"rowprobe/main.cpp", "rowprobe/main.cpp:7"},
      {"/main.cpp", "/main.cpp:7"},
      {"main.cpp", "main.cpp:7"},
      {"a//b.cpp", "/b.cpp:7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string out;
    detail::AppendShortCaller(out, c.file, 7);
    EXPECT_EQ(out, c.want);
  }
}

// Named levels print in lower case; a number with no name, negative included, prints as Level(n).
TEST(LevelTextTest, NamesAndOthers) {
  EXPECT_EQ(LevelText(Level::kDebug), "debug");
  EXPECT_EQ(LevelText(Level::kInfo), "info");
  EXPECT_EQ(LevelText(Level::kWarn), "warn");
  EXPECT_EQ(LevelText(Level::kError), "error");
  EXPECT_EQ(LevelText(Level::kDPanic), "dpanic");
  EXPECT_EQ(LevelText(Level::kPanic), "panic");
  EXPECT_EQ(LevelText(Level::kFatal), "fatal");
  EXPECT_EQ(LevelText(Level(6)), "Level(6)");
  EXPECT_EQ(LevelText(Level(-2)), "Level(-2)");
}

// Its String() makes it HasStringMember, so AnyField writes that text as a JSON string, whether
// given directly, by pointer or by shared_ptr.
struct Record {
  int n;
  std::string String() const { return "Record({N:" + std::to_string(n) + "})"; }
};

// An enumeration is written as its underlying number, so kRed gives 3.
enum class Color : int64_t { kRed = 3 };

// Covers AppendAny's kinds. A null const char* gives the literal null, but a null Record pointer
// or shared_ptr gives the string "<nil>". 0.1f goes through the float overload to stay 0.1;
// milliseconds(1500) becomes 1.5 seconds; an ok Error() becomes null.
TEST(AnyFieldTest, ValueKinds) {
  auto rec = std::make_shared<Record>(Record{5});
  std::shared_ptr<Record> null_rec;
  const Record* null_ptr = nullptr;
  const char* null_text = nullptr;
  struct Case {
    Field f;
    std::string want;
  } cases[] = {
      {AnyField("k", "text"), "\"text\""},
      {AnyField("k", std::string("a\"b")), "\"a\\\"b\""},
      {AnyField("k", std::string_view("sv")), "\"sv\""},
      {AnyField("k", null_text), "null"},
      {AnyField("k", true), "true"},
      {AnyField("k", false), "false"},
      {AnyField("k", -42), "-42"},
      {AnyField("k", int64_t{INT64_MIN}), "-9223372036854775808"},
      {AnyField("k", uint64_t{UINT64_MAX}), "18446744073709551615"},
      {AnyField("k", 1.5), "1.5"},
      {AnyField("k", 0.1f), "0.1"},
      {AnyField("k", 1e21), "1e+21"},
      {AnyField("k", std::numeric_limits<double>::quiet_NaN()), "\"NaN\""},
      {AnyField("k", -std::numeric_limits<double>::infinity()), "\"-Inf\""},
      {AnyField("k", milliseconds(1500)), "1.5"},
      {AnyField("k", seconds(0)), "0"},
      {AnyField("k", Error::Plain("dial tcp: connection refused")),
       "\"dial tcp: connection refused\""},
      {AnyField("k", Error()), "null"},
      {AnyField("k", Record{1}), "\"Record({N:1})\""},
      {AnyField("k", rec), "\"Record({N:5})\""},
      {AnyField("k", rec.get()), "\"Record({N:5})\""},
      {AnyField("k", null_rec), "\"<nil>\""},
      {AnyField("k", null_ptr), "\"<nil>\""},
      {AnyField("k", Color::kRed), "3"},
      {AnyField("k", nullptr), "null"},
      {AnyField("k", std::optional<int>()), "null"},
      {AnyField("k", std::optional<int>(7)), "7"},
      {AnyField("k", std::vector<int>{1, 2}), "[1,2]"},
      {AnyField("k", std::vector<std::string>{}), "[]"},
      {AnyField("k", std::map<std::string, bool>{{"a", true}, {"b", false}}),
       "{\"a\":true,\"b\":false}"},
  };
  // Each case passes "k" through the const char* overload, which keeps the key as given.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.f.key(), "k");
    EXPECT_EQ(c.f.json(), c.want);
  }
}

}  // namespace
}  // namespace brenvoll::log
