// The rows a search shows over the dataset model: exact inserts, removals, moves and
// changes for the rows it shows, nothing for the rows it hides or for cursor moves, one
// reset when a new criterion changes the rows, and Qt's model tester silent throughout.

#include "client/widgets/row_filter_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QString>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "widgets_test_support.h"

namespace tovra::client::widgets {
namespace {

using dataset::ClientDataSet;
using dataset::DataSetState;
using dataset::Value;
using dataset::testing::MemoryProvider;
using testing_support::CellText;
using testing_support::MessageBoxCatcher;
using testing_support::ModelTesterFailures;
using testing_support::OpenPeople;
using testing_support::SignalLog;

const std::vector<GridColumn> kPeopleColumns = {
    {"ID", "", 40, false}, {"name", "Name", 120, false}, {"GRP", "Group", 50, false}};

// Enters Edit only from Browse, so a Write during Insert or an edit already open adds to that row.
// Posting is left to the caller.
void Write(ClientDataSet& ds, const char* field, Value value) {
  if (ds.State() == DataSetState::Browse)
    ds.Edit();
  ds.FieldByName(field).SetValue(std::move(value));
}

Value I(std::int64_t v) {
  return Value{v};
}
Value S(std::string v) {
  return Value{std::move(v)};
}

// A failed ASSERT leaves only this helper. The session loop's HasFailure check then stops the test
// after the step.
void LocateId(ClientDataSet& ds, int id) {
  ASSERT_TRUE(ds.Locate("ID", I(id))) << id;
}

// Case-insensitive substring test on the NAME cell. With "e", it matches alice, eve and Dave but
// not Carol or Bob.
bool NameContains(const ClientDataSet& ds, int row, const std::string& needle) {
  return QString::fromStdString(CellText(ds, row, "NAME"))
      .contains(QString::fromStdString(needle), Qt::CaseInsensitive);
}

// The IDs the model shows, in its order (an empty ID for a new row not yet filled in).
std::vector<std::string> ShownIds(const QAbstractItemModel& model) {
  // Reads column 0, the ID, as the view displays it.
  std::vector<std::string> ids;
  for (int row = 0; row < model.rowCount(); ++row)
    ids.push_back(model.index(row, 0).data().toString().toStdString());
  return ids;
}

// Every row shown stands for its dataset row cell for cell, in the dataset's order, and
// the two mappings agree.
void ExpectRowsShowTheirDataSetRows(const RowFilterModel& rows, const ClientDataSet& ds) {
  const DataSetModel& source = *rows.Source();
  int previous = -1;
  for (int row = 0; row < rows.rowCount(); ++row) {
    // Strictly rising source rows mean shown rows keep the source order and none appears twice.
    const int source_row = rows.SourceRow(row);
    ASSERT_GT(source_row, previous) << "row " << row;
    previous = source_row;
    // Each shown row's mapping must lead back to the same row.
    ASSERT_EQ(rows.RowOfSource(source_row), row);
    const int ds_row = source.DataSetRow(source_row);
    // A negative value would mean a shown row with no dataset row behind it.
    ASSERT_GE(ds_row, 0) << "row " << row;
    for (int column = 0; column < rows.columnCount(); ++column) {
      const std::string& field = source.Columns()[static_cast<std::size_t>(column)].field;
      EXPECT_EQ(rows.index(row, column).data().toString().toStdString(),
                CellText(ds, ds_row, field))
          << "row " << row << " column " << field;
    }
  }
  // Counts the source rows that map to no shown row. With the round trip above, shown plus hidden
  // must cover every source row.
  int hidden = 0;
  for (int source_row = 0; source_row < source.rowCount(); ++source_row)
    hidden += rows.RowOfSource(source_row) < 0 ? 1 : 0;
  EXPECT_EQ(hidden, source.rowCount() - rows.rowCount());
}

TEST(RowFilterModel, ShownRowsChangeExactlyHiddenOnesAndCursorMovesReportNothing) {
  struct Step {
    const char* what;
    std::function<void(ClientDataSet&, std::string& needle, RowFilterModel&)> op;
    std::vector<std::string> signals_seen;
    std::vector<std::string> ids_shown;
  };
  // One session over the people (IDs 3 1 2 5 4: Carol alice Bob eve Dave), searching
  // names with an "e": alice, eve and Dave.
  const std::vector<Step> steps = {
      {"cursor moves",
       [](ClientDataSet& ds, std::string&, RowFilterModel&) {
         // Moves the cursor over every row and ends on RecNo 2. The expected log is empty, so no
         // cursor move reaches the filter's signals.
         for (int rec_no : {1, 2, 3, 4, 5, 2})
           ds.SetRecNo(rec_no);
       },
       {},
       {"1", "5", "4"}},
      {"a hidden row changes",
       [](ClientDataSet& ds, std::string&, RowFilterModel&) {
         // Carol has no "e": changing a hidden row emits nothing.
         LocateId(ds, 3);
         Write(ds, "NAME", S("Carla"));
         ds.Post();
       },
       {},
       {"1", "5", "4"}},
      {"a shown row changes and stays, matching or not",
       [](ClientDataSet& ds, std::string&, RowFilterModel&) {
         // Ann no longer contains "e", yet it stays at row 0 until a refresh. Only change signals
         // are expected.
         LocateId(ds, 1);
         Write(ds, "NAME", S("Ann"));
         ds.Post();
       },
       {"changed 0", "changed 0"},
       {"1", "5", "4"}},
      {"a row inserted before a hidden one shows where it belongs",
       [](ClientDataSet& ds, std::string&, RowFilterModel&) {
         // Inserts at ID 2's position, between ID 1 and ID 5 in the shown order. Its empty ID
         // appears at row 1 though the criterion has not judged it.
         LocateId(ds, 2);
         ds.Insert();
       },
       {"insert 1"},
       {"1", "", "5", "4"}},
      {"filled in and posted",
       [](ClientDataSet& ds, std::string&, RowFilterModel&) {
         // Zak has no "e" but stays shown. The log expects three changes for row 1 here, against
         // two for the single Write and Post of the Ann step.
         Write(ds, "ID", I(9));
         Write(ds, "NAME", S("Zak"));
         ds.Post();
       },
       {"changed 1", "changed 1", "changed 1"},
       {"1", "9", "5", "4"}},
      {"a new order judges every row again",
       [](ClientDataSet& ds, std::string&, RowFilterModel&) { ds.SetIndexFieldNames("NAME"); },
       {"reset"},
       {"4", "5"}},  // Ann Bob Carla Dave Zak eve
      {"a shown row moves up",
       [](ClientDataSet& ds, std::string&, RowFilterModel&) {
         // Abe still contains "e" and now sorts first, so shown row 1 moves to row 0. A change is
         // reported on each side of the move.
         LocateId(ds, 5);
         Write(ds, "NAME", S("Abe"));
         ds.Post();
       },
       {"changed 1", "move 1>0", "changed 0"},
       {"5", "4"}},
      {"a hidden row moves across shown ones",
       [](ClientDataSet& ds, std::string&, RowFilterModel&) {
         // Bob becomes Zz and moves from before Carla to after Zak, crossing the shown Dave. Only
         // hidden rows move, so nothing is reported.
         LocateId(ds, 2);
         Write(ds, "NAME", S("Zz"));
         ds.Post();
       },
       {},
       {"5", "4"}},
      {"a hidden row is deleted",
       [](ClientDataSet& ds, std::string&, RowFilterModel&) {
         LocateId(ds, 3);
         ds.Delete();
       },
       {},
       {"5", "4"}},
      {"a shown row is deleted",
       [](ClientDataSet& ds, std::string&, RowFilterModel&) {
         // Dave is shown row 1, so its deletion is a single removal at row 1.
         LocateId(ds, 4);
         ds.Delete();
       },
       {"remove 1"},
       {"5"}},
      {"a new criterion",
       [](ClientDataSet&, std::string& needle, RowFilterModel& rows) {
         needle = "a";
         // Refresh returns true and resets only when the kept rows change. With "a" the order Abe
         // Ann Zak Zz keeps the first three.
         EXPECT_TRUE(rows.Refresh());
       },
       {"reset"},
       {"5", "1", "9"}},  // Abe Ann Zak, not Zz
      {"another that keeps the same rows",
       [](ClientDataSet&, std::string& needle, RowFilterModel& rows) {
         needle = "A";
         // The search ignores case, so "A" keeps the same rows: Refresh returns false and emits
         // nothing.
         EXPECT_FALSE(rows.Refresh());
       },
       {},
       {"5", "1", "9"}},
      {"no criterion",
       [](ClientDataSet&, std::string&, RowFilterModel& rows) {
         // An empty criterion keeps every row, Zz included.
         rows.SetKeep({});
         EXPECT_TRUE(rows.Refresh());
       },
       {"reset"},
       {"5", "1", "9", "2"}},
  };
  // Declared before the testers so it collects every warning they report in Warning mode.
  ModelTesterFailures failures;
  MemoryProvider provider;
  ClientDataSet ds;
  OpenPeople(provider, ds);
  DataSetModel model(&ds, kPeopleColumns);
  std::string needle = "e";
  RowFilterModel rows(
      &model, [&needle](const ClientDataSet& d, int row) { return NameContains(d, row, needle); });
  // Testing the source model too shows whether a complaint comes from the filter or from what it
  // wraps.
  QAbstractItemModelTester source_tester(&model,
                                         QAbstractItemModelTester::FailureReportingMode::Warning);
  QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Warning);
  SignalLog log(rows);
  ASSERT_EQ(ShownIds(rows), (std::vector<std::string>{"1", "5", "4"}));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.op(ds, needle, rows);
    EXPECT_EQ(log.Take(), step.signals_seen);
    EXPECT_EQ(ShownIds(rows), step.ids_shown);
    EXPECT_EQ(failures.Take(), QStringList());
    ExpectRowsShowTheirDataSetRows(rows, ds);
    // Each step builds on the state the previous ones left, so the test stops at the first failing
    // step.
    ASSERT_FALSE(::testing::Test::HasFailure());
  }
}

