// The modem component's initialisation against the scripted modem, through the real port on a
// pseudo-terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "gsm/platform/tick.h"
#include "tests/support/gsm_fixture.h"

namespace gsm::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

ModemIdentity Simcom() {
  ModemIdentity id;
  id.Manufacturer = "SIMCOM_Ltd";
  id.Model = "SIMCOM_SIM340";
  id.Revision = "1137B01V01";
  id.Imei = "490154203237518";
  return id;
}

// The whole initialisation ran against a modem with the Simcom identity: every line sent, every datum filled.
void ExpectSimcomInitialised(const ScriptedModem& modem, const TvqGsm& gsm) {
  EXPECT_EQ(modem.Commands(), kOpeningLines);
  EXPECT_EQ(gsm.GetManufacturer(), "SIMCOM_Ltd");
  EXPECT_EQ(gsm.GetModel(), "SIMCOM_SIM340");
  EXPECT_EQ(gsm.GetVersion(), "1137B01V01");
  EXPECT_EQ(gsm.GetIMEI(), "490154203237518");
  EXPECT_EQ(gsm.PINStatus(), "READY");
  EXPECT_GT(gsm.GetReadMemTotal(), 0);
}

class GsmInitChunkTest : public GsmFixture, public ::testing::WithParamInterface<std::vector<size_t>> {};

TEST_P(GsmInitChunkTest, SendsTheQueueInOrderFillsTheDeviceDataAndEndsOnce) {
  modem.SetChunking(GetParam());
  modem.SetIdentity(Simcom());
  modem.SetBattery(1, 80);
  modem.SetSignal(17, 99);
  events.Attach(gsm, false);
  events.CountStateChanges(gsm);

  Open();
  EXPECT_TRUE(gsm.IsBusy());  // the first line has gone out before the opening returned
  ASSERT_TRUE(WaitAfterInit());

  ExpectSimcomInitialised(modem, gsm);
  EXPECT_EQ(gsm.ReadMem(), modem.SelectedMemories().at(0));
  EXPECT_EQ(gsm.GetReadMemUsed(), 0);
  EXPECT_THAT(gsm.GetReadMemList(), ElementsAre("SM", "ME"));
  EXPECT_TRUE(gsm.GetBatteryCharging());
  EXPECT_EQ(gsm.GetBatteryLevel(), 80);
  EXPECT_EQ(gsm.GetSignalLevel(), 17);
  EXPECT_THAT(events.Errors(), IsEmpty());
  EXPECT_EQ(CountLog("PIN is READY"), 1);
  EXPECT_EQ(CountLog("=== Use selected driver: Nokia 6230i"), 1);
  EXPECT_EQ(events.stateChanges.load(), 2);  // the push and the pop of state 1

  comm.SetActive(false);
  EXPECT_EQ(events.afterInit.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Chunks, GsmInitChunkTest,
                         ::testing::Values(std::vector<size_t>{}, std::vector<size_t>{1},
                                           std::vector<size_t>{3, 7}));

struct PinCase {
  const char* name;
  std::optional<std::string> simPin;  // the SIM asks for this PIN
  std::string givenPin;
  std::optional<std::string> statusReply;  // in place of the modem's own answer to AT+CPIN?
  std::optional<std::string> pinLine;      // the entry line sent, if any
  std::vector<std::string> errors;
  bool refused;
};

class GsmPinTest : public GsmFixture, public ::testing::WithParamInterface<PinCase> {};

TEST_P(GsmPinTest, PinStatusAndEntry) {
  const PinCase& c = GetParam();
  if (c.simPin) modem.RequirePin(*c.simPin);
  if (c.statusReply) modem.Override("AT+CPIN?", Reaction::Ok(*c.statusReply));
  gsm.SetPIN(c.givenPin);
  events.Attach(gsm, false);
  Open();
  ASSERT_TRUE(WaitAfterInit());

  const auto commands = modem.Commands();
  const bool entrySent = std::any_of(commands.begin(), commands.end(),
                                     [](const std::string& line) { return line.starts_with("AT+CPIN="); });
  EXPECT_EQ(entrySent, c.pinLine.has_value());
  if (c.pinLine) {
    EXPECT_THAT(commands, Contains(*c.pinLine));
  }
  // The IMEI and the memory lists come after the PIN group whatever the SIM said.
  EXPECT_THAT(commands, Contains("AT+CGSN"));
  EXPECT_EQ(gsm.GetIMEI(), "490154203237518");
  EXPECT_THAT(gsm.GetReadMemList(), ElementsAre("SM", "ME"));
  EXPECT_EQ(events.Errors(), c.errors);
  EXPECT_EQ(CountLog("Enter PIN/PUK is failed!"), c.refused ? 1 : 0);
  if (!c.givenPin.empty()) {
    for (const std::string& text : LogTexts()) {
      EXPECT_THAT(text, Not(HasSubstr(c.givenPin)));
    }
    // The queue entry's own log line is there, masked.
    EXPECT_THAT(LogTexts(), Contains("GSM: AT+CPIN=\"****\"\r"));
  }
  if (!c.refused) return;

  // A refused PIN is forgotten: the next opening does not spend another try of the SIM.
  EXPECT_EQ(gsm.PIN(), "");
  const int triesLeft = modem.PinTriesLeft();
  comm.SetActive(false);
  ASSERT_TRUE(WaitAfterInit(1));
  Open();
  ASSERT_TRUE(WaitAfterInit(2));
  EXPECT_EQ(modem.PinTriesLeft(), triesLeft);
  const auto all = modem.Commands();
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string& line) { return line.starts_with("AT+CPIN="); }),
            1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GsmPinTest,
    ::testing::Values(PinCase{"ReadyInAnyCase", std::nullopt, "", "+CPIN: rEaDy", std::nullopt, {}, false},
                      PinCase{"SimPinWithPin", "8642", "8642", std::nullopt, "AT+CPIN=\"8642\"", {}, false},
                      PinCase{"SimPinWithoutPin", "1234", "", std::nullopt, std::nullopt, {"SIM PIN"}, false},
                      PinCase{"RefusedPin", "1234", "9876", std::nullopt, "AT+CPIN=\"9876\"", {}, true}),
    [](const ::testing::TestParamInfo<PinCase>& info) { return std::string(info.param.name); });

