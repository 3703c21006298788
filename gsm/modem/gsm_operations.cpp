// The modem component's announcements and its SMS, memory, battery, signal and PIN operations.
#include "gsm/modem/gsm.h"

#include <algorithm>
#include <utility>

#include "gsm/platform/codepage_1251.h"
#include "gsm/platform/date_time.h"
#include "gsm/platform/str_utils.h"

namespace gsm {
namespace {

constexpr size_t kCrLfLength = 2;
// Longer received lines are neither start-up lines nor the echo of a line of ours.
constexpr size_t kMaxWatchedLine = 256;

// What modems send when they come up; the two with a head also answer their own query.
constexpr std::string_view kStartUpLines[] = {"RDY",          "^SYSSTART",  "+CFUN: 1",
                                              "+CPIN: READY", "Call Ready", "SMS Ready"};

uint8_t CollectingState(int code) {
  switch (code) {
    case TvqGsm::kCodeSmsSent:
      return TvqGsm::kStateCollectSent;
    case TvqGsm::kCodeGsmError:
      return TvqGsm::kStateCollectError;
    case TvqGsm::kCodeSmsNotify:
      return TvqGsm::kStateCollectNotify;
    case TvqGsm::kCodeRing:
      return TvqGsm::kStateCollectRing;
    case TvqGsm::kCodeListItem:
      return TvqGsm::kStateCollectListItem;
    case TvqGsm::kCodeSmsDirect:
      return TvqGsm::kStateCollectDirect;
    default:
      return TvqGsm::kStateIdle;  // a line that nothing needs: collected only to be dropped
  }
}

// Two new-message lines that name the same memory and index.
bool SameSlot(const std::string& a, const std::string& b) {
  return GetField(a, 1) == GetField(b, 1) && StrToIntDef(GetField(a, 2), 1) == StrToIntDef(GetField(b, 2), 1);
}

// The second line of a two-line announcement, trimmed.
std::string SecondLine(const std::string& lines) {
  const size_t cr = lines.find('\r');
  return cr == std::string::npos ? std::string() : Trim(std::string_view(lines).substr(cr + 1));
}

}  // namespace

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

// ---- received characters and announcements

bool TvqGsm::ProcessChar(char Ch) {
  const bool completed = ProcessReceivedChar(Ch);
  WatchForRestart(Ch);
  return completed;
}

bool TvqGsm::ProcessReceivedChar(char Ch) {
  bool collecting = false;
  {
    MutexLock lock(stateMutex_);
    if (swallowLf_) {
      swallowLf_ = false;
      // The LF that ends an announcement's line belongs to it, not to the pending reply.
      if (Ch == '\n') return false;
    }
    collecting = collectCode_ != 0;
  }
  if (collecting) {
    CollectChar(Ch);
    return false;
  }
  if (!MatchReplyChar(Ch)) return false;
  const TATReply reply = CurrentReply();
  const int code = ResponseCode(reply.ResponseIndex);
  if (OperationState() != kStateDiagnostics && IsHeadCode(code, reply)) {
    DispatchReply(reply);  // keeps the pending reply's text itself
    return true;
  }
  if (code == kCodeHeadOnly) KeepCutHead(reply);
  JudgeReply(reply);
  return true;
}

void TvqGsm::KeepCutHead(const TATReply& Reply) {
  const TCommEventNew* pattern = ActiveDriver()->FindResponse(Reply.ResponseIndex);
  if (pattern == nullptr) return;
  MutexLock lock(stateMutex_);
  cutHead_ = pattern->Pattern;
}

int TvqGsm::OutstandingCommandId(const TATReply& Reply) const {
  switch (ATState()) {
    case atQueue: {
      const TATCommand* line = QueuedLine(Reply);
      return line != nullptr ? line->CommandId : 0;
    }
    case atCommand: {
      MutexLock lock(stateMutex_);
      return executingId_;
    }
    default:
      return 0;
  }
}

bool TvqGsm::IsHeadCode(int Code, const TATReply& Reply) const {
  if (Code >= kCodeSmsSent && Code <= kCodeSmsDirect) return true;
  if (Code == kCodeIgnoredLine) return true;
  // The PIN-status head cut off a reply that answers a PIN query; at any other time (after a PIN entry,
  // at power-on) the modem sent the line on its own.
  if (Code == kCodeHeadOnly) {
    const int id = OutstandingCommandId(Reply);
    return id != idGetPINStatus && id != idDiagnostics;
  }
  return false;
}

void TvqGsm::DispatchReply(const TATReply& Reply) {
  const int code = ResponseCode(Reply.ResponseIndex);
  if (OperationState() == kStateDiagnostics || !IsHeadCode(code, Reply)) {
    TvqCustomATProcessor::DispatchReply(Reply);
    return;
  }
  BeginCollecting(code, Reply);
}

void TvqGsm::BeginCollecting(int Code, const TATReply& Reply) {
  const TCommEventNew* pattern = ActiveDriver()->FindResponse(Reply.ResponseIndex);
  const std::string head = pattern != nullptr ? pattern->Pattern : std::string();
  const int option = pattern != nullptr ? pattern->Option : 0;
  // The pending reply keeps what it had before the head, without the CR LF that opened the modem's line.
  std::string prefix =
      Reply.Raw.size() > head.size() ? Reply.Raw.substr(0, Reply.Raw.size() - head.size()) : std::string();
  if (!head.starts_with("\r\n") && prefix.ends_with("\r\n")) prefix.resize(prefix.size() - kCrLfLength);
  RestorePendingReply(prefix);

  if (Code == kCodeListItem && OperationState() != kStateListing) return;  // a list item outside a listing
  const bool lineComplete = head.ends_with('\n');
  const uint8_t state = CollectingState(Code);
  if (state == kStateIdle && lineComplete) return;
  {
    MutexLock lock(stateMutex_);
    collectCode_ = Code;
    collectBuffer_.clear();
    linesLeft_ = Code == kCodeSmsDirect || Code == kCodeListItem ? 2 : 1;
    if (Code == kCodeSmsNotify) countAcrossMemories_ = option == 1;
  }
  if (state == kStateIdle) return;
  const uint64_t token = PushStateToken(state);
  MutexLock lock(stateMutex_);
  if (collectCode_ == Code) {
    collectToken_ = token;
    return;
  }
  // The port closed meanwhile and emptied the stack.
  auto entry = std::find_if(stateStack_.begin(), stateStack_.end(),
                            [token](const StackEntry& e) { return e.Token == token; });
  if (entry != stateStack_.end()) stateStack_.erase(entry);
}

void TvqGsm::RestorePendingReply(const std::string& Prefix) {
  // The matchers start again from the pending reply's own text, as if the announcement had not come.
  ClearReply();
  ActiveDriver()->ResetMatchers();
  for (char ch : Prefix)
    ProcessReceivedChar(ch);  // the restart watch has seen these characters already
}

void TvqGsm::CollectChar(char Ch) {
  std::string text;
  int code = 0;
  uint64_t token = 0;
  bool complete = false;
  bool cut = false;
  {
    MutexLock lock(stateMutex_);
    if (linesLeft_ > 1 || collectCode_ == kCodeSmsDirect || collectCode_ == kCodeListItem) {
      collectBuffer_ += Ch;
      if (Ch == '\r') complete = --linesLeft_ == 0;
    } else if (Ch == '\r') {
      complete = true;
    } else {
      collectBuffer_ += Ch;
    }
    cut = !complete && collectBuffer_.size() >= kMaxNotifyLength;
    if (!complete && !cut) return;
    text = std::move(collectBuffer_);
    collectBuffer_.clear();
    code = collectCode_;
    token = collectToken_;
    collectCode_ = 0;
    collectToken_ = 0;
    swallowLf_ = complete;
  }
  if (token != 0) RemoveState(token);
  if (cut) {
    LogMessageFmt(dlDetail, "Notify dropped, no line end in %u characters",
                  {static_cast<uint32_t>(text.size())});
    return;
  }
  RunHandler(code, text);
}

void TvqGsm::RunHandler(int Code, const std::string& Text) {
  switch (Code) {
    case kCodeSmsSent:
      HandleSmsSent(Text);
      break;
    case kCodeGsmError:
      HandleGsmError(Text);
      break;
    case kCodeSmsNotify:
      HandleSmsNotify(Text);
      break;
    case kCodeRing:
      HandleRing(Text);
      break;
    case kCodeListItem:
      HandleSmsListItem(Text);
      break;
    case kCodeSmsDirect:
      HandleSmsDirect(Text);
      break;
    default:
      break;
  }
}

// ---- a modem that restarted

void TvqGsm::WatchForRestart(char Ch) {
  {
    MutexLock lock(stateMutex_);
    if (Ch != '\r' && Ch != '\n') {
      if (watchLine_.size() < kMaxWatchedLine) watchLine_ += Ch;
      return;
    }
    if (watchLine_.empty()) return;
  }
  const bool lineOutstanding = ATState() != atIdle;
  std::string line;
  {
    MutexLock lock(stateMutex_);
    line = std::move(watchLine_);
    watchLine_.clear();
    // During the initialisation the modem may still be coming up: its lines are no news then.
    if (!initEnded_ || restartPending_ || !IsRestartLine(line, lineOutstanding)) return;
    restartPending_ = true;
  }
  LogMessageFmt(dlDetail, "Modem restarted: %s", {Trim(line)});
  ServePendingWork();
}

bool TvqGsm::IsRestartLine(const std::string& Line, bool LineOutstanding) const {
  if (echoOff_ && !lastSent_.empty() && Line == lastSent_) return true;
  const std::string line = Trim(Line);
  for (std::string_view startUp : kStartUpLines) {
    if (!SameText(line, startUp)) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !LineOutstanding) return true;
    return !UpperCase(lastSent_).starts_with("AT" + UpperCase(line.substr(0, colon)));
  }
  return false;
}

