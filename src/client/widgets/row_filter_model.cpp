/*
 * Shows a subset of a DataSetModel's rows, in source order as a flat table, with the Keep callback
 * deciding which rows stay. shown_ holds one flag per source row, and Rebuild derives rows_ (proxy
 * row to source row, ascending) and proxy_of_ (source row to proxy row or -1) from it, so every
 * change to shown_ needs a Rebuild before indexes are mapped. Row inserts, removals, moves and
 * data changes in the source are turned into matching proxy signals; layout and column changes
 * become a full reset. Rows are judged only at construction, on insertion, on a reset and in
 * Refresh, so changed data does not move a row in or out by itself.
 */
#include "client/widgets/row_filter_model.h"

#include <algorithm>
#include <utility>

#include "client/app/application.h"

namespace tovra::client::widgets {

RowFilterModel::RowFilterModel(DataSetModel* source, Keep keep, QObject* parent)
    : QAbstractProxyModel(parent), source_(source), keep_(std::move(keep)) {
  QAbstractProxyModel::setSourceModel(source);
  // The dataset model reports single rows exactly; whatever it reports otherwise (layout
  // or column changes) is taken in as a reset.
  connect(source, &QAbstractItemModel::modelAboutToBeReset, this,
          &RowFilterModel::SourceAboutToBeReset);
  connect(source, &QAbstractItemModel::modelReset, this, &RowFilterModel::SourceReset);
  connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this,
          &RowFilterModel::SourceAboutToBeReset);
  connect(source, &QAbstractItemModel::layoutChanged, this, &RowFilterModel::SourceReset);
  connect(source, &QAbstractItemModel::columnsAboutToBeInserted, this,
          &RowFilterModel::SourceAboutToBeReset);
  connect(source, &QAbstractItemModel::columnsInserted, this, &RowFilterModel::SourceReset);
  connect(source, &QAbstractItemModel::columnsAboutToBeRemoved, this,
          &RowFilterModel::SourceAboutToBeReset);
  connect(source, &QAbstractItemModel::columnsRemoved, this, &RowFilterModel::SourceReset);
  connect(source, &QAbstractItemModel::columnsAboutToBeMoved, this,
          &RowFilterModel::SourceAboutToBeReset);
  connect(source, &QAbstractItemModel::columnsMoved, this, &RowFilterModel::SourceReset);
  connect(source, &QAbstractItemModel::rowsInserted, this, &RowFilterModel::SourceRowsInserted);
  connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
          &RowFilterModel::SourceRowsAboutToBeRemoved);
  connect(source, &QAbstractItemModel::rowsRemoved, this, &RowFilterModel::SourceRowsRemoved);
  connect(source, &QAbstractItemModel::rowsAboutToBeMoved, this,
          &RowFilterModel::SourceRowsAboutToBeMoved);
  connect(source, &QAbstractItemModel::rowsMoved, this, &RowFilterModel::SourceRowsMoved);
  connect(source, &QAbstractItemModel::dataChanged, this, &RowFilterModel::SourceDataChanged);
  connect(source, &QAbstractItemModel::headerDataChanged, this,
          &RowFilterModel::SourceHeaderDataChanged);
  // The first judgment and the maps are built here, so the proxy is usable right after
  // construction.
  JudgeAll();
  Rebuild();
}

RowFilterModel::~RowFilterModel() = default;

// --- Judging ---------------------------------------------------------------------------

bool RowFilterModel::Judge(int source_row) const {
  // With no callback every row is shown; a missing dataset or a source row with no dataset row is
  // hidden.
  if (!keep_)
    return true;
  const DataSetModel* source = source_;
  const dataset::ClientDataSet* ds = source != nullptr ? source->DataSet() : nullptr;
  if (ds == nullptr)
    return false;
  const int row = source->DataSetRow(source_row);
  if (row < 0)
    return false;
  // A new row is shown while it is filled in, whatever it holds so far.
  if (ds->State() == dataset::DataSetState::Insert && row == ds->CurrentRow())
    return true;
  return keep_(*ds, row);
}

// An error from keep_ shows the row and is swallowed; the signal handlers and JudgeAll judge
// through this.
bool RowFilterModel::JudgeQuietly(int source_row) const {
  try {
    return Judge(source_row);
  } catch (...) {
    return true;
  }
}

void RowFilterModel::JudgeAll() {
  // shown_ is resized to the source's row count; every flag is 1 when there is no callback.
  const int rows = source_ != nullptr ? source_->rowCount() : 0;
  shown_.assign(static_cast<std::size_t>(rows), 1);
  if (!keep_)
    return;
  for (int s = 0; s < rows; ++s)
    shown_[static_cast<std::size_t>(s)] = JudgeQuietly(s) ? 1 : 0;
}

