#include "app/reading_store.h"

#include <QSqlDatabase>

namespace kordan {

SqlReadingStore::SqlReadingStore(const std::string& path, Clock clock, size_t keptLimit)
    : connection_(path), clock_(std::move(clock)), keptLimit_(keptLimit) {}

void SqlReadingStore::Store(const std::string& text) {
  kept_.push_back({clock_(), QString::fromStdString(text)});
  try {
    // A connection left closed by a failed reconnect is opened here, so one failure does not stop storing;
    // one whose file was moved, deleted or replaced would commit into a file nobody reads, and goes over to
    // the file now in place (or, with none there, keeps the reading).
    if (!connection_.IsOpen() || connection_.FileReplaced()) connection_.Reconnect();
    // The kept readings and the new one go in together, oldest first, or none of them does.
    connection_.Transaction([&] {
      for (const Reading& reading : kept_)
        Write(reading);
    });
  } catch (const DatabaseError&) {
    DropBeyondLimit();
    throw;
  }
  kept_.clear();
}

void SqlReadingStore::Write(const Reading& reading) {
  const QVariantList values = {OleDate(reading.at.date()), OleTime(reading.at.time()), reading.text};
  const QSqlQuery update = connection_.Exec(QStringLiteral("UPDATE sms SET data = ?, \"time\" = ?, SMS = ? "
                                                           "WHERE rowid = (SELECT min(rowid) FROM sms)"),
                                            values);
  if (update.numRowsAffected() == 0) {
    connection_.Exec(QStringLiteral("INSERT INTO sms (data, \"time\", SMS) VALUES (?, ?, ?)"), values);
  }
  connection_.Exec(QStringLiteral(
      "INSERT INTO arhiv (data, \"time\", SMS) SELECT sms.data, sms.\"time\", sms.SMS FROM sms"));
}

void SqlReadingStore::DropBeyondLimit() {
  while (kept_.size() > keptLimit_) {
    const QDateTime at = kept_.front().at;
    kept_.pop_front();
    if (OnLog) {
      OnLog("Потеряно показание от " + at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")).toStdString() +
            ": база недоступна, в памяти уже " + std::to_string(keptLimit_) + " несохранённых");
    }
  }
}

}  // namespace kordan
