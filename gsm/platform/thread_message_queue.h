#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "gsm/platform/mutex.h"
#include "gsm/platform/tick.h"

namespace gsm {

// A message in a thread's queue.
struct TMsg {
  uintptr_t hwnd = 0;  // 0: a thread message
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  uint32_t time = 0;
};

// A thread's own message queue: any thread posts, the owning thread gets. Bounded like the system's, so a
// post to a full queue fails and the sender decides whether to retry.
class ThreadMessageQueue {
 public:
  static constexpr size_t kDefaultCapacity = 10000;

  explicit ThreadMessageQueue(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // False when the queue is full.
  bool Post(uint32_t message, uintptr_t wParam, intptr_t lParam);

  // Waits for the first message whose number lies in [first, last] (both 0: any message) and takes it out of
  // the queue; false when none came within timeoutMs.
  bool Get(TMsg& msg, uint32_t first, uint32_t last, uint32_t timeoutMs = kInfinite);

  size_t Count() const;

 private:
  const size_t capacity_;
  mutable Mutex mutex_;
  CondVar posted_;
  std::deque<TMsg> messages_ GSM_GUARDED_BY(mutex_);
};

}  // namespace gsm
