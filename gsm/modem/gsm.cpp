#include "gsm/modem/gsm.h"

#include <algorithm>
#include <array>

#include "gsm/comm/win32_utils.h"
#include "gsm/modem/sms_text.h"
#include "gsm/platform/codepage_1251.h"
#include "gsm/platform/str_utils.h"
#include "gsm/platform/tick.h"

namespace gsm {
namespace {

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

constexpr int kMaxPhoneBookMemory = 6;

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

// ---- construction

TvqGsm::TvqGsm() {
  SetLogPrefix("GSM: ");
  {
    MutexLock lock(stateMutex_);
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

const std::vector<std::pair<std::string, int>>& TvqGsm::CommandNames() {
  static const std::vector<std::pair<std::string, int>> names = MakeCommandNames();
  return names;
}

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

// ---- properties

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

// ---- placeholders

std::string TvqGsm::PhoneBookMemName() const {
  MutexLock lock(stateMutex_);
  for (const auto& [name, number] : phoneBookMemNames_) {
    if (number == phoneBookMem_) return name;
  }
  return "??";
}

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

// ---- the state stack

uint64_t TvqGsm::PushStateToken(uint8_t State) {
  uint64_t token = 0;
  {
    MutexLock lock(stateMutex_);
    token = ++nextToken_;
    stateStack_.push_back({State, token});
  }
  FireChangeState(1);
  return token;
}

bool TvqGsm::RemoveState(uint64_t Token) {
  {
    MutexLock lock(stateMutex_);
    auto entry = std::find_if(stateStack_.rbegin(), stateStack_.rend(),
                              [Token](const StackEntry& e) { return e.Token == Token; });
    if (entry == stateStack_.rend()) return false;
    stateStack_.erase(std::next(entry).base());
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

uint8_t TvqGsm::PopState() {
  uint8_t state = kStateIdle;
  {
    MutexLock lock(stateMutex_);
    if (!stateStack_.empty()) {
      state = stateStack_.back().State;
      stateStack_.pop_back();
    }
  }
  FireChangeState(1);
  return state;
}

void TvqGsm::SetState(uint8_t State) {
  {
    MutexLock lock(stateMutex_);
    stateStack_.clear();
    stateStack_.push_back({State, ++nextToken_});
  }
  FireChangeState(1);
}

uint8_t TvqGsm::GetState() const {
  MutexLock lock(stateMutex_);
  return stateStack_.empty() ? kStateIdle : stateStack_.back().State;
}

bool TvqGsm::IsBusy() const {
  return GetState() != kStateIdle;
}

// ---- device data

std::string TvqGsm::GetManufacturer() const {
  MutexLock lock(stateMutex_);
  return manufacturer_;
}

std::string TvqGsm::GetModel() const {
  MutexLock lock(stateMutex_);
  return model_;
}

std::string TvqGsm::GetVersion() const {
  MutexLock lock(stateMutex_);
  return version_;
}

std::string TvqGsm::GetIMEI() const {
  MutexLock lock(stateMutex_);
  return imei_;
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
  return {pendingPdus_.begin(), pendingPdus_.end()};
}

void TvqGsm::SetReadMem(const std::string& Name) {
  MutexLock lock(stateMutex_);
  readMem_ = Name;
}

void TvqGsm::SetWriteMem(const std::string& Name) {
  MutexLock lock(stateMutex_);
  writeMem_ = Name;
}

// ---- reply parsers

std::string TvqGsm::StripReplyPrefix(const std::string& Text) {
  std::string text = Trim(Text);
  if (text.starts_with('+')) {
    const size_t colon = text.find(':');
    if (colon != std::string::npos) text.erase(0, colon + 1);
  }
  return text;
}

void TvqGsm::ParseMemoryStatus(const std::string& Text, bool Short) {
  const std::string text = StripReplyPrefix(Text);
  const auto number = [&text](int field) { return StrToIntDef(GetField(text, field), -1); };
  MutexLock lock(stateMutex_);
  if (Short) {
    readMemUsed_ = number(1);
    readMemTotal_ = number(2);
    return;
  }
  std::string* names[] = {&readMem_, &writeMem_, &storeMem_};
  for (int i = 0; i < 3; ++i) {
    const std::string name = GetField(text, 1 + 3 * i);
    if (!name.empty()) *names[i] = name;
  }
  readMemUsed_ = number(2);
  readMemTotal_ = number(3);
}

void TvqGsm::ParseBatteryStatus(const std::string& Text, const TATCommand& Line) {
  if (Line.CommandId != idGetBatteryStatus) return;
  const std::string text = StripReplyPrefix(Text);
  const int b1 = Line.Params[0];
  const int b2 = Line.Params[1];
  MutexLock lock(stateMutex_);
  if (b1 != 0) batteryCharging_ = GetField(text, b1) == "1";
  if (b2 != 0) batteryLevel_ = StrToIntDef(GetField(text, b2), 0);
}

void TvqGsm::ParseSignalStatus(const std::string& Text, const TATCommand& Line) {
  if (Line.CommandId != idGetSignalStatus) return;
  const std::string text = StripReplyPrefix(Text);
  const int b1 = Line.Params[0];
  const int b2 = Line.Params[1];
  MutexLock lock(stateMutex_);
  if (b1 != 0) signalLevel_ = StrToIntDef(GetField(text, b1), 0);
  // b2 is the top of the scale here, not a field; 99 ("not known") of the usual 0 to 31 scale reads as 0.
  signalMax_ = b2 != 0 ? b2 : 31;
  if (signalLevel_ > signalMax_) signalLevel_ = 0;
}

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

}  // namespace gsm
