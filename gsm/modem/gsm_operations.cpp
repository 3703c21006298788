// The owner thread's operations and their claim on the engine: reading, sending and deleting messages, the
// memory, battery, signal and PIN queries and raw lines.
#include "gsm/modem/gsm.h"

#include <optional>
#include <utility>

#include "gsm/platform/codepage_1251.h"
#include "gsm/platform/date_time.h"
#include "gsm/platform/str_utils.h"
#include "gsm/platform/tick.h"

namespace gsm {
TvqGsm::SyncOp::SyncOp(TvqGsm& Gsm) : gsm_(Gsm) {
  const uint32_t start = GetTickCount();
  // Never set: a slice's wait on it services the owner context and then lets the claim be tried again.
  WaitableEvent slice{EventReset::Manual};
  for (;;) {
    // Out of step no line of the claim could go out.
    const bool inStep = gsm_.InStep();
    {
      MutexLock lock(gsm_.stateMutex_);
      if (inStep && !gsm_.MessageWorkRunning() && gsm_.opening_.InitWaiting == 0) {
        ++gsm_.syncOps_;
        claimed_ = true;
        return;
      }
    }
    if (TicksSince(start, GetTickCount()) >= gsm_.TimeOut() || !gsm_.IsOpen()) {
      gsm_.LogMessage(dlDetail, "Busy: the modem did not become free");
      return;
    }
    // A queue of the owner's own (the initialisation, a send) ends without setting the event, and its reply
    // timer fires in the owner context: wait a whole slice for it, servicing that context.
    WaitableEvent* event = gsm_.messageWorkDone_.Wait(0) ? &slice : &gsm_.messageWorkDone_;
    gsm_.WaitReply(event, kWaitSliceMs);
  }
}

TvqGsm::SyncOp::~SyncOp() {
  if (!claimed_) return;
  {
    MutexLock lock(gsm_.stateMutex_);
    --gsm_.syncOps_;
  }
  gsm_.ServePendingWork();
}

void TvqGsm::SetNewSmsMode(TgsmNewSmsMode Value) {
  {
    MutexLock lock(stateMutex_);
    if (newSmsMode_ == Value) return;
    newSmsMode_ = Value;
  }
  if (!IsOpen()) return;
  SyncOp op(*this);
  if (op.Claimed()) ExecuteCommand(Value == nsmSkipSave ? idSMSNotifyDirect : idSMSNotifyEnable);
}

TvqPduSms TvqGsm::ReadSms(int32_t Index) {
  return ReadSmsSlot(Index).Sms;
}

TvqGsm::SmsRead TvqGsm::ReadSmsSlot(int32_t Index) {
  SyncOp op(*this);
  {
    MutexLock lock(stateMutex_);
    incomingSms_.Reset();
    if (readMem_.empty()) readMem_ = "SM";
    if (op.Claimed()) smsId_ = Index;
  }
  SmsRead result;
  if (!op.Claimed()) return result;
  const uint64_t token = PushStateToken(kStateReading);
  const bool answered = ExecuteCommand(idSMSReadPDU);
  const TATReply last = LastReply();
  if (answered && !IsErrorReply(last)) {
    ReplyFault fault = ReplyFault::None;
    if (std::optional<TvqPduSms> sms = TakeReadReply(last.Raw, &fault)) {
      result.Slot = SlotRead::Message;
      result.Sms = std::move(*sms);
    } else if (fault == ReplyFault::NoHead && OnlyFinalAnswer(last)) {
      result.Slot = SlotRead::Empty;
    }
  } else if (last.Complete && IsErrorReply(last) && IsInvalidIndexReply(last.Raw)) {
    result.Slot = SlotRead::Empty;
  }
  RemoveState(token);
  return result;
}

bool TvqGsm::OnlyFinalAnswer(const TATReply& Reply) {
  // Text of any other kind in a reply without the head is a read reply damaged on the line, no empty slot.
  if (Reply.CommandIndex < 0) return false;
  const std::string line = DecodeCommand(ActiveDriver()->Command(Reply.CommandIndex).Command);
  return ParseDeviceTextReply(Reply.Raw, line).empty();
}

bool TvqGsm::ParseReadReply(const std::string& Raw) {
  return TakeReadReply(Raw).has_value();
}

std::optional<TvqPduSms> TvqGsm::TakeReadReply(const std::string& Raw, ReplyFault* Fault) {
  std::vector<std::string> lines = SplitLines(Trim(Raw));
  for (std::string& line : lines)
    line = Trim(line);
  ReplyResult<TvqPduSms> read = DecodeSmsReadReply(Raw);
  if (Fault != nullptr) *Fault = read.Fault();
  // An empty slot answers without the head; anything else that is refused is worth a line.
  if (!read && read.Fault() != ReplyFault::NoHead) LogRefused(read.Fault(), Raw);
  MutexLock lock(stateMutex_);
  readReplyLines_ = std::move(lines);
  if (!read) {
    incomingSms_.Reset();
    return std::nullopt;
  }
  incomingSms_ = *read;
  return incomingSms_;
}

bool TvqGsm::SendSms(const std::u16string& Number, const std::u16string& Text, bool StatusReport) {
  TvqPduSms sms(false);
  sms.SetNumber(WideToAnsi(Number));
  sms.Split = true;
  sms.SetText(Text);
  sms.SetTimeStamp(ToDateTime(LocalNow()));
  sms.SetStatusReportRequest(StatusReport);
  return SendPdu(sms);
}

bool TvqGsm::SendPdu(TvqPduSms& Sms) {
  int32_t reference = 0;
  {
    MutexLock lock(stateMutex_);
    reference = messageReference_++;
  }
  SyncOp op(*this);
  if (!op.Claimed()) return false;
  const uint64_t token = PushStateToken(kStateSending);
  {
    MutexLock lock(stateMutex_);
    opening_.QueueToken = token;
    opening_.QueueState = kStateSending;
    opening_.SendParts.clear();
  }
  ClearQueue();
  Sms.SetSmsc("");  // the modem's own service centre
  Sms.Incoming = false;
  Sms.SetReference(reference);
  if (Sms.Split) {
    for (int32_t part = 1; part <= Sms.PartsCount; ++part) {
      Sms.SetPartNumber(part);
      QueuePart(Sms);
    }
  } else {
    QueuePart(Sms);
  }
  // The queue's first line goes out from StartQueue itself, unless there is none or the port has closed by
  // then. While the claim is held no other line can go out, so a new line generation is this queue's.
  const uint64_t before = LineGeneration();
  StartQueue();
  return LineGeneration() != before;
}

void TvqGsm::QueuePart(TvqPduSms& Sms) {
  const std::string pdu = Sms.EncodePdu();
  {
    MutexLock lock(stateMutex_);
    smsPdu_ = pdu;
    smsLen_ = static_cast<int32_t>(pdu.size() / 2) - 1;  // octets without the service-centre octet
    opening_.PendingPdus.push_back({pdu, ++nextPduId_});
  }
  QueueGroup(idSendSMSPdu);
  const int end = QueueCount();
  MutexLock lock(stateMutex_);
  opening_.SendParts.push_back({nextPduId_, end});
}

void TvqGsm::DropUnsentPdus(int FailedEntry) {
  // The part whose line failed and the parts after it were never sent: a later "sent" notice must not
  // take their PDUs for its own.
  MutexLock lock(stateMutex_);
  for (const SendPart& part : opening_.SendParts) {
    if (part.QueueEnd <= FailedEntry) continue;
    std::erase_if(opening_.PendingPdus, [&part](const PendingPdu& p) { return p.Id == part.PduId; });
  }
  opening_.SendParts.clear();
}

bool TvqGsm::DeleteSms(int32_t Index) {
  SyncOp op(*this);
  if (!op.Claimed()) return false;
  {
    MutexLock lock(stateMutex_);
    smsId_ = Index;
  }
  return ExecuteCommand(idSMSDelete) && !IsErrorReply(LastReply());
}

TvqGsm::MemorySelection TvqGsm::SelectSmsMemory() {
  SyncOp op(*this);
  if (!op.Claimed() || !ExecuteCommand(idSetSMSMem)) return MemorySelection::Refused;
  const TATReply last = LastReply();
  if (IsErrorReply(last)) return MemorySelection::Refused;
  return ParseMemoryStatus(last.Raw, true) ? MemorySelection::Counted : MemorySelection::Selected;
}

bool TvqGsm::UpdateSmsMemory() {
  return SelectSmsMemory() == MemorySelection::Counted;
}

bool TvqGsm::UpdateBatteryStatus() {
  SyncOp op(*this);
  if (!op.Claimed() || !ExecuteCommand(idGetBatteryStatus)) return false;
  const TATReply last = LastReply();
  if (IsErrorReply(last) || last.CommandIndex < 0) return false;
  return ParseBatteryStatus(last.Raw, ActiveDriver()->Command(last.CommandIndex));
}

bool TvqGsm::UpdateSignalStatus() {
  SyncOp op(*this);
  if (!op.Claimed() || !ExecuteCommand(idGetSignalStatus)) return false;
  const TATReply last = LastReply();
  if (IsErrorReply(last) || last.CommandIndex < 0) return false;
  return ParseSignalStatus(last.Raw, ActiveDriver()->Command(last.CommandIndex));
}

bool TvqGsm::UpdatePINStatus() {
  {
    MutexLock lock(stateMutex_);
    pinStatus_ = "ERROR";
  }
  SyncOp op(*this);
  if (!op.Claimed()) return false;
  {
    MutexLock lock(stateMutex_);
    cutHead_.clear();
  }
  if (!ExecuteCommand(idGetPINStatus)) return false;
  const std::optional<std::string> status = PinStatusOf(LastReply());
  if (!status) return false;
  MutexLock lock(stateMutex_);
  pinStatus_ = *status;
  return true;
}

std::string TvqGsm::GetPINStatus() {
  UpdatePINStatus();
  return PINStatus();
}

bool TvqGsm::SendLineWait(const std::string& Line) {
  SyncOp op(*this);
  return op.Claimed() && SendCommandWait(Line);
}

}  // namespace gsm
