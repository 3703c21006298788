/*
 * The event is a flag under a mutex with a condition variable. Set wakes every waiter. Wait loops
 * until the flag is set or the deadline passes, and an auto-reset event clears the flag for the
 * waiter that gets through.
 */
#include "gsm/platform/waitable_event.h"

#include <chrono>

#include "gsm/platform/tick.h"

namespace gsm {

WaitableEvent::WaitableEvent(EventReset reset, bool initiallySet) : reset_(reset), set_(initiallySet) {}

void WaitableEvent::Set() {
  {
    MutexLock lock(mutex_);
    set_ = true;
  }
  // All waiters wake, but with auto-reset only the first to take the lock sees set_ and clears it,
  // so the others wait again.
  changed_.NotifyAll();
}

void WaitableEvent::Reset() {
  MutexLock lock(mutex_);
  set_ = false;
}

bool WaitableEvent::IsSet() const {
  MutexLock lock(mutex_);
  return set_;
}

bool WaitableEvent::Wait(uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  MutexLock lock(mutex_);
  while (!set_) {
    if (timeoutMs == kInfinite) {
      changed_.Wait(mutex_);
    } else if (!changed_.WaitUntil(mutex_, deadline)) {
      break;
    }
  }
  // set_ is read again after a time-out, so a Set that arrives at the deadline still counts.
  const bool signalled = set_;
  if (signalled && reset_ == EventReset::Auto) set_ = false;
  return signalled;
}

}  // namespace gsm
