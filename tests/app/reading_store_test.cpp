/*
 * Tests a SQLite-backed store that writes text readings into the "arhiv" journal and the "sms"
 * table. When the database refuses a reading, the store keeps it: in a "<database>.pending" file
 * beside the database, or in memory when that file cannot be written. Each test gets a fresh
 * TestDatabase and a fixture clock that hands out times a minute apart. It then makes the store
 * fail by moving, replacing or deleting the file, holding a write lock, adding a trigger or
 * limiting file size. Afterwards it checks the journal, the pending file, KeptCount and the lines
 * passed to OnLog. StorePending runs at a start and StoreOrSetAside at an end.
 */
#include "app/reading_store.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tests/app/support/test_database.h"

namespace kordan {
namespace {

using test::TestDatabase;

// Thirty seconds before midnight, so reading 1 falls at 00:00:30 on 18 March; the log test relies
// on both dates.
const QDateTime kFirstReading(QDate(2024, 3, 17), QTime(23, 59, 30));

// Writes while holding the file's own lock, as a store would, to seed a pending file that another
// run left behind.
void WritePending(const std::string& path, const std::deque<KeptReading>& readings) {
  PendingFile file(path);
  file.Write(file.Lock(), readings);
}

// While it lives, no file the process writes grows beyond a few bytes, as on a full disk.
class NoRoomOnDisk {
 public:
  // Ignoring SIGXFSZ before lowering the soft limit makes a write past 16 bytes fail with an error
  // instead of killing the test process; the hard limit stays as it was.
  NoRoomOnDisk() {
    ::getrlimit(RLIMIT_FSIZE, &former_);
    struct rlimit small = former_;
    small.rlim_cur = 16;
    formerHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  // The limit is raised before the default handler returns, so no write can hit the small limit
  // with the signal live.
  ~NoRoomOnDisk() {
    ::setrlimit(RLIMIT_FSIZE, &former_);
    std::signal(SIGXFSZ, formerHandler_);
  }
  // Copying is deleted so the former limit and handler are restored exactly once.
  NoRoomOnDisk(const NoRoomOnDisk&) = delete;
  NoRoomOnDisk& operator=(const NoRoomOnDisk&) = delete;

 private:
  // Limits and handler in force before construction, restored by the destructor.
  struct rlimit former_ {};
  sighandler_t formerHandler_ = SIG_DFL;
};

// Each reading a minute after the one before, the second across midnight.
class ReadingStoreTest : public testing::Test {
 protected:
  // Every store made from this fixture shares readings_, so the n-th call across all of them,
  // counting from 0, gets ReadingTime(n). Two stores in one test therefore get times in the order
  // their calls come.
  SqlReadingStore::Clock Clock() {
    return [this] { return kFirstReading.addSecs(60 * readings_++); };
  }
  // For example, ReadingTime(2) is 00:01:30 on 18 March.
  static QDateTime ReadingTime(int n) { return kFirstReading.addSecs(60 * n); }

  // Texts of the journal rows in rowid order, that is, in insertion order.
  std::vector<std::string> Journal() const {
    std::vector<std::string> texts;
    for (const auto& row : db_.Rows("arhiv"))
      texts.push_back(row.sms);
    return texts;
  }
  // The journal holds the texts, the n-th with the date and time of the n-th reading.
  void ExpectJournalAtReadingTimes(const std::vector<std::string>& texts) const {
    // A size mismatch returns from this helper only; the calling test goes on.
    const auto journal = db_.Rows("arhiv");
    ASSERT_EQ(journal.size(), texts.size());
    for (size_t n = 0; n < texts.size(); ++n) {
      SCOPED_TRACE(n);
      const QDateTime at = ReadingTime(static_cast<int>(n));
      EXPECT_EQ(journal[n].sms, texts[n]);
      // The date is compared as an OLE date number and the time as an OLE day fraction, so times
      // must match to the second.
      EXPECT_EQ(journal[n].data, OleDate(at.date()));
      EXPECT_DOUBLE_EQ(journal[n].time, OleTime(at.time()));
    }
  }
  // Moves the file away, as a user would, and back.
  void MoveAway() { ASSERT_TRUE(QFile::rename(Path(), Path() + ".away")); }
  // Fails if nothing is at "<path>.away", for example when a test already put a file back.
  void MoveBack() { ASSERT_TRUE(QFile::rename(Path() + ".away", Path())); }
  QString Path() const { return QString::fromStdString(db_.Path()); }
  // The pending file's name; log lines about it start with "Baza.mdb.pending".
  std::string PendingPath() const { return db_.Path() + ".pending"; }
  bool PendingThere() const { return QFile::exists(QString::fromStdString(PendingPath())); }
  // Reads at most kKeptReadingsLimit readings from the pending file, with their times.
  std::vector<KeptReading> SetAside() const {
    return PendingFile(PendingPath()).Read(kKeptReadingsLimit, {}).readings;
  }
  std::vector<std::string> SetAsideTexts() const {
    std::vector<std::string> texts;
    for (const KeptReading& reading : SetAside())
      texts.push_back(reading.text);
    return texts;
  }

