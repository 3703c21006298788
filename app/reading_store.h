// Where the main window files each reading: the one-row table sms, appended to the journal arhiv.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>

#include <QDateTime>
#include <QString>

#include "app/database.h"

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

  // Readings not yet written.
  size_t KeptCount() const { return kept_.size(); }

 private:
  struct Reading {
    QDateTime at;
    QString text;
  };

  void Write(const Reading& reading);
  void DropBeyondLimit();

  Connection connection_;
  Clock clock_;
  size_t keptLimit_;
  std::deque<Reading> kept_;
};

}  // namespace kordan
