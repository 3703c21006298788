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

TMsgThread::TMsgThread(TvqCustomComm* comm)
    : comm_(comm), queue_(std::make_shared<ThreadMessageQueue>()), thread_([this] { Execute(); }) {}

TMsgThread::~TMsgThread() {
  Stop();
  Join();
}

void TMsgThread::Stop() {
  terminated_.store(true);
  // A full queue must not swallow the quit: the end request alone also ends the loop at its next message.
  queue_->Post(kQuitCommEventMessage, 0, 0);
}

void TMsgThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TMsgThread::Execute() {
  // Nothing may escape a thread body: it would end the process.
  try {
    Run();
  } catch (...) {
  }
  finished_.store(true);
}

void TMsgThread::Run() {
  if (comm_ == nullptr) return;
  while (!terminated_.load()) {
    TMsg msg;
    if (!queue_->Get(msg, kFirstRegisteredMessage, kLastRegisteredMessage)) continue;
    if (terminated_.load() || !comm_->Active() || msg.message == kQuitCommEventMessage) return;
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
