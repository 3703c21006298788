/*
 * Gives each edit a window handle on first use and routes messages through a replaceable handler
 * that starts as the edit's own WndProc. Perform copies the handler under the mutex and calls it
 * outside, so a handler may replace itself.
 */
#include "gsm/comm/custom_edit.h"

namespace gsm {
namespace {
// Starts above zero, so a handle taken from it is never 0 and HandleAllocated can use 0 for none.
std::atomic<uintptr_t> nextWindowHandle{0x10000};
}

TCustomEdit::TCustomEdit() : windowProc_([this](TMessage& msg) { WndProc(msg); }) {}

TWndMethod TCustomEdit::WindowProc() const {
  MutexLock lock(mutex_);
  return windowProc_;
}

void TCustomEdit::SetWindowProc(TWndMethod handler) {
  MutexLock lock(mutex_);
  windowProc_ = std::move(handler);
}

uintptr_t TCustomEdit::Handle() {
  uintptr_t expected = 0;
  handle_.compare_exchange_strong(expected, nextWindowHandle.fetch_add(1));
  return handle_.load();
}

intptr_t TCustomEdit::Perform(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  TMessage message{.Msg = msg, .WParam = wParam, .LParam = lParam, .Result = 0};
  if (TWndMethod handler = WindowProc()) handler(message);
  return message.Result;
}

}  // namespace gsm
