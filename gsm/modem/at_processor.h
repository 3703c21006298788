#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gsm/comm/data_processor.h"
#include "gsm/modem/at_driver.h"
#include "gsm/modem/at_reply.h"
#include "gsm/platform/mutex.h"
#include "gsm/platform/waitable_event.h"

namespace gsm {

// What the engine is waiting for; atSync: the answer to its own synchronisation line.
enum TATState : uint8_t { atIdle = 0, atCommand = 1, atQueue = 2, atSync = 3 };

using TvqDiagnosticEvent =
    std::function<void(TObject* Sender, const std::string& aAT, const std::string& aReply, bool& flBreak)>;

// One queued line: the decoded text and the index of its profile line in the active driver (-1: none).
struct TATQueueEntry {
  std::string Text;
  int Object = -1;
};

// The AT command engine: sends the lines of the active device profile and judges every reply by the code
// of the pattern that ended it. Lines go out from the owner thread (single commands, a queue's first line)
// and from the port's message thread (every further queue line); replies are matched on the message
// thread; the reply timer fires on the owner thread.
//
// One engine lock guards what both threads touch: the replies, the state, the expected code, the queue
// and its position, the cache, the active driver and its pattern order. It is not recursive: each entry
// point takes it once. It is never held while waiting, while bytes go to the port, nor while any virtual
// hook runs, so every virtual below is called with the engine lock free and may call any public operation
// of the engine (an override that takes engineMutex_ itself must let go of it before calling the engine).
// The entry points and hooks are marked as excluding the lock, so the Clang build refuses a call under it.
// StartTimer (the base's hook) too: each arming and stopping of the reply timer is recorded under the lock
// and handed to StartTimer after it, from the owner thread or the message thread, one call at a time and in
// the order recorded, so the last request always wins; a request made while another thread is inside
// StartTimer is handed over by that thread once its call returns.
// A descendant calls Destroying() first in its destructor, as this class does, so that the port's threads
// have left it before its own members go.
// Each sent line has a generation, so a line ends exactly once: by its reply, its error reply or its
// time-out, whichever comes first; a late reply or expiry for a line that has ended is ignored.
// Replies carry no identity, so a line that ended by its time-out may still be answered, and that answer
// would pass for the next line's. The engine is then out of step: it sends a synchronisation line of its own
// (after ESC when a text entry may be open) and counts the answers still due, the unanswered line's and one
// for each synchronisation line sent, modems answering in order. Every answer that comes meanwhile is
// dropped as a late one; the last synchronisation line's own (a final answer with nothing before it) ends
// the count, and the modem is in step once no further answer has come for twice the modem's own pace
// (kPaceSamples; kSyncQuietMs at least, the time-out at most), which tells an answer that no line of ours
// asked for (a text entry ended by ESC); lines the modem sends on its own do not count. No other line goes
// out meanwhile. A synchronisation line goes out again after each time-out without an
// answer; after a time-out that follows answers, the answers still counted are taken as lost and a fresh
// synchronisation line alone is counted. A reply that a descendant shows to answer another line
// (IsForeignReply) leaves the modem out of step the same way, its line ending unanswered.
class TvqCustomATProcessor : public TvqCustomDataProcessor {
 public:
  static constexpr int kCodeOk = 0;
  static constexpr int kCodeError = 3;
  static constexpr uint32_t kDefaultTimeOut = 7000;
  // Every accepted line costs this pause, so a queue's next line never follows its reply at once.
  static constexpr uint32_t kReplyPauseMs = 20;
  // A reply that no pattern ever ends (a wrong device on the port) keeps only this much of its tail.
  static constexpr size_t kMaxRawLength = 256 * 1024;
  // The synchronisation line, ESC (which ends a text entry), and the least quiet after the line's answer:
  // an answer no line asked for comes out of the modem in the same burst as the line's own.
  static constexpr std::string_view kSyncLine = "AT\r";
  static constexpr char kEscape = 0x1B;
  static constexpr uint32_t kSyncQuietMs = 200;
  // The modem's pace is the longest of: the median of its last kPaceSamples answer times, the gaps between
  // the answers being drained, and, when that answer was the only one, the last sync line's time to the
  // answer that ended the count; the quiet is kQuietPerPace times that.
  static constexpr size_t kPaceSamples = 8;
  static constexpr uint32_t kQuietPerPace = 2;

