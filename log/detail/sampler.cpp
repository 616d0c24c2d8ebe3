#include "log/detail/sampler.h"

#include <cstring>

namespace brenvoll::log::detail {
namespace {

// Each thread remembers the hashes of the messages it logged last. A call site logs
// the same text again and again, and comparing its bytes with a copy takes a
// fraction of the time that hashing them byte by byte does. Found by the text's
// address, trusted only when the bytes are the same.
struct CachedHash {
  static constexpr size_t kMaxText = 112;
  const char* data = nullptr;
  uint32_t size = 0;
  uint32_t hash = 0;
  char text[kMaxText];
};
constexpr size_t kCachedHashes = 16;
thread_local CachedHash t_hashes[kCachedHashes];

// Compares eight bytes at a time; the last word may overlap the one before it.
bool SameBytes(const char* a, const char* b, size_t n) {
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

uint32_t MessageHash(std::string_view message) {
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

}  // namespace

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
