#pragma once

// A check list whose items carry the ID of the row they stand for and whose text may hold
// further columns after tabs, drawn at fixed stops so that they line up.

#include <QListWidget>
#include <QRect>
#include <QString>
#include <functional>
#include <vector>

namespace tovra::client::widgets {

struct CheckItem {
  QString text;
  int id = 0;
};

// One tab-separated part of an item's text and where it is drawn.
struct TabPart {
  QString text;
  QRect rect;
};
// Part k of `text` starts k * `tab_pixels` right of `text_rect`'s left edge and reaches to
// the next stop (the last part to the rect's right edge), cut to the rect; parts that
// start beyond it get an empty rect.
std::vector<TabPart> TabColumnRects(const QString& text, const QRect& text_rect, int tab_pixels);

class TabCheckList : public QListWidget {
  Q_OBJECT
 public:
  explicit TabCheckList(QWidget* parent = nullptr);
  ~TabCheckList() override;

  // Replaces all items; all unchecked; no current item.
  void SetItems(const std::vector<CheckItem>& items);
  int Count() const { return count(); }
  QString ItemText(int index) const;
  int ItemId(int index) const;
  bool Checked(int index) const;
  void SetChecked(int index, bool checked);  // programmatic: no OnClickCheck
  // The selected (current) item, -1 none.
  int ItemIndex() const;
  void SetItemIndex(int index);
  int ItemAtPos(const QPoint& pos) const;  // viewport coordinates; -1 beside the items
  void SetTabWidth(int design_pixels);     // default 125
  int TabWidth() const { return tab_width_; }
  // Where the item's check box is, in viewport coordinates (empty for a hidden item).
  QRect CheckBoxRect(int index) const;

  // The user toggled a check box (mouse on the box, or the space bar on the current item):
  // the toggled item is already ItemIndex() and its check state is the new one.
  std::function<void(TabCheckList&)> OnClickCheck;
  // Every mouse press over the list (any button, any modifiers), before the list's own
  // handling; pos in viewport coordinates.
  std::function<void(TabCheckList&, Qt::MouseButton button, const QPoint& pos)> OnMouseDown;

  // Incremental search: shows only the items whose text before the first tab contains
  // `text` (ignoring letter case); indices and IDs stay those of all items. Empty: all.
  void SetFilterText(const QString& text);
  const QString& FilterText() const { return filter_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  friend class CheckListDelegate;
  void Toggle(int index);
  void ApplyFilter();

  int tab_width_ = 125;
  QString filter_;
};

}  // namespace tovra::client::widgets
