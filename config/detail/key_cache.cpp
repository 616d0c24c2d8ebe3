#include "config/detail/key_cache.h"

#include <array>
#include <cstring>

#include "utils/unicode.h"

namespace brenvoll::config::detail {
namespace {

constexpr size_t kEntries = 64;  // a power of two
constexpr size_t kProbes = 4;    // places a key may take, from its hash on
// A longer key is made afresh at every call rather than kept.
constexpr size_t kMaxKeptKey = 128;

uint64_t Load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

uint32_t Load4(const char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// The last bytes of a key (at most eight) as one word that holds every one of them,
// read in place: copying them to the stack first costs more than the rest of the hash.
[[gnu::always_inline]] inline uint64_t Tail(const char* p, size_t n) {
  if (n >= 8) return Load8(p + n - 8);
  if (n >= 4) return Load4(p) | uint64_t{Load4(p + n - 4)} << 32;
  if (n == 0) return 0;
  auto b = [p](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
  return b(0) | b(n / 2) << 8 | b(n - 1) << 16;
}

// Keys are short: eight bytes at a time, no library call.
uint64_t KeyHash(std::string_view key) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15u;
  const char* p = key.data();
  size_t n = key.size();
  uint64_t h = n;
  for (; n > 16; p += 8, n -= 8) h = (h ^ Load8(p)) * kMul;
  // The last one or two words multiplied side by side; the top bits are the best mixed.
  uint64_t head = n > 8 ? Load8(p) : 0;
  uint64_t tail = n > 8 ? Load8(p + n - 8) : Tail(p, n);
  return ((h ^ head) * kMul + (tail ^ 0x5851F42D4C957F2Du) * 0xC2B2AE3D27D4EB4Fu) >> 32;
}

bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const char *p = a.data(), *q = b.data();
  size_t n = a.size();
  for (; n > 8; p += 8, q += 8, n -= 8) {
    if (Load8(p) != Load8(q)) return false;
  }
  return Tail(p, n) == Tail(q, n);
}

void Fill(KeyEntry& e, std::string_view k, uint64_t h) {
  e.used = true;
  e.hash = h;
  e.key.assign(k);
  e.folded = utils::MapCase(k, utils::Case::kFold);
  e.env = utils::MapCase(k, utils::Case::kUpper);
  e.env_named = true;
  for (char& c : e.env) {
    if (c == '.') c = '_';
    if (c == '=' || c == '\0') e.env_named = false;
  }
  e.stamp = 0;
}

// One thread's entries: a key has kProbes places from its hash on.
struct KeyTable {
  std::array<KeyEntry, kEntries> entries;
  KeyEntry spare;   // a key too long to keep
  size_t turn = 0;  // which place of a full run is taken next
};

}  // namespace

KeyEntry& KeyFor(std::string_view key) {
  thread_local KeyTable table;
  if (key.size() > kMaxKeptKey) {
    Fill(table.spare, key, 0);
    return table.spare;
  }
  const uint64_t hash = KeyHash(key);
  const size_t home = hash & (kEntries - 1);
  KeyEntry* unused = nullptr;
  for (size_t i = 0; i < kProbes; ++i) {
    KeyEntry& e = table.entries[(home + i) & (kEntries - 1)];
    if (e.hash == hash && e.used && SameKey(e.key, key)) return e;
    if (!e.used && !unused) unused = &e;
  }
  KeyEntry& e = unused ? *unused : table.entries[(home + table.turn++ % kProbes) & (kEntries - 1)];
  Fill(e, key, hash);
  return e;
}

}  // namespace brenvoll::config::detail
