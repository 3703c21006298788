// Kordan's logic on the real library, against the scripted modem on a pseudo-terminal.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <optional>

#include "app/gsm_library.h"
#include "app/monitor.h"
#include "app/reading_store.h"
#include "tests/app/support/fake_view.h"
#include "tests/app/support/test_database.h"
#include "tests/app/support/wait_until.h"
#include "tests/support/scripted_modem.h"

namespace kordan {
namespace {

constexpr uint32_t kPort = 3;
const std::string kSentence = "$GPRMC,123519.0,A,5545.1234,N,03737.1190,E,000.0,000.0,170324,,,A*6A";

bool WaitForModemReady() {
  return test::WaitUntil([] { return Gsm_IsModemReady() == GSM_OK; });
}

class EndToEndTest : public testing::Test {
 protected:
  // The program never finalises the library; each test here starts again from a library without a core.
  void TearDown() override { Gsm_Finalization(); }
};

TEST_F(EndToEndTest, APositionMessageAtIndexZeroMovesTheBoxesTheJournalAndThePage) {
  gsm::test::ScriptedModem modem(kPort);
  modem.SetFirstIndex(0);
  ASSERT_TRUE(modem.StoreDeliver("SM", 0, "+79161234567", kSentence));

  test::TestDatabase db;
  QTemporaryDir pageDir;
  const std::string pagePath = pageDir.filePath("ZEFMaps.html").toStdString();
  test::FakeView view;
  test::FakeAlarm alarm;
  SqlReadingStore store(db.Path());
  std::unique_ptr<GsmLibrary> library = BindGsmLibrary();
  Monitor monitor(view, *library, store, alarm, pagePath);

  monitor.FormCreate();
  ASSERT_FALSE(view.log.empty());
  EXPECT_EQ(view.log.back(), "Gsm_Open: GSM_OK");
  EXPECT_EQ(view.SelectedPort(), std::optional<int>(kPort));
  ASSERT_TRUE(WaitForModemReady());

  monitor.Timer2Timer();
  EXPECT_EQ(view.log, std::vector<std::string>{kSentence});
  EXPECT_TRUE(view.errors.empty());
  EXPECT_EQ(view.latitude, "55.752057");
  EXPECT_EQ(view.longitude, "37.618650");
  EXPECT_EQ(alarm.plays, 1);
  const auto sms = db.Rows("sms");
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_EQ(sms[0].sms, kSentence + "\r\n");
  const auto arhiv = db.Rows("arhiv");
  ASSERT_EQ(arhiv.size(), 1u);
  EXPECT_EQ(arhiv[0].sms, kSentence + "\r\n");
  QFile page(QString::fromStdString(pagePath));
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  EXPECT_TRUE(page.readAll().contains("google.maps.LatLng(55.752057,37.618650), zoom: 10"));
  EXPECT_EQ(view.navigations.size(), 2u);  // start-up and the position
}

TEST_F(EndToEndTest, AModemPluggedInAgainIsOpenedByThePollThatFindsItsPortClosedAndTheNextPollReads) {
  std::optional<gsm::test::ScriptedModem> modem(std::in_place, kPort);
  test::TestDatabase db;
  QTemporaryDir pageDir;
  test::FakeView view;
  test::FakeAlarm alarm;
  SqlReadingStore store(db.Path());
  std::unique_ptr<GsmLibrary> library = BindGsmLibrary();
  Monitor monitor(view, *library, store, alarm, pageDir.filePath("ZEFMaps.html").toStdString());
  monitor.FormCreate();
  ASSERT_TRUE(WaitForModemReady());

  modem->HangUp();
  ASSERT_TRUE(test::WaitUntil([] { return Gsm_IsPortOpen() == GSM_ERR_PORT_NOT_OPEN; }));
  // Plugged in again under the same number, with a position waiting.
  modem.reset();
  modem.emplace(kPort);
  modem->SetFirstIndex(0);
  ASSERT_TRUE(modem->StoreDeliver("SM", 0, "+79161234567", kSentence));

  monitor.Timer2Timer();
  EXPECT_EQ(view.log, (std::vector<std::string>{"Gsm_ReadFromMemory: GSM_ERR_PORT_NOT_OPEN",
                                                "Gsm_ScanSerialPorts: COM3", "Gsm_Open: GSM_OK"}));
  ASSERT_TRUE(WaitForModemReady());
  monitor.Timer2Timer();
  EXPECT_EQ(view.log, std::vector<std::string>{kSentence});
  EXPECT_EQ(alarm.plays, 1);
  EXPECT_TRUE(view.errors.empty());
  const auto journal = db.Rows("arhiv");
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1].sms, kSentence + "\r\n");
}

}  // namespace
}  // namespace kordan
