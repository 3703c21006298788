/*
 * Builds the journal form at its design positions with its own database connection, a JournalModel
 * shown in the grid, and a mapper that puts the current row's SMS text in the memo. Showing the
 * form opens the model and hiding it closes the model, so the journal is read only while visible.
 */
#include "app/jurnal.h"

#include <QDataWidgetMapper>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTableView>

#include "app/form_helpers.h"
#include "app/journal_model.h"

namespace kordan {
namespace {

constexpr int kSmsColumn = 2;

}  // namespace

Jurnal::Jurnal(const std::string& databasePath, std::function<void(const QString&)> onError, QWidget* parent)
    : QWidget(parent), onError_(std::move(onError)) {
  setObjectName(QStringLiteral("Jurnal"));
  setWindowTitle(QStringLiteral("Журнал СМС"));
  setGeometry(230, 184, 716, 480);
  setFont(MakeFont({}));

  // The connection is made before the model, which keeps a reference to it. The member order also
  // destroys the model before the connection.
  connection_ = std::make_unique<Connection>(databasePath);
  arhiv_ = std::make_unique<JournalModel>(*connection_);

  grid_ = new QTableView(this);
  grid_->setObjectName(QStringLiteral("DBGrid1"));
  grid_->setGeometry(168, 72, 369, 89);
  grid_->horizontalHeader()->setFont(MakeFont({}));
  grid_->setModel(arhiv_.get());

  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName(QStringLiteral("DBMemo1"));
  memo_->setGeometry(48, 192, 561, 17);

  mapper_ = std::make_unique<QDataWidgetMapper>();
  mapper_->setModel(arhiv_.get());
  mapper_->addMapping(memo_, kSmsColumn, "plainText");
  connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, mapper_.get(),
          [this](const QModelIndex& current) { mapper_->setCurrentIndex(current.row()); });
}

Jurnal::~Jurnal() {
  // The grid and the memo go with the widget, after these members: let go of the model first.
  mapper_->clearMapping();
  grid_->setModel(nullptr);
}

void Jurnal::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  try {
    arhiv_->Open();
  } catch (const DatabaseError& e) {
    ShowErrorBox(this, QString::fromStdString(e.what()), onError_);
  }
  // This runs even after a failed Open, in which case the model is empty and the memo is left
  // without a row.
  mapper_->toFirst();
}

void Jurnal::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  arhiv_->Close();
  memo_->clear();
}

}  // namespace kordan