TEST_F(GsmFixture, ErrorStopsTheQueueWhenInitErrorsAreNotIgnored) {
  gsm.SetIgnoreInitErrors(false);
  modem.SetIdentity(Simcom());
  modem.Override("AT+CGMR", Reaction::Error());
  events.Attach(gsm, false);
  OpenAndInit();
  EXPECT_THAT(modem.Commands(), ElementsAre(kSyncLine, "ATZ", "ATE0", "AT+CGMI", "AT+CGMM", "AT+CGMR"));
  EXPECT_EQ(gsm.GetModel(), "SIMCOM_SIM340");
  EXPECT_EQ(gsm.GetVersion(), "");
  EXPECT_EQ(gsm.GetIMEI(), "");
  EXPECT_EQ(gsm.GetState(), TvqGsm::kStateIdle);
  comm.SetActive(false);
  EXPECT_EQ(events.afterInit.load(), 0);
}

// A line of the initialisation that gets no answer (a modem still booting, one that syncs its speed on a
// line) stops it; once the modem is in step again it runs from its start, three more times at most, and
// busy all the while. A modem that never answers that line is then taken as initialised, as far as it went.
TEST_F(GsmFixture, AnInitialisationStoppedByAnUnansweredLineRunsAgainThreeTimesAtMost) {
  gsm.SetTimeOut(700);
  modem.Override("AT+CGMI", Reaction::Silent());
  events.Attach(gsm, false);
  gsm.OnGsmChangeState = [this](TObject*) {
    if (!gsm.IsBusy() && CountLog("taken as ended") == 0) events.Note("idle before the end");
  };
  OpenAndInit();
  std::vector<std::string> expected{kSyncLine};
  // The sync line's answer comes, AT+CGMI's never does: after a time-out of silence it is taken as lost, and
  // a fresh sync line's answer ends the synchronisation.
  for (int run = 0; run < 4; ++run)
    expected.insert(expected.end(), {"ATZ", "ATE0", "AT+CGMI", kSyncLine, kSyncLine});
  EXPECT_EQ(modem.Commands(), expected);
  EXPECT_EQ(CountLog("Timeout!!!"), 4);
  EXPECT_EQ(CountLog("1 answers taken as lost"), 4);
  EXPECT_EQ(CountLog("run again (3 of 3)"), 1);
  EXPECT_EQ(CountLog("Initialisation stopped on an unanswered line 4 times in a row, taken as ended"), 1);
  EXPECT_THAT(events.Notes(), IsEmpty()) << "the ready test answered ready between two runs";
  EXPECT_FALSE(gsm.IsBusy());
  EXPECT_EQ(events.afterInit.load(), 0);
  EXPECT_EQ(gsm.GetManufacturer(), "");
}

