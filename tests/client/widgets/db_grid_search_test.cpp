// The grid's search, its selection of several rows and its switch for the Insert and
// Ctrl+Delete keys, driven through the window: a search box before the grid narrows the rows
// shown while the dataset behind stays as it was, and every action lands on the dataset row
// the user sees.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QString>
#include <algorithm>
#include <string>
#include <vector>

#include "client/widgets/db_grid.h"
#include "grid_form.h"
#include "widgets_test_support.h"

namespace tovra::client::widgets {
namespace {

using dataset::ClientDataSet;
using dataset::DataSetState;
using dataset::Value;
using testing_support::CellText;
using testing_support::ClickAt;
using testing_support::DoubleClickAt;
using testing_support::Key;
using testing_support::MessageBoxCatcher;
using testing_support::ModelTesterFailures;
using testing_support::Type;

// Reads the ID cell as text and parses it; std::stoi throws if that text is not a number.
int IdAt(const ClientDataSet& ds, int row) {
  return std::stoi(CellText(ds, row, "ID"));
}

int CurrentId(const ClientDataSet& ds) {
  return IdAt(ds, ds.CurrentRow());
}

// Moves the dataset's cursor to the row holding the ID; a failure message names the ID that was
// not found.
void LocateId(ClientDataSet& ds, int id) {
  ASSERT_TRUE(ds.Locate("ID", Value{std::int64_t{id}})) << id;
}

// Ignores case; an empty search text is contained in every name, so it matches all rows.
bool NameContains(const ClientDataSet& ds, int row, const QString& text) {
  return QString::fromStdString(CellText(ds, row, "NAME")).contains(text, Qt::CaseInsensitive);
}

// The search as a page wires it: the names that contain the text of the box before the
// grid, without regard to case, judged again at every keystroke there.
void SearchNamesFromTheBox(GridForm& form) {
  QLineEdit* box = form.before;
  // The predicate reads the box's text each time it runs, so every refresh judges the rows against
  // the current text.
  form.grid->SetRowFilter(
      [box](const ClientDataSet& ds, int row) { return NameContains(ds, row, box->text()); });
  // The grid is the connection's context, so the connection ends along with the grid.
  QObject::connect(box, &QLineEdit::textChanged, form.grid,
                   [grid = form.grid] { grid->RefreshRowFilter(); });
}

// Keys typed into the search box, which gets the focus by a click as a user gives it.
void TypeSearch(GridForm& form, const QString& text) {
  // The click gives the box focus, so the typed keys arrive at the box.
  ClickAt(form.before, form.before->rect().center());
  Type(form.before, text);
}

void BackspaceSearch(GridForm& form) {
  ClickAt(form.before, form.before->rect().center());
  // Puts the caret at the end without selecting anything, so the backspace removes the last
  // character.
  form.before->end(false);
  Key(form.before, Qt::Key_Backspace);
}

// The IDs of the rows the grid shows, top to bottom, read from the grid's cells.
std::vector<int> ShownIds(const GridForm& form) {
  // Reads from the view's model, which holds only the rows shown, not from the full model behind
  // it.
  std::vector<int> ids;
  const QAbstractItemModel* model = form.grid->model();
  for (int row = 0; row < model->rowCount(); ++row)
    ids.push_back(model->index(row, kId).data().toInt());
  return ids;
}

// The IDs of the rows of the dataset whose names contain `text`, in the dataset's order.
std::vector<int> IdsWhoseNameContains(const ClientDataSet& ds, const QString& text) {
  std::vector<int> ids;
  for (int row = 0; row < ds.RecordCount(); ++row) {
    if (NameContains(ds, row, text))
      ids.push_back(IdAt(ds, row));
  }
  return ids;
}

std::vector<int> SelectedIds(const GridForm& form) {
  std::vector<int> ids;
  // In the order SelectedDataSetRows gives.
  for (const int row : form.grid->SelectedDataSetRows())
    ids.push_back(IdAt(form.ds, row));
  return ids;
}

std::vector<int> DataSetRowsOfIds(ClientDataSet& ds, std::vector<int> ids) {
  std::vector<int> rows;
  // Each Locate moves the cursor, so it is put back afterwards; SetRecNo counts from 1, hence keep
  // + 1.
  const int keep = ds.CurrentRow();
  for (const int id : ids) {
    LocateId(ds, id);
    rows.push_back(ds.CurrentRow());
  }
  ds.SetRecNo(keep + 1);
  // Sorted ascending, so the result can be compared with SelectedDataSetRows.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The picture of a row's indicator cell.
QImage IndicatorOf(const DBGrid& grid, int row) {
  // Lets pending repaints run, so the grab shows the current state of the indicator.
  QCoreApplication::processEvents();
  const QHeaderView* indicator = grid.verticalHeader();
  // Grabs only the header section of that row, so each row's indicator can be compared on its own.
  return indicator->viewport()
      ->grab(QRect(0, indicator->sectionViewportPosition(row), indicator->width(),
                   indicator->sectionSize(row)))
      .toImage();
}

TEST(DBGridSearch, TypingNarrowsAndWidensTheRowsAndLeavesTheDataSetAsItWas) {
  ModelTesterFailures failures;
  GridForm form(20);  // Carol alice Bob eve Dave, then "row 0" to "row 19"
  // The dataset's own filter must stay exactly as it is set here while the grid searches.
  form.ds.SetFilter("GRP <> 2");
  form.ds.SetFiltered(true);
  // One pending change that renames ID 5 to "Eve", so a capital E matches it and ChangeCount
  // starts at 1.
  LocateId(form.ds, 5);
  form.ds.Edit();
  form.ds.FieldByName("NAME").SetValue(Value{std::string("Eve")});
  form.ds.Post();
  // The cursor is left on alice, ID 1.
  LocateId(form.ds, 1);
  // GRP is put first at width 70 and ID second at width 33; this layout must survive every search.
  form.grid->ApplyColumnLayout({{"GRP", 0, 70}, {"ID", 1, 33}});
  const auto layout = form.grid->ColumnLayouts();
  const int rows = form.ds.RecordCount();
  const int cursor = form.ds.CurrentRow();
  ASSERT_EQ(form.ds.ChangeCount(), 1);
  // One tester for the model of rows shown and one for the full model behind it.
  QAbstractItemModelTester view_tester(form.grid->model(),
                                       QAbstractItemModelTester::FailureReportingMode::Warning);
  QAbstractItemModelTester model_tester(form.grid->Model(),
                                        QAbstractItemModelTester::FailureReportingMode::Warning);
  SearchNamesFromTheBox(form);
  // An empty box shows every row of the filtered dataset.
  ASSERT_EQ(static_cast<int>(ShownIds(form).size()), rows);

  struct Step {
    const char* keys;  // "<" is a backspace
    QString search;
    std::vector<int> ids;  // empty: as the names say
    bool cursor_shown;
  };
  // The "row N" rows carry ID 100 + N, so "1" matches "row 1" and "row 10" to "row 19"; 111, 114
  // and 117 are absent because GRP <> 2 hides them, and alice, the cursor's row, is hidden, so no
  // current row is shown.
  const Step steps[] = {
      {"a", "a", {3, 1, 4}, true},  // Carol alice Dave
      {"l", "al", {1}, true},
      {"<", "a", {3, 1, 4}, true},
      {"<", "", {}, true},
      {"1", "1", {101, 110, 112, 113, 115, 116, 118, 119}, false},  // no GRP 2 in the view
      {"9", "19", {119}, false},
      {"<", "1", {101, 110, 112, 113, 115, 116, 118, 119}, false},
      {"<", "", {}, true},
      {"E", "E", {1, 5, 4}, true},  // alice Eve Dave
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string("after \"") + step.keys + "\"");
    if (std::string(step.keys) == "<")
      BackspaceSearch(form);
    else
      TypeSearch(form, step.keys);
    ASSERT_EQ(form.before->text(), step.search);
    // An empty list stands for whatever the names give, which for an empty search is every row.
    const std::vector<int> expected =
        step.ids.empty() ? IdsWhoseNameContains(form.ds, step.search) : step.ids;
    EXPECT_EQ(ShownIds(form), expected);
    // Also checks the hand-written list against the names in the dataset.
    EXPECT_EQ(IdsWhoseNameContains(form.ds, step.search), expected);
    // Each row shown is the dataset row the grid says it is.
    for (int row = 0; row < form.grid->model()->rowCount(); ++row) {
      const QModelIndex index = form.grid->model()->index(row, kName);
      // Maps a row of the view back to its dataset row; ViewIndexOf must give the inverse.
      const int ds_row = form.grid->DataSetRowAt(index);
      ASSERT_GE(ds_row, 0);
      EXPECT_EQ(index.data().toString().toStdString(), CellText(form.ds, ds_row, "NAME"));
      EXPECT_EQ(form.grid->ViewIndexOf(ds_row, kName), index);
    }
    EXPECT_EQ(form.grid->currentIndex().isValid(), step.cursor_shown);
    if (step.cursor_shown) {
      // The current row shown is the same dataset row the cursor was on before the search began.
      EXPECT_EQ(form.grid->DataSetRowAt(form.grid->currentIndex()), cursor);
    }
    EXPECT_EQ(form.ds.Filter(), "GRP <> 2");
    EXPECT_TRUE(form.ds.Filtered());
    EXPECT_EQ(form.ds.ChangeCount(), 1);
    EXPECT_EQ(form.ds.RecordCount(), rows);
    EXPECT_EQ(form.ds.CurrentRow(), cursor);
    EXPECT_EQ(form.ds.State(), DataSetState::Browse);
    // The full model keeps every row; only the view narrows.
    EXPECT_EQ(form.grid->Model()->rowCount(), rows);
    const auto now = form.grid->ColumnLayouts();
    ASSERT_EQ(now.size(), layout.size());
    // Field and width are compared; the search must not touch either.
    for (std::size_t c = 0; c < now.size(); ++c) {
      EXPECT_EQ(now[c].field, layout[c].field);
      EXPECT_EQ(now[c].width, layout[c].width);
    }
    EXPECT_EQ(failures.Take(), QStringList());
  }
}

TEST(DBGridSearch, AClickOrAKeyOnAShownRowMovesTheDataSetToThatRow) {
  struct Case {
    const char* what;
    bool order_by_title;
    std::vector<int> ids_shown;
    int clicked_row;
    int id_clicked;
    int id_after_up;
  };
  const Case cases[] = {
      {"in the dataset's order", false, {1, 5, 4}, 2, 4, 5},
      {"ordered by a title button", true, {4, 1, 5}, 2, 5, 1},  // Dave alice eve
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridForm form;
    // Only the name column gets a title button, so a click on its title orders the rows by it.
    form.grid->OnCheckButton = [](DBGrid&, const std::string& field) { return field == "name"; };
    form.grid->RefreshTitles();
    SearchNamesFromTheBox(form);
    // "e" shows alice, eve and Dave (IDs 1, 5, 4).
    TypeSearch(form, "e");
    if (c.order_by_title) {
      form.ClickTitle(kName);
      // The dataset is ordered by the field name as the column spells it.
      ASSERT_EQ(form.ds.IndexFieldNames(), "name");
      EXPECT_TRUE(form.grid->ShowsSortMarker(kName));
    }
    ASSERT_EQ(ShownIds(form), c.ids_shown);
    // Row 2 of the view is Dave (ID 4) in the dataset's order and eve (ID 5) when ordered by name.
    form.ClickCell(c.clicked_row, kName);
    EXPECT_EQ(CurrentId(form.ds), c.id_clicked);
    EXPECT_EQ(form.grid->currentIndex().row(), c.clicked_row);
    EXPECT_EQ(form.grid->DataSetRowAt(form.grid->currentIndex()), form.ds.CurrentRow());
    EXPECT_EQ(form.grid->ViewIndexOf(form.ds.CurrentRow(), kName), form.grid->currentIndex());
    // Up moves to the shown row above the clicked one, and the dataset follows it.
    Key(form.grid, Qt::Key_Up);
    EXPECT_EQ(CurrentId(form.ds), c.id_after_up);
    EXPECT_EQ(form.grid->currentIndex().row(), c.clicked_row - 1);
    // Neither the click nor the key adds, removes or changes any record.
    EXPECT_EQ(form.ds.RecordCount(), 5);
    EXPECT_EQ(form.ds.ChangeCount(), 0);
  }
}

TEST(DBGridSearch, TheDataSetOnAHiddenRowLeavesTheGridWithoutACurrentRow) {
  for (const bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "several rows selectable" : "one row");
    GridForm form;
    form.grid->SetMultiSelect(multi);
    SearchNamesFromTheBox(form);
    TypeSearch(form, "e");
    ASSERT_EQ(ShownIds(form), (std::vector<int>{1, 5, 4}));
    // Each indicator cell as it looks with the current row elsewhere.
    LocateId(form.ds, 4);  // Dave, shown third
    const QImage unmarked_first = IndicatorOf(*form.grid, 0);
    LocateId(form.ds, 1);  // alice, shown first
    const QImage marked_first = IndicatorOf(*form.grid, 0);
    // Rows 1 and 2 are grabbed while the cursor is on row 0, so these show them unmarked.
    const QImage unmarked[] = {unmarked_first, IndicatorOf(*form.grid, 1),
                               IndicatorOf(*form.grid, 2)};
    ASSERT_NE(marked_first, unmarked_first);
    // The click puts the cursor on eve and, with several rows selectable, also selects her.
    form.ClickCell(1, kGroup);  // eve

    LocateId(form.ds, 2);  // Bob, hidden
    EXPECT_FALSE(form.grid->currentIndex().isValid());
    // With several rows selectable eve stays selected while the current row is hidden; with one
    // row, nothing is left selected.
    EXPECT_EQ(form.grid->SelectedDataSetRows().empty(), !multi);
    for (int row = 0; row < 3; ++row)
      EXPECT_EQ(IndicatorOf(*form.grid, row), unmarked[row]) << "row " << row;

    LocateId(form.ds, 4);  // Dave, shown third
    // The current index comes back on Dave's row, in the column of the last click.
    EXPECT_EQ(form.grid->currentIndex(), form.grid->model()->index(2, kGroup));
    EXPECT_NE(IndicatorOf(*form.grid, 2), unmarked[2]);

    // From no current row a key moves the dataset to a row shown.
    LocateId(form.ds, 3);  // Carol, hidden
    form.grid->setFocus();
    // With no current row shown, Down goes to the first row shown, alice.
    Key(form.grid, Qt::Key_Down);
    EXPECT_EQ(CurrentId(form.ds), 1);
    EXPECT_EQ(form.grid->currentIndex().row(), 0);

    // A search that hides the current row takes it away; widening brings it back.
    form.ClickCell(1, kName);  // eve
    // "ev" leaves eve alone, as row 0, and she stays current.
    TypeSearch(form, "v");
    ASSERT_EQ(ShownIds(form), std::vector<int>{5});
    EXPECT_EQ(form.grid->currentIndex().row(), 0);
    BackspaceSearch(form);
    BackspaceSearch(form);
    // The box goes back to empty and then "b" leaves only Bob, hiding eve while the dataset stays
    // on her.
    TypeSearch(form, "b");  // Bob
    EXPECT_FALSE(form.grid->currentIndex().isValid());
    EXPECT_EQ(CurrentId(form.ds), 5);
    BackspaceSearch(form);
    // Emptied again, all five rows are shown in the dataset's order 3 1 2 5 4, so eve is row 3.
    EXPECT_EQ(form.grid->currentIndex(), form.grid->model()->index(3, kName));
    EXPECT_EQ(CurrentId(form.ds), 5);
  }
}

TEST(DBGridSearch, AnEditThroughTheCellEditorWritesIntoTheRowShown) {
  struct Case {
    const char* what;
    const char* order;
    int edited_row;
    int id;
    const char* typed;
    int row_after;  // where the edited row is shown once written
  };
  const Case cases[] = {
      {"in the dataset's order", "", 1, 5, "Max", 1},                 // alice eve Dave
      {"ordered by name, the row moves up", "NAME", 1, 1, "Ann", 0},  // Dave alice eve
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridForm form;
    // An empty order keeps the dataset's own order.
    form.ds.SetIndexFieldNames(c.order);
    SearchNamesFromTheBox(form);
    TypeSearch(form, "e");
    const std::vector<int> before = ShownIds(form);
    ASSERT_EQ(before[static_cast<std::size_t>(c.edited_row)], c.id);
    form.grid->setFocus();
    // Cell editors open only while editing is switched on.
    form.grid->SetEditing(true);
    DoubleClickAt(form.grid->viewport(), form.Cell(c.edited_row, kName));
    QLineEdit* editor = form.Editor();
    ASSERT_NE(editor, nullptr);
    // Selects the old text, so the typed text replaces it.
    editor->selectAll();
    Type(form.grid, c.typed);
    Key(form.grid, Qt::Key_Return);
    // Return commits the value; the test waits up to five seconds for the editor to close.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Editor() == nullptr; }, 5000));
    EXPECT_EQ(form.ds.State(), DataSetState::Browse);
    EXPECT_EQ(form.ds.ChangeCount(), 1);
    // Written into its own row, which stays shown (though it no longer matches) and shows
    // italic, alone.
    EXPECT_EQ(ShownIds(form).size(), before.size());
    // Ordered by name, "Ann" sorts before Dave, so alice's row moves from 1 to 0.
    EXPECT_EQ(ShownIds(form)[static_cast<std::size_t>(c.row_after)], c.id);
    for (int row = 0; row < 3; ++row)
      EXPECT_EQ(form.Italic(row), row == c.row_after) << "row " << row;
    EXPECT_EQ(form.grid->currentIndex().row(), c.row_after);
    EXPECT_EQ(CurrentId(form.ds), c.id);
    std::vector<std::string> names;
    for (const int id : {3, 1, 2, 5, 4})
      names.push_back(form.NameOfId(id));
    std::vector<std::string> expected = {"Carol", "alice", "Bob", "eve", "Dave"};
    // Gives each ID its place in the list {3, 1, 2, 5, 4}; ID 5, for example, is at 3, and slot 0
    // goes unused.
    const int index_of_id[] = {-1, 1, 2, 0, 4, 3};
    expected[static_cast<std::size_t>(index_of_id[c.id])] = c.typed;
    EXPECT_EQ(names, expected);
    // Judged again, it leaves.
    LocateId(form.ds, c.id);
    // The edited name has no "e", so once judged again the row is hidden and no current row is
    // left.
    form.grid->RefreshRowFilter();
    EXPECT_EQ(ShownIds(form).size(), before.size() - 1);
    EXPECT_FALSE(form.grid->currentIndex().isValid());
  }
}

TEST(DBGridSearch, ANewRowIsShownWhileItIsInsertedThoughItDoesNotMatch) {
  struct Case {
    const char* what;
    bool by_key;
    int row_shown;  // the new row's row in the grid
  };
  // The Insert key opens the new row at the current shown row, 1, ahead of eve; Append puts it
  // after the last row shown, at 3.
  for (const Case& c : {Case{"the Insert key", true, 1}, Case{"Append by code", false, 3}}) {
    SCOPED_TRACE(c.what);
    GridForm form;
    SearchNamesFromTheBox(form);
    TypeSearch(form, "e");
    form.ClickCell(1, kName);  // eve
    form.grid->SetEditing(true);
    if (c.by_key)
      Key(form.grid, Qt::Key_Insert);
    else
      form.ds.Append();
    ASSERT_EQ(form.ds.State(), DataSetState::Insert);
    // The three matching rows plus the new row.
    EXPECT_EQ(form.grid->model()->rowCount(), 4);
    EXPECT_EQ(form.grid->currentIndex().row(), c.row_shown);
    EXPECT_EQ(form.grid->DataSetRowAt(form.grid->currentIndex()), form.ds.CurrentRow());
    // A keystroke in the search meanwhile keeps it.
    form.grid->RefreshRowFilter();
    EXPECT_EQ(form.grid->model()->rowCount(), 4);
    EXPECT_EQ(form.grid->currentIndex().row(), c.row_shown);
    // Filled in through the grid and posted.
    form.grid->setFocus();
    // Picks the column the typed keys go to; each Return writes the value.
    form.grid->SetSelectedIndex(kId);
    Type(form.grid, "77");
    Key(form.grid, Qt::Key_Return);
    form.grid->SetSelectedIndex(kName);
    Type(form.grid, "Tom");
    Key(form.grid, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Editor() == nullptr; }, 5000));
    Key(form.grid, Qt::Key_Escape);
    EXPECT_EQ(form.ds.RecordCount(), 6);
    EXPECT_EQ(form.ds.State(), DataSetState::Browse);
    EXPECT_EQ(form.NameOfId(77), "Tom");
    // Once posted, the row stays shown until the rows are judged again.
    EXPECT_EQ(ShownIds(form)[static_cast<std::size_t>(c.row_shown)], 77);
    form.grid->RefreshRowFilter();
    // Judged again, Tom has no "e" and drops out.
    EXPECT_EQ(ShownIds(form), (std::vector<int>{1, 5, 4}));
  }
}

