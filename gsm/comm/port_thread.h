#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "gsm/platform/waitable_event.h"

namespace gsm {

// What the port's two threads share: an owned, joinable thread whose body lets no exception out (it would
// end the process), an end request, and an event set once the body has ended. The object may be destroyed
// on its own thread (the wait thread that drops the port): the thread is then let go instead of joined,
// and it touches nothing of the object once its body has returned.
class PortThread {
 public:
  PortThread(const PortThread&) = delete;
  PortThread& operator=(const PortThread&) = delete;

  std::thread::id ThreadId() const { return thread_.get_id(); }
  bool Finished() const { return state_->finished.IsSet(); }
  // Set once the body has ended.
  WaitableEvent& FinishedEvent() const { return state_->finished; }
  // Waits until the body has ended; on the thread itself it returns at once.
  void Join();

 protected:
  PortThread();
  // Derived classes ask their thread to end and join it first: the body uses their members.
  ~PortThread();

  // Starts the thread; called last in the derived constructor, once the body has all it needs.
  void Start(std::function<void()> body);
  void RequestEnd() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }

 private:
  // What the thread still touches after its body: it outlives an object destroyed on the thread.
  struct State {
    WaitableEvent finished{EventReset::Manual};
  };

  std::atomic<bool> terminated_{false};
  const std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace gsm
