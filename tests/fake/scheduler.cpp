// The scheduler: the virtual clock, the waits that move it, the tests'
// threads and the library's critical sections.
//
// The whole model is guarded by one mutex, taken by every entry point and
// held for the call, except while the call waits. Virtual time passes only
// when every thread that takes part (the test's own and each fake::Thread)
// waits: in Sleep, in a read with nothing to read, in a write to a device
// that takes no more, in Advance, for a critical section or in Thread::Join.
// The clock then moves to the earliest moment one of the waiters wakes,
// stopping at each moment a byte goes out so that a device answers at the
// time it heard its command. With one thread that is the old rule: a wait
// moves the clock at once.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>

#include "model.h"

namespace fake {
namespace detail {
namespace {

std::mutex& Mu() {
  static std::mutex mutex;
  return mutex;
}

std::condition_variable& Woken() {
  static std::condition_variable woken;
  return woken;
}

struct Waiter {
  std::function<uint64_t()> wakeAt;  // evaluated under the mutex
  std::function<void()> poke;        // after each byte that goes out meanwhile (may be empty)
  bool released = false;
  bool stalled = false;  // released because nothing could ever wake it
};

struct Scheduler {
  int running = 1;  // threads taking part that are not waiting
  std::list<Waiter*> waiters;
};

Scheduler& S() {
  static Scheduler scheduler;
  return scheduler;
}

// The lock this thread holds on the model, when it holds one.
thread_local std::unique_lock<std::mutex>* t_held = nullptr;

// Delivers what is due, releases every waiter whose moment has come and,
// when no thread is left running, moves the clock on.
void Settle() {
  bool released = false;
  auto release = [&](Waiter* w) {
    w->released = true;
    ++S().running;
    released = true;
  };
  for (;;) {
    DeliverDue();
    uint64_t next = kNever;
    for (auto it = S().waiters.begin(); it != S().waiters.end();) {
      const uint64_t at = (*it)->wakeAt();
      if (at <= M().now) {
        release(*it);
        it = S().waiters.erase(it);
      } else {
        next = std::min(next, at);
        ++it;
      }
    }
    if (S().running > 0 || S().waiters.empty()) break;
    const uint64_t out = NextOutgoingMs();
    if (out < next) {
      M().now = std::max(M().now, out);
      DeliverDue();
      for (Waiter* w : S().waiters)
        if (w->poke) w->poke();
      continue;
    }
    if (next == kNever) {  // every thread waits for something that will never come
      for (Waiter* w : S().waiters) {
        w->stalled = true;
        release(w);
      }
      S().waiters.clear();
      break;
    }
    M().now = next;
  }
  if (released) Woken().notify_all();
}

// Marks the calling thread as not running while `block` waits on something
// outside the clock (a thread to end), so virtual time can pass meanwhile.
void StepAside(std::unique_lock<std::mutex>& lock, const std::function<void()>& block) {
  --S().running;
  Settle();
  lock.unlock();
  block();
  lock.lock();
  ++S().running;
}

uintptr_t ThisThread() {
  static std::atomic<uintptr_t> next{1};
  thread_local uintptr_t id = next++;
  return id;
}

struct Section {
  uintptr_t owner = 0;
  int depth = 0;
  std::deque<uintptr_t> queue;  // threads waiting, first come first served
};

std::map<const void*, Section>& Sections() {
  static std::map<const void*, Section> sections;
  return sections;
}

Section* SectionOf(LPCRITICAL_SECTION section, const char* fn) {
  auto it = Sections().find(section);
  if (it != Sections().end()) return &it->second;
  M().violations.push_back(std::string(fn) + " on a section never initialised");
  return nullptr;
}

}  // namespace

Lock::Lock() {
  if (t_held) return;
  own_.emplace(Mu());
  t_held = &*own_;
}

Lock::~Lock() {
  if (!own_) return;
  Settle();
  t_held = nullptr;
}

bool WaitUntil(std::function<uint64_t()> wakeAt, std::function<void()> poke) {
  Waiter waiter{std::move(wakeAt), std::move(poke)};
  S().waiters.push_back(&waiter);
  --S().running;
  Settle();
  Woken().wait(*t_held, [&] { return waiter.released; });
  return !waiter.stalled;
}

void WaitFor(uint64_t ms) {
  const uint64_t until = M().now + ms;
  WaitUntil([until] { return until; });
}

void ResetScheduler() {
  S().waiters.clear();
  S().running = 1;
}

}  // namespace detail

using namespace detail;

uint64_t Now() {
  Lock lock;
  return M().now;
}

void Advance(uint64_t ms) {
  Lock lock;
  WaitFor(ms);
}

void SetTickBase(DWORD base) {
  Lock lock;
  M().tickBase = base;
}

Thread::Thread(std::function<void()> body) {
  {
    Lock lock;
    ++S().running;  // counted from now, so no time passes before it starts
  }
  thread_ = std::thread([body = std::move(body)] {
    body();
    Lock lock;
    --S().running;
  });
}

Thread::~Thread() {
  if (thread_.joinable()) Join();
}

void Thread::Join() {
  Lock lock;
  StepAside(*t_held, [this] { thread_.join(); });
}

}  // namespace fake

using namespace fake::detail;

void Sleep(DWORD milliseconds) {
  Lock lock;
  Record("Sleep", "", milliseconds);
  WaitFor(milliseconds);
}

DWORD GetTickCount() {
  Lock lock;
  return static_cast<DWORD>(M().tickBase + M().now);
}

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  Lock lock;
  Sections()[section] = Section{};
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  Lock lock;
  auto it = Sections().find(section);
  if (it == Sections().end() || it->second.owner != 0)
    M().violations.push_back("DeleteCriticalSection of a section unknown or owned");
  if (it != Sections().end()) Sections().erase(it);
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  Lock lock;
  Section* s = SectionOf(section, "EnterCriticalSection");
  if (!s) return;
  const uintptr_t me = ThisThread();
  if (s->owner == 0 || s->owner == me) {
    s->owner = me;
    ++s->depth;
    return;
  }
  // The owner hands the section over when it leaves (and counts this thread
  // as running again); until then this thread does not hold the clock back.
  s->queue.push_back(me);
  --S().running;
  Settle();
  Woken().wait(*t_held, [&] { return s->owner == me; });
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  Lock lock;
  Section* s = SectionOf(section, "TryEnterCriticalSection");
  if (!s) return FALSE;
  const uintptr_t me = ThisThread();
  if (s->owner != 0 && s->owner != me) return FALSE;
  s->owner = me;
  ++s->depth;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  Lock lock;
  Section* s = SectionOf(section, "LeaveCriticalSection");
  if (!s) return;
  if (s->owner != ThisThread() || s->depth == 0) {
    M().violations.push_back("LeaveCriticalSection by a thread that does not own it");
    return;
  }
  if (--s->depth > 0) return;
  s->owner = 0;
  if (s->queue.empty()) return;
  s->owner = s->queue.front();
  s->queue.pop_front();
  s->depth = 1;
  ++S().running;
  Woken().notify_all();
}
