// The exported Gsm_ functions of libgsmmodem.so. Only the names listed in the version script leave the
// library; every other symbol stays hidden. No exception leaves a function: each body runs under Guarded,
// which turns a failure into the function's failure code and a line on the debug output.
//
// A required pointer that is nil answers GSM_ERR_COMMON_BUF_NIL: at once where the function would write
// its out before anything else, otherwise after the tests that come before the out is used (the device
// texts after the ready test, the message functions after the memory type).

// The prototypes come first, with default visibility, so that the definitions below are exported.
#pragma GCC visibility push(default)
#include "gsm/modem/gsm_api.h"
#pragma GCC visibility pop

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "gsm/comm/custom_serial_comm.h"
#include "gsm/comm/log_file.h"
#include "gsm/modem/export_frame.h"
#include "gsm/modem/gsm.h"
#include "gsm/modem/gsm_core.h"
#include "gsm/platform/codepage_1251.h"
#include "gsm/platform/debug_output.h"
#include "gsm/platform/str_utils.h"

namespace gsm {
namespace {

// Gsm_SendSmsLat transliterates into a buffer of this many characters (and a NUL).
constexpr uint32_t kTranslitBufferSize = 2048;

// Gsm_CustomOpen's ranges, all inclusive.
constexpr uint32_t kMinBaudRate = 300;
constexpr uint32_t kMaxBaudRate = 115200;
constexpr uint32_t kMinBufferSize = 256;
constexpr uint32_t kMaxBufferSize = 8192;
constexpr uint32_t kMinPortTimeout = 10;
constexpr uint32_t kMaxPortTimeout = 200;

constexpr const char* kClearMemoryCommand = "AT+CMGD=1,4";
constexpr const char* kLineEnd = "\r\n";

void ReportFailure(const char* function, const char* what) {
  OutputDebugString(std::string(function) + ": " + what);
}

template <typename Result, typename Fn>
Result Guarded(const char* function, Result onFailure, Fn&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    ReportFailure(function, e.what());
  } catch (...) {
    ReportFailure(function, "unknown exception");
  }
  return onFailure;
}

// Every call that reaches the core first runs the owner context's due work without blocking: a host that
// runs no GLib loop of its own would otherwise never see a reply timer expire, and one lost reply would keep
// the modem busy for ever. It runs before the core is entered, since a host timer due there may call the
// library, and even free the core.
CoreUse EnterCall() {
  RunOwnerDueWork();
  return EnterCore();
}

// The modem is another call's: one in flight (this call is nested in its wait, or comes from another
// thread), or this call comes from a host callback, which the port's message thread runs: no reply could
// be waited for there.
bool ModemTaken(const TGsmCore& core) {
  return core.InCall() || TGsmCore::InHostCallback();
}

// The ready test: no core, port closed, modem busy - the first that holds decides.
int32_t ReadyTest(const CoreUse& core) {
  if (!core) return GSM_ERR_FINAL_NOTINIT;
  if (!core->Comm()->Active()) return GSM_ERR_PORT_NOT_OPEN;
  if (core->Gsm()->IsBusy() || ModemTaken(*core)) return GSM_ERR_BUSY;
  return GSM_OK;
}

// Runs fn(core) when the ready test passes, as the call that owns the modem; otherwise answers the test.
// For a call that sends nothing; one that sends commands goes through WithClaim below.
template <typename Fn>
int32_t WithModem(const char* function, int32_t onFailure, Fn&& fn) {
  return Guarded(function, onFailure, [&] {
    const CoreUse core = EnterCall();
    const int32_t ready = ReadyTest(core);
    if (ready != GSM_OK) return ready;
    TGsmCore::Call call(*core);
    if (!call.Sole()) return GSM_ERR_BUSY;
    return fn(*core);
  });
}

// Runs fn(core) when there is a core.
template <typename Fn>
int32_t WithCore(const char* function, int32_t onFailure, Fn&& fn) {
  return Guarded(function, onFailure, [&] {
    const CoreUse core = EnterCall();
    if (!core) return GSM_ERR_FINAL_NOTINIT;
    return fn(*core);
  });
}

// The tests of a call's required pointers: GSM_ERR_COMMON_BUF_NIL when one is nil.
template <typename... Pointers>
int32_t NilTest(const Pointers*... pointers) {
  return ((pointers == nullptr) || ...) ? GSM_ERR_COMMON_BUF_NIL : GSM_OK;
}

// An exported call that runs commands: the ready test, then the call's own test of its arguments (GSM_OK
// when they pass), then fn(core) with the engine claimed from the call's first line to its last: a new
// message's read or a delivery confirmation that comes in meanwhile waits for the call's end, so it can
// neither select another memory between the call's commands nor take one of their replies. A claim fails
// when the modem stays busy with such work past the time-out, or the port closes meanwhile.
template <typename Fn>
int32_t WithClaim(const char* function, int32_t onFailure, int32_t argumentTest, Fn&& fn) {
  return WithModem(function, onFailure, [&](TGsmCore& core) {
    if (argumentTest != GSM_OK) return argumentTest;
    const TvqGsm::SyncOp claim(*core.Gsm());
    if (!claim.Claimed()) return core.Comm()->Active() ? GSM_ERR_BUSY : GSM_ERR_PORT_NOT_OPEN;
    return fn(core);
  });
}

template <typename Fn>
int32_t WithClaim(const char* function, int32_t onFailure, Fn&& fn) {
  return WithClaim(function, onFailure, GSM_OK, std::forward<Fn>(fn));
}

// A call on a memory type: as WithClaim, with the type's name tested first (GSM_ERR_NO_MEM) and given to
// fn(gsm, name).
template <typename Fn>
int32_t WithMemoryName(const char* function, int32_t onFailure, int32_t memType, int32_t argumentTest,
                       Fn&& fn) {
  std::string name;
  const int32_t known = MemTypeToCode(memType, name);
  return WithClaim(function, onFailure, known != GSM_OK ? known : argumentTest,
                   [&](TGsmCore& core) { return fn(*core.Gsm(), name); });
}

template <typename Fn>
int32_t WithMemoryName(const char* function, int32_t onFailure, int32_t memType, Fn&& fn) {
  return WithMemoryName(function, onFailure, memType, GSM_OK, std::forward<Fn>(fn));
}

// What a message call names its memory for: reading (and deleting), or writing as well.
enum class MemoryUse : uint8_t { Read, ReadWrite };

// A call that acts on the messages of a memory: as WithMemoryName, with the memory selected on the modem
// before fn(gsm) runs. A selection that the modem refuses or leaves unanswered answers GSM_ERR_NO_MEM (the
// port having closed meanwhile, GSM_ERR_PORT_NOT_OPEN) and fn does not run: the modem would read, delete or
// clear in whichever memory it had selected before. The names go back to what they were before the call, or
// a later call's selection would name the refused one again.
template <typename Fn>
int32_t WithSelectedMemory(const char* function, int32_t onFailure, int32_t memType, int32_t argumentTest,
                           MemoryUse use, Fn&& fn) {
  const auto selected = [&](TvqGsm& gsm, const std::string& name) {
    const std::string kept[] = {gsm.ReadMem(), gsm.WriteMem()};
    gsm.SetReadMem(name);
    if (use == MemoryUse::ReadWrite) gsm.SetWriteMem(name);
    if (gsm.SelectSmsMemory() != TvqGsm::MemorySelection::Refused) return fn(gsm);
    gsm.SetReadMem(kept[0]);
    gsm.SetWriteMem(kept[1]);
    return gsm.IsOpen() ? GSM_ERR_NO_MEM : GSM_ERR_PORT_NOT_OPEN;
  };
  return WithMemoryName(function, onFailure, memType, argumentTest, selected);
}

// A device text out: the ready test, the buffer, then the buffer rule.
template <typename Text>
int32_t DeviceText(const char* function, char* buf, uint32_t size, Text&& text) {
  return WithModem(function, GSM_ERR_PORT_NOT_OPEN, [&](TGsmCore& core) {
    if (buf == nullptr) return GSM_ERR_COMMON_BUF_NIL;
    return CopyToBuffer(text(*core.Gsm()), buf, size);
  });
}

// A raw command line (a hang-up, a memory clear) goes out as it stands with CR LF, and the modem's answer
// to it is waited for, so that it cannot end the wait of the command that follows, nor that of a new
// message's read started in between. False when the line was never written or never answered.
bool SendRawLine(TvqGsm& gsm, const std::string& line) {
  return gsm.SendLineWait(line + kLineEnd);
}

// The message text a read gives the host: the delivery line of a status report, else the text.
std::string MessageText(const TvqPduSms& sms) {
  return sms.StatusReport ? sms.GetReportText() : WideToAnsi(sms.GetText());
}

int32_t SetLogSwitch(const char* function, int32_t enable, bool port) {
  return WithCore(function, GSM_ERR_PORT_NOT_OPEN, [&](TGsmCore& core) {
    if (port) {
      core.Comm()->SetLogEnabled(BoolArg(enable));
    } else {
      core.Gsm()->SetLogEnabled(BoolArg(enable));
    }
    return GSM_OK;
  });
}

int32_t OpenPort(TGsmCore& core, int32_t portNo, const std::string& pin) {
  TvqComm& comm = *core.Comm();
  TvqGsm& gsm = *core.Gsm();
  comm.SetComPort(cpCOMxx);
  comm.SetComPortNo(static_cast<uint16_t>(portNo));
  gsm.SetNewSmsMode(nsmNotifyOnly);
  gsm.SetAutodetect(false);
  gsm.SetActive(true);
  if (!pin.empty()) gsm.SetPIN(pin);
  comm.SetActive(true);
  return comm.Active() ? GSM_OK : GSM_ERR_OPEN;
}

// Destroys a core outside any exported call: at unload.
void DestroyCore(std::unique_ptr<TGsmCore> core) {
  try {
    core.reset();
  } catch (const std::exception& e) {
    ReportFailure("unload", e.what());
  } catch (...) {
    ReportFailure("unload", "unknown exception");
  }
}

// A core the host never finalised is destroyed the same way when the library is unloaded or the process
// ends. Built at the first initialisation as a static object of the library, its destructor runs before those
// of the static objects made before it (the shared singletons are built while the library loads).
struct LeftCoreReaper {
  LeftCoreReaper() = default;
  LeftCoreReaper(const LeftCoreReaper&) = delete;
  LeftCoreReaper& operator=(const LeftCoreReaper&) = delete;
  ~LeftCoreReaper() { DestroyCore(TakeCore()); }
};

void DestroyLeftCoreAtExit() {
  static LeftCoreReaper reaper;
}

}  // namespace
}  // namespace gsm

