#pragma once

// The Rights page: which roles may use which TOVRA database. The catalogue grid on the
// left; on the right every role as a line of a check list, ticked when the role has access
// to the current database, and below it the users of the role last pressed.

#include <QWidget>

#include "client/views/page_host.h"
#include "client/views/page_parts.h"
#include "client/widgets/db_grid.h"
#include "client/widgets/db_navigator.h"
#include "client/widgets/tab_check_list.h"

namespace tovra::client::views {

class RightsPage : public QWidget {
  Q_OBJECT

 public:
  RightsPage(PageHost& host, QWidget* parent);

  // Ticks every line of cbxRights whose role has access to the database `database_id`.
  void ShowDatabaseRights(int database_id);
  // The data-change handler of dsCatalogue: re-reads the checks when another database is
  // current.
  void CatalogueDataChange();
  // Attaches CatalogueDataChange to dsCatalogue; DetachDataChange removes it.
  void AttachDataChange();
  void DetachDataChange();
  // The steps run when the page is selected.
  void EnterPage();
  // The user toggled the check of the selected line.
  void cbxRightsClickCheck();
  // Any mouse button pressed over the list: lists the users of the role under the pointer.
  void cbxRightsMouseDown(Qt::MouseButton button, const QPoint& pos);

  QWidget* cbRights = nullptr;
  QToolBar* tbRights = nullptr;
  widgets::DBNavigator* DBNavigator1 = nullptr;
  QToolButton* btnApply1 = nullptr;
  QToolButton* btnUndo1 = nullptr;
  PaneSplitter* RightsVertSplitter = nullptr;
  QWidget* pnlRightsLeftSide = nullptr;
  QLabel* pnlCaptionDatabases = nullptr;
  widgets::DBGrid* dbgCatalogue = nullptr;
  QWidget* pnlRightsRightSide = nullptr;
  QLabel* pnlCaptionRoles1 = nullptr;
  PaneSplitter* RightsHorSplitter = nullptr;
  widgets::TabCheckList* cbxRights = nullptr;
  QLabel* pnlCaptionUsers1 = nullptr;
  widgets::DBGrid* dbgUser4Role = nullptr;

 private:
  // The role of line `index` when it still exists in cdsRole (made current), else 0.
  int LiveRoleOf(int index);

  PageHost& host_;
};

}  // namespace tovra::client::views
