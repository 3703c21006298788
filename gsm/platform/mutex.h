// The library's mutex and scoped lock, annotated so that Clang's -Wthread-safety checks which lock guards
// which field. Under GCC the annotations vanish and the types are thin wrappers over std::mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#if defined(__clang__)
#define GSM_TSA(x) __attribute__((x))
#else
#define GSM_TSA(x)
#endif

#define GSM_CAPABILITY(name) GSM_TSA(capability(name))
#define GSM_SCOPED_CAPABILITY GSM_TSA(scoped_lockable)
#define GSM_GUARDED_BY(m) GSM_TSA(guarded_by(m))
#define GSM_PT_GUARDED_BY(m) GSM_TSA(pt_guarded_by(m))
#define GSM_REQUIRES(...) GSM_TSA(requires_capability(__VA_ARGS__))
#define GSM_EXCLUDES(...) GSM_TSA(locks_excluded(__VA_ARGS__))
#define GSM_ACQUIRE(...) GSM_TSA(acquire_capability(__VA_ARGS__))
#define GSM_RELEASE(...) GSM_TSA(release_capability(__VA_ARGS__))
#define GSM_TRY_ACQUIRE(...) GSM_TSA(try_acquire_capability(__VA_ARGS__))
#define GSM_ASSERT_CAPABILITY(m) GSM_TSA(assert_capability(m))
#define GSM_RETURN_CAPABILITY(m) GSM_TSA(lock_returned(m))
#define GSM_ACQUIRED_AFTER(...) GSM_TSA(acquired_after(__VA_ARGS__))
// Only where a comment beside it says why the analysis cannot follow the code.
#define GSM_NO_THREAD_SAFETY_ANALYSIS GSM_TSA(no_thread_safety_analysis)

namespace gsm {

class GSM_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() GSM_ACQUIRE() { m_.lock(); }
  void unlock() GSM_RELEASE() { m_.unlock(); }
  bool try_lock() GSM_TRY_ACQUIRE(true) { return m_.try_lock(); }

  // Tells the analysis that the caller holds the lock where it cannot see it (a callback of a locked scope).
  void AssertHeld() const GSM_ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex m_;
};

// A scoped lock that can let go for a while (to call out, or to do slow work) and take the lock again.
class GSM_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) GSM_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~MutexLock() GSM_RELEASE() {
    if (owns_) m_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() GSM_RELEASE() {
    m_.unlock();
    owns_ = false;
  }
  void Lock() GSM_ACQUIRE() {
    m_.lock();
    owns_ = true;
  }

 private:
  Mutex& m_;
  bool owns_ = true;
};

// A condition variable for Mutex: each wait lets go of the lock while it blocks and holds it again when it
// returns. Wait in a loop on the state you need; a wake may be spurious.
class CondVar {
 public:
  void Wait(Mutex& m) GSM_REQUIRES(m) {
    std::unique_lock<std::mutex> lock(m.m_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // False when the time ran out.
  bool WaitFor(Mutex& m, uint32_t ms) GSM_REQUIRES(m) {
    return WaitUntil(m, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
  }
  bool WaitUntil(Mutex& m, std::chrono::steady_clock::time_point deadline) GSM_REQUIRES(m) {
    std::unique_lock<std::mutex> lock(m.m_, std::adopt_lock);
    const bool woken = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace gsm
