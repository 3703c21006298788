#include "app/period.h"

#include <gtest/gtest.h>

#include <QDateEdit>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QTemporaryDir>

#include "app/database.h"
#include "app/reading_store.h"
#include "tests/app/support/test_database.h"

namespace kordan {
namespace {

using test::TestDatabase;

const QDate kDay(2024, 3, 17);

class PeriodTest : public testing::Test {
 protected:
  void SetUp() override {
    // One journal row a day, from the day before the period's first to the day after its last.
    for (int offset = -1; offset <= 3; ++offset) {
      AddJournalRow(kDay.addDays(offset), "day " + std::to_string(offset));
    }
  }

  void AddJournalRow(const QDate& day, const std::string& text) {
    db_.Exec("INSERT INTO arhiv (data, \"time\", SMS) VALUES (" + std::to_string(OleDate(day)) + ", 0.5, '" +
             text + "')");
  }

  std::vector<std::string> Report() const {
    std::vector<std::string> texts;
    for (const auto& row : db_.Rows("otcet"))
      texts.push_back(row.sms);
    return texts;
  }

  void Build(Period& period, const QDate& first, const QDate& last) {
    period.FirstDayPicker()->setDate(first);
    period.LastDayPicker()->setDate(last);
    period.Button1Click();
  }

  std::unique_ptr<Period> Make() {
    return std::make_unique<Period>(db_.Path(),
                                    [this](const QString& e) { errors_.push_back(e.toStdString()); });
  }

  TestDatabase db_;
  std::vector<std::string> errors_;
};

TEST_F(PeriodTest, TheReportHoldsTheJournalRowsOfThePeriodBothDaysIncluded) {
  const struct {
    const char* name;
    QDate first;
    QDate last;
    std::vector<std::string> report;
  } cases[] = {
      {"three days", kDay, kDay.addDays(2), {"day 0", "day 1", "day 2"}},
      {"one day", kDay.addDays(1), kDay.addDays(1), {"day 1"}},
      {"first day after the last", kDay.addDays(2), kDay, {}},
      {"no journal row in the period", kDay.addDays(10), kDay.addDays(20), {}},
  };
  auto period = Make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Build(*period, c.first, c.last);
    EXPECT_EQ(Report(), c.report);
    // Built again: the same rows, not twice as many.
    period->Button1Click();
    EXPECT_EQ(Report(), c.report);
  }
  EXPECT_EQ(errors_, std::vector<std::string>{});
}

TEST_F(PeriodTest, AFirstReportOnAnEmptyPeriodTableAddsItsOneRowAndLaterOnesEditIt) {
  auto period = Make();
  EXPECT_EQ(period->FirstDayPicker()->date(), QDate::currentDate());
  EXPECT_EQ(period->LastDayPicker()->date(), QDate::currentDate());
  Build(*period, kDay, kDay.addDays(1));
  Build(*period, kDay.addDays(1), kDay.addDays(3));
  auto fresh = Make();  // reads the table as it is in the file
  QSqlTableModel& rows = fresh->PeriodTable();
  ASSERT_EQ(rows.rowCount(), 1);
  EXPECT_EQ(rows.record(0).value("datan").toDouble(), OleDate(kDay.addDays(1)));
  EXPECT_EQ(rows.record(0).value("datak").toDouble(), OleDate(kDay.addDays(3)));
}

TEST_F(PeriodTest, APickerChangeEditsThePeriodRowWithoutPostingIt) {
  auto period = Make();
  Build(*period, kDay, kDay);
  period->FirstDayPicker()->setDate(kDay.addDays(-5));
  EXPECT_EQ(period->PeriodTable().record(0).value("datan").toDouble(), OleDate(kDay.addDays(-5)));
  auto other = Make();
  EXPECT_EQ(other->PeriodTable().record(0).value("datan").toDouble(), OleDate(kDay));
}

TEST_F(PeriodTest, AFailingRefillKeepsThePreviousReportAndThePostedPeriod) {
  auto period = Make();
  Build(*period, kDay, kDay.addDays(1));
  ASSERT_EQ(Report(), (std::vector<std::string>{"day 0", "day 1"}));
  db_.Exec("CREATE TRIGGER otcet_full BEFORE INSERT ON otcet BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  Build(*period, kDay.addDays(2), kDay.addDays(3));
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("disk full"), std::string::npos);
  EXPECT_EQ(Report(), (std::vector<std::string>{"day 0", "day 1"}));
  // The period was posted before the report failed, and stays so.
  auto fresh = Make();
  EXPECT_EQ(fresh->PeriodTable().record(0).value("datan").toDouble(), OleDate(kDay.addDays(2)));
  // The failed transaction was ended: once the fault is gone the same form builds the report.
  db_.Exec("DROP TRIGGER otcet_full");
  period->Button1Click();
  EXPECT_EQ(errors_.size(), 1u);
  EXPECT_EQ(Report(), (std::vector<std::string>{"day 2", "day 3"}));
}

TEST_F(PeriodTest, AReadingStoredWhileTheFormIsOpenDoesNotBlockALongJournalsReport) {
  // More journal rows than a table model reads at once, so a half-read table could keep an old snapshot.
  for (int i = 0; i < 600; ++i)
    AddJournalRow(kDay, "row " + std::to_string(i));
  auto period = Make();
  SqlReadingStore store(db_.Path(), [] { return QDateTime(kDay, QTime(12, 0)); });
  store.Store("reading\r\n");
  Build(*period, kDay, kDay);
  EXPECT_EQ(errors_, std::vector<std::string>{});
  EXPECT_EQ(Report().size(), 602u);  // the day's SetUp row, the 600 and the reading
}

TEST_F(PeriodTest, ADatabaseGoneBeforeTheReportEndsItWithAnError) {
  auto period = Make();
  Build(*period, kDay, kDay);
  ASSERT_TRUE(QFile::remove(QString::fromStdString(db_.Path())));
  Build(*period, kDay, kDay.addDays(1));
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(db_.Path())));
}

}  // namespace
}  // namespace kordan
