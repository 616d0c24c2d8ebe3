// Per-level, per-message sampling: in each one-second window a message slot lets its
// first 100 entries through, then every 100th. Lock-free; safe from any thread.
#ifndef BRENVOLL_LOG_DETAIL_SAMPLER_H_
#define BRENVOLL_LOG_DETAIL_SAMPLER_H_

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "log/level.h"

namespace brenvoll::log::detail {

// 32-bit FNV-1a of the bytes.
uint32_t Fnv1a32(std::string_view bytes);

class Sampler {
 public:
  static constexpr int kSlots = 4096;
  static constexpr uint64_t kFirst = 100;
  static constexpr uint64_t kThereafter = 100;
  static constexpr int64_t kTickNanos = 1'000'000'000;

  Sampler();

  // Counts the entry and tells whether it is written. `now_nanos` is a monotonic
  // reading. Levels outside debug…fatal are not sampled.
  bool Admit(Level level, std::string_view message, int64_t now_nanos);

 private:
  struct Counter {
    std::atomic<int64_t> reset_at{0};  // end of the current window
    std::atomic<uint64_t> count{0};
  };
  static constexpr int kLevels = 7;
  std::unique_ptr<Counter[]> counters_;  // kLevels * kSlots
};

// Inline below: every entry that passes the level comes this way.

// Each thread remembers the hashes of the messages it logged last. A call site logs
// the same text again and again, and comparing its bytes with a copy takes a
// fraction of the time that hashing them byte by byte does. Found by the text's
// address, trusted only when the bytes are the same.
struct CachedHash {
  static constexpr size_t kMaxText = 112;
  const char* data = nullptr;
  uint32_t size = 0;
  uint32_t hash = 0;
  char text[kMaxText] = {};
};
inline constexpr size_t kCachedHashes = 16;
// Constant-initialised, so it is reached without a thread-local init call.
inline constinit thread_local CachedHash t_hashes[kCachedHashes];

// Compares eight bytes at a time; the last word may overlap the one before it.
inline bool SameBytes(const char* a, const char* b, size_t n) {
  if (n < 8) return std::memcmp(a, b, n) == 0;
  const auto word = [](const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  for (size_t i = 0; i + 8 < n; i += 8) {
    if (word(a + i) != word(b + i)) return false;
  }
  return word(a + n - 8) == word(b + n - 8);
}

inline uint32_t MessageHash(std::string_view message) {
  if (message.size() > CachedHash::kMaxText || message.empty()) return Fnv1a32(message);
  CachedHash& c = t_hashes[(reinterpret_cast<uintptr_t>(message.data()) >> 4) % kCachedHashes];
  if (c.data == message.data() && c.size == message.size() &&
      SameBytes(c.text, message.data(), message.size())) {
    return c.hash;
  }
  c.data = message.data();
  c.size = static_cast<uint32_t>(message.size());
  c.hash = Fnv1a32(message);
  std::memcpy(c.text, message.data(), message.size());
  return c.hash;
}

[[gnu::always_inline]] inline bool Sampler::Admit(Level level, std::string_view message,
                                                  int64_t now_nanos) {
  const int index = static_cast<int>(level) - static_cast<int>(Level::kDebug);
  if (index < 0 || index >= kLevels) return true;
  Counter& c = counters_[index * kSlots + (MessageHash(message) & (kSlots - 1))];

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

#endif  // BRENVOLL_LOG_DETAIL_SAMPLER_H_
