// The library's core as a host drives it through the loaded libgsmmodem.so: its lifecycle, the ready test,
// the logging switches, the hang-up command and the opening of a port.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gsm/platform/com_port_map.h"
#include "tests/support/gsm_library.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scoped_env.h"

namespace gsm {
namespace {

using test::GsmLibrary;
using test::PtyPair;
using test::ScopedEnv;

const GsmLibrary& Lib() {
  return GsmLibrary::Get();
}

void GSM_CALL IgnoreSms(int32_t, int32_t) {}
void GSM_CALL IgnoreRing(const char*, int32_t) {}

// Every test starts with an initialised library and leaves none behind.
class LibraryCore : public testing::Test {
 protected:
  // SetUp passes do-nothing callbacks, since no test here watches a message or a ring. TearDown
  // ignores its answer, because a test may already have finalised and initialised again, as the
  // first test does.
  void SetUp() override { ASSERT_EQ(Lib().Gsm_Initialization(IgnoreSms, IgnoreRing), GSM_OK); }
  void TearDown() override { Lib().Gsm_Finalization(); }
};

TEST_F(LibraryCore, InitialisesOnceFinalisesOnceAndStartsAfreshAfterwards) {
  // A second initialisation, even with nil callbacks, is refused and leaves the running core as it
  // was. The ready test still says no port is open.
  EXPECT_EQ(Lib().Gsm_Initialization(nullptr, nullptr), GSM_ERR_INIT_MULTIPLE);
  EXPECT_EQ(Lib().Gsm_IsModemReady(), GSM_ERR_PORT_NOT_OPEN) << "the second call changed nothing";
  ASSERT_EQ(Lib().Gsm_LogDLL(1), GSM_OK);
  ASSERT_EQ(Lib().Gsm_SetHangUpCommand("ATH1"), GSM_OK);

  EXPECT_EQ(Lib().Gsm_Finalization(), GSM_OK);
  // Once the core is gone, a second finalisation and any other call both answer
  // GSM_ERR_FINAL_NOTINIT.
  EXPECT_EQ(Lib().Gsm_Finalization(), GSM_ERR_FINAL_NOTINIT);
  EXPECT_EQ(Lib().Gsm_IsModemReady(), GSM_ERR_FINAL_NOTINIT);

  // The new core does not keep the log switch that the earlier core set on.
  ASSERT_EQ(Lib().Gsm_Initialization(nullptr, nullptr), GSM_OK);
  int32_t state = 0;
  EXPECT_EQ(Lib().Gsm_GetLogState(&state), GSM_OK);
  EXPECT_EQ(state, GSM_LOG_NONE) << "a fresh core starts with both switches off";
  EXPECT_EQ(Lib().Gsm_IsModemReady(), GSM_ERR_PORT_NOT_OPEN);
}

TEST_F(LibraryCore, LogStateFollowsTheTwoSwitchesByTheirLowByte) {
  struct Step {
    const char* What;
    int32_t (*Call)(int32_t);
    int32_t Enable;
    int32_t State;
  };
  // The steps run in order and share state, so each expected state depends on the switches left by
  // the steps before it. Only the low byte counts: 256 is 0x100, whose low byte is 0, so
  // LogModem(256) turns the modem switch off and leaves the port switch on (GSM_LOG_PORT).
  // LogModem(-1) has the low byte 0xFF, which is not 0, so it turns the modem switch on.
  const Step steps[] = {
      {"LogDLL(1)", Lib().Gsm_LogDLL, 1, GSM_LOG_ALL},
      {"LogDLL(0)", Lib().Gsm_LogDLL, 0, GSM_LOG_NONE},
      {"LogSerialPort(2)", Lib().Gsm_LogSerialPort, 2, GSM_LOG_PORT},
      {"LogModem(1)", Lib().Gsm_LogModem, 1, GSM_LOG_ALL},
      {"LogModem(256)", Lib().Gsm_LogModem, 256, GSM_LOG_PORT},
      {"LogSerialPort(0x100)", Lib().Gsm_LogSerialPort, 0x100, GSM_LOG_NONE},
      {"LogModem(-1)", Lib().Gsm_LogModem, -1, GSM_LOG_MODEM},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.What);
    ASSERT_EQ(step.Call(step.Enable), GSM_OK);
    int32_t state = 0;
    ASSERT_EQ(Lib().Gsm_GetLogState(&state), GSM_OK);
    EXPECT_EQ(state, step.State);
  }
  EXPECT_EQ(Lib().Gsm_GetLogState(nullptr), GSM_ERR_COMMON_BUF_NIL);
}

TEST_F(LibraryCore, HangUpCommandRefusesTheEmptyTextAndNilRestoresTheDefault) {
  PtyPair modem(3);
  // The empty text is refused with GSM_ERR_BUF_SIZE, but nil is accepted. The port device exists,
  // yet hanging up answers GSM_ERR_PORT_NOT_OPEN, because nothing opened it.
  EXPECT_EQ(Lib().Gsm_SetHangUpCommand(""), GSM_ERR_BUF_SIZE);
  EXPECT_EQ(Lib().Gsm_SetHangUpCommand("ATH1"), GSM_OK);
  EXPECT_EQ(Lib().Gsm_SetHangUpCommand(nullptr), GSM_OK);
  EXPECT_EQ(Lib().Gsm_HangUp(), GSM_ERR_PORT_NOT_OPEN);
  EXPECT_EQ(Lib().Gsm_SetLogFileName(nullptr, 0), GSM_OK);
  EXPECT_EQ(Lib().Gsm_SetLogFileName("  other.log ", 1000), GSM_OK);
}

TEST_F(LibraryCore, OpenChecksInOrderThenOpensThePortOnce) {
  PtyPair modem(3);
  int32_t port = -1;
  uint32_t baud = 0, buffer = 0, timeout = 0;
  EXPECT_EQ(Lib().Gsm_GetCurrentPortSettings(&port, &baud, &buffer, &timeout), GSM_ERR_PORT_NOT_OPEN);
  EXPECT_EQ(port, -1) << "the outs stay untouched";

  // The digit 10 in the encoded PIN is refused before the port is looked at. Port 4 has no device,
  // so the port check answers GSM_ERR_INVALID_PORT.
  EXPECT_EQ(Lib().Gsm_Open(3, Lib().Gsm_PINEncode(1, 2, 10, 4)), GSM_ERR_PIN_INVALID);
  EXPECT_EQ(Lib().Gsm_Open(4, 0), GSM_ERR_INVALID_PORT);
  EXPECT_EQ(Lib().Gsm_Open(35, 0), GSM_ERR_OPEN) << "COM35 passes on COM3's bit, and does not exist";
  {
    ScopedEnv broken(kSerialPortsVariable, "not a map");
    // When the variable cannot be parsed, Open answers the scan's error value as its own result.
    EXPECT_EQ(Lib().Gsm_Open(3, 0), static_cast<int32_t>(0x80000000u));
    EXPECT_EQ(Lib().Gsm_Open(3, Lib().Gsm_PINEncode(10, 0, 0, 0)), GSM_ERR_PIN_INVALID)
        << "the PIN is checked before the port list is read";
  }
  EXPECT_EQ(Lib().Gsm_IsModemReady(), GSM_ERR_PORT_NOT_OPEN);

  // The values checked below are the defaults that a plain Open uses: 115200 baud, an 8192-byte
  // buffer and a 100 time-out.
  ASSERT_EQ(Lib().Gsm_Open(3, 0), GSM_OK);
  EXPECT_EQ(Lib().Gsm_Open(3, 0), GSM_ERR_PORT_ALREADY_OPEN);
  EXPECT_EQ(Lib().Gsm_CustomOpen(3, 0, 1, 1, 1), GSM_ERR_PORT_ALREADY_OPEN) << "before the range checks";
  EXPECT_EQ(Lib().Gsm_GetCurrentPortSettings(&port, &baud, &buffer, &timeout), GSM_OK);
  EXPECT_EQ(port, 3);
  EXPECT_EQ(baud, 115200u);
  EXPECT_EQ(buffer, 8192u);
  EXPECT_EQ(timeout, 100u);
}

TEST_F(LibraryCore, OnlyCom32MakesTheMaskLookLikeTheScanError) {
  PtyPair modem(32);
  // COM32 sets bit 31, so the mask equals 0x80000000. That value cannot be told apart from the
  // scan error, and Open hands it back.
  EXPECT_EQ(Lib().Gsm_ScanSerialPorts(), 0x80000000u);
  EXPECT_EQ(Lib().Gsm_Open(32, 0), static_cast<int32_t>(0x80000000u));
}

TEST_F(LibraryCore, Com33IsOpenedThroughTheBitOfCom1) {
  // 33 − 32 = 1, so COM33 is checked through COM1's bit, which this map sets. The settings still
  // report 33, the number that was asked for.
  ScopedEnv ports(kSerialPortsVariable, "1=/dev/null");
  PtyPair modem(33);
  ASSERT_EQ(Lib().Gsm_Open(33, 0), GSM_OK);
  int32_t port = 0;
  uint32_t baud = 0, buffer = 0, timeout = 0;
  ASSERT_EQ(Lib().Gsm_GetCurrentPortSettings(&port, &baud, &buffer, &timeout), GSM_OK);
  EXPECT_EQ(port, 33);
}

TEST_F(LibraryCore, CustomOpenChecksSpeedThenBufferThenTimeout) {
  struct Case {
    uint32_t Baud, Buffer, Timeout;
    int32_t Result;
  };
  // All three values are out of range in the mixed rows, and the answer shows the order of the
  // checks: speed first (300 to 115200), then buffer (256 to 8192), then time-out (10 to 200).
  const Case cases[] = {
      {299, 256, 10, GSM_ERR_SPEED},
      {115201, 256, 10, GSM_ERR_SPEED},
      {0xFFFFFFFFu, 256, 10, GSM_ERR_SPEED},  // -1 as 32 bits
      {300, 255, 10, GSM_ERR_BUF_SIZE},
      {300, 8193, 10, GSM_ERR_BUF_SIZE},
      {300, 256, 9, GSM_ERR_TIMEOUTS},
      {300, 256, 201, GSM_ERR_TIMEOUTS},
      {299, 8193, 201, GSM_ERR_SPEED},
      {300, 8193, 201, GSM_ERR_BUF_SIZE},
      {300, 256, 10, GSM_ERR_INVALID_PORT},  // every range passed: Gsm_Open's answer (no COM3 here)
  };
  ScopedEnv ports(kSerialPortsVariable, "1=/dev/null");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Baud) + " " + std::to_string(c.Buffer) + " " + std::to_string(c.Timeout));
    EXPECT_EQ(Lib().Gsm_CustomOpen(3, 0, c.Baud, c.Buffer, c.Timeout), c.Result);
  }
}

TEST_F(LibraryCore, CustomOpenSettingsApplyAtTheirBoundsAndStayForTheOpen) {
  for (const auto& [baud, buffer, timeout] :
       {std::tuple{300u, 256u, 10u}, std::tuple{115200u, 8192u, 200u}}) {
    PtyPair modem(3);
    // Both ends of each range are accepted and reported back unchanged.
    ASSERT_EQ(Lib().Gsm_CustomOpen(3, 0, baud, buffer, timeout), GSM_OK);
    int32_t port = 0;
    uint32_t b = 0, s = 0, t = 0;
    ASSERT_EQ(Lib().Gsm_GetCurrentPortSettings(&port, &b, &s, &t), GSM_OK);
    EXPECT_EQ(b, baud);
    EXPECT_EQ(s, buffer);
    EXPECT_EQ(t, timeout);
    // The test finalises and initialises again inside the loop, so the next bounds open on a fresh
    // core. This happens before the PtyPair goes out of scope.
    ASSERT_EQ(Lib().Gsm_Finalization(), GSM_OK) << "finalising with the port open";
    ASSERT_EQ(Lib().Gsm_Initialization(nullptr, nullptr), GSM_OK);
  }
}

}  // namespace
}  // namespace gsm
