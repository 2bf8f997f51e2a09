#include "client/widgets/db_grid.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "client/app/application.h"
#include "client/widgets/dpi.h"

namespace tovra::client::widgets {

using dataset::DataSetState;

namespace {

constexpr int kRowHeight = 17;  // design pixels, rows and titles alike
constexpr int kIndicatorWidth = 12;

bool Inside(const QWidget* outer, const QWidget* widget) {
  return widget != nullptr && (widget == outer || outer->isAncestorOf(widget));
}

// What QHeaderView::initStyleOptionForIndex gives a section, less whether the rows or
// columns next to it are selected: our headers never show that, and Qt works it out by
// asking about every row of a column, which with thousands of rows selected costs
// milliseconds at each change of the selection.
void InitSectionOption(const QHeaderView& header, QStyleOptionHeader& opt, int logical) {
  opt.section = logical;
  opt.text = header.model() != nullptr
                 ? header.model()->headerData(logical, header.orientation()).toString()
                 : QString();
  opt.textAlignment = header.defaultAlignment();
  opt.iconAlignment = Qt::AlignVCenter;
  if (header.window()->isActiveWindow())
    opt.state |= QStyle::State_Active;
  const int visual = header.visualIndex(logical);
  const int count = header.count();
  opt.position = count == 1            ? QStyleOptionHeader::OnlyOneSection
                 : visual == 0         ? QStyleOptionHeader::Beginning
                 : visual == count - 1 ? QStyleOptionHeader::End
                                       : QStyleOptionHeader::Middle;
  opt.selectedPosition = QStyleOptionHeader::NotAdjacent;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The cell editor's delegate: it tells the grid when an editor opens and closes, lets the
// grid see the editor's keys first, and writes nothing for an editor left untouched.

class GridDelegate : public QStyledItemDelegate {
 public:
  explicit GridDelegate(DBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (editor != nullptr)
      grid_->EditorOpened(editor);
    return editor;
  }

  void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
    grid_->EditorClosing(editor);
    QStyledItemDelegate::destroyEditor(editor, index);
  }

  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    // An editor opened and left as it was writes nothing, so a new row stays untouched.
    if (const auto* line = qobject_cast<QLineEdit*>(editor); line != nullptr && !line->isModified())
      return;
    QStyledItemDelegate::setModelData(editor, model, index);
  }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && object->isWidgetType() &&
        grid_->EditorKeyPress(static_cast<QWidget*>(object), static_cast<QKeyEvent*>(event)))
      return true;
    if (event->type() == QEvent::FocusOut) {
      // A box or another window in front ends no edit; the editor gets the focus back.
      const auto reason = static_cast<QFocusEvent*>(event)->reason();
      if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
        return false;
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }

 private:
  DBGrid* grid_;
};

// ---------------------------------------------------------------------------------------
// The title row: titles that are buttons look raised and react to clicks and hovering;
// the others are flat and do nothing. The sort marker is painted by the header itself.

class TitleHeader : public QHeaderView {
 public:
  explicit TitleHeader(DBGrid* grid) : QHeaderView(Qt::Horizontal, grid), grid_(grid) {
    setSectionsClickable(false);
    setSectionsMovable(true);
    setHighlightSections(false);
    setSectionResizeMode(QHeaderView::Interactive);
    setStretchLastSection(false);
    // The designed widths hold even where they are narrower than the style's minimum.
    setMinimumSectionSize(Scaled(4, grid));
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
  }

