/*
 * Tests Monitor, which links the modem library, the view, the reading store, the alarm and the map
 * page file through handlers named after form events. FormCreate starts the library, registers
 * SmsNotify and RingNotify, scans the ports, writes and shows the page, and opens a port. Each
 * Timer2Timer poll reads one message, logs it and stores it. For a $GPRMC sentence it also fills
 * the boxes, sounds the alarm and rewrites the page, and when the port is closed it scans and
 * opens a port again. The fakes record every call, so each case checks the log box, opened ports,
 * stored rows, alarm plays and navigations.
 */
#include "app/monitor.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/database.h"
#include "app/log_hand_over.h"
#include "tests/app/support/fake_gsm_library.h"
#include "tests/app/support/fake_view.h"
#include "tests/app/support/test_database.h"
#include "tests/support/scoped_env.h"

namespace kordan {
namespace {

using test::FakeAlarm;
using test::FakeGsmLibrary;
using test::FakeView;
using test::TestDatabase;

// The expected boxes are degrees plus minutes divided by 60: 55 + 45.1234/60 = 55.752057 and 37 +
// 37.1190/60 = 37.618650.
const std::string kSentence = "$GPRMC,123519.0,A,5545.1234,N,03737.1190,E,022.4,084.4,230394,003.1,W*6A";

class MonitorTest : public testing::Test {
 protected:
  // Returns empty when the page file is missing, so PageShows is then false.
  std::string PageFile() const {
    QFile file(QString::fromStdString(pagePath_));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
  }
  // Matches the exact LatLng(lat,lon) text the page holds, with no space after the comma.
  bool PageShows(const std::string& latitude, const std::string& longitude) const {
    return PageFile().find("LatLng(" + latitude + "," + longitude + ")") != std::string::npos;
  }
  std::vector<std::string> Log() const { return view_.log; }

