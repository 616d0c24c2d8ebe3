/*
 * Drives PooledCall with a pool of FakeClient objects and scripted call outcomes, then checks what
 * was called, prepared, linked and closed. The pool's make function numbers clients 1, 2, … and
 * the link function numbers fresh clients 101, 102, …. Every call pops the next Error from
 * outcomes_, so one script covers both the first attempt and the repeat. Both close paths push
 * into closed_, so its order shows the invalidated pool client closing before the fresh one.
 */
#include "hbase/detail/pooled_call.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace brenvoll::hbase::detail {
namespace {

// A client stand-in; the test scripts the outcome of each call.
struct FakeClient {
  // Set by whichever function made the client, so an id in calls_ or closed_ shows whether the
  // pool or the link path served it.
  int id = 0;
};

// An error payload whose text is fixed at construction, used to build service errors whose message
// can hold a broken-connection marker and whose record can be compared by identity.
struct Recorder : ErrorPayload {
  std::string text;
  explicit Recorder(std::string t) : text(std::move(t)) {}
  std::string ErrorText() const override { return text; }
};

class PooledCallTest : public ::testing::Test {
 protected:
  // The make function fails with pool_make_error_ when that is set, so a test sets it before Run
  // to make the borrow fail; max_total is 4.
  PooledCallTest()
      : pool_(
            [this]() -> Result<std::unique_ptr<FakeClient>> {
              if (!pool_make_error_.ok()) return Fail(pool_make_error_);
              auto c = std::make_unique<FakeClient>();
              c->id = ++made_;
              return c;
            },
            [this](FakeClient& c) { closed_.push_back(c.id); }, {.max_total = 4}) {}

  // Runs one pooled call whose attempts give `outcomes` in turn.
  Error Run(std::deque<Error> outcomes) {
    // Kept as a member so the call lambda consumes it across both attempts: the first attempt
    // takes the first entry and a repeat takes the second.
    outcomes_ = std::move(outcomes);
    return PooledCall(
        pool_, [this] { ++prepared_; },
        [this](FakeClient& c) {
          calls_.push_back(c.id);
          // An exhausted script counts as success, so Run({}) succeeds on the first call.
          Error e = outcomes_.empty() ? Error() : outcomes_.front();
          if (!outcomes_.empty()) outcomes_.pop_front();
          return e;
        },
        [this]() -> Result<std::unique_ptr<FakeClient>> {
          // Counted before the error check, so a link that fails still raises linked_.
          ++linked_;
          if (!link_error_.ok()) return Fail(link_error_);
          auto c = std::make_unique<FakeClient>();
          // The first fresh client gets 101, the second 102, keeping fresh ids apart from pool
          // ids.
          c->id = 100 + linked_;
          return c;
        },
        [this](FakeClient& c) { closed_.push_back(c.id); });
  }

