/*
 * A QListWidget check list whose items carry an integer ID in Qt::UserRole and whose text is split
 * at tabs into columns drawn at fixed stops by a private delegate. The delegate places the box and
 * the text with the same BoxIn and TextIn helpers that CheckBoxRect uses, so a click is tested
 * against exactly the box that was painted. Mouse presses, left-button drags, releases and the
 * bare space bar are handled here rather than by QListWidget: a press on a box toggles it and
 * calls OnClickCheck, a press elsewhere only makes the item current. Filtering hides rows instead
 * of removing them, so indices and IDs stay those of all items.
 */
#include "client/widgets/tab_check_list.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

#include "client/app/application.h"
#include "client/widgets/dpi.h"

namespace tovra::client::widgets {

namespace {

// These sizes are design pixels; every use passes them through Scaled for the widget's screen.
constexpr int kItemHeight = 16;  // design pixels
constexpr int kBoxMargin = 2;
constexpr int kTextGap = 4;  // between the box and the text, and between columns

// The box is the style's indicator width, shrunk to the item height less 2 but never below 6, set
// kBoxMargin in from the left and centred vertically: indicator 13 in a 16-pixel item gives size
// min(13, 14) = 13 and a top offset of (16 - 13) / 2 = 1.
QRect BoxIn(const QRect& item, const QWidget* widget) {
  const int indicator = widget->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget);
  const int size = std::max(6, std::min(indicator, item.height() - 2));
  const int x = item.left() + Scaled(kBoxMargin, widget);
  const int y = item.top() + (item.height() - size) / 2;
  return {x, y, size, size};
}

// The text area runs from kTextGap right of the box to the item's bottom-right corner; the
// selection fill and the focus frame cover only this area.
QRect TextIn(const QRect& item, const QRect& box, const QWidget* widget) {
  return QRect(QPoint(box.right() + 1 + Scaled(kTextGap, widget), item.top()), item.bottomRight());
}

// The filter tests only this first column, so text in later tab columns never matches; text
// without a tab is returned whole.
QString FirstPart(const QString& text) {
  const qsizetype tab = text.indexOf(u'\t');
  return tab < 0 ? text : text.left(tab);
}

}  // namespace

std::vector<TabPart> TabColumnRects(const QString& text, const QRect& text_rect, int tab_pixels) {
  // A tab width of zero or less is taken as 1, so later parts still start further right.
  const int tab = std::max(1, tab_pixels);
  const QStringList parts = text.split(u'\t');
  std::vector<TabPart> out;
  out.reserve(static_cast<std::size_t>(parts.size()));
  for (qsizetype k = 0; k < parts.size(); ++k) {
    const int left = text_rect.left() + static_cast<int>(k) * tab;
    const bool last = k + 1 == parts.size();
    QRect rect;
    // A column that starts past the right edge keeps a default QRect, which is empty, and paint
    // skips it.
    if (left <= text_rect.right()) {
      const int right = last ? text_rect.right() : std::min(text_rect.right(), left + tab - 1);
      rect = QRect(QPoint(left, text_rect.top()), QPoint(right, text_rect.bottom()));
    }
    out.push_back({parts[k], rect});
  }
  return out;
}

// Draws an item: its check box, then its text in tab columns; the selection marks the
// text only, as in the list boxes the users know.
class CheckListDelegate : public QStyledItemDelegate {
 public:
  // The list is the delegate's QObject parent and so deletes it; list_ supplies the style, the
  // scaling and the tab width.
  explicit CheckListDelegate(TabCheckList* list) : QStyledItemDelegate(list), list_(list) {}

  // Width 1 is enough since the list never scrolls sideways; the height is the largest of the
  // design item height, the font's line height plus 2, and the indicator (capped at the item
  // height) plus 2.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    const int box = list_->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, list_);
    const int height = std::max({Scaled(kItemHeight, list_), option.fontMetrics.height() + 2,
                                 std::min(box, Scaled(kItemHeight, list_)) + 2});
    return {1, height};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // save and restore keep this item's font and pen from leaking into the next item painted with
    // the same painter.
    painter->save();
    const QRect box = BoxIn(option.rect, list_);
    const QRect text_rect = TextIn(option.rect, box, list_);
    const bool selected = option.state & QStyle::State_Selected;
    // The colour group follows State_Active, so a selection in an inactive window is drawn in the
    // inactive palette.
    const QPalette::ColorGroup group =
        option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    if (selected)
      painter->fillRect(text_rect, option.palette.brush(group, QPalette::Highlight));

