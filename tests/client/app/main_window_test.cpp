// The main window against the real server on SQLite: the session start, the close
// question, the maintenance page, a failed login, a lost session, the keep-alive and an
// Apply that finds nothing to send.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTcpServer>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "client/connection/login_dialog.h"
#include "client/views/overview/effective_rights.h"
#include "client/widgets/cross_table_data.h"
#include "client/widgets/cross_table_model.h"
#include "main_window_fixture.h"
#include "service_fixture.h"
#include "umserver/store/generators.h"

namespace tovra::client::testing_support {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

class MainWindowTest : public MainWindowFixture {};

TEST_F(MainWindowTest, TheSessionStartCallsTheServerInOrderAndLeavesACleanWindow) {
  StartServer();
  OpenWindow();
  TfrmUMClientGUI& w = *window_;

  // As the server saw them: the login, each dataset opened and refreshed in its turn, the
  // database's description; nothing of the three datasets left closed.
  EXPECT_THAT(
      CallsSeen(),
      ElementsAre("login", "dspUser", "dspUser", "dspRights", "dspRights", "dspRole", "dspRole",
                  "dspPrivileg", "dspPrivileg", "dspPrivilegs", "dspPrivilegs", "dspCatalogue",
                  "dspCatalogue", "dspRoles", "dspRoles", "DBServer", "DBType", "DBName"));

  // The status bar shows the texts exactly as the server returns them.
  auto second = SecondSession();
  const auto logins = [this] {
    const std::vector<std::string> calls = CallsSeen();
    return std::count(calls.begin(), calls.end(), "login");
  };
  const auto logins_before = logins();
  EXPECT_EQ(w.pnlDBServer->text().toStdString(), second->server->DBServer());
  EXPECT_EQ(w.pnlDBType->text().toStdString(), second->server->DBType());
  EXPECT_EQ(w.pnlDBName->text().toStdString(), second->server->DBName());

  // The highest user ID counts the dropped carol (3); the filter hides her again.
  EXPECT_EQ(w.FMaxUserID, 3);
  EXPECT_EQ(w.FMaxRoleID, 2);
  EXPECT_TRUE(dm_->cdsUser.Filtered());
  EXPECT_EQ(dm_->cdsUser.RecordCount(), 2);
  EXPECT_FALSE(dm_->cdsUserRights.Active());
  EXPECT_FALSE(dm_->cdsUser4Role.Active());
  EXPECT_FALSE(dm_->cdsDBA_User.Active());

  // A normal login removes the maintenance page; the window stays on CrossTable.
  EXPECT_EQ(w.pcManager->count(), 5);
  EXPECT_EQ(w.DataTable, nullptr);
  EXPECT_EQ(w.pcManager->currentWidget(), w.CrossTable);

  // The role lines with their levels, in both lists, the first database's checks shown.
  for (widgets::TabCheckList* list : {w.Rights->cbxRights, w.User->cbxRoles}) {
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->ItemText(0), QStringLiteral("Readers\tReadOnly"));
    EXPECT_EQ(list->ItemText(1), QStringLiteral("Writers\tReadWrite"));
    EXPECT_EQ(list->ItemId(1), 2);
  }
  EXPECT_EQ(w.FCurrentDatabaseID, 1);
  EXPECT_TRUE(w.Rights->cbxRights->Checked(0));
  EXPECT_TRUE(w.Rights->cbxRights->Checked(1));
  EXPECT_EQ(w.Rights->cbxRights->ItemIndex(), 0);

  // Clean: no flag, undo disabled, so closing at once asks nothing.
  EXPECT_FALSE(w.FRightsChanged || w.FUsersChanged || w.FRolesChanged);
  EXPECT_FALSE(w.Rights->btnUndo1->isEnabled());
  MessageBoxCatcher boxes(QMessageBox::No);
  ASSERT_TRUE(CloseWindow());
  EXPECT_TRUE(boxes.boxes.empty());
  ASSERT_TRUE(server_->WaitForLog("closed by its client"));