// ---- announcement handlers

void TvqGsm::HandleRing(const std::string& Line) {
  const std::string data = GetField(Line, 1);
  LogMessageFmt(dlDetail, "Ring Notify: %s", {Line});
  if (OnRing) OnRing(this, data);
}

void TvqGsm::HandleSmsSent(const std::string& Line) {
  LogMessageFmt(dlDetail, "Sms Sent Notify: %s", {Line});
  if (!OnSmsSent) return;
  std::string pdu;
  bool pending = false;
  {
    MutexLock lock(stateMutex_);
    if (!pendingPdus_.empty()) {
      pdu = pendingPdus_.front().Pdu;
      pendingPdus_.pop_front();
      pending = true;
    }
  }
  if (!pending) {
    OnSmsSent(this, Line, 0, nullptr);
    return;
  }
  TvqPduSms sms(false);
  sms.DecodePdu(pdu);
  OnSmsSent(this, Line, 0, &sms);
}

void TvqGsm::HandleGsmError(const std::string& Line) {
  LogMessageFmt(dlDetail, "GSM Error: %s", {Line});
  {
    MutexLock lock(stateMutex_);
    if (!pendingPdus_.empty()) pendingPdus_.pop_front();
  }
  if (OnGsmError) OnGsmError(this, Line);
}

