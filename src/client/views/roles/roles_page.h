#pragma once

// The Roles page (the roles, and the privilege levels the current role gives) and the
// Privilegs page (the levels, read-only, with an explanation).

#include <QPlainTextEdit>
#include <QStatusBar>
#include <QWidget>

#include "client/views/page_host.h"
#include "client/views/page_parts.h"
#include "client/widgets/db_grid.h"
#include "client/widgets/db_navigator.h"
#include "client/widgets/tab_check_list.h"

namespace tovra::client::views {

class RolesPage : public QWidget {
  Q_OBJECT

 public:
  RolesPage(PageHost& host, QWidget* parent);

  // Ticks item i of cbxPrivileg when the role `role_id` gives the level i + 1.
  void ShowRolePrivileges(int role_id);
  // The data-change handler of dsRole: re-reads the checks when another role is current.
  void RoleDataChange();
  void AttachDataChange();
  void DetachDataChange();
  // The steps run when the page is selected.
  void EnterPage();
  // The user toggled the check of a level: a link of the current role to it is added or
  // removed.
  void cbxPrivilegClickCheck();
  // The navigator's events around a press: before its action, after a confirmed delete
  // (the role's links go), after its action (a new role gets its ID and name).
  void dbnRoleBeforeAction(widgets::NavButton button);
  void dbnRoleDeleteConfirmed(widgets::NavButton button);
  void dbnRoleClick(widgets::NavButton button);

  // The name a new role starts with.
  static constexpr const char* kNewRoleName = "NEWROLE";

  QWidget* cbRoles = nullptr;
  QToolBar* tbRoles = nullptr;
  widgets::DBNavigator* dbnRole = nullptr;
  QToolButton* btnApply3 = nullptr;
  QToolButton* btnUndo3 = nullptr;
  PaneSplitter* Splitter4 = nullptr;
  QWidget* pnlRolesLeftSide = nullptr;
  QLabel* Panel11 = nullptr;
  widgets::DBGrid* dbgRole = nullptr;
  QWidget* pnlRolesRightSide = nullptr;
  QLabel* Panel12 = nullptr;
  widgets::TabCheckList* cbxPrivileg = nullptr;

 private:
  PageHost& host_;
};

class PrivilegPage : public QWidget {
  Q_OBJECT

 public:
  PrivilegPage(PageHost& host, QWidget* parent);

  // The sixteen lines of the explanation, as shown.
  static const QStringList& ExplanationLines();

  widgets::DBGrid* dbgPrivileg = nullptr;
  QPlainTextEdit* mmoPrivileg = nullptr;
  QStatusBar* StatusBar1 = nullptr;
};

}  // namespace tovra::client::views
