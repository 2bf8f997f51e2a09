// The item model over a dataset: it follows every operation with the exact inserts,
// removals, moves and changes the dataset reports, passes Qt's model tester throughout, and
// always shows the dataset's view cell for cell.

#include "client/widgets/dataset_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFont>
#include <QSignalSpy>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "widgets_test_support.h"

namespace tovra::client::widgets {
namespace {

using dataset::ClientDataSet;
using dataset::FieldType;
using dataset::UpdateStatus;
using dataset::Value;
using dataset::testing::MemoryProvider;
using testing_support::CellText;
using testing_support::FieldOf;
using testing_support::MessageBoxCatcher;
using testing_support::ModelTesterFailures;
using testing_support::OpenPeople;

// What the model tells its views, and the row its last currentRowChanged named.
class CursorSignalLog : public testing_support::SignalLog {
 public:
  // Besides what the base log records, keeps the row named by the latest currentRowChanged, so a
  // run of cursor moves leaves only the last one to be read.
  explicit CursorSignalLog(DataSetModel& model) : SignalLog(model) {
    QObject::connect(&model, &DataSetModel::currentRowChanged, [this](int row) { cursor_ = row; });
  }
  // -2 when there was none since the last call.
  int TakeCursor() { return std::exchange(cursor_, -2); }

 private:
  // Starts at the same -2 that TakeCursor resets to, so a report made before the first take can be
  // told from none.
  int cursor_ = -2;
};

// Every cell, font and tooltip of the model against the dataset's view.
void ExpectModelShowsView(const DataSetModel& model, const ClientDataSet& ds) {
  // A closed dataset must show no rows at all, so RecordCount is read only while the dataset is
  // active.
  const int rows = ds.Active() ? ds.RecordCount() : 0;
  ASSERT_EQ(model.rowCount(), rows);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < model.columnCount(); ++column) {
      // The field of each column comes from the model's own column list, so a model built with no
      // columns is checked against whatever fields it took from the dataset.
      const std::string& field = model.Columns()[static_cast<std::size_t>(column)].field;
      const QModelIndex index = model.index(row, column);
      EXPECT_EQ(index.data().toString().toStdString(), CellText(ds, row, field))
          << "row " << row << " column " << field;
    }
    // Any status other than Unmodified counts as pending; the italic font and the tooltip are
    // checked on the first column only.
    const bool pending = ds.RowStatus(row) != UpdateStatus::Unmodified;
    const QModelIndex first = model.index(row, 0);
    EXPECT_EQ(first.data(Qt::FontRole).value<QFont>().italic(), pending) << "row " << row;
    EXPECT_EQ(first.data(Qt::ToolTipRole).toString().contains("not applied yet"), pending)
        << "row " << row;
  }
}

// Enters Edit only from Browse; in Insert or Edit it writes into the record already open, so
// several Writes followed by one Post post once.
void Write(ClientDataSet& ds, const char* field, Value value) {
  if (ds.State() == dataset::DataSetState::Browse)
    ds.Edit();
  ds.FieldByName(field).SetValue(std::move(value));
}

// Short builders of integer and text values, so that the test tables read as data.
Value I(std::int64_t v) {
  return Value{v};
}
Value S(std::string v) {
  return Value{std::move(v)};
}

// Each entry is field, title, width and a read-only flag; "name" is lower-case while the dataset's
// field is NAME, and ID is given no title.
const std::vector<GridColumn> kPeopleColumns = {
    {"ID", "", 40, false}, {"name", "Name", 120, false}, {"GRP", "Group", 50, false}};