  QSize sizeHint() const override {
    return {QHeaderView::sizeHint().width(), Scaled(kRowHeight, this)};
  }

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logical) const override {
    if (!rect.isValid())
      return;
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    InitSectionOption(*this, opt, logical);
    opt.rect = rect;
    opt.sortIndicator = QStyleOptionHeader::None;
    opt.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_On);
    const bool button = grid_->IsTitleButton(logical);
    const bool marker = button && grid_->ShowsSortMarker(logical);
    painter->save();
    if (button) {
      opt.state |= QStyle::State_Raised;
      if (pressed_ == logical)
        opt.state |= QStyle::State_Sunken;
      else if (hover_ == logical)
        opt.state |= QStyle::State_MouseOver;
      style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
      // A bevel, so that a title that is a button stands out from the plain ones.
      const bool sunken = pressed_ == logical;
      const QRect edge = rect.adjusted(0, 0, -1, -1);
      painter->setPen(palette().color(sunken ? QPalette::Dark : QPalette::Light));
      painter->drawLine(edge.topLeft(), edge.topRight());
      painter->drawLine(edge.topLeft(), edge.bottomLeft());
      painter->setPen(palette().color(sunken ? QPalette::Light : QPalette::Dark));
      painter->drawLine(edge.bottomLeft(), edge.bottomRight());
      painter->drawLine(edge.topRight(), edge.bottomRight());
      if (pressed_ == logical || hover_ == logical) {
        QColor tint = palette().color(QPalette::Highlight);
        tint.setAlpha(pressed_ == logical ? 90 : 45);
        painter->fillRect(rect.adjusted(1, 1, -1, -1), tint);
      }
    } else {
      // A flat cell with grid lines, so a plain title does not look pressable.
      painter->fillRect(rect, palette().brush(QPalette::Base));
      painter->setPen(palette().color(QPalette::Mid));
      painter->drawLine(rect.topRight(), rect.bottomRight());
      painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    }
    int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, &opt, this);
    int marker_size = std::max(5, Scaled(8, this));
    // A narrow column (an ID's) keeps its title readable: the margins and the marker shrink
    // before the text is cut.
    const int text_width = painter->fontMetrics().horizontalAdvance(opt.text);
    if (text_width + 2 * margin + (marker ? marker_size + margin : 0) > rect.width()) {
      margin = std::min(margin, 2);
      marker_size = std::min(marker_size, 5);
    }
    QRect text_rect = rect.adjusted(margin, 0, -margin, 0);
    if (marker)
      text_rect.setRight(text_rect.right() - marker_size - 1);
    painter->setPen(palette().color(QPalette::ButtonText));
    painter->drawText(
        text_rect, Qt::AlignLeft | Qt::AlignVCenter,
        painter->fontMetrics().elidedText(opt.text, Qt::ElideRight, text_rect.width()));
    if (marker) {
      // Ascending: a small triangle pointing up, at the title's right end.
      const double w = marker_size;
      const double h = std::max(3.0, w * 0.6);
      const double x = rect.right() - margin - w;
      const double y = rect.center().y() - h / 2 + 0.5;
      QPainterPath triangle;
      triangle.moveTo(x, y + h);
      triangle.lineTo(x + w, y + h);
      triangle.lineTo(x + w / 2, y);
      triangle.closeSubpath();
      painter->setRenderHint(QPainter::Antialiasing);
      painter->fillPath(triangle, palette().color(QPalette::ButtonText));
    }
    painter->restore();
  }

  void mousePressEvent(QMouseEvent* event) override {
    const QPoint pos = event->position().toPoint();
    pressed_ = -1;
    if (event->button() == Qt::LeftButton && !OnHandle(pos)) {
      const int logical = logicalIndexAt(pos);
      if (logical >= 0 && grid_->IsTitleButton(logical)) {
        pressed_ = logical;
        press_pos_ = pos;
        press_visual_ = visualIndex(logical);
        viewport()->update();
      }
    }
    QHeaderView::mousePressEvent(event);
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    QHeaderView::mouseReleaseEvent(event);
    const int pressed = std::exchange(pressed_, -1);
    viewport()->update();
    if (pressed < 0 || event->button() != Qt::LeftButton)
      return;
    const QPoint pos = event->position().toPoint();
    // A drag that moved the column is no click.
    if (logicalIndexAt(pos) != pressed || visualIndex(pressed) != press_visual_ ||
        (pos - press_pos_).manhattanLength() >= QApplication::startDragDistance())
      return;
    grid_->TitleClicked(pressed);
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    const int hover = logicalIndexAt(event->position().toPoint());
    if (hover != hover_) {
      hover_ = hover;
      viewport()->update();
    }
    QHeaderView::mouseMoveEvent(event);
  }

  bool viewportEvent(QEvent* event) override {
    if (event->type() == QEvent::Leave && hover_ >= 0) {
      hover_ = -1;
      viewport()->update();
    }
    return QHeaderView::viewportEvent(event);
  }

 private:
  // Whether `pos` is on the grip between two titles, where a press resizes a column.
  bool OnHandle(const QPoint& pos) const {
    const int visual = visualIndexAt(pos.x());
    if (visual < 0)
      return false;
    const int logical = logicalIndex(visual);
    const int grip = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
    const int start = sectionViewportPosition(logical);
    const int end = start + sectionSize(logical);
    return (visual > 0 && pos.x() < start + grip) || pos.x() >= end - grip;
  }

  DBGrid* grid_;
  int hover_ = -1;
  int pressed_ = -1;
  int press_visual_ = -1;
  QPoint press_pos_;
};

