#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "app/reading_store.h"
#include "tests/app/support/test_database.h"

namespace kordan {
namespace {

// How long the other connection keeps its write lock: well inside the busy time-out.
constexpr auto kLockHeld = std::chrono::milliseconds(300);

// Another program's connection: takes the write lock with a journal row of its own, tells `locked` (an empty
// text, or what failed), holds the lock for a while and commits. Returns what failed, empty when nothing
// did. It reports instead of asserting: an assertion on this thread would not end the test, and the test
// would wait for `locked` until its time-out.
std::string HoldWriteLock(const std::string& path, std::promise<std::string>& locked) {
  const QString name = QStringLiteral("other");
  std::string failure;
  bool told = false;
  {
    QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    connection.setDatabaseName(QString::fromStdString(path));
    QSqlQuery query(connection);
    if (!connection.open()) {
      failure = "open: " + connection.lastError().text().toStdString();
    } else if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")) ||
               !query.exec(
                   QStringLiteral("INSERT INTO arhiv (data, \"time\", SMS) VALUES (1, 0, 'other')"))) {
      failure = "lock: " + query.lastError().text().toStdString();
    } else {
      locked.set_value({});
      told = true;
      std::this_thread::sleep_for(kLockHeld);
      if (!query.exec(QStringLiteral("COMMIT")))
        failure = "commit: " + query.lastError().text().toStdString();
    }
    query.clear();
    connection.close();
  }
  QSqlDatabase::removeDatabase(name);
  if (!told) locked.set_value(failure);
  return failure;
}

TEST(DatabaseLockTest, AReadingWaitsForAnotherConnectionsWriteLockAndIsNotLost) {
  test::TestDatabase db;
  SqlReadingStore store(db.Path());
  std::promise<std::string> locked;
  std::future<std::string> lockFailure = locked.get_future();
  std::future<std::string> otherFailure =
      std::async(std::launch::async, [&] { return HoldWriteLock(db.Path(), locked); });
  // A failure to take the lock ends the test here; the other thread has finished by then.
  ASSERT_EQ(lockFailure.get(), "");
  EXPECT_NO_THROW(store.Store("reading\r\n"));
  EXPECT_EQ(otherFailure.get(), "");
  const auto journal = db.Rows("arhiv");
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].sms, "other");
  EXPECT_EQ(journal[1].sms, "reading\r\n");
  EXPECT_EQ(db.Rows("sms").size(), 1u);
}

}  // namespace
}  // namespace kordan
