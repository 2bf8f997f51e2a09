#pragma once

// Pieces every page of the main window is built from: caption bars above grids and lists,
// tool bars with text buttons, and splitters that keep their first pane's size.

#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>

namespace tovra::client::views {

// A caption bar: the title of the grid or list below it.
QLabel* MakeCaptionBar(const QString& object_name, const QString& text, QWidget* parent);

// A flat tool bar of the page's height, and a text button on it.
QToolBar* MakeToolBar(const QString& object_name, QWidget* parent);
QToolButton* AddTextButton(QToolBar* bar, const QString& object_name, const QString& text,
                           const QString& hint = {});

// A search box above a list: narrows what the list shows as the user types.
QLineEdit* MakeSearchBox(const QString& object_name, const QString& placeholder, QWidget* parent);

// A splitter whose first pane keeps its extent (width, or height when vertical) when the
// window is resized; the second takes the rest. The extent can be set before the splitter
// is laid out: it applies once the splitter has its size.
class PaneSplitter : public QSplitter {
  Q_OBJECT

 public:
  PaneSplitter(Qt::Orientation orientation, const QString& object_name, QWidget* parent);

  // In pixels; negative values count as 0.
  void SetFirstExtent(int extent);
  int FirstExtent() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int pending_ = -1;
};

}  // namespace tovra::client::views
