/*
 * Builds and runs the users page: a toolbar to add, alter and drop users, a searchable grid of the
 * data module's cdsUser, and a check list of roles for the current user. Ticking a role adds or
 * removes link rows in cdsRoles, where ORIG_ID is the user and ROLE_ID the role; when several
 * users are selected, the change goes to each of them. The current user's ID is kept in the host's
 * shared fields and read by every handler. The dsUser data-change handler, attached in EnterPage,
 * keeps that ID and the role ticks in step with the grid. Adds, alters, drops and role changes
 * touch only the datasets and are noted in those fields (FUsersChanged, FNewUsers,
 * FPasswordChanges) for Apply.
 */
#include "client/views/users/users_page.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QVBoxLayout>
#include <unordered_set>

#include "client/views/filter_guard.h"
#include "client/views/grid_behaviour.h"
#include "client/views/role_lines.h"
#include "client/widgets/dpi.h"
#include "contract/um_service.h"
#include "dataset/value_text.h"

namespace tovra::client::views {

namespace {

using dataset::Value;
using widgets::GridColumn;

// Wraps an int as a 64-bit dataset value, the key type passed to Locate and FindRows below.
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
  connect(btnAddUser, &QToolButton::clicked, this,
          [this] { host_.RunHandler([this] { btnAddUserClick(); }); });
  connect(btnAlterUser, &QToolButton::clicked, this,
          [this] { host_.RunHandler([this] { btnAlterUserClick(); }); });
  connect(btnDropUser, &QToolButton::clicked, this,
          [this] { host_.RunHandler([this] { btnDropUserClick(); }); });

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
  // ID and USERNAME are the two columns marked true in the column list above.
  InstallGridBehaviour(host_, *dbgUser, {"ID", "USERNAME"});
  // Several users can be selected: a role ticked then goes to all of them.
  dbgUser->SetMultiSelect(true);
  // The search box filters the grid through UserMatches, not the dataset itself, so the dataset's
  // own filter stays free for hiding dropped users.
  edFindUser = MakeSearchBox(QStringLiteral("edFindUser"),
                             QStringLiteral("Find users by login or name"), pnlUserLeftSide);
  dbgUser->SetRowFilter(
      [this](const dataset::ClientDataSet& users, int row) { return UserMatches(users, row); });
  connect(edFindUser, &QLineEdit::textChanged, this, [this](const QString& text) {
    host_.RunHandler([this, &text] {
      // Trimmed and case-folded once here; UserMatches folds each field the same way, so "  AnNa"
      // finds "anna".
      user_query_ = dataset::FoldCase(text.trimmed().toStdString());
      dbgUser->RefreshRowFilter();
    });
  });
  auto* left = new QVBoxLayout(pnlUserLeftSide);
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(0);
  left->addWidget(pnlCaptionUsers2);
  left->addWidget(edFindUser);
  left->addWidget(dbgUser, 1);

  pnlUserRightSide = new QWidget(Splitter1);
  pnlUserRightSide->setObjectName(QStringLiteral("pnlUserRightSide"));
  Panel5 = MakeCaptionBar(QStringLiteral("Panel5"), QStringLiteral("Roles"), pnlUserRightSide);
  cbxRoles = new widgets::TabCheckList(pnlUserRightSide);
  cbxRoles->setObjectName(QStringLiteral("cbxRoles"));
  // The role list's filter is applied directly, not through RunHandler as the user search is.
  cbxRoles->SetTabWidth(125);
  cbxRoles->OnClickCheck = [this](widgets::TabCheckList&) {
    host_.RunHandler([this] { cbxRolesClickCheck(); });
  };
  edFindRole =
      MakeSearchBox(QStringLiteral("edFindRole"), QStringLiteral("Find roles"), pnlUserRightSide);
  connect(edFindRole, &QLineEdit::textChanged, cbxRoles,
          [this](const QString& text) { cbxRoles->SetFilterText(text.trimmed()); });
  auto* right = new QVBoxLayout(pnlUserRightSide);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  right->addWidget(Panel5);
  right->addWidget(edFindRole);
  right->addWidget(cbxRoles, 1);

