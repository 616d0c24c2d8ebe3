#include "utils/object_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/error_matchers.h"
#include "tests/support/subprocess.h"

namespace brenvoll::utils {
namespace {

using std::chrono::seconds;
using ::testing::HasSubstr;
using testutil::HasErrorText;
using testutil::IsOk;
using testutil::WaitUntil;

struct Conn {
  int id = 0;
  std::atomic<int> users{0};  // borrowers using it right now; must never exceed 1
};

// A pool of Conns numbered in making order, recording which were closed and the most
// that ever existed at once (made and not yet closed).
class PoolFixture {
 public:
  explicit PoolFixture(int64_t max_total, size_t max_idle = 8)
      : pool_(
            [this]() -> Result<std::unique_ptr<Conn>> {
              if (while_making_) while_making_();
              if (fail_make_.load()) return Fail(Error::Plain("dial tcp: connection refused"));
              auto c = std::make_unique<Conn>();
              std::lock_guard lock(mu_);
              c->id = ++made_;
              most_existing_ = std::max(most_existing_, made_ - static_cast<int>(closed_.size()));
              return c;
            },
            [this](Conn& c) {
              if (while_closing_) while_closing_();
              std::lock_guard lock(mu_);
              closed_.push_back(c.id);
            },
            {.max_total = max_total, .max_idle = max_idle, .zero_max_text = "the maximum is 0"}) {}

  ObjectPool<Conn>& pool() { return pool_; }
  int made() const { return made_.load(); }
  void FailMake(bool fail) { fail_make_ = fail; }
  std::vector<int> closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }
  int most_existing() {
    std::lock_guard lock(mu_);
    return most_existing_;
  }
  // Runs inside every close, before it counts as done. Set it only while nothing closes.
  void WhileClosing(std::function<void()> hook) { while_closing_ = std::move(hook); }
  // Runs first in every make. Set it only while nothing makes.
  void WhileMaking(std::function<void()> hook) { while_making_ = std::move(hook); }

  Conn* MustBorrow() {
    auto c = pool_.Borrow();
    EXPECT_THAT(c, IsOk());
    return c.value_or(nullptr);
  }

 private:
  std::atomic<int> made_{0};
  std::atomic<bool> fail_make_{false};
  std::function<void()> while_closing_;
  std::function<void()> while_making_;
  std::mutex mu_;
  std::vector<int> closed_;
  int most_existing_ = 0;
  ObjectPool<Conn> pool_;
};

// What the make and close functions of these tests throw; the pool passes it on as it is.
struct Thrown {
  const char* what;
};

// How one borrow ended: with an object, with the error returned, or with what its make
// threw.
struct Outcome {
  Result<Conn*> got = Fail(Error::Plain("not yet"));
  const char* thrown = nullptr;
  std::atomic<bool> done{false};
};

void BorrowInto(ObjectPool<Conn>& pool, Outcome& out) {
  try {
    out.got = pool.Borrow();
  } catch (const Thrown& t) {
    out.thrown = t.what;
  }
  out.done = true;
}

// Joins the thread of a borrow once the borrow has ended. One still waiting after 10 s is
// a failure; its thread is left behind, asleep, so that the other tests still run.
bool Joined(std::thread& t, const Outcome& out) {
  if (!WaitUntil([&] { return out.done.load(); }, seconds(10))) {
    t.detach();
    return false;
  }
  t.join();
  return true;
}

// The ways a borrowed object leaves the pool through its close.
enum class Leave { kInvalidateBorrowed, kInvalidateIdle, kDropAtGiveBack };

// `obj`, borrowed, leaves the pool as `leave` says; a drop needs the idle list full.
void LeaveThePool(ObjectPool<Conn>& pool, Conn* obj, Leave leave) {
  switch (leave) {
    case Leave::kInvalidateBorrowed:
      pool.Invalidate(obj);
      break;
    case Leave::kInvalidateIdle:
      EXPECT_TRUE(pool.GiveBack(obj).ok());
      pool.Invalidate(obj);
      break;
    case Leave::kDropAtGiveBack:
      EXPECT_TRUE(pool.GiveBack(obj).ok());
      break;
  }
}

// `n` threads released at once, each borrowing one object and keeping it.
std::vector<Conn*> BorrowTogether(PoolFixture& f, int n) {
  std::vector<Conn*> got(n, nullptr);
  std::atomic<int> ready{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < n; ++i) {
    ts.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < n) std::this_thread::yield();
      got[i] = f.MustBorrow();
    });
  }
  for (auto& t : ts) t.join();
  return got;
}

