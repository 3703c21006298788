// The journal form "Журнал СМС": the journal arhiv in a grid, and the reading of the current row below it.
#pragma once

#include <QWidget>

#include <memory>
#include <string>

#include "app/database.h"

class QDataWidgetMapper;
class QIdentityProxyModel;
class QPlainTextEdit;
class QSqlTableModel;
class QTableView;

namespace kordan {

class Jurnal final : public QWidget {
  Q_OBJECT

 public:
  // Opens its own connection and the journal; throws DatabaseError when it cannot.
  explicit Jurnal(const std::string& databasePath, QWidget* parent = nullptr);
  ~Jurnal() override;

  QTableView* Grid() const { return grid_; }
  QPlainTextEdit* Memo() const { return memo_; }

 private:
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<QSqlTableModel> arhiv_;
  std::unique_ptr<QIdentityProxyModel> shown_;
  std::unique_ptr<QDataWidgetMapper> mapper_;
  QTableView* grid_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
};

}  // namespace kordan
