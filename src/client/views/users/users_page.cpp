#include "client/views/users/users_page.h"

#include <QVBoxLayout>

#include "client/views/filter_guard.h"
#include "client/views/grid_behaviour.h"
#include "client/views/role_lines.h"
#include "client/widgets/dpi.h"

namespace tovra::client::views {

namespace {

using dataset::Value;
using widgets::GridColumn;

Value Int(int value) {
  return Value{std::int64_t{value}};
}

}  // namespace

UsersPage::UsersPage(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("User"));
  server::TfrmDmUMClient& dm = host_.DataModule();

  tbUser = MakeToolBar(QStringLiteral("tbUser"), this);
  tbUser->setToolTip(QStringLiteral("Apply roles to user"));
  btnAddUser = AddTextButton(tbUser, QStringLiteral("btnAddUser"), QStringLiteral("add user"));
  btnAlterUser =
      AddTextButton(tbUser, QStringLiteral("btnAlterUser"), QStringLiteral("alter user"));
  btnDropUser = AddTextButton(tbUser, QStringLiteral("btnDropUser"), QStringLiteral("drop user"));
  tbUser->addSeparator();
  btnApply2 = AddTextButton(tbUser, QStringLiteral("btnApply2"), QStringLiteral("Apply"),
                            QStringLiteral("Send every change of all pages to the server"));
  btnUndo2 = AddTextButton(tbUser, QStringLiteral("btnUndo2"), QStringLiteral(" undo changes"),
                           QStringLiteral("Discard every change not yet applied"));
  btnUndo2->setEnabled(false);
  // Adding, altering and dropping users, and granting roles here, are not offered by this
  // version: the page shows the users and their roles.
  for (QToolButton* button : {btnAddUser, btnAlterUser, btnDropUser}) {
    button->setEnabled(false);
  }

  Splitter1 = new PaneSplitter(Qt::Horizontal, QStringLiteral("Splitter1"), this);
  pnlUserLeftSide = new QWidget(Splitter1);
  pnlUserLeftSide->setObjectName(QStringLiteral("pnlUserLeftSide"));
  pnlCaptionUsers2 =
      MakeCaptionBar(QStringLiteral("pnlCaptionUsers2"), QStringLiteral("Users"), pnlUserLeftSide);
  dbgUser = new widgets::DBGrid(pnlUserLeftSide);
  dbgUser->setObjectName(QStringLiteral("dbgUser"));
  dbgUser->SetDataSet(&dm.cdsUser,
                      {GridColumn{"ID", {}, 24, true}, GridColumn{"USERNAME", {}, 100, true},
                       GridColumn{"NAME", {}, 200, false}, GridColumn{"COMMENT_", {}, 200, false}});
  InstallGridBehaviour(host_, *dbgUser, {"ID", "USERNAME"});
  auto* left = new QVBoxLayout(pnlUserLeftSide);
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(0);
  left->addWidget(pnlCaptionUsers2);
  left->addWidget(dbgUser, 1);

  pnlUserRightSide = new QWidget(Splitter1);
  pnlUserRightSide->setObjectName(QStringLiteral("pnlUserRightSide"));
  Panel5 = MakeCaptionBar(QStringLiteral("Panel5"), QStringLiteral("Roles"), pnlUserRightSide);
  cbxRoles = new widgets::TabCheckList(pnlUserRightSide);
  cbxRoles->setObjectName(QStringLiteral("cbxRoles"));
  cbxRoles->SetTabWidth(125);
  cbxRoles->setEnabled(false);
  auto* right = new QVBoxLayout(pnlUserRightSide);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  right->addWidget(Panel5);
  right->addWidget(cbxRoles, 1);

  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  Splitter1->SetFirstExtent(widgets::Scaled(500, this));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(tbUser);
  layout->addWidget(Splitter1, 1);
}

void UsersPage::ShowUserRoles(int user_id) {
  dataset::ClientDataSet& links = host_.DataModule().cdsRoles;
  for (int i = 0; i < cbxRoles->Count(); ++i) {
    const Value key[] = {Int(user_id), Int(cbxRoles->ItemId(i))};
    cbxRoles->SetChecked(i, links.Locate("ORIG_ID;ROLE_ID", key));
  }
}

void UsersPage::UserDataChange() {
  FollowCurrentRow(host_.DataModule().cdsUser, host_.Fields().FCurrentUserID,
                   [this](int id) { ShowUserRoles(id); });
}

void UsersPage::AttachDataChange() {
  host_.DataModule().dsUser.SetOnDataChange(
      [this](dataset::DataSource&, dataset::Field*) { UserDataChange(); });
}

void UsersPage::DetachDataChange() {
  host_.DataModule().dsUser.SetOnDataChange({});
}

void UsersPage::EnterPage() {
  server::TfrmDmUMClient& dm = host_.DataModule();
  server::MainWindowFields& f = host_.Fields();
  FillRoleList(dm, f.FRoleItems);
  host_.CopyRoleLines();

  dataset::ClientDataSet& users = dm.cdsUser;
  {
    // The last user in ID order, deleted ones included; the filter is on again afterwards,
    // however this ends.
    FilterGuard refilter(users);
    users.SetFiltered(false);
    users.SetIndexFieldNames("ID");
    users.Last();
    users.SetFiltered(true);
  }

  AttachDataChange();
  f.FCurrentUserID = -1;
  UserDataChange();
  dbgUser->SetSelectedIndex(1);
  dbgUser->setFocus();
}

}  // namespace tovra::client::views
