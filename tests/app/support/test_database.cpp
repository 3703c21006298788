#include "tests/app/support/test_database.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>
#include <stdexcept>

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

void TestDatabase::Exec(const std::string& sql) const {
  WithConnection(path_, [&](QSqlDatabase& db) { Run(db, QString::fromStdString(sql)); });
}

}  // namespace kordan::test
