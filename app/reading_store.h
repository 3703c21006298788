// Where the main window files each reading: the one-row table sms, appended to the journal arhiv.
#pragma once

#include <functional>
#include <string>

#include <QDateTime>

#include "app/database.h"

namespace kordan {

class ReadingStore {
 public:
  virtual ~ReadingStore() = default;
  // Writes the text with today's date and the time of day into sms and appends that row to arhiv. Throws on a
  // database error.
  virtual void Store(const std::string& text) = 0;
  // Closes and opens the connection again.
  virtual void Reconnect() = 0;
};

class SqlReadingStore final : public ReadingStore {
 public:
  using Clock = std::function<QDateTime()>;

  // Throws DatabaseError when the file cannot be opened.
  explicit SqlReadingStore(const std::string& path, Clock clock = &QDateTime::currentDateTime);

  void Store(const std::string& text) override;
  void Reconnect() override { connection_.Reconnect(); }

 private:
  Connection connection_;
  Clock clock_;
};

}  // namespace kordan