TEST(ObjectPoolTest, ReusesTheObjectGivenBackLast) {
  PoolFixture f(2);
  Conn* a = f.MustBorrow();
  Conn* b = f.MustBorrow();
  EXPECT_NE(a, b);
  EXPECT_EQ(f.made(), 2);
  ASSERT_TRUE(f.pool().GiveBack(a).ok());
  ASSERT_TRUE(f.pool().GiveBack(b).ok());
  EXPECT_EQ(f.MustBorrow(), b);
  EXPECT_EQ(f.MustBorrow(), a);
  EXPECT_EQ(f.made(), 2);
  EXPECT_TRUE(f.closed().empty());
}

TEST(ObjectPoolTest, StartsEmptyAndMakesOnDemand) {
  PoolFixture f(4);
  EXPECT_EQ(f.pool().NumTotal(), 0u);
  EXPECT_EQ(f.made(), 0);
  Conn* a = f.MustBorrow();
  EXPECT_EQ(f.made(), 1);
  ASSERT_TRUE(f.pool().GiveBack(a).ok());
  EXPECT_EQ(f.MustBorrow(), a);
  EXPECT_EQ(f.made(), 1);
}

TEST(ObjectPoolTest, FailedMakeIsReturnedUnchangedAndTakesNoPlace) {
  PoolFixture f(1);
  f.FailMake(true);
  auto r = f.pool().Borrow();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "dial tcp: connection refused");
  EXPECT_EQ(f.pool().NumTotal(), 0u);
  f.FailMake(false);
  EXPECT_NE(f.MustBorrow(), nullptr);  // the next borrow tries again, and the place is free
}

TEST(ObjectPoolTest, AThrowingMakeReachesTheCallerAndTakesNoPlace) {
  PoolFixture f(1);
  f.WhileMaking([] { throw Thrown{"make threw"}; });
  Outcome out;
  BorrowInto(f.pool(), out);
  f.WhileMaking(nullptr);
  EXPECT_STREQ(out.thrown, "make threw");
  ASSERT_EQ(f.pool().NumTotal(), 0u);  // else the next borrow would wait for ever
  EXPECT_EQ(f.MustBorrow()->id, 1);
}

TEST(ObjectPoolTest, MaximumZeroFailsTheBorrowAtOnce) {
  PoolFixture f(0);
  auto r = f.pool().Borrow();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "the maximum is 0");
  EXPECT_EQ(f.made(), 0);
}

TEST(ObjectPoolTest, NegativeMaximumHasNoLimit) {
  PoolFixture f(-1);
  std::vector<Conn*> out;
  for (int i = 0; i < 50; ++i) out.push_back(f.MustBorrow());
  EXPECT_EQ(f.pool().NumBorrowed(), 50u);
  for (Conn* c : out) ASSERT_TRUE(f.pool().GiveBack(c).ok());
  EXPECT_EQ(f.pool().NumIdle(), 8u);
  EXPECT_EQ(f.closed().size(), 42u);
}

TEST(ObjectPoolTest, ForeignObjectsAreIgnored) {
  PoolFixture f(2);
  Conn* mine = f.MustBorrow();
  Conn foreign;
  EXPECT_TRUE(f.pool().GiveBack(&foreign).ok());
  f.pool().Invalidate(&foreign);
  EXPECT_TRUE(f.pool().GiveBack(nullptr).ok());
  EXPECT_TRUE(f.closed().empty());
  EXPECT_EQ(f.pool().NumBorrowed(), 1u);
  EXPECT_EQ(f.pool().NumIdle(), 0u);
  ASSERT_TRUE(f.pool().GiveBack(mine).ok());
}

