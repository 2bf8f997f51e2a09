#include "client/views/overview/overview_pages.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include "client/widgets/dpi.h"

namespace tovra::client::views {

namespace {

using widgets::GridColumn;
using widgets::Scaled;

}  // namespace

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
