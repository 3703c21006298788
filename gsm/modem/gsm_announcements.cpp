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

// How the modem component takes each line the modem sends on its own: the state it shows while the line
// comes (idle: the line is collected only to be dropped), the lines it spans and its handler.
struct Announcement {
  int Code = 0;
  uint8_t State = TvqGsm::kStateIdle;
  int Lines = 1;
  void (TvqGsm::*Handler)(const std::string&) = nullptr;
};

constexpr Announcement kAnnouncements[] = {
    {TvqGsm::kCodeSmsSent, TvqGsm::kStateCollectSent, 1, &TvqGsm::HandleSmsSent},
    {TvqGsm::kCodeGsmError, TvqGsm::kStateCollectError, 1, &TvqGsm::HandleGsmError},
    {TvqGsm::kCodeSmsNotify, TvqGsm::kStateCollectNotify, 1, &TvqGsm::HandleSmsNotify},
    {TvqGsm::kCodeRing, TvqGsm::kStateCollectRing, 1, &TvqGsm::HandleRing},
    {TvqGsm::kCodeListItem, TvqGsm::kStateCollectListItem, 2, &TvqGsm::HandleSmsListItem},
    {TvqGsm::kCodeSmsDirect, TvqGsm::kStateCollectDirect, 2, &TvqGsm::HandleSmsDirect},
    {TvqGsm::kCodeIgnoredLine},
    // The PIN-status head when no PIN query waits for it (after a PIN entry, at power-on).
    {TvqGsm::kCodeHeadOnly},
};

const Announcement* FindAnnouncement(int code) {
  const auto found = std::find_if(std::begin(kAnnouncements), std::end(kAnnouncements),
                                  [code](const Announcement& a) { return a.Code == code; });
  return found != std::end(kAnnouncements) ? found : nullptr;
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
    if (opening_.SwallowLf) {
      opening_.SwallowLf = false;
      // The LF that ends an announcement's line belongs to it, not to the pending reply.
      if (Ch == '\n') return false;
    }
    collecting = opening_.CollectCode != 0;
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
  if (FindAnnouncement(Code) == nullptr) return false;
  // The PIN-status head cut off a reply that answers a PIN query; at any other time (after a PIN entry,
  // at power-on) the modem sent the line on its own.
  if (Code == kCodeHeadOnly) {
    const int id = OutstandingCommandId(Reply);
    return id != idGetPINStatus && id != idDiagnostics;
  }
  return true;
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
  const Announcement& announcement = *FindAnnouncement(Code);
  const uint8_t state = announcement.State;
  if (state == kStateIdle && lineComplete) return;
  {
    MutexLock lock(stateMutex_);
    opening_.CollectCode = Code;
    opening_.CollectBuffer.clear();
    opening_.LinesLeft = announcement.Lines;
    if (Code == kCodeSmsNotify) opening_.CountAcrossMemories = option == 1;
  }
  if (state == kStateIdle) return;
  const uint64_t token = PushStateToken(state);
  MutexLock lock(stateMutex_);
  if (opening_.CollectCode == Code) {
    opening_.CollectToken = token;
    return;
  }
  // The port closed meanwhile and emptied the stack.
  auto entry = std::find_if(opening_.Stack.begin(), opening_.Stack.end(),
                            [token](const StackEntry& e) { return e.Token == token; });
  if (entry != opening_.Stack.end()) opening_.Stack.erase(entry);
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
    // An announcement of several lines keeps the line ends between them.
    if (FindAnnouncement(opening_.CollectCode)->Lines > 1) {
      opening_.CollectBuffer += Ch;
      if (Ch == '\r') complete = --opening_.LinesLeft == 0;
    } else if (Ch == '\r') {
      complete = true;
    } else {
      opening_.CollectBuffer += Ch;
    }
    cut = !complete && opening_.CollectBuffer.size() >= kMaxNotifyLength;
    if (!complete && !cut) return;
    text = std::move(opening_.CollectBuffer);
    opening_.CollectBuffer.clear();
    code = opening_.CollectCode;
    token = opening_.CollectToken;
    opening_.CollectCode = 0;
    opening_.CollectToken = 0;
    opening_.SwallowLf = complete;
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
  const Announcement* announcement = FindAnnouncement(Code);
  if (announcement != nullptr && announcement->Handler != nullptr) (this->*announcement->Handler)(Text);
}