TEST(ObjectPoolTest, GivingBackAnObjectNotBorrowedIsRefused) {
  PoolFixture f(2);
  Conn* a = f.MustBorrow();
  ASSERT_TRUE(f.pool().GiveBack(a).ok());
  Error again = f.pool().GiveBack(a);
  ASSERT_FALSE(again.ok());
  EXPECT_THAT(again, HasErrorText(HasSubstr("not borrowed")));
  EXPECT_EQ(f.pool().NumIdle(), 1u);
  EXPECT_EQ(f.MustBorrow(), a);
  EXPECT_EQ(f.pool().NumIdle(), 0u);  // it was idle once, not twice
}

TEST(ObjectPoolTest, InvalidateClosesAndFreesThePlace) {
  PoolFixture f(1);
  Conn* a = f.MustBorrow();
  f.pool().Invalidate(a);
  EXPECT_EQ(f.closed(), std::vector<int>{1});
  EXPECT_EQ(f.pool().NumTotal(), 0u);
  Conn* b = f.MustBorrow();
  EXPECT_EQ(b->id, 2);
}

TEST(ObjectPoolTest, InvalidatingAnIdleObjectRemovesIt) {
  PoolFixture f(2);
  Conn* a = f.MustBorrow();
  ASSERT_TRUE(f.pool().GiveBack(a).ok());
  f.pool().Invalidate(a);
  EXPECT_EQ(f.closed(), std::vector<int>{1});
  EXPECT_EQ(f.pool().NumIdle(), 0u);
  EXPECT_EQ(f.MustBorrow()->id, 2);
}

TEST(ObjectPoolTest, IdleLimitDropsAndClosesTheExtraOne) {
  struct Case {
    size_t max_idle;
    int borrowed;
    size_t idle_after;
    std::vector<int> closed;
  };
  for (const Case& c : std::vector<Case>{{8, 8, 8, {}}, {8, 10, 8, {9, 10}}, {2, 3, 2, {3}}}) {
    SCOPED_TRACE("borrowed " + std::to_string(c.borrowed) + ", idle limit " +
                 std::to_string(c.max_idle));
    PoolFixture f(-1, c.max_idle);
    std::vector<Conn*> out;
    for (int i = 0; i < c.borrowed; ++i) out.push_back(f.MustBorrow());
    for (Conn* o : out) ASSERT_TRUE(f.pool().GiveBack(o).ok());
    EXPECT_EQ(f.pool().NumIdle(), c.idle_after);
    EXPECT_EQ(f.closed(), c.closed);
    EXPECT_EQ(f.pool().NumTotal(), c.idle_after);
  }
}

TEST(ObjectPoolThreadsTest, WaitingBorrowerReceivesTheObjectGivenBack) {
  PoolFixture f(1);
  Conn* a = f.MustBorrow();
  Result<Conn*> got = Fail(Error::Plain("not yet"));
  std::thread waiter([&] { got = f.pool().Borrow(); });
  ASSERT_TRUE(WaitUntil([&] { return f.pool().NumWaiting() == 1; }, seconds(10)));
  ASSERT_TRUE(f.pool().GiveBack(a).ok());
  waiter.join();
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, a);
  EXPECT_EQ(f.made(), 1);
  EXPECT_EQ(f.pool().NumIdle(), 0u);
}

TEST(ObjectPoolThreadsTest, InvalidateMakesAFreshObjectForTheWaiter) {
  PoolFixture f(1);
  Conn* a = f.MustBorrow();
  Result<Conn*> got = Fail(Error::Plain("not yet"));
  std::thread waiter([&] { got = f.pool().Borrow(); });
  ASSERT_TRUE(WaitUntil([&] { return f.pool().NumWaiting() == 1; }, seconds(10)));
  f.pool().Invalidate(a);
  waiter.join();
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ((*got)->id, 2);
  EXPECT_EQ(f.closed(), std::vector<int>{1});
}