// The signal strings are what the log records for each model signal, in emitted order, and cursor
// reports are not part of them.
TEST(DataSetModel, FollowsEveryOperationExactlyAndShowsTheViewCellForCell) {
  struct Step {
    const char* what;
    std::function<void(ClientDataSet&)> op;
    // An empty list means the step must report nothing at all to the views.
    std::vector<std::string> signals_seen;
  };
  // One session: each step starts where the one before it ended. Delivered order of IDs:
  // 3 1 2 5 4.
  const std::vector<Step> steps = {
      {"open", [](ClientDataSet& ds) { ds.Open(); }, {"reset"}},
      {"cursor moves reset nothing",
       [](ClientDataSet& ds) {
         ds.Next();
         ds.Last();
         // SetRecNo counts from 1: record 2 is row 1, which holds ID 1 in the delivered order 3 1
         // 2 5 4.
         ds.SetRecNo(2);
       },
       {}},
      {"an edit not yet posted shows its pending value",
       [](ClientDataSet& ds) { Write(ds, "NAME", S("Ann")); },
       {"changed 1"}},
      {"post in place", [](ClientDataSet& ds) { ds.Post(); }, {"changed 1"}},
      {"insert in the middle",
       [](ClientDataSet& ds) {
         // Next moves to row 2, and Insert opens the new row there, pushing the older rows down,
         // hence "insert 2".
         ds.Next();
         ds.Insert();
       },
       {"insert 2"}},
      {"fill and post the insert",
       [](ClientDataSet& ds) {
         // Each of the two Writes and the Post reports row 2 changed once, which gives the three
         // "changed 2" expected.
         Write(ds, "ID", I(9));
         Write(ds, "NAME", S("Zoe"));
         ds.Post();
       },
       {"changed 2", "changed 2", "changed 2"}},
      {"append",
       [](ClientDataSet& ds) {
         // After the insert there are 6 rows (0 to 5), so the appended row is row 6; its write and
         // its post each report one change.
         ds.Append();
         Write(ds, "ID", I(10));
         ds.Post();
       },
       {"insert 6", "changed 6", "changed 6"}},
      {"order by name", [](ClientDataSet& ds) { ds.SetIndexFieldNames("NAME"); }, {"reset"}},
      {"a post that moves the row down",
       [](ClientDataSet& ds) {
         // With 7 rows ordered by name, "zzz" sorts last: the move's target 7 is one past the end,
         // as Qt counts a downward move, so the row lands at 6 and its next change is reported
         // there.
         ds.First();
         Write(ds, "NAME", S("zzz"));
         ds.Post();
       },
       {"changed 0", "move 0>7", "changed 6"}},
      {"a post that moves the row up",
       [](ClientDataSet& ds) {
         // The last row, renamed "Aaa", sorts first, so it moves from 6 to 0 and the post's change
         // is reported at 0.
         ds.Last();
         Write(ds, "NAME", S("Aaa"));
         ds.Post();
       },
       {"changed 6", "move 6>0", "changed 0"}},
      {"delete",
       [](ClientDataSet& ds) {
         // Record 3 is row 2, and the delete removes exactly that row from the model.
         ds.SetRecNo(3);
         ds.Delete();
       },
       {"remove 2"}},
      {"filter on",
       [](ClientDataSet& ds) {
         ds.SetFilter("GRP = 1");
         ds.SetFiltered(true);
       },
       {"reset"}},
      {"a post that leaves the filter",
       [](ClientDataSet& ds) {
         // The write is reported as a change in place; only the post, which takes the row out of
         // the filter, removes it.
         ds.First();
         Write(ds, "GRP", I(0));
         ds.Post();
       },
       {"changed 0", "remove 0"}},
      {"an insert the filter hides once posted",
       [](ClientDataSet& ds) {
         // The filtered view holds rows 0 and 1 at this point, so the append lands at 2; the post
         // reports a removal instead of a change because GRP 0 fails the filter.
         ds.Append();
         Write(ds, "ID", I(11));
         Write(ds, "GRP", I(0));
         ds.Post();
       },
       {"insert 2", "changed 2", "changed 2", "remove 2"}},
      {"filter off", [](ClientDataSet& ds) { ds.SetFiltered(false); }, {"reset"}},
      {"an insert cancelled",
       [](ClientDataSet& ds) {
         // An insert that is cancelled is removed again at the same row where it appeared.
         ds.First();
         ds.Insert();
         Write(ds, "ID", I(12));
         ds.Cancel();
       },
       {"insert 0", "changed 0", "remove 0"}},
      {"apply updates settles the rows",
       [](ClientDataSet& ds) { ds.ApplyUpdates(-1); },
       {"changed 2", "changed 5", "changed 1", "changed 0"}},
      {"cancel updates",
       [](ClientDataSet& ds) {
         // The edit and its post are reported in place, the delete removes row 0, and
         // CancelUpdates undoes both with a single reset.
         ds.Last();
         Write(ds, "NAME", S("temp"));
         ds.Post();
         ds.First();
         ds.Delete();
         ds.CancelUpdates();
       },
       {"changed 6", "changed 6", "remove 0", "reset"}},
      {"held back by DisableControls",
       [](ClientDataSet& ds) {
         // While controls are disabled the model reports nothing; EnableControls then reports
         // everything at once as one reset.
         ds.DisableControls();
         ds.Next();
         ds.Delete();
         ds.Append();
         ds.Cancel();
         ds.EnableControls();
       },
       {"reset"}},
      {"apply the delete and refresh",
       [](ClientDataSet& ds) {
         // The applied delete and the refresh together must report only the one reset.
         ds.ApplyUpdates(-1);
         ds.Refresh();
       },
       {"reset"}},
      {"close", [](ClientDataSet& ds) { ds.Close(); }, {"reset"}},
      {"open again", [](ClientDataSet& ds) { ds.Open(); }, {"reset"}},
  };
  // Declared first so that it outlives the tester and keeps gathering what the tester reports.
  ModelTesterFailures failures;
  MemoryProvider provider;
  ClientDataSet ds;
  testing_support::AddPeople(provider);
  // The model is built before the dataset is opened, so the first step's Open is what brings the
  // rows in, as a reset.
  ds.SetRemoteServer(&provider);
  ds.SetProviderName("people");
  DataSetModel model(&ds, kPeopleColumns);
  // Warning mode reports problems instead of stopping the test, so each step can collect and check
  // them.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  CursorSignalLog log(model);
  EXPECT_EQ(model.rowCount(), 0);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.op(ds);
    // Take empties the log, so each step is compared only with the signals it caused itself.
    const std::vector<std::string> seen = log.Take();
    EXPECT_EQ(seen, step.signals_seen);
    EXPECT_EQ(failures.Take(), QStringList());
    ExpectModelShowsView(model, ds);
    // The model's current row follows the dataset's cursor, and is -1 while the dataset is closed.
    EXPECT_EQ(model.CurrentRow(), ds.Active() ? ds.CurrentRow() : -1);
  }
}

