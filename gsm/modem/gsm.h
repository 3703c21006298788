#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gsm/modem/at_processor.h"
#include "gsm/modem/gsm_replies.h"
#include "gsm/modem/pdu_sms.h"
#include "gsm/modem/phone_book.h"
#include "gsm/platform/mutex.h"
#include "gsm/platform/waitable_event.h"

namespace gsm {

enum TgsmNewSmsMode : uint8_t { nsmNotifyOnly = 0, nsmSkipSave = 1, nsmRead = 2 };

// aSms lives only for the call and may be null (a sent notice with nothing pending, the end of a listing).
using TSmsNotifyEvent =
    std::function<void(TObject* Sender, const std::string& aMem, int32_t idSms, const TvqPduSms* aSms)>;
using TGsmNotifyEvent = std::function<void(TObject* Sender, const std::string& sData)>;
using TGsmProgressEvent = std::function<void(TObject* Sender, bool& flBreak)>;

// One device profile compiled into the library.
struct TBuiltInProfile {
  const char* ResourceName;
  const char* DisplayName;
};

// The GSM modem component: the AT engine with the GSM phones' profiles, vocabulary and placeholders, the
// initialisation that runs whenever the port opens, a stack of states that says whether it is busy, the
// modem's announcements and the SMS, memory, battery, signal and PIN operations.
//
// Threads: the owner thread sets properties, opens the port (and so runs the initialisation's autodetection
// and first line) and calls the synchronous operations; the port's message thread judges replies, sends the
// further lines of a queue and handles the announcements; the reply timer expires on the owner thread.
// A restart of the modem, seen on the message thread, runs the initialisation queue again (without
// autodetection) once the work under way has ended, from whichever thread ended it. The opening's
// initialisation waits the same way for work that the message thread started as the port opened (data
// arrives as soon as the port's threads run); the component is busy from the opening on, and the first line
// then goes out from the thread that ended that work. A delivery confirmation goes out as soon as the line
// in flight has ended, between two groups of a queue too; only an owner's claim (SyncOp) keeps it waiting
// until its end.
// After a line that got no answer in time the engine is out of step (see at_processor.h): the component is
// busy, starts no work of its own and claims nothing until the engine is in step again (DoSynchronised).
// The opening's initialisation goes out only after a synchronisation with ESC before it, and one that stops
// on an unanswered line runs again (kMaxInitRetries).
// The component's own shared state has one lock, stateMutex_, a leaf: it is never held while the engine is
// called, while anything is sent or waited for, nor while an event handler runs. Every member function that
// calls the engine, fires an event or takes the lock is marked as excluding it, so the Clang build refuses
// such a call under it; the engine's own non-virtual functions cannot name it and stay unchecked. Assign the
// events before the port opens. Closing the port ends whatever ran: the state stack, the queue and the
// pending announcements are emptied, so the modem is idle for the next opening.
//
// Files: gsm.cpp holds the construction, vocabulary, placeholders, properties and device data, the state
// stack, the opening and its initialisation and the engine hooks that judge replies; gsm_announcements.cpp
// parts the received text into announcements and the pending reply, watches for a restart and holds the
// announcements' handlers; gsm_message_work.cpp holds the message thread's own work (the initialisation
// after a restart, the delivery confirmation, the reads of announced messages); gsm_operations.cpp holds
// the owner thread's claim (SyncOp) and operations. The replies' parsers are in gsm_replies.h.
class TvqGsm : public TvqCustomATProcessor {
 public:
  // States of the stack.
  static constexpr uint8_t kStateIdle = 0;
  static constexpr uint8_t kStateInit = 1;
  static constexpr uint8_t kStateSending = 2;
  static constexpr uint8_t kStateCollectSent = 3;
  static constexpr uint8_t kStateReading = 4;
  static constexpr uint8_t kStateCollectNotify = 6;
  static constexpr uint8_t kStateCollectDirect = 7;
  static constexpr uint8_t kStateCollectRing = 8;
  static constexpr uint8_t kStateCollectError = 9;
  static constexpr uint8_t kStatePhoneBook = 10;
  static constexpr uint8_t kStateDiagnostics = 11;
  static constexpr uint8_t kStateListing = 12;
  static constexpr uint8_t kStateCollectListItem = 13;
  static constexpr uint8_t kStateAutodetect = 14;

