// The navigator, pressed through its window: what runs in which order, what it does to
// the dataset, and which buttons the dataset's position allows.

#include "client/widgets/db_navigator.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/widgets/db_grid.h"
#include "widgets_test_support.h"

namespace tovra::client::widgets {
namespace {

using dataset::ClientDataSet;
using dataset::testing::MemoryProvider;
using testing_support::ClickThroughWindow;
using testing_support::MessageBoxCatcher;
using testing_support::OpenPeople;

// The six buttons in the order of their integer values 0 to 5. Name and the tips table index by
// that value, and Enabled builds its "FPNLID" string in this order.
constexpr NavButton kAll[] = {NavButton::First, NavButton::Prior,  NavButton::Next,
                              NavButton::Last,  NavButton::Insert, NavButton::Delete};

// Looks the button up by its integer value in a fixed table. Enabled uses only the first letter of
// the result.
std::string Name(NavButton button) {
  static const char* const names[] = {"First", "Prior", "Next", "Last", "Insert", "Delete"};
  return names[static_cast<int>(button)];
}

// Builds a shown, active window holding the navigator bound to the people dataset, with a grid on
// the same dataset when columns are given. Presses then arrive as real clicks.
struct NavForm {
  // With a grid beside the navigator when `grid_columns` names any.
  explicit NavForm(std::vector<GridColumn> grid_columns = {}) {
    // The dataset is open before SetDataSet, so the navigator binds to an open dataset on its
    // first row.
    OpenPeople(provider, ds);
    auto* layout = new QHBoxLayout(&window);
    navigator = new DBNavigator(&window);
    layout->addWidget(navigator);
    navigator->SetDataSet(&ds);
    if (!grid_columns.empty()) {
      grid = new DBGrid(&window);
      layout->addWidget(grid);
      grid->SetDataSet(&ds, std::move(grid_columns));
    }
    window.show();
    // A failed wait is recorded but does not stop the test. Every later click goes through this
    // window.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  // Clicks the button widget rather than calling the navigator, so a disabled button, focus and
  // event order all take part.
  void Press(NavButton button) { ClickThroughWindow(navigator->Button(button)); }
  // "FPNLID" with a dash for each disabled button.
  std::string Enabled() const {
    // Appends the first letter of each enabled button's name in kAll order. For example, only
    // Insert enabled gives "----I-".
    std::string out;
    for (NavButton button : kAll)
      out += navigator->Button(button)->isEnabled() ? Name(button)[0] : '-';
    return out;
  }

  // Members are destroyed in reverse order, so the window goes first, taking the navigator and
  // grid it parents, and the dataset they point at goes after it.
  MemoryProvider provider;
  ClientDataSet ds;
  QWidget window;
  DBNavigator* navigator;
  DBGrid* grid = nullptr;
};

TEST(DBNavigator, APressRunsBeforeActionTheActionThenOnClick) {
  struct Case {
    const char* what;
    NavButton button;
    bool confirm;
    QMessageBox::StandardButton answer;
    std::vector<std::string> log;
    int rows_after;
  };
  // Each entry: callback, the dataset's rows and current row, and how many boxes showed.
  const Case cases[] = {
      {"insert",
       NavButton::Insert,
       true,
       QMessageBox::Ok,
       {"before Insert 5@1 boxes 0", "click Insert 6@1 boxes 0"},
       6},
      {"next",
       NavButton::Next,
       true,
       QMessageBox::Ok,
       {"before Next 5@1 boxes 0", "click Next 5@2 boxes 0"},
       5},
      {"delete, OK",
       NavButton::Delete,
       true,
       QMessageBox::Ok,
       {"before Delete 5@1 boxes 0", "confirmed Delete 5@1 boxes 1", "click Delete 4@1 boxes 1"},
       4},
      {"delete, Cancel",
       NavButton::Delete,
       true,
       QMessageBox::Cancel,
       {"before Delete 5@1 boxes 0", "click Delete 5@1 boxes 1"},
       5},
      {"delete without confirmation",
       NavButton::Delete,
       false,
       QMessageBox::Ok,
       {"before Delete 5@1 boxes 0", "confirmed Delete 5@1 boxes 0", "click Delete 4@1 boxes 0"},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NavForm form;
    // RecNo counts from one: SetRecNo(2) makes CurrentRow 1, which the logs show as "5@1".
    form.ds.SetRecNo(2);
    form.navigator->SetConfirmDelete(c.confirm);
    // Answers each message box with the case's button and records it. The box count in each log
    // line shows whether the confirmation came before or after that callback.
    MessageBoxCatcher catcher(c.answer);
    std::vector<std::string> log;
    // Writes "what Button rows@row boxes n". For example, Delete pressed on five rows at row 1
    // logs "before Delete 5@1 boxes 0".
    auto note = [&](const char* what, NavButton button) {
      log.push_back(std::string(what) + " " + Name(button) + " " +
                    std::to_string(form.ds.RecordCount()) + "@" +
                    std::to_string(form.ds.CurrentRow()) + " boxes " +
                    std::to_string(catcher.boxes.size()));
    };
    // As the expected logs show, BeforeAction runs first. OnDeleteConfirmed runs only after OK, or
    // at once when confirmation is off. OnClick runs last, even when Cancel leaves all five rows.
    form.navigator->BeforeAction = [&](NavButton b) { note("before", b); };
    form.navigator->OnDeleteConfirmed = [&](NavButton b) { note("confirmed", b); };
    form.navigator->OnClick = [&](NavButton b) { note("click", b); };
    form.Press(c.button);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(form.ds.RecordCount(), c.rows_after);
    // The only box a press may show here is the delete confirmation.
    for (const auto& box : catcher.boxes)
      EXPECT_EQ(box.text, "Delete record?");
  }
}

TEST(DBNavigator, ButtonsFollowTheDataSetsPosition) {
  NavForm form;
  EXPECT_EQ(form.Enabled(), "--NLID");  // opened on the first row
  form.Press(NavButton::Next);
  EXPECT_EQ(form.Enabled(), "FPNLID");
  form.Press(NavButton::Last);
  EXPECT_EQ(form.ds.CurrentRow(), 4);
  // On the last of five rows (index 4), Next and Last have nowhere to go.
  EXPECT_EQ(form.Enabled(), "FP--ID");
  form.Press(NavButton::Prior);
  EXPECT_EQ(form.ds.CurrentRow(), 3);
  form.Press(NavButton::First);
  EXPECT_EQ(form.ds.CurrentRow(), 0);
  EXPECT_EQ(form.Enabled(), "--NLID");
  form.ds.SetFilter("ID > 100");
  form.ds.SetFiltered(true);
  // "ID > 100" matches none of the people, so only Insert stays enabled.
  EXPECT_EQ(form.Enabled(), "----I-");  // nothing to move to or delete
  form.ds.SetFiltered(false);
  form.ds.SetReadOnly(true);
  form.ds.Last();
  // Read-only removes Insert and Delete. Last puts the cursor at the end, leaving only First and
  // Prior.
  EXPECT_EQ(form.Enabled(), "FP----");
  form.ds.SetReadOnly(false);
  form.ds.Close();
  // A closed dataset still leaves Insert enabled.
  EXPECT_EQ(form.Enabled(), "----I-");
  form.ds.Open();
  EXPECT_EQ(form.Enabled(), "--NLID");
}

TEST(DBNavigator, SmallButtonsWithGlyphsTipsAndAChoiceOfWhichShow) {
  NavForm form;
  const char* const tips[] = {"First record", "Prior record",  "Next record",
                              "Last record",  "Insert record", "Delete record"};
  std::vector<QImage> glyphs;
  for (NavButton button : kAll) {
    QAbstractButton* b = form.navigator->Button(button);
    EXPECT_EQ(b->toolTip(), tips[static_cast<int>(button)]);
    EXPECT_FALSE(b->icon().isNull());
    glyphs.push_back(b->icon().pixmap(b->iconSize()).toImage());
  }
  // Compares every pair of the six rendered glyphs, 15 pairs in all.
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    for (std::size_t j = i + 1; j < glyphs.size(); ++j)
      EXPECT_NE(glyphs[i], glyphs[j]) << i << " and " << j << " look alike";
  }
  // Every button not named is hidden; the named ones stay visible.
  form.navigator->SetVisibleButtons({NavButton::Insert, NavButton::Delete});
  for (NavButton button : kAll) {
    const bool shown = button == NavButton::Insert || button == NavButton::Delete;
    EXPECT_EQ(form.navigator->Button(button)->isVisible(), shown) << Name(button);
  }
}

// Beside a grid: the grid keeps the focus, and what was typed into a cell goes into the row
// it was typed in before the cursor moves.
TEST(DBNavigator, AnOpenCellEditorWritesItsTextBeforeTheCursorMoves) {
  // A single NAME column, so the editor F2 opens is that column's.
  NavForm form({{"NAME", "", 100, false}});
  DBGrid* grid = form.grid;
  grid->SetEditing(true);
  grid->setFocus();
  form.ds.SetRecNo(2);  // ID 1, "alice"
  testing_support::Key(grid, Qt::Key_F2);
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(grid->isAncestorOf(editor));
  // Selecting the cell's text first makes the typed "Ann" replace "alice" rather than add to it.
  editor->selectAll();
  testing_support::Type(grid, "Ann");
  form.Press(NavButton::Next);
  // The editor's text was posted into row 1 before the cursor reached row 2.
  EXPECT_EQ(form.ds.CurrentRow(), 2);
  EXPECT_EQ(testing_support::CellText(form.ds, 1, "NAME"), "Ann");
  EXPECT_EQ(QApplication::focusWidget(), grid);
  // An untouched new row is the dataset's to drop: Delete takes it, not the row under it.
  testing_support::Key(grid, Qt::Key_Insert);
  ASSERT_EQ(form.ds.RecordCount(), 6);
  // Without confirmation no box opens, so the press completes at once.
  form.navigator->SetConfirmDelete(false);
  form.Press(NavButton::Delete);
  EXPECT_EQ(form.ds.RecordCount(), 5);
  EXPECT_EQ(form.ds.State(), dataset::DataSetState::Browse);
  // The new row was inserted above ID 2, the row at index 2. ID 2 still being found shows that
  // Delete removed the new row, not ID 2.
  EXPECT_TRUE(form.ds.Locate("ID", dataset::Value{std::int64_t{2}}));
}

TEST(DBNavigator, AnErrorInAStepEndsThePressAndTheNavigatorGoesOnWorking) {
  NavForm form;
  std::vector<std::string> clicks;
  bool refuse = true;
  form.navigator->BeforeAction = [&](NavButton button) {
    // Only Next refuses, and only while refuse is set.
    if (refuse && button == NavButton::Next)
      throw std::runtime_error("Not now.");
  };
  form.navigator->OnClick = [&](NavButton button) { clicks.push_back(Name(button)); };
  {
    MessageBoxCatcher catcher;
    form.Press(NavButton::Next);
    // The exception's message is shown in one box, and the press ends there.
    EXPECT_EQ(catcher.Texts(), QStringList{"Not now."});
  }
  // The cursor did not move and OnClick was not called.
  EXPECT_EQ(form.ds.CurrentRow(), 0);
  EXPECT_TRUE(clicks.empty());
  refuse = false;
  form.Press(NavButton::Next);
  EXPECT_EQ(form.ds.CurrentRow(), 1);
  EXPECT_EQ(clicks, std::vector<std::string>{"Next"});
  // The dataset's own refusal: no OnClick either.
  form.ds.SetReadOnly(true);
  // Read-only had disabled Insert. Enabling it by hand lets the click reach the dataset, whose
  // refusal shows one box and calls no OnClick.
  form.navigator->Button(NavButton::Insert)->setEnabled(true);  // as if its state were stale
  {
    MessageBoxCatcher catcher;
    form.Press(NavButton::Insert);
    EXPECT_EQ(catcher.boxes.size(), 1u);
  }
  EXPECT_EQ(clicks, std::vector<std::string>{"Next"});
  EXPECT_EQ(form.ds.RecordCount(), 5);
}

}  // namespace
}  // namespace tovra::client::widgets
