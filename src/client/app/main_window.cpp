/*
 * Builds and runs the user manager's main window over the data module's datasets: the constructor
 * creates the top bar and six pages, then applies the stored sizes and grid layouts. The first
 * show queues FormActivate, which runs the login, opens and refreshes the datasets, fills the role
 * lines, starts the keep-alive timer and restores the grid layouts once more. Buttons, page
 * changes and the session start run through RunHandler, where a lost server session leads to a new
 * login and any other error goes to Application::HandleException. closeEvent asks about pending
 * changes, stops the timer, saves the sizes, and leaves FormDestroy to save the grid layouts and
 * end the server session.
 */
#include "client/app/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>

#include "client/app/application.h"
#include "client/app/tab_icons.h"
#include "client/connection/login_dialog.h"
#include "client/views/filter_guard.h"
#include "client/views/role_lines.h"
#include "client/widgets/dpi.h"
#include "client/widgets/wait_cursor.h"
#include "platform/file_version.h"
#include "remoting/errors.h"

namespace tovra::client {

namespace {

using widgets::Scaled;

// A value panel of the top bar: sunken, text left-aligned.
QLabel* ValuePanel(const QString& object_name, int width, QWidget* parent) {
  auto* panel = new QLabel(parent);
  panel->setObjectName(object_name);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);
  panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  panel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A width of 0, used for pnlDBName, sets no minimum; that panel gets the bar's stretch instead.
  if (width > 0) {
    // The design width, grown when the server's text needs more (a long version string).
    panel->setMinimumWidth(Scaled(width, parent));
    panel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  }
  return panel;
}

QLabel* BarLabel(const QString& object_name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(object_name);
  QPalette palette = label->palette();
  // The caption takes the active palette's highlight colour as its text colour.
  palette.setColor(QPalette::WindowText, palette.color(QPalette::Active, QPalette::Highlight));
  label->setPalette(palette);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  label->setContentsMargins(Scaled(6, parent), 0, Scaled(3, parent), 0);
  return label;
}

}  // namespace

TfrmUMClientGUI::TfrmUMClientGUI(server::TfrmDmUMClient& data_module, LoginConnector& connector,
                                 QWidget* parent)
    : QMainWindow(parent),
      dm_(data_module),
      connector_(connector),
      apply_undo_(data_module, *this, *this),
      state_store_(
          QStringLiteral("TfrmUMClientGUI"), StoredProperties(),
          [this](const QString& control, const QString& property) {
            return LayoutValue(control, property);
          },
          [this](const QString& control, const QString& property, int value) {
            SetLayoutValue(control, property, value);
          }) {
  // The lambdas given to state_store_ reach the pages, so ReadBack must come after CreateControls
  // has created them.
  setObjectName(QStringLiteral("frmUMClientGUI"));
  CreateControls();
  FormCreate();
  // Right after the creation handler: the stored sizes, then the stored grid layouts.
  state_store_.ReadBack();
  // Runs again at the end of the session start, once the grids' columns are bound.
  RestoreGridLayouts();
}

TfrmUMClientGUI::~TfrmUMClientGUI() {
  // A window destroyed without closing still leaves its sizes behind.
  if (!state_store_.Written()) {
    try {
      // Write returns at once when ReadBack never ran, and any store error is dropped, since a
      // destructor must not throw.
      state_store_.Write();
    } catch (...) {
    }
  }
  // The datasets outlive the window: nothing may call back into it.
  dm_.dsCatalogue.SetOnDataChange({});
  dm_.dsUser.SetOnDataChange({});
  dm_.dsRole.SetOnDataChange({});
}

