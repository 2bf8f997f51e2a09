#pragma once

// An item model over a cross table of users against databases: one row per user, one
// column per database, each cell coloured by its level. The table is replaced as a whole
// (one reset); cells can be marked for a preview with the level before and after a change.
//
// Cell text follows the "#" number format, then the colour rule: levels above 0 show only
// their colour (1 red, 2 blue, 3 yellow, 4 green), 0 and empty cells show nothing, and
// other levels keep their number on the data colour (the palette's tool-tip base). Row
// headings are user names and never coloured, whatever the name; column headings are
// database names, or the ID where no row names the database.

#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "client/widgets/cross_table_data.h"

namespace tovra::client::widgets {

// A cell a pending change would alter, with its level before and after (empty: none).
struct CrossTableMark {
  int row = 0;
  int column = 0;
  std::optional<int> before;
  std::optional<int> after;
  bool operator==(const CrossTableMark&) const = default;
};

class CrossTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // Cells: the level as an int, invalid for an empty cell.
  static constexpr int kLevelRole = Qt::UserRole;
  // Cells: "before → after" for a marked cell, invalid otherwise.
  static constexpr int kMarkRole = Qt::UserRole + 1;
  // Headings: the user name, or the database ID (qlonglong).
  static constexpr int kKeyRole = Qt::UserRole + 2;
  // Cells: for a marked cell, the colour of the side of the change the table does not show
  // (before, when the cell holds the level after; after otherwise); invalid when unmarked.
  static constexpr int kMarkColourRole = Qt::UserRole + 3;

  explicit CrossTableModel(QObject* parent = nullptr);
  ~CrossTableModel() override;

  // Shows `data` (shared with whoever else holds it) with `marks`, in one reset.
  void SetData(std::shared_ptr<const CrossTableData> data, std::vector<CrossTableMark> marks = {});
  void SetData(CrossTableData data, std::vector<CrossTableMark> marks = {});
  const CrossTableData& Data() const { return *data_; }
  const std::shared_ptr<const CrossTableData>& SharedData() const { return data_; }

  // Replaces the marks of the table shown; cells whose mark came or went are reported
  // changed. Marks outside the table are left out; of two marks on one cell the later wins.
  void SetMarks(std::vector<CrossTableMark> marks);
  const std::vector<CrossTableMark>& Marks() const { return marks_; }  // by row, then column
  const CrossTableMark* MarkAt(int row, int column) const;

  // The colour of a level; invalid for levels without one (cells then take the data colour).
  static QColor LevelColour(int level);
  // The background of cells without a level colour.
  static QColor DataColour();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  void multiData(const QModelIndex& index, QModelRoleDataSpan roleDataSpan) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  QVariant CellData(int row, int column, std::optional<int> level, int role) const;
  QString ColumnHeading(int column) const;
  // Reports the cells of `marks` changed, one span per row.
  void ReportMarked(const std::vector<CrossTableMark>& marks);

  std::shared_ptr<const CrossTableData> data_;
  std::vector<CrossTableMark> marks_;
};

}  // namespace tovra::client::widgets
