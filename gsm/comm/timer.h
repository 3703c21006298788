#pragma once

#include <cstdint>

#include "gsm/comm/custom_log_file.h"
#include "gsm/platform/mutex.h"
#include "gsm/platform/window_timer.h"

namespace gsm {

// A timer driven by its own hidden window, which belongs to the thread that creates it: OnTimer runs only
// there, while that thread services its context. Enabled, Interval and OnTimer may be written from any
// thread; a request made on one thread takes effect at once for the other.
class TvqTimer : public TObject {
 public:
  static constexpr uint32_t kDefaultIntervalMs = 1000;

  TvqTimer();
  ~TvqTimer() override;

  // Takes effect the next time the timer is armed.
  uint32_t Interval() const;
  void SetInterval(uint32_t ms);

  bool Enabled() const;
  void SetEnabled(bool enabled);

  TNotifyEvent OnTimer() const;
  void SetOnTimer(TNotifyEvent handler);

  // Kills the window timer and sets it again when it should run.
  void UpdateTimer();

  const OwnerContext& Owner() const { return window_.Owner(); }

 protected:
  // Calls OnTimer when enabled.
  virtual void Timer();

 private:
  void UpdateTimerLocked() GSM_REQUIRES(mutex_);
  void WndProc();

  mutable Mutex mutex_;
  uint32_t interval_ GSM_GUARDED_BY(mutex_) = kDefaultIntervalMs;
  bool enabled_ GSM_GUARDED_BY(mutex_) = true;
  TNotifyEvent onTimer_ GSM_GUARDED_BY(mutex_);  // called without it
  WindowTimer window_;
};

}  // namespace gsm
