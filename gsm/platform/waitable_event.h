#pragma once

#include <cstdint>

#include "gsm/platform/mutex.h"
#include "gsm/platform/tick.h"

namespace gsm {

enum class EventReset { Manual, Auto };

// A Windows-style event. A manual-reset event stays set until Reset; an auto-reset event lets one waiter
// through and clears itself.
class WaitableEvent {
 public:
  explicit WaitableEvent(EventReset reset = EventReset::Manual, bool initiallySet = false);

  void Set();
  void Reset();
  bool IsSet() const;

  // True when the event was (or became) set within timeoutMs; kInfinite waits without a limit.
  bool Wait(uint32_t timeoutMs);

 private:
  const EventReset reset_;
  mutable Mutex mutex_;
  CondVar changed_;
  bool set_ GSM_GUARDED_BY(mutex_);
};

}  // namespace gsm