TEST(DataSetModel, ACursorMoveReportsTheRowAndChangesNothingElse) {
  MemoryProvider provider;
  ClientDataSet ds;
  OpenPeople(provider, ds);
  DataSetModel model(&ds, kPeopleColumns);
  CursorSignalLog log(model);
  QSignalSpy resets(&model, &QAbstractItemModel::modelAboutToBeReset);
  QSignalSpy layouts(&model, &QAbstractItemModel::layoutAboutToBeChanged);
  QSignalSpy headers(&model, &QAbstractItemModel::headerDataChanged);
  for (int rec_no : {4, 5, 1, 3}) {
    // SetRecNo counts from 1, so the reported row is one less than the record number.
    ds.SetRecNo(rec_no);
    EXPECT_EQ(log.TakeCursor(), rec_no - 1);
  }
  // In the delivered order 3 1 2 5 4, ID 5 stands at index 3, which is the row expected below.
  ds.Locate("ID", I(5));
  EXPECT_EQ(log.TakeCursor(), 3);
  // A cursor move must bring no structural or data signal along with it.
  EXPECT_EQ(log.Take(), std::vector<std::string>{});
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(layouts.count(), 0);
  EXPECT_EQ(headers.count(), 0);
}

// A long scripted session of random operations: after each one the model must still be
// the dataset's view, and Qt's tester must have nothing to say.
TEST(DataSetModel, ARandomSessionKeepsTheModelEqualToTheView) {
  ModelTesterFailures failures;
  MemoryProvider provider;
  ClientDataSet ds;
  // The extra 20 rows give the random operations more to work on than the five named people.
  OpenPeople(provider, ds, 20);
  // Any insert or modification whose field 1 (NAME, in the people table's order) is "bad" is
  // refused when updates are applied; a delete is never refused.
  provider.table("people").refuse = [](const dataset::DeltaRow& row) -> std::optional<std::string> {
    if (row.kind != dataset::UpdateKind::Delete && row.NewValue(1) == S("bad"))
      return "refused";
    return std::nullopt;
  };
  // No columns are given, so the model takes its columns from the dataset's fields.
  DataSetModel model(&ds, {});
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  // A fixed seed makes the session the same on every run, so the step number in a failure always
  // points to the same operation.
  std::mt19937 random(20240611);
  const std::vector<std::string> names = {"ant", "bee", "bad", "cat", "Dog"};
  // Yields a value in [0, n); callers keep n at 1 or more.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Counts up, so each ID written is a value that has not been written before in this session.
  int next_id = 1000;
  // Post appears twice in this list, so it is picked twice as often as any other operation.
  const std::vector<std::function<void()>> operations = {
      [&] { ds.SetRecNo(1 + pick(std::max(1, ds.RecordCount()))); },
      [&] { ds.Next(); },
      [&] { ds.Prior(); },
      [&] { ds.Insert(); },
      [&] { ds.Append(); },
      [&] { Write(ds, "NAME", S(names[static_cast<std::size_t>(pick(5))])); },
      [&] { Write(ds, "GRP", I(pick(3))); },
      [&] { Write(ds, "ID", I(next_id++)); },
      [&] { ds.Post(); },
      [&] { ds.Post(); },
      [&] { ds.Cancel(); },
      [&] { ds.Delete(); },
      [&] {
        // Name order half of the time, GRP then ID a quarter, and no order for the last quarter.
        ds.SetIndexFieldNames(pick(2) ? "NAME" : pick(2) ? "GRP;ID" : "");
      },
      [&] {
        // Each pick chooses a fresh filter text and flips filtering on or off.
        ds.SetFilter(pick(2) ? "GRP <> 1" : "NAME >= 'b'");
        ds.SetFiltered(!ds.Filtered());
      },
      [&] { ds.ApplyUpdates(-1); },
      [&] {
        // Only a quarter of the times it is picked, so pending changes build up across steps
        // between cancels.
        if (pick(4) == 0)
          ds.CancelUpdates();
      },
  };
  for (int step = 0; step < 600; ++step) {
    // One of the 16 entries above, with Post counted twice.
    const int which = pick(static_cast<int>(operations.size()));
    SCOPED_TRACE("step " + std::to_string(step) + ", operation " + std::to_string(which));
    // A refused operation must still leave the model equal to the view, so the checks below run
    // after it as well.
    try {
      operations[static_cast<std::size_t>(which)]();
    } catch (const dataset::DataSetError&) {
      // Refused in this state (a post without ID, an edit of an empty view, ...).
    }
    // ASSERT stops the session at the first tester complaint.
    ASSERT_EQ(failures.Take(), QStringList());
    ExpectModelShowsView(model, ds);
    // ExpectModelShowsView reports with EXPECT, which does not stop the loop; this ends the
    // session at the first step that failed.
    ASSERT_FALSE(::testing::Test::HasFailure());
  }
}