  TestDatabase db_;
  QTemporaryDir pageDir_;
  // Declared after pageDir_ because members are built in declaration order, so the temporary
  // folder exists before its path is taken.
  std::string pagePath_ = pageDir_.filePath("ZEFMaps.html").toStdString();
  FakeGsmLibrary library_;
  FakeView view_;
  FakeAlarm alarm_;
  SqlReadingStore store_{db_.Path()};
  // Built last, from the members declared above it.
  Monitor monitor_{view_, library_, store_, alarm_, pagePath_};
};

TEST_F(MonitorTest, StartUpListsThePortsShowsThePageAndOpensTheHighestPort) {
  // Bit n of the scan mask lists COM(n+1): 1<<2 is COM3 and 1<<6 is COM7. Bit 16 is never listed,
  // and the top bit stands for a port list that could not be read.
  const struct {
    const char* name;
    int32_t initResult;
    uint32_t mask;
    int32_t openResult;
    std::vector<std::string> log;
    std::vector<std::pair<std::string, int>> ports;
    std::vector<int32_t> opened;
    bool page;
  } cases[] = {
      {"no port",
       GSM_OK,
       0,
       GSM_OK,
       {"Gsm_Initialization: GSM_OK", "Gsm_ScanSerialPorts: ", "Не выбран порт"},
       {},
       {},
       true},
      {"COM3 and COM7; COM17 is never listed",
       GSM_OK,
       (1u << 2) | (1u << 6) | (1u << 16),
       GSM_OK,
       {"Gsm_Initialization: GSM_OK", "Gsm_ScanSerialPorts: COM3,COM7", "Gsm_Open: GSM_OK"},
       {{"COM3", 3}, {"COM7", 7}},
       {7},
       true},
      {"port list unreadable",
       GSM_OK,
       0x80000000u,
       GSM_OK,
       {"Gsm_Initialization: GSM_OK",
        "Gsm_ScanSerialPorts: GSM_ERR_API_RegOpenKeyEx/GSM_ERR_API_RegEnumValue"},
       {},
       {},
       false},
      {"initialisation failed",
       GSM_ERR_INIT,
       1u,
       GSM_ERR_FINAL_NOTINIT,
       {"Gsm_Initialization: GSM_ERR_INIT", "Gsm_ScanSerialPorts: COM1", "Gsm_Open: GSM_ERR_FINAL_NOTINIT"},
       {{"COM1", 1}},
       {1},
       true},
  };
  // Each case has its own library, view, alarm and Monitor but shares store_ and the page path.
  // The page file is removed first, so c.page says whether this run wrote it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(QString::fromStdString(pagePath_));
    FakeGsmLibrary library;
    library.initResult = c.initResult;
    library.scanMask = c.mask;
    library.openResult = c.openResult;
    FakeView view;
    // The preset "Memo1" line is absent from every expected log, so FormCreate replaces the box's
    // text.
    view.log = {"Memo1"};
    FakeAlarm alarm;
    Monitor monitor(view, library, store_, alarm, pagePath_);
    monitor.FormCreate();
    EXPECT_EQ(view.log, c.log);
    EXPECT_EQ(view.ports, c.ports);
    EXPECT_EQ(library.opened, c.opened);
    EXPECT_EQ(library.smsCallback, &SmsNotify);
    EXPECT_EQ(library.ringCallback, &RingNotify);
    EXPECT_EQ(alarm.opens, 1);  // the alarm is set up whatever the scan gave
    // An unreadable port list leaves the page unwritten and unshown, but a failed initialisation
    // does not.
    EXPECT_EQ(QFile::exists(QString::fromStdString(pagePath_)), c.page);
    EXPECT_EQ(view.navigations.size(), c.page ? 1u : 0u);
    EXPECT_TRUE(view.errors.empty());
  }
}

// The library lists no port for a map it cannot read; nothing else would say why none is offered.
TEST_F(MonitorTest, APortMapTheLibraryCannotReadIsNamedInTheLogAtStartUpAndAtEachScanAgain) {
  // The entry lacks the "number=path" form, so Monitor logs a line naming the form it needs, with
  // a number from 1 to 65535.
  const gsm::test::ScopedEnv ports("GSM_SERIAL_PORTS", "/dev/ttyUSB0");
  const std::string scanFailed = "Gsm_ScanSerialPorts: GSM_ERR_API_RegOpenKeyEx/GSM_ERR_API_RegEnumValue";
  const std::string unread =
      "GSM_SERIAL_PORTS: запись \"/dev/ttyUSB0\" не прочитана, нужен вид \"3=/dev/ttyUSB0\", номер от 1 до "
      "65535";
  library_.scanMask = 0x80000000u;
  monitor_.FormCreate();
  EXPECT_EQ(Log(), (std::vector<std::string>{"Gsm_Initialization: GSM_OK", scanFailed, unread}));
  library_.reads = {{GSM_ERR_PORT_NOT_OPEN, ""}};
  // The poll finds the port closed and scans again, so the scan failure and the unread entry are
  // logged again after the read's line.
  monitor_.Timer2Timer();
  EXPECT_EQ(Log(),
            (std::vector<std::string>{"Gsm_ReadFromMemory: GSM_ERR_PORT_NOT_OPEN", scanFailed, unread}));
}

TEST_F(MonitorTest, APageThatCannotBeWrittenAtStartUpIsReportedAndThePortIsOpenedAllTheSame) {
  library_.scanMask = 1u << 3;
  Monitor monitor(view_, library_, store_, alarm_, pageDir_.filePath("missing/ZEFMaps.html").toStdString());
  monitor.FormCreate();
  ASSERT_EQ(view_.errors.size(), 1u);
  EXPECT_NE(view_.errors[0].find("ZEFMaps.html"), std::string::npos);
  // Bit 3 is COM4. It is opened even though the page write failed and its error went to
  // view_.errors.
  EXPECT_EQ(library_.opened, std::vector<int32_t>{4});
  EXPECT_EQ(Log().back(), "Gsm_Open: GSM_OK");
}

// GSM_ERR_NO_MEM has its own text. Other failures are logged as the call name plus GsmCodeToStr's
// name, and that line is stored like any reading.
TEST_F(MonitorTest, EveryPollLogsItsReadingStoresItInSmsAndAppendsItToTheJournal) {
  const struct {
    FakeGsmLibrary::Read read;
    const char* line;
  } cases[] = {
      {{GSM_OK, "ALARM 1"}, "ALARM 1"},
      {{GSM_OK, "\xd2\xf0\xe5\xe2\xee\xe3\xe0"}, "Тревога"},  // Windows-1251 from the library
      {{GSM_ERR_NO_MEM, ""}, "Память СИМ-карты: НЕ существует"},
      {{GSM_ERR_NO_MESSAGE, ""}, "Gsm_ReadFromMemory: GSM_ERR_NO_MESSAGE"},
      {{GSM_ERR_COMMON_BUF_TOOSMALL, ""}, "Gsm_ReadFromMemory: GSM_ERR_COMMON_BUF_TOOSMALL"},
      {{GSM_ERR_PORT_NOT_OPEN, ""}, "Gsm_ReadFromMemory: GSM_ERR_PORT_NOT_OPEN"},
  };
  // OleDate gives a whole day count, which the stored date is compared with.
  const double today = OleDate(QDate::currentDate());
  size_t journalRows = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    library_.reads = {c.read};
    view_.log = {"a line from before"};
    monitor_.Timer2Timer();
    // The lines of opening a closed port again follow the reading's (tested below).
    ASSERT_FALSE(Log().empty());
    EXPECT_EQ(Log()[0], c.line);
    if (c.read.result != GSM_ERR_PORT_NOT_OPEN) {
      EXPECT_EQ(Log().size(), 1u);
    }
    // Each poll passes a buffer size of 1023 to the read.
    EXPECT_EQ(library_.lastReadSize, 1023u);
    const auto sms = db_.Rows("sms");
    // sms keeps only the latest reading as one row, while arhiv gains one row per poll with the
    // same text, date and time.
    ASSERT_EQ(sms.size(), 1u);
    EXPECT_EQ(sms[0].sms, std::string(c.line) + "\r\n");
    EXPECT_NEAR(sms[0].data, today, 1.0);  // a poll across midnight is a day later
    // The date column holds whole days only. The time of day is stored as a separate fraction in
    // [0, 1).
    EXPECT_EQ(sms[0].data, static_cast<double>(static_cast<int64_t>(sms[0].data)));
    EXPECT_GE(sms[0].time, 0.0);
    EXPECT_LT(sms[0].time, 1.0);
    const auto arhiv = db_.Rows("arhiv");
    ASSERT_EQ(arhiv.size(), ++journalRows);
    EXPECT_EQ(arhiv.back().sms, sms[0].sms);
    EXPECT_EQ(arhiv.back().data, sms[0].data);
    EXPECT_EQ(arhiv.back().time, sms[0].time);
  }
  EXPECT_EQ(alarm_.plays, 0);
  EXPECT_TRUE(view_.navigations.empty());
  EXPECT_TRUE(view_.errors.empty());
}

