/*
 * Tests ClientDataSet against an in-memory provider: field lookup and conversion, write checks,
 * navigation and states, ordering, Locate and FindRows, provider params, persistent fields,
 * refresh, cancelling, snapshots and the rows as delivered. Most tests use a fixture that attaches
 * roles_ and rights_ to the provider's dspRole and dspRights tables without opening them, so each
 * test opens what it needs. The expectations rely on the tables AddRoleTables fills: dspRole
 * delivers IDs 3, 1, 2, 4 with BEZ Admin, Reader, admin, Writer, and ID 1 has a null COMMENT_.
 * Several operations post a pending edit or insert before they act.
 */
#include "dataset/client_dataset.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "memory_provider.h"
#include "test_tables.h"

namespace tovra::dataset {
namespace {

using testing::Column;
using testing::Def;
using testing::I;
using testing::MemoryProvider;
using testing::S;

class DataSetTest : public ::testing::Test {
 protected:
  // SetUp only attaches the datasets. Nothing is read from the provider until Open, which the
  // params test shows by counting get_records calls.
  void SetUp() override {
    testing::AddRoleTables(provider_);
    Attach(roles_, "dspRole");
    Attach(rights_, "dspRights");
  }
  void Attach(ClientDataSet& ds, const char* provider) {
    ds.SetRemoteServer(&provider_);
    ds.SetProviderName(provider);
  }
  MemoryProvider provider_;
  ClientDataSet roles_;
  ClientDataSet rights_;
};

TEST_F(DataSetTest, FieldsAreFoundByNameWithoutCaseAndByPosition) {
  roles_.Open();
  // Field 1 is BEZ, and FieldByName returns the same Field object whatever the case of the name.
  EXPECT_EQ(&roles_.FieldByName("bez"), &roles_.Fields(1));
  EXPECT_EQ(&roles_.FieldByName("Bez"), &roles_.FieldByName("BEZ"));
  // After Open the first delivered row is current: ID 3, BEZ Admin.
  EXPECT_EQ(roles_.Fields(0).AsInteger(), 3);
  EXPECT_EQ(roles_.Fields(1).AsString(), "Admin");
  // An unknown name throws, and so does position 3, one past the three fields.
  EXPECT_THROW(roles_.FieldByName("BEZEICHNUNG"), DataSetError);
  EXPECT_THROW(roles_.Fields(3), DataSetError);
}

TEST_F(DataSetTest, EmptyFieldsReadAsZeroAndEmptyText) {
  roles_.Open();
  roles_.Locate("ID", I(1));
  EXPECT_TRUE(roles_.FieldByName("COMMENT_").IsNull());
  // A null COMMENT_ reads as 0 and as empty text.
  EXPECT_EQ(roles_.FieldByName("COMMENT_").AsInteger(), 0);
  EXPECT_EQ(roles_.FieldByName("COMMENT_").AsString(), "");
  roles_.Locate("ID", I(4));
  EXPECT_EQ(roles_.FieldByName("COMMENT_").AsInteger(), 0);  // "" as well
  // A new row's integer field is empty until written.
  roles_.Append();
  EXPECT_EQ(roles_.FieldByName("ID").AsInteger(), 0);
  roles_.Cancel();
  // Text that is no number is an error, not 0.
  roles_.Locate("ID", I(3));
  // BEZ holds "Admin", which is not a number, so AsInteger throws.
  EXPECT_THROW(roles_.FieldByName("BEZ").AsInteger(), DataSetError);
  // An empty dataset reads empty.
  rights_.Open();
  rights_.First();
  // The count is read once, because it drops with each Delete. The loop deletes as many times as
  // there were rows.
  for (int rows = rights_.RecordCount(); rows > 0; --rows)
    rights_.Delete();
  ASSERT_TRUE(rights_.IsEmpty());
  // With no rows left, a field still reads as 0 instead of throwing.
  EXPECT_EQ(rights_.FieldByName("ID").AsInteger(), 0);
}

TEST_F(DataSetTest, WritesAreCheckedAgainstTheField) {
  roles_.Open();
  EXPECT_THROW(roles_.FieldByName("BEZ").SetAsString("x"), DataSetError);  // not editing
  roles_.Edit();
  // An integer field rejects text that is not wholly a number.
  EXPECT_THROW(roles_.FieldByName("ID").SetAsString("12x"), DataSetError);
  // BEZ holds 40 characters: 41 throw and 40 pass. "Ärger" counts as 5 characters, though in UTF-8
  // it takes 6 bytes.
  EXPECT_THROW(roles_.FieldByName("BEZ").SetAsString(std::string(41, 'a')), DataSetError);
  roles_.FieldByName("BEZ").SetAsString(std::string(40, 'a'));
  roles_.FieldByName("BEZ").SetAsString("Ärger");  // characters, not bytes, count
  roles_.FieldByName("ID").SetAsString("7");
  EXPECT_EQ(roles_.FieldByName("ID").AsInteger(), 7);
  // An integer written to a string field reads back as its text.
  roles_.FieldByName("BEZ").SetAsInteger(12);
  EXPECT_EQ(roles_.FieldByName("BEZ").AsString(), "12");
  // Cancel drops the whole edit, so ID reads 3 again.
  roles_.Cancel();
  EXPECT_EQ(roles_.FieldByName("ID").AsInteger(), 3);

  // Read-only at run time, and writable again.
  Field& bez = roles_.FieldByName("BEZ");
  // A read-only field rejects writes even in Edit. Clearing the flag allows them within the same
  // edit.
  bez.SetReadOnly(true);
  roles_.Edit();
  EXPECT_THROW(bez.SetAsString("x"), DataSetError);
  bez.SetReadOnly(false);
  bez.SetAsString("x");
  roles_.Post();
  EXPECT_EQ(bez.AsString(), "x");

  // A read-only dataset refuses every way into a change: Edit, Delete and Append all throw.
  roles_.SetReadOnly(true);
  EXPECT_THROW(roles_.Edit(), DataSetError);
  EXPECT_THROW(roles_.Delete(), DataSetError);
  EXPECT_THROW(roles_.Append(), DataSetError);
}

TEST_F(DataSetTest, RequiredFieldsMustHaveAValue) {
  ClientDataSet ds;
  FieldDef name = Def("USERNAME", FieldType::String, 40);
  name.required = true;
  ds.AddField(name);
  // AddField followed by CreateDataSet gives an open, empty dataset with no provider.
  ds.CreateDataSet();
  ds.Append();
  // Post throws while the required field is empty, and the dataset stays in Insert, so the row can
  // still be filled and posted.
  EXPECT_THROW(ds.Post(), DataSetError);
  EXPECT_EQ(ds.State(), DataSetState::Insert);
  ds.FieldByName("username").SetAsString("anna");
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 1);
}

TEST_F(DataSetTest, NavigationAndState) {
  roles_.Open();
  EXPECT_EQ(roles_.State(), DataSetState::Browse);
  // Right after Open, Bof is set on the first row.
  EXPECT_TRUE(roles_.Bof());
  EXPECT_EQ(Column(roles_, "ID"), (std::vector<std::string>{"3", "1", "2", "4"}));
  std::vector<int> forward;
  for (roles_.First(); !roles_.Eof(); roles_.Next())
    forward.push_back(roles_.Fields(0).AsInteger());
  EXPECT_EQ(forward, (std::vector<int>{3, 1, 2, 4}));
  EXPECT_EQ(roles_.Fields(0).AsInteger(), 4);  // stays on the last row
  std::vector<int> backward;
  // Last, then Prior until Bof, visits the rows in reverse.
  for (roles_.Last(); !roles_.Bof(); roles_.Prior())
    backward.push_back(roles_.Fields(0).AsInteger());
  EXPECT_EQ(backward, (std::vector<int>{4, 2, 1, 3}));

  roles_.Edit();
  EXPECT_EQ(roles_.State(), DataSetState::Edit);
  roles_.Cancel();
  roles_.Insert();
  EXPECT_EQ(roles_.State(), DataSetState::Insert);
  EXPECT_EQ(roles_.RecNo(), 1);  // before the current row
  roles_.Next();                 // untouched: dropped, not posted
  EXPECT_EQ(roles_.State(), DataSetState::Browse);
  // The dropped insert leaves neither a row nor a change.
  EXPECT_EQ(roles_.RecordCount(), 4);
  EXPECT_EQ(roles_.ChangeCount(), 0);

  roles_.Close();
  EXPECT_FALSE(roles_.Active());
  EXPECT_EQ(roles_.FieldCount(), 0);  // fields came from the provider
  // Navigation on a closed dataset throws.
  EXPECT_THROW(roles_.First(), DataSetError);
}

TEST_F(DataSetTest, IndexFieldNamesOrdersStablyAndPostsFirst) {
  rights_.Open();
  rights_.SetIndexFieldNames("ROLE_ID");
  // Equal keys keep the provider's order.
  EXPECT_EQ(Column(rights_, "ID"), (std::vector<std::string>{"12", "13", "14", "10", "11"}));
  // QVB_ID orders first, ROLE_ID breaks ties, and rows still tied keep the provider's order.
  rights_.SetIndexFieldNames("QVB_ID;ROLE_ID");
  EXPECT_EQ(Column(rights_, "ID"), (std::vector<std::string>{"12", "14", "10", "13", "11"}));
  // One unknown field in the list makes the whole call throw.
  EXPECT_THROW(rights_.SetIndexFieldNames("QVB_ID;NOPE"), DataSetError);

  // The way link rows get their number: order by ID, take the last, add one.
  rights_.Append();
  rights_.FieldByName("QVB_ID").SetAsInteger(1);
  rights_.FieldByName("ROLE_ID").SetAsInteger(4);
  // ID 0 sorts before every delivered ID, so the new row comes first and 14, the highest, stays
  // last.
  rights_.FieldByName("ID").SetAsInteger(0);
  rights_.SetIndexFieldNames("ID");  // posts the pending insert
  EXPECT_EQ(rights_.State(), DataSetState::Browse);
  EXPECT_EQ(rights_.ChangeCount(), 1);
  rights_.Last();
  EXPECT_EQ(rights_.FieldByName("ID").AsInteger(), 14);
  rights_.First();
  EXPECT_EQ(rights_.FieldByName("ID").AsInteger(), 0);
  EXPECT_EQ(rights_.IndexFieldNames(), "ID");

  // A current row keeps being current when the order changes.
  rights_.Locate("ID", I(13));
  rights_.SetIndexFieldNames("QVB_ID");
  EXPECT_EQ(rights_.FieldByName("ID").AsInteger(), 13);
}

TEST_F(DataSetTest, LocateFindsTheFirstMatchInOrderUnderTheFilter) {
  roles_.Open();
  rights_.Open();
  struct Case {
    const char* what;
    ClientDataSet* ds;
    const char* index;
    const char* filter;
    const char* fields;
    std::vector<Value> values;
    LocateOptions options;
    int expected_id;  // 0: no match, the row stays
  };
  // BEZ differs only in case between ID 3 "Admin" and ID 2 "admin". So these cases tell exact
  // matching from case-insensitive matching, natural order (3 first) from ID order (2 first), and
  // show what the filter hides.
  const std::vector<Case> cases = {
      {"exact", &roles_, "", "", "BEZ", {S("admin")}, LocateOptions::None, 2},
      {"case matters", &roles_, "", "", "BEZ", {S("ADMIN")}, LocateOptions::None, 0},
      {"case ignored, first in natural order",
       &roles_,
       "",
       "",
       "BEZ",
       {S("ADMIN")},
       LocateOptions::CaseInsensitive,
       3},
      {"case ignored, first in ID order",
       &roles_,
       "ID",
       "",
       "BEZ",
       {S("ADMIN")},
       LocateOptions::CaseInsensitive,
       2},
      {"whole value only", &roles_, "", "", "BEZ", {S("Adm")}, LocateOptions::None, 0},
      {"hidden by the filter", &roles_, "", "ID <> 2", "bez", {S("admin")}, LocateOptions::None, 0},
      {"first visible under the filter",
       &roles_,
       "",
       "ID <> 3",
       "BEZ",
       {S("ADMIN")},
       LocateOptions::CaseInsensitive,
       2},
      {"integer field, text value", &roles_, "", "", "ID", {S("4")}, LocateOptions::None, 4},
      {"integer field, value no number",
       &roles_,
       "",
       "",
       "ID",
       {S("four")},
       LocateOptions::None,
       0},
      {"null value", &roles_, "", "", "COMMENT_", {Value{}}, LocateOptions::None, 1},
      {"two fields", &rights_, "", "", "QVB_ID;ROLE_ID", {I(2), I(3)}, LocateOptions::None, 11},
      {"two fields, other order",
       &rights_,
       "",
       "",
       "ROLE_ID;QVB_ID",
       {I(2), I(1)},
       LocateOptions::None,
       14},
      {"two fields, no pair",
       &rights_,
       "",
       "",
       "QVB_ID;ROLE_ID",
       {I(2), I(1)},
       LocateOptions::None,
       0},
      {"one of many, in order", &rights_, "ID", "", "ROLE_ID", {I(3)}, LocateOptions::None, 10},
      {"one of many, by database",
       &rights_,
       "QVB_ID",
       "",
       "ROLE_ID",
       {I(2)},
       LocateOptions::None,
       14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ClientDataSet& ds = *c.ds;
    // The filter is switched off while the index and filter text change, then on again, so each
    // case sees only its own view.
    ds.SetFiltered(false);
    ds.SetIndexFieldNames(c.index);
    ds.SetFilter(c.filter);
    ds.SetFiltered(true);
    // Starting from the last row, so a failed Locate can be seen to leave the row in place.
    ds.Last();
    const int before = ds.FieldByName("ID").AsInteger();
    // Every match, without moving: the first is the one Locate makes current.
    const std::vector<int> rows = ds.FindRows(c.fields, c.values, c.options);
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), before);
    // FindRows returns view row numbers, and returns none exactly when the case expects no match.
    ASSERT_EQ(rows.empty(), c.expected_id == 0);
    if (!rows.empty()) {
      EXPECT_EQ(std::get<std::int64_t>(ds.ValueAt(rows.front(), ds.FieldByName("ID").Index())),
                c.expected_id);
    }
    // Locate agrees with FindRows: it moves to the first match or stays where it was.
    const bool found = ds.Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.expected_id != 0);
    EXPECT_EQ(ds.FieldByName("ID").AsInteger(), found ? c.expected_id : before);
  }
  // Two fields with only one value throw, in Locate and in FindRows alike.
  EXPECT_THROW(rights_.Locate("QVB_ID;ROLE_ID", I(1)), DataSetError);
  EXPECT_THROW(rights_.FindRows("QVB_ID;ROLE_ID", I(1)), DataSetError);

  // All of the matches, in the view's order, and only visible ones.
  rights_.SetFiltered(false);
  rights_.SetIndexFieldNames("QVB_ID");
  rights_.SetFilter("ID <> 10");
  rights_.SetFiltered(true);
  std::vector<int> expected;
  const int role = rights_.FieldByName("ROLE_ID").Index();
  // The expected rows come from scanning the filtered, ordered view, so FindRows must return view
  // positions in view order.
  for (int row = 0; row < rights_.RecordCount(); ++row) {
    if (std::get<std::int64_t>(rights_.ValueAt(row, role)) == 3) {
      expected.push_back(row);
    }
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(rights_.FindRows("ROLE_ID", I(3)), expected);
}