  // Response codes of the announcements, and of lines that modems send on their own and nothing needs.
  static constexpr int kCodeHeadOnly = 1;
  static constexpr int kCodeSmsSent = 102;
  static constexpr int kCodeGsmError = 103;
  static constexpr int kCodeSmsNotify = 104;
  static constexpr int kCodeRing = 105;
  static constexpr int kCodeListItem = 106;
  static constexpr int kCodeSmsDirect = 107;
  static constexpr int kCodeIgnoredLine = 110;

  // An initialisation that stops on an unanswered line runs again this often in a row, at most.
  static constexpr int kMaxInitRetries = 3;
  // A collected announcement that reaches this length without its line end is dropped.
  static constexpr size_t kMaxNotifyLength = 4096;
  // New-message announcements waiting for the modem; one more drops the oldest.
  static constexpr size_t kMaxPendingNotifies = 64;

  // Ids of the vocabulary that the component uses.
  enum CommandId : int {
    idInit = 200,
    idDetect = 201,
    idGetModel = 202,
    idGetIMEI = 203,
    idGetVersion = 204,
    idGetManufacturer = 205,
    idSetTextMode = 206,
    idSetPDUMode = 207,
    idGetBatteryStatus = 208,
    idGetSignalStatus = 209,
    idSMSNotifyEnable = 210,
    idRingNotifyEnable = 211,
    idSetSMSMem = 212,
    idGetSMSMem = 213,
    idDiagnostics = 214,
    idSMSNotifyDirect = 215,
    idGetPINStatus = 216,
    idSetPIN = 217,
    idGetIMSI = 218,
    idSMSDirectConfirm = 219,
    idSMSDelete = 300,
    idSendSMSPdu = 301,
    idSMSReadPDU = 302,
    idSMSList = 303,
    idPhoneBookDel = 403,
    idPhoneBookWrite = 404,
    idPhoneBookRead = 405,
    idSetPhoneBookMem = 406,
    idGetPhoneBookMem = 407,
    idGetPhoneBookMemRange = 408,
    idSMSMemWrite = 501,
    idSMSMemRead = 502,
    idSMSMemSpec = 503,
    idPhoneBookMem = 504,
    idCallVoice = 601,
    idCallData = 602,
    idCallFax = 603,
  };

  TvqGsm();
  ~TvqGsm() override;

  // States that collect an announcement's line(s) on top of whatever operation runs.
  static bool IsCollectingState(uint8_t State);

  // The 37 names of the vocabulary with their ids, sorted without regard to case.
  static const std::vector<std::pair<std::string, int>>& CommandNames();
  // The id of a name without regard to case; 0 for a name not in the vocabulary.
  static int CommandIdOf(std::string_view Name);
  // The built-in profiles in driver order.
  static std::span<const TBuiltInProfile> BuiltInProfiles();

  // Events, fired with no lock held, so a handler may call the getters and IsBusy. On the message
  // thread: the announcements' events (OnSmsReceived for a direct delivery, or for a stored message once its
  // read has ended; OnSmsSent, OnRing, OnGsmError, OnSmsListItem) and the end of a queue (OnAfterInit,
  // OnPhoneListFinish, OnDiagnostic). A queue that a reply time-out stops, or that ends before its first
  // line, ends on the owner thread, and so does a new message's read stopped that way. OnGsmChangeState
  // fires on whichever thread changed the stack. A handler must not wait for a reply (no synchronous
  // operation) on the message thread: nothing could answer it there.
  TSmsNotifyEvent OnSmsReceived;
  TSmsNotifyEvent OnSmsSent;
  TSmsNotifyEvent OnSmsListItem;
  TNotifyEvent OnAfterInit;
  TGsmNotifyEvent OnRing;
  TGsmNotifyEvent OnGsmError;
  TGsmProgressEvent OnPhoneListProgress;
  TNotifyEvent OnPhoneListFinish;
  TNotifyEvent OnGsmChangeState;
  // OnDiagnostic is the engine's.

