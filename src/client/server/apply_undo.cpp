/*
 * Sends the data module's pending changes to the server, or throws them away, for all pages at
 * once. Apply checks the connection, settles an owed rollback, snapshots each active dataset and
 * the window fields, then runs the rights, users and roles steps and commits. When any of it fails
 * it calls RollBackOnServer and, when that reports the work dropped, restores the snapshots, lists
 * and flags before raising. Send chains a reconcile handler onto each dataset to capture the first
 * refused row for DescribeRefusal. rollback_owed_ carries an unconfirmed rollback from one Apply
 * to the next.
 */
#include "client/server/apply_undo.h"

#include <exception>
#include <string_view>

#include "dataset/value_text.h"
#include "remoting/errors.h"

namespace tovra::client::server {

namespace {

using dataset::ClientDataSet;

// How the tables are named in messages.
std::string_view TableOf(const ClientDataSet& dataset) {
  // A provider without an entry below is returned as it stands; the view points into the dataset's
  // provider name.
  const std::string& provider = dataset.ProviderName();
  if (provider == "dspCatalogue")
    return "TOVRA databases";
  if (provider == "dspRights")
    return "database access of roles";
  if (provider == "dspRoles")
    return "role memberships of users";
  if (provider == "dspUser")
    return "users";
  if (provider == "dspPrivilegs")
    return "privilege levels of roles";
  if (provider == "dspRole")
    return "roles";
  return provider;
}

std::string_view KindOf(dataset::UpdateKind kind) {
  switch (kind) {
    case dataset::UpdateKind::Insert:
      return "the new row";
    case dataset::UpdateKind::Modify:
      return "the change of the row";
    case dataset::UpdateKind::Delete:
      return "the deletion of the row";
  }
  // Reached only for a kind outside the three enumerators.
  return "the row";
}

// Everything Apply may change, kept aside before it starts.
struct Kept {
  // Only datasets that were active when Apply started are kept, and only those are restored.
  std::vector<std::pair<ClientDataSet*, dataset::DataSetSnapshot>> datasets;
  MainWindowFields fields;
};

}  // namespace

ApplyAndUndo::ApplyAndUndo(TfrmDmUMClient& dm, MainWindowFields& fields, ApplyHost& host)
    : dm_(dm), f_(fields), host_(host) {}

std::string ApplyAndUndo::CreateFailedText(const std::string& user, const std::string& result) {
  return "Could not create user " + user + " on database-server. " + result;
}

std::string ApplyAndUndo::CreateOnlyInTovraText(const std::string& user) {
  return "The user " + user +
         " already exists on the database server. Therefore the user account was only "
         "\r\ncreated in the TOVRA! database. The password is the current \r\npassword of "
         "this user on the database server.";
}

std::string ApplyAndUndo::PasswordFailedText(const std::string& user, const std::string& result) {
  return "Password-changed failed for user " + user + ". " + result;
}

std::string ApplyAndUndo::DescribeRefusal(const ClientDataSet& dataset,
                                          const dataset::ReconcileError& error) {
  // At most five values are shown, each cut to 40 characters plus "...": a 50-character text
  // appears as its first 40 characters and "..." (43 in all).
  constexpr int kFieldsShown = 5;
  constexpr std::size_t kTextShown = 40;
  std::string values;
  // Stops at whichever is smallest: the dataset's field count, five, or the number of values the
  // error carries.
  for (int i = 0; i < dataset.FieldCount() && i < kFieldsShown &&
                  static_cast<std::size_t>(i) < error.values.size();
       ++i) {
    // Fields is called on a non-const dataset, hence the cast.
    const dataset::Field& field = const_cast<ClientDataSet&>(dataset).Fields(i);
    std::string text =
        dataset::ValueToText(error.values[static_cast<std::size_t>(i)], field.DataType());
    if (text.size() > kTextShown) {
      text = text.substr(0, kTextShown) + "...";
    }
    // Gives for example "ID 7, Name Smith".
    values += (values.empty() ? "" : ", ") + field.FieldName() + " " + text;
  }
  std::string reason = error.message.empty() ? "no reason given" : error.message;
  return "The server refused " + std::string(KindOf(error.kind)) + " (" + values + ") of the " +
         std::string(TableOf(dataset)) + ": " + reason;
}

void ApplyAndUndo::Send(ClientDataSet& dataset) {
  // Wraps the dataset's own reconcile handler to learn the first refused row.
  std::string refusal;
  // The dataset's own handler is copied first so it can be chained from the wrapper and put back
  // afterwards.
  const dataset::ReconcileErrorEvent own = dataset.OnReconcileError();
  dataset.SetOnReconcileError([&refusal, &own](ClientDataSet& sender,
                                               const dataset::ReconcileError& error,
                                               dataset::ReconcileAction& action) {
    // Only the first refused row is described; later ones still reach the dataset's own handler.
    if (refusal.empty()) {
      refusal = DescribeRefusal(sender, error);
    }
    // The own handler still runs, so the reconcile action it chooses stands.
    if (own) {
      own(sender, error, action);
    }
  });
  int refused = 0;
  try {
    // Returns the number of refused rows.
    refused = dataset.ApplyUpdates(0);
  } catch (...) {
    // Restored before rethrowing as well: the wrapper refers to locals of this call and must not
    // outlive it.
    dataset.SetOnReconcileError(own);
    throw;
  }
  dataset.SetOnReconcileError(own);
  if (refused > 0) {
    // Used when rows were refused but the handler never reported one.
    throw RowsRefusedError(refusal.empty() ? "The server refused changes to the " +
                                                 std::string(TableOf(dataset)) + "."
                                           : refusal);
  }
  // Reached only after a send without refused rows.
  dataset.Refresh();
}

void ApplyAndUndo::CancelChanges(ClientDataSet& dataset) {
  dataset.CancelUpdates();
  dataset.Refresh();
}

void ApplyAndUndo::ApplyRights() {
  Send(dm_.cdsCatalogue);
  Send(dm_.cdsRights);
  f_.FRightsChanged = false;
}

void ApplyAndUndo::ApplyUsers() {
  // An entry leaves its list as soon as its call has returned, so a failure later on never
  // sends it a second time.
  while (!f_.FNewUsers.empty()) {
    // A copy, because the entry is erased below before its fields are used in the boxes.
    const TNewUser user = f_.FNewUsers.front();
    const std::string result = dm_.UMServer->CreateRDBMSUser(user.UserName, user.Password);
    // Erased as soon as the call returns, before any box is shown.
    f_.FNewUsers.erase(f_.FNewUsers.begin());
    // A non-empty result is the server's failure text; the error box is followed by the note that
    // the account exists only in the TOVRA database.
    if (!result.empty()) {
      host_.ShowErrorBox(CreateFailedText(user.UserName, result));
      host_.ShowInformationBox(CreateOnlyInTovraText(user.UserName));
    }
  }
  while (!f_.FPasswordChanges.empty()) {
    const TNewUser change = f_.FPasswordChanges.front();
    // The old password is passed empty.
    const std::string result = dm_.UMServer->ChangePassword(change.UserName, "", change.Password);
    f_.FPasswordChanges.erase(f_.FPasswordChanges.begin());
    if (!result.empty()) {
      host_.ShowErrorBox(PasswordFailedText(change.UserName, result));
    }
  }
  Send(dm_.cdsRoles);
  Send(dm_.cdsUser);
  f_.FUsersChanged = false;
}

void ApplyAndUndo::ApplyRoles() {
  Send(dm_.cdsPrivilegs);
  Send(dm_.cdsRoles);
  Send(dm_.cdsRights);
  Send(dm_.cdsRole);
  f_.FRolesChanged = false;
}

bool ApplyAndUndo::RollBackOnServer() {
  try {
    dm_.UMServer->rollback();
    rollback_owed_ = false;
    return true;
  } catch (const remoting::NoSessionFault&) {
    // The server ended the session, and with it everything it held.
    rollback_owed_ = false;
    return true;
  } catch (const remoting::ServerFault& fault) {
    // A server that lacks the operation makes Apply raise the original error with nothing put
    // back.
    if (std::string_view(fault.what()).find("has no operation") != std::string_view::npos) {
      return false;
    }
    // Any other server fault still lets Apply put everything back, but the rollback is requested
    // again before the next send.
    rollback_owed_ = true;
    return true;
  } catch (const std::exception&) {
    // The connection failed: if the server is gone, so is the session's work; if not, the
    // next Apply asks again before it sends anything.
    rollback_owed_ = true;
    return true;
  }
}

void ApplyAndUndo::Apply() {
  if (!dm_.UMServer) {
    // Raised before anything is kept or sent.
    throw std::runtime_error("There is no connection to the server: log in first.");
  }
  if (rollback_owed_) {
    // Done before anything is kept; if this call throws, the flag stays set and nothing of this
    // Apply was sent.
    dm_.UMServer->rollback();
    rollback_owed_ = false;
  }
  Kept kept;
  // All fields are copied, but only the two lists and the three flags are written back on failure.
  kept.fields = f_;
  for (ClientDataSet* dataset : {&dm_.cdsCatalogue, &dm_.cdsRights, &dm_.cdsRoles, &dm_.cdsUser,
                                 &dm_.cdsPrivilegs, &dm_.cdsRole}) {
    if (dataset->Active()) {
      kept.datasets.emplace_back(dataset, dataset->TakeSnapshot());
    }
  }
  try {
    ApplyRights();
    ApplyUsers();
    ApplyRoles();
    // Inside the try, so a failed commit is rolled back and restored like a failed step.
    dm_.UMServer->commit();
  } catch (...) {
    // Kept so the original error can be rethrown and sorted by type once RollBackOnServer has
    // dealt with exceptions of its own.
    const std::exception_ptr failure = std::current_exception();
    if (!RollBackOnServer()) {
      throw;  // sent rows stay in the server's open transaction; the steps' state stands
    }
    for (auto& [dataset, snapshot] : kept.datasets) {
      dataset->RestoreSnapshot(snapshot);
    }
    // The lists and flags as they were; the rows the check lists show did not change.
    f_.FNewUsers = kept.fields.FNewUsers;
    f_.FPasswordChanges = kept.fields.FPasswordChanges;
    f_.FRightsChanged = kept.fields.FRightsChanged;
    f_.FUsersChanged = kept.fields.FUsersChanged;
    f_.FRolesChanged = kept.fields.FRolesChanged;
    try {
      std::rethrow_exception(failure);
    } catch (const remoting::NoSessionFault&) {
      // The lost-session fault goes out unchanged so the caller can log in again.
      throw;
    } catch (const std::exception& error) {
      // Any std::exception is wrapped with the note that nothing was saved; an exception of
      // another type leaves the rethrow unwrapped.
      throw ApplyFailedError(std::string(error.what()) +
                             "\n\nNothing was saved: every change is kept as it was. Correct "
                             "the cause and press Apply again.");
    }
  }
  // Reached only after a successful commit.
  host_.DisableUndoButtons();
}

void ApplyAndUndo::UndoRights() {
  CancelChanges(dm_.cdsCatalogue);
  CancelChanges(dm_.cdsRights);
  // Moves to the first database so the check list shows that row's rights.
  dm_.cdsCatalogue.First();
  host_.ShowDatabaseRights(dm_.cdsCatalogue.FieldByName("ID").AsInteger());
  f_.FRightsChanged = false;
}

void ApplyAndUndo::UndoUsers() {
  // The request lists are emptied first; they have no change log to cancel.
  f_.FNewUsers.clear();
  f_.FPasswordChanges.clear();
  CancelChanges(dm_.cdsUser);
  CancelChanges(dm_.cdsRoles);
  host_.ShowUserRoles(dm_.cdsUser.FieldByName("ID").AsInteger());
  f_.FUsersChanged = false;
}

void ApplyAndUndo::UndoRoles() {
  CancelChanges(dm_.cdsPrivilegs);
  CancelChanges(dm_.cdsRoles);
  CancelChanges(dm_.cdsRights);
  CancelChanges(dm_.cdsRole);
  host_.ShowRolePrivileges(dm_.cdsRole.FieldByName("ID").AsInteger());
  f_.FRolesChanged = false;
}

void ApplyAndUndo::Undo() {
  UndoRights();
  UndoUsers();
  UndoRoles();
  host_.DisableUndoButtons();
}

}  // namespace tovra::client::server