void TvqGsm::WatchForRestart(char Ch) {
  {
    MutexLock lock(stateMutex_);
    if (Ch != '\r' && Ch != '\n') {
      if (opening_.WatchLine.size() < kMaxWatchedLine) opening_.WatchLine += Ch;
      return;
    }
    if (opening_.WatchLine.empty()) return;
  }
  const bool lineOutstanding = ATState() != atIdle;
  std::string line;
  bool echoStays = false;
  bool restarted = false;
  {
    MutexLock lock(stateMutex_);
    line = std::move(opening_.WatchLine);
    opening_.WatchLine.clear();
    // Our line echoed while the initialisation that switched echo off still runs: this modem (or an adapter
    // that hears our own lines) echoes whatever ATE0 says, so an echo tells of no restart from now on.
    if (!opening_.InitEnded && !opening_.EchoStays && IsEchoOfLastLine(line)) {
      opening_.EchoStays = true;
      echoStays = true;
    }
    // During the initialisation the modem may still be coming up: its lines are no news then.
    if (opening_.InitEnded && !opening_.InitAgain && IsRestartLine(line, lineOutstanding)) {
      opening_.InitAgain = true;
      opening_.EchoStays = false;  // a restarted modem is judged afresh
      restarted = true;
    }
  }
  if (echoStays) LogMessageFmt(dlDetail, "Echo stays on after ATE0: %s", {Trim(line)});
  if (!restarted) return;
  LogMessageFmt(dlDetail, "Modem restarted: %s", {Trim(line)});
  ServePendingWork();
}

bool TvqGsm::IsEchoOfLastLine(const std::string& Line) const {
  return opening_.EchoOff && !opening_.LastSent.empty() && Line == opening_.LastSent;
}

bool TvqGsm::IsRestartLine(const std::string& Line, bool LineOutstanding) const {
  if (!opening_.EchoStays && IsEchoOfLastLine(Line)) return true;
  const std::string line = Trim(Line);
  for (std::string_view startUp : kStartUpLines) {
    if (!SameText(line, startUp)) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !LineOutstanding) return true;
    return !UpperCase(opening_.LastSent).starts_with("AT" + UpperCase(line.substr(0, colon)));
  }
  return false;
}

void TvqGsm::NoteEchoSetting() {
  MutexLock lock(stateMutex_);
  const std::string line = UpperCase(opening_.LastSent);
  if (line == "ATE0" || line == "ATE") {
    opening_.EchoOff = true;
  } else if (line == "ATE1" || line.starts_with("ATZ") || line.starts_with("AT&F")) {
    opening_.EchoOff = false;  // a reset brings back the stored setting, on with most modems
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
    if (!opening_.PendingPdus.empty()) {
      pdu = opening_.PendingPdus.front().Pdu;
      opening_.PendingPdus.pop_front();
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
    if (!opening_.PendingPdus.empty()) opening_.PendingPdus.pop_front();
  }
  if (OnGsmError) OnGsmError(this, Line);
}

void TvqGsm::HandleSmsDirect(const std::string& Lines) {
  LogMessageFmt(dlDetail, "Sms Direct Notify: %s", {Lines});
  {
    MutexLock lock(stateMutex_);
    ++opening_.PendingConfirms;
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
    const bool across = opening_.CountAcrossMemories;
    const auto same = [&](const std::string& line, bool lineAcross) {
      return lineAcross == across && SameSlot(line, Line);
    };
    if (opening_.NotifyReading && same(opening_.Read.Line, opening_.Read.Across)) return;
    if (std::any_of(opening_.PendingNotifies.begin(), opening_.PendingNotifies.end(),
                    [&](const PendingNotify& p) { return same(p.Line, p.Across); }))
      return;
    if (opening_.PendingNotifies.size() >= kMaxPendingNotifies) {
      dropped = std::move(opening_.PendingNotifies.front().Line);
      opening_.PendingNotifies.pop_front();
    }
    opening_.PendingNotifies.push_back({Line, across});
  }
  if (dropped) LogMessageFmt(dlDetail, "Sms Notify dropped, too many waiting: %s", {*dropped});
  // The read runs through the queue, so nothing waits on this thread; while another line or operation is
  // under way the announcement stays pending.
  ServePendingWork();
}

}  // namespace gsm
