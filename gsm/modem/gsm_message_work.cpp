// The message thread's own work, started once no line is outstanding and no owner holds the engine: the
// initialisation after the opening or a restart, the delivery confirmation and the reads of announced
// messages.
#include "gsm/modem/gsm.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "gsm/platform/str_utils.h"

namespace gsm {

bool TvqGsm::MessageWorkRunning() const {
  return opening_.NotifyReading || opening_.ConfirmOutstanding || opening_.QueueToken != 0;
}

void TvqGsm::ServePendingWork() {
  // Out of step nothing can go out; the engine's return to step serves the work.
  if (!InStep()) return;
  PendingNotify next;
  bool confirm = false;
  uint64_t initToken = 0;
  bool pushed = false;
  {
    MutexLock lock(stateMutex_);
    if (MessageWorkRunning() || syncOps_ > 0) return;
    const uint64_t waiting = opening_.InitWaiting;
    const bool operationUnderWay =
        std::any_of(opening_.Stack.begin(), opening_.Stack.end(), [waiting](const StackEntry& e) {
          return e.State != kStateIdle && !IsCollectingState(e.State) && e.Token != waiting;
        });
    if (operationUnderWay) return;
    // The opening's initialisation goes out once the modem has been found in step: a text entry that an
    // earlier process left open, or answers to that process's lines, would take its lines.
    if (opening_.InitWaiting != 0 && !opening_.Synchronised) {
      lock.Unlock();
      Resynchronise(true);
      return;
    }
    // First: the reads and the confirmation need the modem set up (again).
    if (opening_.InitWaiting != 0) {
      initToken = std::exchange(opening_.InitWaiting, 0);
      opening_.InitAgain = false;
    } else if (opening_.InitAgain) {
      opening_.InitAgain = false;
      initToken = ++nextToken_;
      opening_.Stack.push_back({kStateInit, initToken});
      pushed = true;
    } else if (opening_.PendingConfirms > 0) {
      --opening_.PendingConfirms;
      opening_.ConfirmOutstanding = true;
      confirm = true;
    } else if (!opening_.PendingNotifies.empty()) {
      next = std::move(opening_.PendingNotifies.front());
      opening_.PendingNotifies.pop_front();
      opening_.NotifyReading = true;
      // From now on an announcement of the same message is merged into this read.
      opening_.Read.Line = next.Line;
      opening_.Read.Across = next.Across;
    } else {
      return;
    }
    if (initToken != 0) {
      opening_.QueueToken = initToken;
      opening_.QueueState = kStateInit;
      // In the same step as the restart is taken: a start-up line of its burst seen before the queue starts
      // is then no second restart.
      opening_.InitEnded = false;
      // Whether the modem echoes is learnt afresh from this run's ATE0: a restarted one echoes again.
      opening_.EchoOff = false;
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
  return opening_.ConfirmOutstanding;
}

void TvqGsm::ConfirmLineEnded() {
  bool held = false;
  {
    MutexLock lock(stateMutex_);
    if (!opening_.ConfirmOutstanding) return;
    opening_.ConfirmOutstanding = false;
    held = std::exchange(opening_.QueueHeld, false);
    if (!opening_.NotifyReading) messageWorkDone_.Set();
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
    if (opening_.PendingConfirms == 0 || opening_.ConfirmOutstanding || syncOps_ > 0) return;
  }
  const int pos = QueuePos();
  if (pos >= 0 && pos < QueueCount()) {
    const TATQueueEntry next = QueueEntry(pos);
    if (next.Object >= 0 && ActiveDriver()->Command(next.Object).Sequence > 1) return;
  }
  {
    MutexLock lock(stateMutex_);
    if (opening_.PendingConfirms == 0 || opening_.ConfirmOutstanding) return;
    --opening_.PendingConfirms;
    opening_.ConfirmOutstanding = true;
    opening_.QueueHeld = true;
    messageWorkDone_.Reset();
  }
  if (SendGroupNoWait(idSMSDirectConfirm)) return;
  // Nothing went out, so the queue goes on by itself.
  MutexLock lock(stateMutex_);
  opening_.ConfirmOutstanding = false;
  opening_.QueueHeld = false;
  if (!opening_.NotifyReading) messageWorkDone_.Set();
}

void TvqGsm::StartNotifyRead(const PendingNotify& Pending) {
  const uint64_t token = PushStateToken(kStateReading);
  bool refresh = false;
  {
    MutexLock lock(stateMutex_);
    opening_.QueueToken = token;
    opening_.QueueState = kStateReading;
    opening_.Read = NotifyRead{};
    opening_.Read.Line = Pending.Line;
    opening_.Read.Mem = GetField(Pending.Line, 1);
    opening_.Read.Index = StrToIntDef(GetField(Pending.Line, 2), 1);
    opening_.Read.Across = Pending.Across;
    incomingSms_.Reset();
    refresh = Pending.Across && (opening_.Read.Mem == "ME" || opening_.Read.Mem == "MT");
    if (refresh) {
      // The modem numbers the phone's messages after the SIM's: the SIM's capacity is the offset.
      readMem_ = "SM";
      opening_.Read.Mem = "ME";
      opening_.Read.Refreshing = true;
    }
  }
  ClearQueue();
  if (refresh) QueueGroup(idSetSMSMem);
  if (QueueCount() == 0) {
    {
      MutexLock lock(stateMutex_);
      opening_.Read.Refreshing = false;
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
    if (opening_.Read.Index > opening_.Read.Offset) opening_.Read.Index -= opening_.Read.Offset;
    line = opening_.Read.Line;
    mem = opening_.Read.Mem;
    index = opening_.Read.Index;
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
    if (!opening_.NotifyReading) return;
    refreshing = opening_.Read.Refreshing;
  }
  const bool failed = TvqCustomATProcessor::IsErrorReply(Reply);
  if (refreshing && Line.CommandId == idSetSMSMem) {
    const bool refreshed = !failed && ParseMemoryStatus(Reply.Raw, true);
    {
      MutexLock lock(stateMutex_);
      opening_.Read.Refreshing = false;
      if (refreshed && readMemTotal_ > 0) opening_.Read.Offset = readMemTotal_;
    }
    QueueNotifyReadSteps();
    return;
  }
  if (Line.CommandId != idSMSReadPDU || failed) return;
  std::optional<TvqPduSms> sms = TakeReadReply(Reply.Raw);
  if (!sms) return;
  MutexLock lock(stateMutex_);
  opening_.Read.Sms = std::move(*sms);
}

void TvqGsm::FinishNotifyRead() {
  std::string mem;
  int32_t index = 0;
  TvqPduSms sms(true);
  {
    MutexLock lock(stateMutex_);
    if (!opening_.NotifyReading) return;
    opening_.NotifyReading = false;
    mem = opening_.Read.Mem;
    index = opening_.Read.Index;
    sms = opening_.Read.Sms;
    if (!opening_.ConfirmOutstanding) messageWorkDone_.Set();
  }
  if (OnSmsReceived) OnSmsReceived(this, mem, index, &sms);
}

}  // namespace gsm