TEST(LocateCase, IgnoringCaseCoversLettersBeyondAscii) {
  DataPacket packet;
  packet.fields = {Def("USERNAME", FieldType::String, 40)};
  // Case beyond ASCII: German umlauts, an accented French capital, Cyrillic, and a multiplication
  // sign, which has no case.
  packet.rows = {{S("Jörg Müller")}, {S("ÉLODIE")}, {S("Светлана")}, {S("x×y")}};
  ClientDataSet users;
  users.LoadFromPacket(std::move(packet));
  struct Case {
    const char* name;
    LocateOptions options;
    int rec_no;  // 0: no match
  };
  const std::vector<Case> cases = {
      {"JÖRG MÜLLER", LocateOptions::CaseInsensitive, 1},
      {"jörg müller", LocateOptions::None, 0},
      {"élodie", LocateOptions::CaseInsensitive, 2},
      {"СВЕТЛАНА", LocateOptions::CaseInsensitive, 3},
      {"X×Y", LocateOptions::CaseInsensitive, 4},
      {"Jorg Muller", LocateOptions::CaseInsensitive, 0},  // accents are not ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts at row 1 and RecNo counts from 1, so a miss leaves RecNo at 1.
    users.First();
    EXPECT_EQ(users.Locate("USERNAME", S(c.name), c.options), c.rec_no != 0);
    EXPECT_EQ(users.RecNo(), c.rec_no != 0 ? c.rec_no : 1);
  }
}