  // Properties
  bool Autodetect() const GSM_EXCLUDES(stateMutex_);
  void SetAutodetect(bool Value) GSM_EXCLUDES(stateMutex_);
  std::string Text() const GSM_EXCLUDES(stateMutex_);
  void SetText(const std::string& Value) GSM_EXCLUDES(stateMutex_);
  std::string PhoneNumber() const GSM_EXCLUDES(stateMutex_);
  void SetPhoneNumber(const std::string& Value) GSM_EXCLUDES(stateMutex_);
  bool IgnoreInitErrors() const GSM_EXCLUDES(stateMutex_);
  void SetIgnoreInitErrors(bool Value) GSM_EXCLUDES(stateMutex_);
  TgsmNewSmsMode NewSmsMode() const GSM_EXCLUDES(stateMutex_);
  // A changed value is stored and sent to the modem (waits for the reply; nothing goes out while closed).
  void SetNewSmsMode(TgsmNewSmsMode Value) GSM_EXCLUDES(stateMutex_);
  std::string PIN() const GSM_EXCLUDES(stateMutex_);
  void SetPIN(const std::string& Value) GSM_EXCLUDES(stateMutex_);

  // Vocabulary and placeholders
  int CommandIdByName(const TATCommand& Entry) override GSM_EXCLUDES(engineMutex_, stateMutex_);
  std::string DecodeCommand(const std::string& Text) override GSM_EXCLUDES(engineMutex_, stateMutex_);

  // The state stack; every push and pop fires OnGsmChangeState on the calling thread
  void PushState(uint8_t State) GSM_EXCLUDES(stateMutex_);
  uint8_t PopState() GSM_EXCLUDES(stateMutex_);
  void SetState(uint8_t State) GSM_EXCLUDES(stateMutex_);
  uint8_t GetState() const GSM_EXCLUDES(stateMutex_);
  // Busy: a state on the stack, or the modem out of step with the engine.
  bool IsBusy() const GSM_EXCLUDES(stateMutex_);

  // Initialisation (owner thread, from the port's opening)
  virtual void BuildInitQueue() GSM_EXCLUDES(stateMutex_);
  virtual void Initialize() GSM_EXCLUDES(stateMutex_);

  // Device data, as the last initialisation and queries left it; nothing is sent
  std::string GetManufacturer() const GSM_EXCLUDES(stateMutex_);
  std::string GetModel() const GSM_EXCLUDES(stateMutex_);
  std::string GetVersion() const GSM_EXCLUDES(stateMutex_);
  std::string GetIMEI() const GSM_EXCLUDES(stateMutex_);
  std::string PINStatus() const GSM_EXCLUDES(stateMutex_);
  bool GetBatteryCharging() const GSM_EXCLUDES(stateMutex_);
  int32_t GetBatteryLevel() const GSM_EXCLUDES(stateMutex_);
  int32_t GetSignalLevel() const GSM_EXCLUDES(stateMutex_);
  int32_t GetSignalMax() const GSM_EXCLUDES(stateMutex_);
  int32_t GetReadMemUsed() const GSM_EXCLUDES(stateMutex_);
  int32_t GetReadMemTotal() const GSM_EXCLUDES(stateMutex_);
  std::vector<std::string> GetReadMemList() const GSM_EXCLUDES(stateMutex_);
  // Phone-book memory names by number.
  std::vector<std::pair<std::string, int>> PhoneBookMemNames() const GSM_EXCLUDES(stateMutex_);
  std::string ReadMem() const GSM_EXCLUDES(stateMutex_);
  std::string WriteMem() const GSM_EXCLUDES(stateMutex_);
  std::string StoreMem() const GSM_EXCLUDES(stateMutex_);
  int32_t MessageReference() const GSM_EXCLUDES(stateMutex_);
  std::vector<std::string> PendingPdus() const GSM_EXCLUDES(stateMutex_);

