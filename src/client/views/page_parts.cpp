/*
 * Builds the widgets the pages share: labels styled as caption bars, fixed tool bars with
 * text-only buttons, search line edits, and PaneSplitter. PaneSplitter keeps a requested
 * first-pane extent in pending_ until the splitter is visible and sized, and resizeEvent then
 * applies it once. SetFirstExtent applies the extent at once when the splitter is already laid
 * out.
 */
#include "client/views/page_parts.h"

#include <QResizeEvent>
#include <algorithm>

#include "client/widgets/dpi.h"

namespace tovra::client::views {

QLabel* MakeCaptionBar(const QString& object_name, const QString& text, QWidget* parent) {
  auto* bar = new QLabel(text, parent);
  bar->setObjectName(object_name);
  bar->setAlignment(Qt::AlignCenter);
  bar->setFrameShape(QFrame::Panel);
  bar->setFrameShadow(QFrame::Raised);
  bar->setFixedHeight(widgets::Scaled(19, parent));
  QFont font = bar->font();
  font.setBold(true);
  bar->setFont(font);
  // A QLabel paints no background of its own; with auto fill on, the Window colour, here the
  // button colour, fills the bar behind the text.
  bar->setAutoFillBackground(true);
  QPalette palette = bar->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  bar->setPalette(palette);
  return bar;
}

QToolBar* MakeToolBar(const QString& object_name, QWidget* parent) {
  auto* bar = new QToolBar(parent);
  bar->setObjectName(object_name);
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  bar->setIconSize(QSize(widgets::Scaled(16, parent), widgets::Scaled(16, parent)));
  return bar;
}

QToolButton* AddTextButton(QToolBar* bar, const QString& object_name, const QString& text,
                           const QString& hint) {
  auto* button = new QToolButton(bar);
  button->setObjectName(object_name);
  button->setText(text);
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  button->setAutoRaise(true);
  if (!hint.isEmpty()) {
    button->setToolTip(hint);
  }
  bar->addWidget(button);
  return button;
}

QLineEdit* MakeSearchBox(const QString& object_name, const QString& placeholder, QWidget* parent) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(object_name);
  box->setPlaceholderText(placeholder);
  box->setClearButtonEnabled(true);
  return box;
}

PaneSplitter::PaneSplitter(Qt::Orientation orientation, const QString& object_name, QWidget* parent)
    : QSplitter(orientation, parent) {
  setObjectName(object_name);
  setChildrenCollapsible(false);
}

void PaneSplitter::SetFirstExtent(int extent) {
  // Negative requests become 0 here, so pending_ holds either -1 (nothing waiting) or an extent of
  // 0 or more.
  extent = std::max(extent, 0);
  const int total = orientation() == Qt::Horizontal ? width() : height();
  if (count() < 2 || !isVisible() || total <= 0) {
    // Not laid out yet: QSplitter would scale the sizes to the size it gets later.
    pending_ = extent;
    return;
  }
  pending_ = -1;
  // The second pane gets what is left after the handle: total 1000, handle 5 and extent 500 give
  // sizes 500 and 495; an extent above the total leaves the second pane 0.
  setSizes({extent, std::max(total - extent - handleWidth(), 0)});
}

int PaneSplitter::FirstExtent() const {
  // While an extent waits, it is reported as set rather than the splitter's present sizes.
  if (pending_ >= 0 || count() < 1) {
    return std::max(pending_, 0);
  }
  return sizes().value(0);
}

void PaneSplitter::resizeEvent(QResizeEvent* event) {
  QSplitter::resizeEvent(event);
  if (pending_ >= 0 && count() >= 2) {
    const int extent = pending_;
    // Cleared before setSizes so the extent applies only once; later resizes leave the pane sizes
    // to QSplitter and its stretch factors.
    pending_ = -1;
    const int total = orientation() == Qt::Horizontal ? width() : height();
    setSizes({extent, std::max(total - extent - handleWidth(), 0)});
  }
}

}  // namespace tovra::client::views
