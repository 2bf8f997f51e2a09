/*
 * Presents a client dataset as a flat Qt table whose cells are read from the dataset on demand,
 * with columns either designed by the caller or taken from the dataset's fields. The dataset's
 * change events arrive on the model's own data source and are buffered until the operation ends.
 * At that point the model either replays them as exact Qt insert, remove, move and change
 * notifications, or falls back to a full reset. During a replay, model rows and dataset rows
 * differ, so every lookup goes through ViewRow, which maps a model row to its place in the
 * dataset's final state.
 */
#include "client/widgets/dataset_model.h"

#include <QFont>
#include <algorithm>
#include <utility>

#include "client/app/application.h"
#include "dataset/value_text.h"

namespace tovra::client::widgets {

using dataset::DataChange;
using dataset::DataSetState;
using dataset::FieldType;
using dataset::UpdateStatus;
using Kind = dataset::DataChange::Kind;

namespace {

bool IsNumeric(FieldType type) {
  return type == FieldType::Int32 || type == FieldType::Int64 || type == FieldType::Float;
}

// A column for a field the dataset brings, wide enough for short texts.
GridColumn ColumnFor(const dataset::Field& field) {
  GridColumn column;
  column.field = field.FieldName();
  switch (field.DataType()) {
    case FieldType::String:
      // Fixed-size strings get about seven pixels a character plus margin, kept within 64 to 240:
      // size 10 gives 78, size 40 gives 288 and is cut to 240. A size of 0 or less gets 160.
      column.width = field.Size() > 0 ? std::clamp(field.Size() * 7 + 8, 64, 240) : 160;
      break;
    case FieldType::DateTime:
      column.width = 130;
      break;
    default:
      column.width = 64;
  }
  return column;
}

}  // namespace

DataSetModel::DataSetModel(dataset::ClientDataSet* dataset, std::vector<GridColumn> columns,
                           QObject* parent)
    : QAbstractTableModel(parent), dataset_(dataset), designed_(std::move(columns)) {
  // The change callback only queues events. The data-change callback marks the end of an operation
  // and triggers the replay of what was queued.
  source_.SetDataSet(dataset_);
  source_.SetOnChange([this](dataset::DataSource&, const DataChange& change) { OnChange(change); });
  source_.SetOnDataChange([this](dataset::DataSource&, dataset::Field*) { OnOperationDone(); });
  ReadColumns();
  // Read after the columns, so the first views see the dataset's row count as it is when the model
  // is built.
  rows_ = DataSetRows();
}

DataSetModel::~DataSetModel() {
  // Clears the callbacks so the source cannot call into a model that is being destroyed.
  source_.SetOnChange({});
  source_.SetOnDataChange({});
}

dataset::ClientDataSet* DataSetModel::DataSet() const {
  // The source forgets a dataset that is destroyed before the model.
  return source_.DataSet();
}

dataset::Field* DataSetModel::FieldOf(int column) const {
  dataset::ClientDataSet* ds = DataSet();
  if (ds == nullptr || column < 0 || column >= static_cast<int>(columns_.size()))
    return nullptr;
  return ds->FindField(columns_[static_cast<std::size_t>(column)].field);
}

int DataSetModel::ColumnOfField(std::string_view field) const {
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (dataset::SameFieldName(columns_[c].field, field))
      return static_cast<int>(c);
  }
  return -1;
}

int DataSetModel::CurrentRow() const {
  dataset::ClientDataSet* ds = DataSet();
  if (ds == nullptr || replaying_)
    return -1;
  // The cursor can sit past the model's rows while the dataset's events are still held back; such
  // a row is reported as none.
  const int row = ds->CurrentRow();
  return row < rows_ ? row : -1;
}

int DataSetModel::RowOfDataSetRow(int dataset_row) const {
  // Outside a replay, model and dataset rows are the same, but only within both counts.
  if (replaying_ || dataset_row < 0 || dataset_row >= std::min(rows_, DataSetRows()))
    return -1;
  return dataset_row;
}

int DataSetModel::DataSetRows() const {
  dataset::ClientDataSet* ds = DataSet();
  return ds != nullptr && ds->Active() ? ds->RecordCount() : 0;
}

void DataSetModel::ReadColumns() {
  dataset::ClientDataSet* ds = DataSet();
  // With no designed columns, the field list is rebuilt from the dataset each time, so a closed
  // dataset yields no columns.
  if (designed_.empty()) {
    columns_.clear();
    if (ds != nullptr) {
      for (int f = 0; f < ds->FieldCount(); ++f)
        columns_.push_back(ColumnFor(ds->Fields(f)));
    }
  } else {
    columns_ = designed_;
  }
  // Caches each column's field index so data() need not search by name. The cache must be rebuilt
  // whenever the columns or the dataset's fields change, which happens at each reset.
  field_index_.clear();
  for (const GridColumn& column : columns_) {
    dataset::Field* field = ds != nullptr ? ds->FindField(column.field) : nullptr;
    field_index_.push_back(field != nullptr ? field->Index() : -1);
  }
}

int DataSetModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