  TvqCustomATProcessor();
  ~TvqCustomATProcessor() override;

  TvqDiagnosticEvent OnDiagnostic;  // fired by the modem component only

  // The list of drivers. The active one is an added driver or the built-in one, which knows only OK and
  // ERROR.
  TvqCustomATDriver* AddDriver(const std::string& DisplayName, const std::string& ProfileText)
      GSM_EXCLUDES(engineMutex_);
  int DriverCount() const GSM_EXCLUDES(engineMutex_);
  TvqCustomATDriver* Driver(int Index) const GSM_EXCLUDES(engineMutex_);
  // Below 0: the built-in driver. An index beyond the list raises and keeps the active driver.
  void SelectDriver(int Index) GSM_EXCLUDES(engineMutex_);
  void ClearDrivers() GSM_EXCLUDES(engineMutex_);
  TvqCustomATDriver* ActiveDriver() const GSM_EXCLUDES(engineMutex_);
  // The code of the active driver's pattern at ResponseIndex, -1 for none; read under the engine lock, so
  // a driver selected or cleared on another thread meanwhile cannot go under the reader's feet.
  int ResponseCode(int ResponseIndex) const GSM_EXCLUDES(engineMutex_);
  TvqCustomATDriver* BuiltInDriver() const { return builtInDriver_.get(); }

  TATState ATState() const GSM_EXCLUDES(engineMutex_);
  // False from a line that ended without its answer (or a Resynchronise) until the modem is in step again.
  bool InStep() const GSM_EXCLUDES(engineMutex_);
  // The quiet that the synchronisation line's answer would wait for now, from the modem's pace.
  uint32_t SyncQuietMs() const GSM_EXCLUDES(engineMutex_);
  // Out of step: the answers still due, synchronisation lines included.
  size_t OwedAnswers() const GSM_EXCLUDES(engineMutex_);
  uint32_t TimeOut() const { return timeOut_.load(); }
  void SetTimeOut(uint32_t Value) { timeOut_.store(Value); }
  WaitableEvent& ReplyEvent() { return replyEvent_; }
  bool ReplyCache() const GSM_EXCLUDES(engineMutex_);
  // Copies: the replies change under the other thread's feet.
  TATReply CurrentReply() const GSM_EXCLUDES(engineMutex_);
  TATReply LastReply() const GSM_EXCLUDES(engineMutex_);
  int ExpectedCode() const GSM_EXCLUDES(engineMutex_);
  int QueuePos() const GSM_EXCLUDES(engineMutex_);
  // A handler may move the position on to skip entries, up to the number of entries.
  void SetQueuePos(int Value) GSM_EXCLUDES(engineMutex_);
  int QueueCount() const GSM_EXCLUDES(engineMutex_);
  TATQueueEntry QueueEntry(int Index) const GSM_EXCLUDES(engineMutex_);
  // A handler may replace the text of the entry just answered before it is sent again.
  void SetQueueText(int Index, const std::string& Text) GSM_EXCLUDES(engineMutex_);
  std::vector<std::string> CacheKeys() const GSM_EXCLUDES(engineMutex_);
  std::vector<std::string> CacheValues() const GSM_EXCLUDES(engineMutex_);