const QStringList& TfrmUMClientGUI::StoredProperties() {
  // Built once, on first use. "pcManager.ActivePage" gets no number from LayoutValue, so it is
  // skipped on reading and writing; the pcManager and right-side sizes are written but
  // SetLayoutValue ignores them on read-back.
  static const QStringList properties = {
      QStringLiteral("pnlRightsLeftSide.Height"), QStringLiteral("pnlRightsLeftSide.Width"),
      QStringLiteral("pnlRightsRightSide.Width"), QStringLiteral("pnlRightsRightSide.Height"),
      QStringLiteral("pnlRolesLeftSide.Height"),  QStringLiteral("pnlRolesLeftSide.Width"),
      QStringLiteral("pnlRolesRightSide.Width"),  QStringLiteral("pnlRolesRightSide.Height"),
      QStringLiteral("pnlUserLeftSide.Height"),   QStringLiteral("pnlUserLeftSide.Width"),
      QStringLiteral("pnlUserRightSide.Width"),   QStringLiteral("pnlUserRightSide.Height"),
      QStringLiteral("cbxRights.Width"),          QStringLiteral("cbxRights.Height"),
      QStringLiteral("pcManager.ActivePage"),     QStringLiteral("pcManager.Width"),
      QStringLiteral("pcManager.Height"),
  };
  return properties;
}

void TfrmUMClientGUI::CreateControls() {
  setWindowIcon(MakeWindowIcon());
  auto* central = new QWidget(this);
  setCentralWidget(central);

  coolBarRights = new QFrame(central);
  coolBarRights->setObjectName(QStringLiteral("coolBarRights"));
  coolBarRights->setFixedHeight(Scaled(22, this));
  lblDBServer =
      BarLabel(QStringLiteral("lblDBServer"), QStringLiteral("DB-Server:"), coolBarRights);
  pnlDBServer = ValuePanel(QStringLiteral("pnlDBServer"), 152, coolBarRights);
  lblDBType = BarLabel(QStringLiteral("lblDBType"), QStringLiteral("DB-Type:"), coolBarRights);
  pnlDBType = ValuePanel(QStringLiteral("pnlDBType"), 82, coolBarRights);
  lblDBName = BarLabel(QStringLiteral("lblDBName"), QStringLiteral("DB-Name:"), coolBarRights);
  pnlDBName = ValuePanel(QStringLiteral("pnlDBName"), 0, coolBarRights);
  auto* bar = new QHBoxLayout(coolBarRights);
  bar->setContentsMargins(0, 1, 2, 1);
  bar->setSpacing(0);
  bar->addWidget(lblDBServer);
  bar->addWidget(pnlDBServer);
  bar->addWidget(lblDBType);
  bar->addWidget(pnlDBType);
  bar->addWidget(lblDBName);
  bar->addWidget(pnlDBName, 1);

  pcManager = new QTabWidget(central);
  pcManager->setObjectName(QStringLiteral("pcManager"));
  pcManager->setIconSize(QSize(Scaled(16, this), Scaled(16, this)));
  // The tabs use indexes 0, 1 and 3 to 6, so this vector must hold at least seven icons.
  const std::vector<QIcon> images = MakeTabImages(Scaled(16, this) * 2);
  Rights = new views::RightsPage(*this, pcManager);
  User = new views::UsersPage(*this, pcManager);
  Roles = new views::RolesPage(*this, pcManager);
  Privileg = new views::PrivilegPage(*this, pcManager);
  CrossTable = new views::CrossTablePage(*this, pcManager);
  DataTable = new views::DataTablePage(*this, pcManager);
  pcManager->addTab(Rights, images[3], QStringLiteral("Rights"));
  pcManager->addTab(User, images[0], QStringLiteral("Users"));
  pcManager->addTab(Roles, images[1], QStringLiteral("Roles"));
  pcManager->addTab(Privileg, images[4], QStringLiteral("Privilegs"));
  pcManager->addTab(CrossTable, images[5], QStringLiteral("CrossTable"));
  pcManager->addTab(DataTable, images[6], QStringLiteral("DataTable"));
  // Rows come and go only through the pages' own buttons, which give them IDs, take their
  // links along and can be undone; a grid's own Insert key and Ctrl+Delete would not.
  for (widgets::DBGrid* grid : pcManager->findChildren<widgets::DBGrid*>()) {
    grid->SetRowInsertDelete(false);
  }
  // The maintenance page is disabled until a maintenance login keeps it.
  pcManager->setTabEnabled(kDataTable, false);
  DataTable->setEnabled(false);
  // This comes before the currentChanged connection below, so pcManagerChange and the CrossTable
  // load do not run here.
  pcManager->setCurrentIndex(kCrossTable);

  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(coolBarRights);
  layout->addWidget(pcManager, 1);

  LifeBeat = new QTimer(this);
  LifeBeat->setObjectName(QStringLiteral("LifeBeat"));
  // The timer only starts once a login has succeeded in FormActivate.
  LifeBeat->setInterval(contract::kKeepAliveInterval);

  // The Apply buttons of all three pages share one handler, and so do the undo buttons below.
  for (QToolButton* apply : {Rights->btnApply1, User->btnApply2, Roles->btnApply3}) {
    connect(apply, &QToolButton::clicked, this,
            [this] { RunHandler([this] { btnApplyClick(); }); });
  }
  for (QToolButton* undo : {Rights->btnUndo1, User->btnUndo2, Roles->btnUndo3}) {
    connect(undo, &QToolButton::clicked, this, [this] { RunHandler([this] { btnUndoClick(); }); });
  }
  connect(LifeBeat, &QTimer::timeout, this, [this] { LifeBeatTimer(); });
  // Only a change the administrator makes; the design page is current before this.
  connect(pcManager, &QTabWidget::currentChanged, this,
          [this](int index) { RunHandler([this, index] { pcManagerChange(index); }); });

  // Resized first, because the centring below uses the window's own rect.
  resize(Scaled(798, this), Scaled(587, this));
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

void TfrmUMClientGUI::FormCreate() {
  FRoleItems.clear();
  FNewUsers.clear();
  FPasswordChanges.clear();
  // The build is the low 16 bits of the product version: for version 2.0.0.1234 the title reads
  // "TOVRA!-User-Manager - Build: 1234".
  const auto build = static_cast<int>(platform::GetProductVersion() & 0xFFFFu);
  setWindowTitle(QStringLiteral("%1 - Build: %2").arg(kDesignCaption).arg(build));
}

void TfrmUMClientGUI::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Later shows, such as a restore from minimised, queue nothing; FormActivate checks the flag
  // again in case several shows queued it.
  if (!session_started_) {
    // Once the window is on the screen and the event loop runs: the login goes over it.
    QTimer::singleShot(0, this, [this] { FormActivate(); });
  }
}

