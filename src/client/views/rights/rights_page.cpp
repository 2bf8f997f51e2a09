/*
 * Builds the Rights page and keeps its checks in step with the data. EnterPage rebuilds the role
 * lines when FRolesChanged is set, attaches CatalogueDataChange to dsCatalogue and forces a first
 * refresh; each later move to another database re-ticks cbxRights through FollowCurrentRow, which
 * tracks FCurrentDatabaseID. Ticking a line inserts a cdsRights row for the current database and
 * the line's role, unticking deletes it, and either sets FRightsChanged; both act only for roles
 * still in cdsRole. Pressing a line reopens cdsUser4Role for that line's role, filling the users
 * grid below.
 */
#include "client/views/rights/rights_page.h"

#include <QApplication>
#include <QVBoxLayout>
#include <unordered_set>

#include "client/views/grid_behaviour.h"
#include "client/views/role_lines.h"
#include "client/widgets/dpi.h"
#include "contract/um_service.h"
#include "dataset/value_text.h"

namespace tovra::client::views {

namespace {

using dataset::Value;
using widgets::GridColumn;
using widgets::NavButton;
using widgets::Scaled;

// Wraps an int as the 64-bit integer Value that Locate and FindRows take as keys.
Value Int(int value) {
  return Value{std::int64_t{value}};
}

}  // namespace

RightsPage::RightsPage(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("Rights"));
  server::TfrmDmUMClient& dm = host_.DataModule();

  cbRights = new QWidget(this);
  cbRights->setObjectName(QStringLiteral("cbRights"));
  tbRights = MakeToolBar(QStringLiteral("tbRights"), cbRights);
  DBNavigator1 = new widgets::DBNavigator(tbRights);
  DBNavigator1->setObjectName(QStringLiteral("DBNavigator1"));
  DBNavigator1->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  DBNavigator1->SetDataSet(&dm.cdsCatalogue);
  DBNavigator1->SetVisibleButtons(
      {NavButton::First, NavButton::Prior, NavButton::Next, NavButton::Last});
  tbRights->addWidget(DBNavigator1);
  tbRights->addSeparator();
  btnApply1 = AddTextButton(tbRights, QStringLiteral("btnApply1"), QStringLiteral("Apply"),
                            QStringLiteral("Send every change of all pages to the server"));
  btnUndo1 = AddTextButton(tbRights, QStringLiteral("btnUndo1"), QStringLiteral(" undo changes"),
                           QStringLiteral("Discard every change not yet applied"));
  // Stays disabled until the first change calls host_.EnableUndoButtons.
  btnUndo1->setEnabled(false);
  auto* bar_layout = new QVBoxLayout(cbRights);
  bar_layout->setContentsMargins(0, 0, 0, 0);
  bar_layout->addWidget(tbRights);

  RightsVertSplitter = new PaneSplitter(Qt::Horizontal, QStringLiteral("RightsVertSplitter"), this);

  pnlRightsLeftSide = new QWidget(RightsVertSplitter);
  pnlRightsLeftSide->setObjectName(QStringLiteral("pnlRightsLeftSide"));
  pnlCaptionDatabases = MakeCaptionBar(QStringLiteral("pnlCaptionDatabases"),
                                       QStringLiteral("TOVRA! Databases"), pnlRightsLeftSide);
  dbgCatalogue = new widgets::DBGrid(pnlRightsLeftSide);
  dbgCatalogue->setObjectName(QStringLiteral("dbgCatalogue"));
  dbgCatalogue->SetDataSet(
      &dm.cdsCatalogue,
      {GridColumn{"ID", {}, 22, true}, GridColumn{"NAME", {}, 244, true},
       GridColumn{"COMMENT_", {}, 157, false}, GridColumn{"FILTER_SQL", "Message", 56, false}});
  InstallGridBehaviour(host_, *dbgCatalogue, {"ID", "NAME"});
  auto* left = new QVBoxLayout(pnlRightsLeftSide);
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(0);
  left->addWidget(pnlCaptionDatabases);
  left->addWidget(dbgCatalogue, 1);

