#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "gsm/comm/component.h"
#include "gsm/platform/mutex.h"
#include "gsm/platform/window_message.h"

namespace gsm {

// A window message handler; an edit's handler can be replaced (hooked) and given back.
using TWndMethod = std::function<void(TMessage& Msg)>;

// What an IO component needs of an edit control used as its terminal: a window handle, a replaceable
// message handler and a way to deliver messages through it. Concrete edits (the debug terminal's memo)
// implement WndProc, the edit's own handling of WM_CHAR and EM_REPLACESEL; they must be safe to use from
// the port's message thread as well as the owner thread.
class TCustomEdit : public TComponent {
 public:
  TCustomEdit();

  TWndMethod WindowProc() const;
  void SetWindowProc(TWndMethod handler);

  // The edit's window handle, made on first use; never 0.
  uintptr_t Handle();
  bool HandleAllocated() const { return handle_.load() != 0; }

  // Delivers a message through the current handler and returns its result.
  intptr_t Perform(uint32_t msg, uintptr_t wParam, intptr_t lParam);

 protected:
  virtual void WndProc(TMessage& Msg) = 0;

 private:
  mutable Mutex mutex_;
  TWndMethod windowProc_ GSM_GUARDED_BY(mutex_);  // called without it
  std::atomic<uintptr_t> handle_{0};
};

}  // namespace gsm