using namespace gsm;  // NOLINT: the C functions below are this file's only contents

extern "C" {

int32_t GSM_CALL Gsm_Initialization(TGsmSmsCallback SmsCallback, TGsmRingCallback RingCallback) {
  return Guarded(__func__, GSM_ERR_INIT, [&] {
    if (EnterCore()) return GSM_ERR_INIT_MULTIPLE;
    std::unique_ptr<TGsmCore> core = TGsmCore::Create();
    core->SetCallbacks(SmsCallback, RingCallback);
    SetCore(std::move(core));
    DestroyLeftCoreAtExit();
    return GSM_OK;
  });
}

int32_t GSM_CALL Gsm_Finalization(void) {
  return Guarded(__func__, GSM_ERR_FINAL, [&] {
    {
      const CoreUse core = EnterCall();
      if (!core) return GSM_ERR_FINAL_NOTINIT;
      // Called from a host event while a call of this thread waits, that call still uses the core; from a
      // callback, the port's thread that runs it would have to end while it is still inside it.
      if (TGsmCore::InsideOnThisThread()) return GSM_ERR_FINAL;
    }
    // Waits for the calls that other threads have in flight.
    std::unique_ptr<TGsmCore> taken = TakeCore();
    if (!taken) return GSM_ERR_FINAL_NOTINIT;
    taken.reset();
    return GSM_OK;
  });
}

uint32_t GSM_CALL Gsm_ScanSerialPorts(void) {
  return Guarded(__func__, kPortScanError, [] { return ScanSerialPorts(); });
}

int32_t GSM_CALL Gsm_Open(int32_t PortNo, uint32_t PIN) {
  return Guarded(__func__, GSM_ERR_OPEN, [&] {
    const CoreUse core = EnterCall();
    if (!core) return GSM_ERR_FINAL_NOTINIT;
    if (core->Comm()->Active()) return GSM_ERR_PORT_ALREADY_OPEN;
    if (ModemTaken(*core)) return GSM_ERR_BUSY;
    std::string pin;
    if (PIN != 0) {
      const std::optional<std::string> digits = PinDigits(PIN);
      if (!digits) return GSM_ERR_PIN_INVALID;
      pin = *digits;
    }
    const uint32_t mask = ScanSerialPorts();
    if (mask == kPortScanError) return static_cast<int32_t>(kPortScanError);
    if ((mask & PortBit(PortNo)) == 0) return GSM_ERR_INVALID_PORT;
    TGsmCore::Call call(*core);
    if (!call.Sole()) return GSM_ERR_BUSY;
    return OpenPort(*core, PortNo, pin);
  });
}

int32_t GSM_CALL Gsm_IsPortOpen(void) {
  return Guarded(__func__, GSM_ERR_PORT_NOT_OPEN, [] { return ReadyTest(EnterCall()); });
}

int32_t GSM_CALL Gsm_DeviceManufacturer(char* Buf, uint32_t Size) {
  return DeviceText(__func__, Buf, Size, [](TvqGsm& gsm) { return gsm.GetManufacturer(); });
}

int32_t GSM_CALL Gsm_DeviceName(char* Buf, uint32_t Size) {
  return DeviceText(__func__, Buf, Size, [](TvqGsm& gsm) { return gsm.GetModel(); });
}

int32_t GSM_CALL Gsm_DeviceVersion(char* Buf, uint32_t Size) {
  return DeviceText(__func__, Buf, Size, [](TvqGsm& gsm) { return gsm.GetVersion(); });
}

int32_t GSM_CALL Gsm_DeviceIMEI(char* Buf, uint32_t Size) {
  return DeviceText(__func__, Buf, Size, [](TvqGsm& gsm) { return gsm.GetIMEI(); });
}

int32_t GSM_CALL Gsm_CustomOpen(int32_t PortNo, uint32_t PIN, uint32_t BaudRate, uint32_t BufferSize,
                                uint32_t PortTimeout) {
  const int32_t checked = WithCore(__func__, GSM_ERR_OPEN, [&](TGsmCore& core) {
    if (core.Comm()->Active()) return GSM_ERR_PORT_ALREADY_OPEN;
    // Nested in another call's wait, or from a callback: the port stays as that call uses it.
    if (ModemTaken(core)) return GSM_ERR_BUSY;
    if (BaudRate < kMinBaudRate || BaudRate > kMaxBaudRate) return GSM_ERR_SPEED;
    if (BufferSize < kMinBufferSize || BufferSize > kMaxBufferSize) return GSM_ERR_BUF_SIZE;
    if (PortTimeout < kMinPortTimeout || PortTimeout > kMaxPortTimeout) return GSM_ERR_TIMEOUTS;
    TvqComm& comm = *core.Comm();
    comm.SetBaudRate(BaudRate);
    comm.SetBufferInSize(static_cast<uint16_t>(BufferSize));
    comm.SetBufferOutSize(static_cast<uint16_t>(BufferSize));
    comm.SetTimeoutRead(PortTimeout);
    comm.SetTimeoutWrite(PortTimeout);
    return GSM_OK;
  });
  if (checked != GSM_OK) return checked;
  return Gsm_Open(PortNo, PIN);
}

int32_t GSM_CALL Gsm_GetCurrentPortSettings(int32_t* PortNo, uint32_t* BaudRate, uint32_t* BufferSize,
                                            uint32_t* PortTimeout) {
  return Guarded(__func__, GSM_ERR_PORT_NOT_OPEN, [&] {
    const CoreUse core = EnterCall();
    const int32_t ready = ReadyTest(core);
    if (ready == GSM_ERR_FINAL_NOTINIT || ready == GSM_ERR_PORT_NOT_OPEN) return ready;
    if (PortNo == nullptr || BaudRate == nullptr || BufferSize == nullptr || PortTimeout == nullptr)
      return GSM_ERR_COMMON_BUF_NIL;
    TvqComm& comm = *core->Comm();
    *PortNo = comm.ComPortNo();
    *BaudRate = comm.BaudRate();
    *BufferSize = comm.BufferInSize();
    *PortTimeout = comm.TimeoutRead();
    return GSM_OK;
  });
}

int32_t GSM_CALL Gsm_SendSms(const char* Phone, const char* SmsText, int32_t StatusReport) {
  return WithClaim(__func__, GSM_ERR_PORT_NOT_OPEN, [&](TGsmCore& core) {
    if (!core.Gsm()->SendSms(AnsiToWide(TextArg(Phone)), AnsiToWide(TextArg(SmsText)), BoolArg(StatusReport)))
      return GSM_ERR_PORT_NOT_OPEN;
    return GSM_OK;
  });
}

int32_t GSM_CALL Gsm_PINStatus(char* Buf, uint32_t Size) {
  return WithClaim(__func__, GSM_ERR_PORT_NOT_OPEN, NilTest(Buf), [&](TGsmCore& core) {
    if (!core.Gsm()->UpdatePINStatus()) return GSM_ERR_PORT_NOT_OPEN;
    return CopyToBuffer(core.Gsm()->PINStatus(), Buf, Size);
  });
}

int32_t GSM_CALL Gsm_BatteryIsCharging(int32_t* Charging) {
  if (Charging == nullptr) return GSM_ERR_COMMON_BUF_NIL;
  *Charging = 0;
  return Guarded(__func__, GSM_ERR_PORT_NOT_OPEN, [&] {
    const CoreUse core = EnterCall();
    const int32_t ready = ReadyTest(core);
    if (ready == GSM_OK && core->Gsm()->GetBatteryCharging()) *Charging = 1;
    return ready;
  });
}

int32_t GSM_CALL Gsm_BatteryLevel(int32_t* Level) {
  if (Level == nullptr) return GSM_ERR_COMMON_BUF_NIL;
  *Level = 0;
  return WithClaim(__func__, GSM_ERR_PORT_NOT_OPEN, [&](TGsmCore& core) {
    if (!core.Gsm()->UpdateBatteryStatus()) return GSM_ERR_PORT_NOT_OPEN;
    *Level = core.Gsm()->GetBatteryLevel();
    return GSM_OK;
  });
}

int32_t GSM_CALL Gsm_SignalQuality(int32_t* Quality) {
  return WithClaim(__func__, GSM_ERR_PORT_NOT_OPEN, NilTest(Quality), [&](TGsmCore& core) {
    if (!core.Gsm()->UpdateSignalStatus()) return GSM_ERR_PORT_NOT_OPEN;
    *Quality = core.Gsm()->GetSignalLevel();
    return GSM_OK;
  });
}

int32_t GSM_CALL Gsm_IsModemReady(void) {
  return Guarded(__func__, GSM_ERR_PORT_NOT_OPEN, [] { return ReadyTest(EnterCall()); });
}

uint32_t GSM_CALL Gsm_PINEncode(int32_t D1, int32_t D2, int32_t D3, int32_t D4) {
  return PinEncode(D1, D2, D3, D4);
}

int32_t GSM_CALL Gsm_PINDecode(uint32_t PIN, char* Buf) {
  if (Buf == nullptr) return GSM_ERR_COMMON_BUF_NIL;
  return Guarded(__func__, GSM_ERR_PIN_INVALID, [&] {
    const std::optional<std::string> digits = PinDigits(PIN);
    if (!digits) return GSM_ERR_PIN_INVALID;
    return CopyToBuffer(*digits, Buf, static_cast<uint32_t>(digits->size()));
  });
}

int32_t GSM_CALL Gsm_TranslitToLat(const char* Src, char* Dest, uint32_t Size) {
  if (Src == nullptr || Dest == nullptr) return GSM_ERR_COMMON_BUF_NIL;
  return Guarded(__func__, GSM_ERR_COMMON_BUF_TOOSMALL,
                 [&] { return CopyToBuffer(TranslitToLat(Src), Dest, Size); });
}

int32_t GSM_CALL Gsm_SendSmsLat(const char* Phone, const char* SmsText, int32_t StatusReport) {
  const int32_t ready = Guarded(__func__, GSM_ERR_PORT_NOT_OPEN, [] { return ReadyTest(EnterCall()); });
  if (ready != GSM_OK) return ready;
  if (SmsText == nullptr) return GSM_ERR_COMMON_BUF_NIL;
  std::string latin(kTranslitBufferSize + 1, '\0');
  const int32_t translit = Gsm_TranslitToLat(SmsText, latin.data(), kTranslitBufferSize);
  if (translit != GSM_OK) return translit;
  return Gsm_SendSms(Phone, latin.c_str(), StatusReport);
}

int32_t GSM_CALL Gsm_SetLogFileName(const char* FileName, uint32_t SizeLimit) {
  return WithCore(__func__, GSM_ERR_PORT_NOT_OPEN, [&](TGsmCore& core) {
    core.Log()->SetFileName(TextArg(FileName));
    core.Log()->SetSizeLimit(SizeLimit);
    return GSM_OK;
  });
}

int32_t GSM_CALL Gsm_LogDLL(int32_t Enable) {
  const int32_t result = Gsm_LogModem(Enable);
  if (result != GSM_OK) return result;
  return Gsm_LogSerialPort(Enable);
}

int32_t GSM_CALL Gsm_LogSerialPort(int32_t Enable) {
  return SetLogSwitch(__func__, Enable, true);
}

int32_t GSM_CALL Gsm_LogModem(int32_t Enable) {
  return SetLogSwitch(__func__, Enable, false);
}

int32_t GSM_CALL Gsm_GetLogState(int32_t* LogState) {
  if (LogState == nullptr) return GSM_ERR_COMMON_BUF_NIL;
  *LogState = GSM_LOG_NONE;
  return WithCore(__func__, GSM_ERR_PORT_NOT_OPEN, [&](TGsmCore& core) {
    const bool port = core.Comm()->LogEnabled();
    const bool modem = core.Gsm()->LogEnabled();
    *LogState = port && modem ? GSM_LOG_ALL : port ? GSM_LOG_PORT : modem ? GSM_LOG_MODEM : GSM_LOG_NONE;
    return GSM_OK;
  });
}

int32_t GSM_CALL Gsm_IsMemoryTypeExists(int32_t MemType) {
  return WithMemoryName(__func__, GSM_ERR_PORT_NOT_OPEN, MemType, [&](TvqGsm& gsm, const std::string& name) {
    gsm.UpdateSmsMemory();
    for (const std::string& readable : gsm.GetReadMemList()) {
      if (SameText(readable, name)) return GSM_OK;
    }
    return GSM_ERR_NO_MEM;
  });
}

// The memory is selected before the counts are read, so they are the requested memory's.
int32_t GSM_CALL Gsm_MemoryStatus(int32_t MemType, int32_t* Used, int32_t* Total) {
  if (Used == nullptr || Total == nullptr) return GSM_ERR_COMMON_BUF_NIL;
  *Used = 0;
  *Total = 0;
  return WithMemoryName(__func__, GSM_ERR_PORT_NOT_OPEN, MemType, [&](TvqGsm& gsm, const std::string& name) {
    gsm.SetReadMem(name);
    if (!gsm.UpdateSmsMemory()) return GSM_ERR_PORT_NOT_OPEN;
    *Used = gsm.GetReadMemUsed();
    *Total = gsm.GetReadMemTotal();
    return GSM_OK;
  });
}

int32_t GSM_CALL Gsm_ReadFromMemory(int32_t MemType, int32_t MessIndex, char* Buf, uint32_t Size) {
  const auto read = [&](TvqGsm& gsm) {
    const TvqPduSms sms = gsm.ReadSms(MessIndex);
    if (sms.Empty) return GSM_ERR_NO_MESSAGE;
    return CopyToBuffer(MessageText(sms), Buf, Size);
  };
  return WithSelectedMemory(__func__, GSM_ERR_NO_MESSAGE, MemType, NilTest(Buf), MemoryUse::Read, read);
}

// Empty is 1 only for a slot the modem says is empty; a read that fails tells nothing of the slot.
int32_t GSM_CALL Gsm_GetMessageInfo(int32_t MemType, int32_t MessIndex, char* TextBuf, uint32_t TextSize,
                                    char* AddressBuf, uint32_t AddressSize, char* SmscBuf, uint32_t SmscSize,
                                    double* TimeStamp, int32_t* PartsCount, int32_t* PartNumber,
                                    int32_t* Reference, int32_t* IsReport, int32_t* ReportStatus,
                                    double* DischargeTime, int32_t* Incoming, int32_t* Empty) {
  const auto inspect = [&](TvqGsm& gsm) {
    *TimeStamp = *DischargeTime = 0;
    *PartsCount = *PartNumber = *Reference = *IsReport = *ReportStatus = *Incoming = *Empty = 0;
    const TvqGsm::SmsRead read = gsm.ReadSmsSlot(MessIndex);
    if (read.Slot == TvqGsm::SlotRead::Failed) return GSM_ERR_NO_MESSAGE;
    if (read.Slot == TvqGsm::SlotRead::Empty) {
      *Empty = 1;
      return GSM_OK;
    }
    const TvqPduSms& sms = read.Sms;
    *TimeStamp = sms.GetTimeStamp();
    *PartsCount = sms.GetPartsCount();
    *PartNumber = sms.GetPartNumber();
    *Reference = sms.GetReference();
    if (sms.StatusReport) {
      *IsReport = 1;
      *ReportStatus = sms.Status;
      *DischargeTime = sms.DischargeTime;
    }
    if (sms.Incoming) *Incoming = 1;
    const std::pair<char*, uint32_t> buffers[] = {
        {AddressBuf, AddressSize}, {SmscBuf, SmscSize}, {TextBuf, TextSize}};
    const std::string texts[] = {sms.GetNumber(), sms.GetSmsc(), MessageText(sms)};
    for (size_t i = 0; i < std::size(texts); ++i) {
      if (buffers[i].first == nullptr) continue;
      const int32_t copied = CopyToBuffer(texts[i], buffers[i].first, buffers[i].second);
      if (copied != GSM_OK) return copied;
    }
    return GSM_OK;
  };
  const int32_t nilTest = NilTest(TimeStamp, PartsCount, PartNumber, Reference, IsReport, ReportStatus,
                                  DischargeTime, Incoming, Empty);
  return WithSelectedMemory(__func__, GSM_ERR_NO_MESSAGE, MemType, nilTest, MemoryUse::Read, inspect);
}

// The memory is selected before the delete, so the delete acts on the requested memory, and the counts are
// refreshed after it. A delete the modem refuses or leaves unanswered is no success.
int32_t GSM_CALL Gsm_DeleteMessage(int32_t MemType, int32_t MessIndex) {
  const auto remove = [&](TvqGsm& gsm) {
    const bool deleted = gsm.DeleteSms(MessIndex);
    gsm.UpdateSmsMemory();
    return deleted ? GSM_OK : GSM_ERR_NO_MESSAGE;
  };
  return WithSelectedMemory(__func__, GSM_ERR_NO_MESSAGE, MemType, GSM_OK, MemoryUse::ReadWrite, remove);
}

int32_t GSM_CALL Gsm_SetHangUpCommand(const char* Cmd) {
  if (Cmd != nullptr && *Cmd == '\0') return GSM_ERR_BUF_SIZE;
  return WithCore(__func__, GSM_ERR_PORT_NOT_OPEN, [&](TGsmCore& core) {
    core.SetHangUpCommand(Cmd != nullptr ? Cmd : TGsmCore::kDefaultHangUpCommand);
    return GSM_OK;
  });
}

int32_t GSM_CALL Gsm_HangUp(void) {
  return WithClaim(__func__, GSM_ERR_PORT_NOT_OPEN, [&](TGsmCore& core) {
    if (!SendRawLine(*core.Gsm(), core.HangUpCommand())) return GSM_ERR_PORT_NOT_OPEN;
    return GSM_OK;
  });
}

// The memory is selected first, so the clear line acts on the requested memory; the line's own answer is
// waited for before the counts are refreshed.
int32_t GSM_CALL Gsm_ClearMemory(int32_t MemType, const char* Cmd) {
  const auto clear = [&](TvqGsm& gsm) {
    const std::string line =
        Cmd != nullptr && *Cmd != '\0' ? std::string(Cmd) : std::string(kClearMemoryCommand);
    if (!SendRawLine(gsm, line)) return GSM_ERR_PORT_NOT_OPEN;
    gsm.UpdateSmsMemory();
    return GSM_OK;
  };
  return WithSelectedMemory(__func__, GSM_ERR_PORT_NOT_OPEN, MemType, GSM_OK, MemoryUse::Read, clear);
}

}  // extern "C"
