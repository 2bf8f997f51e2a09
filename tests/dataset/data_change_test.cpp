// The detailed change events a grid's model follows: their kinds and positions per
// operation, and that replaying them always yields the dataset's view.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dataset/client_dataset.h"
#include "memory_provider.h"
#include "test_tables.h"

namespace tovra::dataset {
namespace {

using testing::Column;
using testing::Def;
using testing::I;
using testing::MemoryProvider;
using testing::S;
using testing::Text;

// Maps each status to the letter used in row keys and in Statuses; the "?" after the switch covers
// values outside the enum.
const char* StatusName(UpdateStatus status) {
  switch (status) {
    case UpdateStatus::Unmodified:
      return "U";
    case UpdateStatus::Inserted:
      return "I";
    case UpdateStatus::Modified:
      return "M";
    case UpdateStatus::Deleted:
      return "D";
  }
  return "?";
}

// What a grid shows of a row: its values (the pending ones while it is edited) and status.
std::string RowKey(const ClientDataSet& ds, int row) {
  // Joins the text of each value with commas and appends the status letter, so values 3 and "x" of
  // an unmodified row give "3,x,U". The key changes whenever a shown value or the status changes,
  // so a stale shadow row shows up in Check.
  std::string key;
  for (int f = 0; f < ds.FieldCount(); ++f)
    key += Text(ds.ValueAt(row, f)) + ",";
  return key + StatusName(ds.RowStatus(row));
}

// Produces the strings the expected event lists are written in, for example "move 0>3" for a row
// moved from 0 to 3; a FieldChanged event without a field prints "?".
std::string Describe(const DataChange& c) {
  using K = DataChange::Kind;
  const std::string row = std::to_string(c.row);
  switch (c.kind) {
    case K::CursorMoved:
      return "cursor " + row;
    case K::FieldChanged:
      return "field " + (c.field ? c.field->FieldName() : std::string("?")) + " " + row;
    case K::StateChanged:
      return "state " + row;
    case K::RowInserted:
      return "insert " + row;
    case K::RowDeleted:
      return "delete " + row;
    case K::RowMoved:
      return "move " + row + ">" + std::to_string(c.to);
    case K::RowChanged:
      return "changed " + row;
    case K::DataReset:
      return "reset";
  }
  return "?";
}

// The rows a grid's model keeps between events: it learns of changes only through them,
// and reads a row again only when told it changed ("?" until then). The current row moves
// with inserts and removals as a persistent model index does.
class Shadow {
 public:
  void Reset(const ClientDataSet& ds) {
    rows_.assign(static_cast<std::size_t>(ds.RecordCount()), "?");
    cursor_ = ds.CurrentRow();
  }
  // On a bad position the ASSERT macros return from Apply, leaving the shadow as it was, and the
  // failure names the event.
  void Apply(const ClientDataSet& ds, const DataChange& c) {
    using K = DataChange::Kind;
    const int size = static_cast<int>(rows_.size());
    const auto at = [&](int row) { return rows_.begin() + row; };
    switch (c.kind) {
      case K::CursorMoved:
        cursor_ = c.row;
        break;
      case K::FieldChanged:
      case K::RowChanged:
        // Changes and removals need an existing row, while an insert may also take position size,
        // which means appending.
        ASSERT_TRUE(c.row >= 0 && c.row < size) << Describe(c);
        rows_[static_cast<std::size_t>(c.row)] = "?";
        break;
      case K::StateChanged:
        break;
      case K::RowInserted:
        ASSERT_TRUE(c.row >= 0 && c.row <= size) << Describe(c);
        // A row inserted at or before the cursor pushes it down: with the cursor at 2, inserting
        // at 1 or 2 gives 3, while inserting at 3 leaves it at 2.
        rows_.insert(at(c.row), "?");
        if (cursor_ >= c.row)
          ++cursor_;
        break;
      case K::RowDeleted:
        ASSERT_TRUE(c.row >= 0 && c.row < size) << Describe(c);
        rows_.erase(at(c.row));
        // Removing the current row leaves the model with no current row (-1) until a CursorMoved
        // event sets one; removing a row before the cursor shifts it up by one.
        cursor_ = cursor_ == c.row ? -1 : cursor_ > c.row ? cursor_ - 1 : cursor_;
        break;
      // c.to is the position after the move, so erasing and then inserting at c.to reproduces it.
      // The row keeps its known key, because a move alone does not mean its values changed.
      case K::RowMoved: {
        ASSERT_TRUE(c.row >= 0 && c.row < size && c.to >= 0 && c.to < size) << Describe(c);
        ASSERT_NE(c.row, c.to);
        std::string key = rows_[static_cast<std::size_t>(c.row)];
        rows_.erase(at(c.row));
        rows_.insert(at(c.to), key);
        // With four rows and a move 0>3, a cursor at 3 becomes 2 after the removal and stays
        // there, since 2 < 3. A cursor on the moved row follows it to 3.
        if (cursor_ == c.row) {
          cursor_ = c.to;
        } else {
          if (cursor_ > c.row)
            --cursor_;
          if (cursor_ >= c.to)
            ++cursor_;
        }
        break;
      }
      // A reset forgets every row, so all of them are read again at the next Check.
      case K::DataReset:
        Reset(ds);
        break;
    }
  }
  // Rows the model was not told about must still be what the dataset shows.
  void Check(const ClientDataSet& ds) {
    ASSERT_EQ(static_cast<int>(rows_.size()), ds.RecordCount());
    for (int row = 0; row < ds.RecordCount(); ++row) {
      std::string& key = rows_[static_cast<std::size_t>(row)];
      // An unknown row is read now, as a model would read it on demand. A known row must still
      // match, so a change reported without its FieldChanged or RowChanged event fails here.
      if (key == "?")
        key = RowKey(ds, row);
      else
        EXPECT_EQ(key, RowKey(ds, row)) << "row " << row;
    }
    EXPECT_EQ(cursor_, ds.CurrentRow());
  }

