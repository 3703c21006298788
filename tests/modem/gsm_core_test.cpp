/*
 * Checks what TGsmCore::Create builds: a log, a modem component and a serial port, each with fixed
 * settings and wired to one another. It also checks how the modem's message and ring events reach
 * the host callbacks once they are set. Finally it checks how the scoped Call claim lets only the
 * first concurrent call hold the modem.
 */
#include "gsm/modem/gsm_core.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "gsm/comm/custom_serial_comm.h"
#include "gsm/comm/log_file.h"
#include "gsm/comm/terminal_dlg.h"
#include "gsm/modem/gsm.h"

namespace gsm {
namespace {

// The links are checked as well as the settings. The modem and the port both log to the core's
// log, and the modem uses the port for IO. The port hands its data to the modem and shows it in
// the terminal dialog's terminal. No host callback is set at first.
TEST(GsmCore, BuildsItsComponentsWiredAndSetAsTheLibraryNeedsThem) {
  const std::unique_ptr<TGsmCore> core = TGsmCore::Create();
  TvqLogFile& log = *core->Log();
  TvqGsm& modem = *core->Gsm();
  TvqComm& port = *core->Comm();

  EXPECT_EQ(log.Name(), "LogFile");
  EXPECT_EQ(log.SizeLimit(), 204800u);
  EXPECT_EQ(log.FileName(), "Doz_ovi.log");
  EXPECT_EQ(log.DetailLevel(), dlDebug);
  EXPECT_EQ(log.Options(), (TLogOptions{loAutoFileName, loDate, loTime, loDebugOut}));

  EXPECT_EQ(modem.Name(), "GsmCore");
  EXPECT_FALSE(modem.Active());
  EXPECT_FALSE(modem.Autodetect());
  EXPECT_EQ(modem.TimeOut(), 10000u);
  EXPECT_TRUE(modem.IgnoreInitErrors());
  EXPECT_EQ(modem.NewSmsMode(), nsmNotifyOnly);
  EXPECT_EQ(modem.Log(), &log);
  EXPECT_FALSE(modem.LogEnabled());

  EXPECT_EQ(port.Name(), "CommPort");
  EXPECT_FALSE(port.Active());
  EXPECT_EQ(port.Parity(), pNone);
  EXPECT_EQ(port.StopBits(), sbOne);
  EXPECT_EQ(port.ByteSize(), 8);
  EXPECT_EQ(port.ComPortNo(), 1);
  EXPECT_EQ(port.TraceStates(), TraceBit(tsRxChar) | TraceBit(tsTxEmpty));
  EXPECT_EQ(port.GetEventChar(), '\0');
  EXPECT_EQ(port.StreamProtocol(), spHardware);
  EXPECT_EQ(port.DataProcessor(), &modem);
  EXPECT_EQ(modem.IO(), &port);
  EXPECT_EQ(port.Log(), &log);
  EXPECT_EQ(port.BaudRate(), 115200u);
  EXPECT_EQ(port.BufferInSize(), 8192);
  EXPECT_EQ(port.BufferOutSize(), 8192);
  EXPECT_EQ(port.TimeoutRead(), 100u);
  EXPECT_EQ(port.TimeoutWrite(), 100u);
  EXPECT_FALSE(port.RS485Mode());
  EXPECT_EQ(port.EnumPorts, epQuickAll);
  EXPECT_FALSE(port.UseMainThread);
  EXPECT_EQ(port.Terminal(), core->TerminalDlg()->Term());
  EXPECT_EQ(port.TerminalUsage(), tuBoth);
  EXPECT_FALSE(port.TerminalEcho);
  EXPECT_FALSE(port.LogEnabled());

  EXPECT_EQ(core->HangUpCommand(), "ATH0");
  EXPECT_EQ(core->SmsCallback(), nullptr);
  EXPECT_EQ(core->RingCallback(), nullptr);
}

// Shared by the plain-function callbacks and reset by the test before use. NulTerminated is ANDed
// over every ring, so a single missing NUL leaves it false.
struct Received {
  std::vector<std::pair<int32_t, int32_t>> Sms;
  std::vector<std::string> Rings;
  std::vector<int32_t> RingLengths;
  bool NulTerminated = true;
} received;

void GSM_CALL RecordSms(int32_t memType, int32_t index) {
  received.Sms.emplace_back(memType, index);
}

void GSM_CALL RecordRing(const char* data, int32_t length) {
  received.Rings.emplace_back(data);
  received.RingLengths.push_back(length);
  // This reads the byte at data[length], so the callback relies on the text arriving
  // NUL-terminated at its reported length.
  received.NulTerminated = received.NulTerminated && data[length] == '\0';
}

// The modem component's events reach the host callbacks: the memory by its type, the ring text cut to
// what its 256-byte buffer holds.
TEST(GsmCore, ForwardsNewMessagesAndRingsToTheHostCallbacks) {
  received = {};
  const std::unique_ptr<TGsmCore> core = TGsmCore::Create();
  TvqGsm& modem = *core->Gsm();
  // These events fire before any callback is registered. Because received was just reset, the
  // later expectations prove nothing was recorded.
  modem.OnSmsReceived(&modem, "SM", 3, nullptr);  // no callbacks yet: nothing happens
  modem.OnRing(&modem, "+100");
  core->SetCallbacks(RecordSms, RecordRing);

  // Only exact "SM" and "ME" map to 0 and 1. Every other name, including "SP", lowercase and
  // empty, becomes 2.
  for (const char* memory : {"SM", "ME", "SP", "sm", "MT", ""})
    modem.OnSmsReceived(&modem, memory, 7, nullptr);
  EXPECT_EQ(received.Sms,
            (std::vector<std::pair<int32_t, int32_t>>{{0, 7}, {1, 7}, {2, 7}, {2, 7}, {2, 7}, {2, 7}}));

  // The 300-character text arrives as its first 255 characters, leaving room for the NUL in 256
  // bytes. A 255-character text fits whole, and an empty one reports length 0.
  const std::string longText(300, 'r');
  modem.OnRing(&modem, longText);
  modem.OnRing(&modem, "");
  modem.OnRing(&modem, std::string(255, 'x'));
  EXPECT_EQ(received.Rings, (std::vector<std::string>{longText.substr(0, 255), "", std::string(255, 'x')}));
  EXPECT_EQ(received.RingLengths, (std::vector<int32_t>{255, 0, 255}));
  EXPECT_TRUE(received.NulTerminated);
}

// Two threads can both pass the ready test before either begins its call: only the call that began first,
// on whichever thread, may use the modem, and the modem is free again once it has ended.
TEST(GsmCore, OnlyTheCallThatBeganFirstHoldsTheModem) {
  // Joining the thread inside the block keeps the first claim alive while the second is made, so
  // they overlap. The later claim is made after the block has released the first claim, and it is
  // sole again.
  const std::unique_ptr<TGsmCore> core = TGsmCore::Create();
  {
    const TGsmCore::Call first(*core);
    EXPECT_TRUE(first.Sole());
    bool otherSole = true;
    std::thread other([&] {
      const TGsmCore::Call second(*core);
      otherSole = second.Sole();
    });
    other.join();
    EXPECT_FALSE(otherSole);
  }
  const TGsmCore::Call later(*core);
  EXPECT_TRUE(later.Sole());
}

}  // namespace
}  // namespace gsm
