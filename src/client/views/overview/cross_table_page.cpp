/*
 * Builds the CrossTable page: a legend of the four privilege levels, filter boxes, a preview
 * switch, two export buttons, a users-by-databases table and a pane that explains the selected
 * cell. Load refreshes the five source datasets when nothing is pending, computes the server's
 * table into served_ and calls ShowTable. ShowTable drops any preview and, when the switch is on,
 * rebuilds pending_ through Preview (plus pending_marks_ when the changes' reach is known).
 * Present then chooses what shown_ holds, either directly or through Compose, which merges the
 * server's table with the preview and applies the case-folded filters. Every user action goes
 * through the host's RunHandler.
 */
#include "client/views/overview/cross_table_page.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QSaveFile>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

#include "client/views/overview/effective_rights.h"
#include "client/widgets/cross_table_model.h"
#include "client/widgets/dpi.h"
#include "dataset/types.h"
#include "dataset/value_text.h"

namespace tovra::client::views {

namespace {

using widgets::CrossTableData;
using widgets::CrossTableMark;
using widgets::Scaled;

// Builds one sunken, centred legend panel. A width of 0 or less leaves the panel free to stretch,
// and an invalid colour keeps the default palette with no fill.
QLabel* LegendPanel(const QString& object_name, const QString& caption, const QColor& colour,
                    int width, QWidget* parent) {
  auto* panel = new QLabel(caption, parent);
  panel->setObjectName(object_name);
  panel->setAlignment(Qt::AlignCenter);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);
  if (width > 0) {
    panel->setFixedWidth(Scaled(width, parent));
  }
  if (colour.isValid()) {
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, colour);
    // Text that stays readable on every level's colour: dark on light ones (yellow).
    const int luminance = (299 * colour.red() + 587 * colour.green() + 114 * colour.blue()) / 1000;
    // The weighted sum is integer-divided by 1000. Yellow 255,255,0 gives 225, which gets black
    // text. Red gives 76, green 0,128,0 gives 75 and blue gives 29, and all three get white text.
    palette.setColor(QPalette::WindowText, luminance > 140 ? Qt::black : Qt::white);
    panel->setPalette(palette);
  }
  return panel;
}

// Whether `text` holds `query` (folded to lower case already); an empty query holds all.
bool Holds(std::string_view text, const std::string& query) {
  // Only `text` is folded here. The caller must fold the query first, or an upper-case query would
  // never match.
  return query.empty() || dataset::FoldCase(text).find(query) != std::string::npos;
}

// The table to show and its preview marks: the server's table, or with `pending` the
// levels after Apply (cells that would go keep their place, empty), through the filters.
struct Composed {
  CrossTableData data;
  std::vector<CrossTableMark> marks;
};

