#include "gsm/modem/at_processor.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "gsm/platform/format.h"
#include "gsm/platform/owner_context.h"
#include "gsm/platform/str_utils.h"
#include "gsm/platform/tick.h"

namespace gsm {
namespace {

// The built-in profile: the two final replies every AT device gives.
constexpr const char* kBuiltInProfile =
    "HKR, Responses, \"<cr><lf>OK<cr><lf>\", 1, 00, 00, 00, 00, 00, 00, 00, 00, 00, 00\r\n"
    "HKR, Responses, \"<cr><lf>ERROR<cr><lf>\", 1, 03, 00, 00, 00, 00, 00, 00, 00, 00, 00\r\n";

constexpr char kCtrlZ = 26;

// A reply's body: its text without the matched pattern, trimmed.
std::string BodyAround(const std::string& raw, size_t patternStart, size_t patternEnd) {
  return Trim(raw.substr(0, std::min(patternStart, raw.size())) +
              raw.substr(std::min(patternEnd, raw.size())));
}

// Marks the thread that runs the receive path, for as long as it runs it.
class ReceiveScope {
 public:
  explicit ReceiveScope(std::atomic<std::thread::id>& slot)
      : slot_(slot), previous_(slot.exchange(std::this_thread::get_id())) {}
  ~ReceiveScope() { slot_.store(previous_); }
  ReceiveScope(const ReceiveScope&) = delete;
  ReceiveScope& operator=(const ReceiveScope&) = delete;

