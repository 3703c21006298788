// Where the main window files each reading: the one-row table sms, appended to the journal arhiv.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include <QDateTime>
#include <QString>

#include "app/database.h"
#include "app/pending_file.h"

namespace kordan {

// Readings kept in memory while the database cannot take them; beyond this the oldest goes.
inline constexpr size_t kKeptReadingsLimit = 10000;

class ReadingStore {
 public:
  virtual ~ReadingStore() = default;
  // Writes the text with today's date and the time of day into sms and appends that row to arhiv. A reading
  // that cannot be written is kept with its date and time and written, in order, before the next one; the
  // database's error is then thrown as DatabaseError.
  virtual void Store(const std::string& text) = 0;
  // Closes and opens the connection again. Throws DatabaseError when it cannot; the next store tries again.
  virtual void Reconnect() = 0;
};

class SqlReadingStore final : public ReadingStore {
 public:
  using Clock = std::function<QDateTime()>;

  // Throws DatabaseError when the file cannot be opened.
  explicit SqlReadingStore(const std::string& path, Clock clock = &QDateTime::currentDateTime,
                           size_t keptLimit = kKeptReadingsLimit);

  // A line for the window's log: a kept reading dropped because the list was full.
  std::function<void(const std::string& line)> OnLog;

  void Store(const std::string& text) override;
  void Reconnect() override { connection_.Reconnect(); }

  // At start-up: takes the readings set aside in "Baza.mdb.pending" when the program last ended (a damaged
  // line is skipped with a line for the log, and so are the lines beyond the kept limit) and stores them, in
  // order, with their own dates and times; the file goes once they are stored. Anything but a regular file
  // there is left alone with a line for the log. Throws DatabaseError when the database refuses them: they
  // are then kept, and the file stays, until a store takes them. Throws std::system_error when the file
  // cannot be read.
  void StorePending();
  // At the end: stores the kept readings once more, and writes what the database still refuses to
  // "Baza.mdb.pending" for the next start, after what another program on the database set aside there.
  // Throws std::system_error when that file cannot be written.
  void StoreOrSetAside();

  // Readings not yet written.
  size_t KeptCount() const { return kept_.size(); }

 private:
  // Writes every kept reading in one transaction; throws DatabaseError and keeps them when it cannot.
  void StoreKept();
  void Write(const KeptReading& reading);
  void DropBeyondLimit();
  void Log(const std::string& line) const;

  Connection connection_;
  PendingFile pending_;
  Clock clock_;
  size_t keptLimit_;
  std::deque<KeptReading> kept_;
};

}  // namespace kordan