  // The owner thread's claim on the engine, taken once the message thread's own work has ended (a new
  // message's read, a delivery confirmation, a queue, an initialisation waiting to start), waiting for it up
  // to TimeOut while servicing the owner context; a claim that failed lets nothing be sent. While a claim is
  // held the message thread starts no work of its own, so a caller that runs several operations in a row (an
  // exported call) holds one around them all: the operations' own claims nest inside it, and nothing that
  // arrives meanwhile selects another memory or takes a reply between them.
  class SyncOp {
   public:
    explicit SyncOp(TvqGsm& Gsm) GSM_EXCLUDES(Gsm.stateMutex_);
    ~SyncOp() GSM_EXCLUDES(gsm_.stateMutex_);
    SyncOp(const SyncOp&) = delete;
    SyncOp& operator=(const SyncOp&) = delete;
    bool Claimed() const { return claimed_; }

   private:
    TvqGsm& gsm_;
    bool claimed_ = false;
  };

  // Operations. The synchronous ones run on the owner thread with the component idle and wait there
  // for their replies (servicing the owner context); a queue or work that the message thread started (a
  // new message's read, a delivery confirmation) is waited for first, up to TimeOut, and an operation that
  // still finds the modem busy then sends nothing and fails.
  // Reads message Index of ReadMem; an empty record when the slot is empty, the read failed or its reply
  // was damaged.
  TvqPduSms ReadSms(int32_t Index) GSM_EXCLUDES(stateMutex_);
  // What a read found: a message; an empty slot (OK without "+CMGR:", or "+CMS ERROR: 321", the invalid
  // index that many modems answer for an empty slot); or a failure (any other error, no answer, a damaged
  // reply), which tells nothing of the slot.
  enum class SlotRead : uint8_t { Message, Empty, Failed };
  struct SmsRead {
    SlotRead Slot = SlotRead::Failed;
    TvqPduSms Sms{true};  // empty unless a message was read
  };
  // ReadSms, telling an empty slot from a failed read.
  SmsRead ReadSmsSlot(int32_t Index) GSM_EXCLUDES(stateMutex_);
  // Decodes a read reply (read from its "+CMGR:" line) into the component's record; false, and the record
  // empty, for a reply without that line or with a damaged PDU.
  bool ParseReadReply(const std::string& Raw) GSM_EXCLUDES(stateMutex_);
  // The reply to a profile line holds its final answer and nothing else but the line's echo and lines the
  // modem sends on its own.
  bool OnlyFinalAnswer(const TATReply& Reply) GSM_EXCLUDES(stateMutex_);
  // Starts sending: returns once the first line is out; busy (state 2) until the send queue ends or stops.
  // False when no line went out (the modem did not become free, the port is closed).
  bool SendSms(const std::u16string& Number, const std::u16string& Text, bool StatusReport)
      GSM_EXCLUDES(stateMutex_);
  bool SendPdu(TvqPduSms& Sms) GSM_EXCLUDES(stateMutex_);
  bool DeleteSms(int32_t Index) GSM_EXCLUDES(stateMutex_);
  void SetReadMem(const std::string& Name) GSM_EXCLUDES(stateMutex_);
  void SetWriteMem(const std::string& Name) GSM_EXCLUDES(stateMutex_);
  // What a memory selection came to: refused (an error reply, no answer, the port closed: the modem's
  // memories are as they were), accepted, or accepted with the read memory's counts taken from the reply.
  enum class MemorySelection : uint8_t { Refused, Selected, Counted };
  // Selects ReadMem and WriteMem on the modem and refreshes the counts.
  MemorySelection SelectSmsMemory() GSM_EXCLUDES(stateMutex_);
  // The queries: false, and the values as they were, when the modem refused, did not answer or answered
  // without the reply's head. UpdateSmsMemory is the selection, true when it gave the counts.
  bool UpdateSmsMemory() GSM_EXCLUDES(stateMutex_);
  bool UpdateBatteryStatus() GSM_EXCLUDES(stateMutex_);
  bool UpdateSignalStatus() GSM_EXCLUDES(stateMutex_);
  // PINStatus becomes the status of the "+CPIN:" line, or "ERROR" when the query failed.
  bool UpdatePINStatus() GSM_EXCLUDES(stateMutex_);
  // The PIN status after UpdatePINStatus.
  std::string GetPINStatus() GSM_EXCLUDES(stateMutex_);
  // Sends Line as it stands, past the profile, and waits for its answer with the engine claimed like the
  // operations above, so that no announcement's read starts between the line and its answer. False when the
  // claim failed or no answer came.
  bool SendLineWait(const std::string& Line) GSM_EXCLUDES(stateMutex_);