  virtual std::string DecodeCommand(const std::string& Text) GSM_EXCLUDES(engineMutex_);
  virtual std::string EncodeCommand(const std::string& Text) GSM_EXCLUDES(engineMutex_);
  virtual void SendCommand(const std::string& Text, int ExpectedCode = kCodeOk, TATState NewState = atCommand)
      GSM_EXCLUDES(engineMutex_);
  virtual bool SendCommandWait(const std::string& Text) GSM_EXCLUDES(engineMutex_);
  virtual bool ExecuteCommand(int Id) GSM_EXCLUDES(engineMutex_);
  // Waits for Handle (null: the reply event) for up to Timeout ms (0: TimeOut), servicing the calling
  // thread's context between slices. Never on the port's message thread: nothing could end the wait there.
  // A wait that the port's closing ends returns once that close has finished.
  virtual bool WaitReply(WaitableEvent* Handle, uint32_t Timeout) GSM_EXCLUDES(engineMutex_);
  virtual bool ProcessChar(char Ch) GSM_EXCLUDES(engineMutex_);
  virtual bool MatchReplyChar(char Ch) GSM_EXCLUDES(engineMutex_);
  // Called with the engine lock free (also by ExecuteCommand's cache replay); the engine's own takes it
  // once for the whole text, so no character from the port splits a replay.
  virtual bool ProcessReplyText(const std::string& Text) GSM_EXCLUDES(engineMutex_);
  // Called with the engine lock free; the engine's own reads the active driver under it.
  virtual bool IsErrorReply(const TATReply& Reply) GSM_EXCLUDES(engineMutex_);
  virtual void DispatchReply(const TATReply& Reply) GSM_EXCLUDES(engineMutex_);
  virtual void DoReplyError() GSM_EXCLUDES(engineMutex_);
  // Judges the reply to the entry before QueuePos (DoReplyOk), then sends the entry at QueuePos. The entry
  // goes out only while no other line has gone out since the answered one: a descendant that sends a line
  // of its own from DoReplyOk holds the queue there, and goes on with ResumeQueue once that line has ended.
  virtual void QueueNext() GSM_EXCLUDES(engineMutex_);
  virtual bool DoReplyOk() GSM_EXCLUDES(engineMutex_);
  virtual void DoQueueFinished() GSM_EXCLUDES(engineMutex_);
  virtual std::string StripOkError(const std::string& Text) GSM_EXCLUDES(engineMutex_);
  // Kept among the hooks but inert here: it does nothing, and nothing calls or overrides it.
  virtual void SpareHook() GSM_EXCLUDES(engineMutex_);
  // The numeric id of a profile line's name; the engine knows no names.
  virtual int CommandIdByName(const TATCommand& Entry) GSM_EXCLUDES(engineMutex_);

  void SetExpected(int Code) GSM_EXCLUDES(engineMutex_);
  void ClearReply() GSM_EXCLUDES(engineMutex_);
  bool SendGroupNoWait(int Id) GSM_EXCLUDES(engineMutex_);
  void QueueGroup(int Id) GSM_EXCLUDES(engineMutex_);
  void ClearQueue() GSM_EXCLUDES(engineMutex_);
  void StartQueue() GSM_EXCLUDES(engineMutex_);
  void SetReplyCache(bool On) GSM_EXCLUDES(engineMutex_);

  void TimerExpired() override GSM_EXCLUDES(engineMutex_);
  void DataReceived(const char* Buf, uint32_t Len, bool& Handled) override GSM_EXCLUDES(engineMutex_);

 protected:
  void DoMediumOpened() override GSM_EXCLUDES(engineMutex_);
  void DoMediumClosed() override GSM_EXCLUDES(engineMutex_);

  // The engine's own endings of a line, for descendants that must know whether a line really ended and
  // in which state (a stale expiry, or an error reply for a line that has ended, ends nothing: atIdle).
  // A line that expires leaves the modem out of step (Resynchronise).
  TATState ExpireLine() GSM_EXCLUDES(engineMutex_);
  TATState EndLineWithError() GSM_EXCLUDES(engineMutex_);
  // The engine's acceptance of a reply (DoReplyOk's pause, then the line's end).
  TATState AcceptLine() GSM_EXCLUDES(engineMutex_);
  // A completed reply goes to DoReplyError (an error reply while a line is outstanding) or DispatchReply,
  // and is then cleared.
  void JudgeReply(const TATReply& Reply) GSM_EXCLUDES(engineMutex_);

  // Sends the entry at QueuePos of a held queue, judging no reply.
  void ResumeQueue() GSM_EXCLUDES(engineMutex_);

  // The generation of the newest line; it moves as each line opens, just before its bytes go out.
  uint64_t LineGeneration() const GSM_EXCLUDES(engineMutex_);

  // Takes the modem as out of step and sends the synchronisation line, after ESC when Escape is set (also
  // for every later try of this synchronisation), unless that line is out already.
  void Resynchronise(bool Escape) GSM_EXCLUDES(engineMutex_);
  // The reply timer's expiry when the synchronisation line is out: handled (true), or not the sync's.
  bool SyncTimerExpired() GSM_EXCLUDES(engineMutex_);
  // The modem is in step again: on the owner thread, where the reply timer expires; at once, on the caller's
  // thread, when the profile knows no final answer to wait for.
  virtual void DoSynchronised() GSM_EXCLUDES(engineMutex_);
  // Asked when a line has ended by its time-out: whether it may have left a text entry open, so that ESC
  // goes before the synchronisation line.
  virtual bool TextEntryMayBeOpen() GSM_EXCLUDES(engineMutex_);
  // Asked of a reply that would end the line Line (as sent) successfully: true when it answers another
  // line (an earlier line's late answer). The engine knows no heads: false.
  virtual bool IsForeignReply(const TATReply& Reply, const std::string& Line) GSM_EXCLUDES(engineMutex_);
  // A foreign reply ends its line unanswered (EndLineOutOfStep).
  virtual void DoReplyForeign() GSM_EXCLUDES(engineMutex_);
  // Ends the line that the reply in hand would have ended as unanswered, and leaves the modem out of step;
  // the state the line ended in, atIdle when it had ended already.
  TATState EndLineOutOfStep() GSM_EXCLUDES(engineMutex_);