  // The session start ran once, however often the window comes up again: once a call
  // queued after showing it has run, so has anything the showing queued. A login dialog
  // that comes up meanwhile is noted and sent away.
  bool login_again = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&login_again] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* login = qobject_cast<TfrmUmClientLogin*>(widget); login && login->isVisible()) {
        login_again = true;
        login->reject();
      }
    }
  });
  watch.start(5);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  bool queued_ran = false;
  QTimer::singleShot(0, &w, [&queued_ran] { queued_ran = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return queued_ran; }, 5000));
  EXPECT_FALSE(login_again);
  EXPECT_EQ(logins(), logins_before);
}

TEST_F(MainWindowTest, AMaintenanceLoginKeepsTheDataTablePage) {
  StartServer();
  OpenWindow(QString::fromStdString(store_.Admin()) + "|mudal");
  TfrmUMClientGUI& w = *window_;
  ASSERT_NE(w.DataTable, nullptr);
  EXPECT_EQ(w.pcManager->count(), 6);
  EXPECT_TRUE(w.pcManager->isTabEnabled(TfrmUMClientGUI::kDataTable));
  // Selecting the maintenance page reads the user rights as the server computes them.
  ClickTab(TfrmUMClientGUI::kDataTable);
  ASSERT_TRUE(dm_->cdsUserRights.Active());
  EXPECT_EQ(w.DataTable->DBGrid1->model()->rowCount(), dm_->cdsUserRights.RecordCount());
  EXPECT_EQ(dm_->cdsUserRights.RecordCount(), 3);  // alice Archive, bob Archive and Sales
  // "Show deleted too" shows carol, pressed again hides her.
  ClickThroughWindow(w.DataTable->btnShowDeleted);
  EXPECT_EQ(w.DataTable->dbgAllUsers->model()->rowCount(), 3);
  ClickThroughWindow(w.DataTable->btnShowDeleted);
  EXPECT_EQ(w.DataTable->dbgAllUsers->model()->rowCount(), 2);
}

TEST_F(MainWindowTest, AFailedLoginClosesTheWindowWithoutFurtherCalls) {
  StartServer();
  dm_ = std::make_unique<server::TfrmDmUMClient>();
  connector_ = std::make_unique<DataModuleConnector>(*dm_);
  window_ = std::make_unique<TfrmUMClientGUI>(*dm_, *connector_);
  MessageBoxCatcher boxes;  // the login dialog's refusal
  bool gave_up = false;
  ModalScript script;
  script.On<TfrmUmClientLogin>([&](TfrmUmClientLogin& login) {
    login.edUsername->setText(QString::fromStdString(store_.Admin()));
    login.edPassWord->setText(QStringLiteral("not the password"));
    ClickThroughWindow(login.btnLogin);
    // The refusal was shown; the administrator gives up with the close box.
    login.reject();
    gave_up = true;
  });
  window_->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return gave_up && !window_->isVisible(); }, 20000));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_THAT(CallsSeen(), ElementsAre("login"));
  EXPECT_FALSE(dm_->cdsUser.Active());
}

TEST_F(MainWindowTest, ClosingAsksOnlyWhileChangesAreUnsaved) {
  StartServer();
  OpenWindow();
  TfrmUMClientGUI& w = *window_;
  ClickTab(TfrmUMClientGUI::kRights);
  SelectDatabase(2);
  ClickCheckBox(w.Rights->cbxRights, LineOf(w.Rights->cbxRights, "Readers"));
  ASSERT_TRUE(w.FRightsChanged);
  {
    MessageBoxCatcher no(QMessageBox::No);
    EXPECT_FALSE(CloseWindow());
    ASSERT_EQ(no.boxes.size(), 1u);
    EXPECT_EQ(no.boxes[0].text, TfrmUMClientGUI::kCloseQuestion);
  }
  // Nothing was sent or dropped: the link is still pending, the session still open.
  EXPECT_EQ(dm_->cdsRights.ChangeCount(), 1);
  EXPECT_THAT(server_->Log(), Not(HasSubstr("closed by its client")));

  // The pending link alone asks too, whatever the flags say.
  w.FRightsChanged = false;
  {
    MessageBoxCatcher no(QMessageBox::No);
    EXPECT_FALSE(CloseWindow());
    EXPECT_EQ(no.boxes.size(), 1u);
  }
  MessageBoxCatcher yes(QMessageBox::Yes);
  EXPECT_TRUE(CloseWindow());
  EXPECT_EQ(yes.boxes.size(), 1u);
  ASSERT_TRUE(server_->WaitForLog("closed by its client"));
  EXPECT_TRUE(store_.Rows("SELECT ID FROM RIGHTS WHERE QVB_ID = 2 AND ROLE_ID = 1").empty());
}

