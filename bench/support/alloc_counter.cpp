#include "bench/support/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

// Each thread counts in a slot of its own with a plain load and store: the locked add
// per allocation that a shared counter takes was a tenth of the profile of a decode of
// 200 allocations, so the side of a comparison that allocates more paid for the
// counting. The total sums the slots of the threads alive and what ended threads counted.
struct Slot {
  std::atomic<long> count{0};  // written by its own thread only
  Slot* prev = nullptr;
  Slot* next = nullptr;
  bool linked = false;
};

std::mutex g_mu;
Slot* g_slots = nullptr;  // guarded by g_mu, as is every slot's place in the list
long g_ended = 0;         // guarded by g_mu

thread_local Slot t_slot;
thread_local bool t_ended = false;

// At the end of a thread: its count goes to g_ended and its slot out of the list.
struct Unlinker {
  ~Unlinker() {
    std::lock_guard lock(g_mu);
    g_ended += t_slot.count.load(std::memory_order_relaxed);
    if (t_slot.prev) t_slot.prev->next = t_slot.next;
    if (t_slot.next) t_slot.next->prev = t_slot.prev;
    if (g_slots == &t_slot) g_slots = t_slot.next;
    t_slot.linked = false;
    t_ended = true;
  }
};

void Count() {
  Slot& s = t_slot;
  if (s.linked) [[likely]] {
    s.count.store(s.count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return;
  }
  std::lock_guard lock(g_mu);
  if (t_ended) {  // allocated while the thread ends, after its slot left the list
    ++g_ended;
    return;
  }
  // The thread's first allocation. Registering the unlinker allocates with malloc, not
  // through operator new.
  static thread_local Unlinker unlinker;
  s.next = g_slots;
  if (g_slots) g_slots->prev = &s;
  g_slots = &s;
  s.linked = true;
  s.count.store(1, std::memory_order_relaxed);
}

}  // namespace

void* operator new(std::size_t n) {
  Count();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace brenvoll::bench {

long AllocationCount() {
  std::lock_guard lock(g_mu);
  long n = g_ended;
  for (const Slot* s = g_slots; s != nullptr; s = s->next) {
    n += s->count.load(std::memory_order_relaxed);
  }
  return n;
}

}  // namespace brenvoll::bench