TEST(RowFilterModel, ARowBeingInsertedIsShownWhateverTheCriterionSays) {
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "Append" : "Insert");
    MemoryProvider provider;
    ClientDataSet ds;
    OpenPeople(provider, ds);
    DataSetModel model(&ds, kPeopleColumns);
    // A criterion that rejects every row, so whatever shows here is the row being inserted.
    RowFilterModel rows(&model, [](const ClientDataSet&, int) { return false; });
    ASSERT_EQ(rows.rowCount(), 0);
    ds.SetRecNo(3);
    append ? ds.Append() : ds.Insert();
    ASSERT_EQ(rows.rowCount(), 1);
    EXPECT_EQ(model.DataSetRow(rows.SourceRow(0)), ds.CurrentRow());
    // Refresh returns false because the inserted row stays shown, so the kept rows are unchanged.
    EXPECT_FALSE(rows.Refresh());  // still being inserted: still shown
    Write(ds, "ID", I(7));
    Write(ds, "NAME", S("Nobody"));
    EXPECT_EQ(ShownIds(rows), std::vector<std::string>{"7"});
    ds.Post();
    EXPECT_EQ(rows.rowCount(), 1);  // posted, it stays until the rows are judged again
    EXPECT_TRUE(rows.Refresh());
    EXPECT_EQ(rows.rowCount(), 0);
    // A new row cancelled leaves again.
    append ? ds.Append() : ds.Insert();
    EXPECT_EQ(rows.rowCount(), 1);
    ds.Cancel();
    EXPECT_EQ(rows.rowCount(), 0);
    // Six rows: the five people plus the posted "Nobody". The cancelled row left no trace.
    EXPECT_EQ(ds.RecordCount(), 6);
  }
}