TEST_F(MainWindowTest, AnApplyWithNothingChangedStillCommits) {
  StartServer();
  OpenWindow();
  ClickTab(TfrmUMClientGUI::kRights);
  const std::size_t before = CallsSeen().size();
  ClickThroughWindow(window_->Rights->btnApply1);
  const std::vector<std::string> calls = CallsSeen();
  // Nothing to send; every dataset read again (the links twice), then commit.
  EXPECT_THAT(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
              ElementsAre("dspCatalogue", "dspRights", "dspRoles", "dspUser", "dspPrivilegs",
                          "dspRoles", "dspRights", "dspRole", "commit"));
  EXPECT_FALSE(window_->Rights->btnUndo1->isEnabled());
}

// A free loopback port for a server that must come back on the same one.
std::uint16_t FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

TEST_F(MainWindowTest, AfterTheServerRestartedALoginBringsTheSameApplyThrough) {
  const std::uint16_t port = FreePort();
  StartServer(port);
  OpenWindow();
  TfrmUMClientGUI& w = *window_;
  ClickTab(TfrmUMClientGUI::kRights);
  SelectDatabase(2);
  ClickCheckBox(w.Rights->cbxRights, LineOf(w.Rights->cbxRights, "Readers"));
  SelectDatabase(1);
  ClickCheckBox(w.Rights->cbxRights, LineOf(w.Rights->cbxRights, "Writers"));
  ASSERT_EQ(dm_->cdsRights.ChangeCount(), 2);

  // The server dies and comes back: it knows no session of ours any more.
  EXPECT_EQ(server_->Stop(SIGKILL), -SIGKILL);
  server_.reset();
  StartServer(port);

  MessageBoxCatcher boxes;
  bool logged_in = false;
  ModalScript script;
  script.On<TfrmUmClientLogin>([&](TfrmUmClientLogin& login) {
    login.edUsername->setText(QString::fromStdString(store_.Admin()));
    login.edPassWord->setText(QString::fromLatin1(umserver::testing::kAdminPassword));
    ClickThroughWindow(login.btnLogin);
    logged_in = true;
  });
  ClickThroughWindow(w.Rights->btnApply1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return logged_in; }, 20000));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, TfrmUMClientGUI::kSessionLostText);
  // Every edit is still there; the server holds none of it.
  EXPECT_EQ(dm_->cdsRights.ChangeCount(), 2);
  EXPECT_TRUE(w.FRightsChanged);
  EXPECT_TRUE(w.Rights->btnUndo1->isEnabled());
  EXPECT_EQ(store_.Rows("SELECT ID FROM RIGHTS ORDER BY ID"),
            (std::vector<std::string>{"1", "2", "3"}));

  ClickThroughWindow(w.Rights->btnApply1);
  EXPECT_EQ(boxes.boxes.size(), 1u) << boxes.Texts().join("\n").toStdString();
  EXPECT_EQ(dm_->cdsRights.ChangeCount(), 0);
  EXPECT_FALSE(w.FRightsChanged);
  // Readers reach Sales now; Writers no longer reach Archive.
  EXPECT_EQ(store_.Rows("SELECT ID, QVB_ID, ROLE_ID FROM RIGHTS ORDER BY ID"),
            (std::vector<std::string>{"1,1,1", "3,2,2", "4,2,1"}));
}

