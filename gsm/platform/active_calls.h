// The calls other threads are making into objects that a holder lets go of. The holder enters a call of an
// object while it finds the object under the lock here, and leaves it when the call ends; letting an object
// go waits until no other thread is inside a call of it, so the object may be freed right after. A thread
// never waits for its own calls, which may nest. The holder guards its own state with the same lock, so that
// finding an object and entering a call of it are one step.
#pragma once

#include <iterator>
#include <thread>
#include <vector>

#include "gsm/platform/mutex.h"

namespace gsm {

template <typename Key>
class ActiveCalls {
 public:
  ActiveCalls() = default;
  ActiveCalls(const ActiveCalls&) = delete;
  ActiveCalls& operator=(const ActiveCalls&) = delete;

  Mutex& Lock() const GSM_RETURN_CAPABILITY(mutex_) { return mutex_; }

  // The calling thread is inside a call of key from now on.
  void Enter(const Key& key) GSM_REQUIRES(mutex_) { calls_.push_back(Call{std::this_thread::get_id(), key}); }

  // The calling thread's newest call of key has ended.
  void Leave(const Key& key) GSM_EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      const std::thread::id self = std::this_thread::get_id();
      for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
        if (it->Thread == self && it->Target == key) {
          calls_.erase(std::next(it).base());
          break;
        }
      }
    }
    left_.NotifyAll();
  }

  // Waits until no other thread is inside a call of a key that which accepts; the lock is let go meanwhile.
  template <typename Which>
  void WaitOthersLeft(Which which) GSM_REQUIRES(mutex_) {
    while (OtherInside(which))
      left_.Wait(mutex_);
  }

 private:
  struct Call {
    std::thread::id Thread;
    Key Target;
  };

  template <typename Which>
  bool OtherInside(Which& which) const GSM_REQUIRES(mutex_) {
    const std::thread::id self = std::this_thread::get_id();
    for (const Call& call : calls_) {
      if (call.Thread != self && which(call.Target)) return true;
    }
    return false;
  }

  mutable Mutex mutex_;
  CondVar left_;
  std::vector<Call> calls_ GSM_GUARDED_BY(mutex_);
};

}  // namespace gsm
