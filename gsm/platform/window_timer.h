#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "gsm/platform/owner_context.h"

namespace gsm {

// The repeating timer with id 1 of a hidden window: it belongs to the thread that creates it, and its
// expiries run only there, while that thread services its context. Set and Kill may come from any thread;
// an expiry runs only if, when it is dispatched, the timer is still armed by the same Set, so a Kill or a
// re-arm made on another thread before the dispatch wins. It counts in the library's ticks (GetTickCount),
// so a test that drives the tick source drives the timer. Destroy it on its owner thread.
class WindowTimer {
 public:
  static constexpr int kTimerId = 1;

  explicit WindowTimer(std::function<void()> onExpiry);
  ~WindowTimer();

  WindowTimer(const WindowTimer&) = delete;
  WindowTimer& operator=(const WindowTimer&) = delete;

  // Arms or re-arms the timer; the count starts anew from now.
  void Set(uint32_t intervalMs);
  void Kill();
  bool Armed() const;

  const OwnerContext& Owner() const { return owner_; }

  struct State;

 private:
  OwnerContext owner_;
  std::shared_ptr<State> state_;
};

}  // namespace gsm