TEST(DBGridSearch, CtrlDeleteDeletesTheRowShownAndNoOther) {
  struct Case {
    const char* what;
    bool cursor_moved_to_hidden_row;
    bool from_editor;
    std::size_t boxes;
    std::vector<int> ids_left;  // in the dataset's order
  };
  const Case cases[] = {
      {"the current row shown", false, false, 1, {3, 1, 2, 5}},
      {"from the open cell editor", false, true, 1, {3, 1, 2, 5}},
      {"the dataset on a hidden row", true, false, 0, {3, 1, 2, 5, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridForm form;
    SearchNamesFromTheBox(form);
    TypeSearch(form, "e");
    // Dave, ID 4, at view row 2.
    form.ClickCell(2, kName);  // Dave, ID 4
    if (c.from_editor) {
      form.grid->SetEditing(true);
      // F2 opens the cell editor on the current cell.
      Key(form.grid, Qt::Key_F2);
      ASSERT_NE(form.Editor(), nullptr);
    }
    // With the cursor on a hidden row, Ctrl+Delete asks nothing and deletes nothing.
    if (c.cursor_moved_to_hidden_row)
      LocateId(form.ds, 2);  // Bob
    // Every box that appears is answered with Ok, so any delete that is asked for goes through.
    MessageBoxCatcher catcher(QMessageBox::Ok);
    Key(form.grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(catcher.boxes.size(), c.boxes);
    std::vector<int> ids;
    for (int row = 0; row < form.ds.RecordCount(); ++row)
      ids.push_back(IdAt(form.ds, row));
    EXPECT_EQ(ids, c.ids_left);
    // After the delete the view still shows exactly the rows whose names match.
    EXPECT_EQ(ShownIds(form), IdsWhoseNameContains(form.ds, "e"));
  }
}

TEST(DBGridMultiSelect, CtrlClickShiftClickAndCtrlASelectTheRowsShown) {
  GridForm form;
  form.grid->SetMultiSelect(true);
  SearchNamesFromTheBox(form);
  TypeSearch(form, "e");
  ASSERT_EQ(ShownIds(form), (std::vector<int>{1, 5, 4}));  // dataset rows 1 3 4
  form.grid->setFocus();
  struct Step {
    const char* what;
    // Ctrl+A, which is sent as a key while clicks go to the cell.
    int row;  // -1: Ctrl+A
    Qt::KeyboardModifiers modifiers;
    std::vector<int> ids;
    int current_id;
  };
  // Ctrl+click on a selected row deselects it yet moves the cursor there; Ctrl+A selects every row
  // shown and leaves the cursor where it is; a plain click collapses the selection to one row.
  const Step steps[] = {
      {"a click", 0, Qt::NoModifier, {1}, 1},
      {"Shift+click", 2, Qt::ShiftModifier, {1, 5, 4}, 4},
      {"Ctrl+click on a selected row", 1, Qt::ControlModifier, {1, 4}, 5},
      {"Ctrl+A", -1, Qt::ControlModifier, {1, 5, 4}, 5},
      {"a plain click on a selected row", 2, Qt::NoModifier, {4}, 4},
      {"Ctrl+click on another", 0, Qt::ControlModifier, {1, 4}, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.row < 0)
      Key(form.grid, Qt::Key_A, step.modifiers);
    else
      ClickAt(form.grid->viewport(), form.Cell(step.row, kName), Qt::LeftButton, step.modifiers);
    // The selected dataset rows come in ascending order, compared with the sorted rows of the IDs.
    EXPECT_EQ(form.grid->SelectedDataSetRows(), DataSetRowsOfIds(form.ds, step.ids));
    std::vector<int> ids = SelectedIds(form);
    std::vector<int> expected = step.ids;
    // Compared as sets, since the order of SelectedIds follows the dataset rows.
    std::sort(ids.begin(), ids.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(CurrentId(form.ds), step.current_id);
  }
  // Selected rows are drawn as selected: eve's row before and after Ctrl+A.
  auto picture = [&](int row) {
    QCoreApplication::processEvents();
    const QModelIndex cell = form.grid->model()->index(row, kGroup);
    return form.grid->viewport()->grab(form.grid->visualRect(cell)).toImage();
  };
  // After the last step eve's row is not selected, so this is its plain look.
  const QImage plain = picture(1);
  Key(form.grid, Qt::Key_A, Qt::ControlModifier);
  EXPECT_NE(picture(1), plain);
  // Ctrl+A leaves the cursor on ID 1, where the last click put it.
  EXPECT_EQ(CurrentId(form.ds), 1);
}

TEST(DBGridMultiSelect, TheSelectionSurvivesCursorMovesAndRowChangesAndLosesHiddenRows) {
  GridForm form;
  form.grid->SetMultiSelect(true);
  SearchNamesFromTheBox(form);
  // No search text yet, so every row is shown in the dataset's order 3 1 2 5 4: alice at 1, eve at
  // 3, Dave at 4.
  form.ClickCell(1, kName);  // alice
  ClickAt(form.grid->viewport(), form.Cell(3, kName), Qt::LeftButton, Qt::ControlModifier);  // eve
  ClickAt(form.grid->viewport(), form.Cell(4, kName), Qt::LeftButton, Qt::ControlModifier);  // Dave
  ASSERT_EQ(SelectedIds(form), (std::vector<int>{1, 5, 4}));

  form.ds.First();
  form.ds.Next();
  form.ds.Last();
  // Moving the cursor keeps the selection.
  EXPECT_EQ(SelectedIds(form), (std::vector<int>{1, 5, 4}));
  LocateId(form.ds, 5);
  form.ds.Edit();
  form.ds.FieldByName("NAME").SetValue(Value{std::string("Evelyn")});
  // A posted edit to a selected row keeps the selection.
  form.ds.Post();
  EXPECT_EQ(SelectedIds(form), (std::vector<int>{1, 5, 4}));
  form.ds.First();
  form.ds.Insert();  // every row moves down one while it is there
  // While the insert is open at row 0, the selected dataset rows 1 3 4 each shift down by one.
  EXPECT_EQ(form.grid->SelectedDataSetRows(), (std::vector<int>{2, 4, 5}));
  form.ds.Cancel();
  EXPECT_EQ(form.grid->SelectedDataSetRows(), (std::vector<int>{1, 3, 4}));
  LocateId(form.ds, 4);
  // Deleting a selected row drops it from the selection.
  form.ds.Delete();
  EXPECT_EQ(SelectedIds(form), (std::vector<int>{1, 5}));

  // A search hides alice: she leaves the selection and does not come back with her row.
  TypeSearch(form, "ev");
  ASSERT_EQ(ShownIds(form), std::vector<int>{5});
  EXPECT_EQ(SelectedIds(form), std::vector<int>{5});
  BackspaceSearch(form);
  BackspaceSearch(form);
  ASSERT_EQ(ShownIds(form).size(), 4u);
  // alice is shown again but not selected again.
  EXPECT_EQ(SelectedIds(form), std::vector<int>{5});
  // The rename and the delete.
  EXPECT_EQ(form.ds.ChangeCount(), 2);
}

TEST(DBGrid, WithRowInsertDeleteOffTheInsertAndCtrlDeleteKeysAreLeftToThePage) {
  struct Case {
    const char* what;
    bool on;
    int rows_after_insert;
    std::size_t boxes;   // for Ctrl+Delete in the grid and in the cell editor
    int page_shortcuts;  // how often the window's own Insert and Ctrl+Delete fired
  };
  const Case cases[] = {
      {"on", true, 6, 2, 0},
      {"off", false, 5, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridForm form;
    // Switches whether the grid itself handles the Insert and Ctrl+Delete keys.
    form.grid->SetRowInsertDelete(c.on);
    form.grid->SetEditing(true);
    form.ClickCell(2, kName);
    // When the grid handles the key it opens an insert (6 records, Insert state); otherwise
    // nothing happens to the dataset.
    Key(form.grid, Qt::Key_Insert);
    EXPECT_EQ(form.ds.RecordCount(), c.rows_after_insert);
    EXPECT_EQ(form.ds.State(), c.on ? DataSetState::Insert : DataSetState::Browse);
    // Escape cancels any open insert, so both cases continue from 5 records.
    Key(form.grid, Qt::Key_Escape);
    ASSERT_EQ(form.ds.RecordCount(), 5);
    {
      // Answering Cancel keeps every record, so only the number of boxes differs between the
      // cases.
      MessageBoxCatcher catcher(QMessageBox::Cancel);
      Key(form.grid, Qt::Key_Delete, Qt::ControlModifier);
      Key(form.grid, Qt::Key_F2);
      ASSERT_NE(form.Editor(), nullptr);
      // The same keys pressed inside the open cell editor count as well: two boxes when the grid
      // handles them, none when it does not.
      Key(form.grid, Qt::Key_Delete, Qt::ControlModifier);
      EXPECT_EQ(catcher.boxes.size(), c.boxes);
    }
    Key(form.grid, Qt::Key_Escape);
    EXPECT_EQ(form.ds.RecordCount(), 5);
    EXPECT_EQ(form.ds.ChangeCount(), 0);
    // The page's own actions for the keys hear them only while the grid leaves them.
    int fired = 0;
    // The window's own shortcuts for the same two keys, each counting how often it fires.
    QAction add(&form.window);
    add.setShortcut(QKeySequence(Qt::Key_Insert));
    QAction remove(&form.window);
    remove.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    form.window.addAction(&add);
    form.window.addAction(&remove);
    QObject::connect(&add, &QAction::triggered, [&] { ++fired; });
    QObject::connect(&remove, &QAction::triggered, [&] { ++fired; });
    {
      MessageBoxCatcher catcher(QMessageBox::Cancel);
      form.grid->setFocus();
      // In the on case neither key reaches the window; in the off case both do, giving 2.
      Key(form.grid, Qt::Key_Insert);
      Key(form.grid, Qt::Key_Escape);
      Key(form.grid, Qt::Key_Delete, Qt::ControlModifier);
    }
    EXPECT_EQ(fired, c.page_shortcuts);
    // Neither case changes the records: Escape closes the insert and Cancel answers the box.
    EXPECT_EQ(form.ds.RecordCount(), 5);
  }
}

}  // namespace
}  // namespace tovra::client::widgets
