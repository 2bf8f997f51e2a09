/*
 * Sets up main-window tests against a real server: TestStore makes a store of its own, either a
 * SQLite file in the temp folder or a new PostgreSQL database with a new administrator, fills it,
 * and removes the PostgreSQL database and roles when destroyed. MainWindowFixture owns that store,
 * starts the server process on it and writes the profile "Test", then builds data module,
 * connector and window in that order and answers the login dialog. The helpers read the store
 * through separate maintenance sessions, turn the server log into a list of calls, and click
 * widgets the way a user does.
 */
#include "main_window_fixture.h"

#include <libpq-fe.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "client/connection/login_dialog.h"
#include "client/connection/profile_store.h"
#include "service_fixture.h"

namespace tovra::client::testing_support {

namespace {

using umserver::testing::kAdminPassword;

// One application object for every test program built on this fixture.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Reads the first line of the file "conninfo" in the cluster folder named by the variable; an
// unset variable throws, a missing file gives an empty string.
std::string PostgresConninfo() {
  const char* folder = std::getenv("TOVRA_PG_CLUSTER");
  if (folder == nullptr) {
    throw std::runtime_error("TOVRA_PG_CLUSTER is not set: run this test under ctest");
  }
  std::ifstream file(std::string(folder) + "/conninfo");
  std::string conninfo;
  std::getline(file, conninfo);
  return conninfo;
}

// Uses a connection of its own for each statement, closed right after, so no session of the
// fixture stays open on the cluster.
void PostgresExec(const std::string& sql) {
  PGconn* conn = PQconnectdb(PostgresConninfo().c_str());
  PGresult* result = PQexec(conn, sql.c_str());
  PQclear(result);
  PQfinish(conn);
}

// Eight characters, each picked from the 36 letters and digits, so parallel or repeated runs get
// distinct role and database names.
std::string Suffix() {
  std::random_device random;
  std::string suffix;
  for (int i = 0; i < 8; ++i) {
    suffix += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
  }
  return suffix;
}

// Integers print in decimal and strings as they are; any other value prints as "null".
std::string Text(const umserver::store::Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    return std::to_string(*number);
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    return *text;
  }
  return "null";
}

}  // namespace

// The administrator and description chosen here are what InitStore, the filler and the server all
// use afterwards.
TestStore::TestStore(StoreKind kind, const umserver::testing::TempDir& dir, Filler fill)
    : kind_(kind) {
  if (kind == StoreKind::kSqlite) {
    admin_ = umserver::testing::kAdmin;
    description_ = "sqlite:" + (dir.Path() / "directory.sqlite").string();
  } else {
    // Accounts are the cluster's: a name of its own per test.
    admin_ = "umadmin_" + Suffix();
    database_ = "tovra_mw_" + Suffix();
    // The database must exist before the description that names it is handed to InitStore.
    PostgresExec("CREATE DATABASE " + database_);
    description_ = PostgresConninfo() + " dbname=" + database_;
  }
  umserver::testing::InitStore(description_, admin_, kAdminPassword, dir);
  // Without a filler the default small directory is loaded.
  if (fill) {
    fill(description_);
  } else {
    umserver::testing::FillDirectory(description_);
  }
}

// A SQLite store needs no cleanup here. WITH (FORCE) drops the database even if sessions on it are
// still open; the roles are dropped afterwards.
TestStore::~TestStore() {
  if (kind_ == StoreKind::kPostgres) {
    PostgresExec("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    PostgresExec("DROP ROLE IF EXISTS \"" + admin_ + "\"");
    for (const std::string& account : accounts_) {
      PostgresExec("DROP ROLE IF EXISTS \"" + account + "\"");
    }
  }
}

void TestStore::ForgetAccountsAtTheEnd(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // A name that is already listed is skipped, so each role is dropped only once here and once
    // more at the end.
    if (std::find(accounts_.begin(), accounts_.end(), name) != accounts_.end()) {
      continue;
    }
    accounts_.push_back(name);
    if (kind_ == StoreKind::kPostgres) {
      PostgresExec("DROP ROLE IF EXISTS \"" + name + "\"");
    }
  }
}

