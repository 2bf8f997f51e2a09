/*
 * Builds a row of six tool buttons with painted glyphs that drive a ClientDataSet's cursor and its
 * row insert and delete through a DataSource, and keeps the buttons' enabled state in step with
 * the dataset. The constructor wires each button's click to Press and the source's data-change
 * callback to UpdateButtons, and the destructor clears that callback again. Press runs in a fixed
 * order: hand the focus from a cell editor back to its view, BeforeAction, the optional confirm
 * dialog, OnDeleteConfirmed, the dataset action, UpdateButtons, then OnClick. Every callback step
 * and the action run through RunGuarded, and a failing step ends the press there.
 */
#include "client/widgets/db_navigator.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "client/app/application.h"
#include "client/widgets/dpi.h"

namespace tovra::client::widgets {

namespace {

// Sizes in design pixels at 96 DPI; Scaled turns them into pixels for the navigator's screen.
constexpr int kButtonWidth = 23;  // design pixels
constexpr int kButtonHeight = 21;
constexpr int kGlyph = 12;

// Indexed by the NavButton value in the constructor's loop, so this order has to match the enum's
// order.
const char* const kTips[] = {"First record", "Prior record",  "Next record",
                             "Last record",  "Insert record", "Delete record"};

// The button's glyph in `ink`, drawn on a `size` square.
void DrawGlyph(QPainter& painter, NavButton button, double size, const QColor& ink) {
  // Every measure is a share of `size`. For a 12 px glyph: margin 1.44, top 1.44, bottom 10.56,
  // mid 6, bar max(1.5, 1.68) = 1.68, and the triangle width (9.12 * 0.62) is about 5.65.
  painter.setRenderHint(QPainter::Antialiasing);
  const double m = size * 0.12;  // margin
  const double top = m;
  const double bottom = size - m;
  const double mid = size / 2;
  const double bar = std::max(1.5, size * 0.14);
  // The base runs from top to bottom at base_x and the tip sits at tip_x on mid height, so a tip_x
  // smaller than base_x points left.
  auto triangle = [&](double tip_x, double base_x) {
    QPainterPath path;
    path.moveTo(base_x, top);
    path.lineTo(tip_x, mid);
    path.lineTo(base_x, bottom);
    path.closeSubpath();
    painter.fillPath(path, ink);
  };
  const double width = (bottom - top) * 0.62;  // of a triangle
  switch (button) {
    case NavButton::First: {
      // Bar plus left-pointing triangle, centred as one group of width + 1.6 bars; at 12 px, left
      // = (12 - 5.65 - 2.69) / 2, about 1.83.
      const double left = (size - width - bar * 1.6) / 2;
      painter.fillRect(QRectF(left, top, bar, bottom - top), ink);
      triangle(left + bar * 1.6, left + bar * 1.6 + width);
      break;
    }
    case NavButton::Prior:
      triangle((size - width) / 2, (size + width) / 2);
      break;
    case NavButton::Next:
      triangle((size + width) / 2, (size - width) / 2);
      break;
    case NavButton::Last: {
      const double left = (size - width - bar * 1.6) / 2;
      triangle(left + width, left);
      // The bar stands 0.6 bar widths after the tip of the right-pointing triangle.
      painter.fillRect(QRectF(left + width + bar * 0.6, top, bar, bottom - top), ink);
      break;
    }
    case NavButton::Insert:
      // Insert draws a plus out of two crossing bars; Delete draws only the horizontal one, a
      // minus.
      painter.fillRect(QRectF(m, mid - bar / 2, size - 2 * m, bar), ink);
      painter.fillRect(QRectF(mid - bar / 2, m, bar, size - 2 * m), ink);
      break;
    case NavButton::Delete:
      painter.fillRect(QRectF(m, mid - bar / 2, size - 2 * m, bar), ink);
      break;
  }
}

QIcon MakeIcon(NavButton button, const QWidget* widget) {
  // Draws a Normal and a Disabled pixmap so a disabled button shows its glyph in the palette's
  // disabled ButtonText colour.
  const int size = Scaled(kGlyph, widget);
  const qreal ratio = widget->devicePixelRatioF();
  QIcon icon;
  for (const auto mode : {QIcon::Normal, QIcon::Disabled}) {
    // The pixmap is allocated in device pixels (12 at ratio 1.5 gives 18 x 18); setting the ratio
    // lets the glyph be drawn in logical coordinates and stay sharp.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const QColor ink = widget->palette().color(
        mode == QIcon::Normal ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    DrawGlyph(painter, button, size, ink);
    painter.end();
    icon.addPixmap(pixmap, mode);
  }
  return icon;
}

}  // namespace

DBNavigator::DBNavigator(QWidget* parent)
    : QWidget(parent), source_(std::make_unique<dataset::DataSource>()) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The loop index is the NavButton value, so buttons_[i] always holds the button for
  // static_cast<NavButton>(i).
  for (int i = 0; i < static_cast<int>(buttons_.size()); ++i) {
    const auto which = static_cast<NavButton>(i);
    auto* button = new QToolButton(this);
    button->setIcon(MakeIcon(which, this));
    button->setIconSize(QSize(Scaled(kGlyph, this), Scaled(kGlyph, this)));
    button->setFixedSize(Scaled(kButtonWidth, this), Scaled(kButtonHeight, this));
    button->setToolTip(tr(kTips[i]));
    button->setAccessibleName(tr(kTips[i]));
    // The buttons leave the focus where it is, so a grid keeps it while its rows change.
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QToolButton::clicked, this, [this, which] { Press(which); });
    layout->addWidget(button);
    buttons_[static_cast<std::size_t>(i)] = button;
  }
  layout->addStretch(1);
  // Every change the dataset reports re-enables the buttons through this callback.
  source_->SetOnDataChange([this](dataset::DataSource&, dataset::Field*) { UpdateButtons(); });
  UpdateButtons();
}

