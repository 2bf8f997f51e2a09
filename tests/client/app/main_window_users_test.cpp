// The Users and Roles pages against the real server: users added (one with an account on
// the database server already), altered, dropped; roles granted one by one and in bulk;
// roles added and deleted; levels ticked. All of it reaches the store through Apply.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "client/views/users/create_alter_user.h"
#include "main_window_apply_test.h"
#include "service_fixture.h"

namespace tovra::client::testing_support {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using views::TfrmCreateAlterUser;

class MainWindowUsersTest : public MainWindowApplyTest {
 protected:
  // Answers the next account dialog: name, password (own, not the name), real name.
  void FillAccountDialog(ModalScript& script, const QString& name, const QString& password,
                         const QString& real_name) {
    script.On<TfrmCreateAlterUser>([=](TfrmCreateAlterUser& dialog) {
      if (dialog.edUserName->isEnabled()) {
        dialog.edUserName->setText(name);
      }
      if (dialog.cbUsernameAsPW->isChecked()) {
        ClickThroughWindow(dialog.cbUsernameAsPW);  // untick: own password
      }
      dialog.edPassword->setText(password);
      dialog.edconfirm->setText(password);
      dialog.edRealName->setText(real_name);
      ClickThroughWindow(dialog.btnSaveExit);
    });
  }

  int UserRow(const std::string& name) {
    dataset::ClientDataSet& users = dm_->cdsUser;
    const int field = users.FieldByName("USERNAME").Index();
    for (int row = 0; row < users.RecordCount(); ++row) {
      if (std::get<std::string>(users.ValueAt(row, field)) == name) {
        return row;
      }
    }
    return -1;
  }

  // Clicks a user's row in the users grid (Ctrl held: adds it to the selection).
  void ClickUser(const std::string& name, Qt::KeyboardModifiers modifiers = {}) {
    widgets::DBGrid* grid = window_->User->dbgUser;
    const int row = UserRow(name);
    ASSERT_GE(row, 0) << name;
    const QModelIndex index = grid->ViewIndexOf(row, 1);
    ASSERT_TRUE(index.isValid()) << name << " is not shown";
    grid->scrollTo(index);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers,
                      grid->visualRect(index).center());
  }
};

