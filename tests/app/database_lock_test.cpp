#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>

#include <chrono>
#include <future>
#include <thread>

#include "app/reading_store.h"
#include "tests/app/support/test_database.h"

namespace kordan {
namespace {

// How long the other connection keeps its write lock: well inside the busy time-out.
constexpr auto kLockHeld = std::chrono::milliseconds(300);

TEST(DatabaseLockTest, AReadingWaitsForAnotherConnectionsWriteLockAndIsNotLost) {
  test::TestDatabase db;
  SqlReadingStore store(db.Path());
  std::promise<void> locked;
  std::thread other([&] {
    {
      QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
      connection.setDatabaseName(QString::fromStdString(db.Path()));
      ASSERT_TRUE(connection.open());
      QSqlQuery query(connection);
      EXPECT_TRUE(query.exec(QStringLiteral("BEGIN IMMEDIATE")));
      EXPECT_TRUE(
          query.exec(QStringLiteral("INSERT INTO arhiv (data, \"time\", SMS) VALUES (1, 0, 'other')")));
      locked.set_value();
      std::this_thread::sleep_for(kLockHeld);
      EXPECT_TRUE(query.exec(QStringLiteral("COMMIT")));
      connection.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
  });
  locked.get_future().wait();
  EXPECT_NO_THROW(store.Store("reading\r\n"));
  other.join();
  const auto journal = db.Rows("arhiv");
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].sms, "other");
  EXPECT_EQ(journal[1].sms, "reading\r\n");
  EXPECT_EQ(db.Rows("sms").size(), 1u);
}

}  // namespace
}  // namespace kordan
