#include "gsm/platform/thread_message_queue.h"

#include <algorithm>
#include <chrono>

namespace gsm {

bool ThreadMessageQueue::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  {
    std::lock_guard lock(mutex_);
    if (messages_.size() >= capacity_) return false;
    messages_.push_back(
        TMsg{.hwnd = 0, .message = message, .wParam = wParam, .lParam = lParam, .time = GetTickCount()});
  }
  posted_.notify_all();
  return true;
}

bool ThreadMessageQueue::Get(TMsg& msg, uint32_t first, uint32_t last, uint32_t timeoutMs) {
  const bool any = first == 0 && last == 0;
  auto matching = [&] {
    return std::find_if(messages_.begin(), messages_.end(),
                        [&](const TMsg& m) { return any || (m.message >= first && m.message <= last); });
  };
  std::unique_lock lock(mutex_);
  auto ready = [&] { return matching() != messages_.end(); };
  if (timeoutMs == kInfinite) {
    posted_.wait(lock, ready);
  } else if (!posted_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return false;
  }
  auto it = matching();
  msg = *it;
  messages_.erase(it);
  return true;
}

size_t ThreadMessageQueue::Count() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

}  // namespace gsm
