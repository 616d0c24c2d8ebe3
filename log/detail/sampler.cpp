#include "log/detail/sampler.h"

namespace brenvoll::log::detail {

uint32_t Fnv1a32(std::string_view bytes) {
  uint32_t h = 2166136261u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

Sampler::Sampler() : counters_(new Counter[kLevels * kSlots]) {}

bool Sampler::Admit(Level level, std::string_view message, int64_t now_nanos) {
  const int index = static_cast<int>(level) - static_cast<int>(Level::kDebug);
  if (index < 0 || index >= kLevels) return true;
  Counter& c = counters_[index * kSlots + (Fnv1a32(message) & (kSlots - 1))];

  uint64_t n;
  int64_t reset_at = c.reset_at.load(std::memory_order_acquire);
  if (reset_at > now_nanos) {
    n = c.count.fetch_add(1, std::memory_order_relaxed) + 1;
  } else if (c.reset_at.compare_exchange_strong(reset_at, now_nanos + kTickNanos,
                                                std::memory_order_acq_rel)) {
    // This entry opens the new window.
    c.count.store(1, std::memory_order_relaxed);
    n = 1;
  } else {
    // Another task opened the window first; count in it.
    n = c.count.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  return n <= kFirst || (n - kFirst) % kThereafter == 0;
}

}  // namespace brenvoll::log::detail
