#include "log/logger.h"

#include <algorithm>
#include <mutex>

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

// Above every int8_t level: with no logger, every entry is dropped before it loads one.
constexpr int kNoLevel = 128;

std::atomic<int> detail::g_current_min_level{kNoLevel};

void SetLogger(std::shared_ptr<StructuredLogger> logger) {
  // While the pair is replaced, a task may use the old logger or the new one: the
  // level stays at the lower of the two, so that neither drops an entry the logger in
  // use would write. A task that has loaded the new pair sees at least that lower level.
  static std::mutex* mu = new std::mutex;  // never destroyed, like the slot
  std::lock_guard lock(*mu);
  const int level = logger ? logger->min_level_.load(std::memory_order_relaxed) : kNoLevel;
  auto& current = detail::g_current_min_level;
  current.store(std::min(current.load(), level));
  auto c = std::make_shared<CurrentLoggers>();
  c->sugar = logger ? std::make_shared<KeyValueLogger>(logger) : nullptr;
  c->logger = std::move(logger);
  CurrentSlot().store(std::move(c));
  current.store(level);
}

}  // namespace brenvoll::log
