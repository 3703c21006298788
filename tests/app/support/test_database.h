#pragma once

#include <QString>
#include <QTemporaryDir>

#include <ostream>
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

// Leaves the file as a run of the program in WAL mode left it when it was killed: the texts appended to
// arhiv are only in the "-wal" beside it.
void KillInWalMode(const std::string& path, const std::vector<std::string>& texts);
// Leaves the file as a run of the program in rollback mode left it when it was killed while storing: the
// texts appended to arhiv, and a "-journal" beside it of a store under way that had written into the file.
void KillInRollbackMode(const std::string& path, const std::vector<std::string>& texts);

// A database file as a user would check it after copying, moving or replacing it: what
// "PRAGMA integrity_check" says ("ok" when it is whole) and the rows of its two reading tables.
struct FileCheck {
  std::string integrity;
  int smsRows = -1;
  int arhivRows = -1;
  bool operator==(const FileCheck&) const = default;
};
FileCheck CheckFile(const std::string& path);
void PrintTo(const FileCheck& check, std::ostream* os);

}  // namespace kordan::test
