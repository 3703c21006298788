// What the modem sends on its own (message thread): the received characters parted into announcements and
// the pending reply, the watch for a restart, and the announcements' handlers.
#include "gsm/modem/gsm.h"

#include <algorithm>
#include <optional>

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

void TvqGsm::NoteEchoSetting() {
  MutexLock lock(stateMutex_);
  const std::string line = UpperCase(lastSent_);
  if (line == "ATE0" || line == "ATE") {
    echoOff_ = true;
  } else if (line == "ATE1" || line.starts_with("ATZ") || line.starts_with("AT&F")) {
    echoOff_ = false;  // a reset brings back the stored setting, on with most modems
  }
}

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

}  // namespace gsm
