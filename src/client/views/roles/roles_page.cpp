/*
 * Builds and runs two pages. The Roles page shows cdsRole in a grid with a navigator, and ticks in
 * cbxPrivileg each privilege level from cdsPrivileg that cdsPrivilegs links to the current role.
 * EnterPage loads the levels, attaches RoleDataChange to dsRole and forces a first refresh; each
 * later move to another role re-reads the checks through FollowCurrentRow and FCurrentRoleID. A
 * tick or untick inserts or deletes a cdsPrivilegs link and sets FRolesChanged; the navigator's
 * Insert gives the new role the next FMaxRoleID, and a confirmed Delete also removes the role's
 * cdsRoles and cdsRights rows. The Privileg page shows cdsPrivileg beside a fixed explanation.
 */
#include "client/views/roles/roles_page.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include "client/views/grid_behaviour.h"
#include "client/widgets/dpi.h"

namespace tovra::client::views {

namespace {

using dataset::Value;
using widgets::GridColumn;
using widgets::NavButton;

// The same 64-bit integer key wrapper that Locate takes on the Rights page.
Value Int(int value) {
  return Value{std::int64_t{value}};
}

}  // namespace

RolesPage::RolesPage(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("Roles"));
  server::TfrmDmUMClient& dm = host_.DataModule();

  cbRoles = new QWidget(this);
  cbRoles->setObjectName(QStringLiteral("cbRoles"));
  tbRoles = MakeToolBar(QStringLiteral("tbRoles"), cbRoles);
  dbnRole = new widgets::DBNavigator(tbRoles);
  dbnRole->setObjectName(QStringLiteral("dbnRole"));
  dbnRole->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  dbnRole->SetDataSet(&dm.cdsRole);
  dbnRole->SetVisibleButtons({NavButton::First, NavButton::Prior, NavButton::Next, NavButton::Last,
                              NavButton::Insert, NavButton::Delete});
  // The navigator's three hooks each run through RunHandler; only Insert and Delete do any work in
  // them.
  dbnRole->BeforeAction = [this](NavButton button) {
    host_.RunHandler([this, button] { dbnRoleBeforeAction(button); });
  };
  dbnRole->OnDeleteConfirmed = [this](NavButton button) {
    host_.RunHandler([this, button] { dbnRoleDeleteConfirmed(button); });
  };
  dbnRole->OnClick = [this](NavButton button) {
    host_.RunHandler([this, button] { dbnRoleClick(button); });
  };
  tbRoles->addWidget(dbnRole);
  tbRoles->addSeparator();
  btnApply3 = AddTextButton(tbRoles, QStringLiteral("btnApply3"), QStringLiteral("Apply"),
                            QStringLiteral("Send every change of all pages to the server"));
  btnUndo3 = AddTextButton(tbRoles, QStringLiteral("btnUndo3"), QStringLiteral(" undo changes"),
                           QStringLiteral("Discard every change not yet applied"));
  // Disabled until a change calls host_.EnableUndoButtons.
  btnUndo3->setEnabled(false);
  auto* bar_layout = new QVBoxLayout(cbRoles);
  bar_layout->setContentsMargins(0, 0, 0, 0);
  bar_layout->addWidget(tbRoles);

  Splitter4 = new PaneSplitter(Qt::Horizontal, QStringLiteral("Splitter4"), this);
  pnlRolesLeftSide = new QWidget(Splitter4);
  pnlRolesLeftSide->setObjectName(QStringLiteral("pnlRolesLeftSide"));
  Panel11 = MakeCaptionBar(QStringLiteral("Panel11"), QStringLiteral("Roles"), pnlRolesLeftSide);
  dbgRole = new widgets::DBGrid(pnlRolesLeftSide);
  dbgRole->setObjectName(QStringLiteral("dbgRole"));
  dbgRole->SetDataSet(&dm.cdsRole,
                      {GridColumn{"ID", {}, 31, true}, GridColumn{"BEZ", {}, 247, false},
                       GridColumn{"COMMENT_", {}, 310, false}});
  InstallGridBehaviour(host_, *dbgRole, {"ID", "BEZ"});
  auto* left = new QVBoxLayout(pnlRolesLeftSide);
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(0);
  left->addWidget(Panel11);
  left->addWidget(dbgRole, 1);

  pnlRolesRightSide = new QWidget(Splitter4);
  pnlRolesRightSide->setObjectName(QStringLiteral("pnlRolesRightSide"));
  Panel12 =
      MakeCaptionBar(QStringLiteral("Panel12"), QStringLiteral("Privilegs"), pnlRolesRightSide);
  cbxPrivileg = new widgets::TabCheckList(pnlRolesRightSide);
  cbxPrivileg->setObjectName(QStringLiteral("cbxPrivileg"));
  cbxPrivileg->OnClickCheck = [this](widgets::TabCheckList&) {
    host_.RunHandler([this] { cbxPrivilegClickCheck(); });
  };
  auto* right = new QVBoxLayout(pnlRolesRightSide);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  right->addWidget(Panel12);
  right->addWidget(cbxPrivileg, 1);

