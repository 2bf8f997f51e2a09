#pragma once

// The CrossTable page: every user against every database, each cell coloured by the
// privilege level the user has there, under a colour legend. Beside it, why a selected
// cell has its colour; above it, boxes that narrow the users and databases shown, a switch
// that shows what Apply would change, and export of the whole table as CSV and of what is
// in view as a picture.

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "client/views/overview/effective_rights.h"
#include "client/views/page_host.h"
#include "client/widgets/cross_table_data.h"
#include "client/widgets/cross_table_model.h"
#include "client/widgets/cross_table_view.h"

class QSplitter;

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

  // Brings the table up to date when the page is selected: the users, memberships,
  // database access, levels and catalogue are read afresh when none of them holds a change
  // not applied yet; the table is computed from them as the server stores them.
  void Load();
  // Recomputes the preview (when on) and shows the table through the filters.
  void ShowTable();
  // Why the cell shows its level: the roles that give it.
  void ShowWhy(int row, int column);
  // The whole table (not only what the filters let through) as CSV: a heading row with
  // "USER" and the databases' names, then one row per user with the levels.
  void ExportCsv(const QString& file_name);
  // What is in view, as a picture.
  void ExportPng(const QString& file_name);

  // The table computed from the datasets, as stored or with every pending change.
  widgets::CrossTableData Compute(RightsSource source) const;
  // The datasets the table is computed from.
  static std::vector<dataset::ClientDataSet*> Sources(server::TfrmDmUMClient& dm);

  // Says how to load the table while it is empty.
  static inline const QString kLoadHint = QStringLiteral(
      "The table is brought up to date each time this page is selected: choose another page, "
      "then CrossTable again.");

  // The legend bar: "Privilegs:", the four levels, and an empty panel filling the rest.
  QFrame* ToolBar1 = nullptr;
  QLabel* pnlLegendTitle = nullptr;
  std::array<QLabel*, 4> pnlLegend{};
  QLabel* pnlLegendRest = nullptr;
  // Finding, preview and export.
  QFrame* pnlTools = nullptr;
  QLineEdit* edFindUser = nullptr;
  QLineEdit* edFindDatabase = nullptr;
  QCheckBox* cbPreview = nullptr;
  QToolButton* btnExportCsv = nullptr;
  QToolButton* btnExportPng = nullptr;
  QSplitter* splCross = nullptr;
  widgets::CrossTableView* DecisionGrid1 = nullptr;
  QLabel* lblLoadHint = nullptr;
  QPlainTextEdit* mmoWhy = nullptr;

 private:
  // The table shown: the server's, or with the preview the levels after Apply; through the
  // filters.
  void Present();
  // The levels after Apply, and where they differ from the server's.
  void Preview();

  PageHost& host_;
  // The server's table as read, and the one computed with every pending change: whole, or
  // the server's with the rows the changes reach computed again (then with its marks).
  std::shared_ptr<const widgets::CrossTableData> served_;
  std::shared_ptr<const widgets::CrossTableData> pending_;
  std::optional<std::vector<widgets::CrossTableMark>> pending_marks_;
  // What is shown (filtered), for mapping a selected cell back.
  std::shared_ptr<const widgets::CrossTableData> shown_;
};

}  // namespace tovra::client::views
