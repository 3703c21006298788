// The modem component's announcements and SMS, memory, battery, signal and PIN operations against the
// scripted modem, through the real port on a pseudo-terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "gsm/platform/codepage_1251.h"
#include "tests/support/gsm_fixture.h"

namespace gsm::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kSender = "+79001234567";
const std::string kSenderDigits = "79001234567";  // type 91 numbers decode without their '+'
// For a case that gets no answer, in a table whose answered cases keep the fixture's time-out: a busy
// machine must not turn those into cases without an answer.
constexpr uint32_t kShortTimeOut = 300;

class GsmOperationsTest : public GsmFixture {
 protected:
  // Opens with the events recorded and waits for the end of the initialisation.
  void Start(bool withSms = true) {
    events.Attach(gsm, withSms);
    Open();
    ASSERT_TRUE(WaitAfterInit());
    initLines = modem.CommandCount();
  }
  std::vector<std::string> CommandsSinceInit() const {
    const auto all = modem.Commands();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(initLines, all.size())), all.end()};
  }
  bool WaitReceived(size_t count) {
    return ServiceUntil([&] { return events.Received().size() >= count && !gsm.IsBusy(); });
  }

  size_t initLines = 0;
};

TEST_F(GsmOperationsTest, NewMessageIsSelectedReadAndReportedOffTheOwnerThread) {
  ASSERT_NO_FATAL_FAILURE(Start());
  gsm.SetReadMem("ME");  // what an earlier operation left selected
  modem.Override("AT+CMGR=*", Reaction::Normal().Stalling(), 1);
  const std::optional<int> index = modem.ReceiveNew("SM", DeliverPdu(kSender, "hello"));
  ASSERT_TRUE(index.has_value());
  ASSERT_TRUE(modem.WaitForStall());
  EXPECT_TRUE(gsm.IsBusy());  // state 4 for the whole read, whose answer waits until now
  modem.Resume();
  ASSERT_TRUE(WaitReceived(1));

  EXPECT_THAT(CommandsSinceInit(), ElementsAre("AT+CPMS=\"SM\",\"SM\"", "AT+CMGR=" + std::to_string(*index)));
  const auto received = events.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Mem, "SM");
  EXPECT_EQ(received[0].Index, *index);
  ASSERT_TRUE(received[0].Present);
  EXPECT_FALSE(received[0].Empty);
  EXPECT_EQ(received[0].Text, u"hello");
  EXPECT_EQ(received[0].Number, kSenderDigits);
  EXPECT_FALSE(received[0].OnTestThread);
  EXPECT_EQ(
      CountLog("Sms Notify:  \"SM\"," + std::to_string(*index) + " mem: SM, id: " + std::to_string(*index)),
      1);
}

TEST_F(GsmOperationsTest, SeveralAnnouncementsAreServedInOrder) {
  ASSERT_NO_FATAL_FAILURE(Start());
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(modem.Store("SM", i, DeliverPdu(kSender, "m" + std::to_string(i))));
  modem.Inject(urc::Cmti("SM", 1) + urc::Cmti("SM", 2) + urc::Cmti("SM", 3));
  ASSERT_TRUE(WaitReceived(3));
  const auto received = events.Received();
  ASSERT_EQ(received.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(received[i].Index, i + 1);
    EXPECT_EQ(WideToAnsi(received[i].Text), "m" + std::to_string(i + 1));
  }
}