// Judges into a fresh vector, so when RunGuarded reports a failure, shown_ and the view stay as
// they were. Returns true only when the flags differ and a reset was sent.
bool RowFilterModel::Refresh() {
  std::vector<char> shown(shown_.size(), 1);
  if (keep_) {
    const bool judged = RunGuarded([&] {
      for (std::size_t s = 0; s < shown.size(); ++s)
        shown[s] = Judge(static_cast<int>(s)) ? 1 : 0;
    });
    if (!judged)
      return false;
  }
  if (shown == shown_)
    return false;
  beginResetModel();
  shown_ = std::move(shown);
  Rebuild();
  endResetModel();
  return true;
}

// shown_ {1,0,1,1} gives rows_ {0,2,3} and proxy_of_ {0,-1,1,2}; rows_ comes out ascending, which
// the binary searches in ShownWithin and SourceRowsAboutToBeMoved rely on.
void RowFilterModel::Rebuild() {
  rows_.clear();
  proxy_of_.assign(shown_.size(), -1);
  for (std::size_t s = 0; s < shown_.size(); ++s) {
    if (shown_[s]) {
      proxy_of_[s] = static_cast<int>(rows_.size());
      rows_.push_back(static_cast<int>(s));
    }
  }
}

int RowFilterModel::SourceRow(int row) const {
  return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[static_cast<std::size_t>(row)]
                                                          : -1;
}

int RowFilterModel::RowOfSource(int source_row) const {
  return source_row >= 0 && source_row < static_cast<int>(proxy_of_.size())
             ? proxy_of_[static_cast<std::size_t>(source_row)]
             : -1;
}

// Returns the half-open range of proxy rows whose source rows lie in [first, last]. With rows_
// {0,2,3}, first 1 and last 2 give {1,2}: one shown row, at proxy row 1. An empty range has begin
// == end.
std::pair<int, int> RowFilterModel::ShownWithin(int first, int last) const {
  const auto begin = std::lower_bound(rows_.begin(), rows_.end(), first);
  const auto end = std::upper_bound(begin, rows_.end(), last);
  return {static_cast<int>(begin - rows_.begin()), static_cast<int>(end - rows_.begin())};
}

// --- Following the source ----------------------------------------------------------------

void RowFilterModel::SourceAboutToBeReset() {
  // resetting_ stops a second begin while a reset is open; the model-reset, layout and column
  // signals all share it.
  if (resetting_)
    return;
  resetting_ = true;
  beginResetModel();
}

void RowFilterModel::SourceReset() {
  // SourceReset is also called directly on an inconsistent report, without an about-to signal, so
  // it opens the reset itself. It also drops any pending remove or move.
  if (!resetting_)
    beginResetModel();
  JudgeAll();
  Rebuild();
  removing_ = false;
  moving_ = false;
  resetting_ = false;
  endResetModel();
}

void RowFilterModel::SourceRowsInserted(const QModelIndex& parent, int first, int last) {
  if (parent.isValid() || resetting_)
    return;
  // A range beyond the end falls back to a reset; first equal to the row count is an append and is
  // accepted.
  if (first < 0 || last < first || first > static_cast<int>(shown_.size())) {
    SourceReset();
    return;
  }
  const int count = last - first + 1;
  // The rows after them move down; the new ones count as hidden until judged.
  shown_.insert(shown_.begin() + first, static_cast<std::size_t>(count), 0);
  Rebuild();
  std::vector<char> judged(static_cast<std::size_t>(count));
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    judged[static_cast<std::size_t>(i)] = JudgeQuietly(first + i) ? 1 : 0;
    kept += judged[static_cast<std::size_t>(i)];
  }
  // When no new row is kept the proxy's rows are unchanged, so no signal is sent.
  if (kept == 0)
    return;
  // Kept new rows are adjacent in the proxy even when hidden ones lie between them, so one insert
  // range covers them all.
  const int at = ShownWithin(first, last).first;
  beginInsertRows({}, at, at + kept - 1);
  std::copy(judged.begin(), judged.end(), shown_.begin() + first);
  Rebuild();
  endInsertRows();
}

void RowFilterModel::SourceRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) {
  if (parent.isValid() || resetting_)
    return;
  // Only the shown rows of the removed range are announced; removing_ remembers that a begin is
  // open so the matching end is sent.
  const auto [begin, end] = ShownWithin(first, last);
  removing_ = begin < end;
  if (removing_)
    beginRemoveRows({}, begin, end - 1);
}

void RowFilterModel::SourceRowsRemoved(const QModelIndex& parent, int first, int last) {
  if (parent.isValid() || resetting_)
    return;
  // A pending remove is closed before the reset so begin and end stay paired.
  if (first < 0 || last < first || last >= static_cast<int>(shown_.size())) {
    if (std::exchange(removing_, false))
      endRemoveRows();
    SourceReset();
    return;
  }
  shown_.erase(shown_.begin() + first, shown_.begin() + last + 1);
  Rebuild();
  if (std::exchange(removing_, false))
    endRemoveRows();
}

