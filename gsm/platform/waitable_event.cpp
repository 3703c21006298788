#include "gsm/platform/waitable_event.h"

#include <chrono>

#include "gsm/platform/tick.h"

namespace gsm {

WaitableEvent::WaitableEvent(EventReset reset, bool initiallySet) : reset_(reset), set_(initiallySet) {}

void WaitableEvent::Set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

void WaitableEvent::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool WaitableEvent::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool WaitableEvent::Wait(uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  auto isSet = [this] { return set_; };
  bool signalled = timeoutMs == kInfinite
                       ? (changed_.wait(lock, isSet), true)
                       : changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet);
  if (signalled && reset_ == EventReset::Auto) set_ = false;
  return signalled;
}

}  // namespace gsm