  // Reply parsers: each reads the reply's text from the line with its head (gsm_replies.h) and stores
  // what it found; false, and nothing stored, for a reply without that head.
  static std::string StripReplyPrefix(const std::string& Text);
  bool ParseMemoryStatus(const std::string& Text, bool Short) GSM_EXCLUDES(stateMutex_);
  bool ParseBatteryStatus(const std::string& Text, const TATCommand& Line) GSM_EXCLUDES(stateMutex_);
  bool ParseSignalStatus(const std::string& Text, const TATCommand& Line) GSM_EXCLUDES(stateMutex_);
  void BuildMemoryLists() GSM_EXCLUDES(stateMutex_);

  // Announcement handlers (message thread)
  virtual void HandleSmsNotify(const std::string& Line) GSM_EXCLUDES(stateMutex_);
  virtual void HandleSmsDirect(const std::string& Lines) GSM_EXCLUDES(stateMutex_);
  virtual void HandleRing(const std::string& Line) GSM_EXCLUDES(stateMutex_);
  virtual void HandleSmsSent(const std::string& Line) GSM_EXCLUDES(stateMutex_);
  virtual void HandleGsmError(const std::string& Line) GSM_EXCLUDES(stateMutex_);
  virtual void HandleSmsListItem(const std::string& Lines) GSM_EXCLUDES(stateMutex_);

  // Engine hooks
  bool ExecuteCommand(int Id) override GSM_EXCLUDES(engineMutex_, stateMutex_);
  bool ProcessChar(char Ch) override GSM_EXCLUDES(engineMutex_, stateMutex_);
  bool IsErrorReply(const TATReply& Reply) override GSM_EXCLUDES(engineMutex_, stateMutex_);
  void DispatchReply(const TATReply& Reply) override GSM_EXCLUDES(engineMutex_, stateMutex_);
  void DoReplyError() override GSM_EXCLUDES(engineMutex_, stateMutex_);
  bool DoReplyOk() override GSM_EXCLUDES(engineMutex_, stateMutex_);
  void DoQueueFinished() override GSM_EXCLUDES(engineMutex_, stateMutex_);
  void TimerExpired() override GSM_EXCLUDES(engineMutex_, stateMutex_);
  void DoSynchronised() override GSM_EXCLUDES(engineMutex_, stateMutex_);
  // A line of the send queue that ended unanswered may have left the modem in text entry, and so may an
  // earlier process until this opening's first synchronisation.
  bool TextEntryMayBeOpen() override GSM_EXCLUDES(engineMutex_, stateMutex_);
  // A reply that carries another command's information line answers an earlier line.
  bool IsForeignReply(const TATReply& Reply, const std::string& Line) override
      GSM_EXCLUDES(engineMutex_, stateMutex_);
  void DoReplyForeign() override GSM_EXCLUDES(engineMutex_, stateMutex_);
  // Keeps the line as the one whose echo would tell of a restart.
  void SendBuffer(const void* Buf, uint32_t Len) override GSM_EXCLUDES(engineMutex_, stateMutex_);

 protected:
  void DoMediumOpened() override GSM_EXCLUDES(engineMutex_, stateMutex_);
  void DoMediumClosed() override GSM_EXCLUDES(engineMutex_, stateMutex_);

