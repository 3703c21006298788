#include "app/reading_store.h"

#include <QSqlDatabase>

namespace kordan {

SqlReadingStore::SqlReadingStore(const std::string& path, Clock clock)
    : connection_(path), clock_(std::move(clock)) {}

void SqlReadingStore::Store(const std::string& text) {
  const QDateTime now = clock_();
  const QVariantList values = {OleDate(now.date()), OleTime(now.time()), QString::fromStdString(text)};
  // The reading and its journal row are written together; BEGIN IMMEDIATE takes the write lock at once, so a
  // writer on another connection makes it wait for the busy time-out instead of failing on a lock upgrade.
  connection_.Exec(QStringLiteral("BEGIN IMMEDIATE"));
  try {
    const QSqlQuery update = connection_.Exec(QStringLiteral("UPDATE sms SET data = ?, \"time\" = ?, SMS = ? "
                                                             "WHERE rowid = (SELECT min(rowid) FROM sms)"),
                                              values);
    if (update.numRowsAffected() == 0) {
      connection_.Exec(QStringLiteral("INSERT INTO sms (data, \"time\", SMS) VALUES (?, ?, ?)"), values);
    }
    connection_.Exec(QStringLiteral(
        "INSERT INTO arhiv (data, \"time\", SMS) SELECT sms.data, sms.\"time\", sms.SMS FROM sms"));
    connection_.Exec(QStringLiteral("COMMIT"));
  } catch (const DatabaseError&) {
    QSqlQuery(QStringLiteral("ROLLBACK"), connection_.Database());
    throw;
  }
}

}  // namespace kordan
