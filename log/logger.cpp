#include "log/logger.h"

#include "utils/atomic_shared.h"

namespace brenvoll::log {
namespace {

using detail::CurrentLoggers;

// One pointer for both, so a reader never sees a new Logger with an old Sugar.
// Never destroyed: threads may still log while the process exits.
utils::AtomicShared<const CurrentLoggers>& CurrentSlot() {
  static auto* slot = new utils::AtomicShared<const CurrentLoggers>();
  return *slot;
}

}  // namespace

std::shared_ptr<const CurrentLoggers> detail::LoadCurrent() { return CurrentSlot().load(); }

const CurrentLogger Logger{};
const CurrentSugar Sugar{};

std::shared_ptr<StructuredLogger> CurrentLogger::load() const {
  auto c = CurrentSlot().load();
  return c ? c->logger : nullptr;
}

std::shared_ptr<KeyValueLogger> CurrentSugar::load() const {
  auto c = CurrentSlot().load();
  return c ? c->sugar : nullptr;
}

void SetLogger(std::shared_ptr<StructuredLogger> logger) {
  auto c = std::make_shared<CurrentLoggers>();
  c->sugar = logger ? std::make_shared<KeyValueLogger>(logger) : nullptr;
  c->logger = std::move(logger);
  CurrentSlot().store(std::move(c));
}

}  // namespace brenvoll::log
