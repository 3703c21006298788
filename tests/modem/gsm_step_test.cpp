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

// A modem that answers every line slowly but steadily, below the time-out: one late answer, or a stall of
// three time-outs with their synchronisation lines queued behind it, and no read takes another line's answer
// for its own, nor does a host that deletes what it read delete a slot unseen.
// A time-out that a paced answer on a busy machine stays well within.
constexpr uint32_t kPacedTimeOutMs = 2500;

class GsmPaceTest : public GsmStepTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void StartAtPace() {
    ASSERT_NO_FATAL_FAILURE(StoreStalledReadsSlots(modem, 5));
    gsm.SetTimeOut(kPacedTimeOutMs);
    modem.SetPace(GetParam());
    ASSERT_NO_FATAL_FAILURE(Start());
  }
  std::optional<std::string> HostRead(int slot) {
    const std::optional<std::u16string> text = Read(slot);
    if (!text || text->empty()) return std::nullopt;
    return WideToAnsi(*text);
  }
};

TEST_P(GsmPaceTest, OneLateAnswerLeavesNoReadWithAnotherSlotsText) {
  ASSERT_NO_FATAL_FAILURE(StartAtPace());
  RunLateDeleteAtPace(
      modem, gsm.TimeOut(), [&](int slot) { return HostRead(slot); }, [&](int slot) { return Delete(slot); },
      [&] { return WaitReady(); });
}

TEST_P(GsmPaceTest, AStallThenASlowPaceLeavesNoReadWithAnotherSlotsTextAndNoSlotUnseen) {
  ASSERT_NO_FATAL_FAILURE(StartAtPace());
  RunStallThenPace(
      modem, gsm.TimeOut(), [&](int slot) { return HostRead(slot); }, [&](int slot) { return Delete(slot); },
      [&] { return WaitReady(); });
  EXPECT_GE(CountLog("Late reply dropped: "), 3);  // the stalled read's and the first two sync lines'
}

INSTANTIATE_TEST_SUITE_P(Paces, GsmPaceTest, ::testing::Values(300u, 600u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return "Every" + std::to_string(info.param) + "ms";
                         });

// An earlier line's late answer comes right after a line went out, its own a pace later: its head is
// another command's, so the operation fails and the modem is brought back in step, the line's own answer
// dropped; a queue's line (the initialisation's) stops its queue, which runs again.
TEST_F(GsmStepTest, AnAnswerWithAnotherCommandsHeadFailsItsOperation) {
  ASSERT_NO_FATAL_FAILURE(StoreStalledReadsSlots(modem, 2));
  gsm.SetTimeOut(kPacedTimeOutMs);
  modem.SetPace(300);
  const std::string lateMemory = "\r\n+CPMS: 9,20,9,20,9,20\r\n\r\nOK\r\n";
  modem.Override("AT+CPIN?", Reaction::Normal().WithInjected(lateMemory, 0), 1);
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(CountLog("Reply to another line: "), 1);
  EXPECT_EQ(CountLog("Initialisation stopped on an unanswered line, run again (1 of 3)"), 1);
  EXPECT_EQ(gsm.PINStatus(), "READY");

  modem.Override("AT+CMGR=2", Reaction::Normal().WithInjected(lateMemory, 0), 1);
  {
    const TvqGsm::SyncOp claim(gsm);
    ASSERT_TRUE(claim.Claimed());
    gsm.SetReadMem("SM");
    ASSERT_TRUE(gsm.UpdateSmsMemory());
    EXPECT_EQ(gsm.ReadSmsSlot(2).Slot, TvqGsm::SlotRead::Failed);
  }
  EXPECT_EQ(CountLog("Reply to another line: "), 2);
  ASSERT_TRUE(WaitReady());
  EXPECT_EQ(gsm.GetReadMemUsed(), 2) << "the late answer's counts were taken";
  EXPECT_EQ(Read(2), u"slot 2");
}