DBNavigator::~DBNavigator() {
  // The callback captures `this`; clearing it keeps a report during the teardown of source_ from
  // reaching UpdateButtons.
  source_->SetOnDataChange({});
}

void DBNavigator::SetDataSet(dataset::ClientDataSet* dataset) {
  source_->SetDataSet(dataset);
  UpdateButtons();
}

dataset::ClientDataSet* DBNavigator::DataSet() const {
  return source_->DataSet();
}

// A button missing from `buttons` is hidden; an empty list hides all six.
void DBNavigator::SetVisibleButtons(std::initializer_list<NavButton> buttons) {
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const auto which = static_cast<NavButton>(i);
    buttons_[i]->setVisible(std::find(buttons.begin(), buttons.end(), which) != buttons.end());
  }
}

QAbstractButton* DBNavigator::Button(NavButton button) const {
  return buttons_[static_cast<std::size_t>(button)];
}

void DBNavigator::UpdateButtons() {
  // With RecordCount 5 and the cursor on row 0, First and Prior are off while Next and Last are on
  // (0 < 4); on row 4 the reverse. An active but empty dataset gives last = -1, so Next and Last
  // are off, and IsEmpty turns Delete off. Insert needs only a dataset that is not read-only,
  // active or not.
  const dataset::ClientDataSet* ds = DataSet();
  const bool active = ds != nullptr && ds->Active();
  const int row = active ? ds->CurrentRow() : -1;
  const int last = active ? ds->RecordCount() - 1 : -1;
  const bool writable = ds != nullptr && !ds->ReadOnly();
  Button(NavButton::First)->setEnabled(active && row > 0);
  Button(NavButton::Prior)->setEnabled(active && row > 0);
  Button(NavButton::Next)->setEnabled(active && row >= 0 && row < last);
  Button(NavButton::Last)->setEnabled(active && row >= 0 && row < last);
  Button(NavButton::Insert)->setEnabled(writable);
  Button(NavButton::Delete)->setEnabled(active && writable && !ds->IsEmpty());
}

void DBNavigator::Press(NavButton button) {
  // A cell editor writes its text before the cursor moves, as when the user leaves the cell:
  // the focus goes from the editor back to its view.
  if (QWidget* focus = QApplication::focusWidget(); focus != nullptr) {
    // Only the nearest item view above the focus widget is checked; the focus moves to it only
    // when the focus is inside its viewport, which is where a cell editor lives.
    for (QWidget* up = focus->parentWidget(); up != nullptr; up = up->parentWidget()) {
      if (auto* view = qobject_cast<QAbstractItemView*>(up)) {
        if (view->viewport()->isAncestorOf(focus))
          view->setFocus(Qt::OtherFocusReason);
        break;
      }
    }
  }
  // A failing BeforeAction ends the press before any dialog or action, and the buttons are not
  // updated.
  if (BeforeAction && !RunGuarded([&] { BeforeAction(button); }))
    return;
  dataset::ClientDataSet* ds = DataSet();
  bool delete_confirmed = true;
  // OK is the default button and Escape counts as Cancel; without a dataset no dialog is shown.
  if (button == NavButton::Delete && confirm_delete_ && ds != nullptr) {
    QMessageBox box(QMessageBox::Question, tr("Confirm"), tr("Delete record?"),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    delete_confirmed = box.exec() == QMessageBox::Ok;
  }
  // Runs only for a confirmed delete; when it fails the press ends without deleting.
  if (button == NavButton::Delete && delete_confirmed && OnDeleteConfirmed &&
      !RunGuarded([&] { OnDeleteConfirmed(button); }))
    return;
  // The callbacks may have switched the dataset.
  ds = DataSet();
  // done is false only when the action raised; UpdateButtons still runs, but OnClick is then
  // skipped.
  const bool done = RunGuarded([&] {
    // Without a dataset the action is a no-op that still counts as done, so OnClick runs.
    if (ds == nullptr)
      return;
    switch (button) {
      case NavButton::First:
        ds->First();
        break;
      case NavButton::Prior:
        ds->Prior();
        break;
      case NavButton::Next:
        ds->Next();
        break;
      case NavButton::Last:
        ds->Last();
        break;
      case NavButton::Insert:
        ds->Insert();
        break;
      case NavButton::Delete:
        if (delete_confirmed)
          ds->Delete();
        break;
    }
  });
  UpdateButtons();
  if (done && OnClick)
    RunGuarded([&] { OnClick(button); });
}

}  // namespace tovra::client::widgets