TEST_F(MainWindowTest, AFailingKeepAliveShowsOneBoxAtATimeAndTheTimerGoesOn) {
  StartServer();
  OpenWindow();
  TfrmUMClientGUI& w = *window_;
  ASSERT_TRUE(w.LifeBeat->isActive());
  EXPECT_EQ(w.LifeBeat->interval(), 40000);
  server_->Stop(SIGKILL);
  w.LifeBeat->setInterval(30);

  // Each box is left open for about ten ticks before it is answered; the watcher runs
  // inside the box's own event loop, as the user's clicks would.
  int shown = 0;
  int most_at_once = 0;
  QPointer<QMessageBox> open;
  QElapsedTimer open_since;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    int visible = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box == nullptr || !box->isVisible()) {
        continue;
      }
      ++visible;
      if (box != open) {
        open = box;
        open_since.start();
        ++shown;
      }
    }
    most_at_once = std::max(most_at_once, visible);
    if (open && open->isVisible() && open_since.elapsed() > 300) {
      if (shown >= 2) {
        w.LifeBeat->stop();
      }
      open->button(QMessageBox::Ok)->click();
    }
  });
  watcher.start(5);
  // The timer went on after the first box: a later failing tick shows the second.
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown >= 2 && !open; }, 20000));
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(most_at_once, 1);
}

TEST_F(MainWindowTest, AFailedPageChangeLeavesNoHourglassAndTheControlsOn) {
  StartServer();
  OpenWindow(QString::fromStdString(store_.Admin()) + "|mudal");
  ClickTab(TfrmUMClientGUI::kRights);
  server_->Stop(SIGKILL);
  for (const int page : {TfrmUMClientGUI::kCrossTable, TfrmUMClientGUI::kDataTable}) {
    MessageBoxCatcher boxes;
    ClickTab(page);  // both read from the server, which is gone
    ASSERT_EQ(boxes.boxes.size(), 1u) << page;
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(dm_->cdsUserRights.ControlsDisabled());
  }
}

TEST_F(MainWindowTest, RemoveUserCommitsAtOnceOrPutsTheRowBack) {
  // bob owns a document: the server refuses to remove him.
  store_.Execute(
      "INSERT INTO DOCUMENTS (ID, TITLE, OWNER_ID, CREATED) VALUES (1, 'Minutes', 2, "
      "'2026-01-01')");
  StartServer();
  OpenWindow(QString::fromStdString(store_.Admin()) + "|mudal");
  TfrmUMClientGUI& w = *window_;
  ClickTab(TfrmUMClientGUI::kDataTable);
  widgets::DBGrid* grid = w.DataTable->dbgAllUsers;
  const auto select = [&](int id) {
    ASSERT_TRUE(dm_->cdsUser.Locate("ID", dataset::Value{std::int64_t{id}}));
  };

  // Another change to the users is pending: refused before anything is sent.
  select(2);
  dm_->cdsUser.Edit();
  dm_->cdsUser.FieldByName("NAME").SetAsString("Bob Brown");
  dm_->cdsUser.Post();
  {
    MessageBoxCatcher boxes;
    ClickThroughWindow(w.DataTable->brnDropUserDirect);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, views::DataTablePage::kOtherChangesText);
  }
  EXPECT_EQ(dm_->cdsUser.ChangeCount(), 1);
  dm_->cdsUser.CancelUpdates();

  // Refused by the server: the row comes back, the warning shows.
  select(2);
  {
    MessageBoxCatcher boxes;
    ClickThroughWindow(w.DataTable->brnDropUserDirect);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.boxes[0].text, views::DataTablePage::kRefusedText);
  }
  EXPECT_EQ(dm_->cdsUser.ChangeCount(), 0);
  EXPECT_TRUE(dm_->cdsUser.Locate("ID", dataset::Value{std::int64_t{2}}));
  EXPECT_EQ(grid->model()->rowCount(), 2);

  // Accepted: committed at once, as another session sees.
  select(1);
  {
    MessageBoxCatcher boxes;
    ClickThroughWindow(w.DataTable->brnDropUserDirect);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.Texts().join("\n").toStdString();
  }
  EXPECT_FALSE(dm_->cdsUser.Locate("ID", dataset::Value{std::int64_t{1}}));
  auto other = SecondSession();
  EXPECT_EQ(other->Records("dspUser").rows.size(), 2u);  // bob and carol
  EXPECT_EQ(store_.Rows("SELECT ID FROM USERS ORDER BY ID"), (std::vector<std::string>{"2", "3"}));
}