TEST_F(MainWindowUsersTest, AddedAlteredAndDroppedUsersReachTheStoreWithTheirAccounts) {
  // "dora" has an account on the database server already, and so has bob.
  store_.ForgetAccountsAtTheEnd({"dora", "emil", "bob", "hans"});
  store_.CreateAccount("dora", "Dora-old-1");
  store_.CreateAccount("bob", "Bob-old-0");
  StartServer();
  OpenWindow();
  TfrmUMClientGUI& w = *window_;
  ClickTab(TfrmUMClientGUI::kUser);
  widgets::TabCheckList* roles = w.User->cbxRoles;

  // Two users added; neither reuses carol's row, which is dropped but not named "Deleted".
  {
    ModalScript script;
    FillAccountDialog(script, "dora", "Dora-new-2", "Dora D");
    ClickThroughWindow(w.User->btnAddUser);
    ASSERT_TRUE(script.Done());
  }
  EXPECT_EQ(dm_->cdsUser.FieldByName("ID").AsInteger(), 4);  // highest ID (carol, 3) + 1
  ClickCheckBox(roles, LineOf(roles, "Readers"));
  {
    ModalScript script;
    FillAccountDialog(script, "emil", "Emil-pw-3", "Emil E");
    ClickThroughWindow(w.User->btnAddUser);
    ASSERT_TRUE(script.Done());
  }
  EXPECT_EQ(dm_->cdsUser.FieldByName("ID").AsInteger(), 5);
  ClickCheckBox(roles, LineOf(roles, "Writers"));
  ASSERT_EQ(w.FNewUsers.size(), 2u);
  // Added and dropped again before Apply: no account will be made for hans.
  {
    ModalScript script;
    FillAccountDialog(script, "hans", "Hans-pw-5", "Hans H");
    ClickThroughWindow(w.User->btnAddUser);
    ASSERT_TRUE(script.Done());
  }
  ASSERT_EQ(w.FNewUsers.size(), 3u);
  {
    MessageBoxCatcher ok(QMessageBox::Ok);
    ClickThroughWindow(w.User->btnDropUser);
  }
  ASSERT_EQ(w.FNewUsers.size(), 2u);

  // bob's password changes; alice is dropped.
  ClickUser("bob");
  {
    ModalScript script;
    script.On<TfrmCreateAlterUser>([](TfrmCreateAlterUser& dialog) {
      EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Alter TOVRA! user"));
      EXPECT_FALSE(dialog.edUserName->isEnabled());
      dialog.edPassword->setText(QStringLiteral("Bob-pw-4"));
      dialog.edconfirm->setText(QStringLiteral("Bob-pw-4"));
      ClickThroughWindow(dialog.btnSaveExit);
    });
    ClickThroughWindow(w.User->btnAlterUser);
    ASSERT_TRUE(script.Done());
  }
  ASSERT_EQ(w.FPasswordChanges.size(), 1u);
  ClickUser("alice");
  {
    MessageBoxCatcher ok(QMessageBox::Ok);
    ClickThroughWindow(w.User->btnDropUser);
    ASSERT_EQ(ok.boxes.size(), 1u);
    EXPECT_EQ(ok.boxes[0].text, QStringLiteral("Delete User alice ?"));
  }
  EXPECT_EQ(UserRow("alice"), -1);  // hidden with the dropped

  // Apply: dora's account exists already, so two boxes; both rows are sent all the same.
  MessageBoxCatcher boxes;
  ClickThroughWindow(w.User->btnApply2);
  ASSERT_EQ(boxes.boxes.size(), 2u) << boxes.Texts().join("\n").toStdString();
  EXPECT_THAT(boxes.boxes[0].text.toStdString(),
              HasSubstr("Could not create user dora on database-server. "));
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
  EXPECT_THAT(boxes.boxes[1].text.toStdString(),
              HasSubstr("The user dora already exists on the database server."));
  EXPECT_EQ(boxes.boxes[1].icon, QMessageBox::Information);

  EXPECT_EQ(store_.Rows("SELECT ID, USERNAME, Flags FROM USERS ORDER BY ID"),
            (std::vector<std::string>{"1,Deleted,-1", "2,bob,0", "3,carol,-1", "4,dora,0",
                                      "5,emil,0", "6,Deleted,-1"}));
  EXPECT_EQ(store_.Rows("SELECT ORIG_ID, ROLE_ID FROM ROLES WHERE ORIG_ID >= 4 ORDER BY ID"),
            (std::vector<std::string>{"4,1", "5,2"}));
  // The accounts: dora keeps the password she had, emil has his, bob's was changed.
  EXPECT_TRUE(store_.PasswordWorks("dora", "Dora-old-1"));
  EXPECT_TRUE(store_.PasswordWorks("emil", "Emil-pw-3"));
  EXPECT_FALSE(store_.PasswordWorks("hans", "Hans-pw-5"));
  EXPECT_TRUE(store_.PasswordWorks("bob", "Bob-pw-4"));
  EXPECT_FALSE(store_.PasswordWorks("bob", "Bob-old-0"));
  EXPECT_TRUE(w.FNewUsers.empty());
  EXPECT_TRUE(w.FPasswordChanges.empty());
  EXPECT_FALSE(w.FUsersChanged);
}