// Walks the users of both tables in one merge, since both list them in name order. A user found in
// only one table gets an empty cell list for the other. With no preview, only the server's cells
// are walked and no changes are recorded.
Composed Compose(const CrossTableData& served, const CrossTableData* pending,
                 const std::string& user_query, const std::string& database_query) {
  CrossTableData::Builder builder;
  builder.Reserve(static_cast<std::size_t>(served.CellCount()));
  struct Change {
    std::string user;
    std::int64_t database;
    std::optional<int> before;
    std::optional<int> after;
  };
  std::vector<Change> changes;
  // A database without a name is matched by its ID written as text, so the query 12 finds database
  // 12.
  const auto database_shown = [&](const CrossTableData& table, int column) {
    if (database_query.empty()) {
      return true;
    }
    const std::string_view name = table.DatabaseName(column);
    return Holds(name.empty() ? std::to_string(table.DatabaseId(column)) : std::string(name),
                 database_query);
  };
  const auto name_of = [](const CrossTableData& table, int column) {
    return table.DatabaseName(column);
  };

  // Users in name order in both tables: one pass over both.
  const int served_users = served.UserCount();
  const int pending_users = pending != nullptr ? pending->UserCount() : 0;
  int i = 0;
  int j = 0;
  while (i < served_users || j < pending_users) {
    const std::string_view a = i < served_users ? served.UserName(i) : std::string_view();
    const std::string_view b = j < pending_users ? pending->UserName(j) : std::string_view();
    // When both names are equal, both flags are set and both indices advance, so a user in both
    // tables is visited once. Example: served Anna, Carl and pending Anna, Bert give Anna (both),
    // then Bert (pending only), then Carl (served only).
    const bool take_a = i < served_users && (j >= pending_users || a <= b);
    const bool take_b = j < pending_users && (i >= served_users || b <= a);
    const std::string_view user = take_a ? a : b;
    if (Holds(user, user_query)) {
      const CrossTableData::RowCells none{};
      const auto before = take_a ? served.CellsOfRow(i) : none;
      const auto after = take_b ? pending->CellsOfRow(j) : none;
      // Cells by database ID: columns are in ID order in both tables.
      std::size_t x = 0;
      std::size_t y = 0;
      // The inner merge works the same way over database IDs within the current user's two rows.
      while (x < before.columns.size() || (pending != nullptr && y < after.columns.size())) {
        const bool more_x = x < before.columns.size();
        const bool more_y = pending != nullptr && y < after.columns.size();
        const std::int64_t id_x = more_x ? served.DatabaseId(before.columns[x]) : 0;
        const std::int64_t id_y = more_y ? pending->DatabaseId(after.columns[y]) : 0;
        // Equal IDs set both flags, so a database in both rows becomes one cell with a level
        // before and a level after.
        const bool at_x = more_x && (!more_y || id_x <= id_y);
        const bool at_y = more_y && (!more_x || id_y <= id_x);
        // The column's name comes from the server's table when that table has the cell, otherwise
        // from the preview.
        const CrossTableData& table = at_x ? served : *pending;
        const int column = at_x ? before.columns[x] : after.columns[y];
        if (database_shown(table, column)) {
          const std::optional<int> level_before =
              at_x ? std::optional<int>(before.levels[x]) : std::nullopt;
          const std::optional<int> level_after =
              at_y ? std::optional<int>(after.levels[y]) : std::nullopt;
          const std::int64_t id = at_x ? id_x : id_y;
          if (pending == nullptr) {
            builder.Add(user, id, name_of(table, column), level_before);
          } else {
            // Shown: the level after Apply; a cell that would go stays, empty.
            builder.Add(user, id, name_of(table, column), level_after);
            // A cell that appears, goes or changes level is recorded as a change. Equal levels,
            // including no level on either side, are not recorded.
            if (level_before != level_after) {
              changes.push_back({std::string(user), id, level_before, level_after});
            }
          }
        }
        x += at_x ? 1 : 0;
        y += at_y ? 1 : 0;
      }
    }
    i += take_a ? 1 : 0;
    j += take_b ? 1 : 0;
  }
  // Rows and columns are fixed only by Finish, so each change finds its row and column by user
  // name and database ID afterwards.
  Composed composed{builder.Finish(), {}};
  composed.marks.reserve(changes.size());
  for (const Change& change : changes) {
    composed.marks.push_back({composed.data.RowOfUser(change.user),
                              composed.data.ColumnOfDatabase(change.database), change.before,
                              change.after});
  }
  return composed;
}