TEST_F(MainWindowTest, TheCrossTableShowsLevelsWhyAndWhatApplyWouldChange) {
  StartServer();
  OpenWindow();
  TfrmUMClientGUI& w = *window_;
  views::CrossTablePage& page = *w.CrossTable;
  // Right after login the table is empty and says how to load it.
  EXPECT_EQ(page.DecisionGrid1->model()->rowCount(), 0);
  EXPECT_TRUE(page.lblLoadHint->isVisibleTo(&page));
  ClickTab(TfrmUMClientGUI::kRights);
  ClickTab(TfrmUMClientGUI::kCrossTable);
  EXPECT_FALSE(page.lblLoadHint->isVisibleTo(&page));

  // alice: Readers (read-only) on Archive; bob: Readers and Writers, so read/write on both.
  const widgets::CrossTableData& table = page.DecisionGrid1->Model()->Data();
  ASSERT_EQ(table.UserCount(), 2);
  ASSERT_EQ(table.DatabaseCount(), 2);
  const int alice = table.RowOfUser("alice");
  const int bob = table.RowOfUser("bob");
  const int archive = table.ColumnOfDatabase(1);
  const int sales = table.ColumnOfDatabase(2);
  EXPECT_EQ(table.Level(alice, archive), 2);
  EXPECT_EQ(table.Level(alice, sales), std::nullopt);
  EXPECT_EQ(table.Level(bob, archive), 3);
  EXPECT_EQ(table.Level(bob, sales), 3);
  EXPECT_EQ(page.DecisionGrid1->model()->headerData(sales, Qt::Horizontal).toString(),
            QStringLiteral("Sales"));

  // Why bob reads and writes Archive: both his roles reach it, Writers first.
  page.DecisionGrid1->setCurrentIndex(page.DecisionGrid1->model()->index(bob, archive));
  const QString why = page.mmoWhy->toPlainText();
  EXPECT_TRUE(why.contains(QStringLiteral("bob on Archive: ReadWrite (level 3)")))
      << why.toStdString();
  EXPECT_LT(why.indexOf(QStringLiteral("Writers: ReadWrite")),
            why.indexOf(QStringLiteral("Readers: ReadOnly")));
  page.DecisionGrid1->setCurrentIndex(page.DecisionGrid1->model()->index(alice, sales));
  EXPECT_TRUE(page.mmoWhy->toPlainText().contains(QStringLiteral("No data for this cell")));

  // Readers get Sales: with the preview on, exactly alice's Sales cell is marked.
  ClickTab(TfrmUMClientGUI::kRights);
  SelectDatabase(2);
  ClickCheckBox(w.Rights->cbxRights, LineOf(w.Rights->cbxRights, "Readers"));
  ClickTab(TfrmUMClientGUI::kCrossTable);
  ClickThroughWindow(page.cbPreview);
  const widgets::CrossTableModel& model = *page.DecisionGrid1->Model();
  ASSERT_EQ(model.Marks().size(), 1u);
  const widgets::CrossTableMark& mark = model.Marks()[0];
  EXPECT_EQ(model.Data().UserName(mark.row), "alice");
  EXPECT_EQ(model.Data().DatabaseId(mark.column), 2);
  EXPECT_EQ(mark.before, std::nullopt);
  EXPECT_EQ(mark.after, 2);

  // The filters narrow what is shown; the export holds all of it.
  QTest::keyClicks(page.edFindUser, QStringLiteral("BO"));
  EXPECT_EQ(page.DecisionGrid1->model()->rowCount(), 1);
  const QString csv = QString::fromStdString((dir_.Path() / "cross.csv").string());
  page.ExportCsv(csv);
  QFile file(csv);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(file.readAll()),
            QStringLiteral("USER,Archive,Sales\nalice,2,2\nbob,3,3\n"));
  const QString png = QString::fromStdString((dir_.Path() / "cross.png").string());
  page.ExportPng(png);
  EXPECT_FALSE(QImage(png).isNull());
}

