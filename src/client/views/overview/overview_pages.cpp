#include "client/views/overview/overview_pages.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include "client/widgets/dpi.h"

namespace tovra::client::views {

namespace {

using widgets::GridColumn;
using widgets::Scaled;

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
    palette.setColor(QPalette::WindowText, luminance > 140 ? Qt::black : Qt::white);
    panel->setPalette(palette);
  }
  return panel;
}

}  // namespace

const std::array<LevelLegend, 4>& LevelLegends() {
  static const std::array<LevelLegend, 4> legends = {{
      {1, "DENY", QColor(255, 0, 0)},
      {2, "READONLY", QColor(0, 0, 255)},
      {3, "READ/WRITE", QColor(255, 255, 0)},
      {4, "READ/WRITE/STRUCT", QColor(0, 128, 0)},
  }};
  return legends;
}

CrossTablePage::CrossTablePage(PageHost& host, QWidget* parent) : QWidget(parent) {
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
    pnlLegend[i] = LegendPanel(QStringLiteral("pnlLevel%1").arg(legend.level),
                               QString::fromLatin1(legend.caption), legend.colour, 153, ToolBar1);
    bar->addWidget(pnlLegend[i]);
  }
  pnlLegendRest = LegendPanel(QStringLiteral("pnlLegendRest"), {}, {}, 0, ToolBar1);
  bar->addWidget(pnlLegendRest, 1);

  DecisionGrid1 = new QWidget(this);
  DecisionGrid1->setObjectName(QStringLiteral("DecisionGrid1"));
  DecisionGrid1->setAutoFillBackground(true);
  lblLoadHint = new QLabel(DecisionGrid1);
  lblLoadHint->setObjectName(QStringLiteral("lblLoadHint"));
  lblLoadHint->setAlignment(Qt::AlignCenter);
  lblLoadHint->setWordWrap(true);
  auto* grid_layout = new QVBoxLayout(DecisionGrid1);
  grid_layout->addWidget(lblLoadHint);
  ShowLoadState(host.DataModule().cdsUserRights);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ToolBar1);
  layout->addWidget(DecisionGrid1, 1);
}

void CrossTablePage::ShowLoadState(const dataset::ClientDataSet& rights) {
  if (!rights.Active()) {
    lblLoadHint->setText(
        QStringLiteral("The rights of all users are read each time this page is selected: "
                       "choose another page, then CrossTable again."));
    return;
  }
  lblLoadHint->setText(QStringLiteral("%1 effective rights read from the server (users by "
                                      "databases); the DataTable page lists them.")
                           .arg(rights.RecordCount()));
}

DataTablePage::DataTablePage(PageHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("DataTable"));
  server::TfrmDmUMClient& dm = host_.DataModule();

  Splitter2 = new QSplitter(Qt::Vertical, this);
  Splitter2->setObjectName(QStringLiteral("Splitter2"));
  Splitter2->setChildrenCollapsible(false);
  DBGrid1 = new widgets::DBGrid(Splitter2);
  DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
  DBGrid1->SetDataSet(
      &dm.cdsUserRights,
      {GridColumn{"USERNAME", "USERNAME", 101, true}, GridColumn{"ID", "QVB Nr.", 91, true},
       GridColumn{"NAME", "QVB Name", 214, true}, GridColumn{"MAX_OF_ID", "Privileg", 40, true}});

  auto* lower = new QWidget(Splitter2);
  dbgAllUsers = new widgets::DBGrid(lower);
  dbgAllUsers->setObjectName(QStringLiteral("dbgAllUsers"));
  dbgAllUsers->SetDataSet(&dm.cdsUser, {});
  // The grid's default editing: edits go straight into cdsUser's change log.
  dbgAllUsers->SetEditing(true);
  btnShowDeleted = new QPushButton(QStringLiteral("Show deleted too"), lower);
  btnShowDeleted->setObjectName(QStringLiteral("btnShowDeleted"));
  brnDropUserDirect = new QPushButton(QStringLiteral("Remove User"), lower);
  brnDropUserDirect->setObjectName(QStringLiteral("brnDropUserDirect"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnShowDeleted);
  buttons->addWidget(brnDropUserDirect);
  auto* lower_layout = new QVBoxLayout(lower);
  lower_layout->setContentsMargins(0, 0, 0, 4);
  lower_layout->addWidget(dbgAllUsers, 1);
  lower_layout->addLayout(buttons);
  Splitter2->setStretchFactor(0, 0);
  Splitter2->setStretchFactor(1, 1);
  Splitter2->setSizes({Scaled(161, this), Scaled(300, this)});

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Splitter2);

  connect(btnShowDeleted, &QPushButton::clicked, this,
          [this] { host_.RunHandler([this] { btnShowDeletedClick(); }); });
  connect(brnDropUserDirect, &QPushButton::clicked, this,
          [this] { host_.RunHandler([this] { brnDropUserDirectClick(); }); });
}

void DataTablePage::brnDropUserDirectClick() {
  server::TfrmDmUMClient& dm = host_.DataModule();
  dataset::ClientDataSet& users = dm.cdsUser;
  if (!users.Active() || users.IsEmpty() || !dm.UMServer) {
    return;
  }
  // Sending the deletion sends the whole change log of the users: other edits would go
  // with it, unasked.
  if (users.ChangeCount() > 0 ||
      (users.State() != dataset::DataSetState::Browse && users.Modified())) {
    QMessageBox::warning(window(), QStringLiteral("Remove User"), kOtherChangesText,
                         QMessageBox::Ok);
    return;
  }
  users.Delete();
  int refused = 0;
  try {
    refused = users.ApplyUpdates(0);
  } catch (...) {
    // Not sent (or not answered): the row comes back, the failure shows its own text.
    users.CancelUpdates();
    throw;
  }
  if (refused > 0) {
    users.CancelUpdates();
    QMessageBox::warning(window(), QStringLiteral("Remove User"), kRefusedText, QMessageBox::Ok);
    return;
  }
  // Kept at once: the server would otherwise undo it when the session ends, while the grid
  // shows the user gone.
  try {
    dm.UMServer->commit();
  } catch (...) {
    users.Refresh();  // the server undid it: show what it holds
    throw;
  }
  users.Refresh();
}

void DataTablePage::btnShowDeletedClick() {
  dataset::ClientDataSet& users = host_.DataModule().cdsUser;
  users.SetFiltered(!users.Filtered());
}

}  // namespace tovra::client::views
