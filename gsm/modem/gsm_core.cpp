#include "gsm/modem/gsm_core.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "gsm/comm/custom_serial_comm.h"
#include "gsm/comm/log_file.h"
#include "gsm/comm/terminal_dlg.h"
#include "gsm/modem/export_frame.h"
#include "gsm/modem/gsm.h"

namespace gsm {
namespace {

InUsePtr<TGsmCore> theCore;

// Per thread: the calls in flight on it, and the host callbacks it is inside.
thread_local int callsOnThisThread = 0;
thread_local int hostCallbacksOnThisThread = 0;

// Marks the calling thread as inside a host callback while it lives.
class HostCallbackScope {
 public:
  HostCallbackScope() { ++hostCallbacksOnThisThread; }
  ~HostCallbackScope() { --hostCallbacksOnThisThread; }
  HostCallbackScope(const HostCallbackScope&) = delete;
  HostCallbackScope& operator=(const HostCallbackScope&) = delete;
};

}  // namespace

CoreUse EnterCore() {
  return theCore.Enter();
}

void SetCore(std::unique_ptr<TGsmCore> core) {
  theCore.Set(core.release());
}

std::unique_ptr<TGsmCore> TakeCore() {
  TGsmCore* core = theCore.Get();
  if (core == nullptr || !theCore.Clear(core)) return nullptr;
  return std::unique_ptr<TGsmCore>(core);
}

void RunOwnerDueWork() {
  if (TGsmCore::InsideOnThisThread()) return;
  std::optional<OwnerContext> owner;
  {
    const CoreUse core = EnterCore();
    if (!core || !core->Owner().IsOwnerThread()) return;
    owner.emplace(core->Owner());
  }
  // With the core let go of: a host timer that runs here may call the library, Gsm_Finalization included.
  owner->ProcessMessages();
}

TGsmCore::Call::Call(TGsmCore& core) : core_(core) {
  sole_ = core_.calls_.fetch_add(1) == 0;
  ++callsOnThisThread;
}

TGsmCore::Call::~Call() {
  --callsOnThisThread;
  core_.calls_.fetch_sub(1);
}

bool TGsmCore::InsideOnThisThread() {
  return callsOnThisThread > 0 || InHostCallback();
}

bool TGsmCore::InHostCallback() {
  return hostCallbacksOnThisThread > 0;
}

TGsmCore::TGsmCore(Key) : owner_(OwnerContext::ForCurrentThread()) {}

std::unique_ptr<TGsmCore> TGsmCore::Create() {
  auto core = std::make_unique<TGsmCore>(Key{});
  core->Build();  // on failure the destructor frees what was built
  return core;
}

// The port first (its threads end and it lets go of the modem, the log and the memo), then the modem, then
// the log, which writes its pending text; the terminal last, since the port wrote into its memo.
TGsmCore::~TGsmCore() {
  comm_.reset();
  gsm_.reset();
  log_.reset();
  terminalDlg_.reset();
}

void TGsmCore::Build() {
  BuildLog();
  terminalDlg_ = std::make_unique<TTerminalDlg>();  // never shown
  BuildModem();
  BuildPort();
}

void TGsmCore::BuildLog() {
  log_ = std::make_unique<TvqLogFile>();
  log_->SetName("LogFile");
  log_->SetSizeLimit(kLogSizeLimit);
  log_->SetFileName(kLogFileName);
  log_->SetDetailLevel(dlDebug);
  log_->SetOptions({loAutoFileName, loDate, loTime, loDebugOut});
}

void TGsmCore::BuildModem() {
  gsm_ = std::make_unique<TvqGsm>();
  gsm_->SetName("GsmCore");
  gsm_->SetActive(false);
  gsm_->SetAutodetect(false);
  gsm_->SetTimeOut(kModemTimeOut);
  gsm_->SetIgnoreInitErrors(true);
  gsm_->SetLog(log_.get());
  gsm_->SetNewSmsMode(nsmNotifyOnly);
  gsm_->OnSmsReceived = [this](TObject* Sender, const std::string& aMem, int32_t idSms,
                               const TvqPduSms* aSms) { DoSmsReceived(Sender, aMem, idSms, aSms); };
  gsm_->OnRing = [this](TObject* Sender, const std::string& sData) { DoRing(Sender, sData); };
  // The other events are bound to handlers that do nothing: the host hears only of messages and calls.
  gsm_->OnSmsSent = [](TObject*, const std::string&, int32_t, const TvqPduSms*) {};
  gsm_->OnSmsListItem = [](TObject*, const std::string&, int32_t, const TvqPduSms*) {};
  gsm_->OnAfterInit = [](TObject*) {};
  gsm_->OnGsmError = [](TObject*, const std::string&) {};
  gsm_->OnPhoneListProgress = [](TObject*, bool&) {};
  gsm_->OnPhoneListFinish = [](TObject*) {};
}

void TGsmCore::BuildPort() {
  comm_ = std::make_unique<TvqComm>();
  comm_->SetName("CommPort");
  comm_->SetActive(false);
  comm_->SetParity(pNone);
  comm_->SetStopBits(sbOne);
  comm_->SetByteSize(8);
  comm_->SetComPortNo(1);
  comm_->SetComPort(cpCOM1);
  comm_->SetTraceStates(TraceBit(tsRxChar) | TraceBit(tsTxEmpty));
  comm_->SetEventChar('\0');
  comm_->SetStreamProtocol(spHardware);
  comm_->SetDataProcessor(gsm_.get());
  comm_->SetLog(log_.get());
  comm_->SetBaudRate(kBaudRate);
  comm_->SetBufferInSize(kBufferSize);
  comm_->SetBufferOutSize(kBufferSize);
  comm_->SetTimeoutRead(kPortTimeout);
  comm_->SetTimeoutWrite(kPortTimeout);
  comm_->SetRS485Mode(false);
  comm_->EnumPorts = epQuickAll;
  comm_->UseMainThread = false;
  comm_->SetTerminal(terminalDlg_->Term());
  comm_->SetTerminalUsage(tuBoth);
  comm_->TerminalEcho = false;
}

void TGsmCore::SetCallbacks(TGsmSmsCallback sms, TGsmRingCallback ring) {
  smsCallback_.store(sms);
  ringCallback_.store(ring);
}

void TGsmCore::DoSmsReceived(TObject* /*Sender*/, const std::string& aMem, int32_t idSms,
                             const TvqPduSms* /*aSms*/) {
  const TGsmSmsCallback callback = SmsCallback();
  if (callback == nullptr) return;
  const HostCallbackScope scope;
  callback(MemCodeToType(aMem), idSms);
}

void TGsmCore::DoRing(TObject* /*Sender*/, const std::string& sData) {
  const TGsmRingCallback callback = RingCallback();
  if (callback == nullptr) return;
  int32_t length = 0;
  const std::array<char, kRingBufferSize> buffer = RingBuffer(sData, length);
  const HostCallbackScope scope;
  callback(buffer.data(), length);
}

std::array<char, TGsmCore::kRingBufferSize> RingBuffer(const std::string& text, int32_t& length) {
  std::array<char, TGsmCore::kRingBufferSize> buffer{};
  const size_t copied = std::min(text.size(), buffer.size() - 1);
  std::memcpy(buffer.data(), text.data(), copied);
  length = static_cast<int32_t>(copied);
  return buffer;
}

}  // namespace gsm