TEST_F(DataSetTest, LocateFollowsEditsInsertsAndDeletes) {
  roles_.Open();
  ASSERT_TRUE(roles_.Locate("BEZ", S("Reader")));  // builds the index
  roles_.Edit();
  roles_.FieldByName("BEZ").SetAsString("Viewer");
  roles_.Post();
  // After the posted rename the old value is no longer found and the new one is, so the locate
  // index follows edits.
  EXPECT_FALSE(roles_.Locate("BEZ", S("Reader")));
  EXPECT_TRUE(roles_.Locate("BEZ", S("Viewer")));

  roles_.Append();
  roles_.FieldByName("ID").SetAsInteger(5);
  roles_.FieldByName("BEZ").SetAsString("Auditor");
  EXPECT_TRUE(roles_.Locate("BEZ", S("Auditor")));  // posts first
  EXPECT_EQ(roles_.FieldByName("ID").AsInteger(), 5);
  // Delete removes the current row, the one Locate just found.
  roles_.Delete();
  EXPECT_FALSE(roles_.Locate("BEZ", S("Auditor")));

  // The rows of one role removed the way the roles page does it.
  rights_.Open();
  int removed = 0;
  // Locate, then Delete, until nothing matches removes every row with ROLE_ID 3: two of the five.
  while (rights_.Locate("ROLE_ID", I(3))) {
    rights_.Delete();
    ++removed;
  }
  EXPECT_EQ(removed, 2);
  EXPECT_EQ(rights_.RecordCount(), 3);
}