TEST(RowFilterModel, ACriterionThatRaisesIsShownOnceAndLeavesTheRowsAsTheyWere) {
  MemoryProvider provider;
  ClientDataSet ds;
  OpenPeople(provider, ds);
  DataSetModel model(&ds, kPeopleColumns);
  bool raise = false;
  // While raise is set, every call to the criterion throws.
  RowFilterModel rows(&model, [&raise](const ClientDataSet& d, int row) {
    if (raise)
      throw std::runtime_error("The search cannot read this row.");
    return NameContains(d, row, "e");
  });
  ASSERT_EQ(rows.rowCount(), 3);
  raise = true;
  {
    MessageBoxCatcher catcher;
    // The failed refresh returns false, shows the message once, and keeps the three rows it had.
    EXPECT_FALSE(rows.Refresh());
    EXPECT_EQ(catcher.Texts(), QStringList{"The search cannot read this row."});
  }
  EXPECT_EQ(ShownIds(rows), (std::vector<std::string>{"1", "5", "4"}));
  // Inside the dataset's report no box may open: rows it brings are shown.
  {
    MessageBoxCatcher catcher;
    ds.SetIndexFieldNames("NAME");
    // The reorder resets the rows while the criterion still throws. All five rows are shown and no
    // box opens.
    EXPECT_EQ(rows.rowCount(), 5);
    EXPECT_EQ(catcher.boxes.size(), 0u);
  }
  raise = false;
  EXPECT_TRUE(rows.Refresh());
  // In NAME order the people are Bob Carol Dave alice eve. Those with an "e" are Dave, alice and
  // eve.
  EXPECT_EQ(ShownIds(rows), (std::vector<std::string>{"4", "1", "5"}));  // Dave alice eve
}