    QStyleOptionButton check;
    check.rect = box;
    check.palette = option.palette;
    // The box is always drawn enabled; its on or off state comes only from the item's
    // CheckStateRole.
    check.state = QStyle::State_Enabled;
    check.state |= index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On
                                                                         : QStyle::State_Off;
    list_->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter, list_);

    painter->setFont(option.font);
    painter->setPen(
        option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    // The text is inset by pad on both sides, and the tab stops are scaled like every other design
    // size.
    const int pad = Scaled(2, list_);
    const int gap = Scaled(kTextGap, list_);
    const auto parts =
        TabColumnRects(index.data(Qt::DisplayRole).toString(), text_rect.adjusted(pad, 0, -pad, 0),
                       Scaled(list_->TabWidth(), list_));
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const TabPart& part = parts[k];
      if (part.rect.isEmpty())
        continue;
      // A column leaves a gap before the next one; the last runs to the edge.
      const int width = part.rect.width() - (k + 1 < parts.size() ? gap : 0);
      // A column narrower than the gap draws nothing instead of a text rect of negative width.
      if (width <= 0)
        continue;
      painter->drawText(QRect(part.rect.topLeft(), QSize(width, part.rect.height())),
                        Qt::AlignLeft | Qt::AlignVCenter,
                        option.fontMetrics.elidedText(part.text, Qt::ElideRight, width));
    }
    // The focus frame surrounds the text area only, the same area the selection fills.
    if (option.state & QStyle::State_HasFocus) {
      QStyleOptionFocusRect focus;
      focus.rect = text_rect;
      focus.palette = option.palette;
      focus.state = option.state;
      focus.backgroundColor =
          option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
      list_->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, list_);
    }
    painter->restore();
  }

 private:
  TabCheckList* list_;
};

