#pragma once

// The main window: the server's database in the top bar, the six pages, the keep-alive,
// the session start after login, Apply and undo, and the layout kept between runs. It
// lives for the whole run; the program ends when it closes.

#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QTabWidget>
#include <QTimer>
#include <memory>

#include "client/app/layout_store.h"
#include "client/connection/login_connector.h"
#include "client/server/apply_undo.h"
#include "client/server/data_module.h"
#include "client/server/window_fields.h"
#include "client/views/overview/cross_table_page.h"
#include "client/views/overview/overview_pages.h"
#include "client/views/page_host.h"
#include "client/views/rights/rights_page.h"
#include "client/views/roles/roles_page.h"
#include "client/views/users/users_page.h"

namespace tovra::client {

class TfrmUmClientLogin;

class TfrmUMClientGUI : public QMainWindow,
                        public server::MainWindowFields,
                        public views::PageHost,
                        public server::ApplyHost {
  Q_OBJECT

 public:
  // The caption before the build number is added.
  static inline const QString kDesignCaption = QStringLiteral("TOVRA!-User-Manager");
  // The close question.
  static inline const QString kCloseQuestion =
      QStringLiteral("Some Changes have not been saved. Close anyway");
  // Shown when the server no longer knows this client's session.
  static inline const QString kSessionLostText = QStringLiteral(
      "The server no longer knows this session: it expired, or the server was restarted.\n\n"
      "Log in again. Every change that was not applied is kept; press Apply once you are "
      "logged in.");
  // Page indexes in design order.
  enum Page { kRights, kUser, kRoles, kPrivileg, kCrossTable, kDataTable };

  // Both must outlive the window.
  TfrmUMClientGUI(server::TfrmDmUMClient& data_module, LoginConnector& connector,
                  QWidget* parent = nullptr);
  ~TfrmUMClientGUI() override;

  void FormCreate();
  // The session start: runs once, when the window has first been shown.
  void FormActivate();
  // Whether the window may close; asks when changes have not been applied.
  bool FormCloseQuery();
  // What closing does after the question: the grid layouts, then the server session.
  void FormDestroy();
  void LifeBeatTimer();
  void pcManagerChange(int index);
  void btnApplyClick();
  void btnUndoClick();

  // PageHost
  server::TfrmDmUMClient& DataModule() override { return dm_; }
  server::MainWindowFields& Fields() override { return *this; }
  void EnableUndoButtons() override;
  void CopyRoleLines() override;
  void RunHandler(const std::function<void()>& handler) override;

  // ApplyHost
  void DisableUndoButtons() override;
  void ShowDatabaseRights(int database_id) override;
  void ShowUserRoles(int user_id) override;
  void ShowRolePrivileges(int role_id) override;
  void ShowErrorBox(const std::string& text) override;
  void ShowInformationBox(const std::string& text) override;

  // Unsent work anywhere: a flag, a request, a change log or an edit in progress.
  bool HasPendingChanges() const;
  // Whether a login of this run succeeded (the server then holds a session of ours).
  bool SessionOpen() const { return session_open_; }
  server::ApplyAndUndo& ApplyUndo() { return apply_undo_; }

  // The stored property list of the window state store, in its order.
  static const QStringList& StoredProperties();

  QFrame* coolBarRights = nullptr;
  QLabel* lblDBServer = nullptr;
  QLabel* pnlDBServer = nullptr;
  QLabel* lblDBType = nullptr;
  QLabel* pnlDBType = nullptr;
  QLabel* lblDBName = nullptr;
  QLabel* pnlDBName = nullptr;
  QTabWidget* pcManager = nullptr;
  views::RightsPage* Rights = nullptr;
  views::UsersPage* User = nullptr;
  views::RolesPage* Roles = nullptr;
  views::PrivilegPage* Privileg = nullptr;
  views::CrossTablePage* CrossTable = nullptr;
  views::DataTablePage* DataTable = nullptr;  // null once removed by the session start
  QTimer* LifeBeat = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  // Writes what is typed in an open cell editor of any grid into its dataset, so Apply,
  // undo and the close question see it.
  void CommitOpenEditors();
  // Asks for a new login after the session was lost; pending work stays as it is.
  void SessionLost();
  // Shows the login dialog modally; true when the login succeeded. `hide_data_table` gets
  // the dialog's answer.
  bool RunLogin(bool* hide_data_table);
  void RemoveDataTable();
  // The stored grid layouts, put on the four data grids.
  void RestoreGridLayouts();
  std::optional<int> LayoutValue(const QString& control, const QString& property) const;
  void SetLayoutValue(const QString& control, const QString& property, int value);

  server::TfrmDmUMClient& dm_;
  LoginConnector& connector_;
  server::ApplyAndUndo apply_undo_;
  WindowStateStore state_store_;
  bool session_started_ = false;
  bool session_open_ = false;
  bool closing_done_ = false;
  bool relogin_running_ = false;
  bool keep_alive_box_open_ = false;
};

}  // namespace tovra::client