  // The PIN (after "+CPIN=" and "+CPWD=") masked, for every line the engine logs.
  static std::string MaskSecrets(const std::string& Text);

  mutable Mutex engineMutex_;

 private:
  // Opens a line: everything a reply to it is judged against is in place before its bytes go out. With
  // answered set, only while the line that reply answered has neither timed out nor been replaced since.
  // The queue sends through it too, moving its position on in the same step.
  enum class Prepared { Line, Superseded, OutOfStep };
  Prepared PrepareLine(const std::string& text, int expectedCode, TATState newState, const uint64_t* answered,
                       bool advanceQueue) GSM_EXCLUDES(engineMutex_);
  // The generation of the line sent, 0 when nothing went out (empty text, port closed, out of step).
  uint64_t SendLine(const std::string& text, int expectedCode, TATState newState) GSM_EXCLUDES(engineMutex_);
  // Ends the line of that generation (0: the one open) once it is due; the sync line never ends here.
  TATState ExpireLineOf(uint64_t line) GSM_EXCLUDES(engineMutex_);
  // After a wait that gave up on the line of that generation: it ends as by its timer.
  void AbandonLine(uint64_t generation) GSM_EXCLUDES(engineMutex_);
  // Ends the open line without its answer, which is then due unless answerDue is false, and leaves the
  // modem out of step; the state the line was in. The caller has checked that the line is open.
  TATState EndUnansweredLocked(std::string& raw, bool answerDue) GSM_REQUIRES(engineMutex_);
  // After EndUnansweredLocked: logs, wakes the line's waiter and synchronises.
  void AfterUnanswered(uint64_t generation, const std::string& logLine) GSM_EXCLUDES(engineMutex_);
  void SendSyncLine() GSM_EXCLUDES(engineMutex_);
  // Forgets a synchronisation: nothing of an earlier opening's lines can answer in a new one.
  void ForgetSyncLocked() GSM_REQUIRES(engineMutex_);
  // In step: nothing due, nothing counted.
  void ResetSyncLocked() GSM_REQUIRES(engineMutex_);
  // What the answers drained so far said of the modem's pace.
  void ForgetDrainLocked() GSM_REQUIRES(engineMutex_);
  bool KnowsFinalAnswerLocked() const GSM_REQUIRES(engineMutex_);
  // A completed reply while out of step: true when it was taken here.
  bool JudgeSyncReply(const TATReply& Reply) GSM_EXCLUDES(engineMutex_);
  // Counts a reply against the answers due; true when it ended the count as the last synchronisation
  // line's own answer.
  bool CountAnswerLocked(int code, bool bare) GSM_REQUIRES(engineMutex_);
  // Out of step, more answers are due: the sync line's time-out counts from the last one.
  void AwaitAnswersLocked(uint32_t now) GSM_REQUIRES(engineMutex_);
  // The last sync line's answer is in: the quiet after it begins.
  void SettleLocked() GSM_REQUIRES(engineMutex_);
  uint32_t SyncQuietLocked() const GSM_REQUIRES(engineMutex_);
  void NoteAnswerTimeLocked(uint32_t ms) GSM_REQUIRES(engineMutex_);
  void SetExpectedLocked(int code) GSM_REQUIRES(engineMutex_);
  void ClearReplyLocked() GSM_REQUIRES(engineMutex_);
  // Records the reply timer's next setting (0: stop); ApplyTimer hands it to StartTimer after the lock.
  void RequestTimerLocked(uint32_t ms) GSM_REQUIRES(engineMutex_);
  // Calls StartTimer with the newest recorded setting until none is left, unless another thread (or an
  // outer call on this one) is inside StartTimer already: that one applies it when its call returns.
  void ApplyTimer() GSM_EXCLUDES(engineMutex_);
  void SendLineBytes(const std::string& text) GSM_EXCLUDES(engineMutex_);
  // Sends the entry at QueuePos (skipping empty ones), or ends the queue when none is left; with answered
  // set, only while that line is the last one that went out.
  void SendQueueEntry(const uint64_t* answered) GSM_EXCLUDES(engineMutex_);
  // The reply cache of ExecuteCommand: lines found without regard to case, replies stored encoded.
  int FindCachedReply(const std::string& text) const GSM_EXCLUDES(engineMutex_);
  bool ReplayCachedReply(int cached, int expectedCode) GSM_EXCLUDES(engineMutex_);
  void StoreCachedReply(const std::string& text, const std::string& encodedReply) GSM_EXCLUDES(engineMutex_);
  // The last reply as the line at commandIndex left it: cleared unless the wait ended with a complete one.
  TATReply TakeLastReply(bool replied, int commandIndex) GSM_EXCLUDES(engineMutex_);
  // Feeds one character to the current reply; true when it completed it. Engine lock held.
  bool MatchLocked(char ch) GSM_REQUIRES(engineMutex_);
  void CompleteReplyLocked() GSM_REQUIRES(engineMutex_);
  // Ends the line that the reply in hand answers, unless it has ended already. Engine lock held.
  bool ClaimLineEndLocked() GSM_REQUIRES(engineMutex_);
  // Ends the line with the reply in hand as the last reply, logs the ending with logFormat and wakes the
  // waiter; returns the state the line ended in, atIdle when it had ended already.
  TATState EndLineWithReply(const std::string& logFormat) GSM_EXCLUDES(engineMutex_);
  // Sets the reply event for the line of that generation, which has ended, unless a newer line has gone out
  // since: that line's reset must stand. The event is set after the ending's log line, so a waiter's own
  // lines follow it.
  void SignalLineEnd(uint64_t generation) GSM_EXCLUDES(engineMutex_);
  bool OnReceiveThread() const { return receiveThread_.load() == std::this_thread::get_id(); }

