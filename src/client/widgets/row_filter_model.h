#pragma once

// The rows of a DataSetModel that a criterion keeps, in the model's order: a grid's
// incremental search. The dataset is not touched, so its filter, order, cursor and change
// log stay as they are. Rows are judged when Refresh asks and when the model brings new
// rows (an insert, a reset); a row that changes or moves keeps its place until the next
// Refresh, so a row being edited does not vanish under the user's hands. A row the dataset
// is inserting is always shown.

#include <QAbstractProxyModel>
#include <QPointer>
#include <functional>
#include <vector>

#include "client/widgets/dataset_model.h"
#include "dataset/client_dataset.h"

namespace tovra::client::widgets {

class RowFilterModel : public QAbstractProxyModel {
  Q_OBJECT
 public:
  // Whether the row at `dataset_row` of the dataset's view is shown.
  using Keep = std::function<bool(const dataset::ClientDataSet& dataset, int dataset_row)>;

  // `keep` empty: every row.
  explicit RowFilterModel(DataSetModel* source, Keep keep = {}, QObject* parent = nullptr);
  ~RowFilterModel() override;

  DataSetModel* Source() const { return source_; }
  // The criterion; it takes effect at the next Refresh.
  void SetKeep(Keep keep) { keep_ = std::move(keep); }
  bool Filtering() const { return static_cast<bool>(keep_); }
  // Judges every row again. When the rows shown change the model resets (views keep no
  // current row or selection); otherwise nothing is reported. A criterion that raises is
  // shown as an error and leaves the rows as they were. Returns whether the rows changed.
  bool Refresh();

  // The source model's row behind a row of this model, -1 none.
  int SourceRow(int row) const;
  // The row of this model that shows a source row, -1 when hidden or none.
  int RowOfSource(int source_row) const;

  QModelIndex mapToSource(const QModelIndex& proxy_index) const override;
  QModelIndex mapFromSource(const QModelIndex& source_index) const override;
  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  // Whether a source row is shown; raises what the criterion raises.
  bool Judge(int source_row) const;
  // Judge for rows the source brings: a criterion that raises shows the row (the next
  // Refresh reports the error), since no box may open inside the dataset's notification.
  bool JudgeQuietly(int source_row) const;
  void JudgeAll();
  void Rebuild();
  // Rows of this model that show source rows first..last: [begin, end).
  std::pair<int, int> ShownWithin(int first, int last) const;

  void SourceAboutToBeReset();
  void SourceReset();
  void SourceRowsInserted(const QModelIndex& parent, int first, int last);
  void SourceRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
  void SourceRowsRemoved(const QModelIndex& parent, int first, int last);
  void SourceRowsAboutToBeMoved(const QModelIndex& parent, int first, int last,
                                const QModelIndex& destination, int row);
  void SourceRowsMoved(const QModelIndex& parent, int first, int last,
                       const QModelIndex& destination, int row);
  void SourceDataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                         const QList<int>& roles);
  void SourceHeaderDataChanged(Qt::Orientation orientation, int first, int last);

  QPointer<DataSetModel> source_;
  Keep keep_;
  std::vector<char> shown_;    // per source row
  std::vector<int> rows_;      // per row of this model: its source row, ascending
  std::vector<int> proxy_of_;  // per source row: its row here, -1 hidden
  // Between a removal's or a move's announcement and its end: whether this model announced
  // one of its own.
  bool removing_ = false;
  bool moving_ = false;
  bool resetting_ = false;
};

}  // namespace tovra::client::widgets