 private:
  struct StackEntry {
    uint8_t State = 0;
    uint64_t Token = 0;
  };
  // The new-message read that the message thread runs through the queue.
  struct NotifyRead {
    std::string Line;
    std::string Mem;
    int32_t Index = 1;
    int32_t Offset = 0;
    bool Across = false;
    bool Refreshing = false;  // the memory refresh is the entry in hand
    TvqPduSms Sms{true};      // what this read decoded; empty until then
  };
  struct PendingNotify {
    std::string Line;
    bool Across = false;
  };
  struct PendingPdu {
    std::string Pdu;
    uint64_t Id = 0;
  };
  // A part of the running send: its PDU's id and the queue position after its last line.
  struct SendPart {
    uint64_t PduId = 0;
    int QueueEnd = 0;
  };
  // Everything that lives from one opening of the port to its close.
  struct Opening {
    // The device data of this opening's initialisation.
    std::string Manufacturer;
    std::string Model;
    std::string Version;
    std::string IMEI;
    std::vector<StackEntry> Stack;
    // PDUs sent and not yet confirmed, and the parts of the running send queue, for dropping the PDUs of
    // the parts a stop leaves unsent.
    std::deque<PendingPdu> PendingPdus;
    std::vector<SendPart> SendParts;
    // The running queue's operation: the stack entry it pushed (0: none) and its state.
    uint64_t QueueToken = 0;
    uint8_t QueueState = kStateIdle;
    // The announcement being collected (message thread only, but the close clears it).
    int CollectCode = 0;
    uint64_t CollectToken = 0;
    std::string CollectBuffer;
    int LinesLeft = 0;
    bool SwallowLf = false;
    bool CountAcrossMemories = false;
    // Work of the message thread, kept apart from the synchronous operations of the owner thread.
    std::deque<PendingNotify> PendingNotifies;
    int PendingConfirms = 0;
    bool NotifyReading = false;
    NotifyRead Read;
    bool ConfirmOutstanding = false;
    // The confirmation outstanding went out between two queue lines: its end resumes the queue.
    bool QueueHeld = false;
    // The opening's initialisation waiting for the message thread's work: the token of its state 1 entry.
    uint64_t InitWaiting = 0;
    // The modem has been found in step since the port opened: the opening's first line was the
    // synchronisation, with ESC before it for a text entry an earlier process may have left open.
    bool Synchronised = false;
    // Restart watch: the received line so far, the last line sent (without its line end), whether echo was
    // switched off, and whether the modem echoes all the same (so an echo tells of no restart).
    std::string WatchLine;
    std::string LastSent;
    bool EchoOff = false;
    bool EchoStays = false;
    // The initialisation has ended; it is to run again (the modem restarted, or it stopped on a line that
    // was not answered), and how often in a row it stopped so.
    bool InitEnded = false;
    bool InitAgain = false;
    int InitRetries = 0;
  };

  uint64_t PushStateToken(uint8_t State) GSM_EXCLUDES(stateMutex_);
  // Removes the entry of that token wherever it stands; false when it is gone already.
  bool RemoveState(uint64_t Token) GSM_EXCLUDES(stateMutex_);
  void FireChangeState(int Times) GSM_EXCLUDES(stateMutex_);
  uint8_t OperationState() const GSM_EXCLUDES(stateMutex_);
  // The state that the running queue's operation pushed, when that queue has stopped: removed once.
  void EndQueueOperation(bool Finished) GSM_EXCLUDES(stateMutex_);
  // The initialisation queue has stopped; Unanswered: on a line that got no answer, so it runs again (up to
  // kMaxInitRetries times in a row).
  void EndInitialisation(bool Finished, bool Unanswered) GSM_EXCLUDES(stateMutex_);
  // After an error reply or an expiry ended a line in that state: a queue's operation stops, and the
  // delivery confirmation's line, when it was the line, lets the pending work go on.
  void AfterLineEnded(TATState Ended, bool ConfirmLine) GSM_EXCLUDES(stateMutex_);
  void DropUnsentPdus(int FailedEntry) GSM_EXCLUDES(stateMutex_);
  void SkipPinEntry() GSM_EXCLUDES(stateMutex_);
  // Decodes a read reply into the shared record and hands back a copy taken in the same step, so a direct
  // delivery decoded meanwhile on the message thread is never taken for the message read; nullopt when
  // the reply has fewer than three lines.
  std::optional<TvqPduSms> TakeReadReply(const std::string& Raw, ReplyFault* Fault = nullptr)
      GSM_EXCLUDES(stateMutex_);
  void QueuePart(TvqPduSms& Sms) GSM_EXCLUDES(stateMutex_);
  // While the delivery confirmation is outstanding no other line goes out, so a line that ends then is its.
  bool ConfirmOutstanding() const GSM_EXCLUDES(stateMutex_);
  void ConfirmLineEnded() GSM_EXCLUDES(stateMutex_);
  // After a queue line's reply: a waiting delivery confirmation goes out before the next entry (unless that
  // continues the group, as the PDU after its prompt does), holding the queue until the confirmation ends.
  void ConfirmBetweenLines() GSM_EXCLUDES(stateMutex_);
  const TATCommand* QueuedLine(const TATReply& Reply) const GSM_EXCLUDES(stateMutex_);