 private:
  std::vector<std::string> rows_;
  int cursor_ = -1;
};

// Records both handlers of one data source in one stream ("*" or the field name for a call
// of the data-change handler) and replays the detailed events on a shadow.
class Recorder {
 public:
  // A DataSource attached to ds carries both handlers. Writing both into one log keeps their
  // relative order, which the expected lists check. The shadow is reset here because the dataset
  // is already open when a Recorder is made.
  explicit Recorder(ClientDataSet& ds) : ds_(ds), source_(&ds) {
    // Each detailed event is logged, counted by kind for Seen and replayed on the shadow at once,
    // while the dataset is still in the state it reported.
    source_.SetOnChange([this](DataSource&, const DataChange& c) {
      log_.push_back(Describe(c));
      ++kinds_[c.kind];
      shadow_.Apply(ds_, c);
    });
    // The coarse handler is logged as "*", followed by the field name when it names one, for
    // example "*BEZ".
    source_.SetOnDataChange([this](DataSource&, Field* field) {
      log_.push_back(field ? "*" + field->FieldName() : "*");
    });
    shadow_.Reset(ds);
  }
  // Hands back the events logged so far and starts an empty log, so each operation's events are
  // compared on their own.
  std::vector<std::string> Take() { return std::exchange(log_, {}); }
  void Check() { shadow_.Check(ds_); }
  int Seen(DataChange::Kind kind) const {
    auto it = kinds_.find(kind);
    return it == kinds_.end() ? 0 : it->second;
  }

