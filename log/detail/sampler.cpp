/*
 * The sampler's byte hash and its slot table.
 */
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

// Value-initialised: each slot starts at zero, count 0, no window.
Sampler::Sampler() : slots_(std::make_unique<std::atomic<uint64_t>[]>(kLevels * kSlots)) {}

}  // namespace brenvoll::log::detail
