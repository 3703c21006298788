/*
 * Arms or kills a window timer whenever the enabled flag or the handler changes, all under one
 * mutex. The window calls back into WndProc, which runs the handler on the thread that created the
 * timer.
 */
#include "gsm/comm/timer.h"

namespace gsm {

TvqTimer::TvqTimer() : window_([this] { WndProc(); }) {}

TvqTimer::~TvqTimer() {
  MutexLock lock(mutex_);
  // Disarms the window timer while the object is still whole.
  enabled_ = false;
  UpdateTimerLocked();
}

uint32_t TvqTimer::Interval() const {
  MutexLock lock(mutex_);
  return interval_;
}

void TvqTimer::SetInterval(uint32_t ms) {
  MutexLock lock(mutex_);
  interval_ = ms;
}

bool TvqTimer::Enabled() const {
  MutexLock lock(mutex_);
  return enabled_;
}

void TvqTimer::SetEnabled(bool enabled) {
  MutexLock lock(mutex_);
  if (enabled == enabled_) return;
  enabled_ = enabled;
  UpdateTimerLocked();
}

TNotifyEvent TvqTimer::OnTimer() const {
  MutexLock lock(mutex_);
  return onTimer_;
}

void TvqTimer::SetOnTimer(TNotifyEvent handler) {
  MutexLock lock(mutex_);
  onTimer_ = std::move(handler);
  UpdateTimerLocked();
}

void TvqTimer::UpdateTimer() {
  MutexLock lock(mutex_);
  UpdateTimerLocked();
}

void TvqTimer::UpdateTimerLocked() {
  window_.Kill();
  // Armed only with a non-zero interval, enabled and a handler set; an interval of 0 leaves it
  // off.
  if (interval_ != 0 && enabled_ && onTimer_) window_.Set(interval_);
}

void TvqTimer::Timer() {
  TNotifyEvent handler;
  {
    MutexLock lock(mutex_);
    if (!enabled_) return;
    // The handler is copied under the lock and called once it is released.
    handler = onTimer_;
  }
  if (handler) handler(this);
}

void TvqTimer::WndProc() {
  try {
    Timer();
  } catch (...) {
    // The owner thread's loop must go on whatever the handler does, and it has nobody to report to.
  }
}

}  // namespace gsm