void TvqGsm::HandleSmsDirect(const std::string& Lines) {
  LogMessageFmt(dlDetail, "Sms Direct Notify: %s", {Lines});
  {
    MutexLock lock(stateMutex_);
    ++pendingConfirms_;
  }
  // The confirmation goes out as a line of its own once no other line is outstanding.
  ServePendingWork();
  if (!OnSmsReceived) return;
  const std::string pdu = SecondLine(Lines);
  TvqPduSms sms(true);
  {
    MutexLock lock(stateMutex_);
    incomingSms_.DecodePdu(pdu);
    sms = incomingSms_;
  }
  OnSmsReceived(this, "", 0, &sms);
}

void TvqGsm::HandleSmsListItem(const std::string& Lines) {
  LogMessageFmt(dlDetail, "Sms List Item: %s", {Lines});
  if (!OnSmsListItem) return;
  const int32_t index = StrToIntDef(GetField(Lines, 1), 1);
  const std::string pdu = SecondLine(Lines);
  TvqPduSms sms(true);
  std::string mem;
  {
    MutexLock lock(stateMutex_);
    incomingSms_.DecodePdu(pdu);
    sms = incomingSms_;
    mem = readMem_;
  }
  OnSmsListItem(this, mem, index, &sms);
}

void TvqGsm::HandleSmsNotify(const std::string& Line) {
  if (!OnSmsReceived) return;
  std::optional<std::string> dropped;
  {
    MutexLock lock(stateMutex_);
    // A message already waiting, or under way (nothing can empty its slot before its read ends), costs no
    // second read: a flood of one announcement stays one read.
    const bool across = countAcrossMemories_;
    const auto same = [&](const std::string& line, bool lineAcross) {
      return lineAcross == across && SameSlot(line, Line);
    };
    if (notifyReading_ && same(notifyRead_.Line, notifyRead_.Across)) return;
    if (std::any_of(pendingNotifies_.begin(), pendingNotifies_.end(),
                    [&](const PendingNotify& p) { return same(p.Line, p.Across); }))
      return;
    if (pendingNotifies_.size() >= kMaxPendingNotifies) {
      dropped = std::move(pendingNotifies_.front().Line);
      pendingNotifies_.pop_front();
    }
    pendingNotifies_.push_back({Line, across});
  }
  if (dropped) LogMessageFmt(dlDetail, "Sms Notify dropped, too many waiting: %s", {*dropped});
  // The read runs through the queue, so nothing waits on this thread; while another line or operation is
  // under way the announcement stays pending.
  ServePendingWork();
}