// The cells of the users named in `names` that differ between the server's table and the
// preview (`served` overlaid with `rows`), by row and column of the preview.
std::vector<CrossTableMark> MarksOfOverlay(const CrossTableData& served, const CrossTableData& rows,
                                           const CrossTableData& preview,
                                           const std::vector<std::string>& names) {
  // Each named user is compared cell by cell between their row in the server's table and their
  // recomputed row. The preview supplies the row and column where each mark is drawn.
  std::vector<CrossTableMark> marks;
  for (const std::string& name : names) {
    const int row = preview.RowOfUser(name);
    if (row < 0) {
      continue;  // in neither table: no cells before or after
    }
    const auto cells_of = [&name](const CrossTableData& table) {
      const int at = table.RowOfUser(name);
      // A user missing from one table gets an empty row there, so each of their cells in the other
      // table counts as appeared or gone.
      return at < 0 ? CrossTableData::RowCells{} : table.CellsOfRow(at);
    };
    const CrossTableData::RowCells before = cells_of(served);
    const CrossTableData::RowCells after = cells_of(rows);
    // Columns are in ID order in every table: one pass over both.
    std::size_t x = 0;
    std::size_t y = 0;
    while (x < before.columns.size() || y < after.columns.size()) {
      const bool more_x = x < before.columns.size();
      const bool more_y = y < after.columns.size();
      const std::int64_t id_x = more_x ? served.DatabaseId(before.columns[x]) : 0;
      const std::int64_t id_y = more_y ? rows.DatabaseId(after.columns[y]) : 0;
      const bool at_x = more_x && (!more_y || id_x <= id_y);
      const bool at_y = more_y && (!more_x || id_y <= id_x);
      const std::optional<int> level_before =
          at_x ? std::optional<int>(before.levels[x]) : std::nullopt;
      const std::optional<int> level_after =
          at_y ? std::optional<int>(after.levels[y]) : std::nullopt;
      // A mark records the level before and after. A missing level on one side shows the cell as
      // new or removed.
      if (level_before != level_after) {
        marks.push_back(
            {row, preview.ColumnOfDatabase(at_x ? id_x : id_y), level_before, level_after});
      }
      x += at_x ? 1 : 0;
      y += at_y ? 1 : 0;
    }
  }
  // The marks are built in the names' order, so they are put in row-then-column order here.
  std::sort(marks.begin(), marks.end(), [](const CrossTableMark& a, const CrossTableMark& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  return marks;
}

// A level's name from the privilege levels, or its number.
QString LevelName(const server::TfrmDmUMClient& dm, int level) {
  // Searches the privilege levels row by row for the level's ID. If the dataset is closed or no
  // row matches, the number is returned instead, so a level of 7 with no row reads as 7.
  const dataset::ClientDataSet& levels = dm.cdsPrivileg;
  if (levels.Active()) {
    const dataset::Field& id = levels.FieldByName("ID");
    const dataset::Field& name = levels.FieldByName("BEZ");
    for (int row = 0; row < levels.RecordCount(); ++row) {
      if (dataset::ValueToInteger(levels.ValueAt(row, id.Index()), id.DataType(), "ID") == level) {
        return QString::fromStdString(
            dataset::ValueToText(levels.ValueAt(row, name.Index()), name.DataType()));
      }
    }
  }
  return QString::number(level);
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles any inner
// quotes. For example, a,b"c becomes "a,b""c".
QString CsvField(QString text) {
  if (text.contains(u',') || text.contains(u'"') || text.contains(u'\n') || text.contains(u'\r')) {
    text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + text + u'"';
  }
  return text;
}

}  // namespace

// Levels 1 to 4 in ascending order, each with its caption and colour. The constructor takes them
// by index, so this order is the order of the legend panels.
const std::array<LevelLegend, 4>& LevelLegends() {
  static const std::array<LevelLegend, 4> legends = {{
      {1, "DENY", QColor(255, 0, 0)},
      {2, "READONLY", QColor(0, 0, 255)},
      {3, "READ/WRITE", QColor(255, 255, 0)},
      {4, "READ/WRITE/STRUCT", QColor(0, 128, 0)},
  }};
  return legends;
}

// Lays out, from top to bottom, the legend bar, the tool row, the load hint and a splitter with
// the table on the left and the explanation on the right.
CrossTablePage::CrossTablePage(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("CrossTable"));
  ToolBar1 = new QFrame(this);
  ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
  ToolBar1->setFixedHeight(Scaled(22, this));
  auto* bar = new QHBoxLayout(ToolBar1);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(0);
  pnlLegendTitle =
      LegendPanel(QStringLiteral("pnlLegendTitle"), QStringLiteral("Privilegs:"), {}, 64, ToolBar1);
  bar->addWidget(pnlLegendTitle);
  for (std::size_t i = 0; i < pnlLegend.size(); ++i) {
    const LevelLegend& legend = LevelLegends()[i];
    // Each panel's object name carries its level number, for example pnlLevel1 for DENY. Widths
    // are scaled for the display, as the other sizes here are.
    pnlLegend[i] = LegendPanel(QStringLiteral("pnlLevel%1").arg(legend.level),
                               QString::fromLatin1(legend.caption), legend.colour, 153, ToolBar1);
    bar->addWidget(pnlLegend[i]);
  }
  // An empty panel with stretch factor 1 fills the rest of the bar after the fixed-width ones.
  pnlLegendRest = LegendPanel(QStringLiteral("pnlLegendRest"), {}, {}, 0, ToolBar1);
  bar->addWidget(pnlLegendRest, 1);

  pnlTools = new QFrame(this);
  pnlTools->setObjectName(QStringLiteral("pnlTools"));
  edFindUser = new QLineEdit(pnlTools);
  edFindUser->setObjectName(QStringLiteral("edFindUser"));
  edFindUser->setPlaceholderText(QStringLiteral("Find users"));
  edFindUser->setClearButtonEnabled(true);
  edFindDatabase = new QLineEdit(pnlTools);
  edFindDatabase->setObjectName(QStringLiteral("edFindDatabase"));
  edFindDatabase->setPlaceholderText(QStringLiteral("Find databases"));
  edFindDatabase->setClearButtonEnabled(true);
  cbPreview = new QCheckBox(QStringLiteral("Show what Apply would change"), pnlTools);
  cbPreview->setObjectName(QStringLiteral("cbPreview"));
  btnExportCsv = new QToolButton(pnlTools);
  btnExportCsv->setObjectName(QStringLiteral("btnExportCsv"));
  btnExportCsv->setText(QStringLiteral("Export CSV..."));
  btnExportCsv->setToolTip(QStringLiteral("Save the whole table as CSV"));
  btnExportPng = new QToolButton(pnlTools);
  btnExportPng->setObjectName(QStringLiteral("btnExportPng"));
  btnExportPng->setText(QStringLiteral("Save picture..."));
  btnExportPng->setToolTip(QStringLiteral("Save what is in view as a PNG picture"));
  auto* tools = new QHBoxLayout(pnlTools);
  tools->setContentsMargins(Scaled(2, this), Scaled(2, this), Scaled(2, this), Scaled(2, this));
  tools->addWidget(edFindUser, 1);
  tools->addWidget(edFindDatabase, 1);
  tools->addWidget(cbPreview);
  tools->addWidget(btnExportCsv);
  tools->addWidget(btnExportPng);

  lblLoadHint = new QLabel(kLoadHint, this);
  lblLoadHint->setObjectName(QStringLiteral("lblLoadHint"));
  lblLoadHint->setContentsMargins(Scaled(6, this), Scaled(2, this), 0, Scaled(2, this));

  splCross = new QSplitter(Qt::Horizontal, this);
  splCross->setObjectName(QStringLiteral("splCross"));
  // Neither pane can be dragged shut. The stretch factors below give any extra width to the table
  // only.
  splCross->setChildrenCollapsible(false);
  DecisionGrid1 = new widgets::CrossTableView(splCross);
  DecisionGrid1->setObjectName(QStringLiteral("DecisionGrid1"));
  DecisionGrid1->SetCaptions(QStringLiteral("USER"), QStringLiteral("QVB Name"));
  mmoWhy = new QPlainTextEdit(splCross);
  mmoWhy->setObjectName(QStringLiteral("mmoWhy"));
  mmoWhy->setReadOnly(true);
  mmoWhy->setPlaceholderText(QStringLiteral("Select a cell to see which roles give its level."));
  splCross->setStretchFactor(0, 1);
  splCross->setStretchFactor(1, 0);
  splCross->setSizes({Scaled(560, this), Scaled(230, this)});

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ToolBar1);
  layout->addWidget(pnlTools);
  layout->addWidget(lblLoadHint);
  layout->addWidget(splCross, 1);

  // A filter change only re-presents the tables already computed; nothing is read or computed
  // again.
  connect(edFindUser, &QLineEdit::textChanged, this,
          [this] { host_.RunHandler([this] { Present(); }); });
  connect(edFindDatabase, &QLineEdit::textChanged, this,
          [this] { host_.RunHandler([this] { Present(); }); });
  // Toggling the preview goes through ShowTable, so the preview is rebuilt from the current
  // pending changes or dropped.
  connect(cbPreview, &QCheckBox::toggled, this,
          [this] { host_.RunHandler([this] { ShowTable(); }); });
  connect(DecisionGrid1, &widgets::CrossTableView::cellSelected, this,
          [this](int row, int column) { host_.RunHandler([=, this] { ShowWhy(row, column); }); });
  connect(btnExportCsv, &QToolButton::clicked, this, [this] {
    host_.RunHandler([this] {
      const QString file = QFileDialog::getSaveFileName(
          window(), QStringLiteral("Export the cross table"), QStringLiteral("crosstable.csv"),
          QStringLiteral("CSV files (*.csv)"));
      // A cancelled dialog returns an empty name, and then nothing is written.
      if (!file.isEmpty()) {
        ExportCsv(file);
      }
    });
  });
  connect(btnExportPng, &QToolButton::clicked, this, [this] {
    host_.RunHandler([this] {
      const QString file = QFileDialog::getSaveFileName(
          window(), QStringLiteral("Save a picture of the cross table"),
          QStringLiteral("crosstable.png"), QStringLiteral("PNG pictures (*.png)"));
      if (!file.isEmpty()) {
        ExportPng(file);
      }
    });
  });
}