  pnlRightsRightSide = new QWidget(RightsVertSplitter);
  pnlRightsRightSide->setObjectName(QStringLiteral("pnlRightsRightSide"));
  pnlCaptionRoles1 = MakeCaptionBar(QStringLiteral("pnlCaptionRoles1"), QStringLiteral("Roles"),
                                    pnlRightsRightSide);
  RightsHorSplitter =
      new PaneSplitter(Qt::Vertical, QStringLiteral("RightsHorSplitter"), pnlRightsRightSide);
  cbxRights = new widgets::TabCheckList(RightsHorSplitter);
  cbxRights->setObjectName(QStringLiteral("cbxRights"));
  cbxRights->SetTabWidth(125);
  auto* users_pane = new QWidget(RightsHorSplitter);
  pnlCaptionUsers1 = MakeCaptionBar(QStringLiteral("pnlCaptionUsers1"),
                                    QStringLiteral("Users in selected role"), users_pane);
  dbgUser4Role = new widgets::DBGrid(users_pane);
  dbgUser4Role->setObjectName(QStringLiteral("dbgUser4Role"));
  dbgUser4Role->SetDataSet(&dm.cdsUser4Role, {GridColumn{"USERNAME", {}, 112, false},
                                              GridColumn{"NAME", {}, 200, false}});
  auto* users_layout = new QVBoxLayout(users_pane);
  users_layout->setContentsMargins(0, 0, 0, 0);
  users_layout->setSpacing(0);
  users_layout->addWidget(pnlCaptionUsers1);
  users_layout->addWidget(dbgUser4Role, 1);
  // Stretch 0 on the role list and 1 on the users pane: extra height goes to the users, and the
  // list starts 150 pixels high, scaled for the display.
  RightsHorSplitter->setStretchFactor(0, 0);
  RightsHorSplitter->setStretchFactor(1, 1);
  RightsHorSplitter->SetFirstExtent(Scaled(150, this));

  auto* right = new QVBoxLayout(pnlRightsRightSide);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  right->addWidget(pnlCaptionRoles1);
  right->addWidget(RightsHorSplitter, 1);

  RightsVertSplitter->setStretchFactor(0, 0);
  RightsVertSplitter->setStretchFactor(1, 1);
  RightsVertSplitter->SetFirstExtent(Scaled(500, this));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(cbRights);
  layout->addWidget(RightsVertSplitter, 1);

  // Both handlers go through RunHandler, so an error ends only that handler and is shown.
  cbxRights->OnClickCheck = [this](widgets::TabCheckList&) {
    host_.RunHandler([this] { cbxRightsClickCheck(); });
  };
  cbxRights->OnMouseDown = [this](widgets::TabCheckList&, Qt::MouseButton button,
                                  const QPoint& pos) {
    host_.RunHandler([this, button, pos] { cbxRightsMouseDown(button, pos); });
  };
}

void RightsPage::ShowDatabaseRights(int database_id) {
  server::TfrmDmUMClient& dm = host_.DataModule();
  // Lines whose role is gone (deleted on the Roles page, lines not rebuilt) stay unticked.
  std::unordered_set<int> roles;
  // Role IDs are read row by row with ValueAt, so cdsRole is scanned without Locate or navigation.
  const dataset::Field& role_id = dm.cdsRole.FieldByName("ID");
  for (int row = 0; row < dm.cdsRole.RecordCount(); ++row) {
    roles.insert(static_cast<int>(dataset::ValueToInteger(
        dm.cdsRole.ValueAt(row, role_id.Index()), role_id.DataType(), role_id.FieldName())));
  }
  // The database's access rows found at once, rather than a search per line.
  std::unordered_set<int> granted;
  const dataset::Field& granted_role = dm.cdsRights.FieldByName("ROLE_ID");
  for (const int row : dm.cdsRights.FindRows("QVB_ID", Int(database_id))) {
    granted.insert(static_cast<int>(
        dataset::ValueToInteger(dm.cdsRights.ValueAt(row, granted_role.Index()),
                                granted_role.DataType(), granted_role.FieldName())));
  }
  // A line is ticked only when its role is in both sets: role 7 with a cdsRights row for this
  // database is ticked; once role 7 leaves cdsRole it is not, even if that row remains.
  for (int i = 0; i < cbxRights->Count(); ++i) {
    const int role = cbxRights->ItemId(i);
    cbxRights->SetChecked(i, roles.count(role) > 0 && granted.count(role) > 0);
  }
}

