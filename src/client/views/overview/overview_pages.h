#pragma once

// The two overview pages: CrossTable (users against databases, coloured by the privilege
// level each user has there, under a colour legend) and DataTable (the maintenance page:
// the same rows as a table, all user rows, and the maintenance actions).

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QWidget>

#include "client/views/page_host.h"
#include "client/widgets/db_grid.h"

namespace tovra::client::views {

// The legend's colours and captions, by privilege level 1 to 4.
struct LevelLegend {
  int level;
  const char* caption;
  QColor colour;
};
const std::array<LevelLegend, 4>& LevelLegends();

class CrossTablePage : public QWidget {
  Q_OBJECT

 public:
  CrossTablePage(PageHost& host, QWidget* parent);

  // Says whether the user rights are loaded and how to load them.
  void ShowLoadState(const dataset::ClientDataSet& rights);

  // The legend bar: "Privilegs:", the four levels, and an empty panel filling the rest.
  QFrame* ToolBar1 = nullptr;
  QLabel* pnlLegendTitle = nullptr;
  std::array<QLabel*, 4> pnlLegend{};
  QLabel* pnlLegendRest = nullptr;
  // Where the cross table goes; until it is loaded a hint says how to load it.
  QWidget* DecisionGrid1 = nullptr;
  QLabel* lblLoadHint = nullptr;
};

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
