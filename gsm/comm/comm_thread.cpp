#include "gsm/comm/comm_thread.h"

#include <cerrno>

#include "gsm/comm/custom_comm.h"
#include "gsm/comm/msg_thread.h"
#include "gsm/platform/comm_api.h"
#include "gsm/platform/debug_output.h"
#include "gsm/platform/last_error.h"
#include "gsm/platform/tick.h"

namespace gsm {
namespace {
// How long the thread waits before it posts again to a full queue.
constexpr uint32_t kPostRetryMs = 1;
}  // namespace

TCommThread::TCommThread(TvqCustomComm* comm, std::shared_ptr<ThreadMessageQueue> messages)
    : comm_(comm), portHandle_(comm->Handle()), messages_(std::move(messages)) {
  Start([this] { Run(); });
}

TCommThread::~TCommThread() {
  Stop();
  Join();
}

void TCommThread::Stop() {
  RequestEnd();
  WakeCommEvent(portHandle_);
}

void TCommThread::Run() {
  if (portHandle_ == INVALID_HANDLE_VALUE) return;
  do {
    uint32_t events = 0;
    const bool waited = WaitCommEvent(portHandle_, events);
    if (Terminated()) {
      OutputDebugString("BREAK ...");
      return;
    }
    if (!waited) {
      const int error = GetLastError();
      OutputDebugString("111 ...");
      // A handle closed meanwhile means the port is gone already; anything else drops it.
      if (error != EBADF) comm_->CloseInternal(false);
      return;
    }
    if (events != 0) Post(events);
  } while (!Terminated() && comm_->Active());
}

void TCommThread::Post(uint32_t events) {
  while (!Terminated() && comm_->IsOpen()) {
    if (messages_->Post(CommEventMessage(), events, 0)) return;
    Sleep(kPostRetryMs);
  }
}

}  // namespace gsm
