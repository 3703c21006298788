// The exported functions of the loaded libgsmmodem.so against a scripted modem that stalls past the
// library's 10 s time-out, or keeps echoing although ATE0 was answered OK: no read answers another slot's
// text, no slot goes unseen, and the modem is not set up again after every read.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/gsm_library.h"
#include "tests/support/scripted_modem.h"
#include "tests/support/service_until.h"
#include "tests/support/stalled_reads.h"

namespace gsm {
namespace {

using test::GsmLibrary;
using test::Reaction;
using test::ScriptedModem;
using test::ServiceUntil;
using test::SlotText;

constexpr int kPort = 3;

const GsmLibrary& Lib() {
  return GsmLibrary::Get();
}

// The text read, or the result code when the read failed.
std::string Read(int32_t index) {
  char buf[64] = {};
  const int32_t result = Lib().Gsm_ReadFromMemory(GSM_MEM_SIM, index, buf, sizeof buf - 1);
  return result == GSM_OK ? std::string(buf) : "result " + std::to_string(result);
}

bool WaitReady() {
  return ServiceUntil([] { return Lib().Gsm_IsModemReady() == GSM_OK; });
}

class LibraryStepTest : public testing::Test {
 protected:
  void SetUp() override {
    test::StoreStalledReadsSlots(modem, 5);
    ASSERT_EQ(Lib().Gsm_Initialization(nullptr, nullptr), GSM_OK);
  }
  void TearDown() override { Lib().Gsm_Finalization(); }

