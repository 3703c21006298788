#include "app/jurnal.h"

#include <QDataWidgetMapper>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QPlainTextEdit>
#include <QSqlTableModel>
#include <QTableView>

#include "app/form_helpers.h"

namespace kordan {
namespace {

constexpr int kDataColumn = 0;
constexpr int kTimeColumn = 1;
constexpr int kSmsColumn = 2;

// The journal's OLE date numbers shown as a date and a time of day.
class OleDisplay final : public QIdentityProxyModel {
 public:
  QVariant data(const QModelIndex& index, int role) const override {
    const QVariant value = QIdentityProxyModel::data(index, role);
    if (role != Qt::DisplayRole || value.isNull()) return value;
    if (index.column() == kDataColumn)
      return QLocale().toString(DateFromOle(value.toDouble()), QLocale::ShortFormat);
    if (index.column() == kTimeColumn) {
      const auto msecs = static_cast<int>(value.toDouble() * 86400000.0 + 0.5);
      return QLocale().toString(QTime::fromMSecsSinceStartOfDay(msecs % 86400000),
                                QStringLiteral("HH:mm:ss"));
    }
    return value;
  }
};

}  // namespace

Jurnal::Jurnal(const std::string& databasePath, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Jurnal"));
  setWindowTitle(QStringLiteral("Журнал СМС"));
  setGeometry(230, 184, 716, 480);
  setFont(MakeFont({}));

  connection_ = std::make_unique<Connection>(databasePath);
  arhiv_ = std::make_unique<QSqlTableModel>(nullptr, connection_->Database());
  arhiv_->setTable(QStringLiteral("arhiv"));
  // The table model reads rows in batches; the journal's grid holds all of them from the start.
  SelectAll(*arhiv_);
  shown_ = std::make_unique<OleDisplay>();
  shown_->setSourceModel(arhiv_.get());

  grid_ = new QTableView(this);
  grid_->setObjectName(QStringLiteral("DBGrid1"));
  grid_->setGeometry(168, 72, 369, 89);
  grid_->horizontalHeader()->setFont(MakeFont({}));
  grid_->setModel(shown_.get());

  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName(QStringLiteral("DBMemo1"));
  memo_->setGeometry(48, 192, 561, 17);

  mapper_ = std::make_unique<QDataWidgetMapper>();
  mapper_->setModel(arhiv_.get());
  mapper_->addMapping(memo_, kSmsColumn, "plainText");
  connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, mapper_.get(),
          [this](const QModelIndex& current) { mapper_->setCurrentIndex(current.row()); });
  mapper_->toFirst();
}

Jurnal::~Jurnal() {
  // The grid and the memo go with the widget, after these members: let go of the models first.
  mapper_->clearMapping();
  grid_->setModel(nullptr);
}

}  // namespace kordan
