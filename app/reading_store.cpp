#include "app/reading_store.h"

#include <QSqlDatabase>

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace kordan {

SqlReadingStore::SqlReadingStore(const std::string& path, Clock clock, size_t keptLimit)
    : connection_(path), pending_(path + kPendingSuffix), clock_(std::move(clock)), keptLimit_(keptLimit) {}

void SqlReadingStore::Store(const std::string& text) {
  kept_.push_back({clock_(), text});
  Taken file = TakeIfThere();
  StoreTaken(file, [this](const std::system_error& e) { Log(PendingName() + ": не записан: " + e.what()); });
}

void SqlReadingStore::StorePending() {
  if (!pending_.Exists()) return;
  Taken file = Take(true);
  // Nothing of this run waits yet: a database that refuses them leaves the file as it is.
  StoreTaken(file, {});
}

void SqlReadingStore::StoreOrSetAside() {
  std::optional<std::system_error> failure;
  try {
    Taken file = TakeIfThere();
    StoreTaken(file, [&](const std::system_error& e) { failure = e; });
  } catch (const DatabaseError&) {
    // What the database still refuses is set aside, or lost with the failure below.
  }
  if (failure) throw *failure;
}

SqlReadingStore::Taken SqlReadingStore::Take(bool logRefused) {
  Taken file;
  file.lock.emplace(pending_.Lock());
  const std::string name = PendingName();
  PendingContents contents = pending_.Read(
      keptLimit_, [&](int line) { Log(name + ": пропущена повреждённая строка " + std::to_string(line)); });
  if (contents.refused) {
    if (logRefused) Log(name + ": не обычный файл, оставлен как есть");
    return file;
  }
  if (contents.cut) Log(name + ": строки после " + std::to_string(keptLimit_) + "-й пропущены");
  file.readings = std::move(contents.readings);
  file.taken = true;
  return file;
}

SqlReadingStore::Taken SqlReadingStore::TakeIfThere() {
  // With nothing there a store needs no lock: a database that takes every reading leaves nothing beside it.
  if (!pending_.Exists()) return {};
  try {
    return Take(false);
  } catch (const std::system_error& e) {
    Log(e.what());
    return {};
  }
}

void SqlReadingStore::StoreTaken(Taken& file, const OnSetAsideFailure& onFailure) {
  if (!file.readings.empty() || !kept_.empty()) {
    try {
      WriteToDatabase(file.readings);
    } catch (const DatabaseError&) {
      try {
        SetAside(file);
      } catch (const std::system_error& e) {
        DropBeyondLimit(kept_);
        if (onFailure) onFailure(e);
      }
      throw;
    }
    kept_.clear();
  }
  if (!file.taken) return;
  try {
    pending_.Remove(*file.lock);
  } catch (const std::system_error& e) {
    // Its readings are stored: the next start would store them again.
    Log(e.what());
  }
}

void SqlReadingStore::WriteToDatabase(const std::vector<KeptReading>& fromFile) {
  // A connection left closed by a failed reconnect is opened here, so one failure does not stop storing; one
  // whose file was moved, deleted or replaced would commit into a file nobody reads, and goes over to the
  // file now in place (or, with none there, fails).
  if (!connection_.IsOpen() || connection_.FileReplaced()) connection_.Reconnect();
  // The readings go in together, oldest first, or none of them does.
  connection_.Transaction([&] {
    for (const KeptReading& reading : fromFile)
      Write(reading);
    for (const KeptReading& reading : kept_)
      Write(reading);
  });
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

void SqlReadingStore::SetAside(Taken& file) {
  // The file holds the rest as it is.
  if (kept_.empty()) return;
  // A file may have come since the store looked.
  if (!file.lock) file = Take(false);
  std::deque<KeptReading> readings(file.readings.begin(), file.readings.end());
  readings.insert(readings.end(), kept_.begin(), kept_.end());
  const size_t beyond = readings.size() > keptLimit_ ? readings.size() - keptLimit_ : 0;
  std::deque<KeptReading> dropped;
  dropped.insert(dropped.end(), std::make_move_iterator(readings.begin()),
                 std::make_move_iterator(readings.begin() + static_cast<std::ptrdiff_t>(beyond)));
  readings.erase(readings.begin(), readings.begin() + static_cast<std::ptrdiff_t>(beyond));
  pending_.Write(*file.lock, readings);
  kept_.clear();
  // Dropped only now: a failed write leaves the file as it was.
  for (const KeptReading& reading : dropped)
    LogDropped(reading);
}

void SqlReadingStore::DropBeyondLimit(std::deque<KeptReading>& readings) const {
  while (readings.size() > keptLimit_) {
    LogDropped(readings.front());
    readings.pop_front();
  }
}

void SqlReadingStore::LogDropped(const KeptReading& reading) const {
  Log("Потеряно показание от " + reading.at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")).toStdString() +
      ": база недоступна, несохранённых уже " + std::to_string(keptLimit_));
}

std::string SqlReadingStore::PendingName() const {
  return std::filesystem::path(pending_.Path()).filename().string();
}

void SqlReadingStore::Log(const std::string& line) const {
  if (OnLog) OnLog(line);
}

}  // namespace kordan
