/*
 * Tests the Error value and the Result alias: success is empty and stays so when wrapped, wrapping
 * keeps every field but the text for each kind, OsError words the errno in lower case and keeps
 * it, and a Result holds either a value or an error, checked with shared matchers.
 */
#include "utils/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <type_traits>

#include "tests/support/error_matchers.h"
#include "utils/os_error.h"

namespace brenvoll {
namespace {

using testutil::HasErrorText;
using testutil::IsOkAndHolds;

// A service record whose text shows that Service() took the error text from ErrorText().
struct FakeRecord : ErrorPayload {
  std::string msg;
  std::string ErrorText() const override { return "Fake(" + msg + ")"; }
};

// Success is read by name only: a bool test of an Error would read the other way round
// from a Result's.
static_assert(!std::is_constructible_v<bool, Error>);
// Result<int> does convert to bool, true for a value: the contrast the check above guards.
static_assert(std::is_constructible_v<bool, Result<int>>);

TEST(ErrorTest, SuccessIsEmpty) {
  Error e;
  EXPECT_TRUE(e.ok());
  EXPECT_EQ(e.text(), "");
  EXPECT_EQ(e.kind(), ErrorKind::kNone);
  EXPECT_TRUE(e.Wrap("prefix: ").ok());
}

TEST(ErrorTest, WrapKeepsKindTypeCodeErrnoAndPayload) {
  struct Case {
    Error inner;
    ErrorKind kind;
    int32_t code;
    // Defaults to 0, so only the Os case names an errno.
    int os_errno = 0;
  };
  auto record = std::make_shared<FakeRecord>();
  record->msg = "disk full";
  const Case cases[] = {
      {Error::Plain("plain"), ErrorKind::kPlain, 0},
      {Error::Transport(4, "EOF"), ErrorKind::kTransport, 4},
      {Error::Protocol(6, "Depth limit exceeded"), ErrorKind::kProtocol, 6},
      {Error::Application(3, "get failed: wrong method name"), ErrorKind::kApplication, 3},
      {Error::Service(record), ErrorKind::kService, 0},
      {Error::Os(EPIPE, "broken pipe"), ErrorKind::kPlain, 0, EPIPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inner.text());
    // Wrapped twice, the later prefix comes first: "a: b: " + text.
    Error wrapped = c.inner.Wrap("b: ").Wrap("a: ");
    EXPECT_EQ(wrapped.text(), "a: b: " + c.inner.text());
    EXPECT_EQ(wrapped.kind(), c.kind);
    EXPECT_EQ(wrapped.type_code(), c.code);
    EXPECT_EQ(wrapped.os_errno(), c.os_errno);
    EXPECT_EQ(c.inner.text().empty(), false);
  }
  Error svc = Error::Service(record).Wrap("x: ");
  EXPECT_EQ(svc.text(), "x: Fake(disk full)");
  ASSERT_NE(svc.As<FakeRecord>(), nullptr);
  // Compared by address: As<T> must return the very record passed to Service, kept through the
  // wrap.
  EXPECT_EQ(svc.As<FakeRecord>().get(), record.get());  // the record itself, not a copy
  EXPECT_EQ(Error::Plain("p").As<FakeRecord>(), nullptr);
}

TEST(OsErrorTest, ReasonsAreLowerCaseAndKeepTheErrno) {
  // Without a call or path, the text is the reason alone.
  Error alone = utils::OsError(EAGAIN);
  EXPECT_EQ(alone.text(), "resource temporarily unavailable");
  EXPECT_EQ(alone.kind(), ErrorKind::kPlain);
  EXPECT_EQ(alone.os_errno(), EAGAIN);
  Error named = utils::OsError("mkdir", "/x/Runtime", EEXIST);
  EXPECT_EQ(named.text(), "mkdir /x/Runtime: file exists");
  EXPECT_EQ(named.os_errno(), EEXIST);
  EXPECT_EQ(Error().os_errno(), 0);
}

TEST(ErrorTest, ResultCarriesValueOrError) {
  Result<int> ok = 5;
  Result<int> bad = Fail(Error::Plain("no"));
  EXPECT_THAT(ok, IsOkAndHolds(5));
  EXPECT_THAT(bad, HasErrorText("no"));
}

}  // namespace
}  // namespace brenvoll