// A generated directory of some size, with dropped users, roles without access, shared
// databases and several levels.
class SeededWindowTest : public MainWindowFixture {
 protected:
  SeededWindowTest()
      : MainWindowFixture(StoreKind::kSqlite, [](const std::string& description) {
          auto store = umserver::store::OpenStore(description);
          umserver::store::SeedSize size;
          size.users = 600;
          size.roles = 40;
          size.databases = 30;
          size.memberships = 1500;
          size.rights = 250;
          size.documents = 10;
          umserver::store::Seed(*store, size, 7);
        }) {}
};

TEST_F(SeededWindowTest, TheEffectiveRightsComputedHereAreTheServersCellForCell) {
  StartServer();
  OpenWindow();
  ClickTab(TfrmUMClientGUI::kRights);
  ClickTab(TfrmUMClientGUI::kCrossTable);  // computes the table from the datasets
  dataset::ClientDataSet& served = dm_->cdsUserRights;
  served.Open();  // the server's own computation
  ASSERT_GT(served.RecordCount(), 1000);
  std::set<std::tuple<std::string, int, std::string, int>> server_rows;
  for (int row = 0; row < served.RecordCount(); ++row) {
    server_rows.emplace(std::get<std::string>(served.ValueAt(row, 0)),
                        static_cast<int>(std::get<std::int64_t>(served.ValueAt(row, 1))),
                        std::get<std::string>(served.ValueAt(row, 2)),
                        static_cast<int>(std::get<std::int64_t>(served.ValueAt(row, 3))));
  }
  std::set<std::tuple<std::string, int, std::string, int>> local_rows;
  for (const views::EffectiveRight& right : views::ComputeEffectiveRights(*dm_)) {
    local_rows.emplace(right.user, right.database_id, right.database_name, right.level);
  }
  EXPECT_EQ(local_rows.size(), static_cast<std::size_t>(served.RecordCount()));
  EXPECT_TRUE(local_rows == server_rows);
  // The page's table is that computation, and so is its build from the server's rows.
  EXPECT_TRUE(
      window_->CrossTable->DecisionGrid1->Model()->Data() ==
      widgets::CrossTableData::FromDataSet(served, {"USERNAME", "ID", "NAME", "MAX_OF_ID"}));
}

// Every cell of a table by user name and database ID, and its users and databases.
struct TableCells {
  std::map<std::pair<std::string, std::int64_t>, int> cells;
  std::set<std::string> users;
  std::set<std::int64_t> databases;
};
TableCells CellsOf(const widgets::CrossTableData& table) {
  TableCells out;
  for (int row = 0; row < table.UserCount(); ++row) {
    out.users.emplace(table.UserName(row));
    const auto cells = table.CellsOfRow(row);
    for (std::size_t k = 0; k < cells.columns.size(); ++k) {
      out.cells[{std::string(table.UserName(row)), table.DatabaseId(cells.columns[k])}] =
          cells.levels[k];
    }
  }
  for (int column = 0; column < table.DatabaseCount(); ++column) {
    out.databases.insert(table.DatabaseId(column));
  }
  return out;
}

