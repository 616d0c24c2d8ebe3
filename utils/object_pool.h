// A small bounded object pool: objects come from a make function, idle ones are reused
// last in first out, a borrow waits without time limit while the pool is full, and every
// object that leaves the pool goes through a close hook before its place can be filled
// again, so no more objects exist than the maximum at any moment. No validation, eviction
// or background work. All operations are safe to call from several threads at once; each
// object is handed to one borrower at a time. Whatever a make or close throws reaches the
// caller of the operation that ran it, and the place it held is freed all the same.
//
// Under contention the pool lets a borrower that is already running take an idle object
// ahead of sleeping waiters, since waking a sleeper costs far more than a call keeps an
// object. It is bounded: a waiting borrower is overtaken by at most kMaxOvertakes
// borrowers that arrived after it began to wait. Once the oldest waiter has been
// overtaken that often, every object given back goes straight to the waiters, first come
// first served, and newcomers queue behind them. A freed place always goes to the oldest
// waiter. Wake-ups are issued after the pool's lock is released, on waiter slots that
// the pool owns, so a woken thread does not run into the lock that its waker holds.
#ifndef BRENVOLL_UTILS_OBJECT_POOL_H_
#define BRENVOLL_UTILS_OBJECT_POOL_H_

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace brenvoll::utils {

template <typename T>
class ObjectPool {
 public:
  using MakeFunc = std::function<Result<std::unique_ptr<T>>()>;
  using CloseFunc = std::function<void(T&)>;

  // Most borrowers that may take an idle object ahead of one waiter, counted from the
  // moment it began to wait. At saturation a smaller bound turns most give-backs into
  // hand-overs to sleepers (16: about a third fewer calls with 64 threads on 8 objects);
  // 256 calls are a few milliseconds of a busy pool.
  static constexpr uint64_t kMaxOvertakes = 256;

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
  // `close` runs for every object that leaves the pool, also without the lock; the place
  // the object held stays taken until it returns or throws.
  ObjectPool(MakeFunc make, CloseFunc close, Options options)
      : make_(std::move(make)), close_(std::move(close)), options_(std::move(options)) {}

  ObjectPool(const ObjectPool&) = delete;
  ObjectPool& operator=(const ObjectPool&) = delete;

  // Waits for the closes still running (an Invalidate, or a GiveBack that drops its object,
  // on another thread), then closes the idle objects; a close that throws here ends the
  // program, as anything thrown out of a destructor does. Destroy a pool only when nothing
  // is borrowed or waiting.
  ~ObjectPool() {
    {
      std::unique_lock lock(mu_);
      closes_done_.wait(lock, [this] { return closing_ == 0; });
    }
    for (T* obj : idle_) {
      Entry* e = Find(obj);
      if (e != nullptr && close_) close_(*e->object);
    }
  }

  // Hands out the most recently given back idle object, else makes a new one while
  // below the maximum, else waits (first come, first served, within the overtaking bound)
  // for a give-back or a freed place. A failed make is returned unchanged and takes no
  // place.
  [[nodiscard]] Result<T*> Borrow() {
    if (options_.max_total == 0) return Fail(Error::Plain(options_.zero_max_text));
    std::unique_lock lock(mu_);
    if (!idle_.empty() && MayOvertake()) {
      if (head_ != nullptr) ++overtakes_;
      return TakeIdle();
    }
    if (head_ == nullptr && HasRoom()) {
      ++making_;
      return MakeReserved(lock);
    }
    Waiter* self = Enqueue();
    for (;;) {
      lock.unlock();
      Sleep(*self);
      lock.lock();
      if (self->state.load(std::memory_order_relaxed) == kHanded) break;
      // Woken to take an idle object; a running borrower may have got there first.
      signalled_ = nullptr;
      if (!idle_.empty()) {
        Dequeue();
        Release(self);
        T* obj = TakeIdle();
        Waiter* idle_taker = SignalIfNeeded();
        lock.unlock();
        Wake(idle_taker);
        return obj;
      }
      self->state.store(kWaiting, std::memory_order_relaxed);
    }
    T* handed = self->handed;
    Release(self);
    if (handed != nullptr) return handed;
    return MakeReserved(lock);  // the place was reserved for us by whoever freed it
  }

  // The object becomes idle, first in line for the next borrow, or goes straight to a
  // waiting borrower; beyond the idle limit it is closed and dropped. An object that
  // this pool did not make is ignored; one that is not borrowed now is refused.
  Error GiveBack(T* obj) {
    std::unique_ptr<T> dropped;
    Waiter* wake = nullptr;
    Waiter* idle_taker = nullptr;
    {
      std::lock_guard lock(mu_);
      Entry* e = Find(obj);
      if (e == nullptr) return Error();
      if (!e->borrowed) return Error::Plain("object pool: the object given back is not borrowed");
      if (head_ != nullptr && (!MayOvertake() || idle_.size() >= options_.max_idle)) {
        wake = HandToOldest(obj);
      } else if (idle_.size() < options_.max_idle) {
        e->borrowed = false;
        idle_.push_back(obj);
      } else {
        // Nobody waits now; one who comes while the close runs gets the place after it.
        dropped = Remove(obj);
        ++closing_;
      }
      idle_taker = SignalIfNeeded();
    }
    Wake(wake);
    Wake(idle_taker);
    if (dropped) CloseAndFreePlace(std::move(dropped));
    return Error();
  }

  // The object leaves the pool for good and is closed; then its place goes to the first
  // waiting borrower, for whom a new object is made. Objects this pool did not make are
  // ignored.
  void Invalidate(T* obj) {
    std::unique_ptr<T> gone;
    {
      std::lock_guard lock(mu_);
      Entry* e = Find(obj);
      if (e == nullptr) return;
      if (!e->borrowed) std::erase(idle_, obj);
      gone = Remove(obj);
      ++closing_;
    }
    CloseAndFreePlace(std::move(gone));
  }

  // Counts for observers and tests: objects out with borrowers, idle, and in existence
  // (places being filled by a make or emptied by a close included).
  size_t NumBorrowed() const {
    std::lock_guard lock(mu_);
    return entries_.size() - idle_.size();
  }
  size_t NumIdle() const {
    std::lock_guard lock(mu_);
    return idle_.size();
  }
  size_t NumTotal() const {
    std::lock_guard lock(mu_);
    return entries_.size() + making_ + closing_;
  }
  size_t NumWaiting() const {
    std::lock_guard lock(mu_);
    return waiting_;
  }

 private:
  struct Entry {
    T* ptr;
    std::unique_ptr<T> object;
    bool borrowed;
  };

  // A waiter's state: set to kSignalled or kHanded under the lock; kSleeping only by the
  // waiter itself, so a waker makes the wake-up system call only for a sleeper.
  enum : uint32_t { kWaiting = 0, kSleeping = 1, kSignalled = 2, kHanded = 3 };

  // One waiting borrower. Owned by the pool and reused, never freed while the pool
  // lives, so a wake-up sent after the lock is released never reaches freed memory; a
  // late one only makes the slot's next user look at its state again. The waiter sleeps
  // on its state word with the futex call directly: no spinning or yielding first, which
  // at saturation only takes the processor from the borrowers holding objects.
  struct Waiter {
    std::atomic<uint32_t> state{kWaiting};
    T* handed = nullptr;     // the object given to this waiter; none: a place to make one in
    uint64_t overtakes = 0;  // the pool's overtake count when this waiter began to wait
    Waiter* next = nullptr;  // the next younger waiter, or the next free slot
  };

  bool HasRoom() const {
    return options_.max_total < 0 ||
           entries_.size() + making_ + closing_ < static_cast<uint64_t>(options_.max_total);
  }

  bool MayOvertake() const {
    return head_ == nullptr || overtakes_ - head_->overtakes < kMaxOvertakes;
  }

  // Objects sorted by address: a lookup is a few compares and no hashing.
  Entry* Find(T* obj) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), obj, ByAddress{});
    return it != entries_.end() && it->ptr == obj ? &*it : nullptr;
  }
  struct ByAddress {
    bool operator()(const Entry& e, T* p) const { return std::less<T*>{}(e.ptr, p); }
  };
  void Insert(std::unique_ptr<T> obj) {
    T* p = obj.get();
    auto it = std::lower_bound(entries_.begin(), entries_.end(), p, ByAddress{});
    entries_.insert(it, Entry{p, std::move(obj), true});
  }
  std::unique_ptr<T> Remove(T* obj) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), obj, ByAddress{});
    std::unique_ptr<T> gone = std::move(it->object);
    entries_.erase(it);
    return gone;
  }

  T* TakeIdle() {
    T* obj = idle_.back();
    idle_.pop_back();
    Find(obj)->borrowed = true;
    return obj;
  }

  Waiter* Enqueue() {
    Waiter* w = free_;
    if (w != nullptr) {
      free_ = w->next;
    } else {
      slots_.push_back(std::make_unique<Waiter>());
      w = slots_.back().get();
    }
    w->state.store(kWaiting, std::memory_order_relaxed);
    w->handed = nullptr;
    w->overtakes = overtakes_;
    w->next = nullptr;
    if (tail_ != nullptr) {
      tail_->next = w;
    } else {
      head_ = w;
    }
    tail_ = w;
    ++waiting_;
    return w;
  }

  // Takes the oldest waiter off the line.
  Waiter* Dequeue() {
    Waiter* w = head_;
    head_ = w->next;
    if (head_ == nullptr) tail_ = nullptr;
    if (signalled_ == w) signalled_ = nullptr;
    --waiting_;
    return w;
  }

  void Release(Waiter* w) {
    w->next = free_;
    free_ = w;
  }

  // Gives `obj` (or, when null, a place counted in making_) to the oldest waiter; the
  // caller wakes the waiter returned once the lock is released.
  Waiter* HandToOldest(T* obj) {
    Waiter* w = Dequeue();
    w->handed = obj;
    return Tell(w, kHanded);
  }

  // While objects are idle and borrowers wait, one waiter is always on its way to take
  // one, so an idle object never waits for a borrow that may not come.
  Waiter* SignalIfNeeded() {
    if (idle_.empty() || head_ == nullptr || signalled_ != nullptr) return nullptr;
    signalled_ = head_;
    return Tell(head_, kSignalled);
  }

  // Gives a freed place to the first waiter, if any. Called with the lock held.
  Waiter* PassFreedPlace() {
    if (head_ == nullptr || !HasRoom()) return nullptr;
    ++making_;
    return HandToOldest(nullptr);
  }

  // Sets a waiter's state; returns the waiter when it must be woken once the lock is
  // released.
  static Waiter* Tell(Waiter* w, uint32_t state) {
    return w->state.exchange(state, std::memory_order_acq_rel) == kSleeping ? w : nullptr;
  }

  static void Wake(Waiter* w) {
    if (w != nullptr) Futex(w->state, FUTEX_WAKE_PRIVATE, 1);
  }

  // Waits until told, without the lock.
  static void Sleep(Waiter& w) {
    uint32_t expected = kWaiting;
    if (!w.state.compare_exchange_strong(expected, kSleeping, std::memory_order_acq_rel)) return;
    while (w.state.load(std::memory_order_acquire) == kSleeping) {
      Futex(w.state, FUTEX_WAIT_PRIVATE, kSleeping);
    }
  }

  static void Futex(std::atomic<uint32_t>& word, int op, uint32_t value) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, nullptr, nullptr, 0);
  }

  // Fills a place already counted in making_: makes the object without the lock.
  Result<T*> MakeReserved(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    Result<std::unique_ptr<T>> made = Make();
    if (made && *made == nullptr) {
      made = Fail(Error::Plain("object pool: the make function returned no object"));
    }
    lock.lock();
    --making_;
    if (!made) {
      FreePlace(lock);
      return Fail(made.error());
    }
    T* obj = made->get();
    Insert(std::move(*made));
    return obj;
  }

  // Runs the make function for a place counted in making_; should it throw, the place
  // goes to the next waiter before the exception goes on.
  Result<std::unique_ptr<T>> Make() {
    try {
      return make_();
    } catch (...) {
      std::unique_lock lock(mu_);
      --making_;
      FreePlace(lock);
      throw;
    }
  }

  // Closes and destroys an object that has left the pool, its place still counted in
  // closing_, and only then frees the place: filled earlier, it would let one object
  // more than the maximum exist (for connections, one socket more) while the close runs.
  // A close that throws frees the place too; the exception goes on.
  void CloseAndFreePlace(std::unique_ptr<T> gone) {
    try {
      if (close_) close_(*gone);
    } catch (...) {
      gone.reset();
      FreeClosedPlace();
      throw;
    }
    gone.reset();
    FreeClosedPlace();
  }

  // The last touch of the pool by a close: a destructor waiting for closes may go on as
  // soon as the lock is released.
  void FreeClosedPlace() {
    std::unique_lock lock(mu_);
    if (--closing_ == 0) closes_done_.notify_all();
    FreePlace(lock);
  }

  // A place has just been freed: it goes to the oldest waiter, and the waiters that are
  // left see to the idle objects. Wakes them once the lock is released.
  void FreePlace(std::unique_lock<std::mutex>& lock) {
    Waiter* next = PassFreedPlace();
    Waiter* idle_taker = SignalIfNeeded();
    lock.unlock();
    Wake(next);
    Wake(idle_taker);
  }

  const MakeFunc make_;
  const CloseFunc close_;
  const Options options_;

  mutable std::mutex mu_;
  std::vector<Entry> entries_;  // every object made and not yet gone, by address
  std::vector<T*> idle_;        // back = given back most recently
  size_t making_ = 0;           // places reserved for makes in progress
  size_t closing_ = 0;          // places still held by objects being closed
  // Waiting borrowers, oldest first, and the one woken to take an idle object.
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
  Waiter* signalled_ = nullptr;
  size_t waiting_ = 0;
  uint64_t overtakes_ = 0;  // idle objects taken ahead of a waiter, ever
  std::vector<std::unique_ptr<Waiter>> slots_;
  Waiter* free_ = nullptr;
  std::condition_variable closes_done_;  // closing_ has come down to 0; for the destructor
};

}  // namespace brenvoll::utils

#endif  // BRENVOLL_UTILS_OBJECT_POOL_H_
