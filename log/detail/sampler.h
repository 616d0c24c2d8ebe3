// Per-level, per-message sampling: in each one-second window a message slot lets its
// first 100 entries through, then every 100th. Lock-free; safe from any thread: a slot's
// window and count change together in one atomic step, so every entry is counted in
// exactly one window.
#ifndef BRENVOLL_LOG_DETAIL_SAMPLER_H_
#define BRENVOLL_LOG_DETAIL_SAMPLER_H_

#include <algorithm>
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
  // reading, any value. The first entry of a slot, and the first after its window
  // ended, opens a window that ends one second after its reading rounded up to a
  // quantum of 256 ns, far below the default clock's scheduler tick. An entry whose
  // reading lies before the window's end, as another task's may, counts in it. Levels
  // outside debug…fatal are not sampled.
  bool Admit(Level level, std::string_view message, int64_t now_nanos);

 private:
  // A slot is one word: the low kCountBits hold the count (0 before the slot's first
  // entry), the rest the window's start, signed, in quanta of 2^kCountBits ns, which
  // covers every int64_t reading. Past kFirst + kThereafter the count goes round
  // kFirst + 1 … kFirst + kThereafter: the decision that the whole count would give, in
  // 8 bits, without a limit.
  static constexpr int kCountBits = 8;
  static constexpr int64_t kQuantumNanos = int64_t{1} << kCountBits;
  static constexpr uint64_t kCountMask = (uint64_t{1} << kCountBits) - 1;
  static constexpr uint64_t kLastCount = kFirst + kThereafter;
  static_assert(kLastCount <= kCountMask);
  static_assert(kTickNanos % kQuantumNanos == 0);
  static constexpr int64_t kTickQuanta = kTickNanos / kQuantumNanos;
  static constexpr int64_t kLastQuantum = INT64_MAX >> kCountBits;

  // The slot after one more entry read at `now_nanos`.
  static uint64_t Next(uint64_t slot, int64_t now_nanos);

  static constexpr int kLevels = 7;
  std::unique_ptr<std::atomic<uint64_t>[]> slots_;  // kLevels * kSlots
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

[[gnu::always_inline]] inline uint64_t Sampler::Next(uint64_t slot, int64_t now_nanos) {
  const int64_t now = now_nanos >> kCountBits;  // rounded down
  const uint64_t count = slot & kCountMask;
  if (count != 0 && now < (static_cast<int64_t>(slot) >> kCountBits) + kTickQuanta) {
    return count == kLastCount ? slot - (kThereafter - 1) : slot + 1;
  }
  // Rounded up, so that no window is shorter than a second. The last quantum is left
  // out; a window opened within a second of the end of the range never ends either way.
  const int64_t start = std::min(now + ((now_nanos & kCountMask) != 0), kLastQuantum);
  return static_cast<uint64_t>(start) << kCountBits | 1;
}

[[gnu::always_inline]] inline bool Sampler::Admit(Level level, std::string_view message,
                                                  int64_t now_nanos) {
  const int index = static_cast<int>(level) - static_cast<int>(Level::kDebug);
  if (index < 0 || index >= kLevels) return true;
  std::atomic<uint64_t>& slot = slots_[index * kSlots + (MessageHash(message) & (kSlots - 1))];

  // One load and one compare-and-swap unless another task changes the slot between
  // them; then the swap hands back the word it found and the entry counts again.
  uint64_t seen = slot.load(std::memory_order_relaxed);
  uint64_t next;
  do {
    next = Next(seen, now_nanos);
  } while (!slot.compare_exchange_weak(seen, next, std::memory_order_relaxed));
  const uint64_t count = next & kCountMask;
  return count <= kFirst || count == kLastCount;
}

}  // namespace brenvoll::log::detail

#endif  // BRENVOLL_LOG_DETAIL_SAMPLER_H_