TEST_F(MainWindowUsersTest, AUserAddedIntoAnEarlierRowIsTheOneTheNextTickIsFor) {
  store_.ForgetAccountsAtTheEnd({"erik"});
  StartServer();
  OpenWindow();
  TfrmUMClientGUI& w = *window_;
  ClickTab(TfrmUMClientGUI::kUser);
  MessageBoxCatcher boxes;
  ClickUser("alice");
  ClickThroughWindow(w.User->btnDropUser);
  ClickThroughWindow(w.User->btnApply2);
  const std::vector<std::string> bobs_roles =
      store_.Rows("SELECT ROLE_ID FROM ROLES WHERE ORIG_ID = 2 ORDER BY ROLE_ID");
  // erik takes alice's row, which comes before bob's.
  {
    ModalScript script;
    FillAccountDialog(script, "erik", "Erik-pw-6", "Erik E");
    ClickThroughWindow(w.User->btnAddUser);
    ASSERT_TRUE(script.Done());
  }
  EXPECT_EQ(dm_->cdsUser.FieldByName("ID").AsInteger(), 1);
  EXPECT_EQ(dm_->cdsUser.FieldByName("USERNAME").AsString(), "erik");
  widgets::TabCheckList* roles = w.User->cbxRoles;
  ClickCheckBox(roles, LineOf(roles, "Writers"));
  ClickThroughWindow(w.User->btnApply2);
  EXPECT_EQ(boxes.boxes.size(), 1u) << boxes.Texts().join("\n").toStdString();
  EXPECT_EQ(store_.Rows("SELECT ROLE_ID FROM ROLES WHERE ORIG_ID = 1"),
            (std::vector<std::string>{"2"}));
  EXPECT_EQ(store_.Rows("SELECT ROLE_ID FROM ROLES WHERE ORIG_ID = 2 ORDER BY ROLE_ID"),
            bobs_roles);
}

TEST_F(MainWindowUsersTest, ADroppedRowIsReusedWithoutItsRolesAndALiveDeletedNeverIs) {
  store_.ForgetAccountsAtTheEnd({"Deleted", "frida"});
  StartServer();
  OpenWindow();
  TfrmUMClientGUI& w = *window_;
  ClickTab(TfrmUMClientGUI::kUser);
  MessageBoxCatcher boxes;
  // bob (two roles) is dropped.
  ClickUser("bob");
  ClickThroughWindow(w.User->btnDropUser);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  ClickThroughWindow(w.User->btnApply2);
  ASSERT_EQ(store_.Rows("SELECT ID, USERNAME, Flags FROM USERS WHERE ID = 2"),
            (std::vector<std::string>{"2,Deleted,-1"}));

  // The next user takes bob's row, and starts without bob's roles: their links leave as
  // changes, so undo would bring them back. This user is called "Deleted", and lives.
  {
    ModalScript script;
    FillAccountDialog(script, "Deleted", "pw-live-1", "A live user");
    ClickThroughWindow(w.User->btnAddUser);
    ASSERT_TRUE(script.Done());
  }
  EXPECT_EQ(dm_->cdsUser.ChangeCount(), 1);
  EXPECT_EQ(dm_->cdsRoles.ChangeCount(), 2);
  // The new user is the current row, and its list shows none of bob's roles; a tick is its.
  EXPECT_EQ(dm_->cdsUser.FieldByName("ID").AsInteger(), 2);
  widgets::TabCheckList* roles = w.User->cbxRoles;
  for (int line = 0; line < roles->Count(); ++line) {
    EXPECT_FALSE(roles->Checked(line)) << line;
  }
  ClickCheckBox(roles, LineOf(roles, "Readers"));
  ClickThroughWindow(w.User->btnApply2);
  EXPECT_EQ(store_.Rows("SELECT ORIG_ID, ROLE_ID FROM ROLES WHERE ORIG_ID = 2"),
            (std::vector<std::string>{"2,1"}));

  // A live user named "Deleted" is never taken for a dropped row: frida gets a new one.
  {
    ModalScript script;
    FillAccountDialog(script, "frida", "pw-frida-2", "Frida F");
    ClickThroughWindow(w.User->btnAddUser);
    ASSERT_TRUE(script.Done());
  }
  ClickThroughWindow(w.User->btnApply2);
  EXPECT_EQ(boxes.boxes.size(), 1u) << boxes.Texts().join("\n").toStdString();
  EXPECT_EQ(store_.Rows("SELECT ID, USERNAME, Flags FROM USERS ORDER BY ID"),
            (std::vector<std::string>{"1,alice,0", "2,Deleted,0", "3,carol,-1", "4,frida,0"}));
  EXPECT_TRUE(store_.PasswordWorks("frida", "pw-frida-2"));
}

