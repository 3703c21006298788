// A reference to an object that other threads call while it is attached. Detaching (or replacing) it
// returns only once no other thread is inside a call made through the reference, so the object may be
// freed right after; the thread that detaches never waits for its own calls.
#pragma once

#include <utility>

#include "gsm/platform/active_calls.h"
#include "gsm/platform/mutex.h"

namespace gsm {

template <typename T>
class InUsePtr {
 public:
  // The object for the length of one call: while it lives, detaching the object waits.
  class Use {
   public:
    Use() = default;
    Use(Use&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), target_(std::exchange(other.target_, nullptr)) {}
    Use& operator=(Use&&) = delete;
    ~Use() {
      if (owner_ != nullptr) owner_->calls_.Leave(target_);
    }

    T* get() const { return target_; }
    T* operator->() const { return target_; }
    T& operator*() const { return *target_; }
    explicit operator bool() const { return target_ != nullptr; }

   private:
    friend class InUsePtr;
    Use(InUsePtr* owner, T* target) : owner_(owner), target_(target) {}

    InUsePtr* owner_ = nullptr;
    T* target_ = nullptr;
  };

  InUsePtr() = default;
  InUsePtr(const InUsePtr&) = delete;
  InUsePtr& operator=(const InUsePtr&) = delete;

  // The object attached now, for comparing; calling it through this pointer is not covered.
  T* Get() const {
    MutexLock lock(calls_.Lock());
    return target_;
  }

  // The object attached now, held for a call; empty when none is attached.
  Use Enter() {
    MutexLock lock(calls_.Lock());
    if (target_ == nullptr) return Use();
    calls_.Enter(target_);
    return Use(this, target_);
  }

  // Attaches target in place of the object attached now, which no call through this reference reaches
  // any more, and waits until no other thread is inside it.
  void Set(T* target) {
    MutexLock lock(calls_.Lock());
    T* previous = std::exchange(target_, target);
    if (previous != nullptr && previous != target) WaitUnusedLocked(previous);
  }

  // Detaches target if it is the one attached (a removal notice may name another object); true when it was.
  bool Clear(T* target) {
    MutexLock lock(calls_.Lock());
    if (target == nullptr || target_ != target) return false;
    target_ = nullptr;
    WaitUnusedLocked(target);
    return true;
  }

 private:
  void WaitUnusedLocked(T* target) GSM_REQUIRES(calls_.Lock()) {
    calls_.WaitOthersLeft([target](T* called) { return called == target; });
  }

  ActiveCalls<T*> calls_;
  T* target_ GSM_GUARDED_BY(calls_.Lock()) = nullptr;
};

}  // namespace gsm