// Collects every effective right from the data module, in the chosen source, into one builder.
// Finish then fixes the table's rows and columns.
widgets::CrossTableData CrossTablePage::Compute(RightsSource source) const {
  CrossTableData::Builder builder;
  ForEachEffectiveRight(
      host_.DataModule(), source,
      [&builder](std::string_view user, int database, std::string_view database_name, int level) {
        builder.Add(user, database, database_name, level);
      });
  return builder.Finish();
}

// The five datasets the effective rights are computed from. Load checks and refreshes exactly
// these.
std::vector<dataset::ClientDataSet*> CrossTablePage::Sources(server::TfrmDmUMClient& dm) {
  return {&dm.cdsUser, &dm.cdsRoles, &dm.cdsRights, &dm.cdsPrivilegs, &dm.cdsCatalogue};
}

void CrossTablePage::Load() {
  const std::vector<dataset::ClientDataSet*> sources = Sources(host_.DataModule());
  // A dataset counts as pending when its change log holds rows, or when it is outside Browse state
  // with modified fields.
  const bool pending = std::any_of(sources.begin(), sources.end(), [](const auto* dataset) {
    return dataset->ChangeCount() > 0 ||
           (dataset->State() != dataset::DataSetState::Browse && dataset->Modified());
  });
  // With changes pending a refresh would be refused: the table then shows what the server
  // held when they were read, and the preview what Apply would make of it.
  if (!pending) {
    for (dataset::ClientDataSet* dataset : sources) {
      dataset->Refresh();
    }
  }
  // Computed from the stored state only, so pending edits never enter the server's table.
  served_ = std::make_shared<const CrossTableData>(Compute(RightsSource::kAsStored));
  lblLoadHint->setVisible(false);
  ShowTable();
}