TEST_F(DataSetTest, ParamsGoToTheProviderWhenOpening) {
  auto& members = provider_.AddTable(
      "dspUser4Role", {Def("USERNAME", FieldType::String, 40), Def("NAME", FieldType::String, 40),
                       Def("ROLE_ID", FieldType::Int32)});
  members.rows = {
      {S("anna"), S("Anna A"), I(1)}, {S("bob"), S("Bob B"), I(2)}, {S("carl"), Value{}, I(2)}};
  // The provider keeps a row only if exactly one param arrives and it equals the row's ROLE_ID, so
  // the rows opened show which value reached it.
  members.select = [](const std::vector<Value>& row, const std::vector<Param>& params) {
    return params.size() == 1 && row[2] == params[0].value;
  };
  ClientDataSet ds;
  Attach(ds, "dspUser4Role");
  FieldDef user = Def("USERNAME", FieldType::String, 40);
  user.required = true;
  ds.AddField(user);
  ds.AddField(Def("NAME", FieldType::String, 40));
  ds.Params().CreateParam(FieldType::Int32, "AROLE", I(0));
  // Param names are matched without regard to case.
  EXPECT_EQ(ds.Params().ParamByName("arole").AsInteger(), 0);
  EXPECT_EQ(provider_.get_records_calls, 0);  // nothing is asked before opening

  ds.Params().ParamByName("AROLE").SetAsInteger(2);
  ds.Open();
  ASSERT_EQ(provider_.last_params.size(), 1u);
  EXPECT_EQ(provider_.last_params[0].name, "AROLE");
  EXPECT_EQ(provider_.last_params[0].value, I(2));
  EXPECT_EQ(Column(ds, "USERNAME"), (std::vector<std::string>{"bob", "carl"}));
  EXPECT_EQ(ds.FieldCount(), 2);  // only the declared fields

  ds.Close();
  // Close, change the param and Open again asks the provider once more with the new value.
  ds.Params().ParamByName("AROLE").SetAsInteger(1);
  ds.Open();
  EXPECT_EQ(Column(ds, "USERNAME"), (std::vector<std::string>{"anna"}));
  EXPECT_EQ(ds.FieldCount(), 2);
  // An integer param rejects text that is no number.
  EXPECT_THROW(ds.Params().ParamByName("AROLE").SetAsString("x"), DataSetError);
}

