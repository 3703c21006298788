#include "app/reading_store.h"

#include <QSqlDatabase>

namespace kordan {

SqlReadingStore::SqlReadingStore(const std::string& path, Clock clock)
    : connection_(path), clock_(std::move(clock)) {}

void SqlReadingStore::Store(const std::string& text) {
  const QDateTime now = clock_();
  const QVariantList values = {OleDate(now.date()), OleTime(now.time()), QString::fromStdString(text)};
  // The reading and its journal row are written together.
  connection_.Transaction([&] {
    const QSqlQuery update = connection_.Exec(QStringLiteral("UPDATE sms SET data = ?, \"time\" = ?, SMS = ? "
                                                             "WHERE rowid = (SELECT min(rowid) FROM sms)"),
                                              values);
    if (update.numRowsAffected() == 0) {
      connection_.Exec(QStringLiteral("INSERT INTO sms (data, \"time\", SMS) VALUES (?, ?, ?)"), values);
    }
    connection_.Exec(QStringLiteral(
        "INSERT INTO arhiv (data, \"time\", SMS) SELECT sms.data, sms.\"time\", sms.SMS FROM sms"));
  });
}

}  // namespace kordan