TEST(DataSetModel, ColumnsOfTheDataSetAreReadAgainAtEveryReset) {
  ModelTesterFailures failures;
  MemoryProvider provider;
  testing_support::AddPeople(provider);
  // A second table with different fields and a DateTime column, so reopening under another
  // provider changes every column.
  auto& other = provider.AddTable(
      "other", {FieldOf("CODE", FieldType::String, 8), FieldOf("WHEN_", FieldType::DateTime)});
  other.rows = {{S("x"), I(0)}};
  ClientDataSet ds;
  ds.SetRemoteServer(&provider);
  ds.SetProviderName("people");
  // No columns are given, so the columns must follow the dataset's fields at each open.
  DataSetModel model(&ds, {});
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  auto titles = [&] {
    QStringList out;
    for (int c = 0; c < model.columnCount(); ++c)
      out << model.headerData(c, Qt::Horizontal).toString();
    return out;
  };
  // Closed and without persistent fields, the dataset gives the model no columns.
  EXPECT_EQ(model.columnCount(), 0);
  ds.Open();
  // With no column titles given, the headers are the field names.
  EXPECT_EQ(titles(), QStringList({"ID", "NAME", "GRP"}));
  EXPECT_NE(model.FieldOf(1), nullptr);
  ds.Close();
  EXPECT_EQ(model.columnCount(), 0);
  ds.SetProviderName("other");
  ds.Open();
  EXPECT_EQ(titles(), QStringList({"CODE", "WHEN_"}));
  // The field lookup ignores case: "when_" finds WHEN_.
  EXPECT_EQ(model.ColumnOfField("when_"), 1);
  // A field of the earlier table is not found once the columns have been read again.
  EXPECT_EQ(model.ColumnOfField("NAME"), -1);
  ExpectModelShowsView(model, ds);
  EXPECT_EQ(failures.Take(), QStringList());
}

