// The modem component kept in step with a modem that stalls, loses its prompt or is left in text entry,
// through the real port on a pseudo-terminal. Replies carry no identity: an answer that comes after its
// line's time-out must never pass for a later line's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gsm/platform/codepage_1251.h"
#include "tests/support/gsm_fixture.h"
#include "tests/support/stalled_reads.h"

namespace gsm::test {
namespace {

const std::string kSender = "+79001234567";

// The component used as the exported functions use it: the ready test, then one claim around the memory's
// selection and the read or the delete.
class GsmStepTest : public GsmFixture {
 protected:
  GsmStepTest() { gsm.SetTimeOut(1000); }

  void Start() {
    events.Attach(gsm, true);
    Open();
    ASSERT_TRUE(WaitAfterInit());
  }
  // nullopt while the modem is busy; empty for a read that failed.
  std::optional<std::u16string> Read(int index) {
    if (gsm.IsBusy()) return std::nullopt;
    const TvqGsm::SyncOp claim(gsm);
    if (!claim.Claimed()) return std::nullopt;
    gsm.SetReadMem("SM");
    gsm.UpdateSmsMemory();
    return gsm.ReadSms(index).Text;
  }
  bool Delete(int index) {
    if (gsm.IsBusy()) return false;
    const TvqGsm::SyncOp claim(gsm);
    if (!claim.Claimed()) return false;
    gsm.SetReadMem("SM");
    gsm.UpdateSmsMemory();
    return gsm.DeleteSms(index);
  }
  bool WaitReady() {
    return ServiceUntil([&] { return !gsm.IsBusy(); });
  }
};

// A SIM busy for longer than the time-out: the modem answers nothing from the first read's line on until it
// resumes, then everything in order. A host reads slots and deletes what it read; once the modem is in step
// each slot left reads its own text.
TEST_F(GsmStepTest, AStalledModemsLateAnswersAreNeverTakenForALaterLine) {
  ASSERT_NO_FATAL_FAILURE(StoreStalledReadsSlots(modem, 3));
  ASSERT_NO_FATAL_FAILURE(Start());
  RunStalledReads(
      modem,
      [&](int slot) -> std::optional<std::string> {
        const std::optional<std::u16string> text = Read(slot);
        if (!text || text->empty()) return std::nullopt;
        return WideToAnsi(*text);
      },
      [&](int slot) { Delete(slot); });

  ASSERT_TRUE(WaitReady());
  EXPECT_GE(CountLog("Late reply dropped: "), 1);
  for (int slot = 1; slot <= 3; ++slot) {
    if (modem.Stored("SM", slot)) {
      EXPECT_EQ(Read(slot), AnsiToWide(SlotText(slot)));
    }
  }
}

// The prompt after AT+CMGS is lost on the line or comes after the time-out, or an earlier process left the
// modem in text entry: ESC ends the text entry before the synchronisation, so the next read is answered and
// the next message's PDU reaches the modem.
struct TextEntryCase {
  const char* name;
  std::optional<Reaction> prompt;  // what AT+CMGS gets the first time
  bool leftByEarlierProcess = false;
};

class GsmTextEntryTest : public GsmStepTest, public ::testing::WithParamInterface<TextEntryCase> {};

TEST_P(GsmTextEntryTest, ALostPromptLeavesNoModemInTextEntry) {
  const TextEntryCase& c = GetParam();
  ASSERT_TRUE(modem.StoreDeliver("SM", 1, kSender, "stored"));
  if (c.leftByEarlierProcess) modem.StartTextEntry(20);
  ASSERT_NO_FATAL_FAILURE(Start());
  if (c.prompt) {
    modem.Override("AT+CMGS=*", *c.prompt, 1);
    ASSERT_TRUE(gsm.SendSms(u"+79001234567", u"first", false));
    ASSERT_TRUE(ServiceUntil([&] { return CountLog("Timeout!!!") == 1; }));
    ASSERT_TRUE(WaitReady());
    EXPECT_THAT(modem.SentPdus(), ::testing::IsEmpty());
  }

  EXPECT_EQ(Read(1), u"stored");
  ASSERT_TRUE(gsm.SendSms(u"+79001234567", u"second", false));
  ASSERT_TRUE(modem.WaitForSentPdus(1));
  ASSERT_TRUE(WaitReady());
  EXPECT_TRUE(modem.SentPdus().at(0).Accepted);
  EXPECT_EQ(events.Sent().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, GsmTextEntryTest,
                         ::testing::Values(TextEntryCase{"PromptGarbled", Reaction::Garble("\r\n}")},
                                           TextEntryCase{"PromptLate", Reaction::Normal().Delay(1500)},
                                           TextEntryCase{"LeftByAnEarlierProcess", std::nullopt, true}),
                         [](const ::testing::TestParamInfo<TextEntryCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace gsm::test
