// The journal arhiv as the journal form's grid shows it, read a window of rows at a time.
#pragma once

#include <QAbstractTableModel>
#include <QVariant>

#include <array>
#include <cstdint>
#include <list>
#include <vector>

#include "app/database.h"

namespace kordan {

// Rows read at once; a grid that shows a few rows costs one read of this many.
inline constexpr int kJournalWindowRows = 256;

// Reads nothing until Open. Open counts the rows present then; later rows stay out until the next Open, as
// a static cursor's snapshot would. Every read runs to its end before it returns, so no statement, and with
// it no snapshot of the file, stays open on the connection between events: a snapshot held open keeps the
// other connections' writes from being checkpointed. GUI thread only.
class JournalModel final : public QAbstractTableModel {
 public:
  explicit JournalModel(const Connection& connection);

  // Counts the journal's rows and drops what was read before. Throws DatabaseError.
  void Open();
  // Forgets the rows and what was read.
  void Close();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  // The display role shows data as a date and time as a time of day; the edit role gives the stored values.
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  using Row = std::array<QVariant, 3>;
  struct Window {
    int first = 0;
    std::vector<Row> rows;
  };

  // The window that holds the row, read when it is not at hand; null when the read failed.
  const Window* WindowOf(int row) const;
  Window Read(int first) const;

  const Connection& connection_;
  int rows_ = 0;
  // The last row present at Open: rows appended since then do not shift the windows read from the end.
  qint64 lastRowid_ = 0;
  // The windows read last, the most recent first.
  mutable std::list<Window> windows_;
};

}  // namespace kordan
