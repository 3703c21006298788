#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "gsm/platform/thread_message_queue.h"

namespace gsm {

class TvqCustomComm;

// The numbers of the port's two registered messages, registered when the library loads.
uint32_t CommEventMessage();
uint32_t QuitCommEventMessage();

// The port's message thread: takes each event mask the wait thread posts and runs the receive path for it.
class TMsgThread {
 public:
  explicit TMsgThread(TvqCustomComm* comm);
  ~TMsgThread();

  TMsgThread(const TMsgThread&) = delete;
  TMsgThread& operator=(const TMsgThread&) = delete;

  // The thread's queue; the wait thread posts to it.
  const std::shared_ptr<ThreadMessageQueue>& Queue() const { return queue_; }
  std::thread::id ThreadId() const { return thread_.get_id(); }

  // Asks the thread to end: the end request, then the quit message.
  void Stop();
  bool Finished() const { return finished_.load(); }
  void Join();

 private:
  void Execute();
  void Run();

  TvqCustomComm* const comm_;
  const std::shared_ptr<ThreadMessageQueue> queue_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace gsm