TEST(ObjectPoolThreadsTest, WaiterReceivesTheMakeErrorWhenThePlaceCannotBeFilled) {
  PoolFixture f(1);
  Conn* a = f.MustBorrow();
  Result<Conn*> first = Fail(Error::Plain("not yet"));
  Result<Conn*> second = Fail(Error::Plain("not yet"));
  std::thread w1([&] { first = f.pool().Borrow(); });
  ASSERT_TRUE(WaitUntil([&] { return f.pool().NumWaiting() == 1; }, seconds(10)));
  std::thread w2([&] { second = f.pool().Borrow(); });
  ASSERT_TRUE(WaitUntil([&] { return f.pool().NumWaiting() == 2; }, seconds(10)));
  f.FailMake(true);
  f.pool().Invalidate(a);
  // The place freed by the failed make passes on, so neither waiter is left hanging.
  w1.join();
  w2.join();
  for (auto* r : {&first, &second}) {
    ASSERT_FALSE(r->has_value());
    EXPECT_EQ(r->error().text(), "dial tcp: connection refused");
  }
  EXPECT_EQ(f.pool().NumTotal(), 0u);
  f.FailMake(false);
  EXPECT_EQ(f.MustBorrow()->id, 2);
}

// An object that leaves the pool is closed before its place is filled again, whether a
// borrower was already waiting for the place or comes while the close runs: never more
// objects exist than the maximum. Each close lingers until the borrower is either served
// or waiting, so a place passed on too early is always seen.
TEST(ObjectPoolThreadsTest, APlaceIsFilledAgainOnlyAfterItsObjectIsClosed) {
  struct Case {
    const char* name;
    Leave leave;
    bool waiting_before;
    size_t max_idle;
  };
  for (const Case& c : std::vector<Case>{
           {"invalidated while a borrower waits", Leave::kInvalidateBorrowed, true, 8},
           {"invalidated, a borrower comes", Leave::kInvalidateBorrowed, false, 8},
           {"invalidated while idle, a borrower comes", Leave::kInvalidateIdle, false, 8},
           {"dropped at give-back, a borrower comes", Leave::kDropAtGiveBack, false, 0},
       }) {
    SCOPED_TRACE(c.name);
    PoolFixture f(1, c.max_idle);
    Conn* a = f.MustBorrow();
    Result<Conn*> got = Fail(Error::Plain("not yet"));
    std::atomic<bool> served{false};
    std::thread borrower;
    auto start_borrower = [&] {
      borrower = std::thread([&] {
        got = f.pool().Borrow();
        served = true;
      });
    };
    if (c.waiting_before) {
      start_borrower();
      ASSERT_TRUE(WaitUntil([&] { return f.pool().NumWaiting() == 1; }, seconds(10)));
    }
    f.WhileClosing([&] {
      if (!borrower.joinable()) start_borrower();
      EXPECT_TRUE(
          WaitUntil([&] { return served.load() || f.pool().NumWaiting() == 1; }, seconds(10)));
    });
    LeaveThePool(f.pool(), a, c.leave);
    borrower.join();
    f.WhileClosing(nullptr);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ((*got)->id, 2);
    EXPECT_EQ(f.closed(), std::vector<int>{1});
    EXPECT_EQ(f.most_existing(), 1);
    EXPECT_EQ(f.pool().NumTotal(), 1u);
    ASSERT_TRUE(f.pool().GiveBack(*got).ok());
  }
}