int DataSetModel::ViewRow(int row) const {
  if (row < 0 || row >= rows_)
    return -1;
  int view_row = row;
  // Each model row's identity is mapped to its row in the dataset's final state. A row that was
  // deleted maps to -1, which the check below also turns into -1.
  if (replaying_)
    view_row = final_row_[static_cast<std::size_t>(replay_ids_[static_cast<std::size_t>(row)])];
  // While the dataset holds its events back, it may have fewer rows than the model.
  return view_row < DataSetRows() ? view_row : -1;
}

// A valid index already has a non-negative row and column, so only the upper bounds need checking.
bool DataSetModel::IsCell(const QModelIndex& index) const {
  return index.isValid() && index.model() == this && !index.parent().isValid() &&
         index.row() < rows_ && index.column() < static_cast<int>(columns_.size());
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
  if (!IsCell(index))
    return {};
  const int view_row = ViewRow(index.row());
  const int field = field_index_[static_cast<std::size_t>(index.column())];
  dataset::ClientDataSet* ds = DataSet();
  // A view_row of 0 or more means DataSetRows() was positive, so the dataset is present and active
  // here. The field check guards against a field index cached before the dataset's fields changed.
  if (view_row < 0 || field < 0 || field >= ds->FieldCount())
    return {};
  const FieldType type = ds->Fields(field).DataType();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return QString::fromStdString(dataset::ValueToText(ds->ValueAt(view_row, field), type));
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(
          Qt::Alignment((IsNumeric(type) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    case Qt::FontRole:
      // Any row status other than Unmodified, such as inserted or modified rows not yet applied,
      // is drawn in italic.
      if (ds->RowStatus(view_row) != UpdateStatus::Unmodified) {
        QFont font;
        font.setItalic(true);  // only the italic is set, the rest comes from the view
        return font;
      }
      return {};
    case Qt::ToolTipRole:
      switch (ds->RowStatus(view_row)) {
        case UpdateStatus::Inserted:
          return tr("This row has changes that are not applied yet (inserted).");
        case UpdateStatus::Modified:
          return tr("This row has changes that are not applied yet (changed).");
        default:
          return {};
      }
    default:
      return {};
  }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size()))
    return {};
  const GridColumn& column = columns_[static_cast<std::size_t>(section)];
  const QString title =
      column.title.isEmpty() ? QString::fromStdString(column.field) : column.title;
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return title;
    default:
      return {};
  }
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const {
  if (!IsCell(index))
    return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
  const dataset::Field* field = FieldOf(index.column());
  // A cell is editable only if the field exists, and the field, its dataset and the grid column
  // are all writable.
  if (field != nullptr && !field->ReadOnly() && !field->DataSet().ReadOnly() &&
      !columns_[static_cast<std::size_t>(index.column())].read_only)
    flags |= Qt::ItemIsEditable;
  return flags;
}

bool DataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
    return false;
  dataset::ClientDataSet* ds = DataSet();
  const std::string text = value.toString().toStdString();
  // Leaving another row's pending edit can remove or move rows; the index follows them.
  const QPersistentModelIndex target(index);
  bool written = false;
  const bool done = RunGuarded([&] {
    // An edit or insert still open on another row must end before the cursor moves. An untouched
    // new row is cancelled rather than posted, so that no empty record is kept.
    if (ds->State() != DataSetState::Browse && ds->CurrentRow() != ViewRow(index.row())) {
      if (ds->State() == DataSetState::Insert && !ds->Modified())
        ds->Cancel();
      else
        ds->Post();
    }
    // Posting or cancelling may have removed the target row. In that case nothing is written, and
    // the call reports false because written stays unset.
    if (!target.isValid() || ViewRow(target.row()) < 0)
      return;
    if (ds->CurrentRow() != ViewRow(target.row()))
      ds->SetRecNo(ViewRow(target.row()) + 1);
    if (ds->State() == DataSetState::Browse)
      ds->Edit();
    dataset::Field* field = FieldOf(target.column());
    if (field == nullptr)
      throw dataset::DataSetError("The column has no field to write to");
    field->SetValue(dataset::ValueFromText(text, field->DataType(), field->FieldName()));
    ds->Post();
    written = true;
  });
  // When any step fails, an edit or insert that is still open is cancelled, leaving the dataset in
  // Browse.
  if (!done) {
    RunGuarded([ds] {
      if (ds->State() == DataSetState::Edit || ds->State() == DataSetState::Insert)
        ds->Cancel();
    });
    return false;
  }
  return written;
}

void DataSetModel::OnChange(const DataChange& change) {
  pending_.push_back(change);
}