 private:
  std::atomic<std::thread::id>& slot_;
  std::thread::id previous_;
};

}  // namespace

TvqCustomATProcessor::TvqCustomATProcessor()
    : builtInDriver_(std::make_unique<TvqCustomATDriver>()), currentReply_(this), lastReply_(this) {
  builtInDriver_->ParseProfileText(kBuiltInProfile);
  SelectDriver(-1);
  SetLogPrefix("GSM: ");
}

TvqCustomATProcessor::~TvqCustomATProcessor() {
  // Off the port before the drivers and replies that its receive path uses go.
  Destroying();
  SetIO(nullptr);
  StartTimer(0);
  ClearDrivers();
}

TvqCustomATDriver* TvqCustomATProcessor::AddDriver(const std::string& DisplayName,
                                                   const std::string& ProfileText) {
  auto driver = std::make_unique<TvqCustomATDriver>();
  driver->DisplayName = DisplayName;
  driver->ParseProfileText(ProfileText);  // a profile that failed half-way keeps what it parsed
  TvqCustomATDriver* added = driver.get();
  for (const auto& line : added->Commands())
    line->CommandId = CommandIdByName(*line);
  for (const auto& line : added->Settings())
    line->CommandId = CommandIdByName(*line);
  added->MoveResponse(kCodeOk, 3);
  added->MoveResponse(1, 0);
  MutexLock lock(engineMutex_);
  drivers_.push_back(std::move(driver));
  return added;
}

int TvqCustomATProcessor::DriverCount() const {
  MutexLock lock(engineMutex_);
  return static_cast<int>(drivers_.size());
}

TvqCustomATDriver* TvqCustomATProcessor::Driver(int Index) const {
  MutexLock lock(engineMutex_);
  if (Index < 0 || static_cast<size_t>(Index) >= drivers_.size()) RaiseListIndexError(Index);
  return drivers_[static_cast<size_t>(Index)].get();
}

void TvqCustomATProcessor::SelectDriver(int Index) {
  MutexLock lock(engineMutex_);
  if (static_cast<size_t>(Index) >= drivers_.size() && Index >= 0) RaiseListIndexError(Index);
  activeDriver_ = Index < 0 ? builtInDriver_.get() : drivers_[static_cast<size_t>(Index)].get();
}

void TvqCustomATProcessor::ClearDrivers() {
  MutexLock lock(engineMutex_);
  activeDriver_ = builtInDriver_.get();
  drivers_.clear();
}

TvqCustomATDriver* TvqCustomATProcessor::ActiveDriver() const {
  MutexLock lock(engineMutex_);
  return activeDriver_;
}

int TvqCustomATProcessor::ResponseCode(int ResponseIndex) const {
  MutexLock lock(engineMutex_);
  const TCommEventNew* pattern = activeDriver_->FindResponse(ResponseIndex);
  return pattern != nullptr ? pattern->Code : -1;
}

TATState TvqCustomATProcessor::ATState() const {
  MutexLock lock(engineMutex_);
  return state_;
}

bool TvqCustomATProcessor::InStep() const {
  MutexLock lock(engineMutex_);
  return !outOfStep_;
}

uint32_t TvqCustomATProcessor::SyncQuietMs() const {
  MutexLock lock(engineMutex_);
  return SyncQuietLocked();
}

size_t TvqCustomATProcessor::OwedAnswers() const {
  MutexLock lock(engineMutex_);
  return owed_.size();
}

uint64_t TvqCustomATProcessor::LineGeneration() const {
  MutexLock lock(engineMutex_);
  return lineGeneration_;
}

bool TvqCustomATProcessor::ReplyCache() const {
  MutexLock lock(engineMutex_);
  return replyCache_;
}

TATReply TvqCustomATProcessor::CurrentReply() const {
  MutexLock lock(engineMutex_);
  return currentReply_;
}

TATReply TvqCustomATProcessor::LastReply() const {
  MutexLock lock(engineMutex_);
  return lastReply_;
}

int TvqCustomATProcessor::ExpectedCode() const {
  MutexLock lock(engineMutex_);
  return expectedCode_;
}

int TvqCustomATProcessor::QueuePos() const {
  MutexLock lock(engineMutex_);
  return queuePos_;
}

void TvqCustomATProcessor::SetQueuePos(int Value) {
  MutexLock lock(engineMutex_);
  queuePos_ = Value;
}

int TvqCustomATProcessor::QueueCount() const {
  MutexLock lock(engineMutex_);
  return static_cast<int>(queue_.size());
}

TATQueueEntry TvqCustomATProcessor::QueueEntry(int Index) const {
  MutexLock lock(engineMutex_);
  if (Index < 0 || static_cast<size_t>(Index) >= queue_.size()) RaiseListIndexError(Index);
  return queue_[static_cast<size_t>(Index)];
}

void TvqCustomATProcessor::SetQueueText(int Index, const std::string& Text) {
  MutexLock lock(engineMutex_);
  if (Index < 0 || static_cast<size_t>(Index) >= queue_.size()) RaiseListIndexError(Index);
  queue_[static_cast<size_t>(Index)].Text = Text;
}

std::vector<std::string> TvqCustomATProcessor::CacheKeys() const {
  MutexLock lock(engineMutex_);
  return cacheKeys_;
}

std::vector<std::string> TvqCustomATProcessor::CacheValues() const {
  MutexLock lock(engineMutex_);
  return cacheValues_;
}

std::string TvqCustomATProcessor::DecodeCommand(const std::string& Text) {
  std::string text = ReplaceTextAll(Text, "<cr>", "\r");
  text = ReplaceTextAll(text, "<lf>", "\n");
  text = ReplaceTextAll(text, "<#26>", std::string(1, kCtrlZ));
  return ReplaceTextAll(text, "<q>", "\"");
}

std::string TvqCustomATProcessor::EncodeCommand(const std::string& Text) {
  std::string text = ReplaceTextAll(Text, "\r", "<cr>");
  text = ReplaceTextAll(text, "\n", "<lf>");
  text = ReplaceTextAll(text, std::string(1, kCtrlZ), "<#26>");
  return ReplaceTextAll(text, "\"", "<q>");
}

std::string TvqCustomATProcessor::StripOkError(const std::string& Text) {
  std::string text = Text;
  for (const std::string_view final : {"\r\nOK\r\n", "\r\nERROR\r\n"}) {
    for (size_t at = text.find(final); at != std::string::npos; at = text.find(final, at))
      text.erase(at, final.size());
    text = Trim(text);
  }
  return text;
}

std::string TvqCustomATProcessor::MaskSecrets(const std::string& Text) {
  std::string text = Text;
  const std::string upper = UpperCase(Text);
  for (const std::string_view marker : {"+CPIN=", "+CPWD="}) {
    for (size_t at = upper.find(marker); at != std::string::npos; at = upper.find(marker, at + 1)) {
      for (size_t i = at + marker.size(); i < text.size() && text[i] != '\r' && text[i] != '\n'; ++i) {
        if (text[i] >= '0' && text[i] <= '9') text[i] = '*';
      }
    }
  }
  return text;
}

void TvqCustomATProcessor::SetExpected(int Code) {
  MutexLock lock(engineMutex_);
  SetExpectedLocked(Code);
}

void TvqCustomATProcessor::SetExpectedLocked(int code) {
  expectedCode_ = code;
  activeDriver_->MoveResponse(code, 1);
}

void TvqCustomATProcessor::ClearReply() {
  MutexLock lock(engineMutex_);
  ClearReplyLocked();
}

void TvqCustomATProcessor::ClearReplyLocked() {
  currentReply_.Clear();
  patternStart_ = 0;
  patternEnd_ = 0;
  tailPending_ = false;
}

void TvqCustomATProcessor::RequestTimerLocked(uint32_t ms) {
  timerMs_ = ms;
  ++timerRequest_;
}

void TvqCustomATProcessor::ApplyTimer() {
  bool applying = false;  // this thread owns the applying turn
  for (;;) {
    uint32_t ms = 0;
    uint64_t request = 0;
    {
      MutexLock lock(engineMutex_);
      if (!applying) {
        // The thread inside StartTimer applies this request too once its own call returns.
        if (timerApplying_) return;
        timerApplying_ = true;
        applying = true;
      }
      if (timerApplied_ == timerRequest_) {
        timerApplying_ = false;
        return;
      }
      ms = timerMs_;
      request = timerRequest_;
    }
    try {
      StartTimer(ms);
    } catch (...) {
      MutexLock lock(engineMutex_);
      timerApplying_ = false;
      throw;
    }
    MutexLock lock(engineMutex_);
    timerApplied_ = request;
  }
}

TvqCustomATProcessor::Prepared TvqCustomATProcessor::PrepareLine(const std::string& text, int expectedCode,
                                                                 TATState newState, const uint64_t* answered,
                                                                 bool advanceQueue) {
  {
    MutexLock lock(engineMutex_);
    if (answered != nullptr && (*answered != lineGeneration_ || lineTimedOut_)) return Prepared::Superseded;
    if (outOfStep_ && newState != atSync) return Prepared::OutOfStep;
    // Nobody waits for the sync line: the event stays as the line before it left it.
    if (newState != atSync) replyEvent_.Reset();
    ClearReplyLocked();
    SetExpectedLocked(kCodeOk);
    SetExpectedLocked(expectedCode);
    state_ = newState;
    ++lineGeneration_;
    lineOpen_ = true;
    lineTimedOut_ = false;
    lineStartTick_ = GetTickCount();
    lineTimeOut_ = TimeOut();
    lineText_ = text;
    if (newState == atSync) {
      owed_.push_back({kCodeOk, true});
      answeredSinceSync_ = false;
      syncSentTick_ = lineStartTick_;
    }
    RequestTimerLocked(lineTimeOut_);
    if (advanceQueue) ++queuePos_;  // before the bytes go out: the reply names this entry
  }
  ApplyTimer();
  return Prepared::Line;
}

void TvqCustomATProcessor::SendLineBytes(const std::string& text) {
  SendBuffer(text.data(), static_cast<uint32_t>(text.size()));
  LogMessage(dlDebug, "send:" + MaskSecrets(text));
}

void TvqCustomATProcessor::SendCommand(const std::string& Text, int ExpectedCode, TATState NewState) {
  SendLine(Text, ExpectedCode, NewState);
}

uint64_t TvqCustomATProcessor::SendLine(const std::string& text, int expectedCode, TATState newState) {
  if (text.empty() || !IsOpen()) return 0;
  if (PrepareLine(text, expectedCode, newState, nullptr, false) != Prepared::Line) return 0;
  const uint64_t generation = LineGeneration();
  SendLineBytes(text);
  return generation;
}

void TvqCustomATProcessor::AbandonLine(uint64_t generation) {
  // On a closed port nothing can answer, and the close has reset the engine already.
  if (generation != 0 && IsOpen()) ExpireLineOf(generation);
}

bool TvqCustomATProcessor::SendCommandWait(const std::string& Text) {
  bool replied = false;
  // An empty line sends nothing, and the wait would take the previous line's reply for this one's; so would
  // a wait for a line that did not go out.
  if (const uint64_t sent = SendLine(Text, kCodeOk, atCommand); sent != 0) {
    replied = WaitReply(nullptr, 0);
    if (!replied) AbandonLine(sent);
  }
  MutexLock lock(engineMutex_);
  if (replied && lastReply_.Complete) return true;
  lastReply_.Clear();
  return false;
}

bool TvqCustomATProcessor::WaitReply(WaitableEvent* Handle, uint32_t Timeout) {
  assert(!OnReceiveThread() && "a wait on the port's message thread can only time out");
  if (OnReceiveThread()) return false;
  WaitableEvent& event = Handle != nullptr ? *Handle : replyEvent_;
  if (Timeout == 0) Timeout = TimeOut();
  const OwnerContext context = OwnerContext::ForCurrentThread();
  const uint32_t start = GetTickCount();
  while (TicksSince(start, GetTickCount()) < Timeout && IsOpen()) {
    if (event.Wait(kWaitSliceMs)) return true;
    context.ProcessMessages();
  }
  // A drop closes the handle before the engine hears of it: the caller finds the engine reset, timer stopped.
  if (!IsOpen()) AwaitMediumClosed();
  return false;
}

bool TvqCustomATProcessor::ExecuteCommand(int Id) {
  if (!IsOpen()) return false;
  bool result = false;
  for (int step = 1;; ++step) {
    TvqCustomATDriver* driver = ActiveDriver();
    const int index = TvqCustomATDriver::FindEntry(driver->Commands(), Id, step);
    if (!IsOpen() || index == -1) break;
    const TATCommand& line = driver->Command(index);
    const std::string text = line.Command;
    LogMessage(dlDetail, "cmd: " + MaskSecrets(text));

    const bool cacheOn = ReplyCache();
    const int cached = cacheOn ? FindCachedReply(text) : -1;
    bool replied = false;
    if (cached >= 0) {
      // Out of step a stored answer fails as a sent line would: its replay runs through the matchers that
      // the sync line's answer is arriving through, and would cut that answer short.
      if (!InStep()) {
        result = false;
        break;
      }
      replied = ReplayCachedReply(cached, line.ExpectedCode);
    } else {
      const std::string decoded = DecodeCommand(text);
      if (decoded.empty()) {
        // Nothing would go out, and the wait would judge the previous line's reply as this one's.
        LogMessage(dlDetail, "skip: empty line");
        continue;
      }
      const uint64_t sent = SendLine(decoded, line.ExpectedCode, atCommand);
      if (sent == 0) {
        result = false;  // the port closed, or the modem is out of step
        break;
      }
      replied = WaitReply(nullptr, 0);
      if (!replied) AbandonLine(sent);
    }

    const TATReply last = TakeLastReply(replied, index);
    result = false;
    if (last.Complete) {
      LogMessage(dlDetail,
                 "Check reply: " + MaskSecrets(last.Raw) + " for cmd:" + MaskSecrets(text) + " ...");
      result = !IsErrorReply(last);
    }
    if (cacheOn && cached < 0) StoreCachedReply(text, EncodeCommand(last.Raw));
    if (!result) break;
  }
  return result;
}

int TvqCustomATProcessor::FindCachedReply(const std::string& text) const {
  MutexLock lock(engineMutex_);
  for (size_t k = 0; k < cacheKeys_.size(); ++k) {
    if (SameText(cacheKeys_[k], text)) return static_cast<int>(k);
  }
  return -1;
}

bool TvqCustomATProcessor::ReplayCachedReply(int cached, int expectedCode) {
  const std::string stored = DecodeCommand(CacheValues()[static_cast<size_t>(cached)]);
  {
    MutexLock lock(engineMutex_);
    ClearReplyLocked();
    SetExpectedLocked(expectedCode);
  }
  return ProcessReplyText(stored);
}

TATReply TvqCustomATProcessor::TakeLastReply(bool replied, int commandIndex) {
  MutexLock lock(engineMutex_);
  if (replied && lastReply_.Complete) {
    lastReply_.CommandIndex = commandIndex;
  } else {
    lastReply_.Clear();  // no reply in time, or a stored one that matched nothing
  }
  return lastReply_;
}

void TvqCustomATProcessor::StoreCachedReply(const std::string& text, const std::string& encodedReply) {
  MutexLock lock(engineMutex_);
  cacheKeys_.push_back(text);
  cacheValues_.push_back(encodedReply);
}

bool TvqCustomATProcessor::SendGroupNoWait(int Id) {
  if (!IsOpen()) return false;
  bool result = false;
  TvqCustomATDriver* driver = ActiveDriver();
  for (int step = 1;; ++step) {
    const int index = TvqCustomATDriver::FindEntry(driver->Commands(), Id, step);
    if (!IsOpen() || index == -1) break;
    const std::string decoded = DecodeCommand(driver->Command(index).Command);
    if (decoded.empty()) {
      LogMessage(dlDetail, "skip: empty line");
      continue;
    }
    if (SendLine(decoded, kCodeOk, atCommand) != 0) result = true;
  }
  return result;
}

void TvqCustomATProcessor::QueueGroup(int Id) {
  TvqCustomATDriver* driver = ActiveDriver();
  for (int step = 1;; ++step) {
    const int index = TvqCustomATDriver::FindEntry(driver->Commands(), Id, step);
    if (index == -1) break;
    TATQueueEntry entry{DecodeCommand(driver->Command(index).Command), index};
    MutexLock lock(engineMutex_);
    queue_.push_back(std::move(entry));
  }
}

void TvqCustomATProcessor::ClearQueue() {
  MutexLock lock(engineMutex_);
  queue_.clear();
  queuePos_ = -1;
}

void TvqCustomATProcessor::StartQueue() {
  {
    MutexLock lock(engineMutex_);
    queuePos_ = 0;
  }
  QueueNext();
}

void TvqCustomATProcessor::QueueNext() {
  bool replyDriven = false;
  uint64_t answered = 0;
  {
    MutexLock lock(engineMutex_);
    replyDriven = queuePos_ >= 1 && static_cast<size_t>(queuePos_) <= queue_.size();
    answered = replyGeneration_;
    replyStale_ = false;
  }
  if (replyDriven) {
    const bool accepted = DoReplyOk();
    MutexLock lock(engineMutex_);
    // The line ended by its time-out while its reply was being handled: the queue has stopped.
    if (replyStale_) return;
    if (!accepted) --queuePos_;
  }
  SendQueueEntry(replyDriven ? &answered : nullptr);
}

void TvqCustomATProcessor::ResumeQueue() {
  SendQueueEntry(nullptr);
}

void TvqCustomATProcessor::SendQueueEntry(const uint64_t* answered) {
  for (;;) {
    TATQueueEntry entry;
    int expected = kCodeOk;
    {
      MutexLock lock(engineMutex_);
      // A line of the descendant's own went out after the answered one: the queue is held, not ended.
      if (answered != nullptr && *answered != lineGeneration_) return;
      if (queuePos_ < 0 || static_cast<size_t>(queuePos_) >= queue_.size()) break;
      entry = queue_[static_cast<size_t>(queuePos_)];
      if (entry.Object >= 0) expected = activeDriver_->Command(entry.Object).ExpectedCode;
    }
    if (!IsOpen()) break;
    if (entry.Text.empty()) {
      LogMessage(dlDetail, "skip: empty line");
      MutexLock lock(engineMutex_);
      ++queuePos_;
      continue;
    }
    const Prepared prepared = PrepareLine(entry.Text, expected, atQueue, answered, true);
    if (prepared == Prepared::Superseded) return;
    // Out of step nothing more of the queue goes out: it ends as on a closed port.
    if (prepared == Prepared::OutOfStep) break;
    SendLineBytes(entry.Text);
    return;
  }
  {
    MutexLock lock(engineMutex_);
    if (state_ != atSync) state_ = atIdle;
  }
  DoQueueFinished();
}

void TvqCustomATProcessor::DoQueueFinished() {
  LogMessage(dlDetail, "Queue finished");
}

void TvqCustomATProcessor::SetReplyCache(bool On) {
  MutexLock lock(engineMutex_);
  cacheKeys_.clear();
  cacheValues_.clear();
  replyCache_ = On;
}

void TvqCustomATProcessor::DataReceived(const char* Buf, uint32_t Len, bool& Handled) {
  {
    const ReceiveScope scope(receiveThread_);
    if (Active()) {
      const HandlingBlock handling(*this);
      for (uint32_t i = 0; i < Len; ++i)
        ProcessChar(Buf[i]);
    }
  }
  TvqCustomDataProcessor::DataReceived(Buf, Len, Handled);
}

TvqCustomATProcessor::HandlingBlock::HandlingBlock(TvqCustomATProcessor& engine) : engine_(engine) {
  MutexLock lock(engine_.engineMutex_);
  engine_.handlingBlock_ = true;
}

TvqCustomATProcessor::HandlingBlock::~HandlingBlock() {
  MutexLock lock(engine_.engineMutex_);
  engine_.handlingBlock_ = false;
  if (std::exchange(engine_.answerInBlock_, false)) engine_.quietSinceTick_ = GetTickCount();
}

bool TvqCustomATProcessor::ProcessChar(char Ch) {
  if (!MatchReplyChar(Ch)) return false;
  JudgeReply(CurrentReply());
  return true;
}

void TvqCustomATProcessor::JudgeReply(const TATReply& Reply) {
  if (JudgeSyncReply(Reply)) {
    // taken by the synchronisation
  } else if (ATState() != atIdle && IsErrorReply(Reply)) {
    DoReplyError();
  } else {
    DispatchReply(Reply);
  }
  ClearReply();
}

bool TvqCustomATProcessor::MatchReplyChar(char Ch) {
  MutexLock lock(engineMutex_);
  std::string& raw = currentReply_.Raw;
  raw += Ch;
  if (raw.size() > kMaxRawLength) {
    const size_t drop = raw.size() - kMaxRawLength / 2;
    raw.erase(0, drop);
    patternStart_ = patternStart_ > drop ? patternStart_ - drop : 0;
    patternEnd_ = patternEnd_ > drop ? patternEnd_ - drop : 0;
  }
  if (!MatchLocked(Ch)) return false;
  replyGeneration_ = lineOpen_ ? lineGeneration_ : 0;
  replyTick_ = GetTickCount();
  return true;
}

bool TvqCustomATProcessor::MatchLocked(char ch) {
  const std::string& raw = currentReply_.Raw;
  if (tailPending_) {
    if (ch != '\n' || raw.size() < 2 || raw[raw.size() - 2] != '\r') return false;
    CompleteReplyLocked();
    return true;
  }
  const int index = activeDriver_->MatchChar(ch);
  if (index < 0) return false;
  const TCommEventNew& pattern = activeDriver_->Response(index);
  currentReply_.ResponseIndex = index;
  patternEnd_ = raw.size();
  // The matchers keep their progress across a clear, so a pattern may be longer than what is here.
  const size_t length = static_cast<size_t>(pattern.PatternLength);
  patternStart_ = raw.size() > length ? raw.size() - length : 0;
  // An error head ends inside its line: its number follows, and would otherwise begin the next reply.
  if (pattern.Code == kCodeError && !pattern.Pattern.ends_with('\n')) {
    tailPending_ = true;
    return false;
  }
  CompleteReplyLocked();
  return true;
}

void TvqCustomATProcessor::CompleteReplyLocked() {
  tailPending_ = false;
  currentReply_.Complete = true;
  currentReply_.Body = BodyAround(currentReply_.Raw, patternStart_, patternEnd_);
  currentReply_.CommandIndex = queuePos_ >= 1 && static_cast<size_t>(queuePos_) <= queue_.size()
                                   ? queue_[static_cast<size_t>(queuePos_) - 1].Object
                                   : -1;
}

bool TvqCustomATProcessor::ProcessReplyText(const std::string& Text) {
  // One lock for the whole text: a replay is not split by a character arriving from the port.
  MutexLock lock(engineMutex_);
  ClearReplyLocked();
  for (char c : Text) {
    currentReply_.Raw += c;
    if (MatchLocked(c)) break;
  }
  // The whole stored text is the reply, also what follows the pattern.
  currentReply_.Raw = Text;
  if (currentReply_.Complete) currentReply_.Body = BodyAround(Text, patternStart_, patternEnd_);
  const bool complete = currentReply_.Complete;
  lastReply_.Assign(&currentReply_);
  ClearReplyLocked();
  return complete;
}

bool TvqCustomATProcessor::IsErrorReply(const TATReply& Reply) {
  return ResponseCode(Reply.ResponseIndex) == kCodeError;
}

void TvqCustomATProcessor::DispatchReply(const TATReply& Reply) {
  TATState state = atIdle;
  std::string line;
  {
    MutexLock lock(engineMutex_);
    if (state_ == atIdle || !lineOpen_ || replyGeneration_ != lineGeneration_) return;
    const TCommEventNew* pattern = activeDriver_->FindResponse(Reply.ResponseIndex);
    if (pattern == nullptr || pattern->Code != expectedCode_) return;  // the line stays outstanding
    state = state_;
    line = lineText_;
  }
  if (IsForeignReply(Reply, line)) {
    DoReplyForeign();
    return;
  }
  if (state == atCommand) {
    DoReplyOk();
  } else {
    QueueNext();
  }
}

bool TvqCustomATProcessor::ClaimLineEndLocked() {
  if (!lineOpen_ || replyGeneration_ != lineGeneration_) {
    replyStale_ = true;
    return false;
  }
  lineOpen_ = false;
  RequestTimerLocked(0);
  return true;
}

void TvqCustomATProcessor::DoReplyError() {
  EndLineWithError();
}

TATState TvqCustomATProcessor::EndLineWithError() {
  return EndLineWithReply("ERROR Returned !!! %s");
}

bool TvqCustomATProcessor::DoReplyOk() {
  AcceptLine();
  return true;
}

TATState TvqCustomATProcessor::AcceptLine() {
  Sleep(kReplyPauseMs);
  return EndLineWithReply("OK Returned !!! %s");
}

TATState TvqCustomATProcessor::EndLineWithReply(const std::string& logFormat) {
  std::string raw;
  TATState ended = atIdle;
  uint64_t generation = 0;
  {
    MutexLock lock(engineMutex_);
    if (!ClaimLineEndLocked()) return atIdle;
    if (state_ != atSync) NoteAnswerTimeLocked(TicksSince(lineStartTick_, replyTick_));
    raw = currentReply_.Raw;
    lastReply_.Assign(&currentReply_);
    ClearReplyLocked();
    ended = state_;
    state_ = atIdle;
    generation = lineGeneration_;
  }
  ApplyTimer();
  LogMessageFmt(dlDetail, logFormat, {MaskSecrets(raw)});
  SignalLineEnd(generation);
  return ended;
}

void TvqCustomATProcessor::TimerExpired() {
  if (SyncTimerExpired()) return;
  ExpireLine();
}

TATState TvqCustomATProcessor::ExpireLine() {
  return ExpireLineOf(0);
}

TATState TvqCustomATProcessor::ExpireLineOf(uint64_t line) {
  std::string raw;
  TATState ended = atIdle;
  uint64_t generation = 0;
  {
    MutexLock lock(engineMutex_);
    if (state_ == atSync && lineOpen_) return atIdle;  // SyncTimerExpired's
    if (line != 0 && line != lineGeneration_) return atIdle;
    if (!lineOpen_) {
      RequestTimerLocked(0);
    } else if (lineTimeOut_ == 0 || TicksSince(lineStartTick_, GetTickCount()) < lineTimeOut_) {
      // An expiry that was under way when the timer was armed anew belongs to a line that has ended; a line
      // sent without a time-out never ends by one.
      return atIdle;
    } else {
      // An answer that came in time but is still being handled is no answer still due, unless its handling
      // finds it foreign (EndLineOutOfStep).
      const bool answered = answeredLine_ == lineGeneration_;
      expiredAnswered_ = answered ? OwedLine{lineGeneration_, expectedCode_} : OwedLine{};
      ended = EndUnansweredLocked(raw, !answered);
      generation = lineGeneration_;
    }
  }
  ApplyTimer();
  if (generation == 0) return atIdle;
  AfterUnanswered(generation, Format("Timeout!!! %u ms \"%s\"", {TimeOut(), MaskSecrets(raw)}));
  return ended;
}

TATState TvqCustomATProcessor::EndUnansweredLocked(std::string& raw, bool answerDue) {
  lineOpen_ = false;
  lineTimedOut_ = true;
  RequestTimerLocked(0);
  raw = currentReply_.Raw;
  ClearReplyLocked();
  lastReply_.Clear();
  const TATState ended = std::exchange(state_, atIdle);
  // Its answer may still come: in the same step as the line ends, so nothing else goes out first.
  outOfStep_ = true;
  if (answerDue) owed_.push_back({expectedCode_, false});
  return ended;
}

void TvqCustomATProcessor::AfterUnanswered(uint64_t generation, const std::string& logLine) {
  LogMessage(dlDetail, logLine);
  SignalLineEnd(generation);
  Resynchronise(TextEntryMayBeOpen());
}

void TvqCustomATProcessor::DoReplyForeign() {
  EndLineOutOfStep();
}

TATState TvqCustomATProcessor::EndLineOutOfStep() {
  std::string raw;
  TATState ended = atIdle;
  uint64_t generation = 0;
  {
    MutexLock lock(engineMutex_);
    if (!lineOpen_ || replyGeneration_ != lineGeneration_) {
      replyStale_ = true;
      // Its time-out ended the line while this reply was on its way here, and took it for the line's own:
      // the line's own is still due after all, before the sync lines' answers.
      if (outOfStep_ && replyGeneration_ != 0 && expiredAnswered_.Generation == replyGeneration_) {
        owed_.push_front({expiredAnswered_.ExpectedCode, false});
        expiredAnswered_ = {};
      }
      return atIdle;
    }
    ended = EndUnansweredLocked(raw, true);
    generation = lineGeneration_;
  }
  ApplyTimer();
  AfterUnanswered(generation, Format("Reply to another line: %s", {MaskSecrets(raw)}));
  return ended;
}

bool TvqCustomATProcessor::IsForeignReply(const TATReply&, const std::string&) {
  return false;
}

void TvqCustomATProcessor::Resynchronise(bool Escape) {
  bool syncOut = false;
  bool finalKnown = false;
  {
    MutexLock lock(engineMutex_);
    finalKnown = KnowsFinalAnswerLocked();
    // A profile that knows no final answer could never tell the sync line's answer: nothing to wait for.
    outOfStep_ = finalKnown;
    if (!finalKnown) owed_.clear();
    syncEscape_ = syncEscape_ || Escape;
    syncOut = state_ == atSync && lineOpen_;
  }
  if (!finalKnown) {
    LogMessage(dlDetail, "No synchronisation: the profile knows no final answer");
    DoSynchronised();
    return;
  }
  if (syncOut) return;
  LogMessage(dlDetail, "Out of step: synchronising");
  SendSyncLine();
}

void TvqCustomATProcessor::SendSyncLine() {
  bool escape = false;
  {
    MutexLock lock(engineMutex_);
    if (!outOfStep_) return;
    escape = syncEscape_;
  }
  if (!IsOpen() || PrepareLine(std::string(kSyncLine), kCodeOk, atSync, nullptr, false) != Prepared::Line)
    return;
  if (escape) SendLineBytes(std::string(1, kEscape));
  SendLineBytes(std::string(kSyncLine));
}

bool TvqCustomATProcessor::KnowsFinalAnswerLocked() const {
  for (int i = 0; i < activeDriver_->ResponseCount(); ++i) {
    if (activeDriver_->Response(i).Code == kCodeOk) return true;
  }
  return false;
}

bool TvqCustomATProcessor::JudgeSyncReply(const TATReply& Reply) {
  std::string late;
  {
    MutexLock lock(engineMutex_);
    const TCommEventNew* pattern = activeDriver_->FindResponse(Reply.ResponseIndex);
    const int code = pattern != nullptr ? pattern->Code : -1;
    if (!outOfStep_) {
      // The line's answer is in: should the line time out while it is handled, nothing more is due of it.
      if (lineOpen_ && replyGeneration_ == lineGeneration_ &&
          (code == kCodeOk || code == kCodeError || code == expectedCode_))
        answeredLine_ = lineGeneration_;
      return false;
    }
    // The sync line's answer is a final one with nothing before it but the line's own echo; a reply with
    // text of its own answers a line that ended before.
    const bool bare = (code == kCodeOk || code == kCodeError) &&
                      (Reply.Body.empty() || SameText(Reply.Body, Trim(kSyncLine)));
    if (!CountAnswerLocked(code, bare)) late = Reply.Raw;
  }
  ApplyTimer();
  if (!late.empty()) LogMessageFmt(dlDetail, "Late reply dropped: %s", {MaskSecrets(late)});
  return true;
}

bool TvqCustomATProcessor::CountAnswerLocked(int code, bool bare) {
  const bool answer =
      code == kCodeOk || code == kCodeError || (!owed_.empty() && code == owed_.front().ExpectedCode);
  if (!answer) return false;  // a head or a line of the modem's own: no line's end
  const uint32_t now = GetTickCount();
  if (drainAnswers_++ > 0) drainGapMs_ = std::max(drainGapMs_, TicksSince(lastAnswerTick_, now));
  lastAnswerTick_ = now;
  // The quiet counts from the end of this answer's block: a handler later in it may hold back the rest.
  quietSinceTick_ = now;
  answerInBlock_ = handlingBlock_;
  if (state_ == atSync && lineOpen_) answeredSinceSync_ = true;
  if (syncSettling_) {
    // An answer no line of ours asked for came before the sync line's own: the quiet starts again.
    if (bare) {
      SettleLocked();
      return true;
    }
    // What was taken for the sync line's answer was a late one: its own is still to come.
    syncSettling_ = false;
    owed_.push_back({kCodeOk, true});
    AwaitAnswersLocked(now);
    return false;
  }
  // The sync line's own answer has no text: this one answers a line before it that was not counted.
  if (owed_.empty() || (owed_.front().Sync && !bare)) {
    AwaitAnswersLocked(now);
    return false;
  }
  const bool sync = owed_.front().Sync;
  owed_.pop_front();
  if (!sync || !owed_.empty()) {
    AwaitAnswersLocked(now);
    return false;
  }
  // With no gap to measure, the sync line's own time is the pace: known at an opening too.
  syncRoundTripMs_ = drainAnswers_ == 1 ? TicksSince(syncSentTick_, now) : 0;
  SettleLocked();
  return true;
}

void TvqCustomATProcessor::AwaitAnswersLocked(uint32_t now) {
  if (state_ != atSync || !lineOpen_) return;
  // What is still due comes within the time-out of the answer before it, however slow the modem's pace.
  lineStartTick_ = now;
  RequestTimerLocked(lineTimeOut_);
}

void TvqCustomATProcessor::SettleLocked() {
  syncSettling_ = true;
  settleQuietMs_ = SyncQuietLocked();
  RequestTimerLocked(settleQuietMs_);
}

uint32_t TvqCustomATProcessor::SyncQuietLocked() const {
  uint32_t pace = std::max(drainGapMs_, syncRoundTripMs_);
  // The median of the recent answer times: one slow command (a message sent over the network) is no pace.
  const size_t samples = std::min(answerTimeCount_, kPaceSamples);
  if (samples > 0) {
    std::array<uint32_t, kPaceSamples> sorted = answerTimes_;
    std::nth_element(sorted.begin(), sorted.begin() + samples / 2, sorted.begin() + samples);
    pace = std::max(pace, sorted[samples / 2]);
  }
  uint64_t quiet = std::max<uint64_t>(kSyncQuietMs, uint64_t{kQuietPerPace} * pace);
  if (const uint32_t limit = TimeOut(); limit != 0)
    quiet = std::min<uint64_t>(quiet, std::max(limit, kSyncQuietMs));
  return static_cast<uint32_t>(quiet);
}

void TvqCustomATProcessor::NoteAnswerTimeLocked(uint32_t ms) {
  answerTimes_[answerTimeCount_++ % kPaceSamples] = ms;
}

bool TvqCustomATProcessor::SyncTimerExpired() {
  enum class Next { Wait, SendAgain, Lost, InStep } next = Next::Wait;
  uint32_t timeOut = 0;
  size_t lost = 0;
  {
    MutexLock lock(engineMutex_);
    if (state_ != atSync || !lineOpen_) return false;
    const uint32_t now = GetTickCount();
    if (syncSettling_) {
      // Quiet since the last block was handled whole: a handler that holds the receive path (a host's
      // callback) may be sitting on the rest of the burst.
      const uint32_t quiet = handlingBlock_ ? 0 : TicksSince(quietSinceTick_, now);
      if (quiet < settleQuietMs_) {
        RequestTimerLocked(settleQuietMs_ - quiet);
      } else {
        next = Next::InStep;
        lineOpen_ = false;
        state_ = atIdle;
        RequestTimerLocked(0);
        ResetSyncLocked();
      }
    } else if (lineTimeOut_ != 0 && TicksSince(lineStartTick_, now) >= lineTimeOut_) {
      timeOut = lineTimeOut_;
      if (answeredSinceSync_) {
        // The modem answered and then said nothing for a whole time-out: what is still counted will not
        // come (a line it never took whole, answers lost in a restart), and a fresh sync line is counted
        // alone.
        next = Next::Lost;
        lost = owed_.size();
        owed_.clear();
        // The silence was no gap of the modem's pace.
        ForgetDrainLocked();
      } else {
        next = Next::SendAgain;
      }
    }
  }
  ApplyTimer();
  switch (next) {
    case Next::Wait:
      break;
    case Next::SendAgain:
      LogMessageFmt(dlDetail, "Sync not answered in %u ms, sent again", {timeOut});
      SendSyncLine();
      break;
    case Next::Lost:
      LogMessageFmt(dlDetail, "No answer in %u ms, %u answers taken as lost, sync sent again",
                    {timeOut, static_cast<uint32_t>(lost)});
      SendSyncLine();
      break;
    case Next::InStep:
      LogMessage(dlDetail, "In step again");
      DoSynchronised();
      break;
  }
  return true;
}

void TvqCustomATProcessor::DoSynchronised() {}

bool TvqCustomATProcessor::TextEntryMayBeOpen() {
  return false;
}

void TvqCustomATProcessor::SignalLineEnd(uint64_t generation) {
  MutexLock lock(engineMutex_);
  if (generation == lineGeneration_) replyEvent_.Set();
}

void TvqCustomATProcessor::ForgetSyncLocked() {
  if (state_ == atSync) {
    state_ = atIdle;
    lineOpen_ = false;
  }
  ResetSyncLocked();
}

void TvqCustomATProcessor::ResetSyncLocked() {
  outOfStep_ = false;
  syncEscape_ = false;
  syncSettling_ = false;
  owed_.clear();
  answeredSinceSync_ = false;
  ForgetDrainLocked();
}

void TvqCustomATProcessor::ForgetDrainLocked() {
  drainAnswers_ = 0;
  drainGapMs_ = 0;
  syncRoundTripMs_ = 0;
}

void TvqCustomATProcessor::DoMediumOpened() {
  {
    // Also a line that expired as the port went: its synchronisation could not go out.
    MutexLock lock(engineMutex_);
    ForgetSyncLocked();
  }
  TvqCustomDataProcessor::DoMediumOpened();
}

void TvqCustomATProcessor::DoMediumClosed() {
  {
    MutexLock lock(engineMutex_);
    RequestTimerLocked(0);
    ForgetSyncLocked();
  }
  ApplyTimer();
  TvqCustomDataProcessor::DoMediumClosed();
}

void TvqCustomATProcessor::SpareHook() {}

int TvqCustomATProcessor::CommandIdByName(const TATCommand&) {
  return 0;
}

}  // namespace gsm
