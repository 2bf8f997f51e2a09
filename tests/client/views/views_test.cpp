// The role lines and the Rights page over a data module whose datasets hold fixed rows: what
// a line says, which role a tick or a press reaches, and what is refused.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <tuple>

#include "client/views/overview/effective_rights.h"
#include "client/views/rights/rights_page.h"
#include "client/views/role_lines.h"
#include "client/views/roles/roles_page.h"
#include "client/views/users/users_page.h"
#include "gui_test_support.h"

namespace tovra::client::views {
namespace {

using dataset::FieldDef;
using dataset::FieldType;
using dataset::Value;
using server::RoleLine;
using ::testing::ElementsAre;

const auto* const kQt = ::testing::AddGlobalTestEnvironment(new testing_support::QtEnvironment);

Value I(std::int64_t v) {
  return Value{v};
}
Value S(std::string v) {
  return Value{std::move(v)};
}

FieldDef Int(std::string name) {
  FieldDef def;
  def.name = std::move(name);
  def.type = FieldType::Int32;
  return def;
}
FieldDef Text(std::string name) {
  FieldDef def;
  def.name = std::move(name);
  def.type = FieldType::String;
  def.size = 40;
  return def;
}

void Load(dataset::ClientDataSet& dataset, std::vector<FieldDef> fields,
          std::vector<std::vector<Value>> rows) {
  dataset.LoadFromPacket(dataset::DataPacket{std::move(fields), std::move(rows)});
}

// A data module whose datasets are filled in the test, and the window's part of the host.
class Host : public PageHost {
 public:
  server::TfrmDmUMClient& DataModule() override { return dm; }
  server::MainWindowFields& Fields() override { return fields; }
  void EnableUndoButtons() override { ++undo_enabled; }
  void CopyRoleLines() override { ++lines_copied; }
  void RunHandler(const std::function<void()>& handler) override { handler(); }

  server::TfrmDmUMClient dm;
  server::MainWindowFields fields;
  int undo_enabled = 0;
  int lines_copied = 0;
};

class ViewsTest : public ::testing::Test {
 protected:
  ViewsTest() {
    // Two roles of one name (two new ones), a name with blanks, a role with only deny.
    Load(host_.dm.cdsRole, {Int("ID"), Text("BEZ"), Text("COMMENT_")},
         {{I(1), S("Readers"), Value{}},
          {I(2), S("Sales office"), Value{}},
          {I(3), S("NEWROLE"), Value{}},
          {I(4), S("NEWROLE"), Value{}},
          {I(5), S("Locked out"), Value{}}});
    Load(host_.dm.cdsPrivileg, {Int("ID"), Text("BEZ")},
         {{I(1), S("Deny")},
          {I(2), S("ReadOnly")},
          {I(3), S("ReadWrite")},
          {I(4), S("ReadWriteStructure")}});
    // Role 2: two levels above deny, the later link (not the higher level) names it.
    Load(host_.dm.cdsPrivilegs, {Int("ID"), Int("ROLE_ID"), Int("PRIVILEG_ID")},
         {{I(1), I(1), I(2)},
          {I(2), I(2), I(4)},
          {I(3), I(2), I(3)},
          {I(4), I(5), I(1)},
          {I(5), I(4), I(2)}});
    Load(host_.dm.cdsCatalogue, {Int("ID"), Text("NAME"), Text("COMMENT_"), Text("FILTER_SQL")},
         {{I(10), S("Archive"), Value{}, Value{}}, {I(20), S("Sales"), Value{}, Value{}}});
    Load(host_.dm.cdsRights, {Int("ID"), Int("QVB_ID"), Int("ROLE_ID")},
         {{I(7), I(10), I(1)}, {I(8), I(10), I(4)}, {I(9), I(20), I(2)}});
  }

  std::vector<widgets::CheckItem> Items() {
    std::vector<widgets::CheckItem> items;
    for (const RoleLine& line : host_.fields.FRoleItems) {
      items.push_back({QString::fromStdString(line.text), line.role_id});
    }
    return items;
  }

  std::vector<bool> Checks(widgets::TabCheckList* list) {
    std::vector<bool> checks;
    for (int i = 0; i < list->Count(); ++i) {
      checks.push_back(list->Checked(i));
    }
    return checks;
  }

  // What the user's click on the box leaves for the handler: the item current, toggled.
  void Toggle(RightsPage& page, int index) {
    page.cbxRights->SetItemIndex(index);
    page.cbxRights->SetChecked(index, !page.cbxRights->Checked(index));
    page.cbxRightsClickCheck();
  }