void CrossTablePage::ShowTable() {
  // The old preview is dropped first, so with the switch off Present shows the server's table. A
  // preview is built only once served_ exists, because the overlay builds on it.
  pending_.reset();
  pending_marks_.reset();
  if (cbPreview->isChecked() && served_) {
    Preview();
  }
  Present();
}

void CrossTablePage::Preview() {
  const server::TfrmDmUMClient& dm = host_.DataModule();
  const std::optional<PendingReach> reach = ReachOfPendingChanges(dm);
  // Without a known reach, the changes cannot be narrowed to users, so the whole table is
  // recomputed. pending_marks_ then stays empty, and Present finds the marks through Compose.
  if (!reach) {
    pending_ = std::make_shared<const CrossTableData>(Compute(RightsSource::kWithPendingChanges));
    return;
  }
  // Only the users the changes reach are computed again; the rest keep the server's rows.
  CrossTableData::Builder builder;
  ForEachEffectiveRight(
      dm, RightsSource::kWithPendingChanges,
      [&builder](std::string_view user, int database, std::string_view database_name, int level) {
        builder.Add(user, database, database_name, level);
      },
      &reach->user_ids);
  const CrossTableData rows = builder.Finish();
  // Overlay replaces the rows of the named users in the server's table with the recomputed rows,
  // keeping every other row.
  auto preview =
      std::make_shared<const CrossTableData>(CrossTableData::Overlay(*served_, rows, reach->names));
  // Marks are placed at the preview's rows and columns, which is the table Present shows when no
  // filter is set.
  pending_marks_ = MarksOfOverlay(*served_, rows, *preview, reach->names);
  pending_ = std::move(preview);
}