  // The roles grid keeps its 500 scaled pixels, and extra width goes to the level list.
  Splitter4->setStretchFactor(0, 0);
  Splitter4->setStretchFactor(1, 1);
  Splitter4->SetFirstExtent(widgets::Scaled(500, this));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(cbRoles);
  layout->addWidget(Splitter4, 1);
}

void RolesPage::ShowRolePrivileges(int role_id) {
  dataset::ClientDataSet& links = host_.DataModule().cdsPrivilegs;
  for (int i = 0; i < cbxPrivileg->Count(); ++i) {
    // Each item carries the ID of its level row, so a gap in the IDs shifts nothing.
    const Value key[] = {Int(role_id), Int(cbxPrivileg->ItemId(i))};
    // A level is ticked when cdsPrivilegs holds a link for both IDs: role 3 with a link to level 2
    // ticks the line whose item ID is 2.
    cbxPrivileg->SetChecked(i, links.Locate("ROLE_ID;PRIVILEG_ID", key));
  }
}

void RolesPage::cbxPrivilegClickCheck() {
  server::MainWindowFields& f = host_.Fields();
  const int index = cbxPrivileg->ItemIndex();
  if (index < 0) {
    return;
  }
  // The new state the user asks for.
  const bool ticked = cbxPrivileg->Checked(index);
  dataset::ClientDataSet& roles = host_.DataModule().cdsRole;
  // No role current (an empty table), or one whose ID is not given yet: nothing to link.
  if (!roles.Active() || roles.IsEmpty() || f.FCurrentRoleID <= 0) {
    // The click is undone so the check keeps matching the data.
    cbxPrivileg->SetChecked(index, !ticked);
    return;
  }
  host_.EnableUndoButtons();
  // The item's ID is the level row's ID, the value stored in PRIVILEG_ID.
  const int level = cbxPrivileg->ItemId(index);
  dataset::ClientDataSet& links = host_.DataModule().cdsPrivilegs;
  const Value key[] = {Int(f.FCurrentRoleID), Int(level)};
  const bool found = links.Locate("ROLE_ID;PRIVILEG_ID", key);
  if (ticked && !found) {
    // The highest existing link ID plus one becomes the new ID, e.g. 17 gives 18; cdsPrivilegs
    // stays ordered by ID afterwards.
    links.SetIndexFieldNames("ID");
    links.Last();
    const int new_id = links.FieldByName("ID").AsInteger() + 1;
    links.Insert();
    links.FieldByName("ID").SetAsInteger(new_id);
    links.FieldByName("ROLE_ID").SetAsInteger(f.FCurrentRoleID);
    links.FieldByName("PRIVILEG_ID").SetAsInteger(level);
    links.Post();
  } else if (!ticked && found) {
    links.Delete();
  }
  // The Rights page reads this flag on entry and rebuilds its role lines, since a role's line
  // shows its level.
  f.FRolesChanged = true;
}

void RolesPage::dbnRoleBeforeAction(widgets::NavButton button) {
  // Navigation buttons change no data, so they leave the undo buttons as they are.
  if (button == NavButton::Insert || button == NavButton::Delete) {
    host_.EnableUndoButtons();
  }
}

void RolesPage::dbnRoleDeleteConfirmed(widgets::NavButton button) {
  if (button != NavButton::Delete) {
    return;
  }
  // The role's memberships and database access go with it; its levels stay.
  server::TfrmDmUMClient& dm = host_.DataModule();
  // The ID of the current row, the role the confirmed delete is for.
  const int role = dm.cdsRole.FieldByName("ID").AsInteger();
  for (dataset::ClientDataSet* links : {&dm.cdsRoles, &dm.cdsRights}) {
    // Each Locate finds one remaining row with this role and Delete removes it; the loop ends when
    // none is left.
    while (links->Locate("ROLE_ID", Int(role))) {
      links->Delete();
    }
  }
}

