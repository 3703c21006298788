// The modem component's construction, vocabulary and placeholders, properties and device data, the state
// stack, the opening and its initialisation, and the engine hooks that judge replies.
#include "gsm/modem/gsm.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "gsm/comm/win32_utils.h"
#include "gsm/modem/sms_text.h"
#include "gsm/platform/codepage_1251.h"
#include "gsm/platform/str_utils.h"
#include "gsm/platform/tick.h"

namespace gsm {
namespace {

// Sets up the GSM modem component and judges the modem's replies. Its driver list comes from the
// built-in profiles, its properties and device data are fields guarded by stateMutex_, and a stack
// of state tokens records which operation owns the engine. When the port opens, Initialize can run
// the detect command under each profile in turn; it then leaves an init state at the bottom of the
// stack for the queue of init groups. Replies arrive through DoReplyOk, DoReplyError, TimerExpired
// and DoReplyForeign, which dispatch on OperationState to parsers that write the guarded fields.
// The end of every queue goes through EndQueueOperation, which removes that queue's token and
// fires the completion events.
constexpr std::array<TBuiltInProfile, 10> kBuiltInProfiles{{
    {"gsm_Nokia6230i", "Nokia 6230i"},
    {"gsm_Nokia7110", "Nokia 7110"},
    {"gsm_Nokia6120", "Nokia 6120"},
    {"gsm_Nokia5310", "Nokia 5310"},
    {"gsm_Samsung_SGH_C120", "Samsung SGH-C120"},
    {"gsm_SET630", "Sony Ericsson T630"},
    {"gsm_Siemens_A65", "Siemens A65"},
    {"gsm_Siemens_MC35i", "Siemens M35i[t]"},
    {"gsm_Huawei_E220", "Huawei E220"},
    {"gsm_Simcom_SIM340", "Simcom SIM340"},
}};

// BuildMemoryLists probes phone-book setting numbers 0 through this value inclusive, so up to
// seven memories can be named.
constexpr int kMaxPhoneBookMemory = 6;

// Pairs each profile command name with its id and sorts the pairs by upper-cased name, so
// CommandNames lists them in case-insensitive order. CommandIdOf scans linearly, so its result
// does not depend on this order.
std::vector<std::pair<std::string, int>> MakeCommandNames() {
  std::vector<std::pair<std::string, int>> names{
      {"gsmInit", TvqGsm::idInit},
      {"gsmDetect", TvqGsm::idDetect},
      {"gsmGetModel", TvqGsm::idGetModel},
      {"gsmGetIMEI", TvqGsm::idGetIMEI},
      {"gsmGetVersion", TvqGsm::idGetVersion},
      {"gsmGetManufacturer", TvqGsm::idGetManufacturer},
      {"gsmSetTextMode", TvqGsm::idSetTextMode},
      {"gsmSetPDUMode", TvqGsm::idSetPDUMode},
      {"gsmGetBatteryStatus", TvqGsm::idGetBatteryStatus},
      {"gsmGetSignalStatus", TvqGsm::idGetSignalStatus},
      {"gsmSMSNotifyEnable", TvqGsm::idSMSNotifyEnable},
      {"gsmRingNotifyEnable", TvqGsm::idRingNotifyEnable},
      {"gsmSetSMSMem", TvqGsm::idSetSMSMem},
      {"gsmGetSMSMem", TvqGsm::idGetSMSMem},
      {"gsmDiagnostics", TvqGsm::idDiagnostics},
      {"gsmSMSNotifyDirect", TvqGsm::idSMSNotifyDirect},
      {"gsmGetPINStatus", TvqGsm::idGetPINStatus},
      {"gsmSetPIN", TvqGsm::idSetPIN},
      {"gsmGetIMSI", TvqGsm::idGetIMSI},
      {"gsmSMSDirectConfirm", TvqGsm::idSMSDirectConfirm},
      {"gsmSMSDelete", TvqGsm::idSMSDelete},
      {"gsmSendSMSPdu", TvqGsm::idSendSMSPdu},
      {"gsmSMSReadPDU", TvqGsm::idSMSReadPDU},
      {"gsmSMSList", TvqGsm::idSMSList},
      {"gsmPhoneBookDel", TvqGsm::idPhoneBookDel},
      {"gsmPhoneBookWrite", TvqGsm::idPhoneBookWrite},
      {"gsmPhoneBookRead", TvqGsm::idPhoneBookRead},
      {"gsmSetPhoneBookMem", TvqGsm::idSetPhoneBookMem},
      {"gsmGetPhoneBookMem", TvqGsm::idGetPhoneBookMem},
      {"gsmGetPhoneBookMemRange", TvqGsm::idGetPhoneBookMemRange},
      {"gsmSMSMemWrite", TvqGsm::idSMSMemWrite},
      {"gsmSMSMemRead", TvqGsm::idSMSMemRead},
      {"gsmSMSMemSpec", TvqGsm::idSMSMemSpec},
      {"gsmPhoneBookMem", TvqGsm::idPhoneBookMem},
      {"gsmCallVoice", TvqGsm::idCallVoice},
      {"gsmCallData", TvqGsm::idCallData},
      {"gsmCallFax", TvqGsm::idCallFax},
  };
  std::sort(names.begin(), names.end(),
            [](const auto& a, const auto& b) { return UpperCase(a.first) < UpperCase(b.first); });
  return names;
}

}  // namespace

// Drivers are added in the order of kBuiltInProfiles, so driver index 0 is the first profile. That
// driver is selected here and is also the fallback when autodetection fails.
TvqGsm::TvqGsm() {
  SetLogPrefix("GSM: ");
  {
    MutexLock lock(stateMutex_);
    // Seeded from the tick counter, so the starting message reference varies between runs instead
    // of always being a fixed number.
    messageReference_ = static_cast<int32_t>(GetTickCount());
  }
  for (const TBuiltInProfile& profile : kBuiltInProfiles)
    AddDriver(profile.DisplayName, LoadResourceText(profile.ResourceName));
  SelectDriver(0);
  SetAutodetect(true);
}

TvqGsm::~TvqGsm() {
  // Off the port before the fields that its receive path uses go.
  Destroying();
  SetIO(nullptr);
  StartTimer(0);
}

// A function-local static, so the sorted table is built once, on the first call; C++ makes that
// first initialisation thread-safe.
const std::vector<std::pair<std::string, int>>& TvqGsm::CommandNames() {
  static const std::vector<std::pair<std::string, int>> names = MakeCommandNames();
  return names;
}

// Matches case-insensitively and returns 0 when no name matches.
int TvqGsm::CommandIdOf(std::string_view Name) {
  for (const auto& [name, id] : CommandNames()) {
    if (SameText(name, Name)) return id;
  }
  return 0;
}

std::span<const TBuiltInProfile> TvqGsm::BuiltInProfiles() {
  return kBuiltInProfiles;
}

int TvqGsm::CommandIdByName(const TATCommand& Entry) {
  return CommandIdOf(Entry.Name);
}

// Each accessor below takes stateMutex_ and returns a copy, because the reply handlers write the
// same fields from the thread that receives replies.
bool TvqGsm::Autodetect() const {
  MutexLock lock(stateMutex_);
  return autodetect_;
}

void TvqGsm::SetAutodetect(bool Value) {
  MutexLock lock(stateMutex_);
  autodetect_ = Value;
}

std::string TvqGsm::Text() const {
  MutexLock lock(stateMutex_);
  return text_;
}

void TvqGsm::SetText(const std::string& Value) {
  MutexLock lock(stateMutex_);
  text_ = Value;
}

std::string TvqGsm::PhoneNumber() const {
  MutexLock lock(stateMutex_);
  return phoneNumber_;
}

void TvqGsm::SetPhoneNumber(const std::string& Value) {
  MutexLock lock(stateMutex_);
  phoneNumber_ = Value;
}

bool TvqGsm::IgnoreInitErrors() const {
  MutexLock lock(stateMutex_);
  return ignoreInitErrors_;
}

void TvqGsm::SetIgnoreInitErrors(bool Value) {
  MutexLock lock(stateMutex_);
  ignoreInitErrors_ = Value;
}

TgsmNewSmsMode TvqGsm::NewSmsMode() const {
  MutexLock lock(stateMutex_);
  return newSmsMode_;
}

std::string TvqGsm::PIN() const {
  MutexLock lock(stateMutex_);
  return pin_;
}

void TvqGsm::SetPIN(const std::string& Value) {
  MutexLock lock(stateMutex_);
  pin_ = Value;
}

std::string TvqGsm::PhoneBookMemName() const {
  MutexLock lock(stateMutex_);
  for (const auto& [name, number] : phoneBookMemNames_) {
    if (number == phoneBookMem_) return name;
  }
  return "??";
}

// PhoneBookMemName takes stateMutex_ itself, so it runs before this function locks. Placeholders
// are replaced in array order. "<PhBkPhone>" does not match inside "<PhBkPhoneU>" because the
// closing bracket differs, so the UCS2 forms stay intact for their own entries.
std::string TvqGsm::DecodeCommand(const std::string& Text) {
  std::string text = TvqCustomATProcessor::DecodeCommand(Text);
  const std::string bookMem = PhoneBookMemName();
  MutexLock lock(stateMutex_);
  const std::pair<std::string_view, std::string> values[] = {
      {"<SMSLen>", std::to_string(smsLen_)},
      {"<SMSPdu>", smsPdu_},
      {"<SMSid>", std::to_string(smsId_)},
      {"<SMSrmem>", readMem_},
      {"<SMSwmem>", writeMem_},
      {"<SMSsmem>", storeMem_},
      {"<PhBkMem>", bookMem},
      {"<PhBkRecNo>", std::to_string(phoneBookRecNo_)},
      {"<PhBkPhone>", phoneBookPhone_},
      {"<PhBkName>", phoneBookName_},
      {"<PhBkPhoneU>", Ucs2ToHex(AnsiToWide(phoneBookPhone_))},
      {"<PhBkNameU>", Ucs2ToHex(AnsiToWide(phoneBookName_))},
      {"<CallPhoneNumber>", callPhoneNumber_},
      {"<PIN>", pin_},
  };
  for (const auto& [placeholder, value] : values)
    text = ReplaceTextAll(text, placeholder, value);
  return text;
}

// Tokens come from a counter that is only ever incremented under the lock, so each entry is
// unique. RemoveState can then remove exactly this entry even after other states have been pushed
// above it.
uint64_t TvqGsm::PushStateToken(uint8_t State) {
  uint64_t token = 0;
  {
    MutexLock lock(stateMutex_);
    token = ++nextToken_;
    opening_.Stack.push_back({State, token});
  }
  // Fired after the lock is released, as every caller of FireChangeState does, so a handler can
  // read the guarded properties.
  FireChangeState(1);
  return token;
}

// Searches from the top, erases only the matching entry and leaves any entries above it in place.
// It returns false when the token is gone, for instance after DoMediumClosed reset the opening or
// SetState cleared the stack.
bool TvqGsm::RemoveState(uint64_t Token) {
  {
    MutexLock lock(stateMutex_);
    auto entry = std::find_if(opening_.Stack.rbegin(), opening_.Stack.rend(),
                              [Token](const StackEntry& e) { return e.Token == Token; });
    if (entry == opening_.Stack.rend()) return false;
    // std::next(entry).base() is the forward iterator that points at the same element as the
    // reverse iterator entry.
    opening_.Stack.erase(std::next(entry).base());
  }
  FireChangeState(1);
  return true;
}

void TvqGsm::FireChangeState(int Times) {
  for (int i = 0; i < Times; ++i) {
    if (OnGsmChangeState) OnGsmChangeState(this);
  }
}

void TvqGsm::PushState(uint8_t State) {
  PushStateToken(State);
}

// On an empty stack it returns kStateIdle and still fires one change.
uint8_t TvqGsm::PopState() {
  uint8_t state = kStateIdle;
  {
    MutexLock lock(stateMutex_);
    if (!opening_.Stack.empty()) {
      state = opening_.Stack.back().State;
      opening_.Stack.pop_back();
    }
  }
  FireChangeState(1);
  return state;
}

// Drops every entry together with its token. A later RemoveState for a dropped token returns false
// and so fires no completion event.
void TvqGsm::SetState(uint8_t State) {
  {
    MutexLock lock(stateMutex_);
    opening_.Stack.clear();
    opening_.Stack.push_back({State, ++nextToken_});
  }
  FireChangeState(1);
}

uint8_t TvqGsm::GetState() const {
  MutexLock lock(stateMutex_);
  return opening_.Stack.empty() ? kStateIdle : opening_.Stack.back().State;
}

// The component counts as busy while any state is on the stack, and also while the engine is out
// of step even if the stack is empty.
bool TvqGsm::IsBusy() const {
  return GetState() != kStateIdle || !InStep();
}

std::string TvqGsm::GetManufacturer() const {
  MutexLock lock(stateMutex_);
  return opening_.Manufacturer;
}

std::string TvqGsm::GetModel() const {
  MutexLock lock(stateMutex_);
  return opening_.Model;
}

std::string TvqGsm::GetVersion() const {
  MutexLock lock(stateMutex_);
  return opening_.Version;
}

std::string TvqGsm::GetIMEI() const {
  MutexLock lock(stateMutex_);
  return opening_.IMEI;
}

std::string TvqGsm::PINStatus() const {
  MutexLock lock(stateMutex_);
  return pinStatus_;
}

bool TvqGsm::GetBatteryCharging() const {
  MutexLock lock(stateMutex_);
  return batteryCharging_;
}

int32_t TvqGsm::GetBatteryLevel() const {
  MutexLock lock(stateMutex_);
  return batteryLevel_;
}

int32_t TvqGsm::GetSignalLevel() const {
  MutexLock lock(stateMutex_);
  return signalLevel_;
}

int32_t TvqGsm::GetSignalMax() const {
  MutexLock lock(stateMutex_);
  return signalMax_;
}

int32_t TvqGsm::GetReadMemUsed() const {
  MutexLock lock(stateMutex_);
  return readMemUsed_;
}

int32_t TvqGsm::GetReadMemTotal() const {
  MutexLock lock(stateMutex_);
  return readMemTotal_;
}

std::vector<std::string> TvqGsm::GetReadMemList() const {
  MutexLock lock(stateMutex_);
  return readMemList_;
}

std::vector<std::pair<std::string, int>> TvqGsm::PhoneBookMemNames() const {
  MutexLock lock(stateMutex_);
  return phoneBookMemNames_;
}

std::string TvqGsm::ReadMem() const {
  MutexLock lock(stateMutex_);
  return readMem_;
}

std::string TvqGsm::WriteMem() const {
  MutexLock lock(stateMutex_);
  return writeMem_;
}

std::string TvqGsm::StoreMem() const {
  MutexLock lock(stateMutex_);
  return storeMem_;
}

int32_t TvqGsm::MessageReference() const {
  MutexLock lock(stateMutex_);
  return messageReference_;
}

std::vector<std::string> TvqGsm::PendingPdus() const {
  MutexLock lock(stateMutex_);
  std::vector<std::string> pdus;
  for (const PendingPdu& pending : opening_.PendingPdus)
    pdus.push_back(pending.Pdu);
  return pdus;
}

void TvqGsm::SetReadMem(const std::string& Name) {
  MutexLock lock(stateMutex_);
  readMem_ = Name;
}

void TvqGsm::SetWriteMem(const std::string& Name) {
  MutexLock lock(stateMutex_);
  writeMem_ = Name;
}

// Removes a "+NAME:" head. For example, "+CPBR: 3,\"12\"" becomes " 3,\"12\"", keeping the space
// that followed the colon. Text without a leading '+' or without a colon is returned only trimmed.
std::string TvqGsm::StripReplyPrefix(const std::string& Text) {
  std::string text = Trim(Text);
  if (text.starts_with('+')) {
    const size_t colon = text.find(':');
    if (colon != std::string::npos) text.erase(0, colon + 1);
  }
  return text;
}

// When Short is true only the used and total counts are stored. The full form also takes memory
// names, but an empty name keeps the one already stored.
bool TvqGsm::ParseMemoryStatus(const std::string& Text, bool Short) {
  const ReplyResult<MemoryReply> memory = ParseMemoryReply(Text, !Short);
  if (!memory) {
    LogRefused(memory.Fault(), Text);
    return false;
  }
  MutexLock lock(stateMutex_);
  if (!Short) {
    if (!memory->ReadMem.empty()) readMem_ = memory->ReadMem;
    if (!memory->WriteMem.empty()) writeMem_ = memory->WriteMem;
    if (!memory->StoreMem.empty()) storeMem_ = memory->StoreMem;
  }
  readMemUsed_ = memory->Used;
  readMemTotal_ = memory->Total;
  return true;
}

// The line's first two parameters go to the parser. Charging and level are optional, and each one
// overwrites the stored value only when the reply carries it.
bool TvqGsm::ParseBatteryStatus(const std::string& Text, const TATCommand& Line) {
  if (Line.CommandId != idGetBatteryStatus) return false;
  const ReplyResult<BatteryReply> battery =
      ParseBatteryReply(Text, ReplyHeadOf(Line.Command), Line.Params[0], Line.Params[1]);
  if (!battery) {
    LogRefused(battery.Fault(), Text);
    return false;
  }
  MutexLock lock(stateMutex_);
  if (battery->Charging) batteryCharging_ = *battery->Charging;
  if (battery->Level) batteryLevel_ = *battery->Level;
  return true;
}

bool TvqGsm::ParseSignalStatus(const std::string& Text, const TATCommand& Line) {
  if (Line.CommandId != idGetSignalStatus) return false;
  // b2 is the top of the scale here, not a field.
  const ReplyResult<SignalReply> signal =
      ParseSignalReply(Text, ReplyHeadOf(Line.Command), Line.Params[0], Line.Params[1]);
  if (!signal) {
    LogRefused(signal.Fault(), Text);
    return false;
  }
  MutexLock lock(stateMutex_);
  // A reply without a level keeps the previous level, which is then checked against the new
  // maximum.
  if (signal->Level) signalLevel_ = *signal->Level;
  signalMax_ = signal->Max;
  // A level above the scale is stored as 0. For example, a level of 99 on a scale that tops at 31
  // reads as 0.
  if (signalLevel_ > signalMax_) signalLevel_ = 0;
  return true;
}

void TvqGsm::LogRefused(ReplyFault Fault, const std::string& Reply) {
  LogMessageFmt(dlDetail, "Reply refused, %s: %s", {std::string(ReplyFaultText(Fault)), Reply});
}

// Read memories are collected for sequences 1, 2, ... and stop at the first sequence the profile
// lacks, so a gap ends that list. Phone-book numbers 0 to 6 are each probed, and gaps are allowed
// there. Both lists are built without the lock and moved in under it.
void TvqGsm::BuildMemoryLists() {
  TvqCustomATDriver* driver = ActiveDriver();
  std::vector<std::string> readList;
  for (int sequence = 1;; ++sequence) {
    const int index = driver->FindSetting(idSMSMemRead, sequence);
    if (index < 0) break;
    readList.push_back(driver->Setting(index).Command);
  }
  std::vector<std::pair<std::string, int>> bookNames;
  for (int number = 0; number <= kMaxPhoneBookMemory; ++number) {
    const int index = driver->FindSetting(idPhoneBookMem, number);
    if (index >= 0) bookNames.emplace_back(driver->Setting(index).Command, number);
  }
  MutexLock lock(stateMutex_);
  readMemList_ = std::move(readList);
  phoneBookMemNames_ = std::move(bookNames);
}

// Saves and restores the id around the call, so a nested ExecuteCommand leaves executingId_ as the
// outer call set it.
bool TvqGsm::ExecuteCommand(int Id) {
  int previous = 0;
  {
    MutexLock lock(stateMutex_);
    previous = executingId_;
    executingId_ = Id;
  }
  const bool result = TvqCustomATProcessor::ExecuteCommand(Id);
  MutexLock lock(stateMutex_);
  executingId_ = previous;
  return result;
}

// PDUs held back from an earlier opening are discarded. Initialisation runs only when the
// component is active.
void TvqGsm::DoMediumOpened() {
  TvqCustomATProcessor::DoMediumOpened();
  {
    MutexLock lock(stateMutex_);
    opening_.PendingPdus.clear();
  }
  if (Active()) Initialize();
}

// Resetting the whole Opening drops the state stack, the device data, the queue token and the
// retry count together.
void TvqGsm::DoMediumClosed() {
  size_t dropped = 0;
  {
    MutexLock lock(stateMutex_);
    // Whatever ran is over: a state left behind would keep the modem busy after the next opening.
    dropped = opening_.Stack.size();
    opening_ = Opening{};
  }
  // Releases anything waiting on message work, since no reply can arrive on the closed port.
  messageWorkDone_.Set();
  ClearQueue();
  if (dropped > 0) FireChangeState(1);
  TvqCustomATProcessor::DoMediumClosed();
}

// The inner braces end op's lifetime before ServePendingWork runs. Detection needs both the
// autodetect setting and a claim that op actually obtained; otherwise the selected driver is kept.
// The init state is placed on the stack in either case.
void TvqGsm::Initialize() {
  {
    // The detection's lines wait for what the message thread started as the port opened.
    std::optional<SyncOp> op;
    if (Autodetect()) op.emplace(*this);
    if (op && op->Claimed()) {
      SynchroniseOpening();
      RunAutodetect();
    } else {
      LogMessage(dlDetail, "=== Use selected driver: " + ActiveDriver()->DisplayName);
    }
    AwaitInitQueue();
  }
  ServePendingWork();
}

// Polls in slices of kWaitSliceMs and stops as soon as the engine is back in step, the port
// closes, or TimeOut() plus SyncQuietMs() ticks have passed since the start.
void TvqGsm::SynchroniseOpening() {
  Resynchronise(true);
  // Serviced here, the reply timer ends the synchronisation on this thread.
  WaitableEvent slice{EventReset::Manual};
  const uint32_t start = GetTickCount();
  while (!InStep() && IsOpen() && TicksSince(start, GetTickCount()) < TimeOut() + SyncQuietMs())
    WaitReply(&slice, kWaitSliceMs);
}

// Inserted at the bottom of the stack rather than on top, so an operation already pushed keeps
// OperationState. The token is remembered in InitWaiting.
void TvqGsm::AwaitInitQueue() {
  {
    MutexLock lock(stateMutex_);
    opening_.InitWaiting = ++nextToken_;
    opening_.Stack.insert(opening_.Stack.begin(), {kStateInit, opening_.InitWaiting});
  }
  FireChangeState(1);
}

// cutHead_ is cleared so that a head cut from an earlier reply cannot prefix the PIN status reply
// of this queue.
void TvqGsm::StartInitQueue(uint64_t Token) {
  {
    MutexLock lock(stateMutex_);
    opening_.QueueToken = Token;
    opening_.QueueState = kStateInit;
    cutHead_.clear();
  }
  ClearQueue();
  BuildInitQueue();
  StartQueue();
}

// While the autodetect state is on the stack, IsErrorReply uses the stricter check below. The loop
// stops at the first profile whose detect command runs and gets a non-error reply, and that
// profile stays selected. If none passes, profile 0 is chosen.
void TvqGsm::RunAutodetect() {
  SetReplyCache(true);
  const uint64_t token = PushStateToken(kStateAutodetect);
  ClearQueue();
  bool found = false;
  for (int index = 0; index < DriverCount() && !found; ++index) {
    SelectDriver(index);
    const std::string name = Driver(index)->DisplayName;
    LogMessage(dlDetail, "Check driver: " + name);
    if (ExecuteCommand(idDetect) && !IsErrorReply(LastReply())) {
      LogMessage(dlDetail, "=== Autodetect driver: " + name);
      found = true;
    }
  }
  if (!found) {
    SelectDriver(0);
    LogMessage(dlDetail, "=== Autodetect failed. Use default driver: " + Driver(0)->DisplayName);
  }
  RemoveState(token);
  SetReplyCache(false);
}

// Groups are queued in this fixed order, so the PIN status reply arrives before the PIN entry
// group, which SkipPinEntry may then pass over. The notify group depends on NewSmsMode, and ring
// notification comes last.
void TvqGsm::BuildInitQueue() {
  const int groups[] = {idInit,         idGetManufacturer,  idGetModel,        idGetVersion,
                        idGetPINStatus, idSetPIN,           idGetIMEI,         idGetIMSI,
                        idGetSMSMem,    idGetBatteryStatus, idGetSignalStatus, idSetPDUMode};
  for (int id : groups)
    QueueGroup(id);
  QueueGroup(NewSmsMode() == nsmSkipSave ? idSMSNotifyDirect : idSMSNotifyEnable);
  QueueGroup(idRingNotifyEnable);
}

// Collecting states mark reply gathering inside an operation. OperationState and EndQueueOperation
// look past them.
bool TvqGsm::IsCollectingState(uint8_t State) {
  switch (State) {
    case kStateCollectSent:
    case kStateCollectNotify:
    case kStateCollectDirect:
    case kStateCollectRing:
    case kStateCollectError:
    case kStateCollectListItem:
      return true;
    default:
      return false;
  }
}

// For example, a stack of [Init, Reading, CollectNotify], with the last entry on top, yields
// Reading. An empty stack, or one holding only collecting states, yields kStateIdle.
uint8_t TvqGsm::OperationState() const {
  MutexLock lock(stateMutex_);
  for (auto entry = opening_.Stack.rbegin(); entry != opening_.Stack.rend(); ++entry) {
    if (!IsCollectingState(entry->State)) return entry->State;
  }
  return kStateIdle;
}

const TATCommand* TvqGsm::QueuedLine(const TATReply& Reply) const {
  // Only a queue's reply names its profile line; a single command's names a queue entry of the past.
  if (ATState() != atQueue || Reply.CommandIndex < 0) return nullptr;
  TvqCustomATDriver* driver = ActiveDriver();
  // An index beyond the profile's command list yields nullptr instead of an out-of-range entry.
  if (static_cast<size_t>(Reply.CommandIndex) >= driver->Commands().size()) return nullptr;
  return &driver->Command(Reply.CommandIndex);
}

// During autodetection a reply counts as an error unless its pattern exists, carries
// ExpectedCode(), and has the same sequence as the command it answers. A reply that names no
// command (-1) needs only the code. An index outside the list is an error.
bool TvqGsm::IsErrorReply(const TATReply& Reply) {
  if (OperationState() != kStateAutodetect) return TvqCustomATProcessor::IsErrorReply(Reply);
  TvqCustomATDriver* driver = ActiveDriver();
  const TCommEventNew* pattern = driver->FindResponse(Reply.ResponseIndex);
  if (pattern == nullptr || pattern->Code != ExpectedCode()) return true;
  if (Reply.CommandIndex == -1) return false;
  if (static_cast<size_t>(Reply.CommandIndex) >= driver->Commands().size()) return true;
  return pattern->Sequence != driver->Command(Reply.CommandIndex).Sequence;
}

bool TvqGsm::DoReplyOk() {
  const TATState lineState = ATState();
  const TATReply reply = CurrentReply();
  const TATCommand* line = QueuedLine(reply);
  // Uses the base check, so the echo setting is noted for every non-error reply, including during
  // autodetection.
  if (!TvqCustomATProcessor::IsErrorReply(reply)) NoteEchoSetting();
  bool result = true;
  // Each handler runs only when the reply names a queued profile line. Only the phone-book and
  // diagnostic handlers can make result false.
  switch (OperationState()) {
    case kStateInit:
      if (line != nullptr) HandleInitReply(*line, reply);
      break;
    case kStateReading:
      if (line != nullptr) ContinueNotifyRead(*line, reply);
      break;
    case kStatePhoneBook:
      if (line != nullptr) result = HandlePhoneBookReply(*line, reply.Body);
      break;
    case kStateDiagnostics:
      if (line != nullptr && line->CommandId == idDiagnostics) result = HandleDiagnosticReply(*line, reply);
      break;
    default:
      break;
  }
  const int pos = QueuePos();
  // Logs the queue entry just answered, with secrets masked. Position pos is one past that entry.
  if (lineState == atQueue && pos >= 1 && pos <= QueueCount())
    LogMessage(dlDebug, MaskSecrets(QueueEntry(pos - 1).Text));
  // When result is false, the function returns without AcceptLine, so the line is neither ended
  // nor confirmed.
  if (!result) return false;
  // Judged before the line ends: once it has, the owner thread may start a line of its own at once.
  const bool confirmLine = lineState == atCommand && ConfirmOutstanding();
  const TATState ended = AcceptLine();
  if (ended == atCommand && confirmLine) {
    ConfirmLineEnded();
  } else if (ended == atQueue) {
    ConfirmBetweenLines();
  }
  return true;
}

// Device strings are parsed before the lock is taken and then moved into the opening's data.
void TvqGsm::HandleInitReply(const TATCommand& Line, const TATReply& Reply) {
  switch (Line.CommandId) {
    case idGetModel: {
      std::string text = DeviceText(Line, Reply);
      MutexLock lock(stateMutex_);
      opening_.Model = std::move(text);
      break;
    }
    case idGetVersion: {
      std::string text = DeviceText(Line, Reply);
      MutexLock lock(stateMutex_);
      opening_.Version = std::move(text);
      break;
    }
    case idGetManufacturer: {
      std::string text = DeviceText(Line, Reply);
      MutexLock lock(stateMutex_);
      opening_.Manufacturer = std::move(text);
      break;
    }
    case idGetIMEI: {
      std::string text = DeviceText(Line, Reply);
      {
        MutexLock lock(stateMutex_);
        opening_.IMEI = std::move(text);
      }
      // The memory lists are rebuilt from whichever profile is active when the IMEI reply arrives.
      BuildMemoryLists();
      break;
    }
    case idGetSMSMem:
      ParseMemoryStatus(Reply.Raw, false);
      break;
    case idGetBatteryStatus:
      ParseBatteryStatus(Reply.Raw, Line);
      break;
    case idGetSignalStatus:
      ParseSignalStatus(Reply.Raw, Line);
      break;
    case idGetPINStatus: {
      // A refused query or one without the head has no status: its body is reported as the error.
      const std::string status = PinStatusOf(Reply).value_or(Reply.Body);
      std::string pin;
      {
        MutexLock lock(stateMutex_);
        pinStatus_ = status;
        pin = pin_;
      }
      // READY skips the PIN entry lines. With no PIN stored, they are skipped as well and the
      // status is reported as an error. Otherwise the entry lines run and send the stored PIN.
      if (SameText(status, "READY")) {
        LogMessage(dlDetail, "PIN is READY");
        SkipPinEntry();
      } else if (pin.empty()) {
        SkipPinEntry();
        HandleGsmError(status);
      }
      break;
    }
    default:
      break;
  }
}

// An error reply gives an empty string. The decoded command is passed so the parser can match the
// reply against what was sent.
std::string TvqGsm::DeviceText(const TATCommand& Line, const TATReply& Reply) {
  if (IsErrorReply(Reply)) return {};
  return ParseDeviceTextReply(Reply.Raw, DecodeCommand(Line.Command));
}

// The cut head is taken and cleared before the error check, so it is used at most once even when
// this reply is refused.
std::optional<std::string> TvqGsm::PinStatusOf(const TATReply& Reply) {
  std::string head;
  {
    MutexLock lock(stateMutex_);
    head = std::move(cutHead_);
    cutHead_.clear();
  }
  if (IsErrorReply(Reply)) return std::nullopt;
  const std::string text = head + Reply.Raw;
  ReplyResult<std::string> status = ParsePinStatusReply(text);
  if (!status) {
    LogRefused(status.Fault(), text);
    return std::nullopt;
  }
  return *status;
}

void TvqGsm::SkipPinEntry() {
  // Exactly the entry group's lines: a fixed count would also skip what follows a one-line group.
  TvqCustomATDriver* driver = ActiveDriver();
  int pos = QueuePos();
  const int count = QueueCount();
  // Stops at the end of the queue, at an entry with no profile line (Object < 0), or at the first
  // entry of another command.
  while (pos >= 0 && pos < count) {
    const TATQueueEntry entry = QueueEntry(pos);
    if (entry.Object < 0 || driver->Command(entry.Object).CommandId != idSetPIN) break;
    ++pos;
  }
  SetQueuePos(pos);
}

// flBreak starts true, so the line is accepted unless the handler clears it. DoReplyOk returns
// this value as its result.
bool TvqGsm::HandleDiagnosticReply(const TATCommand& Line, const TATReply& Reply) {
  bool flBreak = true;
  if (OnDiagnostic) OnDiagnostic(this, Trim(Line.Command), Trim(Reply.Raw), flBreak);
  LogMessage(dlDetail, "Diagnostic:" + Line.Command + " Reply:" + Reply.Raw);
  return flBreak;
}

// The field positions b1 and b2 come from the line's first two parameters; a position of 0 means
// that field is absent.
bool TvqGsm::HandlePhoneBookReply(const TATCommand& Line, const std::string& Body) {
  const int b1 = Line.Params[0];
  const int b2 = Line.Params[1];
  switch (Line.CommandId) {
    case idPhoneBookRead: {
      // A read line without a record position is accepted without counting a record.
      if (b1 == 0) return true;
      bool finished = false;
      {
        MutexLock lock(stateMutex_);
        ++phoneBookRecNo_;
      }
      ParsePhoneBookRecord(Line, Body);
      {
        MutexLock lock(stateMutex_);
        // Reading ends when the record counter reaches Total, or when the stored count reaches
        // Used while Used is known (-1 means unknown). For example, with Total 250 and Used 4,
        // reading stops after the fourth stored record.
        finished = phoneBookRecNo_ >= phoneBook_.Total ||
                   (phoneBook_.Used != -1 && phoneBook_.Count() >= phoneBook_.Used);
      }
      bool flBreak = finished;
      if (OnPhoneListProgress) OnPhoneListProgress(this, flBreak);
      if (!flBreak) {
        const int pos = QueuePos();
        // The entry just answered is rewritten with the incremented record number. Returning false
        // then keeps DoReplyOk from accepting the line.
        if (pos >= 1) SetQueueText(pos - 1, DecodeCommand(Line.Command));
      } else {
        MutexLock lock(stateMutex_);
        // Once reading ends with the used count still unknown, the number of records actually read
        // is taken as that count.
        if (phoneBook_.Used == -1) phoneBook_.Used = phoneBook_.Count();
      }
      return flBreak;
    }
    case idGetPhoneBookMem: {
      MutexLock lock(stateMutex_);
      phoneBook_.Used = -1;
      phoneBook_.Total = -1;
      if (b1 != 0) phoneBook_.Used = StrToIntDef(GetField(Body, b1), -1);
      if (b2 != 0) {
        std::string total = GetField(Body, b2);
        const size_t dash = total.find('-');
        // A range such as "1-250" keeps only the part after the dash, so Total becomes 250. A
        // value without a dash is parsed whole.
        if (dash != std::string::npos) total.erase(0, dash + 1);
        phoneBook_.Total = StrToIntDef(total, -1);
      }
      return true;
    }
    case idGetPhoneBookMemRange: {
      MutexLock lock(stateMutex_);
      phoneBook_.RangeValue1 = b1 != 0 ? StrToIntDef(GetField(Body, b1), -1) : -1;
      phoneBook_.RangeValue2 = b2 != 0 ? StrToIntDef(GetField(Body, b2), -1) : -1;
      return true;
    }
    default:
      return true;
  }
}

// Field positions come from the setting for the current memory when the profile has one, and from
// the line otherwise.
void TvqGsm::ParsePhoneBookRecord(const TATCommand& Line, const std::string& Body) {
  const std::string text = StripReplyPrefix(Body);
  if (text.empty()) return;
  TvqCustomATDriver* driver = ActiveDriver();
  uint8_t memory = 0;
  {
    MutexLock lock(stateMutex_);
    memory = phoneBookMem_;
  }
  const int setting = driver->FindSetting(idPhoneBookMem, memory);
  const std::array<uint8_t, 8>& params = setting >= 0 ? driver->Setting(setting).Params : Line.Params;
  // Positions above 100 hold UCS2 hexadecimal text.
  const auto field = [&text](int position) -> std::string {
    if (position == 0) return {};
    const std::string value = GetField(text, position % 100);
    return position > 100 ? WideToAnsi(HexToUcs2(value, 1)) : value;
  };
  const std::string number = field(params[1]);
  const std::string name = field(params[2]);
  const std::string date = field(params[3]);
  // A record with neither a number nor a name is not added.
  if (number.empty() && name.empty()) return;
  // An index that cannot be parsed defaults to 1.
  const int32_t index = StrToIntDef(GetField(text, params[0]), 1);
  MutexLock lock(stateMutex_);
  TvqPhoneRecord* record = phoneBook_.AddRecord(index, number, name);
  record->SetMemory(memory);
  if (!date.empty()) record->Date = ParseDateTimeText(date);
}

void TvqGsm::DoReplyError() {
  // Whether a confirmation is outstanding is read before anything else runs, in the same way as in
  // DoReplyOk.
  const bool confirmLine = ConfirmOutstanding();
  const uint8_t state = OperationState();
  const TATReply reply = CurrentReply();
  const TATCommand* line = QueuedLine(reply);
  const int pos = QueuePos();
  bool goOn = false;
  if (line != nullptr) {
    bool refreshing = false;
    {
      MutexLock lock(stateMutex_);
      refreshing = opening_.NotifyReading && opening_.Read.Refreshing;
      // An error is passed over during initialisation when init errors are ignored, and during a
      // notify read that is refreshing.
      goOn = (state == kStateInit && ignoreInitErrors_) || (state == kStateReading && refreshing);
    }
    // In phone-book work an error is passed over at queue positions 6 and 7, and in diagnostics it
    // is always passed over.
    goOn = goOn || (state == kStatePhoneBook && (pos == 6 || pos == 7)) || state == kStateDiagnostics;
    if (state == kStateInit && line->CommandId == idSetPIN) {
      LogMessage(dlSimple, "Enter PIN/PUK is failed!");
      // Sent again at the next opening it would cost another try, and the third locks the SIM.
      MutexLock lock(stateMutex_);
      pin_.clear();
    }
  }
  // Passed-over errors move on to the next queue entry without ending the line.
  if (goOn) {
    QueueNext();
    return;
  }
  const TATState ended = EndLineWithError();
  // A refused send step may leave the modem in text entry, where it would take every later line for text.
  // Out of step before the send's operation ends, so no work that its end lets start goes out meanwhile.
  if (ended == atQueue && state == kStateSending) Resynchronise(true);
  AfterLineEnded(ended, confirmLine);
}

void TvqGsm::DoQueueFinished() {
  // A queue that the closing port cut short has not run to its end.
  const bool finished = IsOpen() && QueuePos() >= QueueCount();
  // Computes whether the queue actually ran to its end and passes that to EndQueueOperation before
  // the base reacts, then serves any waiting work.
  EndQueueOperation(finished);
  TvqCustomATProcessor::DoQueueFinished();
  ServePendingWork();
}

void TvqGsm::SendBuffer(const void* Buf, uint32_t Len) {
  std::string_view text = Buf != nullptr ? std::string_view(static_cast<const char*>(Buf), Len) : "";
  // Only the text kept in LastSent loses its trailing CR/LF; the base still sends the full buffer.
  // For example, "AT+CSQ\r\n" is recorded as "AT+CSQ".
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  {
    MutexLock lock(stateMutex_);
    opening_.LastSent.assign(text);
  }
  TvqCustomATProcessor::SendBuffer(Buf, Len);
}

void TvqGsm::TimerExpired() {
  // Expiry of the synchronisation timer is handled there and does not end a line.
  if (SyncTimerExpired()) return;
  const bool confirmLine = ConfirmOutstanding();
  AfterLineEnded(ExpireLine(), confirmLine);
}

bool TvqGsm::IsForeignReply(const TATReply& Reply, const std::string& Line) {
  // The heads of the commands the active profile sends: only their answers can come late.
  std::vector<std::string> heads;
  for (const auto& command : ActiveDriver()->Commands()) {
    if (std::string head = ReplyHeadOf(command->Command); !head.empty()) heads.push_back(std::move(head));
  }
  return AnswersAnotherCommand(Reply.Raw, Line, heads);
}

void TvqGsm::DoReplyForeign() {
  const bool confirmLine = ConfirmOutstanding();
  // A late answer to another command ends the current line as out of step.
  AfterLineEnded(EndLineOutOfStep(), confirmLine);
}

void TvqGsm::DoSynchronised() {
  {
    MutexLock lock(stateMutex_);
    // Set before ServePendingWork, so from here TextEntryMayBeOpen depends only on whether a send
    // queue is running.
    opening_.Synchronised = true;
  }
  ServePendingWork();
}

bool TvqGsm::TextEntryMayBeOpen() {
  MutexLock lock(stateMutex_);
  // Until this opening's first synchronisation the modem may be in a text entry an earlier process left.
  return opening_.QueueState == kStateSending || !opening_.Synchronised;
}

// A queue ends its operation as unfinished. A single command is confirmed only when a confirmation
// was outstanding before the line ended.
void TvqGsm::AfterLineEnded(TATState Ended, bool ConfirmLine) {
  if (Ended == atQueue) {
    EndQueueOperation(false);
  } else if (Ended == atCommand && ConfirmLine) {
    ConfirmLineEnded();
  }
}

// A finished run resets the retry count. An end that was answered but not finished returns early
// and leaves the count unchanged. An unanswered end retries while the count is below
// kMaxInitRetries; at the limit the count is reset to 0 and the log reports the limit plus one
// consecutive failures.
void TvqGsm::EndInitialisation(bool Finished, bool Unanswered) {
  int retries = 0;
  bool again = false;
  {
    MutexLock lock(stateMutex_);
    opening_.InitEnded = true;
    if (Finished) opening_.InitRetries = 0;
    if (!Unanswered) return;
    again = opening_.InitRetries < kMaxInitRetries;
    retries = again ? ++opening_.InitRetries : std::exchange(opening_.InitRetries, 0);
    // Once set, InitAgain stays set for the rest of this opening.
    opening_.InitAgain = opening_.InitAgain || again;
  }
  if (again) {
    LogMessageFmt(dlDetail, "Initialisation stopped on an unanswered line, run again (%u of %u)",
                  {static_cast<uint32_t>(retries), static_cast<uint32_t>(kMaxInitRetries)});
  } else {
    LogMessageFmt(dlDetail, "Initialisation stopped on an unanswered line %u times in a row, taken as ended",
                  {static_cast<uint32_t>(retries + 1)});
  }
}

void TvqGsm::EndQueueOperation(bool Finished) {
  uint64_t token = 0;
  uint8_t state = kStateIdle;
  {
    MutexLock lock(stateMutex_);
    token = opening_.QueueToken;
    state = opening_.QueueState;
    // With no queue token, the operation is found on the stack: the topmost entry that is not a
    // collecting state, if it is a phone-book reading, a diagnostic run or a listing.
    if (token == 0) {
      // A phone-book reading, diagnostics or listing that a caller started with PushState and the queue.
      for (auto entry = opening_.Stack.rbegin(); entry != opening_.Stack.rend(); ++entry) {
        if (IsCollectingState(entry->State)) continue;
        if (entry->State == kStatePhoneBook || entry->State == kStateDiagnostics ||
            entry->State == kStateListing) {
          token = entry->Token;
          state = entry->State;
        }
        break;
      }
    }
  }
  if (token == 0) return;
  // An initialisation cut short by a line that was not answered runs again once the modem is in step.
  const bool unanswered = state == kStateInit && !Finished && !InStep();
  // The queue's claim on the engine goes last: an owner-thread operation waiting for it may then start a
  // queue of its own at once.
  if (state == kStateSending && !Finished) DropUnsentPdus(QueuePos() - 1);
  const bool removed = RemoveState(token);
  {
    MutexLock lock(stateMutex_);
    // Clears the queue's claim only if a new queue has not already replaced it.
    if (opening_.QueueToken == token) {
      opening_.QueueToken = 0;
      opening_.QueueState = kStateIdle;
    }
  }
  if (state == kStateReading) FinishNotifyRead();
  if (state == kStateInit) EndInitialisation(Finished, unanswered);
  // An unfinished end fires no completion event and only serves waiting work.
  if (!Finished) {
    ServePendingWork();
    return;
  }
  // If the token was already gone, for example after the port closed, no completion event fires.
  if (!removed) return;
  switch (state) {
    case kStateInit:
      if (OnAfterInit) OnAfterInit(this);
      break;
    case kStatePhoneBook:
      if (OnPhoneListFinish) OnPhoneListFinish(this);
      break;
    case kStateDiagnostics: {
      bool flBreak = false;
      // A diagnostic event with empty command and reply marks the end of the run.
      if (OnDiagnostic) OnDiagnostic(this, "", "", flBreak);
      break;
    }
    case kStateListing:
      // A list item with empty text and a null record marks the end of the listing.
      if (OnSmsListItem) OnSmsListItem(this, "", 0, nullptr);
      break;
    default:
      break;
  }
}

}  // namespace gsm
