#include "app/journal_model.h"

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlQuery>

#include <string>

#include "app/database.h"
#include "app/reading_store.h"
#include "tests/app/support/test_database.h"

namespace kordan {
namespace {

// Five windows and a part: reads from the start, from the end and across window edges.
constexpr int kRows = 5 * kJournalWindowRows + 17;
constexpr int kFirstDay = 45368;  // 17 March 2024

class JournalModelTest : public testing::Test {
 protected:
  void SetUp() override { Append(0, kRows); }

  // Rows "row <i>" for i in [from, to), one a minute from midnight of the first day.
  void Append(int from, int to) {
    db_.Exec("WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) +
             " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(to - 1) +
             ") INSERT INTO arhiv (data, \"time\", SMS) SELECT " + std::to_string(kFirstDay) +
             " + i / 1440, (i % 1440) / 1440.0, 'row ' || i FROM n");
  }

  std::string Sms(int row) const {
    return model_.data(model_.index(row, 2), Qt::EditRole).toString().toStdString();
  }

  test::TestDatabase db_;
  Connection connection_{db_.Path()};
  JournalModel model_{connection_};
};

TEST_F(JournalModelTest, NothingIsReadBeforeOpenAndEveryRowIsFoundFromEitherEnd) {
  EXPECT_EQ(model_.rowCount(), 0);
  model_.Open();
  ASSERT_EQ(model_.rowCount(), kRows);
  ASSERT_EQ(model_.columnCount(), 3);
  const int rows[] = {
      0,         kJournalWindowRows - 1,         kJournalWindowRows,         2 * kJournalWindowRows + 5,
      kRows / 2, kRows - kJournalWindowRows - 1, kRows - kJournalWindowRows, kRows - 1};
  // Twice, in two orders: each row's window is read again once it has left the cache.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t k = 0; k < std::size(rows); ++k) {
      const int row = rows[pass == 0 ? k : std::size(rows) - 1 - k];
      EXPECT_EQ(Sms(row), "row " + std::to_string(row)) << "pass " << pass;
    }
  }
  EXPECT_EQ(model_.data(model_.index(61, 0), Qt::EditRole).toDouble(), kFirstDay);
  EXPECT_EQ(model_.data(model_.index(61, 1)).toString(), QStringLiteral("01:01:00"));
  EXPECT_EQ(model_.data(model_.index(kRows, 2)), QVariant());
  EXPECT_EQ(model_.headerData(1, Qt::Horizontal).toString(), QStringLiteral("time"));
}

TEST_F(JournalModelTest, RowsStoredAfterOpenStayOutUntilItIsOpenedAgain) {
  model_.Open();
  Append(kRows, kRows + 3);
  EXPECT_EQ(model_.rowCount(), kRows);
  // The last window is read from the end: the new rows must not shift it.
  EXPECT_EQ(Sms(kRows - 1), "row " + std::to_string(kRows - 1));
  EXPECT_EQ(Sms(kRows - kJournalWindowRows), "row " + std::to_string(kRows - kJournalWindowRows));
  model_.Open();
  EXPECT_EQ(model_.rowCount(), kRows + 3);
  EXPECT_EQ(Sms(kRows + 2), "row " + std::to_string(kRows + 2));
  model_.Close();
  EXPECT_EQ(model_.rowCount(), 0);
}

// A connection that kept a read open would hold its shared lock on the file: no reading could be stored
// until the journal form let go of it.
TEST_F(JournalModelTest, NoReadStaysOpenBetweenEvents) {
  model_.Open();
  Sms(3);
  Sms(kRows - 3);
  EXPECT_NO_THROW(SqlReadingStore(db_.Path()).Store("reading\r\n"));
  Sms(kJournalWindowRows + 3);

  const QString name = QStringLiteral("writer");
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(QString::fromStdString(db_.Path()));
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    ASSERT_TRUE(db.open());
    QSqlQuery exclusive(db);
    EXPECT_TRUE(exclusive.exec(QStringLiteral("BEGIN EXCLUSIVE"))) << "a reader kept its lock on the file";
    exclusive.exec(QStringLiteral("ROLLBACK"));
    exclusive.finish();
    db.close();
  }
  QSqlDatabase::removeDatabase(name);
}

}  // namespace
}  // namespace kordan