void RowFilterModel::SourceRowsAboutToBeMoved(const QModelIndex& parent, int first, int last,
                                              const QModelIndex&, int row) {
  if (parent.isValid() || resetting_)
    return;
  const auto [begin, end] = ShownWithin(first, last);
  // Where the shown rows go, counted as Qt counts it: before the move.
  const int destination =
      static_cast<int>(std::lower_bound(rows_.begin(), rows_.end(), row) - rows_.begin());
  // Qt refuses a move whose destination lies within [begin, end]. Then the shown order does not
  // change, so only the maps are rebuilt. With rows_ {0,2,3}, moving source row 0 before row 2
  // gives begin 0, end 1 and destination 1: no proxy move.
  moving_ = begin < end && (destination < begin || destination > end);
  if (moving_)
    beginMoveRows({}, begin, end - 1, {}, destination);
}

void RowFilterModel::SourceRowsMoved(const QModelIndex& parent, int first, int last,
                                     const QModelIndex&, int row) {
  if (parent.isValid() || resetting_)
    return;
  const int size = static_cast<int>(shown_.size());
  // A destination inside the moved block or just after it, or any range out of bounds, falls back
  // to a reset.
  if (first < 0 || last < first || last >= size || row < 0 || row > size ||
      (row >= first && row <= last + 1)) {
    if (std::exchange(moving_, false))
      endMoveRows();
    SourceReset();
    return;
  }
  const auto begin = shown_.begin();
  // Moving down: shown_ {a,b,c,d} with first 0, last 0 and row 3 rotates into {b,c,a,d}, so the
  // block lands just before the old row 3.
  if (row > last)
    std::rotate(begin + first, begin + last + 1, begin + row);
  else
    std::rotate(begin + row, begin + first, begin + last + 1);
  Rebuild();
  if (std::exchange(moving_, false))
    endMoveRows();
}

void RowFilterModel::SourceDataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                                       const QList<int>& roles) {
  // Changed rows are not judged again; a row whose data now fails keep_ stays until Refresh.
  if (resetting_ || !top_left.isValid() || top_left.parent().isValid())
    return;
  // One report per run of adjacent shown rows.
  int run_first = -1;
  int run_last = -1;
  auto flush = [&] {
    if (run_first >= 0)
      emit dataChanged(index(run_first, top_left.column()), index(run_last, bottom_right.column()),
                       roles);
    run_first = -1;
  };
  for (int s = top_left.row(); s <= bottom_right.row(); ++s) {
    const int row = RowOfSource(s);
    if (row >= 0 && run_first >= 0 && row == run_last + 1) {
      run_last = row;
      continue;
    }
    flush();
    if (row >= 0)
      run_first = run_last = row;
  }
  flush();
}

void RowFilterModel::SourceHeaderDataChanged(Qt::Orientation orientation, int first, int last) {
  if (resetting_)
    return;
  // Horizontal sections are columns and are the same in both models; vertical sections are
  // narrowed to the shown rows and sent as one proxy range.
  if (orientation == Qt::Horizontal) {
    emit headerDataChanged(orientation, first, last);
    return;
  }
  const auto [begin, end] = ShownWithin(first, last);
  if (begin < end)
    emit headerDataChanged(orientation, begin, end - 1);
}

// --- The model ---------------------------------------------------------------------------

QModelIndex RowFilterModel::mapToSource(const QModelIndex& proxy_index) const {
  // An index of another model, or of a row that no longer maps, gives an invalid index.
  if (!proxy_index.isValid() || proxy_index.model() != this || source_ == nullptr)
    return {};
  const int row = SourceRow(proxy_index.row());
  return row < 0 ? QModelIndex() : source_->index(row, proxy_index.column());
}

QModelIndex RowFilterModel::mapFromSource(const QModelIndex& source_index) const {
  if (!source_index.isValid() || source_ == nullptr || source_index.model() != source_.data())
    return {};
  const int row = RowOfSource(source_index.row());
  return row < 0 ? QModelIndex() : index(row, source_index.column());
}

QModelIndex RowFilterModel::index(int row, int column, const QModelIndex& parent) const {
  // A flat table: any valid parent has no rows, and indexes carry no internal pointer.
  if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
    return {};
  return createIndex(row, column);
}

QModelIndex RowFilterModel::parent(const QModelIndex&) const {
  return {};
}

int RowFilterModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RowFilterModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() || source_ == nullptr ? 0 : source_->columnCount();
}

bool RowFilterModel::hasChildren(const QModelIndex& parent) const {
  return !parent.isValid() && rowCount() > 0 && columnCount() > 0;
}

QVariant RowFilterModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (source_ == nullptr)
    return {};
  if (orientation == Qt::Horizontal)
    return source_->headerData(section, orientation, role);
  // Row headers come from the source row behind the proxy section, so they follow the source's
  // numbering, not the proxy's.
  const int row = SourceRow(section);
  return row < 0 ? QVariant() : source_->headerData(row, orientation, role);
}

}  // namespace tovra::client::widgets