 private:
  ClientDataSet& ds_;
  DataSource source_;
  Shadow shadow_;
  std::vector<std::string> log_;
  std::map<DataChange::Kind, int> kinds_;
};

// Roles in the order the provider delivers them: ID 3, 1, 2, 4.
void OpenRoles(MemoryProvider& provider, ClientDataSet& ds, const char* name = "dspRole") {
  testing::AddRoleTables(provider);
  // Refuses any row that is not a delete and whose second field's new value is "bad". The tests
  // use "bad" to make ApplyUpdates refuse a row.
  provider.table("dspRole").refuse = [](const DeltaRow& row) -> std::optional<std::string> {
    if (row.kind != UpdateKind::Delete && row.NewValue(1) == S("bad"))
      return "refused";
    return std::nullopt;
  };
  ds.SetRemoteServer(&provider);
  ds.SetProviderName(name);
  ds.Open();
}

// Leaves the dataset in edit state without posting, so the caller decides whether to post, cancel
// or go on.
void Set(ClientDataSet& ds, const char* field, Value value) {
  ds.Edit();
  ds.FieldByName(field).SetValue(std::move(value));
}

// The roles arrive as ID 3, 1, 2, 4, with the cursor on row 0. Each case runs on a fresh provider
// and dataset. The events of setup are checked on the shadow and then discarded, and only those of
// op are compared, exactly and in order.
TEST(DataChange, EachOperationReportsItsKindAndViewPositions) {
  struct Case {
    const char* what;
    std::function<void(ClientDataSet&)> setup;
    std::function<void(ClientDataSet&)> op;
    std::vector<std::string> events;
  };
  const auto none = [](ClientDataSet&) {};
  // "*" entries come from the coarse handler. Prior on the first row gives no event at all.
  const std::vector<Case> cases = {
      {"move", none, [](ClientDataSet& ds) { ds.Next(); }, {"cursor 1", "*"}},
      {"move nowhere", none, [](ClientDataSet& ds) { ds.Prior(); }, {}},
      {"locate", none, [](ClientDataSet& ds) { ds.Locate("ID", I(4)); }, {"cursor 3", "*"}},
      {"edit a field",
       none,
       [](ClientDataSet& ds) { Set(ds, "BEZ", S("x")); },
       {"state 0", "*", "field BEZ 0", "*BEZ"}},
      {"post in place",
       [](ClientDataSet& ds) {
         // Row 1 is edited and posted with no order or filter in force, so only that row changes,
         // in place.
         ds.Next();
         Set(ds, "BEZ", S("x"));
       },
       [](ClientDataSet& ds) { ds.Post(); },
       {"changed 1", "state 1", "*"}},
      {"post that re-sorts",
       [](ClientDataSet& ds) {
         // ID 1 is set to 9 and posted, so the row moves from 0 to the end at 3, is reported
         // changed at its new place and stays current.
         ds.SetIndexFieldNames("ID");  // 1 2 3 4
         ds.First();
         Set(ds, "ID", I(9));
       },
       [](ClientDataSet& ds) { ds.Post(); },
       {"move 0>3", "changed 3", "cursor 3", "state 3", "*"}},
      {"post that keeps its place in the order",
       [](ClientDataSet& ds) {
         // The last row, ID 4, becomes 9 and is still last, so no move is reported.
         ds.SetIndexFieldNames("ID");
         ds.Last();
         Set(ds, "ID", I(9));
       },
       [](ClientDataSet& ds) { ds.Post(); },
       {"changed 3", "state 3", "*"}},
      {"post that leaves the filter",
       [](ClientDataSet& ds) {
         // With the filter the view is 3 1 2. Row 1 (ID 1) posted as 7 no longer passes, so it
         // leaves the view and the cursor stays at 1, now on ID 2.
         ds.SetFilter("ID < 4");  // 3 1 2
         ds.SetFiltered(true);
         ds.Next();
         Set(ds, "ID", I(7));
       },
       [](ClientDataSet& ds) { ds.Post(); },
       {"delete 1", "cursor 1", "state 1", "*"}},
      {"insert",
       [](ClientDataSet& ds) { ds.Next(); },
       [](ClientDataSet& ds) { ds.Insert(); },
       {"insert 1", "cursor 1", "state 1", "*"}},
      {"append moves to the end first",
       none,
       [](ClientDataSet& ds) { ds.Append(); },
       {"cursor 3", "*", "insert 4", "cursor 4", "state 4", "*"}},
      {"cancel an insert",
       [](ClientDataSet& ds) {
         // Cancelling the row inserted at 1 removes it, and the cursor stays at 1 on the row that
         // followed it.
         ds.Next();
         ds.Insert();
         ds.FieldByName("ID").SetAsInteger(5);
       },
       [](ClientDataSet& ds) { ds.Cancel(); },
       {"delete 1", "cursor 1", "state 1", "*"}},
      {"cancel an edit",
       [](ClientDataSet& ds) { Set(ds, "BEZ", S("x")); },
       [](ClientDataSet& ds) { ds.Cancel(); },
       {"changed 0", "state 0", "*"}},
      {"post an insert into the order",
       [](ClientDataSet& ds) {
         // The row inserted at 0 with ID 9 belongs after 1 2 3 4, so posting moves it to position
         // 4 of five rows.
         ds.SetIndexFieldNames("ID");
         ds.First();
         ds.Insert();
         ds.FieldByName("ID").SetAsInteger(9);
       },
       [](ClientDataSet& ds) { ds.Post(); },
       {"move 0>4", "changed 4", "cursor 4", "state 4", "*"}},
      {"post an insert the filter hides",
       [](ClientDataSet& ds) {
         // Appended at 3 behind 3 1 2, the row with ID 8 fails the filter when posted, so it is
         // removed and the cursor clamps to the last row, 2.
         ds.SetFilter("ID < 4");
         ds.SetFiltered(true);
         ds.Append();
         ds.FieldByName("ID").SetAsInteger(8);
       },
       [](ClientDataSet& ds) { ds.Post(); },
       {"delete 3", "cursor 2", "state 2", "*"}},
      {"delete",
       [](ClientDataSet& ds) { ds.Next(); },
       [](ClientDataSet& ds) { ds.Delete(); },
       {"delete 1", "cursor 1", "*"}},
      {"delete the last row",
       [](ClientDataSet& ds) { ds.Last(); },
       [](ClientDataSet& ds) { ds.Delete(); },
       {"delete 3", "cursor 2", "*"}},
      {"delete while editing",
       [](ClientDataSet& ds) { Set(ds, "BEZ", S("x")); },
       [](ClientDataSet& ds) { ds.Delete(); },
       {"delete 0", "cursor 0", "state 0", "*"}},
      {"filter on",
       [](ClientDataSet& ds) { ds.SetFilter("ID < 3"); },
       [](ClientDataSet& ds) { ds.SetFiltered(true); },
       {"reset", "*"}},
      {"filter off",
       [](ClientDataSet& ds) {
         // Switching the filter on or off, changing the index and refreshing each rebuild the
         // view, and each is reported as one reset.
         ds.SetFilter("ID < 3");
         ds.SetFiltered(true);
       },
       [](ClientDataSet& ds) { ds.SetFiltered(false); },
       {"reset", "*"}},
      {"index change",
       none,
       [](ClientDataSet& ds) { ds.SetIndexFieldNames("BEZ"); },
       {"reset", "*"}},
      {"refresh", none, [](ClientDataSet& ds) { ds.Refresh(); }, {"reset", "*"}},
      {"cancel updates",
       [](ClientDataSet& ds) {
         // Row 0 is deleted and the row that is now at 0 is edited. CancelUpdates first cancels
         // the open edit (changed, state) and then reports the restored rows as a reset.
         ds.Delete();
         Set(ds, "BEZ", S("x"));
       },
       [](ClientDataSet& ds) { ds.CancelUpdates(); },
       {"changed 0", "state 0", "*", "reset", "*"}},
      {"cancel updates with nothing pending",
       none,
       [](ClientDataSet& ds) { ds.CancelUpdates(); },
       {}},
      {"apply: the accepted row becomes unmodified",
       [](ClientDataSet& ds) {
         // The accepted edit of row 1 becomes unmodified and is reported as changed. The deleted
         // last row is already out of the view, so settling it reports nothing.
         ds.Next();
         Set(ds, "BEZ", S("ok"));
         ds.Post();
         ds.Last();
         ds.Delete();
       },
       [](ClientDataSet& ds) { ds.ApplyUpdates(-1); },
       {"changed 1", "*"}},
      {"apply: a refused row stays modified",
       [](ClientDataSet& ds) {
         // Row 0 ("bad") is refused and keeps its status, so only row 1, whose edit is accepted,
         // is reported.
         Set(ds, "BEZ", S("bad"));
         ds.Post();
         ds.Next();
         Set(ds, "BEZ", S("ok"));
         ds.Post();
       },
       [](ClientDataSet& ds) { ds.ApplyUpdates(-1); },
       {"changed 1", "*"}},
      {"apply: a refused row that is dropped",
       [](ClientDataSet& ds) {
         // Dropping the refused appended row changes which rows the view holds, and that is
         // reported as a reset.
         ds.SetOnReconcileError([](ClientDataSet&, const ReconcileError&, ReconcileAction& action) {
           action = ReconcileAction::Drop;
         });
         ds.Append();
         ds.FieldByName("BEZ").SetAsString("bad");
         ds.Post();
       },
       [](ClientDataSet& ds) { ds.ApplyUpdates(-1); },
       {"reset", "*"}},
      {"apply posts a pending edit first",
       [](ClientDataSet& ds) { Set(ds, "BEZ", S("ok")); },
       [](ClientDataSet& ds) { ds.ApplyUpdates(-1); },
       {"changed 0", "state 0", "*", "changed 0", "*"}},
      {"close", none, [](ClientDataSet& ds) { ds.Close(); }, {"reset", "state -1", "*"}},
      {"open",
       [](ClientDataSet& ds) { ds.Close(); },
       [](ClientDataSet& ds) { ds.Open(); },
       {"reset", "state 0", "*"}},
      {"held back by DisableControls",
       [](ClientDataSet& ds) { ds.DisableControls(); },
       [](ClientDataSet& ds) {
         // Changes made between DisableControls and EnableControls are not reported one by one;
         // EnableControls reports a single reset.
         ds.Next();
         ds.Delete();
         ds.EnableControls();
       },
       {"reset", "*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryProvider provider;
    ClientDataSet ds;
    OpenRoles(provider, ds);
    Recorder recorder(ds);
    c.setup(ds);
    // Checking after setup also tests the setup's events before they are dropped.
    recorder.Check();
    recorder.Take();
    c.op(ds);
    EXPECT_EQ(recorder.Take(), c.events);
    recorder.Check();
  }
}

// A scripted random session over a table with an order, a filter and an apply that
// refuses some rows: after every operation the replayed events must give the view.
TEST(DataChange, ReplayingTheEventsAlwaysYieldsTheView) {
  // Twelve rows with IDs 1 to 12 and GRP cycling 0, 1, 2. The filter GRP <> 1 hides four of them
  // whenever filtering is on.
  MemoryProvider provider;
  auto& table = provider.AddTable(
      "dspItems", {Def("ID", FieldType::Int32, 0, kInKey | kInUpdate | kInWhere),
                   Def("NAME", FieldType::String, 20), Def("GRP", FieldType::Int32)});
  // The delivered rows use only the first four names, so "bad" enters only through edits made by
  // the script.
  const std::vector<std::string> names = {"ant", "bee", "cat", "dog", "bad"};
  for (int i = 0; i < 12; ++i)
    table.rows.push_back({I(i + 1), S(names[static_cast<std::size_t>(i % 4)]), I(i % 3)});
  table.refuse = [](const DeltaRow& row) -> std::optional<std::string> {
    if (row.kind != UpdateKind::Delete && row.NewValue(1) == S("bad"))
      return "refused";
    return std::nullopt;
  };
  ClientDataSet ds;
  ds.SetRemoteServer(&provider);
  ds.SetProviderName("dspItems");
  ds.SetFilter("GRP <> 1");
  ds.Open();
  Recorder recorder(ds);

  // A fixed seed makes a failing run repeat step by step, and the trace names the step and the op.
  std::mt19937 rng(20260911);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // Refused rows are dropped or left at random, so both outcomes are replayed.
  ds.SetOnReconcileError([&](ClientDataSet&, const ReconcileError&, ReconcileAction& action) {
    action = pick(2) ? ReconcileAction::Drop : ReconcileAction::Leave;
  });
  const std::vector<std::string> orders = {"", "ID", "NAME", "GRP;NAME", "NAME;ID"};
  std::int64_t next_id = 100;
  constexpr int kSteps = 2000;
  for (int step = 0; step < kSteps; ++step) {
    // There are twenty ops, and Post and Insert/Append each take two of them.
    const std::size_t op = pick(20);
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op));
    switch (op) {
      case 0:
        ds.First();
        break;
      case 1:
        ds.Next();
        break;
      case 2:
        ds.Prior();
        break;
      case 3:
        ds.Last();
        break;
      case 4:
        // The range includes 0 and RecordCount() + 1, positions outside the rows.
        ds.SetRecNo(static_cast<int>(pick(static_cast<std::size_t>(ds.RecordCount()) + 2)));
        break;
      case 5:
        // IDs 0 to 13, where 0 and 13 are never present and rows the script inserts (IDs from 100)
        // are never found either.
        ds.Locate("ID", I(static_cast<std::int64_t>(pick(14))));
        break;
      case 6:
        Set(ds, "GRP", I(static_cast<std::int64_t>(pick(3))));
        break;
      case 7:
        Set(ds, "NAME", S(names[pick(names.size())]));
        break;
      case 8:
      case 9:
        ds.Post();
        break;
      case 10:
        ds.Cancel();
        break;
      case 11:
      case 12:
        op == 11 ? ds.Insert() : ds.Append();
        // IDs from 100 up stay clear of the delivered 1 to 12. NAME is left unset, and the row
        // stays unposted for a later op.
        ds.FieldByName("ID").SetAsLargeInt(next_id++);
        ds.FieldByName("GRP").SetAsInteger(static_cast<int>(pick(3)));
        break;
      case 13:
        if (!ds.IsEmpty())
          ds.Delete();
        break;
      case 14:
        ds.SetFiltered(!ds.Filtered());
        break;
      case 15:
        ds.SetIndexFieldNames(orders[pick(orders.size())]);
        break;
      case 16:
        // CancelUpdates runs on one in four of these draws, so pending changes can build up
        // between the runs.
        if (pick(4) == 0)
          ds.CancelUpdates();
        break;
      case 17:
        ds.ApplyUpdates(-1);
        break;
      case 18:
        try {
          ds.Refresh();
        } catch (const DataSetError&) {
          // refused while changes are pending; nothing may have changed
        }
        break;
      case 19:
        ds.DisableControls();
        ds.Next();
        if (!ds.IsEmpty())
          ds.Delete();
        ds.EnableControls();
        break;
    }
    recorder.Check();
    // Stops at the first failing step, because later steps would build on a shadow that is already
    // wrong.
    if (::testing::Test::HasFailure())
      break;
  }
  // The script reached every kind of event, so the replay above tested each of them.
  using K = DataChange::Kind;
  for (K kind : {K::CursorMoved, K::FieldChanged, K::StateChanged, K::RowInserted, K::RowDeleted,
                 K::RowMoved, K::RowChanged, K::DataReset}) {
    EXPECT_GT(recorder.Seen(kind), 0) << static_cast<int>(kind);
  }
}

// A posted row is put in its place alone, the other rows staying put: that place must be
// the one a full rebuild of the view gives it, ties in the order kept in delivery order.
TEST(DataChange, APostedRowTakesThePlaceARebuildGivesIt) {
  MemoryProvider provider;
  auto& table = provider.AddTable(
      "dspItems", {Def("ID", FieldType::Int32, 0, kInKey | kInUpdate | kInWhere),
                   Def("NAME", FieldType::String, 20), Def("GRP", FieldType::Int32)});
  const std::vector<std::string> names = {"ant", "bee", "cat"};
  // i * 7 % 3 cycles 0, 1, 2, so the names go ant, bee, cat in turn. With three names and three
  // groups many rows tie in each order, which tests the rule that ties keep delivery order.
  for (int i = 0; i < 15; ++i)
    table.rows.push_back({I(i + 1), S(names[static_cast<std::size_t>(i * 7 % 3)]), I(i % 3)});
  ClientDataSet ds;
  ds.SetRemoteServer(&provider);
  ds.SetProviderName("dspItems");
  ds.SetFilter("GRP <> 1");
  ds.Open();

  std::mt19937 rng(7);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::vector<std::string> orders = {"", "NAME", "GRP;NAME", "NAME;GRP"};
  std::int64_t next_id = 100;
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // A new order and filter setting every 50 steps, so posts are placed under each of them.
    if (step % 50 == 0) {
      ds.SetIndexFieldNames(orders[pick(orders.size())]);
      ds.SetFiltered(pick(2) == 0);
    }
    // RecNo counts from 1, and the range reaches RecordCount() + 1, one past the last row.
    ds.SetRecNo(static_cast<int>(pick(static_cast<std::size_t>(ds.RecordCount()) + 1)) + 1);
    // An empty view cannot be edited, so in that case a row is always inserted; the new ID, from
    // 100 up, tells the posted row apart.
    if (pick(3) == 0 || ds.IsEmpty()) {
      pick(2) ? ds.Insert() : ds.Append();
      ds.FieldByName("ID").SetAsLargeInt(next_id++);
    } else {
      ds.Edit();
    }
    // Read before NAME and GRP change. An edited row keeps its ID, so this names the posted row in
    // both branches.
    const std::string posted = ds.FieldByName("ID").AsString();
    ds.FieldByName("NAME").SetAsString(names[pick(names.size())]);
    ds.FieldByName("GRP").SetAsInteger(static_cast<int>(pick(3)));
    ds.Post();
    const std::vector<std::string> placed = Column(ds, "ID");
    // The posted row stays current where the filter lets it be seen.
    if (std::find(placed.begin(), placed.end(), posted) != placed.end()) {
      ASSERT_EQ(ds.FieldByName("ID").AsString(), posted);
    }
    // Switching the filter off and on again builds the view from scratch.
    ds.SetFiltered(!ds.Filtered());
    ds.SetFiltered(!ds.Filtered());
    // The view built from scratch must list the IDs in the same order as the view the post
    // produced.
    ASSERT_EQ(Column(ds, "ID"), placed);
  }
}

// Dropping refused rows takes them out of the view while the handler runs; the handler
// and the caller must find the view and the current row whole.
TEST(DataChange, DroppedRowsLeaveTheViewAndTheCurrentRowValid) {
  MemoryProvider provider;
  ClientDataSet ds;
  OpenRoles(provider, ds);  // 3 1 2 4
  std::vector<std::vector<std::string>> seen;
  // Each call records the view as the handler sees it and then drops the row.
  ds.SetOnReconcileError([&](ClientDataSet& d, const ReconcileError&, ReconcileAction& action) {
    seen.push_back(testing::Column(d, "ID"));
    action = ReconcileAction::Drop;
  });
  for (int id : {5, 6}) {
    ds.Append();
    ds.FieldByName("ID").SetAsInteger(id);
    ds.FieldByName("BEZ").SetAsString("bad");
    ds.Post();
  }
  // In this test and the next, the return value equals the number of refused rows.
  EXPECT_EQ(ds.ApplyUpdates(-1), 2);
  using V = std::vector<std::string>;
  // The first call still sees both appended rows; the second sees only 6, since 5 was already
  // dropped.
  EXPECT_EQ(seen, (std::vector<V>{{"3", "1", "2", "4", "5", "6"}, {"3", "1", "2", "4", "6"}}));
  EXPECT_EQ(testing::Column(ds, "ID"), (V{"3", "1", "2", "4"}));
  EXPECT_EQ(ds.CurrentRow(), 3);  // the current row went: its place, clamped
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 4);
  EXPECT_EQ(ds.ChangeCount(), 0);
}