bool TfrmUMClientGUI::RunLogin(bool* hide_data_table) {
  TfrmUmClientLogin login(connector_, this);
  login.exec();
  if (hide_data_table != nullptr) {
    *hide_data_table = login.HideDataTable;
  }
  if (login.LoginOK) {
    // Never cleared by a failed login; only FormDestroy clears it, so a failed re-login still
    // leaves the server session to be destroyed.
    session_open_ = true;
  }
  return login.LoginOK;
}

void TfrmUMClientGUI::FormActivate() {
  if (session_started_) {
    return;
  }
  session_started_ = true;
  bool hide_data_table = true;
  if (!RunLogin(&hide_data_table)) {
    // A failed first login closes the window, which ends the program.
    close();
    return;
  }
  RunHandler([this, hide_data_table] {
    LifeBeat->start();
    if (hide_data_table) {
      RemoveDataTable();
    } else {
      pcManager->setTabEnabled(kDataTable, true);
      DataTable->setEnabled(true);
    }

    dataset::ClientDataSet& users = dm_.cdsUser;
    {
      // Deleted users count for the highest ID; the filter is on again afterwards, however
      // this ends.
      views::FilterGuard refilter(users);
      // With the filter off, users the filter hides still take part in the search for the highest
      // ID; the guard switches it back on even when a call throws.
      users.SetFiltered(false);
      users.SetIndexFieldNames("ID");
      users.Open();
      users.Refresh();
      dm_.cdsRights.Open();
      dm_.cdsRights.Refresh();
      // On the ID index, the last record carries the highest ID.
      users.Last();
      FMaxUserID = users.FieldByName("ID").AsInteger();
      users.SetFiltered(true);
    }
    dataset::ClientDataSet& roles = dm_.cdsRole;
    roles.SetIndexFieldNames("ID");
    roles.Open();
    roles.Refresh();
    roles.Last();
    FMaxRoleID = roles.FieldByName("ID").AsInteger();
    for (dataset::ClientDataSet* dataset :
         {&dm_.cdsPrivileg, &dm_.cdsPrivilegs, &dm_.cdsCatalogue, &dm_.cdsRoles}) {
      dataset->Open();
      dataset->Refresh();
    }

    pnlDBServer->clear();
    pnlDBName->clear();
    pnlDBType->clear();
    // Only std::exception is caught here; anything else reaches RunHandler and ends the rest of
    // the session start.
    try {
      views::FillRoleList(dm_, FRoleItems);
    } catch (const std::exception&) {
      // The lines built so far stand; the pages rebuild them when they are entered.
    }
    pnlDBServer->setText(QString::fromStdString(dm_.UMServer->DBServer()));
    pnlDBType->setText(QString::fromStdString(dm_.UMServer->DBType()));
    pnlDBName->setText(QString::fromStdString(dm_.UMServer->DBName()));
    CopyRoleLines();

    dm_.cdsCatalogue.First();
    FCurrentDatabaseID = -1;
    Rights->CatalogueDataChange();
    Rights->AttachDataChange();
    Rights->cbxRights->SetItemIndex(0);
    Rights->dbgCatalogue->SetSelectedIndex(1);
    if (pcManager->currentWidget() == Rights) {
      Rights->dbgCatalogue->setFocus();
    }
    // Cleared last, so nothing set while loading counts as unapplied work for HasPendingChanges
    // and the close question.
    FRightsChanged = false;
    FUsersChanged = false;
    FRolesChanged = false;
    // The columns are bound now; the stored layouts can take their places.
    RestoreGridLayouts();
  });
}

