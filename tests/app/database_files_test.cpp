// "Baza.mdb" handled as users handle a one-file database while the program runs, between two polls: copied
// as a backup, moved away for a new journal, replaced by a saved one, or made anew by the run script.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/forms.h"
#include "tests/app/support/fake_gsm_library.h"
#include "tests/app/support/fake_view.h"
#include "tests/app/support/offline_web.h"
#include "tests/app/support/test_database.h"

namespace kordan {
namespace {

using test::CheckFile;
using test::FileCheck;

class DatabaseFilesTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { test::KeepWebOffline(); }

  // The program with its three connections open: the main window's, the journal's and the report's.
  std::unique_ptr<Forms> Start() {
    Form1Options options;
    options.databasePath = db_.Path();
    options.pagePath = Beside("ZEFMaps.html");
    options.alarm = &alarm_;
    options.onError = [this](const QString& message) { errors_.push_back(message.toStdString()); };
    return std::make_unique<Forms>(library_, options);
  }

  void Poll(Forms& forms, const std::string& text) {
    library_.reads.push_back({GSM_OK, text});
    forms.form1->Logic().Timer2Timer();
  }

  std::string Beside(const char* name) const { return db_.Folder() + "/" + name; }
  QString Path() const { return QString::fromStdString(db_.Path()); }

  // A file that is whole, with its one sms row and the journal rows given.
  static FileCheck Whole(int arhivRows) { return {"ok", 1, arhivRows}; }
  // The journal files of any mode beside the path.
  std::vector<std::string> JournalFilesLeft() const {
    std::vector<std::string> left;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      if (QFile::exists(Path() + suffix)) left.push_back(suffix);
    }
    return left;
  }

  test::TestDatabase db_;
  test::FakeGsmLibrary library_;
  test::FakeAlarm alarm_;
  std::vector<std::string> errors_;
};

TEST_F(DatabaseFilesTest, ACopyTakenBetweenPollsHoldsEveryReadingStoredSoFar) {
  auto forms = Start();
  Poll(*forms, "one");
  Poll(*forms, "two");
  ASSERT_TRUE(QFile::copy(Path(), QString::fromStdString(Beside("backup.mdb"))));
  Poll(*forms, "three");
  EXPECT_EQ(CheckFile(Beside("backup.mdb")), Whole(2));
  EXPECT_EQ(CheckFile(db_.Path()), Whole(3));
  EXPECT_EQ(errors_, std::vector<std::string>{});
}

TEST_F(DatabaseFilesTest, AFileMovedAwayTakesEveryReadingAndTheNewFileGetsTheNextOnes) {
  auto forms = Start();
  Poll(*forms, "one");
  Poll(*forms, "two");
  ASSERT_TRUE(QFile::rename(Path(), QString::fromStdString(Beside("archive.mdb"))));
  test::CreateDatabase(db_.Path());
  Poll(*forms, "three");
  EXPECT_EQ(CheckFile(Beside("archive.mdb")), Whole(2));
  EXPECT_EQ(CheckFile(db_.Path()), Whole(1));
  EXPECT_EQ(db_.Rows("arhiv")[0].sms, "three\r\n");
  EXPECT_EQ(errors_, std::vector<std::string>{});
}

TEST_F(DatabaseFilesTest, ASavedJournalMovedOverTheFileTakesTheNextReadingAndBothFilesStayWhole) {
  auto forms = Start();
  Poll(*forms, "one");
  Poll(*forms, "two");
  ASSERT_TRUE(QFile::copy(Path(), QString::fromStdString(Beside("saved.mdb"))));
  Poll(*forms, "three");
  Poll(*forms, "four");
  // A second name keeps the replaced file to be looked at; the program's connections still hold it open.
  ASSERT_EQ(::link(db_.Path().c_str(), Beside("replaced.mdb").c_str()), 0);
  ASSERT_EQ(::rename(Beside("saved.mdb").c_str(), db_.Path().c_str()), 0);
  Poll(*forms, "five");
  EXPECT_EQ(CheckFile(db_.Path()), Whole(3));
  EXPECT_EQ(CheckFile(Beside("replaced.mdb")), Whole(4));
  // The program starts again on the file now in place.
  forms.reset();
  forms = Start();
  Poll(*forms, "six");
  forms.reset();
  EXPECT_EQ(CheckFile(db_.Path()), Whole(4));
  std::vector<std::string> journal;
  for (const auto& row : db_.Rows("arhiv"))
    journal.push_back(row.sms);
  EXPECT_EQ(journal, (std::vector<std::string>{"one\r\n", "two\r\n", "five\r\n", "six\r\n"}));
  EXPECT_EQ(errors_, std::vector<std::string>{});
  EXPECT_EQ(JournalFilesLeft(), std::vector<std::string>{});
}

struct EarlierRun {
  const char* name;
  void (*kill)(const std::string& path, const std::vector<std::string>& texts);
  // The earlier file, moved away without its journal files: in WAL mode it lacks the rows only in its log.
  FileCheck movedAway;
};

void PrintTo(const EarlierRun& run, std::ostream* os) {
  *os << run.name;
}

class NewDatabaseTest : public DatabaseFilesTest, public testing::WithParamInterface<EarlierRun> {};

// A database made anew by the run script where an earlier run was killed and its file moved away: its
// journal files are still beside the path, and the database engine would take them for the new file's own.
TEST_P(NewDatabaseTest, FromTheRunScriptStartsEmptyWhateverJournalFilesWereLeftBeside) {
  GetParam().kill(db_.Path(), {"old one", "old two"});
  ASSERT_NE(JournalFilesLeft(), std::vector<std::string>{});
  ASSERT_TRUE(QFile::rename(Path(), QString::fromStdString(Beside("old.mdb"))));
  QProcess script;
  script.start(QStringLiteral("bash"),
               {QStringLiteral(KORDAN_MAKE_DATABASE_SCRIPT), QString::fromStdString(db_.Folder())});
  ASSERT_TRUE(script.waitForFinished(60000));
  ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
  EXPECT_EQ(JournalFilesLeft(), std::vector<std::string>{});
  auto forms = Start();
  Poll(*forms, "new");
  forms.reset();
  EXPECT_EQ(CheckFile(db_.Path()), Whole(1));
  EXPECT_EQ(db_.Rows("arhiv")[0].sms, "new\r\n");
  EXPECT_EQ(CheckFile(Beside("old.mdb")), GetParam().movedAway);
  EXPECT_EQ(errors_, std::vector<std::string>{});
}

const EarlierRun kEarlierRuns[] = {
    {"InWalMode", &test::KillInWalMode, {"ok", 0, 0}},
    {"InRollbackMode", &test::KillInRollbackMode, {"ok", 0, 2}},
};
INSTANTIATE_TEST_SUITE_P(Killed, NewDatabaseTest, testing::ValuesIn(kEarlierRuns),
                         [](const testing::TestParamInfo<EarlierRun>& info) { return info.param.name; });

}  // namespace
}  // namespace kordan
