// The data-aware grid, driven as a user meets it: clicks and keys delivered through its
// window, with the dataset behind it checked after each step.

#include "client/widgets/db_grid.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QVBoxLayout>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/widgets/dpi.h"
#include "grid_form.h"
#include "widgets_test_support.h"

namespace tovra::client::widgets {
namespace {

using dataset::ClientDataSet;
using dataset::DataSetState;
using dataset::Value;
using dataset::testing::MemoryProvider;
using testing_support::CellText;
using testing_support::ClickAt;
using testing_support::DoubleClickAt;
using testing_support::Key;
using testing_support::MessageBoxCatcher;
using testing_support::OpenPeople;
using testing_support::Type;

// Runs once per finishing key. Return writes and keeps the cursor on row 1, while Down writes and
// then moves on to row 2; in both cases editing must end up off and the new name must be stored.
TEST(DBGrid, F2SwitchesEditingOnAndEnterOrDownWritesAndSwitchesItOff) {
  struct Case {
    Qt::Key finish;
    int row_after;
  };
  for (const Case& c : {Case{Qt::Key_Return, 1}, Case{Qt::Key_Down, 2}}) {
    SCOPED_TRACE(KeyName(c.finish));
    GridForm form;
    std::vector<std::string> seen;
    // The key is recorded together with the Editing() state before SwitchLikeThePages gets to act
    // on it. So "F2 off" shows the callback sees F2 while editing is still off, and "Return on" or
    // "Down on" shows the finish key arrives while the editor is still open.
    form.grid->OnKeyDown = [&](DBGrid& grid, int key, Qt::KeyboardModifiers) {
      if (key == Qt::Key_F2 || key == Qt::Key_Return || key == Qt::Key_Down)
        seen.push_back(KeyName(key) + (grid.Editing() ? " on" : " off"));
      SwitchLikeThePages(grid, key);
    };
    form.ClickCell(1, kName);  // ID 1, "alice"
    ASSERT_EQ(form.ds.CurrentRow(), 1);
    EXPECT_FALSE(form.grid->Editing());
    Key(form.grid, Qt::Key_F2);
    EXPECT_TRUE(form.grid->Editing());
    QLineEdit* editor = form.Editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "alice");
    // Selecting everything first makes the typed text replace "alice" instead of being added to
    // it.
    editor->selectAll();
    Type(form.grid, "Ann");
    Key(form.grid, c.finish);
    // Exactly two entries are expected, because the lambda filters out the typed letters of "Ann".
    // Only F2 and the finish key are kept.
    EXPECT_EQ(seen, (std::vector<std::string>{"F2 off", KeyName(c.finish) + " on"}));
    EXPECT_FALSE(form.grid->Editing());
    EXPECT_EQ(form.Editor(), nullptr);
    // After the write, focus must come back to the grid itself rather than stay with the editor
    // that has gone away.
    EXPECT_EQ(QApplication::focusWidget(), form.grid);
    EXPECT_EQ(form.grid->currentIndex().row(), c.row_after);
    EXPECT_EQ(form.ds.CurrentRow(), c.row_after);
    EXPECT_EQ(form.ds.State(), DataSetState::Browse);
    // Row 1 is checked even in the Down case, where the cursor is already on row 2. The italic
    // style stays on the row that was written, not on the current row.
    EXPECT_TRUE(form.Italic(1));
    EXPECT_EQ(form.NameOfId(1), "Ann");
  }
}

// Editing is off by default. F2, typed text, a double click and Insert must all be ignored: no
// editor, no new row, no change of state.
TEST(DBGrid, WithEditingOffNoKeyOrClickOpensAnEditor) {
  GridForm form;
  form.ClickCell(2, kName);
  Key(form.grid, Qt::Key_F2);
  Type(form.grid, "xy");
  DoubleClickAt(form.grid->viewport(), form.Cell(2, kName));
  Key(form.grid, Qt::Key_Insert);
  EXPECT_EQ(form.Editor(), nullptr);
  EXPECT_EQ(form.ds.State(), DataSetState::Browse);
  // Five rows is the form's base count, so Insert added nothing.
  EXPECT_EQ(form.ds.RecordCount(), 5);
  EXPECT_EQ(form.ds.CurrentRow(), 2);  // typing does not search for a row either
  EXPECT_EQ(form.NameOfId(2), "Bob");
}

// Editing is switched on directly and no OnKeyDown callback is set. This shows that the double
// click and the editor's own Return are enough to write the value.
TEST(DBGrid, AnEditThroughTheCellEditorLandsInTheDataSetAndTheRowShowsItalic) {
  GridForm form;
  form.grid->SetEditing(true);
  DoubleClickAt(form.grid->viewport(), form.Cell(3, kName));  // ID 5, "eve"
  QLineEdit* editor = form.Editor();
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  Type(form.grid, "Zed");
  Key(form.grid, Qt::Key_Return);  // no callback: the editor writes on its own
  // The check polls for up to 5000 ms while processing events, instead of asserting at once, so it
  // waits for the written value to reach the dataset.
  ASSERT_TRUE(QTest::qWaitFor([&] { return CellText(form.ds, 3, "NAME") == "Zed"; }, 5000));
  EXPECT_EQ(form.ds.State(), DataSetState::Browse);
  EXPECT_TRUE(form.Italic(3));
  // Only the edited row turns italic; the row next to it stays plain.
  EXPECT_FALSE(form.Italic(2));
  // Besides the italic style, the tooltip on the edited cell says the change is not applied yet.
  EXPECT_TRUE(form.grid->Model()
                  ->index(3, kName)
                  .data(Qt::ToolTipRole)
                  .toString()
                  .contains("not applied yet"));
  EXPECT_TRUE(form.grid->Editing());  // only the program switches it off
}

// With rows ordered by NAME, row 3 is "alice". Once it is written as "Ann" it sorts to row 0, and
// the click on row 4 must not be thrown off by that reordering.
TEST(DBGrid, AClickOnAnotherRowWritesTheOpenEditorIntoItsOwnRow) {
  GridForm form;
  form.ds.SetIndexFieldNames("NAME");  // Bob Carol Dave alice eve
  form.grid->SetEditing(true);
  form.ClickCell(3, kName);
  Key(form.grid, Qt::Key_F2);
  ASSERT_NE(form.Editor(), nullptr);
  form.Editor()->selectAll();
  Type(form.grid, "Ann");  // moves the row to the top once written
  std::vector<int> grid_rows;
  // The signal is connected only after typing, so only the moves caused by the click are recorded.
  QObject::connect(form.grid->selectionModel(), &QItemSelectionModel::currentRowChanged,
                   [&](const QModelIndex& current) { grid_rows.push_back(current.row()); });
  form.ClickCell(4, kGroup);
  EXPECT_EQ(grid_rows, std::vector<int>{4});  // straight there, no detour
  EXPECT_EQ(form.grid->currentIndex(), form.grid->model()->index(4, kGroup));
  EXPECT_EQ(form.ds.CurrentRow(), 4);
  // Traced: before the write the order is Bob Carol Dave alice eve. After it the order is Ann Bob
  // Carol Dave eve, so row 4 is still "eve" and the clicked row is the same record.
  EXPECT_EQ(CellText(form.ds, 4, "NAME"), "eve");
  EXPECT_EQ(CellText(form.ds, 0, "NAME"), "Ann");
  EXPECT_EQ(form.Editor(), nullptr);
}

// Marking only the GRP column read-only must block every way of opening an editor on it, even with
// editing on.
TEST(DBGrid, AReadOnlyColumnNeverOpensAnEditor) {
  std::vector<GridColumn> columns = kColumns;
  columns[kGroup].read_only = true;
  // The first argument 0 adds no rows beyond the base five.
  GridForm form(0, columns);
  form.grid->SetEditing(true);
  form.ClickCell(1, kGroup);
  Key(form.grid, Qt::Key_F2);
  EXPECT_EQ(form.Editor(), nullptr);
  DoubleClickAt(form.grid->viewport(), form.Cell(1, kGroup));
  EXPECT_EQ(form.Editor(), nullptr);
  // Typing into the read-only cell must neither open an editor nor change the stored GRP value,
  // which stays "1".
  Type(form.grid, "7");
  EXPECT_EQ(form.Editor(), nullptr);
  EXPECT_EQ(CellText(form.ds, 1, "GRP"), "1");
  // The writable column next to it still edits.
  form.ClickCell(1, kName);
  Key(form.grid, Qt::Key_F2);
  EXPECT_NE(form.Editor(), nullptr);
}

// Each case ends on the Name column with focus on the widget after or before the grid. Tab must
// move focus out of the grid, never to the next column.
TEST(DBGrid, TabAndShiftTabLeaveTheGridInsteadOfMovingBetweenColumns) {
  struct Case {
    const char* what;
    bool editor_open;
    Qt::KeyboardModifiers modifiers;
    bool forward;
  };
  const Case cases[] = {
      {"Tab", false, Qt::NoModifier, true},
      {"Shift+Tab", false, Qt::ShiftModifier, false},
      {"Tab from an open editor", true, Qt::NoModifier, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridForm form;
    std::vector<std::string> seen;
    // Every key except Shift itself is recorded, so a Shift+Tab press shows up as a single entry.
    form.grid->OnKeyDown = [&](DBGrid&, int key, Qt::KeyboardModifiers) {
      if (key != Qt::Key_Shift)
        seen.push_back(KeyName(key));
    };
    form.ClickCell(2, kName);
    if (c.editor_open) {
      form.grid->SetEditing(true);
      Key(form.grid, Qt::Key_F2);
      ASSERT_NE(form.Editor(), nullptr);
      form.Editor()->selectAll();
      Type(form.grid, "Bo");
      // Clearing here drops the F2 and typed keys, so only the Tab press is counted below.
      seen.clear();
    }
    Key(form.grid, Qt::Key_Tab, c.modifiers);
    EXPECT_EQ(QApplication::focusWidget(), c.forward ? form.after : form.before);
    EXPECT_EQ(form.grid->SelectedIndex(), kName);
    ASSERT_EQ(seen.size(), 1u);
    // Qt may deliver Shift+Tab as Key_Backtab, so both names are accepted.
    EXPECT_TRUE(seen[0] == "Tab" || seen[0] == "Backtab") << seen[0];
    // Tabbing away from an open editor writes "Bo" first; without an editor the name stays "Bob".
    EXPECT_EQ(form.NameOfId(2), c.editor_open ? "Bo" : "Bob");
  }
}

// Row 4 is the last of five. Pressing Down there twice must not append an insert row, whether
// editing is on or off.
TEST(DBGrid, DownInTheLastRowAddsNoRow) {
  for (const bool editing : {false, true}) {
    SCOPED_TRACE(editing ? "editing on" : "editing off");
    GridForm form;
    form.grid->SetEditing(editing);
    form.ClickCell(4, kId);
    Key(form.grid, Qt::Key_Down);
    Key(form.grid, Qt::Key_Down);
    EXPECT_EQ(form.ds.RecordCount(), 5);
    EXPECT_EQ(form.ds.State(), DataSetState::Browse);
    EXPECT_EQ(form.ds.CurrentRow(), 4);
    EXPECT_EQ(form.grid->Model()->rowCount(), 5);
    // Up afterwards checks that the grid still drives the dataset cursor after the ignored Downs.
    Key(form.grid, Qt::Key_Up);
    EXPECT_EQ(form.ds.CurrentRow(), 3);  // the grid moved the dataset
  }
}

// Each case sets whether to ask first, whether the editor is open, the answer given to the box,
// how many boxes are expected and the row count afterwards.
TEST(DBGrid, CtrlDeleteDeletesTheCurrentRowOnlyWhenConfirmed) {
  struct Case {
    const char* what;
    bool confirm;
    bool from_editor;
    QMessageBox::StandardButton answer;
    int boxes;
    int rows_after;
  };
  const Case cases[] = {
      {"Cancel keeps the row", true, false, QMessageBox::Cancel, 1, 5},
      {"OK deletes it", true, false, QMessageBox::Ok, 1, 4},
      {"without confirmation", false, false, QMessageBox::Ok, 0, 4},
      {"from the cell editor, Cancel", true, true, QMessageBox::Cancel, 1, 5},
      {"from the cell editor, OK", true, true, QMessageBox::Ok, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridForm form;
    form.grid->SetConfirmDelete(c.confirm);
    form.ClickCell(2, kName);  // ID 2
    if (c.from_editor) {
      form.grid->SetEditing(true);
      Key(form.grid, Qt::Key_F2);
      ASSERT_NE(form.Editor(), nullptr);
    }
    // The catcher is given the answer for the question. Its boxes keep each shown box's text and
    // icon for the checks below.
    MessageBoxCatcher catcher(c.answer);
    Key(form.grid, Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(static_cast<int>(catcher.boxes.size()), c.boxes);
    if (c.boxes > 0) {
      EXPECT_EQ(catcher.boxes[0].text, "Delete record?");
      EXPECT_EQ(catcher.boxes[0].icon, QMessageBox::Question);
    }
    EXPECT_EQ(form.ds.RecordCount(), c.rows_after);
    // ID 2 can still be located only when the row survived, that is, when five rows remain.
    EXPECT_EQ(form.ds.Locate("ID", Value{std::int64_t{2}}), c.rows_after == 5);
    EXPECT_EQ(form.grid->Model()->rowCount(), c.rows_after);
    // A cancelled question leaves the editor as it was; a deleted row takes it along.
    EXPECT_EQ(form.Editor() != nullptr, c.from_editor && c.rows_after == 5);
    // Editing is switched off here so that the plain Delete below reaches the grid in every case,
    // including the two that started from the editor.
    form.grid->SetEditing(false);
    // Delete alone does nothing to the rows.
    Key(form.grid, Qt::Key_Delete);
    EXPECT_EQ(form.ds.RecordCount(), c.rows_after);
  }
}

// Insert adds a row at the cursor. Leaving the grid must cancel that row if it is untouched (back
// to 5 rows) and keep it once a value was typed (6 rows).
TEST(DBGrid, InsertKeyAddsARowWhichIsCancelledWhenLeftUntouched) {
  struct Case {
    const char* what;
    bool type_a_value;
    int rows_after_leaving;
  };
  for (const Case& c : {Case{"untouched", false, 5}, Case{"with a value", true, 6}}) {
    SCOPED_TRACE(c.what);
    GridForm form;
    form.grid->OnKeyDown = [](DBGrid& grid, int key, Qt::KeyboardModifiers) {
      SwitchLikeThePages(grid, key);
    };
    form.ClickCell(2, kName);
    Key(form.grid, Qt::Key_F2);  // editing on
    ASSERT_NE(form.Editor(), nullptr);
    Key(form.grid, Qt::Key_Escape);  // leaves the editor, editing stays on
    ASSERT_EQ(form.Editor(), nullptr);
    Key(form.grid, Qt::Key_Insert);
    ASSERT_EQ(form.ds.State(), DataSetState::Insert);
    ASSERT_EQ(form.ds.RecordCount(), 6);
    EXPECT_EQ(form.grid->currentIndex().row(), 2);  // on the new row
    if (c.type_a_value) {
      // F2 on the new row opens an editor, and Return writes "New" into the inserted record before
      // the grid is left.
      Key(form.grid, Qt::Key_F2);
      Type(form.grid, "New");
      Key(form.grid, Qt::Key_Return);
    }
    // Clicking the widget after the grid takes focus away from it. In both cases this must end the
    // Insert state.
    ClickAt(form.after, form.after->rect().center());
    ASSERT_EQ(QApplication::focusWidget(), form.after);
    EXPECT_EQ(form.ds.RecordCount(), c.rows_after_leaving);
    EXPECT_EQ(form.grid->Model()->rowCount(), c.rows_after_leaving);
    EXPECT_EQ(form.ds.State(), DataSetState::Browse);
  }
}

// With 40 extra rows the form has 45, so Last() lands on row 44. The grid must scroll so that cell
// intersects the viewport, and scroll back for First().
TEST(DBGrid, TheGridAndTheDataSetCursorFollowEachOther) {
  GridForm form(40);
  const QRect viewport = form.grid->viewport()->rect();
  form.ds.Last();
  EXPECT_EQ(form.grid->currentIndex().row(), 44);
  EXPECT_TRUE(viewport.intersects(form.grid->visualRect(form.grid->currentIndex())));
  form.ds.First();
  EXPECT_EQ(form.grid->currentIndex().row(), 0);
  EXPECT_TRUE(viewport.intersects(form.grid->visualRect(form.grid->currentIndex())));
  form.ClickCell(3, kGroup);
  EXPECT_EQ(form.ds.CurrentRow(), 3);
  EXPECT_EQ(form.grid->SelectedIndex(), kGroup);
  EXPECT_EQ(form.grid->SelectedField(), "GRP");
  Key(form.grid, Qt::Key_Down);
  EXPECT_EQ(form.ds.CurrentRow(), 4);
  // Choosing a column by field name changes only the column: both the grid row and the dataset
  // cursor stay at 4.
  form.grid->SetSelectedField("name");
  EXPECT_EQ(form.grid->currentIndex(), form.grid->model()->index(4, kName));
  EXPECT_EQ(form.ds.CurrentRow(), 4);
  // A reset (here: a new order) keeps the current row and column.
  form.ds.SetIndexFieldNames("ID");
  EXPECT_EQ(form.grid->currentIndex().row(), form.ds.CurrentRow());
  EXPECT_EQ(form.grid->SelectedIndex(), kName);
}

TEST(DBGrid, ANewDataSetReplacesTheOldOneEntirely) {
  GridForm form;
  MemoryProvider provider;
  ClientDataSet other;
  OpenPeople(provider, other, 10);
  // The grid is switched to a different dataset with a single column. Its rows and columns must
  // come from that dataset alone: 10 extra rows plus the base five make 15.
  form.grid->SetDataSet(&other, {{"NAME", "", 100, false}});
  EXPECT_EQ(form.grid->DataSet(), &other);
  EXPECT_EQ(form.grid->Model()->rowCount(), 15);
  EXPECT_EQ(form.grid->Model()->columnCount(), 1);
  other.Last();
  EXPECT_EQ(form.grid->currentIndex().row(), 14);
  form.ds.First();
  form.ds.Delete();  // the old dataset is no concern of the grid any more
  EXPECT_EQ(form.grid->Model()->rowCount(), 15);
  EXPECT_EQ(form.grid->currentIndex().row(), 14);
  // Up moves the new dataset's cursor from 14 to 13. The old dataset stays at row 0, where First()
  // and Delete() left it.
  Key(form.grid, Qt::Key_Up);
  EXPECT_EQ(other.CurrentRow(), 13);
  EXPECT_EQ(form.ds.CurrentRow(), 0);
}

// Only "name" and "GRP" are accepted as title buttons, so the ID title is plain and a click on it
// must not sort.
TEST(DBGrid, TitleButtonsSortAndShowTheMarkerWhilePlainTitlesDoNothing) {
  GridForm form;
  form.grid->OnCheckButton = [](DBGrid&, const std::string& field) {
    return field == "name" || field == "GRP";
  };
  form.grid->RefreshTitles();
  ASSERT_TRUE(form.grid->IsTitleButton(kName));
  EXPECT_FALSE(form.grid->IsTitleButton(kId));
  QHeaderView* header = form.grid->horizontalHeader();
  // Qt's own sorting and sort indicator stay off. The grid's marker is checked through
  // ShowsSortMarker and through the title's pixels.
  EXPECT_FALSE(form.grid->isSortingEnabled());
  EXPECT_FALSE(header->isSortIndicatorShown());
  const QRect name_title(header->sectionViewportPosition(kName), 0, header->sectionSize(kName),
                         header->height());
  // A snapshot of the unmarked Name title is kept, to compare against once the marker is drawn and
  // removed.
  const QImage unmarked = header->viewport()->grab(name_title).toImage();

  form.ClickTitle(kId);  // a plain title
  EXPECT_EQ(form.ds.IndexFieldNames(), "");
  form.ClickTitle(kName);
  EXPECT_EQ(form.ds.IndexFieldNames(), "name");
  EXPECT_EQ(CellText(form.ds, 0, "NAME"), "Bob");  // byte order: capitals first
  EXPECT_TRUE(form.grid->ShowsSortMarker(kName));
  EXPECT_FALSE(form.grid->ShowsSortMarker(kGroup));
  // The marker must change the Name title's pixels. After sorting by GRP, the same area must match
  // the unmarked snapshot again.
  EXPECT_NE(header->viewport()->grab(name_title).toImage(), unmarked);
  form.ClickTitle(kGroup);
  EXPECT_EQ(form.ds.IndexFieldNames(), "GRP");
  EXPECT_TRUE(form.grid->ShowsSortMarker(kGroup));
  EXPECT_FALSE(form.grid->ShowsSortMarker(kName));
  EXPECT_EQ(header->viewport()->grab(name_title).toImage(), unmarked);

  // Set elsewhere: the marker follows the dataset, matching the name exactly.
  form.ds.SetIndexFieldNames("NAME");
  // "NAME" does not equal the column field "name", so the GRP marker goes away and Name gets none.
  // Only the exact "name" brings it back.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form.grid->ShowsSortMarker(kGroup); }, 5000));
  EXPECT_FALSE(form.grid->ShowsSortMarker(kName));
  form.ds.SetIndexFieldNames("name");
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.grid->ShowsSortMarker(kName); }, 5000));
}

// With OnTitleBtnClick set, the callback decides what a title click does. Here it sorts by ID
// although Name was clicked, and OnGetBtnParams alone decides where the marker goes.
TEST(DBGrid, TitleCallbacksDecideWhatAClickDoesAndWhereTheMarkerIs) {
  GridForm form;
  std::vector<std::string> clicked;
  form.grid->OnCheckButton = [](DBGrid&, const std::string&) { return true; };
  form.grid->OnTitleBtnClick = [&](DBGrid& grid, const std::string& field) {
    clicked.push_back(field);
    grid.DataSet()->SetIndexFieldNames("ID");
  };
  form.grid->OnGetBtnParams = [](DBGrid&, const std::string& field) { return field == "GRP"; };
  form.grid->RefreshTitles();
  form.ClickTitle(kName);
  EXPECT_EQ(clicked, std::vector<std::string>{"name"});
  EXPECT_EQ(form.ds.IndexFieldNames(), "ID");
  // The marker sits on GRP as OnGetBtnParams asks, not on ID where the dataset is actually sorted.
  EXPECT_TRUE(form.grid->ShowsSortMarker(kGroup));
  EXPECT_FALSE(form.grid->ShowsSortMarker(kId));
}

TEST(DBGrid, ColumnLayoutRoundTripsAfterTheUserMovesAndResizesColumns) {
  GridForm form;
  QHeaderView* header = form.grid->horizontalHeader();
  QWidget* titles = header->viewport();
  QWindow* window = form.window.windowHandle();
  const int y = header->height() / 2;
  // Drag the Group title to the front.
  const QPoint from(header->sectionViewportPosition(kGroup) + header->sectionSize(kGroup) / 2, y);
  QTest::mousePress(window, Qt::LeftButton, {}, testing_support::InWindow(titles, from));
  // The mouse moves in 10-pixel steps down to x = 5, so the header sees a drag to the front rather
  // than a single jump.
  for (int x = from.x(); x >= 5; x -= 10)
    QTest::mouseMove(window, testing_support::InWindow(titles, QPoint(x, y)));
  QTest::mouseRelease(window, Qt::LeftButton, {}, testing_support::InWindow(titles, QPoint(5, y)));
  // Widen the Name column by its right edge.
  const int edge = header->sectionViewportPosition(kName) + header->sectionSize(kName) - 1;
  const int old_width = header->sectionSize(kName);
  QTest::mousePress(window, Qt::LeftButton, {}, testing_support::InWindow(titles, {edge, y}));
  for (int x = edge; x <= edge + 30; x += 5)
    QTest::mouseMove(window, testing_support::InWindow(titles, QPoint(x, y)));
  QTest::mouseRelease(window, Qt::LeftButton, {},
                      testing_support::InWindow(titles, QPoint(edge + 30, y)));

  // Columns are listed in their visual order. GRP is now first, with its design width of 50
  // unchanged; name is third and 30 pixels wider.
  const auto layout = form.grid->ColumnLayouts();
  ASSERT_EQ(layout.size(), 3u);
  EXPECT_EQ(layout[0].field, "GRP");
  EXPECT_EQ(layout[0].index, 0);
  EXPECT_EQ(layout[0].width, Scaled(50));
  EXPECT_EQ(layout[1].field, "ID");
  EXPECT_EQ(layout[2].field, "name");
  EXPECT_EQ(layout[2].index, 2);
  EXPECT_EQ(layout[2].width, old_width + 30);

  // A fresh form starts in the default order, so the checks below come only from applying the
  // stored layout.
  GridForm fresh;
  ASSERT_NE(fresh.grid->ColumnLayouts()[0].field, "GRP");
  fresh.grid->ApplyColumnLayout(layout);
  const auto again = fresh.grid->ColumnLayouts();
  ASSERT_EQ(again.size(), layout.size());
  for (std::size_t i = 0; i < layout.size(); ++i) {
    EXPECT_EQ(again[i].field, layout[i].field);
    EXPECT_EQ(again[i].index, layout[i].index);
    EXPECT_EQ(again[i].width, layout[i].width);
  }
  // The layout survives the dataset closing and opening again.
  fresh.ds.Close();
  fresh.ds.Open();
  EXPECT_EQ(fresh.grid->ColumnLayouts()[0].field, "GRP");
  EXPECT_EQ(fresh.grid->ColumnLayouts()[2].width, old_width + 30);
}

// Field names match without regard to case: "Name" puts the name column first, and "id" counts as
// a second entry for ID. Widths of 0, 6000 and -3 are all refused, so each of those columns keeps
// its width.
TEST(DBGrid, AStoredLayoutSkipsUnknownFieldsAndAbsurdWidths) {
  GridForm form;
  const int id_width = form.grid->columnWidth(kId);
  const int group_width = form.grid->columnWidth(kGroup);
  form.grid->ApplyColumnLayout({{"NOPE", 0, 90},
                                {"Name", 0, 0},
                                {"ID", 1, 6000},
                                {"GRP", 2, -3},
                                {"id", 9, 70}});  // a second entry for ID is ignored
  const auto layout = form.grid->ColumnLayouts();
  ASSERT_EQ(layout.size(), 3u);
  EXPECT_EQ(layout[0].field, "name");
  EXPECT_EQ(layout[1].field, "ID");
  EXPECT_EQ(layout[2].field, "GRP");
  EXPECT_EQ(form.grid->columnWidth(kName), Scaled(120));
  EXPECT_EQ(form.grid->columnWidth(kId), id_width);
  EXPECT_EQ(form.grid->columnWidth(kGroup), group_width);
  // Only some fields given: the others keep their order around them.
  form.grid->ApplyColumnLayout({{"ID", 0, 33}});
  const auto partial = form.grid->ColumnLayouts();
  EXPECT_EQ(partial[0].field, "ID");
  EXPECT_EQ(partial[0].width, 33);
  EXPECT_EQ(partial[1].field, "name");
  EXPECT_EQ(partial[2].field, "GRP");
}

// Rows, row titles and the column titles are all 17 design pixels high. The font must leave at
// least 2 pixels of that height free.
TEST(DBGrid, RowsAndTitlesAreSeventeenDesignPixelsHighWithAFontThatFits) {
  GridForm form;
  EXPECT_EQ(form.grid->verticalHeader()->sectionSize(0), Scaled(17));
  EXPECT_EQ(form.grid->rowHeight(3), Scaled(17));
  EXPECT_EQ(form.grid->horizontalHeader()->height(), Scaled(17));
  EXPECT_LE(QFontMetrics(form.grid->font()).height(), Scaled(17) - 2);
  EXPECT_EQ(form.grid->columnWidth(kName), Scaled(120));
  // The title shows the column's caption "Name", while its field is "name".
  EXPECT_EQ(form.grid->Model()->headerData(kName, Qt::Horizontal).toString(), "Name");
  EXPECT_EQ(form.grid->Model()->headerData(kId, Qt::Horizontal).toString(), "ID");
}

TEST(DBGrid, TheRowIndicatorMarksTheCurrentRowAndItsState) {
  GridForm form;
  form.ClickCell(1, kName);
  QHeaderView* indicator = form.grid->verticalHeader();
  // Events are processed before each grab, so the indicator repaints after a state change before
  // its pixels are taken.
  auto section = [&](int row) {
    QCoreApplication::processEvents();
    return indicator->viewport()
        ->grab(QRect(0, indicator->sectionViewportPosition(row), indicator->width(),
                     indicator->sectionSize(row)))
        .toImage();
  };
  const QImage plain = section(2);
  const QImage browse = section(1);
  // Edit, then Insert, each followed by Cancel. Every state must draw the indicator differently,
  // and after Cancel both rows must return to their browse images.
  form.ds.Edit();
  const QImage edit = section(1);
  form.ds.Cancel();
  form.ds.Insert();
  const QImage insert = section(1);
  form.ds.Cancel();
  EXPECT_NE(browse, plain);
  EXPECT_NE(edit, browse);
  EXPECT_NE(insert, browse);
  EXPECT_NE(insert, edit);
  EXPECT_EQ(section(1), browse);
  EXPECT_EQ(section(2), plain);
}

// An exception thrown by a callback must become a message box with the exception's text, and the
// grid must keep working afterwards.
TEST(DBGrid, AnErrorIsShownAndTheGridGoesOnWorking) {
  GridForm form;
  form.grid->OnKeyDown = [](DBGrid& grid, int key, Qt::KeyboardModifiers) {
    if (key == Qt::Key_X)
      throw std::runtime_error("The key X is not for grids.");
    SwitchLikeThePages(grid, key);
  };
  form.ClickCell(1, kName);
  {
    MessageBoxCatcher catcher;
    // Typing "x" delivers Key_X to OnKeyDown, where the lambda throws.
    Type(form.grid, "x");
    EXPECT_EQ(catcher.Texts(), QStringList{"The key X is not for grids."});
  }
  // A dataset operation that fails: deleting from a read-only dataset.
  form.ds.SetReadOnly(true);
  form.grid->SetConfirmDelete(false);
  {
    MessageBoxCatcher catcher;
    // Deleting from the read-only dataset fails without a question being asked. The failure shows
    // exactly one box, and all five rows remain.
    Key(form.grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(catcher.boxes.size(), 1u);
  }
  EXPECT_EQ(form.ds.RecordCount(), 5);
  form.ds.SetReadOnly(false);
  // Down from row 1 to row 2 shows the grid still drives the dataset after the two errors.
  Key(form.grid, Qt::Key_Down);
  EXPECT_EQ(form.ds.CurrentRow(), 2);
  Key(form.grid, Qt::Key_F2);
  ASSERT_NE(form.Editor(), nullptr);
  form.Editor()->selectAll();
  Type(form.grid, "Rob");
  Key(form.grid, Qt::Key_Return);
  EXPECT_EQ(form.NameOfId(2), "Rob");
  // A value the field refuses: the box, and the row stays as it was.
  form.ClickCell(2, kGroup);
  Key(form.grid, Qt::Key_F2);
  ASSERT_NE(form.Editor(), nullptr);
  form.Editor()->selectAll();
  {
    MessageBoxCatcher catcher;
    Type(form.grid, "abc");
    Key(form.grid, Qt::Key_Return);
    EXPECT_EQ(catcher.boxes.size(), 1u);
  }
  EXPECT_EQ(form.ds.State(), DataSetState::Browse);
  EXPECT_EQ(CellText(form.ds, 2, "GRP"), "0");
  // Up to row 1 shows the grid still navigates after the refused write.
  Key(form.grid, Qt::Key_Up);
  EXPECT_EQ(form.ds.CurrentRow(), 1);
}

}  // namespace
}  // namespace tovra::client::widgets