// A make that throws at maximum 1 passes its place on, whether it ran for a borrow that
// found the place free or for a waiter that a freed place was handed to.
TEST(ObjectPoolThreadsTest, AThrowingMakePassesItsPlaceToTheNextWaiter) {
  {
    SCOPED_TRACE("a borrower comes while the make runs");
    PoolFixture f(1);
    Outcome first, second;
    std::thread later;
    std::atomic<bool> first_make{true};
    f.WhileMaking([&] {
      if (!first_make.exchange(false)) return;
      later = std::thread([&] { BorrowInto(f.pool(), second); });
      EXPECT_TRUE(WaitUntil([&] { return f.pool().NumWaiting() == 1; }, seconds(10)));
      throw Thrown{"make threw"};
    });
    BorrowInto(f.pool(), first);
    EXPECT_STREQ(first.thrown, "make threw");
    ASSERT_TRUE(Joined(later, second));
    ASSERT_THAT(second.got, IsOk());
    EXPECT_EQ((*second.got)->id, 1);
    EXPECT_EQ(f.pool().NumTotal(), 1u);
  }
  {
    SCOPED_TRACE("the place was handed to the first of two waiters");
    PoolFixture f(1);
    Conn* a = f.MustBorrow();
    Outcome first, second;
    std::thread w1([&] { BorrowInto(f.pool(), first); });
    ASSERT_TRUE(WaitUntil([&] { return f.pool().NumWaiting() == 1; }, seconds(10)));
    std::thread w2([&] { BorrowInto(f.pool(), second); });
    ASSERT_TRUE(WaitUntil([&] { return f.pool().NumWaiting() == 2; }, seconds(10)));
    std::atomic<bool> first_make{true};
    f.WhileMaking([&] {
      if (first_make.exchange(false)) throw Thrown{"make threw"};
    });
    f.pool().Invalidate(a);
    ASSERT_TRUE(Joined(w1, first));
    EXPECT_STREQ(first.thrown, "make threw");
    ASSERT_TRUE(Joined(w2, second));
    ASSERT_THAT(second.got, IsOk());
    EXPECT_EQ((*second.got)->id, 2);
    EXPECT_EQ(f.pool().NumTotal(), 1u);
  }
}

// A close that throws at maximum 1, however its object left the pool: what it threw
// reaches the caller of that call, and the place is free for a borrower that waited
// already, that came while the close ran, or that comes after.
TEST(ObjectPoolThreadsTest, AThrowingCloseStillFreesItsPlace) {
  enum class Borrower { kAfter, kWaitingBefore, kDuringTheClose };
  struct Case {
    const char* name;
    Leave leave;
    Borrower borrower;
  };
  // One row; an assertion that fails ends only its row.
  auto run = [](const Case& c) {
    SCOPED_TRACE(c.name);
    PoolFixture f(1, c.leave == Leave::kDropAtGiveBack ? 0 : 8);
    Conn* a = f.MustBorrow();
    Outcome out;
    std::thread borrower;
    auto start_borrower = [&] {
      borrower = std::thread([&] { BorrowInto(f.pool(), out); });
      EXPECT_TRUE(WaitUntil([&] { return f.pool().NumWaiting() == 1; }, seconds(10)));
    };
    if (c.borrower == Borrower::kWaitingBefore) start_borrower();
    f.WhileClosing([&] {
      if (c.borrower == Borrower::kDuringTheClose) start_borrower();
      throw Thrown{"close threw"};
    });
    const char* thrown = nullptr;
    try {
      LeaveThePool(f.pool(), a, c.leave);
    } catch (const Thrown& t) {
      thrown = t.what;
    }
    f.WhileClosing(nullptr);
    EXPECT_STREQ(thrown, "close threw");
    if (c.borrower == Borrower::kAfter) {
      ASSERT_EQ(f.pool().NumTotal(), 0u);  // else the borrow would wait for ever
      BorrowInto(f.pool(), out);
    } else {
      ASSERT_TRUE(Joined(borrower, out));
    }
    ASSERT_THAT(out.got, IsOk());
    EXPECT_EQ((*out.got)->id, 2);
    EXPECT_EQ(f.pool().NumTotal(), 1u);
    ASSERT_TRUE(f.pool().GiveBack(*out.got).ok());
  };
  for (const Case& c : std::vector<Case>{
           {"invalidated, a borrower comes after", Leave::kInvalidateBorrowed, Borrower::kAfter},
           {"invalidated while a borrower waits", Leave::kInvalidateBorrowed,
            Borrower::kWaitingBefore},
           {"invalidated, a borrower comes during the close", Leave::kInvalidateBorrowed,
            Borrower::kDuringTheClose},
           {"invalidated while idle, a borrower comes after", Leave::kInvalidateIdle,
            Borrower::kAfter},
           {"invalidated while idle, a borrower comes during the close", Leave::kInvalidateIdle,
            Borrower::kDuringTheClose},
           {"dropped at give-back, a borrower comes after", Leave::kDropAtGiveBack,
            Borrower::kAfter},
           {"dropped at give-back, a borrower comes during the close", Leave::kDropAtGiveBack,
            Borrower::kDuringTheClose},
       }) {
    run(c);
  }
}

