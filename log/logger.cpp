#include "log/logger.h"

#include <atomic>

namespace brenvoll::log {
namespace {

struct Current {
  std::shared_ptr<StructuredLogger> logger;
  std::shared_ptr<KeyValueLogger> sugar;
};

// One pointer for both, so a reader never sees a new Logger with an old Sugar.
// Never destroyed: threads may still log while the process exits.
std::atomic<std::shared_ptr<const Current>>& CurrentSlot() {
  static auto* slot = new std::atomic<std::shared_ptr<const Current>>();
  return *slot;
}

}  // namespace

const CurrentLogger Logger{};
const CurrentSugar Sugar{};

std::shared_ptr<StructuredLogger> CurrentLogger::load() const {
  auto c = CurrentSlot().load(std::memory_order_acquire);
  return c ? c->logger : nullptr;
}

std::shared_ptr<KeyValueLogger> CurrentSugar::load() const {
  auto c = CurrentSlot().load(std::memory_order_acquire);
  return c ? c->sugar : nullptr;
}

void SetLogger(std::shared_ptr<StructuredLogger> logger) {
  auto c = std::make_shared<Current>();
  c->sugar = logger ? std::make_shared<KeyValueLogger>(logger) : nullptr;
  c->logger = std::move(logger);
  CurrentSlot().store(std::move(c), std::memory_order_release);
}

}  // namespace brenvoll::log