TEST_F(MonitorTest, APositionSetsTheBoxesSoundsTheAlarmAndMovesTheMapAtEveryPoll) {
  for (int poll = 1; poll <= 2; ++poll) {
    library_.reads = {{GSM_OK, kSentence}};
    monitor_.Timer2Timer();
    EXPECT_EQ(view_.latitude, "55.752057");
    EXPECT_EQ(view_.longitude, "37.618650");
    // The alarm and the page navigation happen on every poll that brings a position, not only on
    // the first.
    EXPECT_EQ(alarm_.plays, poll);
    EXPECT_EQ(view_.navigations.size(), static_cast<size_t>(poll));
    EXPECT_TRUE(PageShows("55.752057", "37.618650"));
  }
  EXPECT_EQ(db_.Rows("arhiv").size(), 2u);
  // Each reading is stored with CR LF added.
  EXPECT_EQ(db_.Rows("sms")[0].sms, kSentence + "\r\n");
}

TEST_F(MonitorTest, ASentenceWithoutAWellFormedPositionKeepsTheBoxesButStillSoundsAndShowsThePage) {
  // The first 39 characters end one digit short of the full longitude and leave out its
  // hemisphere. The boxes keep their start values, yet the alarm sounds and the page is written
  // with those values.
  library_.reads = {{GSM_OK, kSentence.substr(0, 39)}};
  monitor_.Timer2Timer();
  EXPECT_EQ(view_.latitude, "55.753709");
  EXPECT_EQ(view_.longitude, "37.619867");
  EXPECT_EQ(alarm_.plays, 1);
  EXPECT_TRUE(PageShows("55.753709", "37.619867"));
}

