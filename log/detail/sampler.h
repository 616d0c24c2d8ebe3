// Per-level, per-message sampling: in each one-second window a message slot lets its
// first 100 entries through, then every 100th. Lock-free; safe from any thread.
#ifndef BRENVOLL_LOG_DETAIL_SAMPLER_H_
#define BRENVOLL_LOG_DETAIL_SAMPLER_H_

#include <atomic>
#include <cstdint>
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

}  // namespace brenvoll::log::detail

#endif  // BRENVOLL_LOG_DETAIL_SAMPLER_H_