  Host host_;
};

TEST_F(ViewsTest, RoleLinesNameTheLastLevelAboveDenyAndCarryTheRoleId) {
  host_.dm.cdsPrivilegs.SetFilter("ROLE_ID = 99");
  FillRoleList(host_.dm, host_.fields.FRoleItems);
  EXPECT_THAT(host_.fields.FRoleItems,
              ElementsAre(RoleLine{"Readers\tReadOnly", 1}, RoleLine{"Sales office\tReadWrite", 2},
                          RoleLine{"NEWROLE", 3}, RoleLine{"NEWROLE\tReadOnly", 4},
                          RoleLine{"Locked out", 5}));
  EXPECT_EQ(RoleNameOf("Sales office\tReadWrite"), "Sales office");
  // The state a walk role by role leaves: the last role current, the links unfiltered.
  EXPECT_EQ(host_.dm.cdsRole.FieldByName("ID").AsInteger(), 5);
  EXPECT_FALSE(host_.dm.cdsPrivilegs.Filtered());
  EXPECT_EQ(host_.dm.cdsPrivilegs.Filter(), "ROLE_ID = 5");

  // An error half-way leaves the links' filter as it found it.
  host_.dm.cdsPrivilegs.SetFiltered(true);
  host_.dm.cdsPrivileg.Close();
  EXPECT_THROW(FillRoleList(host_.dm, host_.fields.FRoleItems), std::exception);
  EXPECT_TRUE(host_.dm.cdsPrivilegs.Filtered());
  EXPECT_EQ(host_.dm.cdsPrivilegs.Filter(), "ROLE_ID = 5");
}

TEST_F(ViewsTest, TicksGoByTheRoleIdOfTheLine) {
  FillRoleList(host_.dm, host_.fields.FRoleItems);
  RightsPage page(host_, nullptr);
  page.cbxRights->SetItems(Items());
  host_.dm.cdsCatalogue.First();
  host_.fields.FCurrentDatabaseID = -1;
  page.CatalogueDataChange();
  page.AttachDataChange();
  // Archive: Readers and the second NEWROLE (4), not the first one of that name.
  EXPECT_THAT(Checks(page.cbxRights), ElementsAre(true, false, false, true, false));

  // Ticking the first NEWROLE adds a link for role 3, with the highest link ID plus one.
  Toggle(page, 2);
  ASSERT_TRUE(host_.dm.cdsRights.Locate("QVB_ID;ROLE_ID", std::vector<Value>{I(10), I(3)}));
  EXPECT_EQ(host_.dm.cdsRights.FieldByName("ID").AsInteger(), 10);
  EXPECT_TRUE(host_.fields.FRightsChanged);
  EXPECT_EQ(host_.undo_enabled, 1);
  // Unticking the second removes role 4's link only.
  Toggle(page, 3);
  EXPECT_FALSE(host_.dm.cdsRights.Locate("QVB_ID;ROLE_ID", std::vector<Value>{I(10), I(4)}));
  EXPECT_TRUE(host_.dm.cdsRights.Locate("QVB_ID;ROLE_ID", std::vector<Value>{I(10), I(3)}));
  EXPECT_EQ(host_.dm.cdsRights.ChangeCount(), 2);

  // Another database shows its own checks.
  host_.dm.cdsCatalogue.Next();
  EXPECT_EQ(host_.fields.FCurrentDatabaseID, 20);
  EXPECT_THAT(Checks(page.cbxRights), ElementsAre(false, true, false, false, false));
  page.DetachDataChange();
}

TEST_F(ViewsTest, ALineWhoseRoleIsGoneOrNoCurrentDatabaseChangesNothing) {
  FillRoleList(host_.dm, host_.fields.FRoleItems);
  RightsPage page(host_, nullptr);
  page.cbxRights->SetItems(Items());
  host_.dm.cdsCatalogue.First();
  host_.fields.FCurrentDatabaseID = -1;
  page.CatalogueDataChange();

  // Role 5 deleted on the Roles page, the lines not rebuilt: its line is ignored (no other
  // role takes its place) and its check goes back.
  ASSERT_TRUE(host_.dm.cdsRole.Locate("ID", I(5)));
  host_.dm.cdsRole.Delete();
  host_.dm.cdsRole.First();  // another role current, as look-ups leave it
  Toggle(page, 4);
  EXPECT_FALSE(page.cbxRights->Checked(4));
  EXPECT_EQ(host_.dm.cdsRights.ChangeCount(), 0);
  EXPECT_FALSE(host_.fields.FRightsChanged);

  // No database current (an empty catalogue reads ID 0): nothing is granted.
  host_.fields.FCurrentDatabaseID = 0;
  Toggle(page, 1);
  EXPECT_FALSE(page.cbxRights->Checked(1));
  EXPECT_EQ(host_.dm.cdsRights.ChangeCount(), 0);
  EXPECT_EQ(host_.undo_enabled, 0);

  // A press beside the items loads nothing.
  page.cbxRightsMouseDown(Qt::LeftButton, QPoint(5, 5000));
  EXPECT_FALSE(host_.dm.cdsUser4Role.Active());
}

TEST_F(ViewsTest, LevelChecksGoByTheLevelsIdEvenWithGapsInTheIds) {
  // A level table with a gap: no level 3.
  Load(host_.dm.cdsPrivileg, {Int("ID"), Text("BEZ")},
       {{I(1), S("Deny")}, {I(2), S("ReadOnly")}, {I(4), S("ReadWriteStructure")}});
  RolesPage page(host_, nullptr);
  page.EnterPage();
  ASSERT_EQ(page.cbxPrivileg->Count(), 3);
  // Role 1 (current after entering) has level 2: the second item, whose ID is 2.
  EXPECT_THAT(Checks(page.cbxPrivileg), ElementsAre(false, true, false));
  // Ticking the third item links level 4, not 3.
  page.cbxPrivileg->SetItemIndex(2);
  page.cbxPrivileg->SetChecked(2, true);
  page.cbxPrivilegClickCheck();
  EXPECT_TRUE(host_.dm.cdsPrivilegs.Locate("ROLE_ID;PRIVILEG_ID", std::vector<Value>{I(1), I(4)}));
  EXPECT_FALSE(host_.dm.cdsPrivilegs.Locate("ROLE_ID;PRIVILEG_ID", std::vector<Value>{I(1), I(3)}));
  page.DetachDataChange();
}

TEST_F(ViewsTest, AlterAndDropWithoutAUserRowDoNothing) {
  dataset::ClientDataSet& users = host_.dm.cdsUser;
  Load(users, {Int("ID"), Text("USERNAME"), Text("NAME"), Text("COMMENT_"), Int("Flags")}, {});
  UsersPage page(host_, nullptr);
  // No dialog and no question may come up: a modal window would fail the test.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      ADD_FAILURE() << "a modal window came up";
      modal->close();
    }
  });
  watch.start(5);
  page.btnAlterUserClick();
  page.btnDropUserClick();
  EXPECT_EQ(users.RecordCount(), 0);
  EXPECT_EQ(users.ChangeCount(), 0);
  EXPECT_EQ(users.State(), dataset::DataSetState::Browse);
  EXPECT_TRUE(host_.fields.FPasswordChanges.empty());
}