// A long scripted session of random operations and searches: the rows shown stay in the
// dataset's order and show their rows, a row being inserted is always among them, each
// refresh shows exactly what the criterion keeps, and Qt's tester has nothing to say.
TEST(RowFilterModel, ARandomSessionKeepsTheRowsRightAndEachRefreshExact) {
  ModelTesterFailures failures;
  MemoryProvider provider;
  ClientDataSet ds;
  // 30 extra rows give 35 in all.
  OpenPeople(provider, ds, 30);
  DataSetModel model(&ds, {});
  std::string needle = "a";
  RowFilterModel rows(
      &model, [&needle](const ClientDataSet& d, int row) { return NameContains(d, row, needle); });
  QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Warning);
  // A fixed seed makes the 800 steps the same on every run.
  std::mt19937 random(20250107);
  const std::vector<std::string> names = {"ant", "Bee", "cat", "dog", "Emu", "row 7"};
  const std::vector<std::string> needles = {"", "a", "e", "o", "row", "row 1", "x"};
  // Returns a value from 0 to n-1, where n must be positive.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  int next_id = 1000;
  bool refreshed = false;
  // One operation is picked uniformly per step, so Post and the search change, each listed twice,
  // come up twice as often.
  const std::vector<std::function<void()>> operations = {
      [&] { ds.SetRecNo(1 + pick(std::max(1, ds.RecordCount()))); },
      [&] { ds.Next(); },
      [&] { ds.Insert(); },
      [&] { ds.Append(); },
      [&] { Write(ds, "NAME", S(names[static_cast<std::size_t>(pick(6))])); },
      [&] { Write(ds, "GRP", I(pick(3))); },
      [&] { Write(ds, "ID", I(next_id++)); },
      [&] { ds.Post(); },
      [&] { ds.Post(); },
      [&] { ds.Cancel(); },
      [&] { ds.Delete(); },
      [&] {
        // NAME half the time, then "GRP;ID" or no index a quarter each.
        ds.SetIndexFieldNames(pick(2) ? "NAME" : pick(2) ? "GRP;ID" : "");
      },
      [&] {
        ds.SetFilter("GRP <> 1");
        // Toggles the "GRP <> 1" filter on or off.
        ds.SetFiltered(!ds.Filtered());
      },
      [&] {
        needle = needles[static_cast<std::size_t>(pick(static_cast<int>(needles.size())))];
        rows.Refresh();
        refreshed = true;
      },
      [&] {
        needle = needles[static_cast<std::size_t>(pick(static_cast<int>(needles.size())))];
        rows.Refresh();
        refreshed = true;
      },
  };
  for (int step = 0; step < 800; ++step) {
    const int which = pick(static_cast<int>(operations.size()));
    SCOPED_TRACE("step " + std::to_string(step) + ", operation " + std::to_string(which));
    refreshed = false;
    // The dataset may refuse an operation in its current state. Only DataSetError is expected; any
    // other exception fails the test.
    try {
      operations[static_cast<std::size_t>(which)]();
    } catch (const dataset::DataSetError&) {
      // Refused in this state (a post without ID, an edit of an empty view, ...).
    }
    ASSERT_EQ(failures.Take(), QStringList());
    // The dataset model must always have one row per dataset record.
    ASSERT_EQ(model.rowCount(), ds.RecordCount());
    ExpectRowsShowTheirDataSetRows(rows, ds);
    if (ds.State() == DataSetState::Insert) {
      // Whatever the criterion says, the row being inserted must be shown.
      EXPECT_GE(rows.RowOfSource(ds.CurrentRow()), 0) << "the new row is hidden";
    }
    if (refreshed) {
      // Right after a refresh, the shown rows are exactly those the needle keeps, plus the row
      // being inserted.
      for (int row = 0; row < ds.RecordCount(); ++row) {
        const bool inserting = ds.State() == DataSetState::Insert && row == ds.CurrentRow();
        EXPECT_EQ(rows.RowOfSource(row) >= 0, inserting || NameContains(ds, row, needle))
            << "row " << row << " needle '" << needle << "'";
      }
    }
    ASSERT_FALSE(::testing::Test::HasFailure());
  }
}

}  // namespace
}  // namespace tovra::client::widgets
