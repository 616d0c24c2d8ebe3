// The pool under contention: how far running borrowers may go ahead of waiters, and a
// mixed load of borrows, give-backs, invalidations and failing makes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/error_matchers.h"
#include "tests/support/subprocess.h"
#include "utils/object_pool.h"

namespace brenvoll::utils {
namespace {

using std::chrono::seconds;
using testutil::IsOk;
using testutil::WaitUntil;

struct Obj {
  std::atomic<int> users{0};  // borrowers using it right now; must never exceed 1
  std::vector<int> holders;   // who borrowed it, in turn; written only by its holder
};

using Pool = ObjectPool<Obj>;

Pool::MakeFunc PlainMake() {
  return []() -> Result<std::unique_ptr<Obj>> { return std::make_unique<Obj>(); };
}

void RaiseTo(std::atomic<size_t>& most, size_t value) {
  size_t seen = most.load();
  while (value > seen && !most.compare_exchange_weak(seen, value)) {
  }
}

// The documented bound: a waiter is overtaken by at most this many later borrowers.
constexpr uint64_t kOvertakeBound = 256;

// Keeps one thread from running, wherever it is, until let go: a signal whose handler
// reads from a pipe that the test writes to.
class ThreadHold {
 public:
  ThreadHold() {
    EXPECT_EQ(pipe(fds_), 0);
    read_fd_ = fds_[0];
    held_ = false;
    struct sigaction sa {};
    sa.sa_handler = Hold;
    EXPECT_EQ(sigaction(SIGUSR1, &sa, &old_), 0);
  }
  ~ThreadHold() {
    sigaction(SIGUSR1, &old_, nullptr);
    close(fds_[0]);
    close(fds_[1]);
  }
  // Holds `t` and waits until it is held.
  bool Hold(pthread_t t) {
    return pthread_kill(t, SIGUSR1) == 0 && WaitUntil([] { return held_.load(); }, seconds(10));
  }
  void LetGo() { EXPECT_EQ(write(fds_[1], "g", 1), 1); }

