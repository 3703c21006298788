/*
 * Builds the period form: two date pickers and a button at fixed positions, plus three table
 * models opened on one database connection. Picker changes edit the first row of the "period"
 * model in memory only. The button writes both dates, submits them, reconnects, reopens the models
 * and rebuilds the report. An error from the button goes to an error box together with onError_,
 * while a failure in OpenTables during construction leaves the constructor as an exception.
 */
#include "app/period.h"

#include <QDateEdit>
#include <QPushButton>
#include <QSqlError>
#include <QSqlRecord>
#include <QSqlTableModel>

#include "app/form_helpers.h"
#include "app/report.h"

namespace kordan {
namespace {

std::unique_ptr<QSqlTableModel> TableModel(const Connection& connection, const char* table) {
  auto model = std::make_unique<QSqlTableModel>(nullptr, connection.Database());
  model->setTable(QString::fromLatin1(table));
  // With this strategy, edits stay in the model until submitAll, so a picker change writes nothing
  // to the database until the button is pressed.
  model->setEditStrategy(QSqlTableModel::OnManualSubmit);
  return model;
}

QDateEdit* PlacePicker(QWidget* parent, const char* name, int left, int top) {
  auto* picker = new QDateEdit(parent);
  picker->setObjectName(QString::fromLatin1(name));
  picker->setGeometry(left, top, 97, 21);
  picker->setCalendarPopup(true);
  picker->setFont(MakeFont({kSansSerif, 11, true}));
  // A placeholder date; the constructor replaces it with today before the change signals are
  // connected, so no handler sees it.
  picker->setDate(QDate(2012, 1, 1));
  return picker;
}

}  // namespace

Period::Period(const std::string& databasePath, std::function<void(const QString&)> onError, QWidget* parent)
    : QWidget(parent), onError_(std::move(onError)) {
  setObjectName(QStringLiteral("Period"));
  setWindowTitle(QStringLiteral("Период"));
  setGeometry(228, 172, 696, 480);
  setFont(MakeFont({}));

  PlaceLabel(this, "Label1", QStringLiteral("Дата начала"), 240, 152, {kTimes, 15, true});
  PlaceLabel(this, "Label2", QStringLiteral("Дата окончания"), 240, 208, {kTimes, 15, true});
  picker1_ = PlacePicker(this, "DateTimePicker1", 368, 152);
  picker2_ = PlacePicker(this, "DateTimePicker2", 368, 208);
  button1_ = new QPushButton(QStringLiteral("Сформировать"), this);
  button1_->setObjectName(QStringLiteral("Button1"));
  button1_->setGeometry(264, 272, 177, 33);
  button1_->setFont(MakeFont({kSansSerif, 13, true}));

  // The connection must exist before OpenTables, because each model is built on its database.
  connection_ = std::make_unique<Connection>(databasePath);
  OpenTables();

  // The creation handler's dates; the pickers' signals are bound after it, as the form's events are.
  picker1_->setDate(QDate::currentDate());
  picker2_->setDate(QDate::currentDate());
  connect(picker1_, &QDateEdit::dateChanged, this, &Period::DateTimePicker1Change);
  connect(picker2_, &QDateEdit::dateChanged, this, &Period::DateTimePicker2Change);
  connect(button1_, &QPushButton::clicked, this, &Period::Button1Click);
}

Period::~Period() = default;

void Period::OpenTables() {
  // New models each time: a table model keeps its prepared statements, which die with a closed connection.
  period_ = TableModel(*connection_, "period");
  arhiv_ = TableModel(*connection_, "arhiv");
  otcet_ = TableModel(*connection_, "otcet");
  SelectAll(*period_);
  // No control shows the journal or the report: they are not read, only looked up.
  for (const QSqlTableModel* unread : {arhiv_.get(), otcet_.get()}) {
    // setTable leaves an empty record when the table cannot be found, so that error is raised even
    // though these tables are never read.
    if (unread->record().isEmpty()) throw DatabaseError(unread->lastError().text().toStdString());
  }
}

void Period::EditPeriod(const char* field, const QDate& day) {
  // With no row yet, one is inserted, so both dates always land in row 0; in a table with several
  // rows only the first is changed.
  if (period_->rowCount() == 0) period_->insertRow(0);
  const int column = period_->record().indexOf(QString::fromLatin1(field));
  period_->setData(period_->index(0, column), OleDate(day));
}

void Period::DateTimePicker1Change() {
  EditPeriod("datan", picker1_->date());
}

void Period::DateTimePicker2Change() {
  EditPeriod("datak", picker2_->date());
}

void Period::Button1Click() {
  try {
    // Both dates are written again here, so the dates on screen are saved even when no change
    // signal edited the row, for example when both pickers still show today.
    EditPeriod("datan", picker1_->date());
    EditPeriod("datak", picker2_->date());
    if (!period_->submitAll()) throw DatabaseError(period_->lastError().text().toStdString());
    // Done after the submit, so the rebuilt report reads the dates just saved through a fresh
    // connection and fresh models.
    connection_->Reconnect();
    OpenTables();
    RebuildReport(*connection_);
  } catch (const std::exception& e) {
    // Any exception from the steps above ends the remaining steps, so a failed submit skips the
    // reconnect and the report.
    ShowErrorBox(this, QString::fromStdString(e.what()), onError_);
  }
}

}  // namespace kordan