TEST_F(DataSetTest, PersistentFieldsAreCheckedAgainstTheProvider) {
  ClientDataSet wrong_type;
  Attach(wrong_type, "dspRole");
  // A persistent field whose type differs from the provider's makes Open throw with the field's
  // name, and the dataset stays closed.
  wrong_type.AddField(Def("BEZ", FieldType::Int32));
  try {
    wrong_type.Open();
    ADD_FAILURE() << "opened";
  } catch (const DataSetError& e) {
    EXPECT_NE(std::string(e.what()).find("BEZ"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(wrong_type.Active());

  ClientDataSet missing;
  Attach(missing, "dspRole");
  // A persistent field the provider does not have also makes Open throw.
  missing.AddField(Def("NAME", FieldType::String, 120));
  EXPECT_THROW(missing.Open(), DataSetError);

  ClientDataSet reordered;
  Attach(reordered, "dspRole");
  // Persistent fields are matched by name without regard to case, and their own order sets the
  // positions, so Fields(0) is BEZ.
  reordered.AddField(Def("bez", FieldType::String, 40));
  reordered.AddField(Def("id", FieldType::Int32));
  reordered.Open();
  EXPECT_EQ(reordered.Fields(0).AsString(), "Admin");
  EXPECT_EQ(reordered.Fields(1).AsInteger(), 3);
  // No field can be added once the dataset is open.
  EXPECT_THROW(reordered.AddField(Def("X", FieldType::Int32)), DataSetError);
}

TEST_F(DataSetTest, OpenErrorsReachTheCallerAndTheDatasetStaysClosed) {
  // The next provider request fails with this text, and Open passes the message on unchanged.
  provider_.fail_next = "Connection refused";
  try {
    roles_.Open();
    ADD_FAILURE() << "opened";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Connection refused");
  }
  EXPECT_FALSE(roles_.Active());
  // The failure does not last: the next Open succeeds.
  roles_.Open();
  EXPECT_EQ(roles_.RecordCount(), 4);

  ClientDataSet unconnected;
  // Opening with no remote server set throws.
  EXPECT_THROW(unconnected.Open(), DataSetError);
}

TEST_F(DataSetTest, RefreshRereadsAndKeepsTheCurrentRowByKey) {
  roles_.Open();
  roles_.Locate("ID", I(2));
  auto& table = provider_.table("dspRole");
  // A new row in front shifts the others by one. Delivered order becomes 9, 3, 1, 2, 4, so index 3
  // is now ID 2.
  table.rows.insert(table.rows.begin(), {I(9), S("Guest"), Value{}});
  table.rows[3][1] = S("admins");  // ID 2 renamed on the server
  roles_.Refresh();
  EXPECT_EQ(roles_.RecordCount(), 5);
  // The current row is found again by its ID, not by its position.
  EXPECT_EQ(roles_.FieldByName("ID").AsInteger(), 2);
  EXPECT_EQ(roles_.FieldByName("BEZ").AsString(), "admins");
  EXPECT_TRUE(roles_.Locate("BEZ", S("Guest")));  // the locate index follows the new rows

  // A failed refresh loses nothing.
  provider_.fail_next = "timed out";
  EXPECT_THROW(roles_.Refresh(), std::exception);
  EXPECT_EQ(roles_.RecordCount(), 5);
  // After the failed refresh the current row is still Guest, where the last Locate left it.
  EXPECT_EQ(roles_.FieldByName("BEZ").AsString(), "Guest");
}

TEST_F(DataSetTest, RefreshIsRefusedWhileChangesArePending) {
  roles_.Open();
  roles_.Edit();
  roles_.FieldByName("COMMENT_").SetAsString("changed");
  // Calls are counted first, to show that the refused Refresh never reached the provider.
  const int calls = provider_.get_records_calls;
  try {
    roles_.Refresh();  // posts the edit, then refuses
    ADD_FAILURE() << "refreshed";
  } catch (const DataSetError& e) {
    EXPECT_NE(std::string(e.what()).find("not been applied"), std::string::npos) << e.what();
  }
  EXPECT_EQ(provider_.get_records_calls, calls);
  // The edit Refresh posted stays as the one pending change.
  EXPECT_EQ(roles_.FieldByName("COMMENT_").AsString(), "changed");
  EXPECT_EQ(roles_.ChangeCount(), 1);
}

TEST_F(DataSetTest, CancelUpdatesRestoresWhatTheProviderDelivered) {
  roles_.Open();
  roles_.Locate("ID", I(1));
  roles_.Edit();
  roles_.FieldByName("BEZ").SetAsString("Viewer");
  roles_.Post();
  roles_.Locate("ID", I(2));
  roles_.Delete();
  roles_.Append();
  roles_.FieldByName("ID").SetAsInteger(5);
  roles_.Post();
  roles_.Locate("ID", I(4));
  roles_.Edit();
  roles_.FieldByName("BEZ").SetAsString("pending");  // not posted

  // CancelUpdates drops the unposted edit together with the three posted changes, and the
  // delivered rows return in their delivered order.
  roles_.CancelUpdates();
  EXPECT_EQ(roles_.ChangeCount(), 0);
  EXPECT_EQ(roles_.State(), DataSetState::Browse);
  EXPECT_EQ(Column(roles_, "ID"), (std::vector<std::string>{"3", "1", "2", "4"}));
  EXPECT_EQ(Column(roles_, "BEZ"),
            (std::vector<std::string>{"Admin", "Reader", "admin", "Writer"}));
  EXPECT_TRUE(roles_.Locate("BEZ", S("Reader")));
  EXPECT_FALSE(roles_.Locate("BEZ", S("Viewer")));
  roles_.Refresh();  // allowed again
}

TEST_F(DataSetTest, ARestoredSnapshotUndoesASendAndTheSameChangesGoAgain) {
  roles_.Open();
  roles_.Locate("ID", I(1));
  roles_.Edit();
  roles_.FieldByName("BEZ").SetAsString("Viewer");
  roles_.Post();
  roles_.Locate("ID", I(2));
  roles_.Delete();
  roles_.Append();
  roles_.FieldByName("ID").SetAsInteger(5);
  roles_.FieldByName("BEZ").SetAsString("Auditor");  // posted by the snapshot
  const std::vector<std::string> ids_before = Column(roles_, "ID");
  const std::vector<std::string> names_before = Column(roles_, "BEZ");

  // TakeSnapshot posts the pending insert first, which is why the state is Browse and three
  // changes are held.
  DataSetSnapshot snapshot = roles_.TakeSnapshot();
  EXPECT_EQ(roles_.State(), DataSetState::Browse);
  EXPECT_EQ(snapshot.ChangeCount(), 3);
  // The first delta is kept for comparison. Sending, refreshing and one more edit then move the
  // dataset away from the snapshot.
  const Delta first = roles_.GetDelta();
  ASSERT_EQ(roles_.ApplyUpdates(0), 0);
  roles_.Refresh();
  ASSERT_EQ(roles_.ChangeCount(), 0);
  roles_.First();
  roles_.Edit();
  roles_.FieldByName("COMMENT_").SetAsString("edited after the send");
  roles_.Post();

  // The provider's side was undone (a rolled-back transaction); the dataset goes back too.
  roles_.RestoreSnapshot(snapshot);
  EXPECT_EQ(roles_.ChangeCount(), 3);
  EXPECT_EQ(Column(roles_, "ID"), ids_before);
  EXPECT_EQ(Column(roles_, "BEZ"), names_before);
  EXPECT_EQ(roles_.FieldByName("ID").AsInteger(), 5);  // the row current when it was taken
  EXPECT_TRUE(roles_.Locate("BEZ", S("Viewer")));      // locate indexes follow the rows
  EXPECT_FALSE(roles_.Locate("ID", I(2)));
  // The delta rebuilt from the restored log matches the first one row by row in kind, new values
  // and originals, so the same changes can go again.
  const Delta again = roles_.GetDelta();
  ASSERT_EQ(again.rows.size(), first.rows.size());
  for (std::size_t i = 0; i < again.rows.size(); ++i) {
    EXPECT_EQ(again.rows[i].kind, first.rows[i].kind);
    EXPECT_EQ(again.rows[i].new_values, first.rows[i].new_values);
    EXPECT_EQ(again.rows[i].original, first.rows[i].original);
  }

  // The restored log keeps the deleted row for an undo, and a snapshot can be used twice.
  roles_.CancelUpdates();
  EXPECT_EQ(Column(roles_, "BEZ"),
            (std::vector<std::string>{"Admin", "Reader", "admin", "Writer"}));
  roles_.RestoreSnapshot(snapshot);
  EXPECT_EQ(roles_.ChangeCount(), 3);
  // A default-constructed snapshot is refused.
  EXPECT_THROW(roles_.RestoreSnapshot(DataSetSnapshot{}), DataSetError);
}

TEST_F(DataSetTest, DeliveredRowsAreWhatTheProviderHoldsWhateverIsPending) {
  // Delivered rows as sorted "ID:BEZ" strings, so the comparison ignores order.
  const auto delivered = [this] {
    std::vector<std::string> rows;
    roles_.ForEachDeliveredRow([&rows](const std::vector<Value>& values) {
      rows.push_back(testing::Text(values[0]) + ":" + testing::Text(values[1]));
    });
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  roles_.Open();
  const std::vector<std::string> as_read = {"1:Reader", "2:admin", "3:Admin", "4:Writer"};
  EXPECT_EQ(delivered(), as_read);

  roles_.SetFilter("ID > 2");
  roles_.SetFiltered(true);  // hides rows from the view, not from the provider's rows
  roles_.Locate("ID", I(3));
  roles_.Edit();
  roles_.FieldByName("BEZ").SetAsString("Administrator");
  roles_.Post();
  roles_.Locate("ID", I(4));
  roles_.Delete();
  roles_.Append();
  roles_.FieldByName("ID").SetAsInteger(5);
  roles_.Post();
  roles_.Append();  // being inserted, not posted
  roles_.FieldByName("ID").SetAsInteger(6);
  // The edit, the delete, the posted insert and the unposted one all leave the delivered rows as
  // they were read.
  EXPECT_EQ(delivered(), as_read);

  roles_.Cancel();
  ASSERT_EQ(roles_.ApplyUpdates(0), 0);
  // After Cancel drops the unposted insert and the changes are applied, the delivered rows take
  // them on: ID 3 renamed, ID 4 gone, and ID 5 added with a null BEZ, which Text shows as "null".
  EXPECT_EQ(delivered(),
            (std::vector<std::string>{"1:Reader", "2:admin", "3:Administrator", "5:null"}));
}

}  // namespace
}  // namespace tovra::dataset