void RolesPage::dbnRoleClick(widgets::NavButton button) {
  if (button != NavButton::Insert) {
    return;
  }
  server::MainWindowFields& f = host_.Fields();
  dataset::ClientDataSet& roles = host_.DataModule().cdsRole;
  // Insert only when cdsRole is not already in insert state, so no second new row is made.
  if (roles.State() != dataset::DataSetState::Insert) {
    roles.Insert();
  }
  // The counter moves first and its new value becomes the ID: 12 before gives the new role 13.
  ++f.FMaxRoleID;
  // Fields by position: the first takes the ID, the second the new role's name.
  roles.Fields(0).SetAsInteger(f.FMaxRoleID);
  roles.Fields(1).SetAsString(kNewRoleName);
  // Ordering by ID posts the new row, which then sits last.
  roles.SetIndexFieldNames("ID");
  roles.Last();
  // The name column is selected, so the F2 below opens the name for editing.
  dbgRole->SetSelectedField("BEZ");
  dbgRole->setFocus();
  // As if F2 was pressed: editing on, so the name can be typed over at once.
  QCoreApplication::postEvent(dbgRole, new QKeyEvent(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier));
}

void RolesPage::RoleDataChange() {
  FollowCurrentRow(host_.DataModule().cdsRole, host_.Fields().FCurrentRoleID,
                   [this](int id) { ShowRolePrivileges(id); });
}

void RolesPage::AttachDataChange() {
  host_.DataModule().dsRole.SetOnDataChange(
      [this](dataset::DataSource&, dataset::Field*) { RoleDataChange(); });
}

void RolesPage::DetachDataChange() {
  host_.DataModule().dsRole.SetOnDataChange({});
}

void RolesPage::EnterPage() {
  server::TfrmDmUMClient& dm = host_.DataModule();
  server::MainWindowFields& f = host_.Fields();
  // cdsRole moves to its first row before the handler is attached, so the move runs no handler.
  dm.cdsRole.First();
  std::vector<widgets::CheckItem> levels;
  dataset::ClientDataSet& privileg = dm.cdsPrivileg;
  const dataset::Field& id = privileg.FieldByName("ID");
  const dataset::Field& name = privileg.FieldByName("BEZ");
  // Each item carries a level's name and its row ID, the ID that ShowRolePrivileges and
  // cbxPrivilegClickCheck look up.
  for (privileg.First(); !privileg.Eof(); privileg.Next()) {
    levels.push_back({QString::fromStdString(name.AsString()), id.AsInteger()});
  }
  // The walk leaves cdsPrivileg at Eof; this puts it back on the first row.
  privileg.First();
  cbxPrivileg->SetItems(levels);
  AttachDataChange();
  // -1 matches no role ID, so the following call re-reads the checks for the first role.
  f.FCurrentRoleID = -1;
  RoleDataChange();
  dbgRole->SetSelectedIndex(1);
  dbgRole->setFocus();
}

// The host is read only while building; this page keeps no reference to it.
PrivilegPage::PrivilegPage(PageHost& host, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Privileg"));
  server::TfrmDmUMClient& dm = host.DataModule();

  dbgPrivileg = new widgets::DBGrid(this);
  dbgPrivileg->setObjectName(QStringLiteral("dbgPrivileg"));
  dbgPrivileg->SetDataSet(&dm.cdsPrivileg,
                          {GridColumn{"ID", {}, 15, true}, GridColumn{"BEZ", {}, 200, true},
                           GridColumn{"READ", {}, 64, true}, GridColumn{"WRITE", {}, 64, true},
                           GridColumn{"STRUC", {}, 64, true}});
  // Fixed width for the grid; the explanation text takes the rest of the row.
  dbgPrivileg->setFixedWidth(widgets::Scaled(453, this));

  mmoPrivileg = new QPlainTextEdit(this);
  mmoPrivileg->setObjectName(QStringLiteral("mmoPrivileg"));
  mmoPrivileg->setReadOnly(true);
  mmoPrivileg->setLineWrapMode(QPlainTextEdit::NoWrap);
  // No wrapping, so each string of the list stays one line of the text.
  mmoPrivileg->setPlainText(ExplanationLines().join(u'\n'));

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(false);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(dbgPrivileg);
  row->addWidget(mmoPrivileg, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(row, 1);
  layout->addWidget(StatusBar1);
}

const QStringList& PrivilegPage::ExplanationLines() {
  // Built on the first call and kept; every caller gets the same list.
  static const QStringList lines = {
      QStringLiteral("This table is shown for information "),
      QStringLiteral("only."),
      QString(52, u'-'),
      QString(11, u'-'),
      QStringLiteral("It can only be edit at Databasetable "),
      QStringLiteral("level. "),
      QStringLiteral("At time of writing there are 3 access "),
      QStringLiteral("levels "),
      QStringLiteral("defined:"),
      QStringLiteral("Deny:           no access rights at all"),
      QStringLiteral("ReadOnly:   No write permission"),
      QStringLiteral("ReadWrite:  Read and write "),
      QStringLiteral("permission for "),
      QStringLiteral("records, but not for the tree."),
      QStringLiteral("Structure:    full rights to read and "),
      QStringLiteral("write"),
  };
  return lines;
}

}  // namespace tovra::client::views