bool TestStore::PasswordWorks(const std::string& account, const std::string& password) {
  if (kind_ == StoreKind::kPostgres) {
    // What psql does: a login of that account with that password.
    const std::string conninfo = PostgresConninfo() + " dbname=" + database_ + " user='" + account +
                                 "' password='" + password + "' connect_timeout=10";
    // Only a successful connection counts; a wrong password and an unknown account both give
    // false.
    PGconn* conn = PQconnectdb(conninfo.c_str());
    const bool ok = PQstatus(conn) == CONNECTION_OK;
    PQfinish(conn);
    return ok;
  }
  // The store checks an old password before it changes it; changed to itself, nothing moves.
  auto store = umserver::store::OpenStore(description_);
  // An empty refusal text means the store accepted the old password.
  return store->OpenMaintenanceSession()->ChangePassword(account, password, password).empty();
}

void TestStore::CreateAccount(const std::string& account, const std::string& password) {
  auto store = umserver::store::OpenStore(description_);
  auto session = store->OpenMaintenanceSession();
  // A non-empty result is the store's refusal text, which is passed on in the exception.
  const std::string refused = session->CreateRDBMSUser(account, password);
  if (!refused.empty()) {
    throw std::runtime_error("cannot create the account " + account + ": " + refused);
  }
  // Account work belongs to the session's transaction.
  if (session->InTransaction()) {
    session->Commit();
  }
}

// Each call opens a new store and session, so it sees only what other sessions have committed.
std::vector<umserver::store::Row> TestStore::Query(const std::string& sql) {
  auto store = umserver::store::OpenStore(description_);
  return store->OpenMaintenanceSession()->Query(sql);
}

void TestStore::Execute(const std::string& sql) {
  auto store = umserver::store::OpenStore(description_);
  auto session = store->OpenMaintenanceSession();
  session->Begin();
  session->Execute(sql);
  session->Commit();
}

// For example, a row of 1, "x" and a null value becomes "1,x,null".
std::vector<std::string> TestStore::Rows(const std::string& sql) {
  std::vector<std::string> rows;
  for (const auto& row : Query(sql)) {
    std::string text;
    for (const auto& value : row) {
      text += (text.empty() ? "" : ",") + Text(value);
    }
    rows.push_back(text);
  }
  return rows;
}

// dir_ is declared before store_, so the temp folder exists when the store is built in it.
MainWindowFixture::MainWindowFixture(StoreKind kind, TestStore::Filler fill)
    : store_(kind, dir_, std::move(fill)) {
  // The registry of this test: profiles and layouts of its own.
  qputenv("XDG_CONFIG_HOME", config_dir_.path().toUtf8());
}

MainWindowFixture::~MainWindowFixture() {
  if (window_) {
    // Closing without questions: the test is over.
    window_->FRightsChanged = window_->FUsersChanged = window_->FRolesChanged = false;
    // The window is destroyed first because it was built on references to the data module and
    // connector; the server goes last. The store, a member, is destroyed only after this body,
    // once the server has stopped.
    window_.reset();
  }
  connector_.reset();
  dm_.reset();
  server_.reset();
}

void MainWindowFixture::StartServer(std::uint16_t http_port) {
  std::vector<std::string> args = {"--store",       store_.Description(),
                                   "--log-level",   "debug",
                                   "--login-delay", umserver::testing::kLoginDelaySeconds};
  // A port of 0 leaves out --http; the profile then takes the port from HttpPort().
  if (http_port != 0) {
    args.push_back("--http");
    args.push_back("127.0.0.1:" + std::to_string(http_port));
  }
  server_ = std::make_unique<umserver::testing::ServerProcess>(args, dir_.Path() / "server.log");
  TClientConfig profile;
  SetDefaultConfig(profile);
  profile.ProfileName = QStringLiteral("Test");
  profile.Port = server_->HttpPort();
  WriteClientConfig(ProfilesKey + profile.ProfileName, profile);
  // Marking "Test" as the last profile lets the login dialog start on it.
  WriteLastProfileName(ProfilesKey, profile.ProfileName);
}

void MainWindowFixture::AnswerLogin(const QString& user, const QString& password) {
  // Empty arguments fall back to the store's administrator and the fixed administrator password.
  const QString name = user.isEmpty() ? QString::fromStdString(store_.Admin()) : user;
  const QString secret = password.isEmpty() ? QString::fromLatin1(kAdminPassword) : password;
  bool answered = false;
  ModalScript script;
  script.On<TfrmUmClientLogin>([&](TfrmUmClientLogin& login) {
    login.edUsername->setText(name);
    login.edPassWord->setText(secret);
    ClickThroughWindow(login.btnLogin);
    answered = true;
  });
  // The script sets the flag only after it has clicked the login button, so this waits for the
  // dialog to be answered, not for the login to finish.
  ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 20000)) << "no login dialog came up";
}