void TfrmUMClientGUI::RemoveDataTable() {
  if (DataTable == nullptr) {
    return;
  }
  // The tab is removed before the page is deleted; DataTable is then null, which pcManagerChange
  // checks before using it.
  pcManager->removeTab(pcManager->indexOf(DataTable));
  delete DataTable;
  DataTable = nullptr;
}

void TfrmUMClientGUI::CopyRoleLines() {
  std::vector<widgets::CheckItem> items;
  items.reserve(FRoleItems.size());
  for (const server::RoleLine& line : FRoleItems) {
    // Both combo boxes get the same items, in the order of FRoleItems.
    items.push_back({QString::fromStdString(line.text), line.role_id});
  }
  User->cbxRoles->SetItems(items);
  Rights->cbxRights->SetItems(items);
}

void TfrmUMClientGUI::EnableUndoButtons() {
  for (QToolButton* undo : {Rights->btnUndo1, User->btnUndo2, Roles->btnUndo3}) {
    undo->setEnabled(true);
  }
}

void TfrmUMClientGUI::DisableUndoButtons() {
  for (QToolButton* undo : {Rights->btnUndo1, User->btnUndo2, Roles->btnUndo3}) {
    undo->setEnabled(false);
  }
}

void TfrmUMClientGUI::ShowDatabaseRights(int database_id) {
  Rights->ShowDatabaseRights(database_id);
}

void TfrmUMClientGUI::ShowUserRoles(int user_id) {
  User->ShowUserRoles(user_id);
}

void TfrmUMClientGUI::ShowRolePrivileges(int role_id) {
  Roles->ShowRolePrivileges(role_id);
}

void TfrmUMClientGUI::ShowErrorBox(const std::string& text) {
  QMessageBox::critical(this, kDesignCaption, QString::fromStdString(text), QMessageBox::Ok);
}

void TfrmUMClientGUI::ShowInformationBox(const std::string& text) {
  QMessageBox::information(this, kDesignCaption, QString::fromStdString(text), QMessageBox::Ok);
}

void TfrmUMClientGUI::RunHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const remoting::NoSessionFault&) {
    SessionLost();
  } catch (...) {
    Application::HandleException(std::current_exception());
  }
}

void TfrmUMClientGUI::SessionLost() {
  if (relogin_running_) {
    return;
  }
  // The message box and the login dialog run nested event loops in which timers and clicks still
  // fire; the flag stops a second fault from opening another re-login. A failed login is not
  // retried until the next fault.
  relogin_running_ = true;
  QMessageBox::warning(this, kDesignCaption, kSessionLostText, QMessageBox::Ok);
  RunLogin(nullptr);
  relogin_running_ = false;
}

