#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "gsm/platform/handle_table.h"
#include "gsm/platform/thread_message_queue.h"

namespace gsm {

class TvqCustomComm;

// The port's wait thread: waits for serial events and posts each non-empty mask to the message thread. A
// failed wait drops the port.
class TCommThread {
 public:
  TCommThread(TvqCustomComm* comm, std::shared_ptr<ThreadMessageQueue> messages);
  ~TCommThread();

  TCommThread(const TCommThread&) = delete;
  TCommThread& operator=(const TCommThread&) = delete;

  THandle PortHandle() const { return portHandle_; }
  std::thread::id ThreadId() const { return thread_.get_id(); }

  // Asks the thread to end: the end request, then a wake of its pending wait.
  void Stop();
  bool Finished() const { return finished_.load(); }
  void Join();

 private:
  void Execute();
  void Run();
  void Post(uint32_t events);

  TvqCustomComm* const comm_;
  const THandle portHandle_;
  const std::shared_ptr<ThreadMessageQueue> messages_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace gsm
