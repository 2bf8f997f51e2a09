#pragma once

// The DataTable page, the maintenance page: the user rights as a table, all user rows, and
// the maintenance actions. The CrossTable page is in cross_table_page.h.

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QWidget>

#include "client/views/page_host.h"
#include "client/widgets/db_grid.h"

namespace tovra::client::views {

class DataTablePage : public QWidget {
  Q_OBJECT

 public:
  DataTablePage(PageHost& host, QWidget* parent);

  // "Show deleted too": shows the deleted users in every user grid, or hides them again.
  void btnShowDeletedClick();
  // "Remove User": deletes the user row selected in dbgAllUsers on the server at once.
  void brnDropUserDirectClick();

  static inline const QString kRefusedText =
      QStringLiteral("User has created records and cannot be deleted!");
  static inline const QString kOtherChangesText = QStringLiteral(
      "Other changes to users have not been applied yet, and removing a user would send them "
      "too. Apply or undo them first.");

  widgets::DBGrid* DBGrid1 = nullptr;
  QSplitter* Splitter2 = nullptr;
  widgets::DBGrid* dbgAllUsers = nullptr;
  QPushButton* btnShowDeleted = nullptr;
  QPushButton* brnDropUserDirect = nullptr;

 private:
  PageHost& host_;
};

}  // namespace tovra::client::views
