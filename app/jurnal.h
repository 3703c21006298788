// The journal form "Журнал СМС": the journal arhiv in a grid, and the reading of the current row below it.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "app/database.h"

class QDataWidgetMapper;
class QPlainTextEdit;
class QTableView;

namespace kordan {

class JournalModel;

class Jurnal final : public QWidget {
  Q_OBJECT

 public:
  // Opens its own connection; throws DatabaseError when it cannot. The journal is read only while the form
  // is shown, a window of rows at a time.
  explicit Jurnal(const std::string& databasePath, std::function<void(const QString&)> onError = {},
                  QWidget* parent = nullptr);
  ~Jurnal() override;

  QTableView* Grid() const { return grid_; }
  QPlainTextEdit* Memo() const { return memo_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::function<void(const QString&)> onError_;
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<JournalModel> arhiv_;
  std::unique_ptr<QDataWidgetMapper> mapper_;
  QTableView* grid_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
};

}  // namespace kordan