  // The left pane keeps its set extent when the page is resized; only the roles pane grows or
  // shrinks.
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  Splitter1->SetFirstExtent(widgets::Scaled(500, this));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(tbUser);
  layout->addWidget(Splitter1, 1);
}

// A row matches when the query is empty or occurs in the folded text of USERNAME or NAME. For
// example, query "smi" matches a NAME of "John Smith".
bool UsersPage::UserMatches(const dataset::ClientDataSet& users, int row) const {
  if (user_query_.empty()) {
    return true;
  }
  for (const char* name : {"USERNAME", "NAME"}) {
    const dataset::Field& field = users.FieldByName(name);
    const std::string text = dataset::FoldCase(
        dataset::ValueToText(users.ValueAt(row, field.Index()), field.DataType()));
    if (text.find(user_query_) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Returns the IDs of all selected rows when more than one is selected. Otherwise it returns only
// the stored current user, and only if that ID is positive and the dataset is open and not empty.
// Otherwise the list is empty, which makes the caller undo the tick.
std::vector<int> UsersPage::UsersToChange() const {
  const dataset::ClientDataSet& users = host_.DataModule().cdsUser;
  std::vector<int> ids;
  const std::vector<int> rows = dbgUser->SelectedDataSetRows();
  if (rows.size() > 1) {
    const dataset::Field& id = users.FieldByName("ID");
    for (const int row : rows) {
      ids.push_back(static_cast<int>(
          dataset::ValueToInteger(users.ValueAt(row, id.Index()), id.DataType(), id.FieldName())));
    }
  } else if (host_.Fields().FCurrentUserID > 0 && users.Active() && !users.IsEmpty()) {
    ids.push_back(host_.Fields().FCurrentUserID);
  }
  return ids;
}

// Makes the link of user to role exist (linked) or not. If the link is already as wanted, nothing
// changes. If several links of the same pair exist, only the first is removed.
void UsersPage::SetRoleLink(int user_id, int role_id, bool linked, bool append) {
  dataset::ClientDataSet& links = host_.DataModule().cdsRoles;
  // The first link of the user to the role, among the user's links: the search by user is
  // the one the role list uses, and keeps no index entry per link.
  int link = -1;
  const dataset::Field& role = links.FieldByName("ROLE_ID");
  for (const int row : links.FindRows("ORIG_ID", Int(user_id))) {
    if (dataset::ValueToInteger(links.ValueAt(row, role.Index()), role.DataType(),
                                role.FieldName()) == role_id) {
      link = row;
      break;
    }
  }
  const bool found = link >= 0;
  // A new link gets the highest ID plus one, read after ordering by ID and moving to the last row.
  // For example, with link IDs up to 57 the new one is 58.
  if (linked && !found) {
    links.SetIndexFieldNames("ID");
    links.Last();
    const int new_id = links.FieldByName("ID").AsInteger() + 1;
    // Many links at once go at the end; the order by ID puts one there all the same.
    append ? links.Append() : links.Insert();
    links.FieldByName("ID").SetAsInteger(new_id);
    links.FieldByName("ORIG_ID").SetAsInteger(user_id);
    links.FieldByName("ROLE_ID").SetAsInteger(role_id);
    links.Post();
  } else if (!linked && found) {
    // FindRows gives 0-based rows and RecNo is 1-based, so row 4 is RecNo 5.
    links.SetRecNo(link + 1);
    links.Delete();
  }
}

void UsersPage::cbxRolesClickCheck() {
  server::MainWindowFields& f = host_.Fields();
  const int index = cbxRoles->ItemIndex();
  if (index < 0) {
    return;
  }
  // By the time this runs the check has already been toggled, so `ticked` is the new state.
  const bool ticked = cbxRoles->Checked(index);
  const int role = cbxRoles->ItemId(index);
  const std::vector<int> users = UsersToChange();
  // A line whose role is gone, or no user to give it to: the check goes back.
  if (users.empty() || !host_.DataModule().cdsRole.Locate("ID", Int(role))) {
    cbxRoles->SetChecked(index, !ticked);
    return;
  }
  host_.EnableUndoButtons();
  // With one user, the toggled check already shows the result, so the list is only re-read for a
  // bulk change.
  const bool bulk = users.size() > 1;
  for (const int user : users) {
    SetRoleLink(user, role, ticked, bulk);
  }
  if (bulk) {
    // The list shows the current user's roles, whether or not it was among the selected.
    ShowUserRoles(f.FCurrentUserID);
  }
  f.FUsersChanged = true;
}

void UsersPage::btnAddUserClick() {
  server::TfrmDmUMClient& dm = host_.DataModule();
  server::MainWindowFields& f = host_.Fields();
  // The dialog searches cdsUser to refuse a name already taken.
  TfrmCreateAlterUser dialog(dm.cdsUser, window());
  dialog.exec();
  if (!dialog.Saved) {
    return;
  }
  try {
    host_.EnableUndoButtons();
    const std::string name = dialog.UserName.toStdString();
    const std::string password = dialog.Password.toStdString();
    dataset::ClientDataSet& users = dm.cdsUser;
    // Deleted users must be seen to be reused; the filter is on again however this ends.
    FilterGuard refilter(users);
    users.SetFiltered(false);
    users.SetIndexFieldNames("ID");
    // Only a dropped row is reused: a live user called "Deleted" keeps their row.
    const Value dropped[] = {Value{std::string(contract::kDroppedUserName)},
                             Int(contract::kDroppedUserFlags)};
    int new_user_id = 0;
    // Both the dropped name and the dropped flags must match; the ID in Fields(0) is kept, and
    // WriteUser resets the flags to 0, making the row a live user again.
    if (users.Locate("USERNAME;Flags", dropped)) {
      const int reused = users.Fields(0).AsInteger();
      new_user_id = reused;
      users.Edit();
      users.Fields(1).SetReadOnly(false);
      WriteUser(users, dialog);
      users.Post();
      // The new user starts without the dropped user's roles; undo brings them back.
      while (dm.cdsRoles.Locate("ORIG_ID", Int(reused))) {
        dm.cdsRoles.Delete();
      }
    } else {
      users.Insert();
      // FMaxUserID is raised before use, so the new ID is one above the highest handed out so far.
      ++f.FMaxUserID;
      new_user_id = f.FMaxUserID;
      users.Fields(0).SetAsInteger(f.FMaxUserID);
      users.Fields(1).SetReadOnly(false);
      WriteUser(users, dialog);
      users.Post();
    }
    users.SetFiltered(true);
    users.SetIndexFieldNames("ID");
    // The new user is the current row, also in a reused row that is not the last: the
    // name's editor and the role ticks that follow are for that user.
    users.Last();
    // Last comes first, so the cursor is already on a row when Locate seeks the new ID. The move
    // lets the data-change handler take up the new user.
    users.Locate("ID", Int(new_user_id));
    // Its roles as they are now: none in a reused row, whose old links went after the
    // cursor had reached it.
    ShowUserRoles(f.FCurrentUserID);
    dbgUser->SetSelectedField("USERNAME");
    dbgUser->setFocus();
    // The F2 press is queued, so the grid's name editor opens after this handler has returned.
    QCoreApplication::postEvent(dbgUser,
                                new QKeyEvent(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier));
    // Name and password are kept so that Apply can create the account; a reused row is listed like
    // a new one.
    f.FNewUsers.push_back({name, password});
    f.FUsersChanged = true;
  } catch (const std::exception& error) {
    QMessageBox::critical(
        window(), QStringLiteral("Error"),
        QStringLiteral("Failed to create TOVRA User ! :") + QString::fromUtf8(error.what()),
        QMessageBox::Ok);
  }
}

// Writes by field position: 1 user name, 2 real name, 3 comment, 4 flags. Flags 0 clears a dropped
// mark.
void UsersPage::WriteUser(dataset::ClientDataSet& users, const TfrmCreateAlterUser& dialog) {
  users.Fields(1).SetAsString(dialog.UserName.toStdString());
  users.Fields(2).SetAsString(dialog.RealName.toStdString());
  users.Fields(3).SetAsString(dialog.Comment.toStdString());
  users.Fields(4).SetAsInteger(0);
}

void UsersPage::btnAlterUserClick() {
  server::MainWindowFields& f = host_.Fields();
  dataset::ClientDataSet& users = host_.DataModule().cdsUser;
  // With no user row there is nothing to alter (an edit would make an empty row).
  if (!users.Active() || users.IsEmpty()) {
    return;
  }
  TfrmCreateAlterUser dialog(users, window());
  dialog.setWindowTitle(QStringLiteral("Alter TOVRA! user"));
  dialog.SetUserName(QString::fromStdString(users.FieldByName("USERNAME").AsString()));
  // A fixed placeholder stands in for the password, which is not read from the dataset.
  // SetPassword also unticks "username as password". A password equal to the placeholder
  // afterwards counts as unchanged.
  dialog.SetPassword(QString::fromLatin1(kUnchangedPassword));
  dialog.SetRealName(QString::fromStdString(users.FieldByName("NAME").AsString()));
  dialog.SetComment(QString::fromStdString(users.FieldByName("COMMENT_").AsString()));
  dialog.exec();
  if (dialog.Saved) {
    host_.EnableUndoButtons();
    users.Edit();
    // Only fields whose text differs are written. The user name cannot differ, because SetUserName
    // locked its box.
    const std::pair<const char*, QString> values[] = {
        {"USERNAME", dialog.UserName}, {"NAME", dialog.RealName}, {"COMMENT_", dialog.Comment}};
    for (const auto& [name, value] : values) {
      dataset::Field& field = users.FieldByName(name);
      const std::string text = value.toStdString();
      if (field.AsString() != text) {
        field.SetAsString(text);
      }
    }
    users.Post();
    if (dialog.Password != QLatin1String(kUnchangedPassword)) {
      f.FPasswordChanges.push_back({dialog.UserName.toStdString(), dialog.Password.toStdString()});
    }
  }
  f.FUsersChanged = true;
}

void UsersPage::btnDropUserClick() {
  server::MainWindowFields& f = host_.Fields();
  dataset::ClientDataSet& users = host_.DataModule().cdsUser;
  if (!users.Active() || users.IsEmpty()) {
    return;
  }
  // Read before the row is renamed, for the question and for the FNewUsers match below.
  const std::string name = users.Fields(1).AsString();
  if (QMessageBox::question(
          window(), QStringLiteral("Confirm"),
          QStringLiteral("Delete User ") + QString::fromStdString(name) + QStringLiteral(" ?"),
          QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Ok) {
    return;
  }
  try {
    host_.EnableUndoButtons();
    // Dropping only marks and renames the row; the row stays in the dataset, so btnAddUserClick
    // can reuse it.
    users.Edit();
    users.Fields(4).SetAsInteger(contract::kDroppedUserFlags);
    // The name is kept read-only in the grid; dropping writes it all the same.
    users.Fields(1).SetReadOnly(false);
    users.Fields(1).SetAsString(std::string(contract::kDroppedUserName));
    users.Post();
    f.FUsersChanged = true;
    // Added and dropped again before Apply: no account is made for it.
    std::erase_if(f.FNewUsers,
                  [&name](const server::TNewUser& user) { return user.UserName == name; });
  } catch (const std::exception& error) {
    QMessageBox::critical(window(), QStringLiteral("Error"), QString::fromUtf8(error.what()),
                          QMessageBox::Ok);
  }
}

// Ticks each line of cbxRoles whose role ID is among the user's links and unticks all others. A
// user with no links gets every line unticked.
void UsersPage::ShowUserRoles(int user_id) {
  dataset::ClientDataSet& links = host_.DataModule().cdsRoles;
  // The user's links found at once, rather than a search per line.
  std::unordered_set<int> roles;
  const dataset::Field& role = links.FieldByName("ROLE_ID");
  for (const int row : links.FindRows("ORIG_ID", Int(user_id))) {
    roles.insert(static_cast<int>(dataset::ValueToInteger(links.ValueAt(row, role.Index()),
                                                          role.DataType(), role.FieldName())));
  }
  for (int i = 0; i < cbxRoles->Count(); ++i) {
    cbxRoles->SetChecked(i, roles.count(cbxRoles->ItemId(i)) != 0);
  }
}

void UsersPage::UserDataChange() {
  // Hands the stored current user ID and ShowUserRoles to FollowCurrentRow.
  FollowCurrentRow(host_.DataModule().cdsUser, host_.Fields().FCurrentUserID,
                   [this](int id) { ShowUserRoles(id); });
}

void UsersPage::AttachDataChange() {
  // Set from EnterPage. DetachDataChange clears it, so changes to dsUser then run no handler.
  host_.DataModule().dsUser.SetOnDataChange(
      [this](dataset::DataSource&, dataset::Field*) { UserDataChange(); });
}

void UsersPage::DetachDataChange() {
  host_.DataModule().dsUser.SetOnDataChange({});
}

void UsersPage::EnterPage() {
  server::TfrmDmUMClient& dm = host_.DataModule();
  server::MainWindowFields& f = host_.Fields();
  // The role list is rebuilt on each entry, so roles added on other pages appear.
  FillRoleList(dm, f.FRoleItems);
  host_.CopyRoleLines();

  dataset::ClientDataSet& users = dm.cdsUser;
  {
    // The last user in ID order, deleted ones included; the filter is on again afterwards,
    // however this ends.
    FilterGuard refilter(users);
    users.SetFiltered(false);
    users.SetIndexFieldNames("ID");
    // The cursor is moved in ID order with dropped users still visible; filtering comes back on
    // before the handler is attached.
    users.Last();
    users.SetFiltered(true);
  }

  AttachDataChange();
  // The stored ID is cleared just before UserDataChange runs, so the page starts from no
  // remembered user.
  f.FCurrentUserID = -1;
  UserDataChange();
  // Column 1 is USERNAME in the column list set up in the constructor.
  dbgUser->SetSelectedIndex(1);
  dbgUser->setFocus();
}

}  // namespace tovra::client::views
