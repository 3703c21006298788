// The exported functions of the loaded libgsmmodem.so against a scripted modem that stalls past the
// library's 10 s time-out, or keeps echoing although ATE0 was answered OK: no read answers another slot's
// text, no slot goes unseen, and the modem is not set up again after every read.
#include <gtest/gtest.h>

#include <algorithm>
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
