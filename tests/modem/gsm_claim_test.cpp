// An exported call holds the modem from its first command line to its last: a message that the modem
// announces during the call is read after it, against the loaded libgsmmodem.so and the scripted modem.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/gsm_library.h"
#include "tests/support/scripted_modem.h"
#include "tests/support/service_until.h"

namespace gsm {
namespace {

using test::GsmLibrary;
using test::Reaction;
using test::ScriptedModem;
using test::ServiceUntil;

constexpr int kPort = 3;
constexpr const char* kSender = "+79001234567";

const GsmLibrary& Lib() {
  return GsmLibrary::Get();
}

// The SMS callback runs on the library's message thread.
std::mutex announcedMutex;
std::vector<std::pair<int32_t, int32_t>> announced;

void GSM_CALL OnSms(int32_t memType, int32_t index) {
  std::lock_guard lock(announcedMutex);
  announced.emplace_back(memType, index);
}

// The text read, or the result code when the read failed.
std::string Read(int32_t memType, int32_t index) {
  char buf[64] = {};
  const int32_t result = Lib().Gsm_ReadFromMemory(memType, index, buf, sizeof buf - 1);
  return result == GSM_OK ? std::string(buf) : "result " + std::to_string(result);
}

std::vector<std::pair<int32_t, int32_t>> Announced() {
  std::lock_guard lock(announcedMutex);
  return announced;
}

// "sim" at SM 1 and "phone" at ME 1; the phone's message is announced inside the reply to the call's
// selection of the SIM. Were the announcement read between the call's commands, its read would select the
// phone's memory under the call's next command.
class ClaimTest : public testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(announcedMutex);
      announced.clear();
    }
    ASSERT_TRUE(modem.StoreDeliver("SM", 1, kSender, "sim"));
    ASSERT_TRUE(modem.StoreDeliver("ME", 1, kSender, "phone"));
    ASSERT_EQ(Lib().Gsm_Initialization(OnSms, nullptr), GSM_OK);
    ASSERT_EQ(Lib().Gsm_Open(kPort, 0), GSM_OK);
    ASSERT_TRUE(WaitReady());
  }
  void TearDown() override { Lib().Gsm_Finalization(); }

  static bool WaitReady() {
    return ServiceUntil([] { return Lib().Gsm_IsModemReady() == GSM_OK; });
  }
  void AnnouncePhoneDuringTheSimSelection() {
    modem.Override("AT+CPMS=\"SM\"*", Reaction::Normal().WithInjected(test::urc::Cmti("ME", 1), 0), 1);
  }
  // The announcement was served once the call had ended, and the modem is free again.
  void ExpectAnnouncementReadAfterTheCall(size_t count) {
    ASSERT_TRUE(ServiceUntil([&] { return Announced().size() >= count; }));
    EXPECT_EQ(Announced().back(), std::make_pair(GSM_MEM_PHONE, 1));
    ASSERT_TRUE(WaitReady());
  }

  ScriptedModem modem{kPort};
};

TEST_F(ClaimTest, ReadAndDeleteActOnTheRequestedMemoryWhatTheModemAnnouncesMeanwhile) {
  AnnouncePhoneDuringTheSimSelection();
  EXPECT_EQ(Read(GSM_MEM_SIM, 1), "sim");
  ASSERT_NO_FATAL_FAILURE(ExpectAnnouncementReadAfterTheCall(1));

  AnnouncePhoneDuringTheSimSelection();
  EXPECT_EQ(Lib().Gsm_DeleteMessage(GSM_MEM_SIM, 1), GSM_OK);
  EXPECT_FALSE(modem.Stored("SM", 1).has_value());
  EXPECT_TRUE(modem.Stored("ME", 1).has_value()) << "the message just announced to the host";
  ASSERT_NO_FATAL_FAILURE(ExpectAnnouncementReadAfterTheCall(2));
  EXPECT_EQ(Read(GSM_MEM_PHONE, 1), "phone");
}

}  // namespace
}  // namespace gsm