  Error pool_make_error_;
  Error link_error_;
  std::deque<Error> outcomes_;
  int made_ = 0;
  int linked_ = 0;
  int prepared_ = 0;
  std::vector<int> calls_;              // client ids in call order
  std::vector<int> closed_;             // client ids in closing order
  utils::ObjectPool<FakeClient> pool_;  // last: its destructor still closes into closed_
};

TEST_F(PooledCallTest, SuccessGivesTheClientBack) {
  EXPECT_TRUE(Run({Error()}).ok());
  EXPECT_EQ(prepared_, 1);
  EXPECT_EQ(calls_, std::vector<int>{1});
  // GiveBack leaves the one client idle and open, so the second Run borrows client 1 instead of
  // making client 2.
  EXPECT_EQ(pool_.NumIdle(), 1u);
  EXPECT_TRUE(closed_.empty());
  EXPECT_TRUE(Run({Error()}).ok());
  EXPECT_EQ(calls_, (std::vector<int>{1, 1}));  // the same connection serves again
}

TEST_F(PooledCallTest, FailedBorrowReturnsItsErrorAndPreparesNothing) {
  pool_make_error_ = Error::Transport(1, "dial tcp 127.0.0.1:1: connect: connection refused");
  Error err = Run({});
  EXPECT_EQ(err.text(), "dial tcp 127.0.0.1:1: connect: connection refused");
  EXPECT_EQ(err.kind(), ErrorKind::kTransport);
  EXPECT_EQ(err.type_code(), 1);
  EXPECT_EQ(prepared_, 0);
  EXPECT_TRUE(calls_.empty());
  // A failed make adds no client to the pool's count.
  EXPECT_EQ(pool_.NumTotal(), 0u);
}

TEST_F(PooledCallTest, ErrorsWithoutAMarkerDropTheClientWithoutRepeat) {
  const std::vector<Error> errors = {
      Error::Transport(4, "EOF"),
      Error::Transport(0, "read tcp: connection reset by peer"),
      Error::Protocol(4, "error reading field 1: bad version"),
      Error::Application(4, "put failed: out of sequence response"),
      Error::Service(std::make_shared<Recorder>("TIOError({Message:region offline})")),
      // Only the exact letter case counts.
      Error::Transport(0, "write tcp: Broken pipe"),
      Error::Transport(1, "connection not open"),
      Error::Transport(1, "CONNECTION NOT OPEN"),
      // A service exception is a whole answer, whatever its message says.
      Error::Service(std::make_shared<Recorder>("TIOError({Message:write: broken pipe})")),
  };
  // Every error invalidates its client, so each loop pass makes a new one: ids run 1, 2, … across
  // the nine errors.
  int client = 0;
  for (const Error& e : errors) {
    SCOPED_TRACE(e.text());
    calls_.clear();
    closed_.clear();
    Error got = Run({e});
    EXPECT_EQ(got.text(), e.text());
    EXPECT_EQ(got.kind(), e.kind());
    EXPECT_EQ(linked_, 0);
    EXPECT_EQ(calls_, std::vector<int>{++client});
    // Invalidate closes the client through the pool's close function.
    EXPECT_EQ(closed_, std::vector<int>{client});
    EXPECT_EQ(pool_.NumTotal(), 0u);
  }
}

TEST_F(PooledCallTest, ServiceErrorKeepsItsRecord) {
  auto rec = std::make_shared<Recorder>("TIOError({Message:x})");
  Error got = Run({Error::Service(rec)});
  // As<Recorder> gives back the very shared pointer passed in, so the record passes through
  // PooledCall untouched.
  EXPECT_EQ(got.As<Recorder>(), rec);
}

TEST_F(PooledCallTest, BrokenConnectionIsRepeatedOnceOnAFreshClient) {
  // The markers are found anywhere in the text, not only as the whole text.
  const std::vector<Error> markers = {
      Error::Transport(0, "error writing field 1: write tcp 127.0.0.1:9090: write: broken pipe"),
      Error::Transport(1, "Connection not open"),
      Error::Transport(1, "error writing field 2: Connection not open"),
  };
  int client = 0;
  for (const Error& e : markers) {
    SCOPED_TRACE(e.text());
    calls_.clear();
    closed_.clear();
    int linked_before = linked_;
    EXPECT_TRUE(Run({e, Error()}).ok());
    ++client;
    EXPECT_EQ(linked_, linked_before + 1);
    // linked_ has already risen by one here, so 100 + linked_ is the id of the fresh client this
    // Run made.
    EXPECT_EQ(calls_, (std::vector<int>{client, 100 + linked_}));
    // The broken client is closed first, the fresh one after its single call.
    EXPECT_EQ(closed_, (std::vector<int>{client, 100 + linked_}));
    EXPECT_EQ(pool_.NumTotal(), 0u);  // neither stays in the pool
  }
  EXPECT_EQ(prepared_, 3);  // the repeat does not prepare the request again
}

TEST_F(PooledCallTest, RepeatIsNeverRepeated) {
  Error broken = Error::Transport(0, "write: broken pipe");
  Error again = Error::Transport(1, "Connection not open");
  // The third outcome is never used: the repeat's own broken-connection error comes back as is,
  // and no third client is linked.
  Error got = Run({broken, again, Error()});
  EXPECT_EQ(got.text(), "Connection not open");
  EXPECT_EQ(got.type_code(), 1);
  EXPECT_EQ(linked_, 1);
  EXPECT_EQ(calls_.size(), 2u);
  EXPECT_EQ(closed_, (std::vector<int>{1, 101}));
}

TEST_F(PooledCallTest, RepeatReturnsTheLinkErrorWhenNoFreshClientCanBeMade) {
  link_error_ = Error::Transport(1, "dial tcp: connect: connection refused");
  // The broken pipe triggers a link that fails, so the link's error replaces the call's error and
  // no second call happens.
  Error got = Run({Error::Transport(0, "write: broken pipe")});
  EXPECT_EQ(got.text(), "dial tcp: connect: connection refused");
  EXPECT_EQ(calls_, std::vector<int>{1});
  EXPECT_EQ(closed_, std::vector<int>{1});
  EXPECT_EQ(pool_.NumTotal(), 0u);
}

}  // namespace
}  // namespace brenvoll::hbase::detail
