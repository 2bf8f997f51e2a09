#pragma once

// The desktop program as a user meets it: the real tovra-umserver on loopback with a store
// of its own (SQLite, or a database of the PostgreSQL test cluster), the program's data
// module, login connector and main window, a connection profile in a private registry,
// and the login answered in the real login dialog.

#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/app/main_window.h"
#include "client/connection/data_module_connector.h"
#include "client/server/data_module.h"
#include "gui_test_support.h"
#include "server_process.h"
#include "umserver/store/store.h"

namespace tovra::client::testing_support {

enum class StoreKind { kSqlite, kPostgres };

// A filled store (the small directory of the service tests) with its administrator.
class TestStore {
 public:
  // What goes into a new store's directory; the small one of the service tests by default.
  using Filler = std::function<void(const std::string& description)>;
  TestStore(StoreKind kind, const umserver::testing::TempDir& dir, Filler fill = {});
  ~TestStore();
  TestStore(const TestStore&) = delete;
  TestStore& operator=(const TestStore&) = delete;

  StoreKind Kind() const { return kind_; }
  const std::string& Description() const { return description_; }
  const std::string& Admin() const { return admin_; }
  // A statement's rows, read through a connection of the store's own (committed data).
  std::vector<umserver::store::Row> Query(const std::string& sql);
  // Runs a statement as the store's maintenance account, committed at once.
  void Execute(const std::string& sql);
  // Integer columns of a query, one string per row ("1,2,3"), for comparing.
  std::vector<std::string> Rows(const std::string& sql);
  // Whether `password` is the account's password on the database server (PostgreSQL: a
  // login with it; SQLite: the store's own check of it).
  bool PasswordWorks(const std::string& account, const std::string& password);
  // Creates a database-server account directly, outside the program.
  void CreateAccount(const std::string& account, const std::string& password);

 private:
  StoreKind kind_;
  std::string description_;
  std::string admin_;
  std::string database_;               // PostgreSQL: dropped at the end
  std::vector<std::string> accounts_;  // PostgreSQL: login roles the test may have made
 public:
  // Accounts the test makes on the database server: PostgreSQL's belong to the whole
  // cluster, so they are dropped now (a crashed run may have left them) and at the end.
  void ForgetAccountsAtTheEnd(const std::vector<std::string>& names);
};

class MainWindowFixture : public ::testing::Test {
 protected:
  explicit MainWindowFixture(StoreKind kind = StoreKind::kSqlite, TestStore::Filler fill = {});
  ~MainWindowFixture() override;

  // Starts the server (debug log) on `http_port` (0: any free port) and writes the
  // profile "Test" that points at it.
  void StartServer(std::uint16_t http_port = 0);
  // Builds and shows the window; the login dialog that comes up is answered with `user`
  // and the administrator's password. Returns once the session start has finished.
  void OpenWindow(const QString& user = {});
  // Logs in on a login dialog that is open now or comes up within the bound.
  void AnswerLogin(const QString& user = {}, const QString& password = {});
  // The server's log lines that name a call ("call lib.service.op ..."), as operation
  // names, GetRecords replaced by its provider.
  std::vector<std::string> CallsSeen() const;
  // A second administrator's session, as another instance of the program would hold it.
  std::unique_ptr<umserver::testing::Client> SecondSession();

  // Clicks the check box of line `index` of a check list, as the user does.
  static void ClickCheckBox(widgets::TabCheckList* list, int index);
  // Selects a page by clicking its tab.
  void ClickTab(int index);
  // The index of the line of `list` whose role name is `name`.
  static int LineOf(widgets::TabCheckList* list, const QString& name);
  // Moves the catalogue to the database `id` through the grid.
  void SelectDatabase(int id);
  // Closes the window as its close box does; true when it closed.
  bool CloseWindow();

  QTemporaryDir config_dir_;
  umserver::testing::TempDir dir_;
  TestStore store_;
  std::unique_ptr<umserver::testing::ServerProcess> server_;
  std::unique_ptr<server::TfrmDmUMClient> dm_;
  std::unique_ptr<DataModuleConnector> connector_;
  std::unique_ptr<TfrmUMClientGUI> window_;
};

}  // namespace tovra::client::testing_support