// The state letter of one of this process's threads ('S': asleep), '?' if unknown.
char ThreadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= stat.size() ? '?' : stat[name_end + 2];
}

// The pool is destroyed while an object that left it is being closed, nothing borrowed or
// waiting: the destructor waits for that close to end, and only then closes the idle
// object. The close lingers until the destructor has returned or sleeps, so a destructor
// that does not wait is caught freeing the pool under the running close.
TEST(ObjectPoolThreadsTest, DestroyingThePoolWaitsForTheClosesStillRunning) {
  struct Case {
    const char* name;
    Leave leave;
    bool close_throws;
  };
  for (const auto& [name, leave, close_throws] : std::vector<Case>{
           {"invalidated", Leave::kInvalidateBorrowed, false},
           {"dropped at give-back", Leave::kDropAtGiveBack, false},
           {"invalidated, and the close throws", Leave::kInvalidateBorrowed, true},
       }) {
    SCOPED_TRACE(name);
    std::mutex mu;
    std::vector<int> closed;
    int made = 0;
    std::atomic<bool> closing{false};
    std::atomic<bool> destroyed{false};
    std::atomic<pid_t> destroyer_tid{0};
    auto pool = std::make_unique<ObjectPool<Conn>>(
        [&]() -> Result<std::unique_ptr<Conn>> {
          auto c = std::make_unique<Conn>();
          c->id = ++made;
          return c;
        },
        [&](Conn& c) {
          if (c.id == 1) {
            closing = true;
            EXPECT_TRUE(WaitUntil(
                [&] {
                  pid_t t = destroyer_tid.load();
                  return destroyed.load() || (t != 0 && ThreadState(t) == 'S');
                },
                seconds(10)));
          }
          {
            std::lock_guard lock(mu);
            closed.push_back(c.id);
          }
          if (c.id == 1 && close_throws) {
            throw Thrown{"close threw"};
          }
        },
        ObjectPool<Conn>::Options{.max_total = 2, .max_idle = 1});
    ObjectPool<Conn>* p = pool.get();
    Result<Conn*> a = p->Borrow();
    Result<Conn*> b = p->Borrow();
    ASSERT_THAT(a, IsOk());
    ASSERT_THAT(b, IsOk());
    ASSERT_TRUE(p->GiveBack(*b).ok());  // idle, and the idle list is full
    const char* thrown = nullptr;
    std::thread closer([&] {
      try {
        LeaveThePool(*p, *a, leave);
      } catch (const Thrown& t) {
        thrown = t.what;
      }
    });
    ASSERT_TRUE(WaitUntil([&] { return closing.load(); }, seconds(10)));
    EXPECT_EQ(p->NumBorrowed(), 0u);
    EXPECT_EQ(p->NumWaiting(), 0u);
    std::thread destroyer([&] {
      destroyer_tid = gettid();
      pool.reset();
      destroyed = true;
    });
    closer.join();
    if (!WaitUntil([&] { return destroyed.load(); }, seconds(10))) {
      destroyer.detach();  // asleep for good; left behind so that the other tests still run
      FAIL() << "the destructor still waits after the close has ended";
    }
    destroyer.join();
    EXPECT_EQ(closed, (std::vector<int>{1, 2}));
    EXPECT_STREQ(thrown, close_throws ? "close threw" : nullptr);
  }
}

