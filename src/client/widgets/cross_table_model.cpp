/*
 * Presents a shared CrossTableData to Qt views: the table gives the row and column counts, and
 * CellData derives each role of a cell from its level. Marks are kept normalised, meaning sorted
 * by cell, one per cell and inside the table, so MarkAt can find them by binary search. SetData
 * replaces the table and marks in one model reset, while SetMarks reports only the cells whose
 * marks change. data_ is never null, because a missing table is replaced by an empty one.
 */
#include "client/widgets/cross_table_model.h"

#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <utility>

namespace tovra::client::widgets {

namespace {

QString LevelWord(std::optional<int> level) {
  // An empty level reads "none", so a mark from no level to 2 shows "none → 2".
  return level ? QString::number(*level) : QStringLiteral("none");
}

QString MarkText(const CrossTableMark& mark) {
  return LevelWord(mark.before) + QStringLiteral(" → ") + LevelWord(mark.after);
}

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool ByCell(const CrossTableMark& a, const CrossTableMark& b) {
  return std::pair(a.row, a.column) < std::pair(b.row, b.column);
}

// Sorted by cell, one per cell (the later wins), only cells of `data`: what lookups need.
std::vector<CrossTableMark> Normalised(std::vector<CrossTableMark> marks,
                                       const CrossTableData& data) {
  // stable_sort keeps the input order within a cell, so replacing out.back() with each later
  // duplicate lets the mark given last win.
  std::stable_sort(marks.begin(), marks.end(), ByCell);
  std::vector<CrossTableMark> out;
  for (const CrossTableMark& mark : marks) {
    // Marks outside the current table are dropped, so MarkAt and ReportMarked only ever see valid
    // cells.
    if (mark.row < 0 || mark.row >= data.UserCount() || mark.column < 0 ||
        mark.column >= data.DatabaseCount())
      continue;
    if (!out.empty() && !ByCell(out.back(), mark))
      out.back() = mark;
    else
      out.push_back(mark);
  }
  return out;
}

}  // namespace

CrossTableModel::CrossTableModel(QObject* parent)
    : QAbstractTableModel(parent), data_(std::make_shared<const CrossTableData>()) {}

CrossTableModel::~CrossTableModel() = default;

void CrossTableModel::SetData(std::shared_ptr<const CrossTableData> data,
                              std::vector<CrossTableMark> marks) {
  // A full reset is needed because the row and column counts may change.
  beginResetModel();
  data_ = data ? std::move(data) : std::make_shared<const CrossTableData>();
  // The marks are checked against the new table, not the one being replaced.
  marks_ = Normalised(std::move(marks), *data_);
  endResetModel();
}

void CrossTableModel::SetData(CrossTableData data, std::vector<CrossTableMark> marks) {
  SetData(std::make_shared<const CrossTableData>(std::move(data)), std::move(marks));
}

void CrossTableModel::SetMarks(std::vector<CrossTableMark> marks) {
  // The old marks are reported along with the new ones, so cells that lose their mark repaint too.
  const std::vector<CrossTableMark> old =
      std::exchange(marks_, Normalised(std::move(marks), *data_));
  ReportMarked(old);
  ReportMarked(marks_);
}

void CrossTableModel::ReportMarked(const std::vector<CrossTableMark>& marks) {
  // Sorted by row: each row's marks are one run, reported as the span they cover.
  for (std::size_t i = 0; i < marks.size();) {
    std::size_t end = i;
    // Marks are sorted by row, then column, so a row's marks sit together and one signal spans its
    // first column to its last, unmarked cells between them included: marks at (2, 1) and (2, 5)
    // give one signal for (2, 1) to (2, 5).
    while (end + 1 < marks.size() && marks[end + 1].row == marks[i].row)
      ++end;
    emit dataChanged(index(marks[i].row, marks[i].column), index(marks[end].row, marks[end].column),
                     {Qt::ToolTipRole, kMarkRole, kMarkColourRole});
    i = end + 1;
  }
}

const CrossTableMark* CrossTableModel::MarkAt(int row, int column) const {
  const CrossTableMark key{row, column, {}, {}};
  // Relies on marks_ being sorted by ByCell, which Normalised ensures.
  const auto found = std::lower_bound(marks_.begin(), marks_.end(), key, ByCell);
  if (found == marks_.end() || found->row != row || found->column != column)
    return nullptr;
  return &*found;
}

QColor CrossTableModel::LevelColour(int level) {
  switch (level) {
    case 1:
      return QColor(255, 0, 0);
    case 2:
      return QColor(0, 0, 255);
    case 3:
      return QColor(255, 255, 0);
    case 4:
      return QColor(0, 128, 0);
    // Levels other than 1 to 4 get an invalid colour, which the callers replace with DataColour.
    default:
      return QColor();
  }
}

QColor CrossTableModel::DataColour() {
  return QGuiApplication::palette().color(QPalette::ToolTipBase);
}

int CrossTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : data_->UserCount();
}

int CrossTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : data_->DatabaseCount();
}

QVariant CrossTableModel::CellData(int row, int column, std::optional<int> level, int role) const {
  switch (role) {
    // Only negative levels produce text; 0, positive levels and empty cells all give an empty
    // string.
    case Qt::DisplayRole: {
      // "#" shows 0 as nothing, and a level above 0 shows only its colour.
      return level && *level < 0 ? QString::number(*level) : QString();
    }
    case Qt::BackgroundRole: {
      const QColor colour = level ? LevelColour(*level) : QColor();
      // Cells without a level, or whose level has no colour, fall back to the palette's tool-tip
      // base.
      return colour.isValid() ? colour : DataColour();
    }
    case Qt::ForegroundRole:
      return QGuiApplication::palette().color(QPalette::ToolTipText);
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    case Qt::ToolTipRole: {
      QString text = FromUtf8(data_->UserName(row)) + QStringLiteral(" on ") +
                     ColumnHeading(column) + QStringLiteral(": ");
      // A marked cell's tooltip gives "before → after" instead of the level it holds.
      if (const CrossTableMark* mark = MarkAt(row, column))
        return text + QStringLiteral("level ") + MarkText(*mark);
      return text + (level ? QStringLiteral("level ") + QString::number(*level)
                           : QStringLiteral("no level"));
    }
    case kLevelRole: {
      return level ? QVariant(*level) : QVariant();
    }
    case kMarkRole: {
      const CrossTableMark* mark = MarkAt(row, column);
      return mark != nullptr ? QVariant(MarkText(*mark)) : QVariant();
    }
    case kMarkColourRole: {
      const CrossTableMark* mark = MarkAt(row, column);
      if (mark == nullptr)
        return {};
      // When the cell holds the after level, the before colour is returned, otherwise the after
      // colour: before 1 and after 3 on a cell holding 3 give red, level 1's colour; a side with
      // no level or no colour gives DataColour.
      const std::optional<int> other = level == mark->after ? mark->before : mark->after;
      const QColor colour = other ? LevelColour(*other) : QColor();
      return colour.isValid() ? colour : DataColour();
    }
    default:
      return {};
  }
}

QVariant CrossTableModel::data(const QModelIndex& index, int role) const {
  // Checking index.model() rejects indexes from another model, and rows or columns past the table
  // give an invalid QVariant.
  if (!index.isValid() || index.model() != this || index.row() >= data_->UserCount() ||
      index.column() >= data_->DatabaseCount())
    return {};
  return CellData(index.row(), index.column(), data_->Level(index.row(), index.column()), role);
}

void CrossTableModel::multiData(const QModelIndex& index, QModelRoleDataSpan roleDataSpan) const {
  const bool valid = index.isValid() && index.model() == this && index.row() < data_->UserCount() &&
                     index.column() < data_->DatabaseCount();
  // One look-up of the level for all the roles a painter asks for at once.
  const std::optional<int> level = valid ? data_->Level(index.row(), index.column()) : std::nullopt;
  for (QModelRoleData& role_data : roleDataSpan) {
    // An invalid index fills every requested role with an invalid QVariant.
    role_data.setData(valid ? CellData(index.row(), index.column(), level, role_data.role())
                            : QVariant());
  }
}

QString CrossTableModel::ColumnHeading(int column) const {
  const std::string_view name = data_->DatabaseName(column);
  // A database that no row names is headed by its ID, for example "42".
  return name.empty() ? QString::number(data_->DatabaseId(column)) : FromUtf8(name);
}

QVariant CrossTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  const bool horizontal = orientation == Qt::Horizontal;
  if (section < 0 || section >= (horizontal ? data_->DatabaseCount() : data_->UserCount()))
    return {};
  switch (role) {
    case Qt::DisplayRole:
      return horizontal ? ColumnHeading(section) : FromUtf8(data_->UserName(section));
    case Qt::ToolTipRole:
      if (!horizontal)
        return FromUtf8(data_->UserName(section));
      // The tooltip always carries the ID, either alone or after the name.
      return data_->DatabaseName(section).empty()
                 ? QStringLiteral("Database %1").arg(data_->DatabaseId(section))
                 : QStringLiteral("%1 (database %2)")
                       .arg(ColumnHeading(section))
                       .arg(data_->DatabaseId(section));
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(
          Qt::Alignment(horizontal ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter)));
    case kKeyRole:
      // Gives views a key for a heading that stays the same whatever the display text.
      return horizontal ? QVariant(qlonglong{data_->DatabaseId(section)})
                        : QVariant(FromUtf8(data_->UserName(section)));
    default:
      return {};
  }
}

Qt::ItemFlags CrossTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid())
    return Qt::NoItemFlags;
  // Cells are never editable, since ItemIsEditable is not set.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

}  // namespace tovra::client::widgets
