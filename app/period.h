// The report-period form "Период": two date pickers and "Сформировать", which rebuilds the report otcet.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "app/database.h"

class QDateEdit;
class QPushButton;
class QSqlTableModel;

namespace kordan {

class Period final : public QWidget {
  Q_OBJECT

 public:
  // Opens its own connection and its tables; throws DatabaseError when it cannot.
  Period(const std::string& databasePath, std::function<void(const QString&)> onError = {},
         QWidget* parent = nullptr);
  ~Period() override;

  QDateEdit* FirstDayPicker() const { return picker1_; }
  QDateEdit* LastDayPicker() const { return picker2_; }
  QPushButton* BuildButton() const { return button1_; }
  // The period table as the form holds it, edits not yet posted included.
  QSqlTableModel& PeriodTable() const { return *period_; }

  // "Сформировать": posts the period, reconnects and rebuilds the report; an error ends it at its step.
  void Button1Click();

 private:
  void DateTimePicker1Change();
  void DateTimePicker2Change();
  // Puts the period row into edit state, appending it when the table has none, and sets one field.
  void EditPeriod(const char* field, const QDate& day);
  void OpenTables();

  std::function<void(const QString&)> onError_;
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<QSqlTableModel> period_;
  std::unique_ptr<QSqlTableModel> arhiv_;
  std::unique_ptr<QSqlTableModel> otcet_;
  QDateEdit* picker1_ = nullptr;
  QDateEdit* picker2_ = nullptr;
  QPushButton* button1_ = nullptr;
};

}  // namespace kordan