void RightsPage::CatalogueDataChange() {
  FollowCurrentRow(host_.DataModule().cdsCatalogue, host_.Fields().FCurrentDatabaseID,
                   [this](int id) { ShowDatabaseRights(id); });
}

void RightsPage::AttachDataChange() {
  host_.DataModule().dsCatalogue.SetOnDataChange(
      [this](dataset::DataSource&, dataset::Field*) { CatalogueDataChange(); });
}

void RightsPage::DetachDataChange() {
  host_.DataModule().dsCatalogue.SetOnDataChange({});
}

void RightsPage::EnterPage() {
  server::TfrmDmUMClient& dm = host_.DataModule();
  server::MainWindowFields& f = host_.Fields();
  if (f.FRolesChanged) {
    // Roles were changed on the Roles page: the lines are rebuilt and copied into both check
    // lists, which clears every check; the CatalogueDataChange call below ticks them again.
    FillRoleList(dm, f.FRoleItems);
    host_.CopyRoleLines();
  }
  // The move to the first database happens before the handler is attached, so the move itself runs
  // no handler.
  dm.cdsCatalogue.First();
  AttachDataChange();
  // -1 matches no ID, so FollowCurrentRow cannot skip the refresh even when the first database was
  // already current on the last visit.
  f.FCurrentDatabaseID = -1;
  CatalogueDataChange();
  dbgCatalogue->SetSelectedIndex(1);
  dbgCatalogue->setFocus();
}

int RightsPage::LiveRoleOf(int index) {
  if (index < 0 || index >= cbxRights->Count()) {
    // Both callers treat 0 as no live role.
    return 0;
  }
  const int role = cbxRights->ItemId(index);
  return host_.DataModule().cdsRole.Locate("ID", Int(role)) ? role : 0;
}

void RightsPage::cbxRightsClickCheck() {
  server::TfrmDmUMClient& dm = host_.DataModule();
  server::MainWindowFields& f = host_.Fields();
  const int index = cbxRights->ItemIndex();
  // The check's state after the click, that is the state the user asks for.
  const bool ticked = index >= 0 && cbxRights->Checked(index);
  const int role = LiveRoleOf(index);
  // No database current, or a line whose role is gone: nothing to grant or withdraw, and
  // the check goes back to what it was.
  if (role == 0 || f.FCurrentDatabaseID <= 0) {
    if (index >= 0) {
      cbxRights->SetChecked(index, !ticked);
    }
    return;
  }
  host_.EnableUndoButtons();
  dataset::ClientDataSet& rights = dm.cdsRights;
  const Value key[] = {Int(f.FCurrentDatabaseID), Int(role)};
  // On success the matching row is current, which is the row Delete removes below.
  const bool found = rights.Locate("QVB_ID;ROLE_ID", key);
  if (ticked && !found) {
    // Ordered by ID, the last row holds the highest ID; the new row takes one more, e.g. 41 gives
    // 42. cdsRights stays ordered by ID afterwards.
    rights.SetIndexFieldNames("ID");
    rights.Last();
    const int new_id = rights.FieldByName("ID").AsInteger() + 1;
    rights.Insert();
    rights.FieldByName("ID").SetAsInteger(new_id);
    rights.FieldByName("QVB_ID").SetAsInteger(f.FCurrentDatabaseID);
    rights.FieldByName("ROLE_ID").SetAsInteger(role);
    rights.Post();
  } else if (!ticked && found) {
    rights.Delete();
  }
  // Set even when the check already matched the data and nothing was inserted or deleted.
  f.FRightsChanged = true;
}

void RightsPage::cbxRightsMouseDown(Qt::MouseButton, const QPoint& pos) {
  const int index = cbxRights->ItemAtPos(pos);
  // The press was off every line: a beep and no change to the users grid.
  if (index < 0) {
    QApplication::beep();
    return;
  }
  const int role = LiveRoleOf(index);
  if (role == 0) {
    return;
  }
  dataset::ClientDataSet& members = host_.DataModule().cdsUser4Role;
  // Close, set the role parameter, reopen: the users grid is fetched again for the role under the
  // pointer.
  members.Close();
  members.Params().ParamByName(contract::provider::kRoleParameter).SetAsInteger(role);
  members.Open();
}

}  // namespace tovra::client::views