  // A fresh database file per test in its own folder.
  TestDatabase db_;
  // Counts the clock's calls; it starts at 0, so the first reading gets kFirstReading.
  int readings_ = 0;
};

// One way a reconnect fails: junkInItsPlace puts a non-database file at the path, and error is a
// substring each error message must contain.
struct ReconnectFailure {
  const char* name;
  bool junkInItsPlace;
  const char* error;
};

// Lets gtest print a case by its name.
void PrintTo(const ReconnectFailure& failure, std::ostream* os) {
  *os << failure.name;
}

class FailedReconnectTest : public ReadingStoreTest, public testing::WithParamInterface<ReconnectFailure> {};

// After a failed Reconnect, the next Store tries again and fails with the database's own error.
// The refused "one" then goes in before "two" once the file is back.
TEST_P(FailedReconnectTest, IsTriedAgainAtTheNextStore) {
  const ReconnectFailure& c = GetParam();
  SqlReadingStore store(db_.Path(), Clock());
  MoveAway();
  if (c.junkInItsPlace) {
    QFile junk(Path());
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // SQLite opens a file of 4096 'x' bytes but rejects it on first use as not a database.
    junk.write(QByteArray(4096, 'x'));
  }
  // Both errors are the database's own, the store's not that of a closed connection.
  try {
    store.Reconnect();
    ADD_FAILURE() << "reconnected";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
  }
  try {
    store.Store("one");
    ADD_FAILURE() << "stored";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
  }
  if (c.junkInItsPlace) {
    // QFile::rename will not overwrite, so the junk must go before the file can move back.
    ASSERT_TRUE(QFile::remove(Path()));
  }
  MoveBack();
  EXPECT_NO_THROW(store.Store("two"));
  EXPECT_EQ(Journal(), (std::vector<std::string>{"one", "two"}));
}

// The third argument names each instance after ReconnectFailure::name.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedReconnectTest,
    testing::Values(ReconnectFailure{"TheFileIsGone", false, "Baza.mdb"},
                    ReconnectFailure{"TheFileInItsPlaceIsNotADatabase", true, "not a database"}),
    [](const testing::TestParamInfo<ReconnectFailure>& info) { return info.param.name; });

// A program that ends without its way out (the display gone, kill -9, a power cut) loses nothing.
TEST_F(ReadingStoreTest, RefusedReadingsAreSetAsideAtOnceAndStoredFirstInOrderWithTheirOwnTimesOnlyOnce) {
  {
    SqlReadingStore store(db_.Path(), Clock());
    MoveAway();
    // Reconnect fails first, so both Store calls below refuse without touching the file.
    EXPECT_THROW(store.Reconnect(), DatabaseError);
    EXPECT_THROW(store.Store("one\r\n"), DatabaseError);
    EXPECT_THROW(store.Store("two\r\n"), DatabaseError);
    // Both readings are in the pending file while the store still runs, each with the time of its
    // own call, so a crash now loses neither.
    EXPECT_EQ(SetAside(),
              (std::vector<KeptReading>{{ReadingTime(0), "one\r\n"}, {ReadingTime(1), "two\r\n"}}));
    // Set-aside readings are not held in memory.
    EXPECT_EQ(store.KeptCount(), 0u);
    MoveBack();
    // This Store first takes the set-aside readings in order, then "three", and then removes the
    // pending file.
    store.Store("three\r\n");
    EXPECT_FALSE(PendingThere());
    ExpectJournalAtReadingTimes({"one\r\n", "two\r\n", "three\r\n"});
    // Only the reading stored now reaches "sms"; the set-aside ones go to the journal alone.
    const auto sms = db_.Rows("sms");
    ASSERT_EQ(sms.size(), 1u);
    EXPECT_EQ(sms[0].sms, "three\r\n");
    EXPECT_EQ(sms[0].data, OleDate(ReadingTime(2).date()));
    // Nothing is kept, so nothing is set aside, and the next start's StorePending adds no
    // duplicate.
    store.StoreOrSetAside();
  }
  SqlReadingStore next(db_.Path(), Clock());
  next.StorePending();
  ExpectJournalAtReadingTimes({"one\r\n", "two\r\n", "three\r\n"});
}

// Between two polls the file is replaced or deleted while the connection still holds the old one open.
TEST_F(ReadingStoreTest, AReadingGoesToTheFileNowInPlaceNotToTheOneReplaced) {
  {
    SqlReadingStore store(db_.Path(), Clock());
    MoveAway();
    // The store's connection still has the original open; a copy now stands at the path.
    ASSERT_TRUE(QFile::copy(Path() + ".away", Path()));
    store.Store("one\r\n");
    EXPECT_EQ(Journal(), std::vector<std::string>{"one\r\n"});
  }
  // The replaced file is untouched: intact, with no rows in either table.
  EXPECT_EQ(test::CheckFile(db_.Path() + ".away"), (test::FileCheck{"ok", 0, 0}));
}

// A file that an earlier run left in WAL mode, killed with its newest readings still in the log.
TEST_F(ReadingStoreTest, AFileLeftInWalModeIsTakenOverWithTheReadingsOfItsLog) {
  // Leaves two readings committed only in the write-ahead log, as a killed process does.
  test::KillInWalMode(db_.Path(), {"old one", "old two"});
  {
    SqlReadingStore store(db_.Path(), Clock());
    store.Store("new\r\n");
    // The store takes the log into the file and leaves no -wal file behind.
    EXPECT_FALSE(QFile::exists(Path() + "-wal"));
  }
  // One "sms" row for "new" and three journal rows: the two from the log and the new one.
  EXPECT_EQ(test::CheckFile(db_.Path()), (test::FileCheck{"ok", 1, 3}));
  EXPECT_EQ(Journal(), (std::vector<std::string>{"old one", "old two", "new\r\n"}));
}

TEST_F(ReadingStoreTest, AReadingWhoseFileWasDeletedIsKeptAndStoredOnceTheFileIsBack) {
  SqlReadingStore store(db_.Path(), Clock());
  ASSERT_TRUE(QFile::copy(Path(), Path() + ".backup"));
  // With no file at the path, the next Store must fail rather than create an empty database.
  ASSERT_TRUE(QFile::remove(Path()));
  try {
    store.Store("one\r\n");
    ADD_FAILURE() << "stored with no file in place";
  } catch (const DatabaseError& e) {
    // The error names the database file.
    EXPECT_NE(std::string(e.what()).find("Baza.mdb"), std::string::npos) << e.what();
  }
  EXPECT_EQ(SetAsideTexts(), std::vector<std::string>{"one\r\n"});
  ASSERT_TRUE(QFile::copy(Path() + ".backup", Path()));
  store.Store("two\r\n");
  EXPECT_EQ(Journal(), (std::vector<std::string>{"one\r\n", "two\r\n"}));
}

// Another connection holds a write lock longer than the store will wait.
TEST_F(ReadingStoreTest, AWriteLockHeldBeyondTheBusyWaitKeepsTheReadingForTheNextStore) {
  SqlReadingStore store(db_.Path(), Clock());
  const QString holderName = QStringLiteral("holder");
  {
    QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holderName);
    holder.setDatabaseName(Path());
    ASSERT_TRUE(holder.open()) << holder.lastError().text().toStdString();
    QSqlQuery lock(holder);
    // BEGIN IMMEDIATE takes the write lock at once without writing anything.
    ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN IMMEDIATE"))) << lock.lastError().text().toStdString();
    try {
      store.Store("one\r\n");
      ADD_FAILURE() << "stored under another connection's write lock";
    } catch (const DatabaseError& e) {
      // The error reports the lock, and the reading is set aside.
      EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(lock.exec(QStringLiteral("COMMIT")));
    holder.close();
  }
  // The holder's QSqlDatabase went out of scope above; removeDatabase needs that first.
  QSqlDatabase::removeDatabase(holderName);
  store.Store("two\r\n");
  EXPECT_EQ(Journal(), (std::vector<std::string>{"one\r\n", "two\r\n"}));
}

// With a limit of 2, four refused readings leave the last two. Each of the two dropped readings,
// at 23:59:30 and 00:00:30, gets one log line with its own date and time and the count still kept,
// 2.
TEST_F(ReadingStoreTest, BeyondTheLimitTheOldestKeptReadingsAreDroppedWithALogLine) {
  SqlReadingStore store(db_.Path(), Clock(), 2);
  std::vector<std::string> log;
  store.OnLog = [&](const std::string& line) { log.push_back(line); };
  MoveAway();
  EXPECT_THROW(store.Reconnect(), DatabaseError);
  for (const char* text : {"one\r\n", "two\r\n", "three\r\n", "four\r\n"})
    EXPECT_THROW(store.Store(text), DatabaseError);
  EXPECT_EQ(SetAsideTexts(), (std::vector<std::string>{"three\r\n", "four\r\n"}));
  EXPECT_EQ(log, (std::vector<std::string>{
                     "Потеряно показание от 17.03.2024 23:59:30: база недоступна, несохранённых уже 2",
                     "Потеряно показание от 18.03.2024 00:00:30: база недоступна, несохранённых уже 2"}));
  MoveBack();
  store.Store("five\r\n");
  EXPECT_EQ(Journal(), (std::vector<std::string>{"three\r\n", "four\r\n", "five\r\n"}));
  // Storing again after the database is back adds no further log line.
  EXPECT_EQ(log.size(), 2u);
}

// The program ends with readings the database refused, and starts again.
TEST_F(ReadingStoreTest, ReadingsLeftSetAsideAtTheEndAreStoredFirstAtTheNextStartWithTheirOwnTimes) {
  {
    SqlReadingStore store(db_.Path(), Clock());
    MoveAway();
    EXPECT_THROW(store.Store("one\r\n"), DatabaseError);
    // A text with CRLF line breaks inside must come back from the pending file whole.
    EXPECT_THROW(store.Store("two\r\nline two\r\n"), DatabaseError);
    // The database still refuses at the end, so both readings stay in the file for the next run.
    store.StoreOrSetAside();
    EXPECT_EQ(
        PendingFile(PendingPath()).Read(kKeptReadingsLimit, {}).readings,
        (std::vector<KeptReading>{{ReadingTime(0), "one\r\n"}, {ReadingTime(1), "two\r\nline two\r\n"}}));
  }
  MoveBack();
  SqlReadingStore next(db_.Path(), Clock());
  next.StorePending();
  // Once StorePending succeeds, the file is removed before any new reading comes.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(PendingPath())));
  next.Store("three\r\n");
  ExpectJournalAtReadingTimes({"one\r\n", "two\r\nline two\r\n", "three\r\n"});
}

// Two programs on the same database: each refused reading goes after what the other set aside, and
// whichever stores next takes them all, so neither stores one twice nor loses one.
TEST_F(ReadingStoreTest, ProgramsOnTheSameDatabaseShareTheSetAsideFileAndStoreEachReadingOnce) {
  {
    // Both stores share the fixture's counter, so times follow the order of all calls, whichever
    // store makes them.
    SqlReadingStore first(db_.Path(), Clock());
    SqlReadingStore second(db_.Path(), Clock());
    first.StorePending();
    second.StorePending();
    MoveAway();
    EXPECT_THROW(first.Store("first 1"), DatabaseError);
    EXPECT_THROW(second.Store("second 1"), DatabaseError);
    EXPECT_THROW(first.Store("first 2"), DatabaseError);
    // Each refused reading is appended after those already set aside, whichever store set them
    // aside.
    EXPECT_EQ(SetAsideTexts(), (std::vector<std::string>{"first 1", "second 1", "first 2"}));
    MoveBack();
    // The first store to succeed takes every set-aside reading, its own and the other's, and
    // removes the file.
    second.Store("second 2");
    EXPECT_FALSE(PendingThere());
    first.Store("first 3");
    // Nothing is kept and no file is left, so the next start stores nothing twice.
    first.StoreOrSetAside();
    second.StoreOrSetAside();
  }
  SqlReadingStore next(db_.Path(), Clock());
  next.StorePending();
  ExpectJournalAtReadingTimes({"first 1", "second 1", "first 2", "second 2", "first 3"});
}

// A file of readings another run left, which the database still refuses at start, and a reading that cannot
// be set aside either (the disk full, a folder not writable): only that one is lost at the end.
TEST_F(ReadingStoreTest, OnlyThisRunsReadingsThatAreNeitherStoredNorSetAsideCountAsLost) {
  // Three readings another run left, at times 10 to 12, unrelated to this run's clock.
  WritePending(PendingPath(), {{ReadingTime(10), "a"}, {ReadingTime(11), "b"}, {ReadingTime(12), "c"}});
  SqlReadingStore store(db_.Path(), Clock());
  std::vector<std::string> log;
  store.OnLog = [&](const std::string& line) { log.push_back(line); };
  MoveAway();
  EXPECT_THROW(store.StorePending(), DatabaseError);
  // Readings the database refused at start stay in their file and are not counted as kept.
  EXPECT_EQ(store.KeptCount(), 0u);
  {
    const NoRoomOnDisk full;
    // The reading cannot be written to the pending file either, so it is logged and held in
    // memory.
    EXPECT_THROW(store.Store("one"), DatabaseError);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("Baza.mdb.pending: не записан: ", 0), 0u) << log[0];
    // At the end it still cannot be set aside, which surfaces as std::system_error.
    EXPECT_THROW(store.StoreOrSetAside(), std::system_error);
  }
  EXPECT_EQ(store.KeptCount(), 1u);
  // The failed writes leave the earlier file's three lines as they were.
  EXPECT_EQ(SetAsideTexts(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ReadingStoreTest, AtTheEndADatabaseThatIsBackTakesTheKeptReadingsAndNothingIsSetAside) {
  SqlReadingStore store(db_.Path(), Clock());
  MoveAway();
  EXPECT_THROW(store.Store("one\r\n"), DatabaseError);
  MoveBack();
  // At the end the database takes the kept reading, so no pending file is made.
  store.StoreOrSetAside();
  EXPECT_EQ(store.KeptCount(), 0u);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(PendingPath())));
  EXPECT_EQ(Journal(), std::vector<std::string>{"one\r\n"});
}

TEST_F(ReadingStoreTest,
       SetAsideReadingsThatTheDatabaseStillRefusesAtStartWaitForTheNextStoreAndStayInTheFile) {
  WritePending(PendingPath(), {{ReadingTime(0), "one\r\n"}, {ReadingTime(1), "two\r\n"}});
  SqlReadingStore store(db_.Path(), Clock());
  // The trigger makes every journal insert fail while the file stays in place.
  db_.Exec("CREATE TRIGGER arhiv_full BEFORE INSERT ON arhiv BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  EXPECT_THROW(store.StorePending(), DatabaseError);
  EXPECT_EQ(store.KeptCount(), 0u);
  // A poll and an end before the database takes them: the file holds each reading once.
  EXPECT_THROW(store.Store("three\r\n"), DatabaseError);
  // Readings already in the file are not written again; only "three" is appended.
  store.StoreOrSetAside();
  EXPECT_EQ(SetAsideTexts(), (std::vector<std::string>{"one\r\n", "two\r\n", "three\r\n"}));
  db_.Exec("DROP TRIGGER arhiv_full");
  store.Store("four\r\n");
  // Once the trigger is dropped, the next Store takes all set-aside readings before "four".
  EXPECT_EQ(Journal(), (std::vector<std::string>{"one\r\n", "two\r\n", "three\r\n", "four\r\n"}));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(PendingPath())));
}

