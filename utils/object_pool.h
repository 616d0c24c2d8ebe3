// A small bounded object pool: objects come from a make function, idle ones are reused
// last in first out, a borrow waits without time limit while the pool is full, and every
// object that leaves the pool goes through a close hook. No validation, eviction or
// background work. All operations are safe to call from several threads at once; each
// object is handed to one borrower at a time.
#ifndef BRENVOLL_UTILS_OBJECT_POOL_H_
#define BRENVOLL_UTILS_OBJECT_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace brenvoll::utils {

template <typename T>
class ObjectPool {
 public:
  using MakeFunc = std::function<Result<std::unique_ptr<T>>()>;
  using CloseFunc = std::function<void(T&)>;

  struct Options {
    // Most objects in existence, borrowed and idle together; negative means no limit.
    int64_t max_total = -1;
    // Most idle objects kept; one given back beyond this is closed and dropped.
    size_t max_idle = 8;
    // Error text of a borrow from a pool whose maximum is 0 (such a borrow could only
    // wait for ever, so it fails at once instead).
    std::string zero_max_text = "the pool's maximum is 0: no object can be borrowed";
  };

  // `make` is called without the pool's lock held, so it may block (connect, say).
  // `close` runs for every object that leaves the pool, also without the lock.
  ObjectPool(MakeFunc make, CloseFunc close, Options options)
      : make_(std::move(make)), close_(std::move(close)), options_(std::move(options)) {}

  ObjectPool(const ObjectPool&) = delete;
  ObjectPool& operator=(const ObjectPool&) = delete;

  // Closes the idle objects. Destroy a pool only when nothing is borrowed or waiting.
  ~ObjectPool() {
    for (T* obj : idle_) {
      auto it = all_.find(obj);
      if (it != all_.end() && close_) close_(*it->second.object);
    }
  }

  // Hands out the most recently given back idle object, else makes a new one while
  // below the maximum, else waits (first come, first served) for a give-back or a
  // freed place. A failed make is returned unchanged and takes no place.
  Result<T*> Borrow() {
    if (options_.max_total == 0) return Fail(Error::Plain(options_.zero_max_text));
    std::unique_lock lock(mu_);
    if (waiters_.empty()) {
      if (!idle_.empty()) {
        T* obj = idle_.back();
        idle_.pop_back();
        all_[obj].borrowed = true;
        return obj;
      }
      if (HasRoom()) {
        ++making_;
        return MakeReserved(lock);
      }
    }
    Waiter self;
    waiters_.push_back(&self);
    self.cv.wait(lock, [&] { return self.handed != nullptr || self.place; });
    if (self.handed != nullptr) return self.handed;
    return MakeReserved(lock);  // the place was reserved for us by whoever freed it
  }

  // The object becomes idle, first in line for the next borrow, or goes straight to a
  // waiting borrower; beyond the idle limit it is closed and dropped. An object that
  // this pool did not make is ignored; one that is not borrowed now is refused.
  Error GiveBack(T* obj) {
    std::unique_ptr<T> dropped;
    {
      std::lock_guard lock(mu_);
      auto it = all_.find(obj);
      if (it == all_.end()) return Error();
      if (!it->second.borrowed) {
        return Error::Plain("object pool: the object given back is not borrowed");
      }
      if (!waiters_.empty()) {
        Waiter* w = waiters_.front();
        waiters_.pop_front();
        w->handed = obj;
        w->cv.notify_one();
        return Error();
      }
      if (idle_.size() < options_.max_idle) {
        it->second.borrowed = false;
        idle_.push_back(obj);
        return Error();
      }
      dropped = std::move(it->second.object);
      all_.erase(it);
      // No waiter can exist here, so the freed place needs no hand-over.
    }
    if (close_) close_(*dropped);
    return Error();
  }

  // The object leaves the pool for good and is closed; its place goes to the first
  // waiting borrower, for whom a new object is made. Objects this pool did not make are
  // ignored.
  void Invalidate(T* obj) {
    std::unique_ptr<T> gone;
    {
      std::lock_guard lock(mu_);
      auto it = all_.find(obj);
      if (it == all_.end()) return;
      if (!it->second.borrowed) std::erase(idle_, obj);
      gone = std::move(it->second.object);
      all_.erase(it);
      PassFreedPlace();
    }
    if (close_) close_(*gone);
  }

  // Counts for observers and tests: objects out with borrowers, idle, and in existence
  // (places being filled by a make included).
  size_t NumBorrowed() const {
    std::lock_guard lock(mu_);
    return all_.size() - idle_.size();
  }
  size_t NumIdle() const {
    std::lock_guard lock(mu_);
    return idle_.size();
  }
  size_t NumTotal() const {
    std::lock_guard lock(mu_);
    return all_.size() + making_;
  }
  size_t NumWaiting() const {
    std::lock_guard lock(mu_);
    return waiters_.size();
  }

 private:
  struct Entry {
    std::unique_ptr<T> object;
    bool borrowed = false;
  };
  struct Waiter {
    std::condition_variable cv;
    T* handed = nullptr;  // an object given back to this waiter
    bool place = false;   // a place reserved for this waiter to make an object in
  };

  bool HasRoom() const {
    return options_.max_total < 0 ||
           all_.size() + making_ < static_cast<uint64_t>(options_.max_total);
  }

  // Gives a freed place to the first waiter, if any. Called with the lock held.
  void PassFreedPlace() {
    if (waiters_.empty() || !HasRoom()) return;
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    ++making_;
    w->place = true;
    w->cv.notify_one();
  }

  // Fills a place already counted in making_: makes the object without the lock.
  Result<T*> MakeReserved(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    Result<std::unique_ptr<T>> made = make_();
    if (made && *made == nullptr) {
      made = Fail(Error::Plain("object pool: the make function returned no object"));
    }
    lock.lock();
    --making_;
    if (!made) {
      PassFreedPlace();
      return Fail(made.error());
    }
    T* obj = made->get();
    all_.emplace(obj, Entry{std::move(*made), true});
    return obj;
  }

  const MakeFunc make_;
  const CloseFunc close_;
  const Options options_;

  mutable std::mutex mu_;
  std::unordered_map<T*, Entry> all_;  // every object made and not yet gone
  std::vector<T*> idle_;               // back = given back most recently
  size_t making_ = 0;                  // places reserved for makes in progress
  std::list<Waiter*> waiters_;         // borrowers waiting, first come first
};

}  // namespace brenvoll::utils

#endif  // BRENVOLL_UTILS_OBJECT_POOL_H_