void TfrmUMClientGUI::LifeBeatTimer() {
  // One box at a time: while a failure is on the screen, or a new login is under way,
  // the ticks go by without a call.
  if (keep_alive_box_open_ || relogin_running_ || !dm_.UMServer) {
    return;
  }
  try {
    dm_.UMServer->KeepAlive();
  } catch (const remoting::NoSessionFault&) {
    SessionLost();
  } catch (...) {
    // The error box runs a nested event loop in which the timer keeps ticking; the flag makes
    // those ticks skip their call.
    keep_alive_box_open_ = true;
    Application::HandleException(std::current_exception());
    keep_alive_box_open_ = false;
  }
}

void TfrmUMClientGUI::pcManagerChange(int index) {
  // The wait cursor is restored when this object goes out of scope, however the handler ends.
  const widgets::WaitCursor hourglass;
  QWidget* page = pcManager->widget(index);
  if (page == Roles) {
    Roles->EnterPage();
  } else if (page == User) {
    User->EnterPage();
  } else if (page == Rights) {
    Rights->EnterPage();
  } else if (page == CrossTable) {
    // Computed from the datasets the session holds, read afresh when nothing is pending:
    // the server's user rights grow with users times databases and could not be fetched
    // for a large directory.
    CrossTable->Load();
  } else {
    // Reached for the Privileg and DataTable pages: the three editing pages stop following their
    // datasets.
    Roles->DetachDataChange();
    User->DetachDataChange();
    Rights->DetachDataChange();
    if (page == DataTable && DataTable != nullptr) {
      // The maintenance page lists the user rights as the server computes them.
      dataset::ClientDataSet& rights = dm_.cdsUserRights;
      rights.DisableControls();
      // Re-enables the controls even when Close or Open throws; the exception then goes on to
      // RunHandler.
      struct Enable {
        dataset::ClientDataSet& dataset;
        ~Enable() { dataset.EnableControls(); }
      } enable{rights};
      rights.Close();
      rights.Open();
    }
  }
}

void TfrmUMClientGUI::CommitOpenEditors() {
  for (widgets::DBGrid* grid : findChildren<widgets::DBGrid*>()) {
    grid->CommitOpenEditor();
  }
}

void TfrmUMClientGUI::btnApplyClick() {
  // Committed first, so a value still in an open cell editor is part of the Apply; btnUndoClick
  // commits first in the same way.
  CommitOpenEditors();
  apply_undo_.Apply();
}

void TfrmUMClientGUI::btnUndoClick() {
  CommitOpenEditors();
  apply_undo_.Undo();
}

bool TfrmUMClientGUI::HasPendingChanges() const {
  if (FRightsChanged || FUsersChanged || FRolesChanged || !FNewUsers.empty() ||
      !FPasswordChanges.empty()) {
    return true;
  }
  const dataset::ClientDataSet* const* all = dm_.AllDataSets();
  for (int i = 0; i < server::TfrmDmUMClient::kDataSetCount; ++i) {
    const dataset::ClientDataSet& dataset = *all[i];
    // A dataset in Edit with Modified set counts even while its ChangeCount is still 0, because
    // the edit has not been posted yet.
    if (dataset.ChangeCount() > 0 || ((dataset.State() == dataset::DataSetState::Edit ||
                                       dataset.State() == dataset::DataSetState::Insert) &&
                                      dataset.Modified())) {
      return true;
    }
  }
  return false;
}

