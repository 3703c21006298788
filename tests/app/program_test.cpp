// The program's run on its forms: a reading the database refused is set aside whatever ends the program, and
// the next start stores it.
#include "app/program.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QProcess>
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

class ProgramRunTest : public testing::Test {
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

class ProgramTest : public ProgramRunTest, public testing::WithParamInterface<WayOut> {};

TEST_P(ProgramTest, ReadingsTheDatabaseRefusedAreSetAsideAndStoredAtTheNextStart) {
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

// How a run of the program in a process of its own ends, after a poll whose reading the database refused.
struct ProcessEnd {
  const char* name;
  const char* way;
  QProcess::ExitStatus status;
  int code;
};

void PrintTo(const ProcessEnd& end, std::ostream* os) {
  *os << end.name;
}

class ProcessEndTest : public ProgramRunTest, public testing::WithParamInterface<ProcessEnd> {};

TEST_P(ProcessEndTest, TheRefusedReadingIsStoredOnceWithItsTimeAtTheNextStart) {
  const ProcessEnd& end = GetParam();
  const QDateTime before = QDateTime::currentDateTime();
  QProcess program;
  program.setProcessChannelMode(QProcess::MergedChannels);
  program.start(QStringLiteral(KORDAN_ONE_POLL_PROGRAM), {Path(), QString::fromLatin1(end.way)});
  ASSERT_TRUE(program.waitForFinished(120000));
  const QDateTime after = QDateTime::currentDateTime();
  const std::string output = program.readAll().toStdString();
  EXPECT_EQ(program.exitStatus(), end.status) << output;
  if (end.status == QProcess::NormalExit) {
    EXPECT_EQ(program.exitCode(), end.code) << output;
  }

  const std::vector<KeptReading> pending =
      PendingFile(db_.Path() + kPendingSuffix).Read(kKeptReadingsLimit, {}).readings;
  ASSERT_EQ(pending.size(), 1u) << output;
  EXPECT_EQ(pending[0].text, "reading\r\n");
  EXPECT_LE(before, pending[0].at);
  EXPECT_LE(pending[0].at, after);

  ASSERT_TRUE(QFile::rename(Path() + ".away", Path()));
  EXPECT_EQ(Run([&](Form1& form1) { test::CloseThroughWindowSystem(form1); }), 0);
  EXPECT_EQ(errors_, std::vector<std::string>{});
  const auto journal = db_.Rows("arhiv");
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].sms, "reading\r\n");
  EXPECT_EQ(journal[0].data, OleDate(pending[0].at.date()));
  EXPECT_DOUBLE_EQ(journal[0].time, OleTime(pending[0].at.time()));
  EXPECT_FALSE(QFile::exists(Path() + kPendingSuffix));
}

INSTANTIATE_TEST_SUITE_P(Ends, ProcessEndTest,
                         testing::Values(
                             // As Qt's platform plugin ends the process when the display goes.
                             ProcessEnd{"TheDisplayGone", "exit", QProcess::NormalExit, 1},
                             ProcessEnd{"Sigkill", "kill", QProcess::CrashExit, 0},
                             // The reading was set aside at the poll: the end adds nothing twice.
                             ProcessEnd{"ItsOwnWayOut", "quit", QProcess::NormalExit, 0}),
                         [](const testing::TestParamInfo<ProcessEnd>& info) {
                           return std::string(info.param.name);
                         });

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