// ---- the message thread's own work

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

// ---- reading, sending, deleting

TvqPduSms TvqGsm::ReadSms(int32_t Index) {
  SyncOp op(*this);
  {
    MutexLock lock(stateMutex_);
    incomingSms_.Reset();
    if (readMem_.empty()) readMem_ = "SM";
    if (op.Claimed()) smsId_ = Index;
  }
  TvqPduSms result(true);
  if (op.Claimed()) {
    const uint64_t token = PushStateToken(kStateReading);
    if (ExecuteCommand(idSMSReadPDU)) {
      const TATReply last = LastReply();
      if (!IsErrorReply(last)) {
        if (std::optional<TvqPduSms> sms = TakeReadReply(last.Raw)) result = std::move(*sms);
      }
    }
    RemoveState(token);
  }
  return result;
}

bool TvqGsm::ParseReadReply(const std::string& Raw) {
  return TakeReadReply(Raw).has_value();
}

std::optional<TvqPduSms> TvqGsm::TakeReadReply(const std::string& Raw) {
  std::vector<std::string> lines = SplitLines(Trim(Raw));
  for (std::string& line : lines)
    line = Trim(line);
  ReplyResult<TvqPduSms> read = DecodeSmsReadReply(Raw);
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
    queueToken_ = token;
    queueState_ = kStateSending;
    sendParts_.clear();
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
    pendingPdus_.push_back({pdu, ++nextPduId_});
  }
  QueueGroup(idSendSMSPdu);
  const int end = QueueCount();
  MutexLock lock(stateMutex_);
  sendParts_.push_back({nextPduId_, end});
}

void TvqGsm::DropUnsentPdus(int FailedEntry) {
  // The part whose line failed and the parts after it were never sent: a later "sent" notice must not
  // take their PDUs for its own.
  MutexLock lock(stateMutex_);
  for (const SendPart& part : sendParts_) {
    if (part.QueueEnd <= FailedEntry) continue;
    std::erase_if(pendingPdus_, [&part](const PendingPdu& p) { return p.Id == part.PduId; });
  }
  sendParts_.clear();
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

bool TvqGsm::UpdateSmsMemory() {
  SyncOp op(*this);
  if (!op.Claimed() || !ExecuteCommand(idSetSMSMem)) return false;
  const TATReply last = LastReply();
  return !IsErrorReply(last) && ParseMemoryStatus(last.Raw, true);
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