bool TfrmUMClientGUI::FormCloseQuery() {
  CommitOpenEditors();
  if (!HasPendingChanges()) {
    return true;
  }
  // No is the default button, so pressing Enter keeps the window open.
  return QMessageBox::question(this, kDesignCaption, kCloseQuestion,
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void TfrmUMClientGUI::FormDestroy() {
  FRoleItems.clear();
  FNewUsers.clear();
  FPasswordChanges.clear();
  // Inside RunHandler, a registry error is shown but does not stop the server session from being
  // ended below.
  RunHandler([this] {
    const std::pair<const char*, const widgets::DBGrid*> grids[] = {
        {"dbgCatalogue", Rights->dbgCatalogue},
        {"dbgUser", User->dbgUser},
        {"dbgRole", Roles->dbgRole},
        {"dbgPrivileg", Privileg->dbgPrivileg},
    };
    for (const auto& [name, grid] : grids) {
      WriteGridLayout(QString::fromLatin1(name), *grid);
    }
  });
  // Tried when the connection is up or a login of this run succeeded; an error is shown and
  // closing goes on.
  if ((dm_.RODataSnapConnection.Connected() || session_open_) && dm_.UMServer) {
    try {
      dm_.UMServer->DestroyDataModule();
    } catch (...) {
      // Shown; the window closes all the same.
      Application::HandleException(std::current_exception());
    }
  }
  session_open_ = false;
}

void TfrmUMClientGUI::closeEvent(QCloseEvent* event) {
  // Once the closing work has run, a later close is accepted without asking again.
  if (closing_done_) {
    event->accept();
    return;
  }
  bool may_close = false;
  RunHandler([this, &may_close] { may_close = FormCloseQuery(); });
  if (!may_close) {
    event->ignore();
    return;
  }
  // Stopped before the session is destroyed, so no keep-alive call follows it.
  LifeBeat->stop();
  // A failed write is shown, and written_ stays false, so the destructor tries once more.
  RunHandler([this] { state_store_.Write(); });
  FormDestroy();
  closing_done_ = true;
  event->accept();
}

void TfrmUMClientGUI::RestoreGridLayouts() {
  try {
    const std::pair<const char*, widgets::DBGrid*> grids[] = {
        {"dbgCatalogue", Rights->dbgCatalogue},
        {"dbgUser", User->dbgUser},
        {"dbgRole", Roles->dbgRole},
        {"dbgPrivileg", Privileg->dbgPrivileg},
    };
    for (const auto& [name, grid] : grids) {
      const auto layout = ReadGridLayout(QString::fromLatin1(name));
      // An empty layout, meaning nothing stored or every value dropped, leaves the design columns.
      if (!layout.empty()) {
        grid->ApplyColumnLayout(layout);
      }
    }
  } catch (const std::exception&) {
    // A layout that cannot be read leaves the design columns.
  }
}

std::optional<int> TfrmUMClientGUI::LayoutValue(const QString& control,
                                                const QString& property) const {
  // The four sizes that are splitter positions read from their splitters, which know them
  // even for a page not shown yet.
  if (property == QLatin1String("Width")) {
    if (control == QLatin1String("pnlRightsLeftSide")) {
      return Rights->RightsVertSplitter->FirstExtent();
    }
    if (control == QLatin1String("pnlRolesLeftSide")) {
      return Roles->Splitter4->FirstExtent();
    }
    if (control == QLatin1String("pnlUserLeftSide")) {
      return User->Splitter1->FirstExtent();
    }
  }
  if (control == QLatin1String("cbxRights") && property == QLatin1String("Height")) {
    return Rights->RightsHorSplitter->FirstExtent();
  }
  // findChild searches the window recursively by object name; an unknown name gives nothing, so
  // ReadBack skips the entry and Write leaves it out.
  const QWidget* widget = findChild<QWidget*>(control);
  if (widget == nullptr) {
    return std::nullopt;
  }
  if (property == QLatin1String("Width")) {
    return widget->width();
  }
  if (property == QLatin1String("Height")) {
    return widget->height();
  }
  return std::nullopt;  // ActivePage names a page, not a number
}

void TfrmUMClientGUI::SetLayoutValue(const QString& control, const QString& property, int value) {
  // Only the splitter positions take effect; the other sizes follow their alignment.
  if (property == QLatin1String("Width")) {
    if (control == QLatin1String("pnlRightsLeftSide")) {
      Rights->RightsVertSplitter->SetFirstExtent(value);
    } else if (control == QLatin1String("pnlRolesLeftSide")) {
      Roles->Splitter4->SetFirstExtent(value);
    } else if (control == QLatin1String("pnlUserLeftSide")) {
      User->Splitter1->SetFirstExtent(value);
    }
  } else if (control == QLatin1String("cbxRights") && property == QLatin1String("Height")) {
    Rights->RightsHorSplitter->SetFirstExtent(value);
  }
}

}  // namespace tovra::client