TEST_F(MainWindowUsersTest, ARoleTickedForSelectedUsersGoesToAllOfThemInOneApply) {
  StartServer();
  OpenWindow();
  TfrmUMClientGUI& w = *window_;
  ClickTab(TfrmUMClientGUI::kUser);
  widgets::TabCheckList* roles = w.User->cbxRoles;
  // alice has Readers, bob has both: Writers for the two of them (alice current, so the
  // list shows Writers unticked and the click ticks it).
  ClickUser("bob");
  ClickUser("alice", Qt::ControlModifier);
  ASSERT_EQ(w.FCurrentUserID, 1);
  ASSERT_EQ(w.User->dbgUser->SelectedDataSetRows().size(), 2u);
  ClickCheckBox(roles, LineOf(roles, "Writers"));
  EXPECT_EQ(dm_->cdsRoles.ChangeCount(), 1);  // bob had it already
  EXPECT_TRUE(w.FUsersChanged);

  // The search narrows the grid; the dataset and its filter stay as they are.
  QTest::keyClicks(w.User->edFindUser, QStringLiteral("AL"));
  EXPECT_EQ(w.User->dbgUser->model()->rowCount(), 1);
  EXPECT_EQ(dm_->cdsUser.RecordCount(), 2);
  EXPECT_EQ(dm_->cdsUser.Filter(), "Flags = 0");
  w.User->edFindUser->clear();
  EXPECT_EQ(w.User->dbgUser->model()->rowCount(), 2);

  MessageBoxCatcher boxes;
  ClickThroughWindow(w.User->btnApply2);
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts().join("\n").toStdString();
  EXPECT_EQ(store_.Rows("SELECT ORIG_ID, ROLE_ID FROM ROLES ORDER BY ORIG_ID, ROLE_ID"),
            (std::vector<std::string>{"1,1", "1,2", "2,1", "2,2", "3,2"}));
}

TEST_F(MainWindowUsersTest, RolesAreAddedAndDeletedWithTheirLinksAndLevelsAreTicked) {
  StartServer();
  OpenWindow();
  TfrmUMClientGUI& w = *window_;
  ClickTab(TfrmUMClientGUI::kRoles);
  widgets::DBNavigator* navigator = w.Roles->dbnRole;

  // A new role: the next ID, "NEWROLE", undo enabled; a level ticked for it.
  ClickThroughWindow(navigator->Button(widgets::NavButton::Insert));
  EXPECT_EQ(dm_->cdsRole.FieldByName("ID").AsInteger(), 3);
  EXPECT_EQ(dm_->cdsRole.FieldByName("BEZ").AsString(), "NEWROLE");
  EXPECT_TRUE(w.Roles->btnUndo3->isEnabled());
  ClickCheckBox(w.Roles->cbxPrivileg, 3);  // ReadWriteStructure
  EXPECT_TRUE(w.FRolesChanged);

  // Deleting Readers, cancelled: the role and its links stay.
  ASSERT_TRUE(dm_->cdsRole.Locate("ID", dataset::Value{std::int64_t{1}}));
  {
    MessageBoxCatcher cancel(QMessageBox::Cancel);
    ClickThroughWindow(navigator->Button(widgets::NavButton::Delete));
    ASSERT_EQ(cancel.boxes.size(), 1u);
  }
  EXPECT_EQ(dm_->cdsRoles.ChangeCount(), 0);
  EXPECT_EQ(dm_->cdsRights.ChangeCount(), 0);
  // Confirmed: its memberships and database access go with it, its levels stay.
  {
    MessageBoxCatcher ok(QMessageBox::Ok);
    ClickThroughWindow(navigator->Button(widgets::NavButton::Delete));
  }
  EXPECT_EQ(dm_->cdsRoles.ChangeCount(), 2);   // alice's and bob's
  EXPECT_EQ(dm_->cdsRights.ChangeCount(), 1);  // Archive

  MessageBoxCatcher boxes;
  ClickThroughWindow(w.Roles->btnApply3);
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts().join("\n").toStdString();
  EXPECT_EQ(store_.Rows("SELECT ID, BEZ FROM ROLE ORDER BY ID"),
            (std::vector<std::string>{"2,Writers", "3,NEWROLE"}));
  // The client leaves the deleted role's levels alone; the server drops them with the role.
  EXPECT_EQ(store_.Rows("SELECT ROLE_ID, PRIVILEG_ID FROM PRIVILEGS ORDER BY ID"),
            (std::vector<std::string>{"2,3", "3,4"}));
  EXPECT_TRUE(store_.Rows("SELECT ID FROM ROLES WHERE ROLE_ID = 1").empty());
  EXPECT_TRUE(store_.Rows("SELECT ID FROM RIGHTS WHERE ROLE_ID = 1").empty());

  // Added and undone: the next role still gets a new ID.
  ClickThroughWindow(navigator->Button(widgets::NavButton::Insert));
  EXPECT_EQ(dm_->cdsRole.FieldByName("ID").AsInteger(), 4);
  ClickThroughWindow(w.Roles->btnUndo3);
  EXPECT_FALSE(dm_->cdsRole.Locate("ID", dataset::Value{std::int64_t{4}}));
  ClickThroughWindow(navigator->Button(widgets::NavButton::Insert));
  EXPECT_EQ(dm_->cdsRole.FieldByName("ID").AsInteger(), 5);
}

