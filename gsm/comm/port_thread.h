#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace gsm {

// What the port's two threads share: an owned, joinable thread whose body lets no exception out (it would
// end the process), an end request, and a flag set once the body has ended.
class PortThread {
 public:
  PortThread(const PortThread&) = delete;
  PortThread& operator=(const PortThread&) = delete;

  std::thread::id ThreadId() const { return thread_.get_id(); }
  bool Finished() const { return finished_.load(); }
  // Waits until the body has ended; on the thread itself it returns at once.
  void Join();

 protected:
  PortThread() = default;
  // Derived classes ask their thread to end and join it first: the body uses their members.
  ~PortThread();

  // Starts the thread; called last in the derived constructor, once the body has all it needs.
  void Start(std::function<void()> body);
  void RequestEnd() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }

 private:
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace gsm
