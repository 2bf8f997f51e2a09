#pragma once

// The grid tests' form: a window with a line edit before the grid and one after it, the
// people table open behind the grid, and the pages' way of switching editing.

#include <QFont>
#include <QHeaderView>
#include <QLineEdit>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "client/widgets/db_grid.h"
#include "widgets_test_support.h"

namespace tovra::client::widgets {

inline const std::vector<GridColumn> kColumns = {
    {"ID", "", 40, false}, {"name", "Name", 120, false}, {"GRP", "Group", 50, false}};
inline constexpr int kId = 0;
inline constexpr int kName = 1;
inline constexpr int kGroup = 2;

// A window with a line edit before the grid and one after it; the people table (IDs
// 3 1 2 5 4, then `extra_rows` more) is open behind the grid.
struct GridForm {
  explicit GridForm(int extra_rows = 0, std::vector<GridColumn> columns = kColumns) {
    testing_support::OpenPeople(provider, ds, extra_rows);
    auto* layout = new QVBoxLayout(&window);
    before = new QLineEdit(&window);
    grid = new DBGrid(&window);
    after = new QLineEdit(&window);
    layout->addWidget(before);
    layout->addWidget(grid);
    layout->addWidget(after);
    grid->SetDataSet(&ds, std::move(columns));
    window.resize(420, 260);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    grid->setFocus();
  }

  // A cell of the rows the grid shows (with a search, not the dataset's row).
  QPoint Cell(int row, int column) const {
    return grid->visualRect(grid->model()->index(row, column)).center();
  }
  void ClickCell(int row, int column) {
    testing_support::ClickAt(grid->viewport(), Cell(row, column));
  }
  void ClickTitle(int column) {
    QHeaderView* header = grid->horizontalHeader();
    testing_support::ClickAt(header->viewport(), QPoint(header->sectionViewportPosition(column) +
                                                            header->sectionSize(column) / 2,
                                                        header->height() / 2));
  }
  // The open cell editor, or null. A closed one is hidden at once and deleted later.
  QLineEdit* Editor() const {
    for (QLineEdit* editor : grid->viewport()->findChildren<QLineEdit*>()) {
      if (editor->isVisible())
        return editor;
    }
    return nullptr;
  }
  std::string NameOfId(int id) {
    EXPECT_TRUE(ds.Locate("ID", dataset::Value{std::int64_t{id}})) << id;
    return testing_support::CellText(ds, ds.CurrentRow(), "NAME");
  }
  bool Italic(int row) const {
    return grid->model()->index(row, 0).data(Qt::FontRole).value<QFont>().italic();
  }

  dataset::testing::MemoryProvider provider;
  dataset::ClientDataSet ds;
  QWidget window;
  QLineEdit* before;
  DBGrid* grid;
  QLineEdit* after;
};

inline std::string KeyName(int key) {
  switch (key) {
    case Qt::Key_F2:
      return "F2";
    case Qt::Key_Return:
      return "Return";
    case Qt::Key_Down:
      return "Down";
    case Qt::Key_Tab:
      return "Tab";
    case Qt::Key_Backtab:
      return "Backtab";
    default:
      return key >= 0x20 && key < 0x7f ? std::string(1, static_cast<char>(key)) : "?";
  }
}

// What the pages do: F2 switches editing on, Enter and Down switch it off.
inline void SwitchLikeThePages(DBGrid& grid, int key) {
  if (key == Qt::Key_F2)
    grid.SetEditing(true);
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Down)
    grid.SetEditing(false);
}

}  // namespace tovra::client::widgets