TEST_F(MainWindowUsersTest, PageChangesAttachAndDetachTheCheckListHandlers) {
  StartServer();
  OpenWindow();
  TfrmUMClientGUI& w = *window_;
  ClickTab(TfrmUMClientGUI::kUser);
  ClickUser("alice");
  EXPECT_EQ(w.FCurrentUserID, 1);
  // The Rights page's handler, attached by the session start, stays on here.
  ASSERT_TRUE(dm_->cdsCatalogue.Locate("ID", dataset::Value{std::int64_t{2}}));
  EXPECT_EQ(w.FCurrentDatabaseID, 2);
  // On the Privilegs page all three are off: cursor moves change no check list.
  ClickTab(TfrmUMClientGUI::kPrivileg);
  ASSERT_TRUE(dm_->cdsUser.Locate("ID", dataset::Value{std::int64_t{2}}));
  ASSERT_TRUE(dm_->cdsCatalogue.Locate("ID", dataset::Value{std::int64_t{1}}));
  EXPECT_EQ(w.FCurrentUserID, 1);
  EXPECT_EQ(w.FCurrentDatabaseID, 2);
  // Back on the Users page its handler is on again and the checks follow; the Rights
  // page's stays off until that page is entered.
  ClickTab(TfrmUMClientGUI::kUser);
  ASSERT_TRUE(dm_->cdsUser.Locate("ID", dataset::Value{std::int64_t{2}}));
  EXPECT_EQ(w.FCurrentUserID, 2);
  EXPECT_TRUE(w.User->cbxRoles->Checked(LineOf(w.User->cbxRoles, "Writers")));
  ASSERT_TRUE(dm_->cdsCatalogue.Locate("ID", dataset::Value{std::int64_t{2}}));
  EXPECT_EQ(w.FCurrentDatabaseID, 2);
  ASSERT_TRUE(dm_->cdsCatalogue.Locate("ID", dataset::Value{std::int64_t{1}}));
  EXPECT_EQ(w.FCurrentDatabaseID, 2);
  ClickTab(TfrmUMClientGUI::kRights);
  EXPECT_EQ(w.FCurrentDatabaseID, 1);  // entering shows the first database
  ASSERT_TRUE(dm_->cdsCatalogue.Locate("ID", dataset::Value{std::int64_t{2}}));
  EXPECT_EQ(w.FCurrentDatabaseID, 2);
}

TEST_F(MainWindowUsersTest, TheGridsOwnInsertAndDeleteKeysMakeAndDeleteNoRows) {
  StartServer();
  OpenWindow();
  TfrmUMClientGUI& w = *window_;
  ClickTab(TfrmUMClientGUI::kRoles);
  widgets::DBGrid* grid = w.Roles->dbgRole;
  grid->setFocus();
  QTest::keyClick(grid, Qt::Key_F2);  // editing on: the Insert key would add a row
  ASSERT_TRUE(grid->Editing());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  MessageBoxCatcher boxes(QMessageBox::Ok);
  grid->setFocus();
  QTest::keyClick(grid, Qt::Key_Insert);
  QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(dm_->cdsRole.RecordCount(), 2);
  EXPECT_EQ(dm_->cdsRole.ChangeCount(), 0);
  EXPECT_EQ(dm_->cdsRole.State(), dataset::DataSetState::Browse);
}

}  // namespace
}  // namespace tovra::client::testing_support
