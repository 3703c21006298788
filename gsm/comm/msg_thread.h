#pragma once

#include <memory>

#include "gsm/comm/port_thread.h"
#include "gsm/platform/thread_message_queue.h"

namespace gsm {

class TvqCustomComm;

// The numbers of the port's two registered messages, registered when the library loads.
uint32_t CommEventMessage();
uint32_t QuitCommEventMessage();

// The port's message thread: takes each event mask the wait thread posts and runs the receive path for it.
class TMsgThread : public PortThread {
 public:
  explicit TMsgThread(TvqCustomComm* comm);
  ~TMsgThread();

  // The thread's queue; the wait thread posts to it.
  const std::shared_ptr<ThreadMessageQueue>& Queue() const { return queue_; }

  // Asks the thread to end: the end request, then the quit message.
  void Stop();

 private:
  void Run();

  TvqCustomComm* const comm_;
  const std::shared_ptr<ThreadMessageQueue> queue_;
};

}  // namespace gsm
