#include "app/database.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlTableModel>
#include <QUrl>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <optional>

namespace kordan {
namespace {

const QDate kOleEpoch(1899, 12, 30);

QString NewConnectionName() {
  static std::atomic<int> counter{0};
  return QStringLiteral("kordan-%1").arg(++counter);
}

struct FileId {
  uint64_t device;
  uint64_t inode;
};

// The file the path names now, when it is a regular file.
std::optional<FileId> RegularFileId(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return FileId{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

}  // namespace

std::string DatabasePath(const std::string& programFolder, const std::string& currentFolder) {
  const std::filesystem::path inProgramFolder = std::filesystem::path(programFolder) / kDatabaseFileName;
  std::error_code error;
  if (std::filesystem::exists(inProgramFolder, error)) return inProgramFolder.string();
  return (std::filesystem::path(currentFolder) / kDatabaseFileName).string();
}

double OleDate(const QDate& date) {
  return static_cast<double>(kOleEpoch.daysTo(date));
}

double OleTime(const QTime& time) {
  return time.msecsSinceStartOfDay() / 86400000.0;
}

QDate DateFromOle(double value) {
  return kOleEpoch.addDays(static_cast<qint64>(value));
}

Connection::Connection(std::string path) : name_(NewConnectionName()), path_(std::move(path)) {
  Open();
}

Connection::~Connection() {
  {
    QSqlDatabase db = QSqlDatabase::database(name_, false);
    db.close();
  }
  QSqlDatabase::removeDatabase(name_);
}

QSqlDatabase Connection::Database() const {
  return QSqlDatabase::database(name_, false);
}

bool Connection::IsOpen() const {
  return Database().isOpen();
}

void Connection::Open() {
  const QString path = QString::fromStdString(path_);
  // Taken before the open: a file replaced in between then only costs one more reconnect.
  const std::optional<FileId> id = RegularFileId(path_);
  if (!id) {
    throw DatabaseError("Could not find file '" + path_ + "'.");
  }
  device_ = id->device;
  inode_ = id->inode;
  QSqlDatabase db = QSqlDatabase::contains(name_)
                        ? QSqlDatabase::database(name_, false)
                        : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
  // mode=rw: a file that vanished since the check above is not created either.
  db.setDatabaseName(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded) +
                     QStringLiteral("?mode=rw"));
  db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
  if (!db.open()) {
    throw DatabaseError("Cannot open database '" + path_ + "': " + db.lastError().text().toStdString());
  }
  // Also proves the file is a database; a file that is not one leaves the connection closed.
  try {
    UseRollbackJournal();
  } catch (const DatabaseError&) {
    db.close();
    throw;
  }
}

void Connection::UseRollbackJournal() const {
  // A rollback journal puts every committed write into the file itself, synced, before COMMIT returns, and
  // lives only while a write does: the file alone holds every stored reading, so copying, moving or
  // replacing it between two writes takes all of it. A write-ahead log keeps the newest writes in "-wal"
  // until a checkpoint, which no connection can force while another reads, and goes by the path's name, so
  // a file put in the path's place takes another file's pages from it. A file left in WAL mode gets its log
  // written into it here.
  QSqlQuery mode = Exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
  if (!mode.next() || mode.value(0).toString() != QLatin1String("delete")) {
    throw DatabaseError("Cannot leave the write-ahead log of '" + path_ + "': another program has it open");
  }
  mode.finish();
  Exec(QStringLiteral("PRAGMA synchronous=FULL"));
}

void Connection::Reconnect() {
  Database().close();
  Open();
}

bool Connection::FileReplaced() const {
  const std::optional<FileId> id = RegularFileId(path_);
  return !id || id->device != device_ || id->inode != inode_;
}

QSqlQuery Connection::Exec(const QString& sql, const QVariantList& values) const {
  QSqlQuery query(Database());
  bool ok = query.prepare(sql);
  for (const QVariant& value : values)
    query.addBindValue(value);
  ok = ok && query.exec();
  if (!ok) {
    throw DatabaseError(query.lastError().text().toStdString());
  }
  return query;
}

void Connection::Transaction(const std::function<void()>& body) const {
  Exec(QStringLiteral("BEGIN IMMEDIATE"));
  try {
    body();
    Exec(QStringLiteral("COMMIT"));
  } catch (const DatabaseError&) {
    QSqlQuery(QStringLiteral("ROLLBACK"), Database());
    throw;
  }
}

void SelectAll(QSqlTableModel& model) {
  if (!model.select()) throw DatabaseError(model.lastError().text().toStdString());
  while (model.canFetchMore())
    model.fetchMore();
}

}  // namespace kordan
