// A shared_ptr that several threads load and replace as one step. libstdc++ 12's
// std::atomic<std::shared_ptr> guards itself with a lock bit that ThreadSanitizer
// cannot see, so races would be reported where there are none; a plain mutex is
// just as quick for readers that copy one pointer, and every tool understands it.
#ifndef BRENVOLL_UTILS_ATOMIC_SHARED_H_
#define BRENVOLL_UTILS_ATOMIC_SHARED_H_

#include <memory>
#include <mutex>

namespace brenvoll::utils {

template <typename T>
class AtomicShared {
 public:
  AtomicShared() = default;
  explicit AtomicShared(std::shared_ptr<T> value) : value_(std::move(value)) {}
  AtomicShared(const AtomicShared&) = delete;
  AtomicShared& operator=(const AtomicShared&) = delete;

  std::shared_ptr<T> load() const {
    std::lock_guard<std::mutex> lock(mu_);
    return value_;
  }

  void store(std::shared_ptr<T> value) {
    // The old value is released outside the lock: its destructor may be slow.
    std::shared_ptr<T> old = exchange(std::move(value));
  }

  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> lock(mu_);
    value_.swap(value);
    return value;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<T> value_;
};

}  // namespace brenvoll::utils

#endif  // BRENVOLL_UTILS_ATOMIC_SHARED_H_