TEST_F(ViewsTest, EffectiveRightsAreTheHighestLevelOfTheRolesThatReachADatabase) {
  // Roles (fixture): 1 Readers level 2, 2 Sales office levels 4 and 3, 3 NEWROLE none,
  // 4 NEWROLE level 2, 5 Locked out level 1. Access: Archive (10) for roles 1 and 4, Sales
  // (20) for role 2; here also role 5 on Sales and role 3 on Archive, and role 1 on a
  // database missing from the catalogue.
  dataset::ClientDataSet& rights = host_.dm.cdsRights;
  for (const auto& [id, database, role] :
       {std::tuple{20, 20, 5}, std::tuple{21, 10, 3}, std::tuple{22, 99, 1}}) {
    rights.Append();
    rights.FieldByName("ID").SetAsInteger(id);
    rights.FieldByName("QVB_ID").SetAsInteger(database);
    rights.FieldByName("ROLE_ID").SetAsInteger(role);
    rights.Post();
  }
  Load(host_.dm.cdsUser,
       {Int("ID"), Text("USERNAME"), Text("NAME"), Text("COMMENT_"), Int("Flags")},
       {{I(1), S("ann"), S("Ann"), Value{}, I(0)},
        {I(2), S("ben"), S("Ben"), Value{}, I(0)},
        {I(3), S("Deleted"), S("Cid"), Value{}, I(-1)},
        {I(4), S("dan"), S("Dan"), Value{}, I(0)}});
  Load(host_.dm.cdsRoles, {Int("ID"), Int("ORIG_ID"), Int("ROLE_ID")},
       {{I(1), I(1), I(1)},
        {I(2), I(1), I(2)},
        {I(3), I(2), I(5)},
        {I(4), I(2), I(3)},
        {I(5), I(3), I(2)},
        {I(6), I(4), I(3)}});

  EXPECT_THAT(
      ComputeEffectiveRights(host_.dm),
      ElementsAre(EffectiveRight{"ann", 10, "Archive", 2}, EffectiveRight{"ann", 20, "Sales", 4},
                  EffectiveRight{"ben", 20, "Sales", 1}));  // dan: role 3 has no level

  // Why ann has level 4 on Sales, and what Archive holds for ben.
  EXPECT_THAT(ExplainLevel(host_.dm, "ann", 20),
              ElementsAre(RoleReason{2, "Sales office", 4, "ReadWriteStructure"}));
  EXPECT_THAT(ExplainLevel(host_.dm, "ben", 10),
              ElementsAre(RoleReason{3, "NEWROLE", std::nullopt, ""}));
  EXPECT_TRUE(ExplainLevel(host_.dm, "Deleted", 20).empty());

  // An edit not applied yet counts at once: ben leaves role 5.
  ASSERT_TRUE(host_.dm.cdsRoles.Locate("ID", I(3)));
  host_.dm.cdsRoles.Delete();
  EXPECT_THAT(ComputeEffectiveRights(host_.dm), ElementsAre(EffectiveRight{"ann", 10, "Archive", 2},
                                                            EffectiveRight{"ann", 20, "Sales", 4}));
}

}  // namespace
}  // namespace tovra::client::views