  // A received block being handled, from its first character to the end of the handlers it set off.
  class HandlingBlock {
   public:
    explicit HandlingBlock(TvqCustomATProcessor& engine) GSM_EXCLUDES(engine.engineMutex_);
    ~HandlingBlock() GSM_EXCLUDES(engine_.engineMutex_);
    HandlingBlock(const HandlingBlock&) = delete;
    HandlingBlock& operator=(const HandlingBlock&) = delete;

   private:
    TvqCustomATProcessor& engine_;
  };

  std::vector<std::unique_ptr<TvqCustomATDriver>> drivers_ GSM_GUARDED_BY(engineMutex_);
  std::unique_ptr<TvqCustomATDriver> builtInDriver_;
  TvqCustomATDriver* activeDriver_ GSM_GUARDED_BY(engineMutex_) = nullptr;

  std::atomic<uint32_t> timeOut_{kDefaultTimeOut};
  WaitableEvent replyEvent_{EventReset::Manual};

  TATState state_ GSM_GUARDED_BY(engineMutex_) = atIdle;
  bool replyCache_ GSM_GUARDED_BY(engineMutex_) = false;
  TATReply currentReply_ GSM_GUARDED_BY(engineMutex_);
  TATReply lastReply_ GSM_GUARDED_BY(engineMutex_);
  int expectedCode_ GSM_GUARDED_BY(engineMutex_) = kCodeOk;
  std::vector<TATQueueEntry> queue_ GSM_GUARDED_BY(engineMutex_);
  int queuePos_ GSM_GUARDED_BY(engineMutex_) = 0;
  std::vector<std::string> cacheKeys_ GSM_GUARDED_BY(engineMutex_);
  std::vector<std::string> cacheValues_ GSM_GUARDED_BY(engineMutex_);
  // Where the matched pattern lies in the current reply's Raw; an error head that ends inside its line
  // keeps collecting (tailPending_) up to the line's CR LF.
  size_t patternStart_ GSM_GUARDED_BY(engineMutex_) = 0;
  size_t patternEnd_ GSM_GUARDED_BY(engineMutex_) = 0;
  bool tailPending_ GSM_GUARDED_BY(engineMutex_) = false;
  // The line outstanding: its generation, whether it is still open, when it went out and with what limit.
  uint64_t lineGeneration_ GSM_GUARDED_BY(engineMutex_) = 0;
  bool lineOpen_ GSM_GUARDED_BY(engineMutex_) = false;
  bool lineTimedOut_ GSM_GUARDED_BY(engineMutex_) = false;
  uint32_t lineStartTick_ GSM_GUARDED_BY(engineMutex_) = 0;
  uint32_t lineTimeOut_ GSM_GUARDED_BY(engineMutex_) = 0;
  // The generation of the line open when the reply in hand completed (0: none), and whether handling it
  // found that line already ended.
  uint64_t replyGeneration_ GSM_GUARDED_BY(engineMutex_) = 0;
  bool replyStale_ GSM_GUARDED_BY(engineMutex_) = false;
  // The text of the line outstanding, when its reply in hand completed, and the generation of the last line
  // whose answer has come (its handling may still be under way).
  std::string lineText_ GSM_GUARDED_BY(engineMutex_);
  uint32_t replyTick_ GSM_GUARDED_BY(engineMutex_) = 0;
  uint64_t answeredLine_ GSM_GUARDED_BY(engineMutex_) = 0;
  // Out of step since a line ended without its answer; whether ESC goes before each synchronisation line;
  // whether the answer to it has come and the port is to stay quiet, and for how long; whether a received
  // block is being handled, and when the last one was handled whole.
  bool outOfStep_ GSM_GUARDED_BY(engineMutex_) = false;
  bool syncEscape_ GSM_GUARDED_BY(engineMutex_) = false;
  bool syncSettling_ GSM_GUARDED_BY(engineMutex_) = false;
  uint32_t settleQuietMs_ GSM_GUARDED_BY(engineMutex_) = kSyncQuietMs;
  bool handlingBlock_ GSM_GUARDED_BY(engineMutex_) = false;
  // The quiet counts from the end of the handling of the block that carried the last counted answer.
  bool answerInBlock_ GSM_GUARDED_BY(engineMutex_) = false;
  uint32_t quietSinceTick_ GSM_GUARDED_BY(engineMutex_) = 0;
  // The answers due while out of step, oldest first: the code that ends each line, and whether it is a
  // synchronisation line. Whether an answer came since the newest synchronisation line went out; when the
  // last answer of this synchronisation came (drainAnswers_: how many came), and the longest gap between two.
  struct OwedAnswer {
    int ExpectedCode = kCodeOk;
    bool Sync = false;
  };
  std::deque<OwedAnswer> owed_ GSM_GUARDED_BY(engineMutex_);
  bool answeredSinceSync_ GSM_GUARDED_BY(engineMutex_) = false;
  uint32_t drainAnswers_ GSM_GUARDED_BY(engineMutex_) = 0;
  uint32_t lastAnswerTick_ GSM_GUARDED_BY(engineMutex_) = 0;
  uint32_t drainGapMs_ GSM_GUARDED_BY(engineMutex_) = 0;
  // When the newest sync line went out, and how long the last one took to the answer that ended the count.
  uint32_t syncSentTick_ GSM_GUARDED_BY(engineMutex_) = 0;
  uint32_t syncRoundTripMs_ GSM_GUARDED_BY(engineMutex_) = 0;
  // A line that its time-out ended while its answer was being handled: should that answer prove foreign,
  // the line's own is due after all.
  struct OwedLine {
    uint64_t Generation = 0;
    int ExpectedCode = kCodeOk;
  };
  OwedLine expiredAnswered_ GSM_GUARDED_BY(engineMutex_);
  // The answer times of the last lines that ended by their answer, a ring.
  std::array<uint32_t, kPaceSamples> answerTimes_ GSM_GUARDED_BY(engineMutex_){};
  size_t answerTimeCount_ GSM_GUARDED_BY(engineMutex_) = 0;
  // The reply timer's newest recorded setting, how many were recorded and applied, and whether a thread
  // is inside StartTimer applying them.
  uint32_t timerMs_ GSM_GUARDED_BY(engineMutex_) = 0;
  uint64_t timerRequest_ GSM_GUARDED_BY(engineMutex_) = 0;
  uint64_t timerApplied_ GSM_GUARDED_BY(engineMutex_) = 0;
  bool timerApplying_ GSM_GUARDED_BY(engineMutex_) = false;

  std::atomic<std::thread::id> receiveThread_{};
};

}  // namespace gsm