  void RunAutodetect() GSM_EXCLUDES(stateMutex_);
  // The opening's synchronisation, waited for here (owner thread, within a claim) up to TimeOut and the
  // quiet.
  void SynchroniseOpening() GSM_EXCLUDES(stateMutex_);
  // Puts the opening's state 1 entry under the work that the message thread started as the port opened,
  // so that work's replies stay its own; its queue starts once nothing else runs, before any waiting work.
  void AwaitInitQueue() GSM_EXCLUDES(stateMutex_);
  // Runs the initialisation queue under the state 1 entry of Token, which the caller pushed and claimed.
  void StartInitQueue(uint64_t Token) GSM_EXCLUDES(stateMutex_);
  void HandleInitReply(const TATCommand& Line, const TATReply& Reply) GSM_EXCLUDES(stateMutex_);
  // A device text from the reply to Line; empty when the modem refused the line.
  std::string DeviceText(const TATCommand& Line, const TATReply& Reply) GSM_EXCLUDES(stateMutex_);
  // The PIN status of the reply to the PIN query, head and all; nullopt without the head.
  std::optional<std::string> PinStatusOf(const TATReply& Reply) GSM_EXCLUDES(stateMutex_);
  void LogRefused(ReplyFault Fault, const std::string& Reply) GSM_EXCLUDES(stateMutex_);
  bool HandlePhoneBookReply(const TATCommand& Line, const std::string& Body) GSM_EXCLUDES(stateMutex_);
  void ParsePhoneBookRecord(const TATCommand& Line, const std::string& Body) GSM_EXCLUDES(stateMutex_);
  bool HandleDiagnosticReply(const TATCommand& Line, const TATReply& Reply) GSM_EXCLUDES(stateMutex_);

  // A modem that restarted is initialised again: its start-up lines, or the echo of a line while echo was
  // off, seen in the received text after the initialisation has ended.
  void WatchForRestart(char Ch) GSM_EXCLUDES(stateMutex_);
  bool IsRestartLine(const std::string& Line, bool LineOutstanding) const GSM_REQUIRES(stateMutex_);
  // The line is the echo of our last line although echo was switched off.
  bool IsEchoOfLastLine(const std::string& Line) const GSM_REQUIRES(stateMutex_);
  // Follows what the last accepted line did to the echo.
  void NoteEchoSetting() GSM_EXCLUDES(stateMutex_);

  // Announcements: heads, collection, the pending reply's text kept around them.
  bool ProcessReceivedChar(char Ch) GSM_EXCLUDES(stateMutex_);
  // Codes whose head starts a line of the modem's own that is collected apart from the pending reply.
  bool IsHeadCode(int Code, const TATReply& Reply) const GSM_EXCLUDES(stateMutex_);
  void BeginCollecting(int Code, const TATReply& Reply) GSM_EXCLUDES(stateMutex_);
  void CollectChar(char Ch) GSM_EXCLUDES(stateMutex_);
  void RunHandler(int Code, const std::string& Text) GSM_EXCLUDES(stateMutex_);
  void RestorePendingReply(const std::string& Prefix) GSM_EXCLUDES(stateMutex_);
  // Keeps the head that the head-only pattern cut off the outstanding PIN query's reply.
  void KeepCutHead(const TATReply& Reply) GSM_EXCLUDES(stateMutex_);
  int OutstandingCommandId(const TATReply& Reply) const GSM_EXCLUDES(stateMutex_);

  // Message-thread work that must wait until no line is outstanding.
  void ServePendingWork() GSM_EXCLUDES(stateMutex_);
  // The message thread's own work is under way: a new message's read, a delivery confirmation or a queue.
  bool MessageWorkRunning() const GSM_REQUIRES(stateMutex_);
  void StartNotifyRead(const PendingNotify& Pending) GSM_EXCLUDES(stateMutex_);
  void QueueNotifyReadSteps() GSM_EXCLUDES(stateMutex_);
  void ContinueNotifyRead(const TATCommand& Line, const TATReply& Reply) GSM_EXCLUDES(stateMutex_);
  void FinishNotifyRead() GSM_EXCLUDES(stateMutex_);