TEST_F(MonitorTest, ThePositionIsTakenFromCharacterPlacesWhateverLettersComeBeforeIt) {
  // A Cyrillic status letter ("\xC0" in Windows-1251) is one character, as in the message itself.
  library_.reads = {{GSM_OK, "$GPRMC,123519.0,\xC0,5545.1234,N,03737.1190,E"}};
  monitor_.Timer2Timer();
  // The log line is shown decoded. The coordinates are still found because their places are
  // counted in characters of the decoded text.
  EXPECT_EQ(Log(), std::vector<std::string>{"$GPRMC,123519.0,А,5545.1234,N,03737.1190,E"});
  EXPECT_EQ(view_.latitude, "55.752057");
  EXPECT_EQ(view_.longitude, "37.618650");
  EXPECT_EQ(alarm_.plays, 1);
}

TEST_F(MonitorTest, ACallbackLineThatReachesTheBoxDuringTheReadDoesNotHideThePosition) {
  library_.reads = {{GSM_OK, kSentence}};
  // The callback line reaches the box during the read. The position is still taken from the
  // reading, while the stored text is the whole box.
  library_.duringRead = [&] { view_.AppendLog("[СМС]: MemType=0, MessID=0"); };
  monitor_.Timer2Timer();
  EXPECT_EQ(alarm_.plays, 1);
  EXPECT_EQ(view_.latitude, "55.752057");
  EXPECT_TRUE(PageShows("55.752057", "37.618650"));
  // The whole box is stored, the callback line first.
  EXPECT_EQ(db_.Rows("sms")[0].sms, "[СМС]: MemType=0, MessID=0\r\n" + kSentence + "\r\n");
}

TEST_F(MonitorTest, ADatabaseErrorIsShownAfterTheAlarmAndTheMap) {
  // With the sms table gone, Store fails and no arhiv row is left either. The alarm and the page
  // are handled before the error is shown.
  db_.Exec("DROP TABLE sms");
  library_.reads = {{GSM_OK, kSentence}};
  monitor_.Timer2Timer();
  ASSERT_EQ(view_.errors.size(), 1u);
  EXPECT_NE(view_.errors[0].find("sms"), std::string::npos);
  EXPECT_EQ(alarm_.plays, 1);
  EXPECT_EQ(view_.latitude, "55.752057");
  EXPECT_TRUE(PageShows("55.752057", "37.618650"));
  EXPECT_TRUE(db_.Rows("arhiv").empty());

  // The read button sounds the alarm before its error too.
  library_.reads = {{GSM_OK, kSentence}};
  // Button1Click also sounds the alarm before it reports the store error.
  monitor_.Button1Click();
  EXPECT_EQ(view_.errors.size(), 2u);
  EXPECT_EQ(alarm_.plays, 2);
}

TEST_F(MonitorTest, ReadingsThatCannotBeStoredAreKeptAndStoredInOrderOnceTheDatabaseIsBack) {
  const QString path = QString::fromStdString(db_.Path());
  library_.reads = {{GSM_OK, "one"}, {GSM_OK, kSentence}, {GSM_OK, "three"}, {GSM_OK, "four"}};
  monitor_.Timer2Timer();
  // The file goes away just after a poll's reconnect: the connection is left closed.
  ASSERT_TRUE(QFile::rename(path, path + ".away"));
  // The test's own Reconnect fails while the file is away, so the store's connection stays closed.
  EXPECT_THROW(store_.Reconnect(), DatabaseError);
  // Each poll tries the file again, shows the database's own error, and still puts the position first.
  monitor_.Timer2Timer();
  EXPECT_EQ(alarm_.plays, 1);
  EXPECT_TRUE(PageShows("55.752057", "37.618650"));
  monitor_.Timer2Timer();
  ASSERT_FALSE(view_.errors.empty());
  for (const std::string& error : view_.errors)
    EXPECT_NE(error.find("Baza.mdb"), std::string::npos) << error;
  ASSERT_TRUE(QFile::rename(path + ".away", path));
  const size_t errors = view_.errors.size();
  monitor_.Timer2Timer();
  // Once the file is back, the poll stores the held readings with no new error, and arhiv receives
  // them in their read order.
  EXPECT_EQ(view_.errors.size(), errors);
  std::vector<std::string> journal;
  for (const auto& row : db_.Rows("arhiv"))
    journal.push_back(row.sms);
  EXPECT_EQ(journal, (std::vector<std::string>{"one\r\n", kSentence + "\r\n", "three\r\n", "four\r\n"}));
  // sms ends with the last of the four readings.
  EXPECT_EQ(db_.Rows("sms")[0].sms, "four\r\n");
}