void MainWindowFixture::OpenWindow(const QString& user) {
  // Built in dependency order: the connector and window take the data module by reference.
  dm_ = std::make_unique<server::TfrmDmUMClient>();
  connector_ = std::make_unique<DataModuleConnector>(*dm_);
  window_ = std::make_unique<TfrmUMClientGUI>(*dm_, *connector_);
  window_->show();
  AnswerLogin(user);
  // The session start ends by clearing the flags after the last dataset opened.
  ASSERT_TRUE(QTest::qWaitFor([this] { return dm_->cdsRoles.Active(); }, 20000))
      << "the session start did not finish";
  // The window is the active one again once the login dialog has gone.
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
}

std::vector<std::string> MainWindowFixture::CallsSeen() const {
  // Keeps the last dotted part of the called name, e.g. "call lib.svc.AS_GetRecords (client" gives
  // "AS_GetRecords".
  static const std::regex call(R"(call [^ ]*\.([A-Za-z_]+) \(client)");
  static const std::regex rows(R"(rows of (dsp[A-Za-z_0-9]+))");
  std::vector<std::string> calls;
  std::istringstream log(server_->Log());
  for (std::string line; std::getline(log, line);) {
    std::smatch match;
    if (std::regex_search(line, match, call)) {
      calls.push_back(match[1]);
    } else if (std::regex_search(line, match, rows) && !calls.empty() &&
               calls.back() == "AS_GetRecords") {
      // A "rows of dspX" line renames the preceding GetRecords entry to "dspX", and only while it
      // is still unrenamed, so each call takes at most one provider name.
      calls.back() = match[1];
    }
  }
  return calls;
}

std::unique_ptr<umserver::testing::Client> MainWindowFixture::SecondSession() {
  auto client =
      std::make_unique<umserver::testing::Client>(*server_, umserver::testing::Transport::kTcp);
  const std::string result =
      client->server->login(store_.Admin(), kAdminPassword, umserver::testing::kAdminRole);
  // EXPECT instead of ASSERT, so the client is returned even when the login was refused.
  EXPECT_EQ(result, "");
  return client;
}

void MainWindowFixture::ClickCheckBox(widgets::TabCheckList* list, int index) {
  ASSERT_GE(index, 0);
  // Scrolled first so that the check box rectangle lies in the viewport; an empty rectangle fails
  // the test.
  list->scrollToItem(list->item(index));
  const QRect box = list->CheckBoxRect(index);
  ASSERT_FALSE(box.isEmpty());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
}

void MainWindowFixture::ClickTab(int index) {
  QTabBar* bar = window_->pcManager->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
  // Confirms the click actually switched the page.
  ASSERT_EQ(window_->pcManager->currentIndex(), index);
}

int MainWindowFixture::LineOf(widgets::TabCheckList* list, const QString& name) {
  for (int i = 0; i < list->Count(); ++i) {
    // Line texts are tab-separated and the role name is the first field, so "Admin\tcomment"
    // matches "Admin"; -1 means no line has that name.
    if (list->ItemText(i).section(u'\t', 0, 0) == name) {
      return i;
    }
  }
  return -1;
}

void MainWindowFixture::SelectDatabase(int id) {
  widgets::DBGrid* grid = window_->Rights->dbgCatalogue;
  dataset::ClientDataSet& catalogue = dm_->cdsCatalogue;
  for (int row = 0; row < catalogue.RecordCount(); ++row) {
    // The dataset's record index is used as the grid's row index; column 1 is clicked, then the
    // cursor is checked to be on that ID.
    if (std::get<std::int64_t>(catalogue.ValueAt(row, catalogue.FieldByName("ID").Index())) == id) {
      const QRect cell = grid->visualRect(grid->model()->index(row, 1));
      QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
      ASSERT_EQ(catalogue.FieldByName("ID").AsInteger(), id);
      return;
    }
  }
  FAIL() << "no database " << id;
}

bool MainWindowFixture::CloseWindow() {
  // What the close box does: a close event, its question answered before close() returns.
  window_->close();
  // Still visible means the close was refused, e.g. by a No to the question.
  return !window_->isVisible();
}

}  // namespace tovra::client::testing_support
