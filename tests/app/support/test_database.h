#pragma once

#include <QString>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace kordan::test {

// A fresh "Baza.mdb" made from the schema in a temporary folder of its own.
class TestDatabase {
 public:
  TestDatabase();

  const std::string& Path() const { return path_; }
  std::string Folder() const { return dir_.path().toStdString(); }

  struct Row {
    double data = 0;
    double time = 0;
    std::string sms;
  };
  // The rows of sms, arhiv or otcet in their order, read through a connection of the test's own.
  std::vector<Row> Rows(const std::string& table) const;
  // Runs statements on a connection of the test's own.
  void Exec(const std::string& sql) const;

 private:
  QTemporaryDir dir_;
  std::string path_;
};

// Makes a database file from the schema.
void CreateDatabase(const std::string& path);

}  // namespace kordan::test