std::vector<std::string> Statuses(const ClientDataSet& ds) {
  std::vector<std::string> out;
  for (int row = 0; row < ds.RecordCount(); ++row)
    out.push_back(StatusName(ds.RowStatus(row)));
  return out;
}

TEST(DataChange, EveryRowOfTheViewTellsItsPendingChange) {
  MemoryProvider provider;
  ClientDataSet ds;
  OpenRoles(provider, ds);  // 3 1 2 4
  using V = std::vector<std::string>;
  EXPECT_EQ(Statuses(ds), (V{"U", "U", "U", "U"}));

  // Row 1 is ID 1. Its edit to "bad" is refused when the updates are applied below.
  ds.Next();
  Set(ds, "BEZ", S("bad"));
  EXPECT_EQ(Statuses(ds), (V{"U", "U", "U", "U"}));  // an edit counts once posted
  ds.Post();
  ds.Append();
  EXPECT_EQ(Statuses(ds), (V{"U", "M", "U", "U", "I"}));  // so does a row being inserted
  // The appended row gets ID 5 and no BEZ, so the apply accepts it.
  ds.FieldByName("ID").SetAsInteger(5);
  ds.Post();
  ds.First();
  ds.Delete();  // deleted rows leave the view; the others keep their status
  EXPECT_EQ(Statuses(ds), (V{"M", "U", "U", "I"}));
  ds.SetIndexFieldNames("ID");  // 1 2 4 5: the status follows the row
  EXPECT_EQ(Statuses(ds), (V{"M", "U", "U", "I"}));
  ds.SetIndexFieldNames("");

  // Edited back to what the provider delivered is unmodified again.
  ds.Locate("ID", I(2));
  // Locate found ID 2 at row 1 of 1 2 4 5, the delivery order without the deleted 3. Setting "x"
  // and posting makes the row modified.
  Set(ds, "BEZ", S("x"));
  ds.Post();
  EXPECT_EQ(Statuses(ds), (V{"M", "M", "U", "I"}));
  // The row turns back to "U" after this post, so "admin" is the value the provider delivered for
  // ID 2.
  Set(ds, "BEZ", S("admin"));
  ds.Post();
  EXPECT_EQ(Statuses(ds), (V{"M", "U", "U", "I"}));

  // The refused edit stays modified; the accepted insert and delete are settled.
  EXPECT_EQ(ds.ApplyUpdates(-1), 1);
  EXPECT_EQ(Statuses(ds), (V{"M", "U", "U", "U"}));
  // CancelUpdates discards the refused edit that is still pending, so every row is unmodified
  // again.
  ds.CancelUpdates();
  EXPECT_EQ(Statuses(ds), (V{"U", "U", "U", "U"}));
  // The view has four rows, so row 4 is out of range.
  EXPECT_THROW(ds.RowStatus(4), std::out_of_range);
}

