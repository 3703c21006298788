// The exported Gsm_ functions of libgsmmodem.so. Only the names listed in the version script leave the
// library; every other symbol stays hidden. No exception leaves a function: each body runs under Guarded,
// which turns a failure into the function's failure code and a line on the debug output.

// The prototypes come first, with default visibility, so that the definitions below are exported.
#pragma GCC visibility push(default)
#include "gsm/modem/gsm_api.h"
#pragma GCC visibility pop

#include <exception>
#include <string>

#include "gsm/modem/export_frame.h"
#include "gsm/platform/debug_output.h"

namespace gsm {
namespace {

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

}  // namespace
}  // namespace gsm

using gsm::Guarded;

extern "C" {

int32_t GSM_CALL Gsm_Initialization(TGsmSmsCallback /*SmsCallback*/, TGsmRingCallback /*RingCallback*/) {
  return GSM_ERR_INIT;
}

int32_t GSM_CALL Gsm_Finalization(void) {
  return GSM_ERR_FINAL_NOTINIT;
}

uint32_t GSM_CALL Gsm_ScanSerialPorts(void) {
  return Guarded(__func__, gsm::kPortScanError, [] { return gsm::ScanSerialPorts(); });
}

int32_t GSM_CALL Gsm_Open(int32_t /*PortNo*/, uint32_t /*PIN*/) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_IsPortOpen(void) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_DeviceManufacturer(char* /*Buf*/, uint32_t /*Size*/) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_DeviceName(char* /*Buf*/, uint32_t /*Size*/) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_DeviceVersion(char* /*Buf*/, uint32_t /*Size*/) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_DeviceIMEI(char* /*Buf*/, uint32_t /*Size*/) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_CustomOpen(int32_t /*PortNo*/, uint32_t /*PIN*/, uint32_t /*BaudRate*/,
                                uint32_t /*BufferSize*/, uint32_t /*PortTimeout*/) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_GetCurrentPortSettings(int32_t* /*PortNo*/, uint32_t* /*BaudRate*/,
                                            uint32_t* /*BufferSize*/, uint32_t* /*PortTimeout*/) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_SendSms(const char* /*Phone*/, const char* /*SmsText*/, int32_t /*StatusReport*/) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_PINStatus(char* /*Buf*/, uint32_t /*Size*/) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_BatteryIsCharging(int32_t* Charging) {
  if (Charging == nullptr) return GSM_ERR_COMMON_BUF_NIL;
  *Charging = 0;
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_BatteryLevel(int32_t* Level) {
  if (Level == nullptr) return GSM_ERR_COMMON_BUF_NIL;
  *Level = 0;
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_SignalQuality(int32_t* /*Quality*/) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_IsModemReady(void) {
  return GSM_ERR_FINAL_NOTINIT;
}

uint32_t GSM_CALL Gsm_PINEncode(int32_t D1, int32_t D2, int32_t D3, int32_t D4) {
  return gsm::PinEncode(D1, D2, D3, D4);
}

int32_t GSM_CALL Gsm_PINDecode(uint32_t PIN, char* Buf) {
  if (Buf == nullptr) return GSM_ERR_COMMON_BUF_NIL;
  return Guarded(__func__, GSM_ERR_PIN_INVALID, [&] {
    const std::optional<std::string> digits = gsm::PinDigits(PIN);
    if (!digits) return GSM_ERR_PIN_INVALID;
    return gsm::CopyToBuffer(*digits, Buf, static_cast<uint32_t>(digits->size()));
  });
}

int32_t GSM_CALL Gsm_TranslitToLat(const char* Src, char* Dest, uint32_t Size) {
  if (Src == nullptr || Dest == nullptr) return GSM_ERR_COMMON_BUF_NIL;
  return Guarded(__func__, GSM_ERR_COMMON_BUF_TOOSMALL,
                 [&] { return gsm::CopyToBuffer(gsm::TranslitToLat(Src), Dest, Size); });
}

int32_t GSM_CALL Gsm_SendSmsLat(const char* /*Phone*/, const char* /*SmsText*/, int32_t /*StatusReport*/) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_SetLogFileName(const char* /*FileName*/, uint32_t /*SizeLimit*/) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_LogDLL(int32_t /*Enable*/) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_LogSerialPort(int32_t /*Enable*/) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_LogModem(int32_t /*Enable*/) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_GetLogState(int32_t* LogState) {
  if (LogState == nullptr) return GSM_ERR_COMMON_BUF_NIL;
  *LogState = GSM_LOG_NONE;
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_IsMemoryTypeExists(int32_t /*MemType*/) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_MemoryStatus(int32_t /*MemType*/, int32_t* Used, int32_t* Total) {
  if (Used == nullptr || Total == nullptr) return GSM_ERR_COMMON_BUF_NIL;
  *Used = 0;
  *Total = 0;
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_ReadFromMemory(int32_t /*MemType*/, int32_t /*MessIndex*/, char* /*Buf*/,
                                    uint32_t /*Size*/) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_GetMessageInfo(int32_t /*MemType*/, int32_t /*MessIndex*/, char* /*TextBuf*/,
                                    uint32_t /*TextSize*/, char* /*AddressBuf*/, uint32_t /*AddressSize*/,
                                    char* /*SmscBuf*/, uint32_t /*SmscSize*/, double* /*TimeStamp*/,
                                    int32_t* /*PartsCount*/, int32_t* /*PartNumber*/, int32_t* /*Reference*/,
                                    int32_t* /*IsReport*/, int32_t* /*ReportStatus*/,
                                    double* /*DischargeTime*/, int32_t* /*Incoming*/, int32_t* /*Empty*/) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_DeleteMessage(int32_t /*MemType*/, int32_t /*MessIndex*/) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_SetHangUpCommand(const char* Cmd) {
  if (Cmd != nullptr && *Cmd == '\0') return GSM_ERR_BUF_SIZE;
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_HangUp(void) {
  return GSM_ERR_FINAL_NOTINIT;
}

int32_t GSM_CALL Gsm_ClearMemory(int32_t /*MemType*/, const char* /*Cmd*/) {
  return GSM_ERR_FINAL_NOTINIT;
}

}  // extern "C"
