#pragma once

// An item model over a client dataset's view. It keeps no rows of its own: every cell is
// read from the dataset when asked. It follows the dataset's detailed change events on a
// data source of its own, so views see exact inserts, removals and moves, and a reset only
// when the dataset reports one.

#include <QAbstractTableModel>
#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/client_dataset.h"

namespace tovra::client::widgets {

struct GridColumn {
  std::string field;  // field name, matched without regard to case
  QString title;      // empty: the field name
  int width = 64;     // design pixels (scaled by the grid)
  bool read_only = false;
};

class DataSetModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // `columns` empty: one column per field of the dataset, as the dataset has them (re-read
  // at every reset, e.g. when it opens).
  DataSetModel(dataset::ClientDataSet* dataset, std::vector<GridColumn> columns,
               QObject* parent = nullptr);
  ~DataSetModel() override;

  dataset::ClientDataSet* DataSet() const;
  const std::vector<GridColumn>& Columns() const { return columns_; }
  // Null while the dataset has no such field (closed).
  dataset::Field* FieldOf(int column) const;
  int ColumnOfField(std::string_view field) const;  // -1 when none
  // The row the dataset's cursor is on, as the model counts rows; -1 none.
  int CurrentRow() const;
  // While the model takes in an operation of the dataset: views must not start another one.
  bool Notifying() const { return notifying_ > 0; }
  // The dataset's view row behind a model row; -1 for none. While the model replays an
  // operation the dataset already shows its end, so a model row and its dataset row differ.
  int DataSetRow(int row) const { return ViewRow(row); }
  // The model row of a dataset view row; -1 for none, and while an operation is replayed.
  int RowOfDataSetRow(int dataset_row) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Writes the text into the row's field and posts it; false (with the error shown) when
  // the dataset refuses, and the edit is then cancelled.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

 signals:
  void currentRowChanged(int row);  // the dataset's cursor moved (row in the view, -1 none)
  void stateChanged();              // Browse/Edit/Insert/Inactive changed
  void dataSetChanged();            // after every operation, once its changes are replayed

 private:
  void OnChange(const dataset::DataChange& change);
  void OnOperationDone();
  // Works out where every row of the model ends up after `changes`; false when they do not
  // describe the dataset's view (then only a reset does).
  bool PlanReplay(const std::vector<dataset::DataChange>& changes);
  void Replay(const std::vector<dataset::DataChange>& changes);
  void ResetFromDataSet();
  void ReadColumns();
  int DataSetRows() const;
  bool IsCell(const QModelIndex& index) const;
  // The dataset's view row behind a model row; -1 for a row that is gone from the view.
  int ViewRow(int row) const;

  dataset::ClientDataSet* dataset_;
  std::vector<GridColumn> designed_;
  std::vector<GridColumn> columns_;
  std::vector<int> field_index_;  // per column; -1 when the dataset lacks the field
  dataset::DataSource source_;
  int rows_ = 0;
  int notifying_ = 0;
  std::vector<dataset::DataChange> pending_;
  // While an operation is replayed the dataset already shows its end: each model row's
  // identity (replay_ids_) maps to its row in that end (final_row_), -1 when it leaves.
  bool replaying_ = false;
  std::vector<int> replay_ids_;
  std::vector<int> final_row_;
};

}  // namespace tovra::client::widgets