void CrossTablePage::Present() {
  if (!served_) {
    return;  // nothing read yet: the hint stays
  }
  // Both queries are trimmed and folded, so " ANNA " finds anna.
  const std::string user_query = dataset::FoldCase(edFindUser->text().trimmed().toStdString());
  const std::string database_query =
      dataset::FoldCase(edFindDatabase->text().trimmed().toStdString());
  // Without filters, the server's table is shown as it is, or a narrowed preview is shown with its
  // ready marks. Every other case goes through Compose.
  if (!pending_ && user_query.empty() && database_query.empty()) {
    shown_ = served_;
    DecisionGrid1->Model()->SetData(shown_);
  } else if (pending_marks_ && user_query.empty() && database_query.empty()) {
    shown_ = pending_;  // the preview holds every row and column of the server's table
    DecisionGrid1->Model()->SetData(shown_, *pending_marks_);
  } else {
    Composed composed = Compose(*served_, pending_.get(), user_query, database_query);
    shown_ = std::make_shared<const CrossTableData>(std::move(composed.data));
    DecisionGrid1->Model()->SetData(shown_, std::move(composed.marks));
  }
  // The explanation is cleared because the selected row and column may now name a different cell.
  mmoWhy->clear();
}

void CrossTablePage::ShowWhy(int row, int column) {
  // A selection outside the shown table, or one made before anything was read, only clears the
  // explanation.
  if (!shown_ || row < 0 || column < 0 || row >= shown_->UserCount() ||
      column >= shown_->DatabaseCount()) {
    mmoWhy->clear();
    return;
  }
  const server::TfrmDmUMClient& dm = host_.DataModule();
  const std::string user(shown_->UserName(row));
  const std::int64_t database = shown_->DatabaseId(column);
  const QString user_text = QString::fromStdString(user);
  const QString database_text =
      shown_->DatabaseName(column).empty()
          ? QString::number(database)
          : QString::fromUtf8(shown_->DatabaseName(column).data(),
                              static_cast<qsizetype>(shown_->DatabaseName(column).size()));
  QStringList lines;
  // The level comes from the table as shown, so with the preview on it is the level after Apply.
  if (const std::optional<int> level = shown_->Level(row, column)) {
    lines << QStringLiteral("%1 on %2: %3 (level %4)")
                 .arg(user_text, database_text, LevelName(dm, *level))
                 .arg(*level);
  } else {
    lines << QStringLiteral("No data for this cell: %1 has no level on %2.")
                 .arg(user_text, database_text);
  }
  // A mark exists only where the preview differs from the server, so this line appears only for
  // cells that Apply would change.
  if (const widgets::CrossTableMark* mark = DecisionGrid1->Model()->MarkAt(row, column)) {
    const auto text = [&](const std::optional<int>& level) {
      return level ? LevelName(dm, *level) : QStringLiteral("none");
    };
    lines << QStringLiteral("Apply would change it: %1 -> %2")
                 .arg(text(mark->before), text(mark->after));
  }
  // Roles are explained from the data module as it is now, pending changes included, whatever
  // table is shown; the closing line says so.
  const std::vector<RoleReason> reasons = ExplainLevel(dm, user, static_cast<int>(database));
  if (reasons.empty()) {
    lines << QStringLiteral("No role of %1 reaches %2.").arg(user_text, database_text);
  } else {
    lines << QStringLiteral("Roles of %1 that reach %2:").arg(user_text, database_text);
    for (const RoleReason& reason : reasons) {
      lines << QStringLiteral("  %1: %2")
                   .arg(QString::fromStdString(reason.role_name),
                        reason.level ? QString::fromStdString(reason.level_name)
                                     : QStringLiteral("no level"));
    }
  }
  lines << QString()
        << QStringLiteral(
               "(from the roles as they are here, with every change not "
               "applied yet)");
  mmoWhy->setPlainText(lines.join(u'\n'));
}