// Uniform sizes let the view take one sizeHint for every row; the horizontal scroll bar stays off
// because columns are cut and elided to the width.
TabCheckList::TabCheckList(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new CheckListDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setUniformItemSizes(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

TabCheckList::~TabCheckList() = default;

void TabCheckList::SetItems(const std::vector<CheckItem>& items) {
  // clear drops the old items; the new ones lack ItemIsUserCheckable, so Qt never toggles them
  // itself and every user toggle goes through Toggle.
  clear();
  for (const CheckItem& entry : items) {
    auto* item = new QListWidgetItem(entry.text, this);  // owned by the list
    item->setData(Qt::UserRole, entry.id);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setCheckState(Qt::Unchecked);
  }
  // The current row is cleared first; ApplyFilter then hides the new items that the filter text
  // already set does not match.
  setCurrentRow(-1);
  ApplyFilter();
}

QString TabCheckList::ItemText(int index) const {
  // An index out of range gives no item, so ItemText returns an empty string, ItemId 0 and Checked
  // false.
  const QListWidgetItem* it = item(index);
  return it != nullptr ? it->text() : QString();
}

int TabCheckList::ItemId(int index) const {
  const QListWidgetItem* it = item(index);
  return it != nullptr ? it->data(Qt::UserRole).toInt() : 0;
}

bool TabCheckList::Checked(int index) const {
  const QListWidgetItem* it = item(index);
  return it != nullptr && it->checkState() == Qt::Checked;
}

// Unlike Toggle, this neither moves the current item nor calls OnClickCheck.
void TabCheckList::SetChecked(int index, bool checked) {
  if (QListWidgetItem* it = item(index))
    it->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

int TabCheckList::ItemIndex() const {
  return currentRow();
}

void TabCheckList::SetItemIndex(int index) {
  // Any index outside the items clears the current item instead of being clamped.
  if (index < 0 || index >= count()) {
    setCurrentRow(-1);
    return;
  }
  setCurrentRow(index);
  scrollToItem(item(index));
}

int TabCheckList::ItemAtPos(const QPoint& pos) const {
  const QModelIndex index = indexAt(pos);
  // A row hidden by the filter counts as beside the items, so callers get -1 for it.
  if (!index.isValid() || isRowHidden(index.row()))
    return -1;
  return index.row();
}

void TabCheckList::SetTabWidth(int design_pixels) {
  // Only a repaint is needed: the row height does not depend on the tab width.
  tab_width_ = design_pixels;
  viewport()->update();
}

QRect TabCheckList::CheckBoxRect(int index) const {
  if (index < 0 || index >= count() || isRowHidden(index))
    return {};
  // BoxIn on the row's visualRect is the same computation paint makes, so the hit test matches the
  // drawn box.
  return BoxIn(visualRect(model()->index(index, 0)), this);
}

void TabCheckList::SetFilterText(const QString& text) {
  filter_ = text;
  ApplyFilter();
}

// A case-insensitive substring test on the first column; an empty filter shows every row.
void TabCheckList::ApplyFilter() {
  for (int i = 0; i < count(); ++i) {
    const bool shown =
        filter_.isEmpty() || FirstPart(item(i)->text()).contains(filter_, Qt::CaseInsensitive);
    setRowHidden(i, !shown);
  }
  // A hidden item cannot stay the one the space bar toggles.
  if (currentRow() >= 0 && isRowHidden(currentRow()))
    setCurrentRow(-1);
}

void TabCheckList::focusInEvent(QFocusEvent* event) {
  // Qt makes the first item current when the list gets the focus; here the list stays
  // without a current item until the user picks one.
  const bool had_current = currentIndex().isValid();
  QListWidget::focusInEvent(event);
  if (!had_current && currentIndex().isValid())
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void TabCheckList::Toggle(int index) {
  // The item becomes current before its state flips, so OnClickCheck sees ItemIndex() and the new
  // check state as the header promises.
  SetItemIndex(index);
  SetChecked(index, !Checked(index));
  if (OnClickCheck)
    RunGuarded([this] { OnClickCheck(*this); });
}

void TabCheckList::mousePressEvent(QMouseEvent* event) {
  // The press is accepted and QListWidget's own press handling never runs, so selection changes
  // come only from the code below.
  event->accept();
  const QPoint pos = event->position().toPoint();
  // The callback sees every button; when RunGuarded returns false the list does none of its own
  // handling.
  if (OnMouseDown && !RunGuarded([&] { OnMouseDown(*this, event->button(), pos); }))
    return;
  if (event->button() != Qt::LeftButton)
    return;
  // Asked after the callback, which may have changed the items.
  const int index = ItemAtPos(pos);
  if (index < 0)
    return;
  // A left press on the box toggles; anywhere else on the item it only selects, and other buttons
  // stop after the callback.
  if (CheckBoxRect(index).contains(pos))
    Toggle(index);
  else
    SetItemIndex(index);
}

void TabCheckList::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click is a press like the first: it toggles again.
  mousePressEvent(event);
}

void TabCheckList::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) {
    // Dragging with the button down moves the selection, without toggling.
    const int index = ItemAtPos(event->position().toPoint());
    // Only a different visible row under the pointer moves the selection; gaps and hidden rows
    // leave it as it is.
    if (index >= 0 && index != ItemIndex())
      SetItemIndex(index);
    event->accept();
    return;
  }
  // Without the left button, moves go to QListWidget as usual.
  QListWidget::mouseMoveEvent(event);
}

void TabCheckList::mouseReleaseEvent(QMouseEvent* event) {
  // Accepted without the base class, matching the press handling done here.
  event->accept();
}

void TabCheckList::keyPressEvent(QKeyEvent* event) {
  // Only a bare space toggles, and only when there is a current item; with modifiers, and for
  // every other key, QListWidget handles navigation.
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    event->accept();
    if (ItemIndex() >= 0)
      Toggle(ItemIndex());
    return;
  }
  QListWidget::keyPressEvent(event);
}

}  // namespace tovra::client::widgets