TEST(DataSetModel, PersistentFieldsWithoutAProvider) {
  ModelTesterFailures failures;
  ClientDataSet ds;
  // Fields added by hand exist without a provider, so columns can resolve while the dataset is
  // closed.
  ds.AddField(FieldOf("ID", FieldType::Int32));
  ds.AddField(FieldOf("NOTE", FieldType::String, 10));
  // "note" resolves to NOTE regardless of case, and MISSING names no field at all.
  DataSetModel model(&ds, {{"note", "", 80, false}, {"MISSING", "Gone", 40, false}});
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  EXPECT_NE(model.FieldOf(0), nullptr);  // persistent fields exist while closed
  EXPECT_EQ(model.FieldOf(1), nullptr);
  // Opens an in-memory dataset over the persistent fields, with no provider behind it.
  ds.CreateDataSet();
  for (int i = 0; i < 3; ++i) {
    ds.Append();
    Write(ds, "ID", I(i));
    Write(ds, "NOTE", S("n" + std::to_string(i)));
    ds.Post();
  }
  ASSERT_EQ(model.rowCount(), 3);
  EXPECT_EQ(model.index(2, 0).data().toString(), "n2");
  EXPECT_FALSE(model.index(2, 1).data().isValid());  // a column without its field stays empty
  // A column that has no field can never be edited.
  EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);
  // The title given for a column is shown even though its field does not exist.
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Gone");
  EXPECT_EQ(failures.Take(), QStringList());
}

TEST(DataSetModel, NumbersAlignRightAndTextLeft) {
  MemoryProvider provider;
  ClientDataSet ds;
  OpenPeople(provider, ds);
  DataSetModel model(&ds, kPeopleColumns);
  // The mask strips the vertical bits, so only the horizontal alignment is compared.
  const auto alignment = [&](int column) {
    return Qt::Alignment(model.index(0, column).data(Qt::TextAlignmentRole).toInt()) &
           Qt::AlignHorizontal_Mask;
  };
  // ID and GRP are numbers and align right; NAME is text and aligns left.
  EXPECT_EQ(alignment(0), Qt::AlignRight);
  EXPECT_EQ(alignment(1), Qt::AlignLeft);
  EXPECT_EQ(alignment(2), Qt::AlignRight);
}

