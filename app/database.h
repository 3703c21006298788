// "Baza.mdb": an SQLite file made from resources/schema.sql. The program only opens it, never creates it;
// dates and times are OLE Automation date numbers, as the journal's readers expect.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QTime>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

class QSqlTableModel;

namespace kordan {

inline constexpr const char* kDatabaseFileName = "Baza.mdb";
// How long a statement waits for another connection's write lock before it fails. The wait blocks the GUI
// thread, and a reading that cannot be stored waits in memory for the next store, so it is kept short.
inline constexpr int kBusyTimeoutMs = 1000;

class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The one database path of every connection: the file in the program's folder when it is there, else the
// file in the current directory.
std::string DatabasePath(const std::string& programFolder, const std::string& currentFolder);

// Days since 30 December 1899 of a day at midnight, and the fraction of a day of a time of day.
double OleDate(const QDate& date);
double OleTime(const QTime& time);
QDate DateFromOle(double value);

// A connection of its own to an existing database file: opened read-write without create, with a rollback
// journal and full sync, so a committed write is in the file itself, and with a busy time-out, so the
// forms' connections work side by side.
class Connection {
 public:
  // Throws DatabaseError when the file is missing or is not a database.
  explicit Connection(std::string path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  QSqlDatabase Database() const;
  const std::string& Path() const { return path_; }
  bool IsOpen() const;
  // Closes and opens the same file again; when opening fails the connection stays closed and DatabaseError
  // is thrown.
  void Reconnect();
  // True when the path now names no file, or another file than the one opened: a file moved away, deleted
  // or replaced stays open under the connection, which would go on writing into it.
  bool FileReplaced() const;

  // Runs one statement with its values bound; throws DatabaseError with the driver's text.
  QSqlQuery Exec(const QString& sql, const QVariantList& values = {}) const;
  // Runs the body's statements as one transaction, rolled back when the body throws DatabaseError. BEGIN
  // IMMEDIATE takes the write lock at once, so a writer on another connection makes it wait for the busy
  // time-out instead of failing on a lock upgrade.
  void Transaction(const std::function<void()>& body) const;

 private:
  void Open();
  void UseRollbackJournal() const;

  QString name_;
  std::string path_;
  // The opened file's device and inode.
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};

// Selects the table model's rows and reads them all: a table left half read keeps its statement, and with it
// a snapshot of the file, open on the connection, and a connection on an old snapshot cannot write. Throws
// DatabaseError.
void SelectAll(QSqlTableModel& model);

}  // namespace kordan