 private:
  static void Hold(int) {
    const int saved = errno;
    held_ = true;
    char c;
    while (read(read_fd_, &c, 1) < 0 && errno == EINTR) {
    }
    errno = saved;
  }
  static inline std::atomic<bool> held_{false};
  static inline int read_fd_ = -1;
  int fds_[2] = {-1, -1};
  struct sigaction old_ {};
};

// The oldest waiter is kept from running, so a borrower that comes later takes every idle
// object ahead of it, exactly as often as the bound allows; then the object given back
// goes to the waiter, and the next borrower queues behind it.
TEST(ObjectPoolContentionTest, AWaiterIsOvertakenExactlyTheBoundThenServed) {
  Pool pool(PlainMake(), nullptr, {.max_total = 1});
  Result<Obj*> first = pool.Borrow();
  ASSERT_THAT(first, IsOk());
  Obj* obj = *first;
  Result<Obj*> waiter_got = Fail(Error::Plain("not yet"));
  std::thread waiter([&] { waiter_got = pool.Borrow(); });
  ASSERT_TRUE(WaitUntil([&] { return pool.NumWaiting() == 1; }, seconds(10)));
  ThreadHold hold;
  if (!hold.Hold(waiter.native_handle())) {
    ADD_FAILURE() << "the waiter could not be held";
    hold.LetGo();
    ASSERT_TRUE(pool.GiveBack(obj).ok());
    waiter.join();
    return;
  }

  ASSERT_TRUE(pool.GiveBack(obj).ok());
  uint64_t overtakes = 0;
  while (overtakes <= kOvertakeBound && pool.NumIdle() == 1) {
    Result<Obj*> got = pool.Borrow();  // does not wait: an object is idle
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(*got, obj);
    ++overtakes;
    ASSERT_TRUE(pool.GiveBack(obj).ok());
  }
  EXPECT_EQ(overtakes, kOvertakeBound);
  EXPECT_EQ(pool.NumIdle(), 0u) << "the last object given back went to the waiter";
  EXPECT_EQ(pool.NumWaiting(), 0u);

  Result<Obj*> later_got = Fail(Error::Plain("not yet"));
  std::atomic<bool> later_done{false};
  std::thread later([&] {
    later_got = pool.Borrow();
    later_done = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return pool.NumWaiting() == 1 || later_done.load(); }, seconds(10)));
  EXPECT_FALSE(later_done.load()) << "a newcomer queues behind the waiter";
  hold.LetGo();
  waiter.join();
  ASSERT_THAT(waiter_got, IsOk());
  EXPECT_EQ(*waiter_got, obj);
  ASSERT_TRUE(pool.GiveBack(obj).ok());
  later.join();
  ASSERT_THAT(later_got, IsOk());
  EXPECT_EQ(*later_got, obj);
  ASSERT_TRUE(pool.GiveBack(obj).ok());
}

// Every waiter is queued, in a known order, before the running borrowers start, so every
// borrow of a runner that comes before a waiter's overtook it. Each object keeps the list
// of its holders, written while held: the exact order in which the pool handed it out.
TEST(ObjectPoolContentionTest, RunningBorrowersOvertakeAWaiterAtMostTheBound) {
  constexpr int kThreads = 64;
  constexpr int kRunners = 2;
  constexpr int kWaiters = kThreads - kRunners;
  constexpr int kRunnerCap = 20000;
  constexpr int kRunner = -1;  // a runner's entry in a holder list
  for (int64_t max : {1, 2}) {
    SCOPED_TRACE(std::to_string(kThreads) + " threads on " + std::to_string(max) + " objects");
    Pool pool(PlainMake(), nullptr, {.max_total = max});
    std::vector<Obj*> held;
    for (int64_t i = 0; i < max; ++i) {
      Result<Obj*> got = pool.Borrow();
      ASSERT_THAT(got, IsOk());
      held.push_back(*got);
    }

    std::atomic<int> served{0};
    std::vector<std::thread> threads;
    auto use = [&](Obj* o, int who) {
      EXPECT_EQ(o->users.fetch_add(1), 0);
      o->holders.push_back(who);
      o->users.fetch_sub(1);
      EXPECT_TRUE(pool.GiveBack(o).ok());
    };
    for (int i = 0; i < kWaiters; ++i) {
      threads.emplace_back([&, i] {
        Result<Obj*> got = pool.Borrow();
        ASSERT_THAT(got, IsOk());
        served.fetch_add(1);
        use(*got, i);
      });
      ASSERT_TRUE(
          WaitUntil([&] { return pool.NumWaiting() == static_cast<size_t>(i) + 1; }, seconds(10)));
    }
    std::atomic<int> runners_done{0};
    for (int r = 0; r < kRunners; ++r) {
      threads.emplace_back([&] {
        for (int n = 0; n < kRunnerCap && served.load() < kWaiters; ++n) {
          Result<Obj*> got = pool.Borrow();
          ASSERT_THAT(got, IsOk());
          use(*got, kRunner);
        }
        runners_done.fetch_add(1);
      });
    }
    for (Obj* o : held) ASSERT_TRUE(pool.GiveBack(o).ok());
    for (auto& t : threads) t.join();

    EXPECT_EQ(served.load(), kWaiters);
    EXPECT_EQ(runners_done.load(), kRunners);
    std::vector<bool> seen(kWaiters, false);
    for (Obj* o : held) {
      uint64_t overtakes = 0;
      int last_waiter = -1;
      for (int who : o->holders) {
        if (who == kRunner) {
          ++overtakes;
          continue;
        }
        EXPECT_GT(who, last_waiter) << "waiters go in the order they came";
        EXPECT_LE(overtakes, kOvertakeBound) << "waiter " << who;
        last_waiter = who;
        seen[who] = true;
      }
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kWaiters);
    EXPECT_EQ(pool.NumWaiting(), 0u);
    EXPECT_EQ(pool.NumBorrowed(), 0u);
  }
}

// A waiter is served even when no object may be kept idle: the one given back goes to it.
TEST(ObjectPoolContentionTest, WaiterReceivesTheObjectWhenNoneMayBeIdle) {
  std::atomic<int> closed{0};
  Pool pool(PlainMake(), [&](Obj&) { closed.fetch_add(1); }, {.max_total = 1, .max_idle = 0});
  Result<Obj*> a = pool.Borrow();
  ASSERT_THAT(a, IsOk());
  Result<Obj*> got = Fail(Error::Plain("not yet"));
  std::thread waiter([&] { got = pool.Borrow(); });
  ASSERT_TRUE(WaitUntil([&] { return pool.NumWaiting() == 1; }, seconds(10)));
  ASSERT_TRUE(pool.GiveBack(*a).ok());
  waiter.join();
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(*got, *a);
  EXPECT_EQ(closed.load(), 0);
  ASSERT_TRUE(pool.GiveBack(*got).ok());  // no waiter now: dropped and closed
  EXPECT_EQ(closed.load(), 1);
  EXPECT_EQ(pool.NumTotal(), 0u);
}

// Borrowers give back, invalidate and meet failing makes at random; objects stay
// exclusive, the maximum holds also while making and closing (counted by the make and
// close functions themselves), and every borrow is answered.
TEST(ObjectPoolContentionTest, MixedLoadWithFailingMakesServesEveryBorrower) {
  constexpr int64_t kMax = 4;
  constexpr int kThreads = 16;
  constexpr int kRounds = 400;
  std::atomic<int> makes{0};
  std::atomic<int> made{0};
  std::atomic<int> closed{0};
  std::atomic<size_t> most_total{0};
  std::atomic<size_t> most_existing{0};
  std::atomic<size_t> most_out{0};
  std::atomic<size_t> out{0};
  Pool* pool_ptr = nullptr;
  Pool pool(
      [&]() -> Result<std::unique_ptr<Obj>> {
        RaiseTo(most_total, pool_ptr->NumTotal());
        if (makes.fetch_add(1) % 5 == 4) return Fail(Error::Plain("dial tcp: connection refused"));
        // A close that ends after the read only lowers the count: never a false alarm.
        const int now = made.fetch_add(1) + 1;
        RaiseTo(most_existing, static_cast<size_t>(now - closed.load()));
        return std::make_unique<Obj>();
      },
      [&](Obj&) {
        std::this_thread::yield();  // a close takes a while, as a socket's does
        closed.fetch_add(1);
      },
      {.max_total = kMax, .max_idle = 2});
  pool_ptr = &pool;

  std::atomic<int> answered{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        Result<Obj*> got = pool.Borrow();
        answered.fetch_add(1);
        if (!got) {
          EXPECT_EQ(got.error().text(), "dial tcp: connection refused");
          failed.fetch_add(1);
          continue;
        }
        Obj* o = *got;
        EXPECT_EQ(o->users.fetch_add(1), 0);
        RaiseTo(most_out, out.fetch_add(1) + 1);
        RaiseTo(most_total, pool.NumTotal());
        out.fetch_sub(1);
        o->users.fetch_sub(1);
        if ((i * 7 + t) % 11 == 0) {
          pool.Invalidate(o);
        } else {
          EXPECT_TRUE(pool.GiveBack(o).ok());
        }
      }
    });
  }
  for (auto& t : ts) t.join();

  EXPECT_EQ(answered.load(), kThreads * kRounds);
  EXPECT_GT(failed.load(), 0);
  EXPECT_LE(most_out.load(), static_cast<size_t>(kMax));
  EXPECT_LE(most_total.load(), static_cast<size_t>(kMax));
  EXPECT_LE(most_existing.load(), static_cast<size_t>(kMax));
  EXPECT_EQ(pool.NumWaiting(), 0u);
  EXPECT_EQ(pool.NumBorrowed(), 0u);
  EXPECT_LE(pool.NumIdle(), 2u);
  EXPECT_EQ(static_cast<size_t>(made.load()), static_cast<size_t>(closed.load()) + pool.NumIdle());
}

}  // namespace
}  // namespace brenvoll::utils