// ---------------------------------------------------------------------------------------
// The row indicator: a triangle at the dataset's current row, an I-beam while it is
// edited and an asterisk while a new row is inserted.

class RowIndicator : public QHeaderView {
 public:
  explicit RowIndicator(DBGrid* grid) : QHeaderView(Qt::Vertical, grid), grid_(grid) {
    setSectionsClickable(false);
    setHighlightSections(false);
    setMinimumSectionSize(1);
    setSectionResizeMode(QHeaderView::Fixed);
    setDefaultSectionSize(Scaled(kRowHeight, grid));
  }

  QSize sizeHint() const override {
    return {Scaled(kIndicatorWidth, this), QHeaderView::sizeHint().height()};
  }

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logical) const override {
    if (!rect.isValid())
      return;
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    InitSectionOption(*this, opt, logical);
    opt.rect = rect;
    opt.text.clear();
    opt.sortIndicator = QStyleOptionHeader::None;
    opt.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_On);
    painter->save();
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    const dataset::ClientDataSet* ds = grid_->DataSet();
    if (ds != nullptr && logical >= 0 && logical == grid_->CurrentViewRow()) {
      painter->setRenderHint(QPainter::Antialiasing);
      const QColor ink = palette().color(QPalette::ButtonText);
      const QPointF c = QRectF(rect).center();
      const double size =
          std::min({rect.width() - 2.0, rect.height() - 4.0, static_cast<double>(Scaled(9, this))});
      switch (ds->State()) {
        case DataSetState::Edit: {
          QPen pen(ink, std::max(1.0, size / 8));
          painter->setPen(pen);
          const double h = size / 2;
          const double w = size / 4;
          painter->drawLine(QPointF(c.x(), c.y() - h), QPointF(c.x(), c.y() + h));
          painter->drawLine(QPointF(c.x() - w, c.y() - h), QPointF(c.x() + w, c.y() - h));
          painter->drawLine(QPointF(c.x() - w, c.y() + h), QPointF(c.x() + w, c.y() + h));
          break;
        }
        case DataSetState::Insert: {
          QPen pen(ink, std::max(1.2, size / 7));
          painter->setPen(pen);
          const double r = size / 2.2;
          for (int i = 0; i < 3; ++i) {
            const double a = 3.14159265358979 / 3 * i + 3.14159265358979 / 2;
            const QPointF d(r * std::cos(a), r * std::sin(a));
            painter->drawLine(c - d, c + d);
          }
          break;
        }
        default: {
          const double h = size;
          const double w = size * 0.55;
          QPainterPath triangle;
          triangle.moveTo(c.x() - w / 2, c.y() - h / 2);
          triangle.lineTo(c.x() + w / 2, c.y());
          triangle.lineTo(c.x() - w / 2, c.y() + h / 2);
          triangle.closeSubpath();
          painter->fillPath(triangle, ink);
        }
      }
    }
    painter->restore();
  }

 private:
  DBGrid* grid_;
};

// ---------------------------------------------------------------------------------------

DBGrid::DBGrid(QWidget* parent) : QTableView(parent) {
  FitFontToRows();
  setHorizontalHeader(new TitleHeader(this));
  setVerticalHeader(new RowIndicator(this));
  setItemDelegate(new GridDelegate(this));
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(false);
  setSortingEnabled(false);
  setShowGrid(true);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  connect(qApp, &QApplication::focusChanged, this, &DBGrid::OnFocusChanged);
  SetDataSet(nullptr, {});
}

DBGrid::~DBGrid() {
  disconnect(qApp, &QApplication::focusChanged, this, &DBGrid::OnFocusChanged);
}

void DBGrid::FitFontToRows() {
  // Rows are as high as in the original design, so the font is made to fit them.
  QFont fitted = font();
  const int room = Scaled(kRowHeight, this) - 3;
  if (QFontMetrics(fitted).height() <= room)
    return;
  int pixels = QFontInfo(fitted).pixelSize();
  while (pixels > 6 && QFontMetrics(fitted).height() > room) {
    fitted.setPixelSize(--pixels);
  }
  setFont(fitted);
}

