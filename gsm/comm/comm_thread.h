#pragma once

#include <memory>

#include "gsm/comm/port_thread.h"
#include "gsm/platform/handle_table.h"
#include "gsm/platform/thread_message_queue.h"

namespace gsm {

class TvqCustomComm;

// The port's wait thread: waits for serial events and posts each non-empty mask to the message thread. A
// failed wait drops the port.
class TCommThread : public PortThread {
 public:
  TCommThread(TvqCustomComm* comm, std::shared_ptr<ThreadMessageQueue> messages);
  ~TCommThread();

  THandle PortHandle() const { return portHandle_; }

  // Asks the thread to end: the end request, then a wake of its pending wait.
  void Stop();

 private:
  void Run();
  void Post(uint32_t events);

  TvqCustomComm* const comm_;
  const THandle portHandle_;
  const std::shared_ptr<ThreadMessageQueue> messages_;
};

}  // namespace gsm