void DataSetModel::OnOperationDone() {
  const std::vector<DataChange> changes = std::exchange(pending_, {});
  // Keeps Notifying() true for the whole replay and all the signals, and lowers it again even if
  // something throws.
  struct Counter {
    int& count;
    explicit Counter(int& c) : count(c) { ++count; }
    ~Counter() { --count; }
  } notifying(notifying_);
  bool reset = false;
  bool cursor = false;
  bool state = false;
  for (const DataChange& change : changes) {
    reset = reset || change.kind == Kind::DataReset;
    cursor = cursor || change.kind == Kind::CursorMoved || change.kind == Kind::RowInserted ||
             change.kind == Kind::RowDeleted || change.kind == Kind::RowMoved;
    state = state || change.kind == Kind::StateChanged;
  }
  // A reported reset, or events that do not add up to the dataset's current rows, both lead to a
  // full reset instead of a replay.
  if (reset || !PlanReplay(changes))
    ResetFromDataSet();
  else
    Replay(changes);
  if (state || reset)
    emit stateChanged();
  // After a reset or a change of the rows the view's current row may be stale even when
  // the dataset's cursor stayed where it was.
  if (cursor || reset)
    emit currentRowChanged(CurrentRow());
  emit dataSetChanged();
}

bool DataSetModel::PlanReplay(const std::vector<DataChange>& changes) {
  // Simulates the events on row identities without touching the views. For example, with rows_ 3,
  // ids start as [0,1,2]; an insert at 1 gives [0,3,1,2] and a delete at 0 gives [3,1,2]. The
  // result maps final_row_ as 0→-1, 1→1, 2→2 and 3→0, and it is accepted only if the dataset has 3
  // rows.
  std::vector<int> ids(static_cast<std::size_t>(rows_));
  for (int i = 0; i < rows_; ++i)
    ids[static_cast<std::size_t>(i)] = i;
  int next_id = rows_;
  for (const DataChange& change : changes) {
    const int size = static_cast<int>(ids.size());
    switch (change.kind) {
      case Kind::RowInserted:
        if (change.row < 0 || change.row > size)
          return false;
        ids.insert(ids.begin() + change.row, next_id++);
        break;
      case Kind::RowDeleted:
        if (change.row < 0 || change.row >= size)
          return false;
        ids.erase(ids.begin() + change.row);
        break;
      case Kind::RowMoved: {
        if (change.row < 0 || change.row >= size || change.to < 0 || change.to >= size)
          return false;
        const int id = ids[static_cast<std::size_t>(change.row)];
        ids.erase(ids.begin() + change.row);
        ids.insert(ids.begin() + change.to, id);
        break;
      }
      case Kind::RowChanged:
      case Kind::FieldChanged:
        if (change.row < 0 || change.row >= size)
          return false;
        break;
      default:
        break;
    }
  }
  if (static_cast<int>(ids.size()) != DataSetRows())
    return false;
  // Every identity ever used gets a slot, so inserted and deleted rows can both be looked up
  // during the replay.
  final_row_.assign(static_cast<std::size_t>(next_id), -1);
  for (std::size_t row = 0; row < ids.size(); ++row)
    final_row_[static_cast<std::size_t>(ids[row])] = static_cast<int>(row);
  return true;
}

void DataSetModel::Replay(const std::vector<DataChange>& changes) {
  replay_ids_.resize(static_cast<std::size_t>(rows_));
  for (int i = 0; i < rows_; ++i)
    replay_ids_[static_cast<std::size_t>(i)] = i;
  int next_id = rows_;
  // Replay trusts the bounds that PlanReplay already checked. While replaying_ is set, ViewRow
  // translates each model row into the dataset's final state for views that read data mid-replay.
  replaying_ = true;
  const int last_column = static_cast<int>(columns_.size()) - 1;
  for (const DataChange& change : changes) {
    const int row = change.row;
    switch (change.kind) {
      case Kind::RowInserted:
        beginInsertRows({}, row, row);
        replay_ids_.insert(replay_ids_.begin() + row, next_id++);
        ++rows_;
        endInsertRows();
        break;
      case Kind::RowDeleted:
        beginRemoveRows({}, row, row);
        replay_ids_.erase(replay_ids_.begin() + row);
        --rows_;
        endRemoveRows();
        break;
      case Kind::RowMoved: {
        if (row == change.to)
          break;
        // Qt counts a downward move's destination before the row is taken out.
        const int destination = change.to > row ? change.to + 1 : change.to;
        // For example, a move from row 1 to row 3 is announced with destination 4. The identity
        // list is still updated as a removal followed by an insertion at 3.
        beginMoveRows({}, row, row, {}, destination);
        const int id = replay_ids_[static_cast<std::size_t>(row)];
        replay_ids_.erase(replay_ids_.begin() + row);
        replay_ids_.insert(replay_ids_.begin() + change.to, id);
        endMoveRows();
        break;
      }
      // A changed row refreshes every column and its vertical heading; the change is not narrowed
      // to one field.
      case Kind::RowChanged:
      case Kind::FieldChanged:
        if (last_column >= 0)
          emit dataChanged(index(row, 0), index(row, last_column));
        emit headerDataChanged(Qt::Vertical, row, row);
        break;
      default:
        break;
    }
  }
  // From here on, model rows equal dataset rows again.
  replaying_ = false;
  replay_ids_.clear();
  final_row_.clear();
}

void DataSetModel::ResetFromDataSet() {
  // The columns are re-read inside the reset, so views never see a column count that differs from
  // the one they were told about.
  beginResetModel();
  ReadColumns();
  rows_ = DataSetRows();
  endResetModel();
}

}  // namespace tovra::client::widgets
