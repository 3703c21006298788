/*
 * Keeps a bounded deque of messages under one mutex. Post stamps each message with the tick count,
 * appends it and wakes every waiter. Get takes out the first message in its number range, or else
 * waits on the condition variable until the message arrives or the deadline passes.
 */
#include "gsm/platform/thread_message_queue.h"

#include <algorithm>
#include <chrono>

namespace gsm {

bool ThreadMessageQueue::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  {
    MutexLock lock(mutex_);
    if (messages_.size() >= capacity_) return false;
    messages_.push_back(
        TMsg{.hwnd = 0, .message = message, .wParam = wParam, .lParam = lParam, .time = GetTickCount()});
  }
  // Every waiter is woken because each may filter a different range, and waking only one could
  // reach a thread that does not want the message.
  posted_.NotifyAll();
  return true;
}

bool ThreadMessageQueue::Get(TMsg& msg, uint32_t first, uint32_t last, uint32_t timeoutMs) {
  const bool any = first == 0 && last == 0;
  auto matches = [&](const TMsg& m) { return any || (m.message >= first && m.message <= last); };
  // The deadline is fixed once, so a wake-up for a message outside the range does not lengthen the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  MutexLock lock(mutex_);
  for (;;) {
    auto it = std::find_if(messages_.begin(), messages_.end(), matches);
    if (it != messages_.end()) {
      msg = *it;
      messages_.erase(it);
      return true;
    }
    if (timeoutMs == kInfinite) {
      posted_.Wait(mutex_);
    } else if (!posted_.WaitUntil(mutex_, deadline)) {
      return false;
    }
  }
}

size_t ThreadMessageQueue::Count() const {
  MutexLock lock(mutex_);
  return messages_.size();
}

}  // namespace gsm
