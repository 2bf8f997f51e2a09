#pragma once

// The Users page: the TOVRA users in a grid, and every role as a line of a check list,
// ticked when the current user holds the role.

#include <QWidget>

#include "client/views/page_host.h"
#include "client/views/page_parts.h"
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

  QToolBar* tbUser = nullptr;
  QToolButton* btnAddUser = nullptr;
  QToolButton* btnAlterUser = nullptr;
  QToolButton* btnDropUser = nullptr;
  QToolButton* btnApply2 = nullptr;
  QToolButton* btnUndo2 = nullptr;
  PaneSplitter* Splitter1 = nullptr;
  QWidget* pnlUserLeftSide = nullptr;
  QLabel* pnlCaptionUsers2 = nullptr;
  widgets::DBGrid* dbgUser = nullptr;
  QWidget* pnlUserRightSide = nullptr;
  QLabel* Panel5 = nullptr;
  widgets::TabCheckList* cbxRoles = nullptr;

 private:
  PageHost& host_;
};

}  // namespace tovra::client::views
