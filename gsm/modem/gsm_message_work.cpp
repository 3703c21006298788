// The message thread's own work, started once no line is outstanding and no owner holds the engine: the
// initialisation after the opening or a restart, the delivery confirmation and the reads of announced
// messages.
#include "gsm/modem/gsm.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "gsm/platform/str_utils.h"

namespace gsm {
void TvqGsm::ServePendingWork() {
  PendingNotify next;
  bool confirm = false;
  uint64_t initToken = 0;
  bool pushed = false;
  {
    MutexLock lock(stateMutex_);
    if (notifyReading_ || confirmOutstanding_ || syncOps_ > 0 || queueToken_ != 0) return;
    const uint64_t waiting = initWaiting_;
    const bool operationUnderWay =
        std::any_of(stateStack_.begin(), stateStack_.end(), [waiting](const StackEntry& e) {
          return e.State != kStateIdle && !IsCollectingState(e.State) && e.Token != waiting;
        });
    if (operationUnderWay) return;
    // First: the reads and the confirmation need the modem set up (again).
    if (initWaiting_ != 0) {
      initToken = std::exchange(initWaiting_, 0);
      restartPending_ = false;
    } else if (restartPending_) {
      restartPending_ = false;
      initToken = ++nextToken_;
      stateStack_.push_back({kStateInit, initToken});
      pushed = true;
    } else if (pendingConfirms_ > 0) {
      --pendingConfirms_;
      confirmOutstanding_ = true;
      confirm = true;
    } else if (!pendingNotifies_.empty()) {
      next = std::move(pendingNotifies_.front());
      pendingNotifies_.pop_front();
      notifyReading_ = true;
      // From now on an announcement of the same message is merged into this read.
      notifyRead_.Line = next.Line;
      notifyRead_.Across = next.Across;
    } else {
      return;
    }
    if (initToken != 0) {
      queueToken_ = initToken;
      queueState_ = kStateInit;
      // In the same step as the restart is taken: a start-up line of its burst seen before the queue starts
      // is then no second restart.
      initEnded_ = false;
    } else {
      messageWorkDone_.Reset();
    }
  }
  if (initToken != 0) {
    if (pushed) FireChangeState(1);
    StartInitQueue(initToken);
  } else if (!confirm) {
    StartNotifyRead(next);
  } else if (!SendGroupNoWait(idSMSDirectConfirm)) {
    ConfirmLineEnded();
  }
}

bool TvqGsm::ConfirmOutstanding() const {
  MutexLock lock(stateMutex_);
  return confirmOutstanding_;
}

void TvqGsm::ConfirmLineEnded() {
  bool held = false;
  {
    MutexLock lock(stateMutex_);
    if (!confirmOutstanding_) return;
    confirmOutstanding_ = false;
    held = std::exchange(queueHeld_, false);
    if (!notifyReading_) messageWorkDone_.Set();
  }
  if (held) {
    ResumeQueue();
  } else {
    ServePendingWork();
  }
}

void TvqGsm::ConfirmBetweenLines() {
  {
    MutexLock lock(stateMutex_);
    // An owner's claim keeps its lines together; it serves the confirmation when it ends.
    if (pendingConfirms_ == 0 || confirmOutstanding_ || syncOps_ > 0) return;
  }
  const int pos = QueuePos();
  if (pos >= 0 && pos < QueueCount()) {
    const TATQueueEntry next = QueueEntry(pos);
    if (next.Object >= 0 && ActiveDriver()->Command(next.Object).Sequence > 1) return;
  }
  {
    MutexLock lock(stateMutex_);
    if (pendingConfirms_ == 0 || confirmOutstanding_) return;
    --pendingConfirms_;
    confirmOutstanding_ = true;
    queueHeld_ = true;
    messageWorkDone_.Reset();
  }
  if (SendGroupNoWait(idSMSDirectConfirm)) return;
  // Nothing went out, so the queue goes on by itself.
  MutexLock lock(stateMutex_);
  confirmOutstanding_ = false;
  queueHeld_ = false;
  if (!notifyReading_) messageWorkDone_.Set();
}

void TvqGsm::StartNotifyRead(const PendingNotify& Pending) {
  const uint64_t token = PushStateToken(kStateReading);
  bool refresh = false;
  {
    MutexLock lock(stateMutex_);
    queueToken_ = token;
    queueState_ = kStateReading;
    notifyRead_ = NotifyRead{};
    notifyRead_.Line = Pending.Line;
    notifyRead_.Mem = GetField(Pending.Line, 1);
    notifyRead_.Index = StrToIntDef(GetField(Pending.Line, 2), 1);
    notifyRead_.Across = Pending.Across;
    incomingSms_.Reset();
    refresh = Pending.Across && (notifyRead_.Mem == "ME" || notifyRead_.Mem == "MT");
    if (refresh) {
      // The modem numbers the phone's messages after the SIM's: the SIM's capacity is the offset.
      readMem_ = "SM";
      notifyRead_.Mem = "ME";
      notifyRead_.Refreshing = true;
    }
  }
  ClearQueue();
  if (refresh) QueueGroup(idSetSMSMem);
  if (QueueCount() == 0) {
    {
      MutexLock lock(stateMutex_);
      notifyRead_.Refreshing = false;
    }
    QueueNotifyReadSteps();
  }
  StartQueue();
}

void TvqGsm::QueueNotifyReadSteps() {
  std::string line;
  std::string mem;
  int32_t index = 0;
  {
    MutexLock lock(stateMutex_);
    if (notifyRead_.Index > notifyRead_.Offset) notifyRead_.Index -= notifyRead_.Offset;
    line = notifyRead_.Line;
    mem = notifyRead_.Mem;
    index = notifyRead_.Index;
    readMem_ = mem;
    smsId_ = index;
  }
  LogMessageFmt(dlDetail, "Sms Notify: %s mem: %s, id: %u", {line, mem, static_cast<uint32_t>(index)});
  // The announced memory is selected first: the read would otherwise take whichever was selected last.
  QueueGroup(idSetSMSMem);
  QueueGroup(idSMSReadPDU);
}

void TvqGsm::ContinueNotifyRead(const TATCommand& Line, const TATReply& Reply) {
  bool refreshing = false;
  {
    MutexLock lock(stateMutex_);
    if (!notifyReading_) return;
    refreshing = notifyRead_.Refreshing;
  }
  const bool failed = TvqCustomATProcessor::IsErrorReply(Reply);
  if (refreshing && Line.CommandId == idSetSMSMem) {
    const bool refreshed = !failed && ParseMemoryStatus(Reply.Raw, true);
    {
      MutexLock lock(stateMutex_);
      notifyRead_.Refreshing = false;
      if (refreshed && readMemTotal_ > 0) notifyRead_.Offset = readMemTotal_;
    }
    QueueNotifyReadSteps();
    return;
  }
  if (Line.CommandId != idSMSReadPDU || failed) return;
  std::optional<TvqPduSms> sms = TakeReadReply(Reply.Raw);
  if (!sms) return;
  MutexLock lock(stateMutex_);
  notifyRead_.Sms = std::move(*sms);
}

void TvqGsm::FinishNotifyRead() {
  std::string mem;
  int32_t index = 0;
  TvqPduSms sms(true);
  {
    MutexLock lock(stateMutex_);
    if (!notifyReading_) return;
    notifyReading_ = false;
    mem = notifyRead_.Mem;
    index = notifyRead_.Index;
    sms = notifyRead_.Sms;
    if (!confirmOutstanding_) messageWorkDone_.Set();
  }
  if (OnSmsReceived) OnSmsReceived(this, mem, index, &sms);
}

}  // namespace gsm