// Writes the whole table, ignoring the filters. That is the server's table, or, with a preview,
// the composed preview, where cells that would go stay as empty fields.
void CrossTablePage::ExportCsv(const QString& file_name) {
  if (!served_) {
    throw std::runtime_error(
        "The cross table has not been read yet: select another page, then "
        "CrossTable again.");
  }
  // All of it: the filters narrow only what is shown.
  const CrossTableData* table = served_.get();
  Composed preview;
  if (pending_) {
    preview = Compose(*served_, pending_.get(), {}, {});
    table = &preview.data;
  }
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
  // leaves any earlier file as it was.
  QSaveFile file(file_name);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
    throw std::runtime_error("Cannot write " + file_name.toStdString() + ": " +
                             file.errorString().toStdString());
  }
  QString line = QStringLiteral("USER");
  // The header row has one column per database: its name, or its ID when it has no name.
  for (int column = 0; column < table->DatabaseCount(); ++column) {
    const std::string_view name = table->DatabaseName(column);
    line += u',' + CsvField(name.empty() ? QString::number(table->DatabaseId(column))
                                         : QString::fromUtf8(name.data(),
                                                             static_cast<qsizetype>(name.size())));
  }
  file.write(line.toUtf8() + '\n');
  for (int row = 0; row < table->UserCount(); ++row) {
    const std::string_view user = table->UserName(row);
    QByteArray out =
        CsvField(QString::fromUtf8(user.data(), static_cast<qsizetype>(user.size()))).toUtf8();
    const CrossTableData::RowCells cells = table->CellsOfRow(row);
    // A row's cells are in column order, so k walks them once alongside the columns, and a column
    // without a cell gets an empty field. Example: cells at columns 0 and 2 with levels 3 and 1,
    // over three columns, give user,3,,1.
    std::size_t k = 0;
    for (int column = 0; column < table->DatabaseCount(); ++column) {
      out += ',';
      if (k < cells.columns.size() && cells.columns[k] == column) {
        out += QByteArray::number(cells.levels[k]);
        ++k;
      }
    }
    file.write(out + '\n');
  }
  // Nothing reaches the target until commit succeeds, and a failed commit is reported with the
  // file's error text.
  if (!file.commit()) {
    throw std::runtime_error("Cannot write " + file_name.toStdString() + ": " +
                             file.errorString().toStdString());
  }
}

void CrossTablePage::ExportPng(const QString& file_name) {
  // grab renders the grid widget as it appears, so only the part in view is saved.
  if (!DecisionGrid1->grab().save(file_name, "PNG")) {
    throw std::runtime_error("Cannot write the picture " + file_name.toStdString() + ".");
  }
}

}  // namespace tovra::client::views