TEST(DataSetModel, EditableUnlessColumnFieldOrDataSetIsReadOnly) {
  struct Case {
    const char* what;
    bool column_read_only;
    bool field_read_only;
    bool dataset_read_only;
    bool editable;
  };
  const Case cases[] = {
      {"all writable", false, false, false, true},
      {"read-only column", true, false, false, false},
      {"read-only field", false, true, false, false},
      {"read-only dataset", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryProvider provider;
    ClientDataSet ds;
    OpenPeople(provider, ds);
    ds.FieldByName("NAME").SetReadOnly(c.field_read_only);
    ds.SetReadOnly(c.dataset_read_only);
    // A single column over NAME, whose own read-only flag is set per case.
    DataSetModel model(&ds, {{"NAME", "", 64, c.column_read_only}});
    EXPECT_EQ(bool(model.flags(model.index(1, 0)) & Qt::ItemIsEditable), c.editable);
    // A write the flags refuse changes nothing.
    EXPECT_EQ(model.setData(model.index(1, 0), "changed"), c.editable);
    // Row 1 is ID 1, "alice", in the delivered order, and it keeps that name whenever the write is
    // refused.
    EXPECT_EQ(CellText(ds, 1, "NAME"), c.editable ? "changed" : "alice");
  }
}

TEST(DataSetModel, SetDataWritesAndPostsOrShowsTheErrorAndCancels) {
  struct Case {
    const char* what;
    int row;
    const char* field;
    QString text;
    bool accepted;
    std::string name_after;  // of the row that was written to, by its ID
    std::string grp_after;
  };
  // Row 2 is ID 2, "Bob", group 0.
  const Case cases[] = {
      {"text into a text field", 2, "NAME", "Bobby", true, "Bobby", "0"},
      {"a number into a number field", 2, "GRP", "7", true, "Bob", "7"},
      {"no number", 2, "GRP", "seven", false, "Bob", "0"},
      {"too long for the field", 2, "NAME", QString(21, u'x'), false, "Bob", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryProvider provider;
    ClientDataSet ds;
    OpenPeople(provider, ds);
    DataSetModel model(&ds, kPeopleColumns);
    // Catches the message box shown when a write fails, so the test can count it instead of
    // blocking on it.
    MessageBoxCatcher catcher;
    const int column = model.ColumnOfField(c.field);
    EXPECT_EQ(model.setData(model.index(c.row, column), c.text), c.accepted);
    EXPECT_EQ(catcher.boxes.size(), c.accepted ? 0u : 1u)
        << catcher.Texts().join("; ").toStdString();
    // Whether the value was posted or the edit was cancelled, the dataset is back in Browse.
    EXPECT_EQ(ds.State(), dataset::DataSetState::Browse);
    // The row is found again by its ID, not by its row number.
    ASSERT_TRUE(ds.Locate("ID", I(2)));
    EXPECT_EQ(CellText(ds, ds.CurrentRow(), "NAME"), c.name_after);
    EXPECT_EQ(CellText(ds, ds.CurrentRow(), "GRP"), c.grp_after);
    // An accepted write leaves the row pending as Modified; a refused one is cancelled and leaves
    // it Unmodified.
    EXPECT_EQ(ds.RowStatus(ds.CurrentRow()),
              c.accepted ? UpdateStatus::Modified : UpdateStatus::Unmodified);
  }
}

TEST(DataSetModel, AWriteElsewhereLeavesAnUntouchedInsertAndHitsTheRowItWasMeantFor) {
  ModelTesterFailures failures;
  MemoryProvider provider;
  ClientDataSet ds;
  OpenPeople(provider, ds);
  DataSetModel model(&ds, kPeopleColumns);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  ds.First();
  // An insert with nothing written into it.
  ds.Insert();  // a new row at 0 pushes ID 5 ("eve") to row 4
  ASSERT_EQ(model.rowCount(), 6);
  // The model's six rows include the new one, so row 4 is the row holding ID 5.
  ASSERT_EQ(model.index(4, 0).data().toString(), "5");
  // The write is meant for ID 5, not for the open insert.
  EXPECT_TRUE(model.setData(model.index(4, 1), "Eva"));
  // Back to 5 records: the untouched insert was given up rather than posted.
  EXPECT_EQ(ds.RecordCount(), 5);
  ASSERT_TRUE(ds.Locate("ID", I(5)));
  EXPECT_EQ(CellText(ds, ds.CurrentRow(), "NAME"), "Eva");
  ExpectModelShowsView(model, ds);
  EXPECT_EQ(failures.Take(), QStringList());
}

TEST(DataSetModel, ADataSetDestroyedFirstLeavesAnEmptyModel) {
  auto ds = std::make_unique<ClientDataSet>();
  MemoryProvider provider;
  OpenPeople(provider, *ds);
  DataSetModel model(ds.get(), kPeopleColumns);
  // The dataset goes away while the model still points at it.
  ds.reset();
  // The model notices the destruction and drops its pointer, so later reads find no dataset.
  EXPECT_EQ(model.DataSet(), nullptr);
  EXPECT_FALSE(model.index(0, 0).data().isValid());
  EXPECT_EQ(model.FieldOf(0), nullptr);
}

}  // namespace
}  // namespace tovra::client::widgets