dataset::ClientDataSet* DBGrid::DataSet() const {
  return model_ != nullptr ? model_->DataSet() : nullptr;
}

void DBGrid::SetDataSet(dataset::ClientDataSet* dataset, std::vector<GridColumn> columns) {
  CloseEditor(false);
  auto* model = new DataSetModel(dataset, std::move(columns), this);
  auto* rows = new RowFilterModel(model, row_filter_, this);
  // Destroyed in reverse: the old selection, then the rows over the old model, then it.
  std::unique_ptr<DataSetModel> old_model(model_);
  std::unique_ptr<RowFilterModel> old_rows(rows_);
  std::unique_ptr<QItemSelectionModel> old_selection(selectionModel());
  model_ = model;
  rows_ = rows;
  setModel(rows);
  if (old_model)
    old_model->disconnect(this);
  if (old_rows)
    old_rows->disconnect(this);
  connect(model, &DataSetModel::currentRowChanged, this, [this] { FollowDataSetCursor(); });
  connect(model, &DataSetModel::stateChanged, verticalHeader()->viewport(),
          qOverload<>(&QWidget::update));
  connect(model, &DataSetModel::dataSetChanged, this, [this] {
    verticalHeader()->viewport()->update();
    ScheduleTitleRefresh();
  });
  // Every reset the view sees, the dataset's or the search's, keeps the column layout.
  connect(rows, &QAbstractItemModel::modelAboutToBeReset, this,
          [this] { layout_across_reset_ = ColumnLayouts(); });
  connect(rows, &QAbstractItemModel::modelReset, this, [this] {
    ApplyDesignedWidths();
    ApplyColumnLayout(std::exchange(layout_across_reset_, {}));
  });
  title_buttons_.clear();
  sort_markers_.clear();
  selected_column_ = 0;
  ApplyDesignedWidths();
  ScheduleTitleRefresh();
  FollowDataSetCursor();
}

void DBGrid::ApplyDesignedWidths() {
  const auto& columns = model_->Columns();
  for (std::size_t c = 0; c < columns.size(); ++c)
    horizontalHeader()->resizeSection(static_cast<int>(c), Scaled(columns[c].width, this));
}

// --- Editing ---------------------------------------------------------------------------

void DBGrid::SetEditing(bool on) {
  editing_ = on;
  setEditTriggers(on ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed
                     : QAbstractItemView::NoEditTriggers);
  if (!on)
    CloseEditor(true);
}

void DBGrid::EditorOpened(QWidget* editor) {
  editor_ = editor;
}

void DBGrid::EditorClosing(QWidget* editor) {
  if (editor_ == editor)
    editor_ = nullptr;
}

void DBGrid::CommitOpenEditor() {
  CloseEditor(true);
}

void DBGrid::CloseEditor(bool write) {
  QWidget* editor = editor_;
  if (editor == nullptr)
    return;
  if (write)
    commitData(editor);
  // Writing may have moved the grid, which closes the editor on its own.
  if (editor_ == editor)
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void DBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  // The window's focus may sit in the editor while an error box is in front, so Qt's own
  // test for the focus misses it; the grid takes the focus back itself.
  const QWidget* focus = window()->focusWidget();
  const bool had_focus = focus != nullptr && Inside(editor, focus);
  QTableView::closeEditor(editor, hint);
  if (had_focus && window()->focusWidget() != this)
    setFocus(Qt::OtherFocusReason);
}

// --- Keys ------------------------------------------------------------------------------

bool DBGrid::AnnounceKey(const QKeyEvent& event) {
  if (!OnKeyDown)
    return true;
  return RunGuarded([&] { OnKeyDown(*this, event.key(), event.modifiers()); });
}

bool DBGrid::event(QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Tab leaves the grid instead of moving between its columns.
    if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
        !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      if (AnnounceKey(*key))
        HandleKey(key);
      return true;
    }
  } else if (event->type() == QEvent::ShortcutOverride) {
    // The grid's own keys win over a window's shortcuts while it has the focus.
    auto* key = static_cast<QKeyEvent*>(event);
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    const bool row_key = (key->key() == Qt::Key_Delete && modifiers == Qt::ControlModifier) ||
                         (key->key() == Qt::Key_Insert && modifiers == Qt::NoModifier);
    if ((row_key && row_insert_delete_) ||
        (key->key() == Qt::Key_F2 && modifiers == Qt::NoModifier) ||
        (multi_select_ && key->matches(QKeySequence::SelectAll))) {
      event->accept();
      return true;
    }
  }
  return QTableView::event(event);
}