TEST_F(ReadingStoreTest, ADamagedSetAsideLineIsSkippedWithALogLine) {
  // The middle line holds bytes 0 and 1; the explicit length of 11 keeps the NUL that would
  // otherwise end the literal.
  const std::string bytes = PendingLine({ReadingTime(0), "one"}) + "\n" +
                            std::string("\0\x01 garbage\n", 11) + PendingLine({ReadingTime(1), "two"}) + "\n";
  {
    QFile file(QString::fromStdString(PendingPath()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  SqlReadingStore store(db_.Path(), Clock());
  std::vector<std::string> log;
  store.OnLog = [&](const std::string& line) { log.push_back(line); };
  store.StorePending();
  // The damaged line is counted from 1 and skipped; the lines around it are stored.
  EXPECT_EQ(log, std::vector<std::string>{"Baza.mdb.pending: пропущена повреждённая строка 2"});
  EXPECT_EQ(Journal(), (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(QFile::exists(QString::fromStdString(PendingPath())));
}

// With a limit of 2, the third line is skipped and one log line reports the cut.
TEST_F(ReadingStoreTest, SetAsideLinesBeyondTheKeptLimitAreSkippedWithOneLogLine) {
  WritePending(PendingPath(), {{ReadingTime(0), "one"}, {ReadingTime(1), "two"}, {ReadingTime(2), "three"}});
  SqlReadingStore store(db_.Path(), Clock(), 2);
  std::vector<std::string> log;
  store.OnLog = [&](const std::string& line) { log.push_back(line); };
  store.StorePending();
  EXPECT_EQ(log, std::vector<std::string>{"Baza.mdb.pending: строки после 2-й пропущены"});
  EXPECT_EQ(Journal(), (std::vector<std::string>{"one", "two"}));
}

// Something other than a file where the set-aside readings go: a link would have another file's lines
// stored, a FIFO would block the start for good.
TEST_F(ReadingStoreTest, AnythingButAFileWhereSetAsideReadingsGoIsLeftAloneWithALogLine) {
  // A real pending file elsewhere, so a link to it would expose its line if followed.
  const std::string other = db_.Folder() + "/other";
  WritePending(other, {{ReadingTime(0), "another file's line"}});
  struct Case {
    const char* name;
    std::function<int(const char* path)> make;
  };
  const Case cases[] = {
      {"a link", [&](const char* path) { return ::symlink(other.c_str(), path); }},
      {"a FIFO", [](const char* path) { return ::mkfifo(path, 0644); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The path must be free at each case's start; the loop's end removes what it made.
    ASSERT_EQ(c.make(PendingPath().c_str()), 0);
    SqlReadingStore store(db_.Path(), Clock());
    std::vector<std::string> log;
    store.OnLog = [&](const std::string& line) { log.push_back(line); };
    store.StorePending();
    EXPECT_EQ(log, std::vector<std::string>{"Baza.mdb.pending: не обычный файл, оставлен как есть"});
    // Neither the link's target nor the FIFO is read.
    EXPECT_EQ(Journal(), std::vector<std::string>{});
    // A reading the database refuses then cannot be set aside: it waits in memory.
    MoveAway();
    log.clear();
    // The refused reading cannot be written where the non-file stands, so it waits in memory.
    EXPECT_THROW(store.Store("one"), DatabaseError);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("Baza.mdb.pending: не записан: ", 0), 0u) << log[0];
    EXPECT_EQ(store.KeptCount(), 1u);
    MoveBack();
    store.Store("two");
    EXPECT_EQ(Journal(), (std::vector<std::string>{"one", "two"}));
    // Empties the journal so the next case starts from no rows.
    db_.Exec("DELETE FROM arhiv");
    struct stat status {};
    // The link or FIFO is still there; nothing replaced it.
    EXPECT_EQ(::lstat(PendingPath().c_str(), &status), 0);
    ASSERT_EQ(::remove(PendingPath().c_str()), 0);
  }
}

}  // namespace
}  // namespace kordan
