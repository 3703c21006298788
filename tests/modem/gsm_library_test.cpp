// The library as a host sees it: libgsmmodem.so loaded with dlopen, reached only through its exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gsm/modem/export_frame.h"
#include "gsm/platform/com_port_map.h"
#include "tests/support/gsm_library.h"
#include "tests/support/scoped_env.h"

namespace gsm {
namespace {

using test::GsmLibrary;
using test::ScopedEnv;

// Every test reaches the exports through the one object GsmLibrary::Get returns, not through its
// own dlopen.
const GsmLibrary& Lib() {
  return GsmLibrary::Get();
}

TEST(LibraryExports, ExactlyTheThirtyFourFunctionsByName) {
  std::vector<std::string> exported = test::DefinedDynamicSymbols(test::GsmLibraryPath());
  std::vector<std::string> expected;
  for (const ExportEntry& entry : kExportTable)
    expected.emplace_back(entry.Name);
  // Sorting both lists makes the comparison ignore order, so only an extra, missing or duplicated
  // name fails it.
  std::sort(exported.begin(), exported.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(exported, expected);
  EXPECT_EQ(test::SharedObjectName(test::GsmLibraryPath()), "libgsmmodem.so.1");
  ASSERT_NE(Lib().Handle, nullptr);  // and every name resolves with dlsym
}

TEST(LibraryWithoutCore, PinAndTransliterationWork) {
  // Each digit fills one byte, first digit highest: 1·2^24 + 2·2^16 + 3·2^8 + 4 = 16909060, which
  // is 0x01020304.
  EXPECT_EQ(Lib().Gsm_PINEncode(1, 2, 3, 4), 16909060u);
  char pin[5];
  std::memset(pin, 'x', sizeof pin);
  // The five bytes are the four digit characters and a terminating null.
  EXPECT_EQ(Lib().Gsm_PINDecode(0x01020304u, pin), GSM_OK);
  EXPECT_EQ(std::string(pin, 5), std::string("1234\0", 5));
  std::memset(pin, 'x', sizeof pin);
  // The low byte 10 is refused, and the 'x' fill checked next shows nothing was written.
  EXPECT_EQ(Lib().Gsm_PINDecode(0x0000000Au, pin), GSM_ERR_PIN_INVALID);
  EXPECT_EQ(std::string(pin, 5), "xxxxx");
  EXPECT_EQ(Lib().Gsm_PINDecode(0, nullptr), GSM_ERR_COMMON_BUF_NIL);

  const char privet[] = "\xCF\xF0\xE8\xE2\xE5\xF2";  // Привет in Windows-1251
  char lat[8];
  std::memset(lat, 'x', sizeof lat);
  // A limit of 5 is one short of the six letters, so the call fails before writing any byte of
  // lat.
  EXPECT_EQ(Lib().Gsm_TranslitToLat(privet, lat, 5), GSM_ERR_COMMON_BUF_TOOSMALL);
  EXPECT_EQ(std::string(lat, sizeof lat), std::string(sizeof lat, 'x'));
  // The limit counts letters without the terminator: 6 fits "Privet", and the call still ends it
  // with a null.
  EXPECT_EQ(Lib().Gsm_TranslitToLat(privet, lat, 6), GSM_OK);
  EXPECT_STREQ(lat, "Privet");
  // Empty input with a limit of 0 succeeds and writes just the terminator.
  EXPECT_EQ(Lib().Gsm_TranslitToLat("", lat, 0), GSM_OK);
  EXPECT_STREQ(lat, "");
  EXPECT_EQ(Lib().Gsm_TranslitToLat(nullptr, lat, 7), GSM_ERR_COMMON_BUF_NIL);
  EXPECT_EQ(Lib().Gsm_TranslitToLat(privet, nullptr, 7), GSM_ERR_COMMON_BUF_NIL);
}

TEST(LibraryWithoutCore, PortScanReadsTheComPortMap) {
  {
    ScopedEnv ports(kSerialPortsVariable, "3=/dev/null;5=/dev/null");
    // Port n sets bit n−1: port 3 gives 0x04 and port 5 gives 0x10, so together they give 0x14.
    EXPECT_EQ(Lib().Gsm_ScanSerialPorts(), 0x14u);
  }
  {
    ScopedEnv ports(kSerialPortsVariable, "not a map");
    // A value that does not parse as a map gives the error result, not an empty mask.
    EXPECT_EQ(Lib().Gsm_ScanSerialPorts(), kPortScanError);
  }
}

// Every function that needs the core answers GSM_ERR_FINAL_NOTINIT before Gsm_Initialization; outs that
// are written before the core is looked at get their start values, the others stay as they were.
TEST(LibraryWithoutCore, EveryCoreFunctionAnswersNotInitialised) {
  // The odd pattern tells an out left alone from one the call set to zero.
  const int32_t kUntouched = 0x5A5A5A5A;
  int32_t a = kUntouched, b = kUntouched;
  // The start values 7, 7, 7 and 5, 5 make the sums checked later, 21 and 10, prove every out kept
  // its value.
  uint32_t u1 = 7, u2 = 7, u3 = 7;
  double d1 = 5, d2 = 5;
  int32_t n[7] = {kUntouched, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched};
  char buf[16] = "untouched";
  const GsmLibrary& l = Lib();

  EXPECT_EQ(l.Gsm_Finalization(), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(l.Gsm_Open(3, 0), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(l.Gsm_CustomOpen(3, 0, 1, 1, 1), GSM_ERR_FINAL_NOTINIT) << "before the range checks";
  EXPECT_EQ(l.Gsm_IsPortOpen(), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(l.Gsm_IsModemReady(), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(l.Gsm_DeviceManufacturer(buf, 15), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(l.Gsm_DeviceName(nullptr, 15), GSM_ERR_FINAL_NOTINIT) << "the ready test comes first";
  EXPECT_EQ(l.Gsm_DeviceVersion(buf, 15), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(l.Gsm_DeviceIMEI(buf, 15), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(l.Gsm_PINStatus(buf, 15), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(l.Gsm_GetCurrentPortSettings(&a, &u1, &u2, &u3), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(a, kUntouched);
  EXPECT_EQ(u1 + u2 + u3, 21u);
  EXPECT_EQ(l.Gsm_SendSms("+100", "text", 0), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(l.Gsm_SendSmsLat("+100", "text", 0), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(l.Gsm_BatteryIsCharging(&a), GSM_ERR_FINAL_NOTINIT);
  // This out is zeroed before the core is looked at, unlike the signal out below.
  EXPECT_EQ(a, 0);
  a = kUntouched;
  EXPECT_EQ(l.Gsm_BatteryLevel(&a), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(a, 0);
  a = kUntouched;
  EXPECT_EQ(l.Gsm_SignalQuality(&a), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(a, kUntouched);
  EXPECT_EQ(l.Gsm_SetLogFileName("x.log", 0), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(l.Gsm_LogDLL(1), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(l.Gsm_LogSerialPort(1), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(l.Gsm_LogModem(1), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(l.Gsm_GetLogState(&a), GSM_ERR_FINAL_NOTINIT);
  // The log state is set to GSM_LOG_NONE before the core check.
  EXPECT_EQ(a, GSM_LOG_NONE);
  EXPECT_EQ(l.Gsm_IsMemoryTypeExists(0), GSM_ERR_FINAL_NOTINIT);
  a = b = kUntouched;
  // Both counts are zeroed first, so a failed call reports 0/0 rather than stale values.
  EXPECT_EQ(l.Gsm_MemoryStatus(0, &a, &b), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(l.Gsm_ReadFromMemory(0, 0, buf, 15), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(l.Gsm_GetMessageInfo(0, 0, buf, 15, buf, 15, buf, 15, &d1, &n[0], &n[1], &n[2], &n[3], &n[4],
                                 &d2, &n[5], &n[6]),
            GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(d1 + d2, 10.0);
  // None of the seven integer outs of the message info call is written before its core check.
  EXPECT_TRUE(std::all_of(std::begin(n), std::end(n), [&](int32_t v) { return v == kUntouched; }));
  EXPECT_EQ(l.Gsm_DeleteMessage(0, 1), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(l.Gsm_SetHangUpCommand(nullptr), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(l.Gsm_SetHangUpCommand(""), GSM_ERR_BUF_SIZE) << "the empty command is refused first";
  EXPECT_EQ(l.Gsm_HangUp(), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(l.Gsm_ClearMemory(0, nullptr), GSM_ERR_FINAL_NOTINIT);
  // The unchanged buffer shows no text-returning call wrote into it without a core.
  EXPECT_STREQ(buf, "untouched");
}

}  // namespace
}  // namespace gsm
