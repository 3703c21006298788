#include "tests/app/support/test_database.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <stdexcept>
#include <string>

namespace kordan::test {
namespace {

// A short-lived connection that creates the file when it is missing (the program never does).
template <typename Body>
void WithConnection(const std::string& path, Body body) {
  static std::atomic<int> counter{0};
  const QString name = QStringLiteral("test-%1").arg(++counter);
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(QString::fromStdString(path));
    if (!db.open()) throw std::runtime_error(db.lastError().text().toStdString());
    body(db);
    db.close();
  }
  QSqlDatabase::removeDatabase(name);
}

void Run(QSqlDatabase& db, const QString& sql) {
  QSqlQuery query(db);
  if (!query.exec(sql)) {
    throw std::runtime_error(query.lastError().text().toStdString() + " in " + sql.toStdString());
  }
}

// Runs the body on a connection of its own and leaves the file and the journal files named by their
// suffixes as they stood before the connection closed, as a program killed at that moment leaves them:
// closing it would finish or undo its work in the file.
template <typename Body>
void KillAfter(const std::string& path, const QStringList& suffixes, Body body) {
  const QString file = QString::fromStdString(path);
  QStringList names = {file};
  for (const QString& suffix : suffixes)
    names.push_back(file + suffix);
  const auto snapshot = [](const QString& name) { return name + ".killed"; };
  WithConnection(path, [&](QSqlDatabase& db) {
    body(db);
    for (const QString& name : names) {
      if (!QFile::copy(name, snapshot(name))) throw std::runtime_error("cannot copy " + name.toStdString());
    }
  });
  for (const QString& name : names) {
    QFile::remove(name);
    if (!QFile::rename(snapshot(name), name))
      throw std::runtime_error("cannot restore " + name.toStdString());
  }
}

void Append(QSqlDatabase& db, const std::string& text) {
  Run(db, QStringLiteral("INSERT INTO arhiv (data, \"time\", SMS) VALUES (45368, 0.5, '%1')")
              .arg(QString::fromStdString(text)));
}

}  // namespace

void CreateDatabase(const std::string& path) {
  QFile schema(QStringLiteral(KORDAN_SCHEMA_FILE));
  if (!schema.open(QIODevice::ReadOnly)) throw std::runtime_error("no schema file");
  const QString text = QString::fromUtf8(schema.readAll());
  WithConnection(path, [&](QSqlDatabase& db) {
    for (QString statement : text.split(QLatin1Char(';'))) {
      // Comment lines go, so that a statement made only of comments is left out.
      QStringList lines = statement.split(QLatin1Char('\n'));
      lines.removeIf([](const QString& line) { return line.trimmed().startsWith(QLatin1String("--")); });
      statement = lines.join(QLatin1Char('\n')).trimmed();
      if (!statement.isEmpty()) Run(db, statement);
    }
  });
}

TestDatabase::TestDatabase() : path_(dir_.filePath(QStringLiteral("Baza.mdb")).toStdString()) {
  CreateDatabase(path_);
}

std::vector<TestDatabase::Row> TestDatabase::Rows(const std::string& table) const {
  std::vector<Row> rows;
  WithConnection(path_, [&](QSqlDatabase& db) {
    QSqlQuery query(db);
    EXPECT_TRUE(query.exec(QStringLiteral("SELECT data, \"time\", SMS FROM %1 ORDER BY rowid")
                               .arg(QString::fromStdString(table))))
        << query.lastError().text().toStdString();
    while (query.next()) {
      rows.push_back(
          {query.value(0).toDouble(), query.value(1).toDouble(), query.value(2).toString().toStdString()});
    }
  });
  return rows;
}

void KillInWalMode(const std::string& path, const std::vector<std::string>& texts) {
  KillAfter(path, {QStringLiteral("-wal"), QStringLiteral("-shm")}, [&](QSqlDatabase& db) {
    Run(db, QStringLiteral("PRAGMA journal_mode=WAL"));
    Run(db, QStringLiteral("PRAGMA wal_autocheckpoint=0"));
    for (const std::string& text : texts)
      Append(db, text);
  });
}

void KillInRollbackMode(const std::string& path, const std::vector<std::string>& texts) {
  KillAfter(path, {QStringLiteral("-journal")}, [&](QSqlDatabase& db) {
    Run(db, QStringLiteral("PRAGMA journal_mode=DELETE"));
    for (const std::string& text : texts)
      Append(db, text);
    // A cache too small for the store makes it write into the file before its end, as a long store does:
    // the journal then holds the pages that an undo writes back.
    Run(db, QStringLiteral("PRAGMA cache_size=2"));
    Run(db, QStringLiteral("BEGIN"));
    for (int n = 0; n < 300; ++n)
      Append(db, "killed while stored " + std::to_string(n));
  });
}

FileCheck CheckFile(const std::string& path) {
  if (!QFile::exists(QString::fromStdString(path))) return {"no file"};
  FileCheck check;
  WithConnection(path, [&](QSqlDatabase& db) {
    QSqlQuery query(db);
    // The first line of the answer: "ok", or the first fault found.
    check.integrity = query.exec(QStringLiteral("PRAGMA integrity_check")) && query.next()
                          ? query.value(0).toString().toStdString()
                          : query.lastError().text().toStdString();
    query.finish();
    for (const auto& [table, rows] :
         {std::pair{"sms", &check.smsRows}, std::pair{"arhiv", &check.arhivRows}}) {
      if (query.exec(QStringLiteral("SELECT count(*) FROM %1").arg(QString::fromLatin1(table))) &&
          query.next())
        *rows = query.value(0).toInt();
      query.finish();
    }
  });
  return check;
}

void PrintTo(const FileCheck& check, std::ostream* os) {
  *os << "{" << check.integrity << ", sms " << check.smsRows << ", arhiv " << check.arhivRows << "}";
}

void TestDatabase::Exec(const std::string& sql) const {
  WithConnection(path_, [&](QSqlDatabase& db) { Run(db, QString::fromStdString(sql)); });
}

}  // namespace kordan::test