void DBGrid::keyPressEvent(QKeyEvent* event) {
  // A key the cell editor left alone comes on to its parents; it was announced already.
  if (editor_ != nullptr && Inside(editor_, window()->focusWidget())) {
    event->ignore();
    return;
  }
  if (!AnnounceKey(*event)) {
    event->accept();
    return;
  }
  HandleKey(event);
}

bool DBGrid::EditorKeyPress(QWidget* editor, QKeyEvent* event) {
  if (event == forwarded_key_)
    return false;  // the key that opened the editor: the grid announced it already
  if (!AnnounceKey(*event))
    return true;
  if (editor_ != editor) {
    // The callback closed the editor: the key is the grid's now.
    HandleKey(event);
    return true;
  }
  const auto modifiers = event->modifiers();
  switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      if (modifiers & (Qt::ControlModifier | Qt::AltModifier))
        return false;
      CloseEditor(true);
      HandleKey(event);
      return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      CloseEditor(true);
      HandleKey(event);
      return true;
    case Qt::Key_Delete:
      // Ctrl+Delete deletes the row from the editor too; the editor stays if not confirmed.
      if ((modifiers & ~Qt::KeypadModifier) != Qt::ControlModifier || !row_insert_delete_)
        return false;
      HandleKey(event);
      return true;
    default:
      return false;
  }
}

void DBGrid::HandleKey(QKeyEvent* event) {
  const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
  dataset::ClientDataSet* ds = DataSet();
  switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      LeaveByTab(event->key() == Qt::Key_Tab && !(modifiers & Qt::ShiftModifier));
      event->accept();
      return;
    case Qt::Key_Delete:
      // Switched off, the keys are left to the page (and to a window's shortcuts).
      if (modifiers == Qt::ControlModifier && row_insert_delete_) {
        event->accept();
        DeleteCurrentRow();
        return;
      }
      break;
    case Qt::Key_Insert:
      if (modifiers == Qt::NoModifier && row_insert_delete_) {
        event->accept();
        if (editing_ && ds != nullptr)
          RunGuarded([ds] { ds->Insert(); });
        return;
      }
      break;
    case Qt::Key_Escape:
      if (modifiers == Qt::NoModifier && ds != nullptr &&
          (ds->State() == DataSetState::Edit || ds->State() == DataSetState::Insert)) {
        event->accept();
        RunGuarded([ds] { ds->Cancel(); });
        return;
      }
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Taken here, so that Enter in a grid does not press a dialog's default button.
      event->accept();
      return;
    default:
      break;
  }
  forwarded_key_ = event;
  QTableView::keyPressEvent(event);
  forwarded_key_ = nullptr;
}

void DBGrid::keyboardSearch(const QString&) {
  // Typing does not jump between rows here.
}

void DBGrid::LeaveByTab(bool forward) {
  CloseEditor(true);
  if (!hasFocus())
    setFocus(Qt::OtherFocusReason);
  // QWidget's own walk along the focus chain, not the item view's walk between cells.
  QWidget::focusNextPrevChild(forward);
}

