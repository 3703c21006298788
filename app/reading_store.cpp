#include "app/reading_store.h"

#include <QSqlDatabase>

#include <filesystem>
#include <iterator>
#include <system_error>

namespace kordan {

SqlReadingStore::SqlReadingStore(const std::string& path, Clock clock, size_t keptLimit)
    : connection_(path), pending_(path + kPendingSuffix), clock_(std::move(clock)), keptLimit_(keptLimit) {}

void SqlReadingStore::Store(const std::string& text) {
  kept_.push_back({clock_(), text});
  StoreKept();
}

void SqlReadingStore::StorePending() {
  const std::string name = std::filesystem::path(pending_.Path()).filename().string();
  PendingContents contents = pending_.Read(
      keptLimit_, [&](int line) { Log(name + ": пропущена повреждённая строка " + std::to_string(line)); });
  if (contents.refused) {
    Log(name + ": не обычный файл, оставлен как есть");
    return;
  }
  if (contents.cut) Log(name + ": строки после " + std::to_string(keptLimit_) + "-й пропущены");
  std::vector<KeptReading>& readings = contents.readings;
  if (readings.empty()) {
    pending_.Remove();
    return;
  }
  kept_.insert(kept_.begin(), std::make_move_iterator(readings.begin()),
               std::make_move_iterator(readings.end()));
  StoreKept();
}

void SqlReadingStore::StoreOrSetAside() {
  if (kept_.empty()) return;
  try {
    StoreKept();
  } catch (const DatabaseError&) {
    // Still refused: they wait in the file instead.
    pending_.Write(kept_);
  }
}

void SqlReadingStore::StoreKept() {
  try {
    // A connection left closed by a failed reconnect is opened here, so one failure does not stop storing;
    // one whose file was moved, deleted or replaced would commit into a file nobody reads, and goes over to
    // the file now in place (or, with none there, keeps the reading).
    if (!connection_.IsOpen() || connection_.FileReplaced()) connection_.Reconnect();
    // The kept readings go in together, oldest first, or none of them does.
    connection_.Transaction([&] {
      for (const KeptReading& reading : kept_)
        Write(reading);
    });
  } catch (const DatabaseError&) {
    DropBeyondLimit();
    throw;
  }
  kept_.clear();
  try {
    // The file read or written here held kept readings, which are stored now; another program's file stays.
    pending_.Remove();
  } catch (const std::system_error& e) {
    // Its readings are stored: the next start would store them again.
    Log(e.what());
  }
}

void SqlReadingStore::Write(const KeptReading& reading) {
  const QVariantList values = {OleDate(reading.at.date()), OleTime(reading.at.time()),
                               QString::fromStdString(reading.text)};
  const QSqlQuery update = connection_.Exec(QStringLiteral("UPDATE sms SET data = ?, \"time\" = ?, SMS = ? "
                                                           "WHERE rowid = (SELECT min(rowid) FROM sms)"),
                                            values);
  if (update.numRowsAffected() == 0) {
    connection_.Exec(QStringLiteral("INSERT INTO sms (data, \"time\", SMS) VALUES (?, ?, ?)"), values);
  }
  connection_.Exec(QStringLiteral(
      "INSERT INTO arhiv (data, \"time\", SMS) SELECT sms.data, sms.\"time\", sms.SMS FROM sms"));
}

void SqlReadingStore::Log(const std::string& line) const {
  if (OnLog) OnLog(line);
}

void SqlReadingStore::DropBeyondLimit() {
  while (kept_.size() > keptLimit_) {
    const QDateTime at = kept_.front().at;
    kept_.pop_front();
    Log("Потеряно показание от " + at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")).toStdString() +
        ": база недоступна, в памяти уже " + std::to_string(keptLimit_) + " несохранённых");
  }
}

}  // namespace kordan