// The preview computes again only the users its changes reach. What it shows must be what
// the whole computation gives, its marks every cell that differs from the server's, and
// Apply must then make exactly that.
TEST_F(SeededWindowTest, ThePreviewIsTheWholeComputationAndWhatApplyMakes) {
  StartServer();
  OpenWindow();
  TfrmUMClientGUI& w = *window_;
  MessageBoxCatcher boxes(QMessageBox::Ok);
  // Database access: a role gains a database, another loses one.
  ClickTab(TfrmUMClientGUI::kRights);
  SelectDatabase(3);
  ClickCheckBox(w.Rights->cbxRights, 0);
  ClickCheckBox(w.Rights->cbxRights, 5);
  SelectDatabase(11);
  ClickCheckBox(w.Rights->cbxRights, 7);
  // Memberships: a user gains and loses roles; another user is dropped.
  ClickTab(TfrmUMClientGUI::kUser);
  dm_->cdsUser.SetRecNo(10);
  ClickCheckBox(w.User->cbxRoles, 2);
  ClickCheckBox(w.User->cbxRoles, 9);
  dm_->cdsUser.SetRecNo(20);
  ClickThroughWindow(w.User->btnDropUser);
  ASSERT_EQ(boxes.boxes.size(), 1u);  // the question before the drop
  // A role's level.
  ClickTab(TfrmUMClientGUI::kRoles);
  dm_->cdsRole.SetRecNo(4);
  ClickCheckBox(w.Roles->cbxPrivileg, 3);
  for (const dataset::ClientDataSet* changed :
       {&dm_->cdsRights, &dm_->cdsRoles, &dm_->cdsUser, &dm_->cdsPrivilegs}) {
    ASSERT_GT(changed->ChangeCount(), 0) << changed->ProviderName();
  }

  ClickTab(TfrmUMClientGUI::kCrossTable);
  views::CrossTablePage& page = *w.CrossTable;
  const TableCells served = CellsOf(page.DecisionGrid1->Model()->Data());
  ClickThroughWindow(page.cbPreview);
  const widgets::CrossTableModel& model = *page.DecisionGrid1->Model();
  const TableCells preview = CellsOf(model.Data());
  const TableCells whole = CellsOf(page.Compute(views::RightsSource::kWithPendingChanges));

  // The levels after Apply, on every row and column of the server's table and of the
  // whole computation.
  EXPECT_EQ(preview.cells, whole.cells);
  std::set<std::string> users = served.users;
  users.insert(whole.users.begin(), whole.users.end());
  EXPECT_EQ(preview.users, users);
  std::set<std::int64_t> databases = served.databases;
  databases.insert(whole.databases.begin(), whole.databases.end());
  EXPECT_EQ(preview.databases, databases);
  // Marked: exactly the cells whose level differs.
  using Change = std::tuple<std::string, std::int64_t, std::optional<int>, std::optional<int>>;
  std::set<Change> expected;
  const auto level_in = [](const TableCells& table, const auto& key) {
    const auto found = table.cells.find(key);
    return found == table.cells.end() ? std::nullopt : std::optional<int>(found->second);
  };
  for (const TableCells* table : {&served, &whole}) {
    for (const auto& [key, level] : table->cells) {
      if (level_in(served, key) != level_in(whole, key)) {
        expected.emplace(key.first, key.second, level_in(served, key), level_in(whole, key));
      }
    }
  }
  std::set<Change> marked;
  for (const widgets::CrossTableMark& mark : model.Marks()) {
    marked.emplace(model.Data().UserName(mark.row), model.Data().DatabaseId(mark.column),
                   mark.before, mark.after);
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(marked, expected);

  // Applied, the server's table is the preview's levels.
  ClickThroughWindow(page.cbPreview);
  ClickTab(TfrmUMClientGUI::kRights);
  ClickThroughWindow(w.Rights->btnApply1);
  EXPECT_EQ(boxes.boxes.size(), 1u) << boxes.Texts().join("\n").toStdString();
  ClickTab(TfrmUMClientGUI::kCrossTable);
  EXPECT_EQ(CellsOf(page.DecisionGrid1->Model()->Data()).cells, whole.cells);
}

}  // namespace
}  // namespace tovra::client::testing_support
