#pragma once

// The Users page: the TOVRA users in a grid, and every role as a line of a check list,
// ticked when the current user holds the role.

#include <QLineEdit>
#include <QWidget>
#include <string>
#include <vector>

#include "client/views/page_host.h"
#include "client/views/page_parts.h"
#include "client/views/users/create_alter_user.h"
#include "client/widgets/db_grid.h"
#include "client/widgets/tab_check_list.h"

namespace tovra::client::views {

class UsersPage : public QWidget {
  Q_OBJECT

 public:
  UsersPage(PageHost& host, QWidget* parent);

  // Ticks every line of cbxRoles whose role the user `user_id` holds.
  void ShowUserRoles(int user_id);
  // The data-change handler of dsUser: re-reads the checks when another user is current.
  void UserDataChange();
  void AttachDataChange();
  void DetachDataChange();
  // The steps run when the page is selected.
  void EnterPage();
  // The user toggled the check of a role: the current user gets it or loses it, or every
  // selected user when several are selected.
  void cbxRolesClickCheck();
  void btnAddUserClick();
  void btnAlterUserClick();
  void btnDropUserClick();

  // The password the alter dialog shows; a password left like this is not changed.
  static constexpr const char* kUnchangedPassword = "XXXXXXX";

  QToolBar* tbUser = nullptr;
  QToolButton* btnAddUser = nullptr;
  QToolButton* btnAlterUser = nullptr;
  QToolButton* btnDropUser = nullptr;
  QToolButton* btnApply2 = nullptr;
  QToolButton* btnUndo2 = nullptr;
  PaneSplitter* Splitter1 = nullptr;
  QWidget* pnlUserLeftSide = nullptr;
  QLabel* pnlCaptionUsers2 = nullptr;
  QLineEdit* edFindUser = nullptr;  // narrows the users shown
  QLineEdit* edFindRole = nullptr;  // narrows the roles shown
  widgets::DBGrid* dbgUser = nullptr;
  QWidget* pnlUserRightSide = nullptr;
  QLabel* Panel5 = nullptr;
  widgets::TabCheckList* cbxRoles = nullptr;

 private:
  // Whether the user at a row of cdsUser matches the search (login or name).
  bool UserMatches(const dataset::ClientDataSet& users, int row) const;
  // The users a role tick goes to: the selected ones, or the current one.
  std::vector<int> UsersToChange() const;
  // Makes the link of a user to a role exist or not; `append` for many at once.
  void SetRoleLink(int user_id, int role_id, bool linked, bool append);
  static void WriteUser(dataset::ClientDataSet& users, const TfrmCreateAlterUser& dialog);

  PageHost& host_;
  std::string user_query_;  // the search, folded to lower case
};

}  // namespace tovra::client::views
