#include "gsm/comm/msg_thread.h"

#include "gsm/comm/custom_comm.h"
#include "gsm/platform/registered_messages.h"

namespace gsm {
namespace {
const uint32_t kCommEventMessage = RegisterWindowMessage("qeCommMsgComEvent");
const uint32_t kQuitCommEventMessage = RegisterWindowMessage("qeCommMsgQuitComEvent");
}  // namespace

uint32_t CommEventMessage() {
  return kCommEventMessage;
}
uint32_t QuitCommEventMessage() {
  return kQuitCommEventMessage;
}

TMsgThread::TMsgThread(TvqCustomComm* comm) : comm_(comm), queue_(std::make_shared<ThreadMessageQueue>()) {
  Start([this] { Run(); });
}

TMsgThread::~TMsgThread() {
  Stop();
  Join();
}

void TMsgThread::Stop() {
  RequestEnd();
  // A full queue must not swallow the quit: the end request alone also ends the loop at its next message.
  queue_->Post(kQuitCommEventMessage, 0, 0);
}

void TMsgThread::Run() {
  if (comm_ == nullptr) return;
  while (!Terminated()) {
    TMsg msg;
    if (!queue_->Get(msg, kFirstRegisteredMessage, kLastRegisteredMessage)) continue;
    if (Terminated() || !comm_->Active() || msg.message == kQuitCommEventMessage) return;
    // Messages for windows would go to their window procedures; this thread has no windows.
    if (msg.hwnd != 0 || msg.message != kCommEventMessage) continue;
    if (comm_->UseMainThread) {
      comm_->HandOver(msg);
    } else {
      comm_->HandleCommEvent(msg);
    }
  }
}

}  // namespace gsm