TEST(DataChange, CurrentRowIsTheZeroBasedPositionInTheView) {
  MemoryProvider provider;
  ClientDataSet ds;
  EXPECT_EQ(ds.CurrentRow(), -1);  // closed
  OpenRoles(provider, ds);         // 3 1 2 4
  EXPECT_EQ(ds.CurrentRow(), 0);
  ds.Locate("ID", I(2));
  EXPECT_EQ(ds.CurrentRow(), 2);
  EXPECT_EQ(ds.CurrentRow(), ds.RecNo() - 1);
  ds.SetIndexFieldNames("ID");  // 1 2 3 4: the row stays current at its new place
  EXPECT_EQ(ds.CurrentRow(), 1);
  // Insert puts the new row at the current position, so it is current at 1.
  ds.Insert();
  EXPECT_EQ(ds.CurrentRow(), 1);
  ds.Cancel();
  ds.SetFilter("ID > 9");
  ds.SetFiltered(true);
  EXPECT_EQ(ds.CurrentRow(), -1);  // nothing visible
  ds.SetFiltered(false);
  ds.Last();
  EXPECT_EQ(ds.CurrentRow(), 3);
  ds.Close();
  EXPECT_EQ(ds.CurrentRow(), -1);
}

}  // namespace
}  // namespace tovra::dataset