// A line of the modem's own that the library does not know (a maker's) lands right before a read's or a
// delete's own answer: no command sends its head, so it tells of no late answer, and both answer right.
TEST_F(GsmStepTest, AnUnknownLineOfTheModemsOwnLeavesAReadAndADeleteRight) {
  ASSERT_NO_FATAL_FAILURE(StoreStalledReadsSlots(modem, 2));
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string makers = "\r\n^SRVST: 2\r\n";
  modem.Override("AT+CMGR=2", Reaction::Normal().WithInjected(makers, 0), 1);
  EXPECT_EQ(Read(2), AnsiToWide(SlotText(2)));
  modem.Override("AT+CMGD=2", Reaction::Normal().WithInjected(makers, 0), 1);
  EXPECT_TRUE(Delete(2));
  EXPECT_EQ(CountLog("Reply to another line: "), 0);
  EXPECT_TRUE(gsm.InStep());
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

// A send step refused while a new message's announcement waits: ESC and the synchronisation line go out
// before the waiting read can start, and the read runs after them; the modem does not stay busy.
TEST_F(GsmStepTest, ARefusedSendStepIsFollowedByEscAndTheSyncBeforeWaitingWork) {
  ASSERT_TRUE(modem.StoreDeliver("SM", 1, kSender, "stored"));
  ASSERT_NO_FATAL_FAILURE(Start());
  const size_t from = modem.ReceivedBytes().size();
  modem.Override("AT+CMGS=*", Reaction::Error().WithInjected(urc::Cmti("SM", 1), 0), 1);
  ASSERT_TRUE(gsm.SendSms(u"+79001234567", u"refused", false));
  ASSERT_TRUE(ServiceUntil([&] { return !gsm.IsBusy() && !events.Received().empty(); }));
  EXPECT_EQ(events.Received().at(0).Text, u"stored");
  const std::string sent = modem.ReceivedBytes().substr(from);
  const size_t sync = sent.find(
      "\x1b"
      "AT\r");
  ASSERT_NE(sync, std::string::npos) << sent;
  EXPECT_LT(sync, sent.find("AT+CPMS")) << sent;
  EXPECT_EQ(Read(1), u"stored");
}

// A host's callback on the receive path holds back the rest of a burst: a late bare answer, then a ring
// whose callback outlasts the quiet, then the synchronisation line's answer. The quiet counts from the end
// of that handling, so the synchronisation's answer is not left for the next line to take.
TEST_F(GsmStepTest, ASlowHostCallbackDoesNotCutTheQuietShort) {
  ASSERT_NO_FATAL_FAILURE(StoreStalledReadsSlots(modem, 2));
  ASSERT_NO_FATAL_FAILURE(Start());
  gsm.OnRing = [](TObject*, const std::string&) { Sleep(2 * TvqCustomATProcessor::kSyncQuietMs); };
  const size_t from = modem.CommandCount();
  modem.Override("AT+CMGD=2", Reaction::Normal().Stalling(), 1);
  modem.Override(kSyncLine, Reaction::Normal().WithInjected(urc::Clip("+79001112233"), 0), 1);
  {
    const TvqGsm::SyncOp claim(gsm);
    ASSERT_TRUE(claim.Claimed());
    EXPECT_FALSE(gsm.DeleteSms(2));  // no answer in time
  }
  ASSERT_TRUE(modem.WaitForCommand(kSyncLine, kModemWaitMs, from));
  ASSERT_TRUE(modem.WaitForStall());
  modem.Resume();
  ASSERT_TRUE(WaitReady());
  const TvqGsm::SyncOp claim(gsm);
  ASSERT_TRUE(claim.Claimed());
  const TvqGsm::SmsRead read = gsm.ReadSmsSlot(1);
  EXPECT_EQ(read.Slot, TvqGsm::SlotRead::Message);
  EXPECT_EQ(WideToAnsi(read.Sms.Text), SlotText(1));
}

}  // namespace
}  // namespace gsm::test