  std::string PhoneBookMemName() const GSM_EXCLUDES(stateMutex_);

  mutable Mutex stateMutex_;

  std::string text_ GSM_GUARDED_BY(stateMutex_);
  std::string phoneNumber_ GSM_GUARDED_BY(stateMutex_);
  TvqPduSms incomingSms_ GSM_GUARDED_BY(stateMutex_){true};
  std::vector<std::string> readReplyLines_ GSM_GUARDED_BY(stateMutex_);
  std::vector<std::string> readMemList_ GSM_GUARDED_BY(stateMutex_);
  std::string storeMem_ GSM_GUARDED_BY(stateMutex_);
  std::string writeMem_ GSM_GUARDED_BY(stateMutex_){"SM"};
  std::string readMem_ GSM_GUARDED_BY(stateMutex_){"SM"};
  int32_t readMemTotal_ GSM_GUARDED_BY(stateMutex_) = 0;
  int32_t readMemUsed_ GSM_GUARDED_BY(stateMutex_) = 0;
  TvqPhoneBook phoneBook_ GSM_GUARDED_BY(stateMutex_);
  uint8_t phoneBookMem_ GSM_GUARDED_BY(stateMutex_) = 0;
  std::vector<std::pair<std::string, int>> phoneBookMemNames_ GSM_GUARDED_BY(stateMutex_);
  uint64_t nextToken_ GSM_GUARDED_BY(stateMutex_) = 0;
  std::string smsPdu_ GSM_GUARDED_BY(stateMutex_);
  int32_t smsLen_ GSM_GUARDED_BY(stateMutex_) = 0;
  int32_t smsId_ GSM_GUARDED_BY(stateMutex_) = 0;
  int32_t phoneBookRecNo_ GSM_GUARDED_BY(stateMutex_) = 0;
  std::string phoneBookPhone_ GSM_GUARDED_BY(stateMutex_);
  std::string phoneBookName_ GSM_GUARDED_BY(stateMutex_);
  bool batteryCharging_ GSM_GUARDED_BY(stateMutex_) = false;
  int32_t batteryLevel_ GSM_GUARDED_BY(stateMutex_) = 0;
  int32_t signalLevel_ GSM_GUARDED_BY(stateMutex_) = 0;
  int32_t signalMax_ GSM_GUARDED_BY(stateMutex_) = 0;
  bool autodetect_ GSM_GUARDED_BY(stateMutex_) = false;
  int32_t messageReference_ GSM_GUARDED_BY(stateMutex_) = 0;
  TgsmNewSmsMode newSmsMode_ GSM_GUARDED_BY(stateMutex_) = nsmNotifyOnly;
  std::string callPhoneNumber_ GSM_GUARDED_BY(stateMutex_);
  uint64_t nextPduId_ GSM_GUARDED_BY(stateMutex_) = 0;
  std::string pin_ GSM_GUARDED_BY(stateMutex_);
  std::string pinStatus_ GSM_GUARDED_BY(stateMutex_);
  // The profile's head-only pattern ("+CPIN:") cuts its head off the reply to the PIN query; the head kept
  // here puts it back for the parser. Emptied when a PIN query starts.
  std::string cutHead_ GSM_GUARDED_BY(stateMutex_);
  bool ignoreInitErrors_ GSM_GUARDED_BY(stateMutex_) = false;

  // What belongs to one opening of the port; closing it starts a fresh one.
  Opening opening_ GSM_GUARDED_BY(stateMutex_);
  // Owner-thread claims held (SyncOp) and the group that ExecuteCommand runs.
  int syncOps_ GSM_GUARDED_BY(stateMutex_) = 0;
  int executingId_ GSM_GUARDED_BY(stateMutex_) = 0;
  // Set while the message thread runs none of its own work; owner-thread operations wait for it.
  WaitableEvent messageWorkDone_{EventReset::Manual, true};
};

}  // namespace gsm
