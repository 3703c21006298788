// Where the main window files each reading: the one-row table sms, appended to the journal arhiv.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <QDateTime>
#include <QString>

#include "app/database.h"
#include "app/pending_file.h"

namespace kordan {

// Readings waiting while the database cannot take them, set aside or in memory; beyond this the oldest goes.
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

// A reading is on disk once a store returns: in the database, or, while the database refuses it, in the
// set-aside file "Baza.mdb.pending" beside it, which every program on the same database shares (only a
// reading that neither takes waits in memory). A store that finds readings in that file stores them first and
// removes the file, holding the file's lock from reading it to removing or replacing it, so that no two
// programs store them; another program's store waits that long (the database's busy wait of a second at most,
// and a file write).
class SqlReadingStore final : public ReadingStore {
 public:
  using Clock = std::function<QDateTime()>;

  // Throws DatabaseError when the file cannot be opened.
  explicit SqlReadingStore(const std::string& path, Clock clock = &QDateTime::currentDateTime,
                           size_t keptLimit = kKeptReadingsLimit);

  // A line for the window's log: a set-aside line skipped, a reading dropped or not set aside.
  std::function<void(const std::string& line)> OnLog;

  // Stores the set-aside readings and then the text, in one transaction. A reading the database refuses is
  // set aside at once, after the readings already there (one file written), and the database's error is
  // thrown as DatabaseError. A reading that cannot be set aside either (a line for the log says why) is
  // kept in memory and set aside or stored with the next one. Beyond keptLimit readings waiting, the oldest
  // goes, with a line for the log.
  void Store(const std::string& text) override;
  void Reconnect() override { connection_.Reconnect(); }

  // At start-up: stores the readings set aside in "Baza.mdb.pending" (a damaged line is skipped with a line
  // for the log, and so are the lines beyond the kept limit), in order, with their own dates and times, and
  // removes the file. Anything but a regular file there is left alone with a line for the log. Throws
  // DatabaseError when the database refuses them: the file then stays as it is. Throws std::system_error
  // when the file cannot be locked or read.
  void StorePending();
  // At the end: tries once more to store what is set aside or kept, and sets aside what the database still
  // refuses. Throws std::system_error when that cannot be done: KeptCount() readings are then lost.
  void StoreOrSetAside();

  // This run's readings that are neither in the database nor set aside.
  size_t KeptCount() const { return kept_.size(); }

 private:
  // The set-aside file as a store holds it.
  struct Taken {
    std::optional<PendingLock> lock;
    std::vector<KeptReading> readings;
    // The file was read, or is missing: this store may replace or remove it.
    bool taken = false;
  };
  using OnSetAsideFailure = std::function<void(const std::system_error&)>;

  // Locks and reads the file. Throws std::system_error.
  Taken Take(bool logRefused);
  // Take when something is at the path; nothing when the path is free, or when the file cannot be taken,
  // which a line for the log says: its readings then wait in it for a later store.
  Taken TakeIfThere();
  // Stores the file's readings and the kept ones, and removes the file. When the database refuses them, sets
  // the kept ones aside (onFailure gets the error when that fails too) and throws the database's error.
  void StoreTaken(Taken& file, const OnSetAsideFailure& onFailure);
  // One transaction: the file's readings, then the kept ones. Throws DatabaseError.
  void WriteToDatabase(const std::vector<KeptReading>& fromFile);
  void Write(const KeptReading& reading);
  // Writes the file's readings and the kept ones in its place. Throws std::system_error.
  void SetAside(Taken& file);
  // Drops the oldest readings beyond the limit, each with a line for the log.
  void DropBeyondLimit(std::deque<KeptReading>& readings) const;
  void LogDropped(const KeptReading& reading) const;
  std::string PendingName() const;
  void Log(const std::string& line) const;

  Connection connection_;
  PendingFile pending_;
  Clock clock_;
  size_t keptLimit_;
  std::deque<KeptReading> kept_;
};

}  // namespace kordan
