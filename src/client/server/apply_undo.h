#pragma once

// Apply and undo of every pending change. The pages never write to the server: their
// edits collect in the change logs of the data module's datasets and in the two request
// lists. Apply sends all of it in a fixed order and commits; undo throws it away and reads
// the data again. Both act on all pages at once.
//
// Apply is all or nothing: before anything is sent, every change log and both request
// lists are kept aside. When a step fails, the server is asked to roll back what this
// session sent since its last commit, and everything is put back as it was, so nothing the
// administrator entered is lost and nothing half-sent stays on the server. Against a
// server that cannot roll back, a failed Apply leaves what was sent in the server's open
// transaction, the groups before the failing step clean and the others pending.

#include <stdexcept>
#include <string>
#include <vector>

#include "client/server/data_module.h"
#include "client/server/window_fields.h"

namespace tovra::client::server {

// What Apply and undo need of the window: the undo buttons, the check lists to set again,
// and message boxes with one OK button.
class ApplyHost {
 public:
  virtual ~ApplyHost() = default;
  virtual void DisableUndoButtons() = 0;
  virtual void ShowDatabaseRights(int database_id) = 0;
  virtual void ShowUserRoles(int user_id) = 0;
  virtual void ShowRolePrivileges(int role_id) = 0;
  virtual void ShowErrorBox(const std::string& text) = 0;
  virtual void ShowInformationBox(const std::string& text) = 0;
};

// The server refused rows of a send; what() names the first of them and the reason.
class RowsRefusedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failed Apply whose changes were all put back; what() is the cause and says so.
class ApplyFailedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ApplyAndUndo {
 public:
  ApplyAndUndo(TfrmDmUMClient& dm, MainWindowFields& fields, ApplyHost& host);

  // btnApplyClick. A failure is raised after everything was put back (ApplyFailedError,
  // or the lost-session fault unchanged so the caller can log in again); against a server
  // without rollback the step's own error is raised and nothing is put back.
  void Apply();
  // btnUndoClick.
  void Undo();

  void ApplyRights();
  void ApplyUsers();
  void ApplyRoles();
  void UndoRights();
  void UndoUsers();
  void UndoRoles();

  // Applies a dataset's change log (no refused row tolerated) and reads it again.
  // RowsRefusedError when the server refused a row; the row stays unsent.
  void Send(dataset::ClientDataSet& dataset);
  // Drops a dataset's change log and reads it again.
  void CancelChanges(dataset::ClientDataSet& dataset);

  // The texts of the boxes for a failed database-server account or password change.
  static std::string CreateFailedText(const std::string& user, const std::string& result);
  static std::string CreateOnlyInTovraText(const std::string& user);
  static std::string PasswordFailedText(const std::string& user, const std::string& result);

  // What a refused row was, for people: the table, the kind of change, the row's values.
  static std::string DescribeRefusal(const dataset::ClientDataSet& dataset,
                                     const dataset::ReconcileError& error);

 private:
  // Asks the server to drop this session's uncommitted work. False when the server has no
  // such operation; a lost session counts as rolled back.
  bool RollBackOnServer();

  TfrmDmUMClient& dm_;
  MainWindowFields& f_;
  ApplyHost& host_;
  // Set when a rollback could not be confirmed (the connection failed meanwhile); the next
  // Apply asks for it first, so nothing of the failed one can be committed with it.
  bool rollback_owed_ = false;
};

}  // namespace tovra::client::server