  ScriptedModem modem{kPort};
};

// A SIM stalls from the read of slot 1 on, past the library's time-out, then answers everything in order,
// while the host reads slots 1 to 3 and deletes each slot it has read: no read answers another slot's text,
// no slot goes that was not read, and once the modem is in step again every slot left reads its own.
TEST_F(LibraryStepTest, AnswersThatComeAfterTheirTimeOutAreNeverTakenForLaterLines) {
  ASSERT_EQ(Lib().Gsm_Open(kPort, 0), GSM_OK);
  ASSERT_TRUE(WaitReady());
  test::RunStalledReads(
      modem,
      [](int slot) -> std::optional<std::string> {
        const std::string text = Read(slot);
        if (text.starts_with("result ")) return std::nullopt;
        return text;
      },
      [](int slot) { Lib().Gsm_DeleteMessage(GSM_MEM_SIM, slot); });

  ASSERT_TRUE(WaitReady());
  for (int32_t slot = 1; slot <= 5; ++slot) {
    if (modem.Stored("SM", slot)) {
      EXPECT_EQ(Read(slot), SlotText(slot));
    }
  }
}

// The host's side of the scenes below: a read's text, nullopt for a failed or refused read.
std::optional<std::string> HostRead(int slot) {
  const std::string text = Read(slot);
  if (text.starts_with("result ")) return std::nullopt;
  return text;
}
bool HostDelete(int slot) {
  return Lib().Gsm_DeleteMessage(GSM_MEM_SIM, slot) == GSM_OK;
}
// Long enough for a stall of three time-outs and the answers after it.
bool WaitReadyLong() {
  return ServiceUntil([] { return Lib().Gsm_IsModemReady() == GSM_OK; }, std::chrono::seconds(60));
}

constexpr uint32_t kLibraryTimeOutMs = 10000;

// A modem that answers every line slowly but steadily (searching for its network, a link over radio),
// below the time-out.
class LibraryPaceTest : public LibraryStepTest, public testing::WithParamInterface<uint32_t> {
 protected:
  void OpenAtPace() {
    modem.SetPace(GetParam());
    ASSERT_EQ(Lib().Gsm_Open(kPort, 0), GSM_OK);
  }
};

// One delete answered past the time-out: its late answer and the synchronisation line's own come a pace
// apart, and no later read takes either for its own.
TEST_P(LibraryPaceTest, OneLateAnswerLeavesNoReadWithAnotherSlotsText) {
  ASSERT_NO_FATAL_FAILURE(OpenAtPace());
  test::RunLateDeleteAtPace(modem, kLibraryTimeOutMs, HostRead, HostDelete, WaitReadyLong);
}

// A stall of three time-outs, three synchronisation lines queued behind it, then the modem's pace: a host
// that reads and deletes what it read gets no other slot's text and deletes nothing unseen.
TEST_P(LibraryPaceTest, AStallThenASlowPaceLeavesNoReadWithAnotherSlotsTextAndNoSlotUnseen) {
  ASSERT_NO_FATAL_FAILURE(OpenAtPace());
  test::RunStallThenPace(modem, kLibraryTimeOutMs, HostRead, HostDelete, WaitReadyLong);
}

INSTANTIATE_TEST_SUITE_P(Paces, LibraryPaceTest, testing::Values(300u, 600u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                           return "Every" + std::to_string(info.param) + "ms";
                         });

// An earlier line's late answer comes right after a line went out, its own a pace later (the count of
// answers due was off): its head is another command's, so the call fails as the header says, never GSM_OK,
// the modem is busy while it is brought back in step, and the same call then answers right instead of the
// next line taking this one's answer.
TEST_F(LibraryStepTest, AnAnswerWithAnotherCommandsHeadFailsItsCallAndTheNextComesRight) {
  modem.SetSignal(17, 99);
  modem.SetBattery(0, 40);
  modem.SetPace(300);
  ASSERT_EQ(Lib().Gsm_Open(kPort, 0), GSM_OK);
  ASSERT_TRUE(WaitReady());
  const std::string lateRead =
      "\r\n+CMGR: 0,,21\r\n0591214365F70405912143F500004210622150002105E8329BFD06\r\n\r\nOK\r\n";
  const std::string lateMemory = "\r\n+CPMS: 9,20,9,20,9,20\r\n\r\nOK\r\n";
  struct Case {
    const char* command;
    std::string late;
    std::function<int32_t(std::string&)> call;
    int32_t failure;
    std::string right;
  } cases[] = {
      {"AT+CMGR=2", lateMemory,
       [](std::string& out) {
         char buf[64] = {};
         const int32_t result = Lib().Gsm_ReadFromMemory(GSM_MEM_SIM, 2, buf, sizeof buf - 1);
         out = buf;
         return result;
       },
       GSM_ERR_NO_MESSAGE, SlotText(2)},
      {"AT+CPMS=*", lateRead,
       [](std::string& out) {
         int32_t used = -1, total = -1;
         const int32_t result = Lib().Gsm_MemoryStatus(GSM_MEM_SIM, &used, &total);
         out = std::to_string(used) + "/" + std::to_string(total);
         return result;
       },
       GSM_ERR_PORT_NOT_OPEN, "5/20"},
      {"AT+CSQ", lateRead,
       [](std::string& out) {
         int32_t value = -1;
         const int32_t result = Lib().Gsm_SignalQuality(&value);
         out = std::to_string(value);
         return result;
       },
       GSM_ERR_PORT_NOT_OPEN, "17"},
      {"AT+CBC", lateRead,
       [](std::string& out) {
         int32_t value = -1;
         const int32_t result = Lib().Gsm_BatteryLevel(&value);
         out = std::to_string(value);
         return result;
       },
       GSM_ERR_PORT_NOT_OPEN, "40"},
      {"AT+CPIN?", lateRead,
       [](std::string& out) {
         char status[16] = {};
         const int32_t result = Lib().Gsm_PINStatus(status, 15);
         out = status;
         return result;
       },
       GSM_ERR_PORT_NOT_OPEN, "READY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    modem.Override(c.command, Reaction::Normal().WithInjected(c.late, 0), 1);
    std::string out;
    EXPECT_EQ(c.call(out), c.failure);
    ASSERT_TRUE(WaitReady());
    EXPECT_EQ(c.call(out), GSM_OK);
    EXPECT_EQ(out, c.right);
  }
}

// A modem (or an adapter that hears the library's own lines) echoes every line although ATE0 was answered
// OK: the echo is taken as its way, not as a restart after every read.
TEST_F(LibraryStepTest, AModemThatKeepsEchoingIsNotSetUpAgainAfterEveryRead) {
  modem.SetEchoOffIgnored(true);
  ASSERT_EQ(Lib().Gsm_Open(kPort, 0), GSM_OK);
  ASSERT_TRUE(WaitReady());
  for (int read = 0; read < 20; ++read) {
    ASSERT_TRUE(WaitReady());
    const int32_t slot = read % 5 + 1;
    EXPECT_EQ(Read(slot), SlotText(slot));
  }
  const auto commands = modem.Commands();
  EXPECT_LE(std::count(commands.begin(), commands.end(), "ATZ"), 2) << "set up again after reads";
  EXPECT_TRUE(modem.Echo());
}

}  // namespace
}  // namespace gsm
