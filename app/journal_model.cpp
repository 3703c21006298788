/*
 * Serves the arhiv table to a view through a small most-recently-used cache of fixed-size row
 * windows. Open counts the rows and records the highest rowid, which bounds every later query.
 * data finds a row's window through WindowOf, which reads a missing window with Read and drops the
 * least recently used one beyond three. Shown formats the date and time columns for display. Open
 * and Close both reset the model, so attached views fetch again.
 */
#include "app/journal_model.h"

#include <QLocale>
#include <QSqlQuery>
#include <QTime>

#include <algorithm>

namespace kordan {
namespace {

constexpr int kDataColumn = 0;
constexpr int kTimeColumn = 1;
constexpr int kColumns = 3;
// Enough for a grid whose rows straddle two windows, and the memo's row in a third.
constexpr size_t kCachedWindows = 3;
constexpr double kMsecsPerDay = 86400000.0;

const char* const kColumnNames[kColumns] = {"data", "time", "SMS"};

// For the time column, the day fraction is scaled to milliseconds, rounded, then wrapped into one
// day. For example, 0.5 gives 43200000 ms (12:00:00), and 1.25 gives 108000000, which wraps to
// 21600000 (06:00:00).
QVariant Shown(int column, const QVariant& value) {
  if (value.isNull()) return value;
  if (column == kDataColumn) return QLocale().toString(DateFromOle(value.toDouble()), QLocale::ShortFormat);
  if (column == kTimeColumn) {
    const auto msecs = static_cast<qint64>(value.toDouble() * kMsecsPerDay + 0.5);
    return QLocale().toString(QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs % 86400000)),
                              QStringLiteral("HH:mm:ss"));
  }
  return value;
}

}  // namespace

JournalModel::JournalModel(const Connection& connection) : connection_(connection) {}

void JournalModel::Open() {
  beginResetModel();
  windows_.clear();
  rows_ = 0;
  lastRowid_ = 0;
  // The reset is ended before rethrowing, so a failed count leaves an empty model rather than a
  // view stuck mid-reset.
  try {
    QSqlQuery count = connection_.Exec(QStringLiteral("SELECT count(*), max(rowid) FROM arhiv"));
    // An empty table yields count 0 and a null max, which reads as rowid 0.
    if (count.next()) {
      rows_ = count.value(0).toInt();
      lastRowid_ = count.value(1).toLongLong();
    }
  } catch (const DatabaseError&) {
    endResetModel();
    throw;
  }
  endResetModel();
}

void JournalModel::Close() {
  beginResetModel();
  windows_.clear();
  rows_ = 0;
  lastRowid_ = 0;
  endResetModel();
}

int JournalModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int JournalModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant JournalModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_ || index.column() >= kColumns) return {};
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  const Window* window = WindowOf(index.row());
  if (window == nullptr) return {};
  const auto offset = static_cast<size_t>(index.row() - window->first);
  if (offset >= window->rows.size()) return {};  // rows deleted by another program since Open
  const QVariant& value = window->rows[offset][static_cast<size_t>(index.column())];
  return role == Qt::DisplayRole ? Shown(index.column(), value) : value;
}

QVariant JournalModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kColumns)
    return QString::fromLatin1(kColumnNames[section]);
  return QAbstractTableModel::headerData(section, orientation, role);
}

const JournalModel::Window* JournalModel::WindowOf(int row) const {
  // Windows start at multiples of kJournalWindowRows, so row 300 belongs to the window starting at
  // 256.
  const int first = row - row % kJournalWindowRows;
  const auto found =
      std::find_if(windows_.begin(), windows_.end(), [&](const Window& w) { return w.first == first; });
  if (found != windows_.end()) {
    // Moves the node to the front without copying, keeping the list ordered by last use with the
    // least recent at the back.
    windows_.splice(windows_.begin(), windows_, found);
    return &windows_.front();
  }
  try {
    windows_.push_front(Read(first));
  } catch (const DatabaseError& e) {
    // A failed read is logged rather than thrown, because the view calls data. The cell shows
    // empty, and since nothing was cached, the window is read again on the next request.
    qWarning("Journal: %s", e.what());
    return nullptr;
  }
  // Only the back, least recently used window is dropped, so at most kCachedWindows windows are
  // kept.
  if (windows_.size() > kCachedWindows) windows_.pop_back();
  return &windows_.front();
}

JournalModel::Window JournalModel::Read(int first) const {
  const int count = std::min(kJournalWindowRows, rows_ - first);
  // From the nearer end, so the last rows, which a journal is looked at for, cost as little as the first.
  const bool fromEnd = first + count / 2 > rows_ / 2;
  const int skipped = fromEnd ? rows_ - first - count : first;
  QSqlQuery query =
      connection_.Exec(fromEnd ? QStringLiteral("SELECT data, \"time\", SMS FROM arhiv WHERE rowid <= ? "
                                                "ORDER BY rowid DESC LIMIT ? OFFSET ?")
                               : QStringLiteral("SELECT data, \"time\", SMS FROM arhiv WHERE rowid <= ? "
                                                "ORDER BY rowid LIMIT ? OFFSET ?"),
                       {lastRowid_, count, skipped});
  Window window{first, {}};
  window.rows.reserve(static_cast<size_t>(count));
  while (query.next())
    window.rows.push_back({query.value(0), query.value(1), query.value(2)});
  // A descending read returns the newest rows first, so they are reversed to keep the window in
  // row order.
  if (fromEnd) std::reverse(window.rows.begin(), window.rows.end());
  return window;
}

}  // namespace kordan