TEST(ObjectPoolThreadsTest, TwoConcurrentBorrowersGetTwoObjects) {
  PoolFixture f(2);
  std::vector<Conn*> got = BorrowTogether(f, 2);
  ASSERT_NE(got[0], nullptr);
  ASSERT_NE(got[1], nullptr);
  EXPECT_NE(got[0], got[1]);
  EXPECT_EQ(f.made(), 2);
  ASSERT_TRUE(f.pool().GiveBack(got[0]).ok());
  ASSERT_TRUE(f.pool().GiveBack(got[1]).ok());
  EXPECT_EQ(f.MustBorrow(), got[1]);
}

TEST(ObjectPoolThreadsTest, NineConcurrentBorrowersThenGiveBackKeepsEight) {
  PoolFixture f(9);
  std::vector<Conn*> got = BorrowTogether(f, 9);
  EXPECT_EQ(std::set<Conn*>(got.begin(), got.end()).size(), 9u);
  EXPECT_EQ(f.pool().NumBorrowed(), 9u);
  const int ninth = got[8]->id;
  for (Conn* c : got) ASSERT_TRUE(f.pool().GiveBack(c).ok());
  EXPECT_EQ(f.pool().NumIdle(), 8u);
  EXPECT_EQ(f.closed(), std::vector<int>{ninth});
  // The first eight given back are the idle ones.
  std::set<Conn*> idle;
  for (int i = 0; i < 8; ++i) idle.insert(f.MustBorrow());
  std::set<Conn*> first_eight(got.begin(), got.begin() + 8);
  EXPECT_EQ(idle, first_eight);
}

TEST(ObjectPoolThreadsTest, NineBorrowersOnAPoolOfOneTakeTurns) {
  PoolFixture f(1);
  std::vector<std::thread> ts;
  std::atomic<int> done{0};
  for (int i = 0; i < 9; ++i) {
    ts.emplace_back([&] {
      Conn* c = f.MustBorrow();
      if (c == nullptr) return;
      EXPECT_EQ(c->users.fetch_add(1), 0);
      c->users.fetch_sub(1);
      EXPECT_TRUE(f.pool().GiveBack(c).ok());
      done.fetch_add(1);
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(done.load(), 9);
  EXPECT_EQ(f.made(), 1);
}

// Many threads borrowing, giving back and invalidating at random: no object is ever
// used by two borrowers at once, the maximum holds, and nobody is left waiting.
TEST(ObjectPoolThreadsTest, MixedLoadKeepsObjectsExclusiveAndWithinTheMaximum) {
  constexpr int kMax = 3;
  PoolFixture f(kMax, 2);
  std::atomic<size_t> most_total{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        Conn* c = f.MustBorrow();
        if (c == nullptr) return;
        EXPECT_EQ(c->users.fetch_add(1), 0);
        size_t total = f.pool().NumTotal();
        size_t seen = most_total.load();
        while (total > seen && !most_total.compare_exchange_weak(seen, total)) {
        }
        c->users.fetch_sub(1);
        if ((i + t) % 7 == 0) {
          f.pool().Invalidate(c);
        } else {
          EXPECT_TRUE(f.pool().GiveBack(c).ok());
        }
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_LE(most_total.load(), static_cast<size_t>(kMax));
  EXPECT_LE(f.most_existing(), kMax);
  EXPECT_EQ(f.pool().NumBorrowed(), 0u);
  EXPECT_EQ(f.pool().NumWaiting(), 0u);
  EXPECT_LE(f.pool().NumIdle(), 2u);
  EXPECT_EQ(static_cast<size_t>(f.made()), f.closed().size() + f.pool().NumIdle());
}

}  // namespace
}  // namespace brenvoll::utils
