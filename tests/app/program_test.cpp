// The program's run on its forms: each way out sets aside the readings the database refused, and the next
// start stores them.
#include "app/program.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QTimer>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "app/pending_file.h"
#include "app/quit_on_signals.h"
#include "app/reading_store.h"
#include "tests/app/support/fake_gsm_library.h"
#include "tests/app/support/fake_view.h"
#include "tests/app/support/offline_web.h"
#include "tests/app/support/test_database.h"
#include "tests/app/support/wait_until.h"
#include "tests/app/support/window_system.h"

namespace kordan {
namespace {

struct WayOut {
  const char* name;
  std::function<void(Form1&)> take;
};

void PrintTo(const WayOut& way, std::ostream* os) {
  *os << way.name;
}

class ProgramTest : public testing::TestWithParam<WayOut> {
 protected:
  static void SetUpTestSuite() { test::KeepWebOffline(); }
  // A run started with nohup would keep SIGHUP ignored, and that way out closed.
  void SetUp() override { formerHangUp_ = std::signal(SIGHUP, SIG_DFL); }
  void TearDown() override { std::signal(SIGHUP, formerHangUp_); }

  // Runs the program until a way out ends it; the body runs at the first turn of its event loop.
  int Run(const std::function<void(Form1&)>& body) {
    Form1Options options;
    options.databasePath = db_.Path();
    options.pagePath = db_.Folder() + "/ZEFMaps.html";
    options.alarm = &alarm_;
    options.onError = [this](const QString& message) { errors_.push_back(message.toStdString()); };
    // A program that a way out did not end would run until this deadline.
    const test::LoopDeadline deadline(20000);
    return RunForms(library_, options, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form1 = qobject_cast<Form1*>(widget)) body(*form1);
      }
    });
  }

  void Poll(Form1& form1, const std::string& text) {
    library_.reads.push_back({GSM_OK, text});
    form1.Logic().Timer2Timer();
  }

  QString Path() const { return QString::fromStdString(db_.Path()); }

  test::TestDatabase db_;
  test::FakeGsmLibrary library_;
  test::FakeAlarm alarm_;
  std::vector<std::string> errors_;
  sighandler_t formerHangUp_ = SIG_DFL;
};

TEST_P(ProgramTest, ReadingsTheDatabaseRefusedAreSetAsideAtTheEndAndStoredAtTheNextStart) {
  EXPECT_EQ(Run([&](Form1& form1) {
              ASSERT_TRUE(QFile::rename(Path(), Path() + ".away"));
              Poll(form1, "one");
              Poll(form1, "two\r\nline two");
              GetParam().take(form1);
            }),
            0);
  ASSERT_EQ(errors_.size(), 4u);  // each poll's store and reconnect
  const std::vector<KeptReading> pending =
      PendingFile(db_.Path() + kPendingSuffix).Read(kKeptReadingsLimit, {}).readings;
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].text, "one\r\n");
  EXPECT_EQ(pending[1].text, "two\r\nline two\r\n");
  EXPECT_LE(pending[0].at, pending[1].at);

  ASSERT_TRUE(QFile::rename(Path() + ".away", Path()));
  errors_.clear();
  EXPECT_EQ(Run([&](Form1& form1) { GetParam().take(form1); }), 0);
  EXPECT_EQ(errors_, std::vector<std::string>{});
  const auto journal = db_.Rows("arhiv");
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].sms, "one\r\n");
  EXPECT_EQ(journal[1].sms, "two\r\nline two\r\n");
  EXPECT_EQ(journal[1].time, OleTime(pending[1].at.time()));
  EXPECT_FALSE(QFile::exists(Path() + kPendingSuffix));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ProgramTest,
    testing::Values(WayOut{"TheMainWindowClosed",
                           [](Form1& form1) { test::CloseThroughWindowSystem(form1); }},
                    WayOut{"CloseAll", [](Form1& form1) { form1.findChild<QAction*>("N6")->trigger(); }},
                    WayOut{"Sigterm", [](Form1&) { std::raise(SIGTERM); }},
                    WayOut{"Sigint", [](Form1&) { std::raise(SIGINT); }},
                    WayOut{"Sighup", [](Form1&) { std::raise(SIGHUP); }}),
    [](const testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

// While the forms are built the event queue may be served (the library serves it in its calls) before the
// event loop runs, when a request to quit would be dropped.
TEST(QuitOnSignalsTest, ASignalBeforeTheEventLoopRunsEndsItAtItsStart) {
  QuitOnSignals quitOnSignals;
  std::raise(SIGTERM);
  QCoreApplication::processEvents();
  QTimer::singleShot(0, &quitOnSignals, &QuitOnSignals::Listen);
  const test::LoopDeadline deadline(20000);
  EXPECT_EQ(QApplication::exec(), 0);
}

// Started with nohup, the program is meant to outlive its terminal.
TEST(QuitOnSignalsTest, ASighupIgnoredFromTheStartStaysIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction former {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &former), 0);
  {
    QuitOnSignals quitOnSignals;
    struct sigaction current {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
  }
  ::sigaction(SIGHUP, &former, nullptr);
}

}  // namespace
}  // namespace kordan