void DBGrid::DeleteCurrentRow() {
  dataset::ClientDataSet* ds = DataSet();
  if (ds == nullptr || !ds->Active() || ds->IsEmpty())
    return;
  // Only the row shown as current goes: with the dataset's cursor on a row the search
  // hides, or not yet where the grid is, nothing is deleted.
  const QPersistentModelIndex current(currentIndex());
  auto on_current = [&] { return current.isValid() && DataSetRowAt(current) == ds->CurrentRow(); };
  if (!on_current())
    return;
  if (confirm_delete_) {
    QMessageBox box(QMessageBox::Question, tr("Confirm"), tr("Delete record?"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    if (box.exec() != QMessageBox::Ok || !on_current())
      return;
  }
  CloseEditor(false);  // the editor's row goes away
  RunGuarded([ds] { ds->Delete(); });
}

void DBGrid::OnFocusChanged(QWidget* old, QWidget* now) {
  // Leaving the grid for another widget of its window; a box or another window showing is
  // no leaving.
  if (!Inside(this, old) || now == nullptr || Inside(this, now) || now->window() != window())
    return;
  CancelUntouchedInsert();
}

void DBGrid::CancelUntouchedInsert() {
  dataset::ClientDataSet* ds = DataSet();
  if (ds == nullptr || model_->Notifying())
    return;
  if (ds->State() == DataSetState::Insert && !ds->Modified())
    RunGuarded([ds] { ds->Cancel(); });
}

// --- Current row -----------------------------------------------------------------------

void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  if (current.isValid())
    selected_column_ = current.column();
  {
    // An open editor writes its text now; what that reports needs no following.
    const bool was_moving = std::exchange(moving_, !syncing_ || moving_);
    QTableView::currentChanged(current, previous);
    moving_ = was_moving;
  }
  if (syncing_ || !current.isValid() || model_->Notifying())
    return;
  MoveDataSetTo(current);
}

void DBGrid::MoveDataSetTo(const QModelIndex& index) {
  dataset::ClientDataSet* ds = DataSet();
  const int row = DataSetRowAt(index);
  if (ds == nullptr || !ds->Active() || row < 0 || ds->CurrentRow() == row)
    return;
  // Leaving a pending row first can remove or move rows; the target follows them.
  const QPersistentModelIndex target(index);
  moving_ = true;
  RunGuarded([&] {
    if (ds->State() == DataSetState::Insert && !ds->Modified())
      ds->Cancel();
    else if (ds->State() != DataSetState::Browse)
      ds->Post();
    const int target_row = DataSetRowAt(target);
    if (target_row >= 0 && ds->CurrentRow() != target_row)
      ds->SetRecNo(target_row + 1);
  });
  moving_ = false;
  if (CurrentViewRow() != currentIndex().row()) {
    // The dataset stayed or went elsewhere: show where it is once this move is over.
    QTimer::singleShot(0, this, [this] { FollowDataSetCursor(); });
  }
}

void DBGrid::FollowDataSetCursor() {
  if (moving_ || model_ == nullptr)
    return;
  const int columns = rows_->columnCount();
  if (model_->CurrentRow() < 0 || columns == 0)
    return;
  const int row = CurrentViewRow();
  if (row < 0) {
    // The search hides the dataset's row: the grid shows no current row.
    if (currentIndex().isValid()) {
      if (editor_ != nullptr)
        closeEditor(editor_, QAbstractItemDelegate::NoHint);
      syncing_ = true;
      if (multi_select_)
        selectionModel()->clearCurrentIndex();
      else
        selectionModel()->clear();
      syncing_ = false;
    }
    verticalHeader()->viewport()->update();
    return;
  }
  int column = currentIndex().isValid() ? currentIndex().column() : selected_column_;
  column = std::clamp(column, 0, columns - 1);
  const QModelIndex target = rows_->index(row, column);
  if (target != currentIndex()) {
    // The dataset moved on its own: an editor on the old row cannot write any more.
    if (editor_ != nullptr)
      closeEditor(editor_, QAbstractItemDelegate::NoHint);
    syncing_ = true;
    selectionModel()->setCurrentIndex(target, FollowFlags());
    syncing_ = false;
  }
  scrollTo(target);
  verticalHeader()->viewport()->update();
}

int DBGrid::CurrentViewRow() const {
  return model_ != nullptr ? rows_->RowOfSource(model_->CurrentRow()) : -1;
}

QItemSelectionModel::SelectionFlags DBGrid::FollowFlags() const {
  // With several rows selectable the selection is the user's; alone, the current cell is it.
  return multi_select_ ? QItemSelectionModel::NoUpdate : QItemSelectionModel::ClearAndSelect;
}

int DBGrid::DataSetRowAt(const QModelIndex& view_index) const {
  if (!view_index.isValid() || model_ == nullptr)
    return -1;
  if (view_index.model() == rows_)
    return model_->DataSetRow(rows_->SourceRow(view_index.row()));
  if (view_index.model() == model_)
    return model_->DataSetRow(view_index.row());
  return -1;
}

QModelIndex DBGrid::ViewIndexOf(int dataset_row, int column) const {
  if (model_ == nullptr)
    return {};
  const int row = rows_->RowOfSource(model_->RowOfDataSetRow(dataset_row));
  return row < 0 ? QModelIndex() : rows_->index(row, column);
}

// --- Search ----------------------------------------------------------------------------

void DBGrid::SetRowFilter(RowFilter keep) {
  row_filter_ = std::move(keep);
  rows_->SetKeep(row_filter_);
  RefreshRowFilter();
}

void DBGrid::RefreshRowFilter() {
  // The view drops its editors at a reset without writing them.
  CloseEditor(true);
  const std::vector<int> selected = multi_select_ ? SelectedSourceRows() : std::vector<int>{};
  if (!rows_->Refresh())
    return;
  executeDelayedItemsLayout();
  // The reset took the view's current row and selection; the dataset stayed where it was.
  if (multi_select_)
    SelectSourceRows(selected);
  FollowDataSetCursor();
  if (!currentIndex().isValid())
    scrollToTop();
}

// --- Selection -------------------------------------------------------------------------

void DBGrid::SetMultiSelect(bool on) {
  if (on == multi_select_)
    return;
  multi_select_ = on;
  setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  setSelectionBehavior(on ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
  // Either way the selection starts as the current row (or cell) alone.
  const QModelIndex current = currentIndex();
  if (current.isValid())
    selectionModel()->select(current,
                             on ? QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows
                                : QItemSelectionModel::ClearAndSelect);
  else
    selectionModel()->clearSelection();
}

std::vector<int> DBGrid::SelectedSourceRows() const {
  // Marked per row, since ranges may overlap and come in any order.
  const QItemSelection selection = selectionModel()->selection();
  if (selection.isEmpty())
    return {};
  std::vector<char> selected(static_cast<std::size_t>(rows_->rowCount()), 0);
  for (const QItemSelectionRange& range : selection) {
    for (int row = std::max(range.top(), 0); row <= range.bottom() && row < rows_->rowCount();
         ++row)
      selected[static_cast<std::size_t>(row)] = 1;
  }
  // Rows here are in the source's order, so the source rows come out ascending.
  std::vector<int> rows;
  for (std::size_t row = 0; row < selected.size(); ++row) {
    if (selected[row])
      rows.push_back(rows_->SourceRow(static_cast<int>(row)));
  }
  return rows;
}

std::vector<int> DBGrid::SelectedDataSetRows() const {
  std::vector<int> rows;
  for (const int source_row : SelectedSourceRows()) {
    const int row = model_->DataSetRow(source_row);
    if (row >= 0)
      rows.push_back(row);
  }
  return rows;
}

void DBGrid::SelectSourceRows(const std::vector<int>& source_rows) {
  const int last_column = rows_->columnCount() - 1;
  if (last_column < 0)
    return;
  // Adjacent rows go in as one range, so a large selection stays a few ranges.
  QItemSelection selection;
  int first = -1;
  int last = -1;
  auto flush = [&] {
    if (first >= 0)
      selection.append(
          QItemSelectionRange(rows_->index(first, 0), rows_->index(last, last_column)));
  };
  for (const int source_row : source_rows) {
    const int row = rows_->RowOfSource(source_row);
    if (row < 0)
      continue;
    if (first >= 0 && row == last + 1) {
      last = row;
      continue;
    }
    flush();
    first = last = row;
  }
  flush();
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  // An empty select settles them: Qt copies a selection still "current" at every check
  // whether a row is selected, which the row indicator asks for each row it paints.
  selectionModel()->select(QItemSelection(), QItemSelectionModel::Select);
}

// --- Titles ----------------------------------------------------------------------------

void DBGrid::ScheduleTitleRefresh() {
  if (titles_due_)
    return;
  titles_due_ = true;
  // Later, outside the dataset's notification, since the callbacks may raise.
  QTimer::singleShot(0, this, [this] {
    titles_due_ = false;
    RefreshTitles();
  });
}

void DBGrid::RefreshTitles() {
  const auto& columns = model_->Columns();
  std::vector<bool> buttons(columns.size(), false);
  std::vector<bool> markers(columns.size(), false);
  const dataset::ClientDataSet* ds = DataSet();
  const bool asked = RunGuarded([&] {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::string& field = columns[c].field;
      buttons[c] = OnCheckButton && OnCheckButton(*this, field);
      if (!buttons[c])
        continue;
      markers[c] = OnGetBtnParams ? OnGetBtnParams(*this, field)
                                  : ds != nullptr && ds->IndexFieldNames() == field;
    }
  });
  if (!asked)
    return;
  if (buttons != title_buttons_ || markers != sort_markers_) {
    title_buttons_ = std::move(buttons);
    sort_markers_ = std::move(markers);
    horizontalHeader()->viewport()->update();
  }
}

bool DBGrid::IsTitleButton(int column) const {
  return column >= 0 && column < static_cast<int>(title_buttons_.size()) &&
         title_buttons_[static_cast<std::size_t>(column)];
}

bool DBGrid::ShowsSortMarker(int column) const {
  return column >= 0 && column < static_cast<int>(sort_markers_.size()) &&
         sort_markers_[static_cast<std::size_t>(column)];
}

void DBGrid::TitleClicked(int column) {
  if (!IsTitleButton(column))
    return;
  const std::string field = model_->Columns()[static_cast<std::size_t>(column)].field;
  dataset::ClientDataSet* ds = DataSet();
  RunGuarded([&] {
    if (OnTitleBtnClick)
      OnTitleBtnClick(*this, field);
    else if (ds != nullptr)
      ds->SetIndexFieldNames(field);
  });
  RefreshTitles();
}

void DBGrid::showEvent(QShowEvent* event) {
  QTableView::showEvent(event);
  ScheduleTitleRefresh();
}

// --- Columns ---------------------------------------------------------------------------

int DBGrid::SelectedIndex() const {
  return currentIndex().isValid() ? currentIndex().column() : selected_column_;
}

void DBGrid::SetSelectedIndex(int column) {
  if (column < 0 || column >= model_->columnCount())
    return;
  selected_column_ = column;
  const QModelIndex current = currentIndex();
  if (!current.isValid() || current.column() == column)
    return;
  CloseEditor(true);
  syncing_ = true;
  selectionModel()->setCurrentIndex(rows_->index(currentIndex().row(), column), FollowFlags());
  syncing_ = false;
  scrollTo(currentIndex());
}

std::string DBGrid::SelectedField() const {
  const int column = SelectedIndex();
  const auto& columns = model_->Columns();
  if (column < 0 || column >= static_cast<int>(columns.size()))
    return {};
  return columns[static_cast<std::size_t>(column)].field;
}

void DBGrid::SetSelectedField(std::string_view field) {
  SetSelectedIndex(model_->ColumnOfField(field));
}

std::vector<DBGrid::ColumnLayout> DBGrid::ColumnLayouts() const {
  std::vector<ColumnLayout> layout;
  const QHeaderView* header = horizontalHeader();
  const auto& columns = model_->Columns();
  for (int visual = 0; visual < header->count(); ++visual) {
    const int logical = header->logicalIndex(visual);
    if (logical < 0 || logical >= static_cast<int>(columns.size()))
      continue;
    layout.push_back(
        {columns[static_cast<std::size_t>(logical)].field, visual, header->sectionSize(logical)});
  }
  return layout;
}

void DBGrid::ApplyColumnLayout(const std::vector<ColumnLayout>& layout) {
  QHeaderView* header = horizontalHeader();
  const int count = header->count();
  if (count == 0)
    return;
  // The wanted order: the stored columns at their places, the others around them in the
  // order they have now.
  struct Place {
    int logical;
    int index;
  };
  std::vector<Place> placed;
  std::vector<bool> taken(static_cast<std::size_t>(count), false);
  for (const ColumnLayout& entry : layout) {
    const int logical = model_->ColumnOfField(entry.field);
    if (logical < 0 || logical >= count || taken[static_cast<std::size_t>(logical)])
      continue;
    taken[static_cast<std::size_t>(logical)] = true;
    if (entry.width > 0 && entry.width <= 5000)
      header->resizeSection(logical, entry.width);
    placed.push_back({logical, std::clamp(entry.index, 0, count - 1)});
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [](const Place& a, const Place& b) { return a.index < b.index; });
  std::vector<int> order;
  for (int visual = 0; visual < count; ++visual) {
    const int logical = header->logicalIndex(visual);
    if (!taken[static_cast<std::size_t>(logical)])
      order.push_back(logical);
  }
  for (const Place& place : placed) {
    const int at = std::min(place.index, static_cast<int>(order.size()));
    order.insert(order.begin() + at, place.logical);
  }
  for (int visual = 0; visual < count; ++visual) {
    const int from = header->visualIndex(order[static_cast<std::size_t>(visual)]);
    if (from != visual)
      header->moveSection(from, visual);
  }
}

}  // namespace tovra::client::widgets