// Reopening prefers the start-up port when it is listed again, and otherwise takes the highest
// port found. GSM_ERR_BUSY and GSM_ERR_FINAL_NOTINIT cause no scan and no open.
TEST_F(MonitorTest, APollThatFindsThePortClosedScansAndOpensThePortAgainAndTheNextPollReads) {
  const std::string notOpen = "Gsm_ReadFromMemory: GSM_ERR_PORT_NOT_OPEN";
  const struct {
    const char* name;
    uint32_t startMask;
    int32_t readResult;
    uint32_t pollMask;
    std::vector<std::string> log;
    std::vector<int32_t> opened;
  } cases[] = {
      {"the start-up port is back",
       (1u << 2) | (1u << 6),
       GSM_ERR_PORT_NOT_OPEN,
       (1u << 2) | (1u << 6),
       {notOpen, "Gsm_ScanSerialPorts: COM3,COM7", "Gsm_Open: GSM_OK"},
       {7, 7}},
      {"the start-up port is back below a new one",
       1u << 2,
       GSM_ERR_PORT_NOT_OPEN,
       (1u << 2) | (1u << 8),
       {notOpen, "Gsm_ScanSerialPorts: COM3,COM9", "Gsm_Open: GSM_OK"},
       {3, 3}},
      {"the start-up port is gone: the highest found",
       1u << 6,
       GSM_ERR_PORT_NOT_OPEN,
       (1u << 1) | (1u << 4),
       {notOpen, "Gsm_ScanSerialPorts: COM2,COM5", "Gsm_Open: GSM_OK"},
       {7, 5}},
      {"no port at start-up, one plugged in since",
       0,
       GSM_ERR_PORT_NOT_OPEN,
       1u << 3,
       {notOpen, "Gsm_ScanSerialPorts: COM4", "Gsm_Open: GSM_OK"},
       {4}},
      {"no port found",
       1u << 6,
       GSM_ERR_PORT_NOT_OPEN,
       0,
       {notOpen, "Gsm_ScanSerialPorts: ", "Не выбран порт"},
       {7}},
      {"the port list cannot be read",
       1u << 6,
       GSM_ERR_PORT_NOT_OPEN,
       0x80000000u,
       {notOpen, "Gsm_ScanSerialPorts: GSM_ERR_API_RegOpenKeyEx/GSM_ERR_API_RegEnumValue"},
       {7}},
      {"a busy modem is not opened again",
       1u << 6,
       GSM_ERR_BUSY,
       1u << 6,
       {"Gsm_ReadFromMemory: GSM_ERR_BUSY"},
       {7}},
      {"nor is a library without its core",
       1u << 6,
       GSM_ERR_FINAL_NOTINIT,
       1u << 6,
       {"Gsm_ReadFromMemory: GSM_ERR_FINAL_NOTINIT"},
       {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGsmLibrary library;
    library.scanMask = c.startMask;
    FakeView view;
    FakeAlarm alarm;
    Monitor monitor(view, library, store_, alarm, pagePath_);
    monitor.FormCreate();
    // Taken after FormCreate, so only the poll's scan is counted.
    const int scans = library.scanCount;
    library.scanMask = c.pollMask;
    // This poll uses the first read. The "ALARM 1" read is left for the second poll.
    library.reads = {{c.readResult, ""}, {GSM_OK, "ALARM 1"}};
    monitor.Timer2Timer();
    EXPECT_EQ(view.log, c.log);
    EXPECT_EQ(library.opened, c.opened);
    EXPECT_EQ(library.scanCount, scans + (c.readResult == GSM_ERR_PORT_NOT_OPEN ? 1 : 0));
    // The poll stores its reading; the lines of the port come after it.
    EXPECT_EQ(db_.Rows("sms")[0].sms, c.log[0] + "\r\n");
    // A reopen does not set up the alarm again.
    EXPECT_EQ(alarm.opens, 1);
    monitor.Timer2Timer();
    // The second poll logs only its reading. No scan or open follows, because the port is open.
    EXPECT_EQ(view.log, std::vector<std::string>{"ALARM 1"});
    EXPECT_EQ(library.opened, c.opened);
    EXPECT_TRUE(view.errors.empty());
  }
}

// A database that refuses every reading, and with reconnectFails every reconnect too.
class FailingStore final : public ReadingStore {
 public:
  // When set, every Reconnect throws as well.
  bool reconnectFails = false;
  // Counts Reconnect calls, so a test can see that a poll reconnects after Store has thrown.
  int reconnects = 0;
  void Store(const std::string&) override { throw DatabaseError("database is locked"); }
  void Reconnect() override {
    ++reconnects;
    if (reconnectFails) throw DatabaseError("unable to open database file");
  }
};

TEST_F(MonitorTest, APollReconnectsTheDatabaseEvenWhenItsReadingCouldNotBeStored) {
  FailingStore store;
  Monitor monitor(view_, library_, store, alarm_, pagePath_);
  monitor.Timer2Timer();
  EXPECT_EQ(view_.errors, std::vector<std::string>{"database is locked"});
  // No FormCreate is run. The single poll shows Store's error, and Reconnect still runs once after
  // it.
  EXPECT_EQ(store.reconnects, 1);
}

TEST_F(MonitorTest, TheModemIsOpenedAgainWhateverTheDatabaseGivesAndAFailedOpenIsTriedAtTheNextPoll) {
  FailingStore store;
  store.reconnectFails = true;
  library_.scanMask = 1u << 6;
  Monitor monitor(view_, library_, store, alarm_, pagePath_);
  monitor.FormCreate();
  library_.openResult = GSM_ERR_OPEN;
  library_.reads = {{GSM_ERR_PORT_NOT_OPEN, ""}, {GSM_ERR_PORT_NOT_OPEN, ""}};
  monitor.Timer2Timer();
  EXPECT_EQ(Log().back(), "Gsm_Open: GSM_ERR_OPEN");
  // Both database errors are shown, Store's first, then Reconnect's, and neither stops the modem
  // from being opened again.
  EXPECT_EQ(view_.errors, (std::vector<std::string>{"database is locked", "unable to open database file"}));
  monitor.Timer2Timer();
  // Three opens: at start-up, the failed reopen, and the next poll's retry of it.
  EXPECT_EQ(library_.opened, (std::vector<int32_t>{7, 7, 7}));
}

TEST_F(MonitorTest, TheReadButtonStoresAndSoundsButLeavesThePositionAndTheMap) {
  library_.reads = {{GSM_OK, kSentence}};
  monitor_.Button1Click();
  EXPECT_EQ(alarm_.plays, 1);
  // The latitude keeps its start value and no navigation happens. Only a poll moves the boxes and
  // the map.
  EXPECT_EQ(view_.latitude, "55.753709");
  EXPECT_TRUE(view_.navigations.empty());
  EXPECT_EQ(db_.Rows("arhiv").size(), 1u);
}

TEST_F(MonitorTest, APollReadOrDeleteArrivingWhileALibraryCallWaitsIsSkipped) {
  library_.reads = {{GSM_OK, "first"}, {GSM_OK, "second"}};
  // The handlers called here arrive while the read is still running. Each one returns without
  // calling the library.
  library_.duringRead = [&] {
    monitor_.Timer2Timer();
    monitor_.Button1Click();
    monitor_.DeleteMessageBtnClick();
  };
  monitor_.Timer2Timer();
  // One read, no delete and one journal row: none of the nested calls did any work.
  EXPECT_EQ(library_.readCount, 1);
  EXPECT_TRUE(library_.deleted.empty());
  EXPECT_EQ(db_.Rows("arhiv").size(), 1u);

  // Once the call has returned, the next tick polls again.
  library_.duringRead = nullptr;
  // With the read finished, the next tick polls again.
  monitor_.Timer2Timer();
  EXPECT_EQ(library_.readCount, 2);
  EXPECT_EQ(Log(), std::vector<std::string>{"second"});
}

TEST_F(MonitorTest, TheDeleteButtonLogsTheDeleteAndTheMemoryStatus) {
  // A delete that fails logs only its own line. A memory type of -1 gives ": НЕ существует" with
  // no memory name before it. After a successful delete the memory status is logged, with the
  // index and the total of -1 shown as unsigned.
  const struct {
    int memType;
    int index;
    int32_t deleteResult;
    int32_t statusResult;
    std::vector<std::string> log;
  } cases[] = {
      {-1, 0, GSM_ERR_BUSY, GSM_OK, {"Gsm_DeleteMessage: GSM_ERR_BUSY"}},
      {-1, 0, GSM_ERR_NO_MEM, GSM_OK, {": НЕ существует"}},
      {0, 5, GSM_OK, GSM_OK, {"[5]: удалено", "Память СИМ-карты: всего 4294967295, исп.: 3"}},
      {1, -1, GSM_OK, GSM_ERR_NO_MEM, {"[4294967295]: удалено", "Память аппарата: НЕ существует"}},
      {2, 0, GSM_OK, GSM_ERR_PORT_NOT_OPEN, {"[0]: удалено", "Gsm_MemoryStatus: GSM_ERR_PORT_NOT_OPEN"}},
  };
  library_.used = 3;
  library_.total = -1;
  for (const auto& c : cases) {
    view_.log.clear();
    view_.memTypeIndex = c.memType;
    view_.messIndex = c.index;
    library_.deleteResult = c.deleteResult;
    library_.statusResult = c.statusResult;
    monitor_.DeleteMessageBtnClick();
    EXPECT_EQ(Log(), c.log);
    // The delete is attempted, with the view's type and index, even when it fails.
    EXPECT_EQ(library_.deleted.back(), std::make_pair(c.memType, c.index));
  }
}

TEST_F(MonitorTest, OnlyANumberTypedIntoABoxEntersThePage) {
  view_.latitude = "12.5";
  monitor_.Button2Click();
  // Only the latitude box was changed. The longitude keeps its start value.
  EXPECT_TRUE(PageShows("12.5", "37.619867"));
  view_.latitude = "1),zoom:1});alert(document.cookie);//";
  view_.longitude = "east";
  monitor_.Button2Click();
  // Both boxes are rejected, so the page keeps the last accepted pair and no part of the typed
  // text appears in it.
  EXPECT_TRUE(PageShows("12.5", "37.619867"));
  EXPECT_EQ(PageFile().find("alert"), std::string::npos);
  // PageText returns the same text that was written to the file.
  EXPECT_EQ(monitor_.PageText(), PageFile());
}

TEST_F(MonitorTest, TheMapKeyEntersThePageOnlyWhenItIsClean) {
  view_.key = "AIza-Good_Key0";
  monitor_.Button2Click();
  // An accepted key ends the script address line, followed by the closing quote and CR LF.
  EXPECT_NE(PageFile().find("js?key=AIza-Good_Key0\"\r\n"), std::string::npos);
  view_.key = "x\"></script><script>alert(1)</script>";
  monitor_.Button2Click();
  // A rejected key leaves an empty key= in the page and does not stop the page from being written.
  EXPECT_NE(PageFile().find("js?key=\"\r\n"), std::string::npos);
}

TEST(DatabasePathTest, TheProgramFoldersFileWhenItIsThereElseTheCurrentDirectorys) {
  QTemporaryDir program;
  QTemporaryDir current;
  const std::string programFolder = program.path().toStdString();
  const std::string currentFolder = current.path().toStdString();
  // With no Baza.mdb in the program folder, the current folder's path is returned, whether or not
  // a file exists there.
  EXPECT_EQ(DatabasePath(programFolder, currentFolder), currentFolder + "/Baza.mdb");
  test::CreateDatabase(programFolder + "/Baza.mdb");
  EXPECT_EQ(DatabasePath(programFolder, currentFolder), programFolder + "/Baza.mdb");
}

}  // namespace
}  // namespace kordan