// A modem that repeats its announcements: a message under way or already waiting costs no second read.
TEST_F(GsmOperationsTest, AFloodOfAnnouncementsCostsOneReadPerMessage) {
  for (int i = 1; i <= 3; ++i)
    ASSERT_TRUE(modem.Store("SM", i, DeliverPdu(kSender, "m" + std::to_string(i))));
  ASSERT_NO_FATAL_FAILURE(Start());
  std::string flood;
  for (int i = 0; i < 500; ++i)
    flood += urc::Cmti("SM", 1) + urc::Cmti("SM", 2);
  modem.Inject(flood + urc::Cmti("SM", 3));
  // Announcements are read in their order: once message 3 is in, the flood has been dealt with.
  ASSERT_TRUE(ServiceUntil([&] {
    const auto received = events.Received();
    return !received.empty() && received.back().Index == 3 && !gsm.IsBusy();
  }));
  EXPECT_EQ(CountCommands("AT+CMGR=1"), 1);
  EXPECT_EQ(CountCommands("AT+CMGR=2"), 1);
  const auto received = events.Received();
  ASSERT_EQ(received.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(WideToAnsi(received[i].Text), "m" + std::to_string(i + 1));
}

TEST_F(GsmOperationsTest, AFullListOfAnnouncementsDropsTheOldestWithALogLine) {
  modem.SetMemory("SM", 100);
  ASSERT_NO_FATAL_FAILURE(Start());
  gsm.SetTimeOut(2000);
  // The first read hangs, so the others wait: two more than the list holds.
  modem.Override("AT+CPMS=*", Reaction::Silent(), 1);
  const int last = static_cast<int>(TvqGsm::kMaxPendingNotifies) + 3;
  std::string flood;
  for (int i = 1; i <= last; ++i)
    flood += urc::Cmti("SM", i);
  modem.Inject(flood);
  ASSERT_TRUE(ServiceUntil([&] { return CountLog("Sms Notify dropped") == 2; }));
  EXPECT_THAT(LogTexts(), Contains("GSM: Sms Notify dropped, too many waiting:  \"SM\",2"));
  EXPECT_THAT(LogTexts(), Contains("GSM: Sms Notify dropped, too many waiting:  \"SM\",3"));
  // Once the hung read has timed out, the oldest announcement kept is read next.
  const auto firstRead = [&]() -> std::optional<std::string> {
    for (const std::string& line : CommandsSinceInit()) {
      if (line.starts_with("AT+CMGR=")) return line;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(ServiceUntil([&] { return firstRead().has_value(); }));
  EXPECT_EQ(firstRead(), "AT+CMGR=4");
}

struct AcrossCase {
  const char* mem;
  int index;
  bool across;
  bool refreshFails;
  const char* expectMem;
  int expectIndex;
};

class GsmAcrossMemoriesTest : public GsmOperationsTest, public ::testing::WithParamInterface<AcrossCase> {};

TEST_P(GsmAcrossMemoriesTest, IndexCountsAfterTheSimCapacity) {
  const AcrossCase& c = GetParam();
  if (c.across) {
    // A profile whose new-message head counts the phone's messages after the SIM's.
    gsm.AddDriver("across", "HKR, Responses, \"+CMTI:\", 1, 104, 1\r\nInclude = gsm_Nokia6230i\r\n");
    gsm.SelectDriver(gsm.DriverCount() - 1);
  }
  modem.SetMemory("SM", 20);
  ASSERT_TRUE(modem.Store("ME", c.expectIndex, DeliverPdu(kSender, "phone")));
  ASSERT_NO_FATAL_FAILURE(Start());
  if (c.refreshFails) modem.Override("AT+CPMS=*", Reaction::Error(), 1);
  modem.Inject(urc::Cmti(c.mem, c.index));
  ASSERT_TRUE(WaitReceived(1));
  const auto received = events.Received();
  EXPECT_EQ(received[0].Mem, c.expectMem);
  EXPECT_EQ(received[0].Index, c.expectIndex);
  EXPECT_EQ(received[0].Text, u"phone");
  EXPECT_THAT(CommandsSinceInit(), Contains("AT+CMGR=" + std::to_string(c.expectIndex)));
}

INSTANTIATE_TEST_SUITE_P(Table, GsmAcrossMemoriesTest,
                         ::testing::Values(AcrossCase{"ME", 25, true, false, "ME", 5},
                                           AcrossCase{"ME", 20, true, false, "ME", 20},
                                           AcrossCase{"MT", 25, true, false, "ME", 5},
                                           // A failed refresh gives no offset: the counts are stale.
                                           AcrossCase{"ME", 25, true, true, "ME", 25},
                                           AcrossCase{"ME", 25, false, false, "ME", 25}));

TEST_F(GsmOperationsTest, RingsReportTheCallerWithoutQuotes) {
  ASSERT_NO_FATAL_FAILURE(Start());
  modem.Inject(urc::Ring() + urc::Clip(kSender) + urc::Ring() + urc::Line("+CLIP:"));
  ASSERT_TRUE(ServiceUntil([&] { return events.Rings().size() >= 2; }));
  EXPECT_THAT(events.Rings(), ElementsAre(kSender, ""));
  EXPECT_FALSE(gsm.IsBusy());
  EXPECT_EQ(CountLog("Ring Notify: "), 2);
}

TEST_F(GsmOperationsTest, DirectDeliveryIsConfirmedAndReported) {
  ASSERT_NO_FATAL_FAILURE(Start());
  modem.Inject(urc::Cmt(DeliverPdu(kSender, "direct")));
  ASSERT_TRUE(WaitReceived(1));
  ASSERT_TRUE(modem.WaitForCommand("AT+CNMA", kModemWaitMs, initLines));
  const auto received = events.Received();
  EXPECT_EQ(received[0].Mem, "");
  EXPECT_EQ(received[0].Index, 0);
  EXPECT_EQ(received[0].Text, u"direct");
}

TEST_F(GsmOperationsTest, DirectDeliveryDuringACommandIsConfirmedAfterIt) {
  ASSERT_NO_FATAL_FAILURE(Start());
  modem.Override("AT+CPIN?", Reaction::Normal().WithInjected(urc::Cmt(DeliverPdu(kSender, "direct")), 2), 1);
  EXPECT_EQ(gsm.GetPINStatus(), "READY");
  ASSERT_TRUE(WaitReceived(1));
  ASSERT_TRUE(modem.WaitForCommand("AT+CNMA", kModemWaitMs, initLines));
  ASSERT_TRUE(ServiceUntil([&] { return modem.WaitForAnswered(modem.CommandCount(), 0); }));
  EXPECT_THAT(CommandsSinceInit(), ElementsAre("AT+CPIN?", "AT+CNMA"));
  // The modem is free again for the owner thread.
  EXPECT_EQ(gsm.GetPINStatus(), "READY");
}

// The network repeats a message whose delivery it has not seen confirmed: the confirmation goes out as soon
// as the line in flight has its reply, before the rest of its queue, but never inside a group (between the
// length line that the prompt answers and the PDU).
TEST_F(GsmOperationsTest, DirectDeliveryDuringAQueueIsConfirmedRightAfterTheLineInFlight) {
  const std::string direct = urc::Cmt(DeliverPdu(kSender, "direct"));
  // Inside the initialisation, and at its last line.
  modem.Override("AT+CGMI", Reaction::Normal().WithInjected(direct, 0), 1);
  modem.Override("AT+CLIP=1", Reaction::Normal().WithInjected(direct, 0), 1);
  ASSERT_NO_FATAL_FAILURE(Start());
  std::vector<std::string> expected = kOpeningLines;
  expected.insert(std::find(expected.begin(), expected.end(), "AT+CGMI") + 1, "AT+CNMA");
  expected.push_back("AT+CNMA");
  EXPECT_EQ(modem.Commands(), expected);
  EXPECT_EQ(gsm.GetManufacturer(), ModemIdentity().Manufacturer);

  // Two parts; the delivery comes with the first part's prompt.
  modem.Override("AT+CMGS=*", Reaction::Normal().WithInjected(direct, 0), 1);
  ASSERT_TRUE(gsm.SendSms(AnsiToWide(kSender), std::u16string(200, u'c'), false));
  ASSERT_TRUE(ServiceUntil([&] { return events.Sent().size() == 2 && !gsm.IsBusy(); }));
  const auto pdus = modem.SentPdus();
  ASSERT_EQ(pdus.size(), 2u);
  EXPECT_TRUE(pdus[0].Accepted);
  EXPECT_TRUE(pdus[1].Accepted);
  EXPECT_THAT(CommandsSinceInit(), ElementsAre("AT+CMGS=" + std::to_string(pdus[0].Length), "AT+CNMA",
                                               "AT+CMGS=" + std::to_string(pdus[1].Length)));
  EXPECT_EQ(events.Received().size(), 3u);
}

TEST_F(GsmOperationsTest, ReadGivesTheMessageOrAnEmptyRecord) {
  modem.SetEmptySlotReply(EmptySlotReply::Ok);
  ASSERT_TRUE(modem.Store("SM", 2, DeliverPdu(kSender, "stored")));
  ASSERT_NO_FATAL_FAILURE(Start());
  gsm.SetReadMem("SM");
  gsm.UpdateSmsMemory();

  const TvqPduSms stored = gsm.ReadSms(2);
  EXPECT_FALSE(stored.Empty);
  EXPECT_EQ(stored.Text, u"stored");
  EXPECT_EQ(stored.Number, kSenderDigits);
  EXPECT_TRUE(gsm.ReadSms(3).Empty);  // an empty slot
  EXPECT_FALSE(gsm.ReadSms(2).Empty);
  EXPECT_TRUE(gsm.ReadSms(999).Empty);  // an error reply right after a success
  modem.Override("AT+CMGR=*", Reaction::Silent(), 1);
  gsm.SetTimeOut(500);
  EXPECT_TRUE(gsm.ReadSms(2).Empty);  // no reply in time
  // Busy until the modem is found in step again; then a read is answered as before.
  EXPECT_TRUE(gsm.IsBusy());
  ASSERT_TRUE(ServiceUntil([&] { return !gsm.IsBusy(); }));
  gsm.SetTimeOut(kReplyTimeOut);
  EXPECT_EQ(gsm.ReadSms(2).Text, u"stored");
}

// An empty slot is what the modem says of it; a read that fails says nothing of the slot.
TEST_F(GsmOperationsTest, AReadTellsAnEmptySlotFromAFailure) {
  ASSERT_TRUE(modem.Store("SM", 2, DeliverPdu(kSender, "stored")));
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string damaged = "+CMGR: 0,,21\r\n000405912143F5000042106221500021FFE8329BFD06";
  using Slot = TvqGsm::SlotRead;
  const struct {
    const char* name;
    Reaction reply;
    Slot expected;
    uint32_t timeOut = kReplyTimeOut;
  } cases[] = {
      {"a message", Reaction::Normal(), Slot::Message},
      {"OK alone", Reaction::Ok(), Slot::Empty},
      {"invalid index", Reaction::Raw("\r\n+CMS ERROR: 321\r\n"), Slot::Empty},
      {"ERROR", Reaction::Error(), Slot::Failed},
      {"another SMS error", Reaction::Raw("\r\n+CMS ERROR: 500\r\n"), Slot::Failed},
      {"an equipment error", Reaction::Raw("\r\n+CME ERROR: 21\r\n"), Slot::Failed},
      {"a damaged PDU", Reaction::Ok(damaged), Slot::Failed},
      {"a damaged head", Reaction::Ok("+CMG: 0,,5\r\n0011AA"), Slot::Failed},
      {"no answer", Reaction::Silent(), Slot::Failed, kShortTimeOut},
  };
  for (const auto& c : cases) {
    gsm.SetTimeOut(c.timeOut);
    modem.Override("AT+CMGR=2", c.reply, 1);
    const TvqGsm::SmsRead read = gsm.ReadSmsSlot(2);
    EXPECT_EQ(read.Slot, c.expected) << c.name;
    EXPECT_EQ(read.Sms.Empty, c.expected != Slot::Message) << c.name;
  }
  ASSERT_TRUE(ServiceUntil([&] { return !gsm.IsBusy(); })) << "in step again after the last, unanswered read";
}

// A direct delivery decodes on the message thread while a read waits for its reply: neither the exported read
// nor an announcement's read may hand out that message as the one it read.
TEST_F(GsmOperationsTest, DirectDeliveryDuringAReadOfAnEmptySlotLeavesTheReadEmpty) {
  modem.SetEmptySlotReply(EmptySlotReply::Ok);
  ASSERT_NO_FATAL_FAILURE(Start());
  gsm.SetReadMem("SM");
  const std::string direct = urc::Cmt(DeliverPdu(kSender, "direct"));
  modem.Override("AT+CMGR=3", Reaction::Normal().WithInjected(direct, 0), 1);
  EXPECT_TRUE(gsm.ReadSms(3).Empty);
  ASSERT_TRUE(WaitReceived(1));

  modem.Override("AT+CMGR=4", Reaction::Normal().WithInjected(direct, 0), 1);
  modem.Inject(urc::Cmti("SM", 4));
  ASSERT_TRUE(WaitReceived(3));
  const auto received = events.Received();
  const auto announced =
      std::find_if(received.begin(), received.end(), [](const auto& r) { return r.Index == 4; });
  ASSERT_NE(announced, received.end());
  EXPECT_EQ(announced->Mem, "SM");
  EXPECT_TRUE(announced->Empty);
}

TEST_F(GsmOperationsTest, StrayLinesInAReadReplyChangeNothingAndTheAnnouncementIsServedAfter) {
  modem.SetChunking({1});
  ASSERT_TRUE(modem.Store("SM", 2, DeliverPdu(kSender, "stored")));
  ASSERT_TRUE(modem.Store("SM", 5, DeliverPdu(kSender, "later")));
  ASSERT_NO_FATAL_FAILURE(Start());
  gsm.SetReadMem("SM");
  // Between the header and the PDU line, and between the PDU line and the final OK.
  const std::string pdu = modem.Stored("SM", 2)->Pdu;
  modem.Override(
      "AT+CMGR=2",
      Reaction::Raw("\r\n+CMGR: 0,," + std::to_string(TpduLength(pdu)) + "\r\n" + urc::Cmti("SM", 5) +
                    urc::Line("^BOOT: 1,2,3") + pdu + "\r\n" + urc::Line("RDY") + "\r\nOK\r\n"),
      1);
  const TvqPduSms stored = gsm.ReadSms(2);
  EXPECT_FALSE(stored.Empty);
  EXPECT_EQ(stored.Text, u"stored");
  ASSERT_TRUE(WaitReceived(1));
  EXPECT_EQ(events.Received()[0].Index, 5);
  EXPECT_EQ(events.Received()[0].Text, u"later");
}

TEST_F(GsmOperationsTest, OwnerOperationWaitsForTheAnnouncementsRead) {
  ASSERT_TRUE(modem.Store("SM", 2, DeliverPdu(kSender, "stored")));
  ASSERT_TRUE(modem.Store("SM", 5, DeliverPdu(kSender, "later")));
  ASSERT_NO_FATAL_FAILURE(Start());
  modem.Override("AT+CMGR=5", Reaction::Normal().Delay(300), 1);
  modem.Inject(urc::Cmti("SM", 5));
  ASSERT_TRUE(modem.WaitForCommand("AT+CMGR=5", kModemWaitMs, initLines));
  // An owner call that came in after its busy test meets the read under way: it waits, then reads.
  gsm.SetReadMem("SM");
  const TvqPduSms stored = gsm.ReadSms(2);
  EXPECT_EQ(stored.Text, u"stored");
  ASSERT_TRUE(WaitReceived(1));
  EXPECT_EQ(events.Received()[0].Text, u"later");
  EXPECT_THAT(CommandsSinceInit(), ElementsAre("AT+CPMS=\"SM\",\"SM\"", "AT+CMGR=5", "AT+CMGR=2"));
}

// A raw line (a hang-up, a memory clear) claims the modem like any owner operation: it waits for an
// announcement's read under way, and an announcement that arrives while it waits is read after its answer.
// Were the line sent at once, one line's answer would end the other's.
TEST_F(GsmOperationsTest, RawLineWaitsForTheAnnouncementsRead) {
  ASSERT_TRUE(modem.Store("SM", 5, DeliverPdu(kSender, "later")));
  ASSERT_NO_FATAL_FAILURE(Start());
  modem.Override("AT+CMGR=5", Reaction::Normal().Delay(300), 1);
  modem.Inject(urc::Cmti("SM", 5));
  ASSERT_TRUE(modem.WaitForCommand("AT+CMGR=5", kModemWaitMs, initLines));
  EXPECT_TRUE(gsm.SendLineWait("ATH0\r\n"));
  ASSERT_TRUE(WaitReceived(1));
  EXPECT_EQ(events.Received()[0].Text, u"later");
  EXPECT_THAT(CommandsSinceInit(), ElementsAre("AT+CPMS=\"SM\",\"SM\"", "AT+CMGR=5", "ATH0"));
}

TEST_F(GsmOperationsTest, AnnouncementDuringARawLineIsReadAfterItsAnswer) {
  ASSERT_TRUE(modem.Store("SM", 5, DeliverPdu(kSender, "later")));
  ASSERT_NO_FATAL_FAILURE(Start());
  modem.Override("ATH0", Reaction::Ok().Delay(600).WithInjected(urc::Cmti("SM", 5), 0), 1);
  EXPECT_TRUE(gsm.SendLineWait("ATH0\r\n"));
  ASSERT_TRUE(WaitReceived(1));
  EXPECT_EQ(events.Received()[0].Text, u"later");
  EXPECT_THAT(CommandsSinceInit(), ElementsAre("ATH0", "AT+CPMS=\"SM\",\"SM\"", "AT+CMGR=5"));
}

TEST_F(GsmOperationsTest, OverlongAnnouncementIsDroppedAndTheModemStaysUsable) {
  ASSERT_NO_FATAL_FAILURE(Start());
  modem.Inject("\r\n+CMTI: " + std::string(TvqGsm::kMaxNotifyLength + 100, 'x'));
  ASSERT_TRUE(ServiceUntil([&] { return CountLog("Notify dropped") == 1; }));
  EXPECT_FALSE(gsm.IsBusy());
  EXPECT_EQ(gsm.GetPINStatus(), "READY");
  EXPECT_THAT(events.Received(), IsEmpty());
}

TEST_F(GsmOperationsTest, SendOnePartThenThreePartsUnderOneReference) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const int32_t firstReference = gsm.MessageReference();
  // Each send's first line waits for its answer until the test has seen the modem busy.
  modem.Override("AT+CMGS=*", Reaction::Normal().Stalling(), 1);
  gsm.SendSms(AnsiToWide(kSender), u"short", false);
  ASSERT_TRUE(modem.WaitForStall());
  EXPECT_TRUE(gsm.IsBusy());
  modem.Resume();
  ASSERT_TRUE(ServiceUntil([&] { return events.Sent().size() == 1 && !gsm.IsBusy(); }));

  modem.Override("AT+CMGS=*", Reaction::Normal().Stalling(), 1);
  gsm.SendSms(AnsiToWide(kSender), std::u16string(400, u'a'), false);
  ASSERT_TRUE(modem.WaitForStall());
  EXPECT_TRUE(gsm.IsBusy());
  modem.Resume();
  ASSERT_TRUE(ServiceUntil([&] { return events.Sent().size() == 4 && !gsm.IsBusy(); }));
  EXPECT_EQ(gsm.MessageReference(), firstReference + 2);

  const auto pdus = modem.SentPdus();
  ASSERT_EQ(pdus.size(), 4u);
  for (const SentPdu& pdu : pdus) {
    EXPECT_TRUE(pdu.Accepted);
    EXPECT_EQ(pdu.Length, TpduLength(pdu.Pdu));
  }
  const auto sent = events.Sent();
  EXPECT_EQ(sent[0].Text, u"short");
  for (int part = 1; part <= 3; ++part) {
    ASSERT_TRUE(sent[part].Present);
    EXPECT_EQ(sent[part].PartNumber, part);
    EXPECT_EQ(sent[part].Reference, sent[1].Reference);
  }
  // References of successive messages differ by one (its low octet travels in the header).
  EXPECT_EQ(sent[1].Reference & 0xFF, (firstReference + 1) & 0xFF);
  EXPECT_THAT(gsm.PendingPdus(), IsEmpty());
}

TEST_F(GsmOperationsTest, SendRefusedAtItsSecondPartDropsTheUnsentParts) {
  ASSERT_NO_FATAL_FAILURE(Start());
  modem.Override("AT+CMGS=*", Reaction::Error(500));
  modem.Override("AT+CMGS=*", Reaction::Normal(), 1);  // the latest wins: the first part goes through
  gsm.SendSms(AnsiToWide(kSender), std::u16string(400, u'b'), false);
  ASSERT_TRUE(ServiceUntil([&] { return !gsm.IsBusy(); }));
  EXPECT_EQ(modem.SentPdus().size(), 1u);
  EXPECT_EQ(events.Sent().size(), 1u);
  EXPECT_THAT(events.Errors(), IsEmpty());
  EXPECT_THAT(gsm.PendingPdus(), IsEmpty());
  // A late sent notice pairs with no PDU of the stopped message.
  modem.Inject(urc::Line("+CMGS: 77"));
  ASSERT_TRUE(ServiceUntil([&] { return events.Sent().size() == 2; }));
  EXPECT_FALSE(events.Sent()[1].Present);
}

// A modem component whose port closes as its next queue starts, before the first line goes out: the modem
// unplugged between the send's claim and its first line.
class PortClosingGsm : public TvqGsm {
 public:
  std::atomic<TvqComm*> closeOnQueue{nullptr};
  void QueueNext() override {
    if (TvqComm* port = closeOnQueue.exchange(nullptr)) port->SetActive(false);
    TvqGsm::QueueNext();
  }
};

TEST(GsmSendTest, ASendWhoseFirstLineCannotGoOutFails) {
  ScriptedModem modem{3};
  PortClosingGsm gsm;
  TvqComm comm;
  comm.SetComPortNo(static_cast<uint16_t>(modem.Port()));
  comm.UseMainThread = false;
  comm.SetBaudRate(115200);
  comm.SetDataProcessor(&gsm);
  gsm.SetAutodetect(false);
  gsm.SetActive(true);
  comm.SetActive(true);
  ASSERT_TRUE(ServiceUntil([&] { return !gsm.IsBusy(); }));
  const size_t initLines = modem.CommandCount();

  gsm.closeOnQueue = &comm;
  EXPECT_FALSE(gsm.SendSms(AnsiToWide(kSender), u"never written", false));
  EXPECT_FALSE(comm.Active());
  EXPECT_EQ(modem.CommandCount(), initLines);
  EXPECT_THAT(gsm.PendingPdus(), IsEmpty());
  EXPECT_FALSE(gsm.IsBusy());
}

TEST_F(GsmOperationsTest, DeleteMemoryBatterySignalAndPin) {
  ASSERT_TRUE(modem.Store("SM", 4, DeliverPdu(kSender, "bye")));
  ASSERT_TRUE(modem.Store("ME", 1, DeliverPdu(kSender, "one")));
  ASSERT_NO_FATAL_FAILURE(Start());

  EXPECT_TRUE(gsm.DeleteSms(4));
  EXPECT_FALSE(modem.Stored("SM", 4).has_value());
  EXPECT_FALSE(gsm.DeleteSms(999));

  gsm.SetReadMem("ME");
  gsm.SetWriteMem("SM");
  gsm.UpdateSmsMemory();
  EXPECT_EQ(modem.SelectedMemories().at(0), "ME");
  EXPECT_EQ(gsm.GetReadMemUsed(), 1);
  EXPECT_EQ(gsm.GetReadMemTotal(), 50);

  modem.SetBattery(0, 42);
  modem.SetSignal(99, 99);
  gsm.UpdateBatteryStatus();
  gsm.UpdateSignalStatus();
  EXPECT_FALSE(gsm.GetBatteryCharging());
  EXPECT_EQ(gsm.GetBatteryLevel(), 42);
  EXPECT_EQ(gsm.GetSignalLevel(), 0);

  // Failed queries keep the last values.
  modem.Override("AT+CBC", Reaction::Error());
  modem.Override("AT+CPMS=*", Reaction::Error());
  modem.SetBattery(1, 99);
  gsm.UpdateBatteryStatus();
  gsm.UpdateSmsMemory();
  EXPECT_EQ(gsm.GetBatteryLevel(), 42);
  EXPECT_EQ(gsm.GetReadMemTotal(), 50);

  EXPECT_EQ(gsm.GetPINStatus(), "READY");
  modem.Override("AT+CPIN?", Reaction::Error());
  EXPECT_EQ(gsm.GetPINStatus(), "ERROR");
  EXPECT_FALSE(gsm.IsBusy());
}

// Whether a message call may go on after its memory selection: an error in any form or no answer is a
// refusal, a final OK an acceptance, with or without the counts.
TEST_F(GsmOperationsTest, ASelectionIsRefusedByAnErrorOrNoAnswerAndAcceptedByOk) {
  ASSERT_NO_FATAL_FAILURE(Start());
  using Selection = TvqGsm::MemorySelection;
  const struct {
    const char* name;
    Reaction reply;
    Selection expected;
    uint32_t timeOut = kReplyTimeOut;
  } cases[] = {
      {"with the counts", Reaction::Normal(), Selection::Counted},
      {"OK alone", Reaction::Ok(), Selection::Selected},
      {"ERROR", Reaction::Error(), Selection::Refused},
      {"+CMS ERROR", Reaction::Raw("\r\n+CMS ERROR: 302\r\n"), Selection::Refused},
      {"+CME ERROR", Reaction::Raw("\r\n+CME ERROR: 3\r\n"), Selection::Refused},
      {"no answer", Reaction::Silent(), Selection::Refused, kShortTimeOut},
  };
  for (const auto& c : cases) {
    gsm.SetTimeOut(c.timeOut);
    modem.Override("AT+CPMS=*", c.reply, 1);
    EXPECT_EQ(gsm.SelectSmsMemory(), c.expected) << c.name;
  }
  ASSERT_TRUE(ServiceUntil([&] { return !gsm.IsBusy(); }))
      << "in step again after the last, unanswered selection";
}

TEST_F(GsmOperationsTest, QueriesThatGetNoAnswerFailAndKeepTheirValues) {
  modem.SetBattery(1, 60);
  modem.SetSignal(20, 99);
  ASSERT_NO_FATAL_FAILURE(Start());
  gsm.SetTimeOut(kShortTimeOut);
  const char* const commands[] = {"AT+CPMS=*", "AT+CBC", "AT+CSQ", "AT+CPIN?", "ATH0"};
  for (const char* command : commands)
    modem.Override(command, Reaction::Silent(), 1);
  // Each query meets the modem in step again, or it would fail as busy without its line going out.
  const auto inStep = [&] { return ServiceUntil([&] { return !gsm.IsBusy(); }); };
  EXPECT_FALSE(gsm.UpdateSmsMemory());
  ASSERT_TRUE(inStep());
  EXPECT_FALSE(gsm.UpdateBatteryStatus());
  ASSERT_TRUE(inStep());
  EXPECT_FALSE(gsm.UpdateSignalStatus());
  ASSERT_TRUE(inStep());
  EXPECT_FALSE(gsm.UpdatePINStatus());
  ASSERT_TRUE(inStep());
  EXPECT_FALSE(gsm.SendLineWait("ATH0\r\n"));
  for (const char* command : commands)
    EXPECT_TRUE(modem.WaitForCommand(command, 0, initLines)) << command;
  EXPECT_EQ(gsm.GetReadMemTotal(), 20);
  EXPECT_EQ(gsm.GetBatteryLevel(), 60);
  EXPECT_TRUE(gsm.GetBatteryCharging());
  EXPECT_EQ(gsm.GetSignalLevel(), 20);
  EXPECT_EQ(gsm.PINStatus(), "ERROR");
  ASSERT_TRUE(ServiceUntil([&] { return !gsm.IsBusy(); })) << "in step again";
}

TEST_F(GsmOperationsTest, NewSmsModeIsSentOnlyWhenItChanges) {
  ASSERT_NO_FATAL_FAILURE(Start());
  gsm.SetNewSmsMode(nsmNotifyOnly);
  gsm.SetNewSmsMode(nsmSkipSave);
  gsm.SetNewSmsMode(nsmRead);
  EXPECT_THAT(CommandsSinceInit(), ElementsAre("AT+CNMI=2,2,0,0,0", "AT+CNMI=2,1,0,0,0"));
}

TEST_F(GsmOperationsTest, DiagnosticsStartedByACallerReportEachLineAndTheEnd) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  events.AttachDiagnostics(gsm);
  modem.Override("AT+COPS?", Reaction::Error());  // an error reply lets the diagnostics go on
  gsm.PushState(TvqGsm::kStateDiagnostics);
  gsm.ClearQueue();
  gsm.QueueGroup(TvqGsm::idDiagnostics);
  gsm.StartQueue();
  // The component is idle before it reports the end: the wait is for the report itself.
  const std::pair<std::string, std::string> end{"", ""};
  ASSERT_TRUE(ServiceUntil([&] {
    const auto seen = events.Diagnostics();
    return !seen.empty() && seen.back() == end;
  }));
  const auto seen = events.Diagnostics();
  ASSERT_EQ(seen.size(), 11u);  // ten lines, then the end
  EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"AT<cr>", "OK"}));
  EXPECT_EQ(CommandsSinceInit().size(), 10u);
  EXPECT_EQ(CountLog("Diagnostic:AT+CGMI<cr> Reply:"), 1);
}

}  // namespace
}  // namespace gsm::test