// The modem does not answer the first line of the initialisation once: the initialisation runs again whole,
// so new messages are announced (without AT+CNMI the modem stores them without a word).
TEST_F(GsmFixture, AnInitialisationWhoseFirstLineIsLostRunsAgainAndAnnouncementsCome) {
  gsm.SetTimeOut(700);
  modem.Override("ATZ", Reaction::Silent(), 1);
  events.Attach(gsm, true);
  Open();
  ASSERT_TRUE(WaitAfterInit());
  EXPECT_EQ(CountCommands("AT+CNMI=2,1,0,0,0"), 1);
  EXPECT_EQ(CountCommands("AT+CLIP=1"), 1);
  const std::optional<int> index = modem.ReceiveNew("SM", DeliverPdu("+79001234567", "announced"));
  ASSERT_TRUE(index.has_value());
  ASSERT_TRUE(ServiceUntil([&] { return !events.Received().empty(); }));
  EXPECT_EQ(events.Received().at(0).Index, *index);
  EXPECT_EQ(events.Received().at(0).Text, u"announced");
}

class GsmUnsolicitedInitTest : public GsmFixture,
                               public ::testing::WithParamInterface<std::vector<size_t>> {};

TEST_P(GsmUnsolicitedInitTest, AnnouncementsAndStrayLinesLeaveTheDataRight) {
  modem.SetChunking(GetParam());
  modem.SetIdentity(Simcom());
  // Echo is off from the second line on, so each reply starts "\r\n<body>\r\n".
  modem.Override("AT+CGMI", Reaction::Normal().WithInjected(urc::Line("Call Ready"), 0), 1);
  modem.Override("AT+CGMM", Reaction::Normal().WithInjected(urc::Cmti("SM", 3), 17), 1);
  modem.Override("AT+CGMR", Reaction::Normal().WithInjected(urc::Line("RDY"), 2), 1);
  modem.Override("AT+CGSN", Reaction::Normal().WithInjected(urc::Line("^RSSI: 17"), 2), 1);
  modem.Override("AT+CIMI", Reaction::Normal().WithInjected(urc::Line("+CPIN: READY"), 0), 1);
  modem.Override("AT+CPMS?", Reaction::Normal().WithInjected(urc::Ring() + urc::Clip("+79001234567"), 0), 1);
  events.Attach(gsm, false);
  ASSERT_NO_FATAL_FAILURE(OpenAndInit());
  ASSERT_TRUE(WaitAfterInit());

  ExpectSimcomInitialised(modem, gsm);
  EXPECT_THAT(events.Rings(), ElementsAre("+79001234567"));
  EXPECT_EQ(events.afterInit.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Chunks, GsmUnsolicitedInitTest,
                         ::testing::Values(std::vector<size_t>{}, std::vector<size_t>{1}));

TEST_F(GsmFixture, ProfileWithoutGroupsEndsItsInitialisationAtOnce) {
  gsm.AddDriver("empty", "");
  gsm.SelectDriver(gsm.DriverCount() - 1);
  events.Attach(gsm, false);
  Open();
  // The queue had nothing to send: it ended inside the opening, on this thread.
  EXPECT_EQ(events.afterInit.load(), 1);
  EXPECT_FALSE(gsm.IsBusy());
  EXPECT_EQ(modem.CommandCount(), 0u);
}

TEST_F(GsmFixture, CloseAndReopenRunTheInitialisationAgain) {
  modem.SetIdentity(Simcom());
  events.Attach(gsm, false);
  // A handler may call back into the component: the event fires with every lock released and idle.
  gsm.OnAfterInit = [this](TObject*) {
    events.Note(gsm.GetIMEI() + (gsm.IsBusy() ? " busy" : " idle"));
    ++events.afterInit;
  };
  Open();
  ASSERT_TRUE(WaitAfterInit(1));
  comm.SetActive(false);
  EXPECT_EQ(gsm.GetManufacturer(), "");
  EXPECT_EQ(gsm.GetIMEI(), "");
  Open();
  ASSERT_TRUE(WaitAfterInit(2));
  EXPECT_EQ(CountCommands("ATZ"), 2);
  EXPECT_EQ(gsm.GetManufacturer(), "SIMCOM_Ltd");
  EXPECT_THAT(events.Notes(), ElementsAre("490154203237518 idle", "490154203237518 idle"));
}

TEST_F(GsmFixture, CloseInTheMiddleOfTheQueueLeavesNothingBehind) {
  gsm.SetTimeOut(1500);
  modem.Override("AT+CGMR", Reaction::Silent(), 1);
  events.Attach(gsm, false);
  Open();
  ASSERT_TRUE(ServiceUntil([&] { return modem.WaitForCommand("AT+CGMR", 0).has_value(); }));
  comm.SetActive(false);
  EXPECT_FALSE(gsm.IsBusy());

  Open();
  ASSERT_TRUE(WaitAfterInit(1));
  // Past the first queue's time-out: its line ended with the port, so nothing expires now.
  ServiceUntil([] { return false; }, std::chrono::seconds(2));
  EXPECT_EQ(CountLog("Timeout!!!"), 0);
  EXPECT_EQ(events.afterInit.load(), 1);
  EXPECT_FALSE(gsm.IsBusy());
}

// An owner-thread query made as the port opens waits for the opening, servicing the owner context where
// the reply timer ends the synchronisation; the initialisation then runs whole, and the query after it.
TEST_F(GsmFixture, QueryAsThePortOpensRunsOnceTheInitialisationHasEnded) {
  events.Attach(gsm, false);
  Open();
  EXPECT_FALSE(gsm.InStep());
  EXPECT_EQ(gsm.GetPINStatus(), "READY");
  EXPECT_EQ(modem.Commands().back(), "AT+CPIN?");
  EXPECT_EQ(modem.CommandCount(), kOpeningLines.size() + 1);
  EXPECT_FALSE(gsm.IsBusy());
  EXPECT_EQ(events.afterInit.load(), 1);
}

// The port's wait thread tears the port down after the drop: the handle closes, OnClose runs, and only then
// does the component hear of the close. The command returns once the close has finished, its reply timer
// stopped.
TEST_F(GsmFixture, UnpluggedModemEndsAWaitingCommandEarly) {
  comm.OnClose = [](TObject*) { Sleep(300); };  // widens the window a command that returned early would meet
  Open();
  ASSERT_TRUE(ServiceUntil([&] { return !gsm.IsBusy(); }));
  gsm.SetTimeOut(60000);
  modem.Override("AT+CPIN?", Reaction::HangUpNow());
  const uint32_t start = GetTickCount();
  EXPECT_EQ(gsm.GetPINStatus(), "ERROR");
  EXPECT_LT(TicksSince(start, GetTickCount()), 30000u);
  EXPECT_FALSE(gsm.ReplyTimer().Enabled());
  EXPECT_FALSE(gsm.IsBusy());
}

// After the initialisation the modem shows a restart by a start-up line, or by echoing a line once echo was
// switched off. A line arrives, then a signal query runs as a marker; whether a second initialisation
// followed is the case's outcome.
struct RestartCase {
  const char* name;
  std::optional<std::string> line;  // injected after the initialisation
  bool silentRestart = false;       // the modem restarts without a word: echo is back on
  bool echoRefused = false;         // ATE0 fails, so the echo never was off
  bool pinQuery = false;            // the marker is the PIN query, whose own answer holds "+CPIN: READY"
  bool restart = false;
};

class GsmRestartTest : public GsmFixture, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(GsmRestartTest, StartUpLinesOrAnEchoAfterTheInitialisationRunItAgain) {
  const RestartCase& c = GetParam();
  if (c.echoRefused) modem.Override("ATE0", Reaction::Error());
  events.Attach(gsm, false);
  Open();
  ASSERT_TRUE(WaitAfterInit());
  const size_t initLines = modem.CommandCount();

  if (c.line) modem.Inject(urc::Line(*c.line));
  if (c.silentRestart) modem.Restart({});
  if (c.pinQuery) {
    EXPECT_EQ(gsm.GetPINStatus(), "READY");
  } else {
    gsm.UpdateSignalStatus();
  }
  if (!c.restart) {
    EXPECT_FALSE(gsm.IsBusy());
    EXPECT_EQ(modem.CommandCount(), initLines + 1) << "only the marker went out";
    EXPECT_EQ(CountLog("Modem restarted"), 0);
    return;
  }
  ASSERT_TRUE(WaitAfterInit(2));
  std::vector<std::string> again = modem.Commands();
  again.erase(again.begin(), again.begin() + static_cast<std::ptrdiff_t>(initLines));
  // The marker went out before the second initialisation began, or once it had ended.
  if (!again.empty() && again.front() == "AT+CSQ") {
    again.erase(again.begin());
  } else if (!again.empty() && again.back() == "AT+CSQ") {
    again.pop_back();
  }
  EXPECT_EQ(again, kInitLines);
  EXPECT_EQ(CountLog("Modem restarted"), 1);
  EXPECT_FALSE(modem.Echo());
}

INSTANTIATE_TEST_SUITE_P(
    Table, GsmRestartTest,
    ::testing::Values(RestartCase{"Rdy", "RDY", false, false, false, true},
                      RestartCase{"SysStart", "^SYSSTART", false, false, false, true},
                      RestartCase{"CfunOne", "+CFUN: 1", false, false, false, true},
                      RestartCase{"CpinReadyOnItsOwn", "+CPIN: READY", false, false, false, true},
                      RestartCase{"CallReady", "Call Ready", false, false, false, true},
                      RestartCase{"SmsReady", "SMS Ready", false, false, false, true},
                      RestartCase{"SilentRestartEchoes", std::nullopt, true, false, false, true},
                      RestartCase{"OtherLine", "+CREG: 1", false, false, false, false},
                      RestartCase{"CpinReadyAnsweringItsQuery", std::nullopt, false, false, true, false},
                      RestartCase{"EchoNeverSwitchedOff", std::nullopt, false, true, false, false}),
    [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

// A modem that restarts without a word shows it by echoing again; the one set up again after it echoes until
// its ATE0, which is no sign that it ignores ATE0: a second silent restart is seen as the first was.
TEST_F(GsmFixture, TwoSilentRestartsInARowAreEachSetUpAgain) {
  events.Attach(gsm, false);
  Open();
  ASSERT_TRUE(WaitAfterInit());
  for (int restart = 1; restart <= 2; ++restart) {
    SCOPED_TRACE(restart);
    modem.Restart({});
    gsm.UpdateSignalStatus();  // echoed now
    ASSERT_TRUE(WaitAfterInit(restart + 1));
    EXPECT_FALSE(modem.Echo());
  }
  EXPECT_EQ(CountLog("Echo stays on after ATE0"), 0);
}

// A restart seen during a read lets the read end first; the initialisation follows at once, busy until it
// ends, and an announcement that came with the restart is read after it.
TEST_F(GsmFixture, RestartDuringAReadInitialisesAfterItThenServesTheAnnouncement) {
  ASSERT_TRUE(modem.Store("SM", 1, DeliverPdu("+79001234567", "first")));
  ASSERT_TRUE(modem.Store("SM", 2, DeliverPdu("+79001234567", "second")));
  events.Attach(gsm, true);
  Open();
  ASSERT_TRUE(WaitAfterInit());
  const size_t initLines = modem.CommandCount();
  modem.Override("AT+CMGR=1", Reaction::Normal().WithInjected(urc::Line("RDY") + urc::Cmti("SM", 2), 0), 1);
  modem.Override("ATZ", Reaction::Normal().Stalling(), 1);  // the initialisation lasts until the test looked

  gsm.SetReadMem("SM");
  EXPECT_EQ(gsm.ReadSms(1).Text, u"first");
  EXPECT_TRUE(gsm.IsBusy()) << "the initialisation started as the read ended";
  ASSERT_TRUE(modem.WaitForStall());
  modem.Resume();
  ASSERT_TRUE(ServiceUntil([&] { return !events.Received().empty() && !gsm.IsBusy(); }));

  std::vector<std::string> expected = {"AT+CMGR=1"};
  expected.insert(expected.end(), kInitLines.begin(), kInitLines.end());
  expected.insert(expected.end(), {"AT+CPMS=\"SM\",\"SM\"", "AT+CMGR=2"});
  const auto all = modem.Commands();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(initLines), all.end()),
            expected);
  EXPECT_EQ(events.afterInit.load(), 2);
  EXPECT_EQ(events.Received().at(0).Text, u"second");
}

// A restart is served once, whichever start-up lines of its burst arrive while its initialisation is being
// set up: here the restart seen during a read is served as the read's claim ends, and the burst's next line
// (with a ring behind it, to know it was seen) arrives while the state change is being reported.
TEST_F(GsmFixture, AStartUpLineArrivingAsTheRestartIsServedStartsNoSecondInitialisation) {
  ASSERT_TRUE(modem.Store("SM", 1, DeliverPdu("+79001234567", "first")));
  events.Attach(gsm, false);
  Open();
  ASSERT_TRUE(WaitAfterInit());
  modem.Override("AT+CMGR=1", Reaction::Normal().WithInjected(urc::Line("RDY"), 0), 1);
  const std::thread::id testThread = std::this_thread::get_id();
  gsm.OnGsmChangeState = [this, testThread](TObject*) {
    if (std::this_thread::get_id() != testThread || !events.Notes().empty() ||
        gsm.GetState() != TvqGsm::kStateInit)
      return;
    events.Note("injected");
    modem.Inject(urc::Line("SMS Ready") + urc::Ring() + urc::Clip("+79001234567"));
    EXPECT_TRUE(ServiceUntil([this] { return !events.Rings().empty(); }));
  };

  gsm.SetReadMem("SM");
  EXPECT_EQ(gsm.ReadSms(1).Text, u"first");
  ASSERT_THAT(events.Notes(), ElementsAre("injected"));
  ASSERT_TRUE(WaitAfterInit(2));
  // A second initialisation would have started as the first ended; a read claims the modem after it.
  EXPECT_EQ(gsm.ReadSms(1).Text, u"first");
  EXPECT_EQ(CountLog("Modem restarted"), 1);
  EXPECT_EQ(events.afterInit.load(), 2);
}

// The port's threads run before the modem component hears that the port is open, and a modem sends what
// it held at once: a new message's read or a delivery confirmation may be under way when the initialisation
// is due. A notify handler heard before the component's holds the opening until that work's line has gone
// out; its answer comes late. The initialisation waits for the work's end, then runs whole.
struct OpeningCase {
  const char* name;
  bool announcement;  // a stored message announced, else one delivered directly
  bool autodetect;
};

class GsmOpeningTest : public GsmFixture, public ::testing::WithParamInterface<OpeningCase> {
 protected:
  GsmOpeningTest() {
    comm.SetDataProcessor(nullptr);
    comm.AddNotify(TIONotifyEvent::Bind<&GsmOpeningTest::Notified>(this));
    comm.SetDataProcessor(&gsm);
  }
  ~GsmOpeningTest() override {
    comm.SetActive(false);
    comm.RemoveNotify(TIONotifyEvent::Bind<&GsmOpeningTest::Notified>(this));
  }
  void Notified(TObject*, int kind) {
    if (kind == TvqBaseIO::kNotifyOpened && whileOpening) whileOpening();
  }

  std::function<void()> whileOpening;
};

TEST_P(GsmOpeningTest, WorkUnderWayAsThePortOpensEndsBeforeTheInitialisation) {
  const OpeningCase& c = GetParam();
  ASSERT_TRUE(modem.Store("SM", 1, DeliverPdu("+79001234567", "held")));
  gsm.SetAutodetect(c.autodetect);
  events.Attach(gsm, true);
  std::vector<std::string> expected;
  if (c.announcement) {
    expected = {"AT+CPMS=\"SM\",\"SM\"", "AT+CMGR=1"};
  } else {
    expected = {"AT+CNMA"};
  }
  modem.Override(expected.back(), Reaction::Normal().Delay(300), 1);
  whileOpening = [this, announcement = c.announcement, line = expected.back()] {
    modem.Inject(announcement ? urc::Cmti("SM", 1) : urc::Cmt(DeliverPdu("+79001234567", "direct")));
    ASSERT_TRUE(modem.WaitForCommand(line));
  };
  Open();
  EXPECT_TRUE(gsm.IsBusy());
  ASSERT_TRUE(WaitAfterInit());

  expected.push_back(kSyncLine);
  if (c.autodetect) expected.push_back("AT+CGMM");
  expected.insert(expected.end(), kInitLines.begin(), kInitLines.end());
  EXPECT_EQ(modem.Commands(), expected);
  EXPECT_EQ(gsm.GetManufacturer(), ModemIdentity().Manufacturer);
  const auto received = events.Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Index, c.announcement ? 1 : 0);
  EXPECT_EQ(received[0].Text, c.announcement ? u"held" : u"direct");
  // Nothing of the work is left outstanding: an owner operation has the modem at once.
  EXPECT_EQ(gsm.GetPINStatus(), "READY");
  EXPECT_EQ(CountLog("Busy: the modem did not become free"), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, GsmOpeningTest,
                         ::testing::Values(OpeningCase{"Announcement", true, false},
                                           OpeningCase{"DirectDelivery", false, false},
                                           OpeningCase{"AnnouncementBeforeAutodetection", true, true}),
                         [](const ::testing::TestParamInfo<OpeningCase>& info) {
                           return std::string(info.param.name);
                         });

struct DetectCase {
  const char* model;
  int driver;
  const char* logLine;
};

class GsmAutodetectTest : public GsmFixture, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(GsmAutodetectTest, PicksTheMatchingProfileOrFallsBackToDriverZero) {
  const DetectCase& c = GetParam();
  ModemIdentity id = Simcom();
  id.Model = c.model;
  modem.SetIdentity(id);
  gsm.SetAutodetect(true);
  events.Attach(gsm, false);
  Open();
  ASSERT_TRUE(WaitAfterInit());
  EXPECT_EQ(gsm.ActiveDriver(), gsm.Driver(c.driver));
  EXPECT_EQ(CountLog(c.logLine), 1);
  EXPECT_EQ(CountLog("Check driver: Nokia 6230i"), 1);
  // The detection line went out once; the other profiles were answered from the cache.
  EXPECT_EQ(modem.Commands().at(0), kSyncLine);
  EXPECT_EQ(modem.Commands().at(1), "AT+CGMM");
  EXPECT_EQ(modem.Commands().at(2), "ATZ");
  EXPECT_EQ(gsm.GetModel(), c.model);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GsmAutodetectTest,
    ::testing::Values(DetectCase{"SIMCOM_SIM340", 9, "=== Autodetect driver: Simcom SIM340"},
                      DetectCase{"E220", 8, "=== Autodetect driver: Huawei E220"},
                      DetectCase{"XYZ-1", 0, "=== Autodetect failed. Use default driver: Nokia 6230i"}));

}  // namespace
}  // namespace gsm::test
