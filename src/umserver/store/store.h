#pragma once

// The store: where the user manager keeps its directory, and who may work on it.
//
// A Store stands for one database (an SQLite file or a PostgreSQL database). Each logged-in
// administrator gets a Session of their own: one database connection that holds at most one
// open transaction, begun by the first change and ended by Commit or Rollback. A Session is
// used by one thread at a time; different Sessions may be used from different threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contract/um_service.h"
#include "umserver/store/login_throttle.h"
#include "umserver/store/types.h"

namespace tovra::umserver::store {

// The database role every administrator of the user manager holds; the store creates it and
// grants it to the administrators.
using contract::kAdministratorsRole;

// The answer to a change that found another session saving: SQLite lets one session write
// at a time, and a session holds that turn from its first change until commit.
inline constexpr std::string_view kAnotherAdministratorSavingText =
    "Another administrator is saving changes at the moment; nothing of this change was "
    "saved. Try again in a moment.";

// The one answer to every failed login: it must not tell a guesser which part was wrong.
inline constexpr std::string_view kLoginFailedText =
    "Login failed: the user name, password or role is not valid.";
// The answers to an attempt that was held back; each ends with " N seconds."
inline constexpr std::string_view kLoginHeldBackText =
    "Login refused: there were too many failed attempts for this user name from this "
    "computer. Try again in";
inline constexpr std::string_view kAddressHeldBackText =
    "Login refused: there were too many failed logins from this computer. Try again in";

enum class Dialect { kSQLite, kPostgreSQL };

// The longest account name either back end accepts (PostgreSQL's identifier limit).
inline constexpr std::size_t kMaxAccountNameBytes = 63;

// Empty when `name` is acceptable as a database account name, else the reason. Accepted:
// 1 to 63 bytes of ASCII letters, digits, '_', '.', '-' and '@', starting with a letter or
// '_', and not in the "pg_" name space PostgreSQL keeps for itself. Names are still escaped
// wherever they reach SQL; this check keeps quotes, blanks and control characters out of
// account names altogether.
std::string CheckAccountName(std::string_view name);

using Row = std::vector<Value>;

// One statement of a run given to Session::ExecuteEachIsolated.
struct IsolatedStatement {
  std::string sql;
  std::vector<Value> params;
  // A statement that changes no row is refused as well (an update or delete that found
  // its row changed or gone); it changed nothing, so it leaves nothing to undo.
  bool must_change = false;
  // A statement with RETURNING: its outcome carries the rows it returned.
  bool returns_rows = false;
};

// What became of one: the rows it changed, or the database's reason for refusing it.
struct IsolatedOutcome {
  std::int64_t changed = 0;
  std::optional<std::string> error;
  std::vector<Row> rows;  // what a statement with RETURNING returned

  bool Refused(const IsolatedStatement& statement) const {
    return error.has_value() || (statement.must_change && changed == 0);
  }
};

class Session {
 public:
  virtual ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  virtual Dialect dialect() const = 0;
  // The account this session works as (empty for the store's own maintenance session).
  const std::string& user() const { return user_; }

  // Statements use '?' for parameters in both dialects. Integers come back as int64, NULL
  // as monostate, everything else as text. Failures throw StoreError with the database's
  // reason.
  virtual std::vector<Row> Query(std::string_view sql, std::span<const Value> params = {}) = 0;
  // The rows one by one, as the database delivers them, without holding them all; stops
  // early when `visit` returns false. Whatever `visit` throws leaves the session usable.
  // The default runs Query.
  virtual void QueryEach(std::string_view sql, std::span<const Value> params,
                         const std::function<bool(Row&)>& visit);
  // Returns the number of rows the statement changed.
  virtual std::int64_t Execute(std::string_view sql, std::span<const Value> params = {}) = 0;

  // The session's one transaction. Begin does nothing when it is already open.
  void Begin();
  bool InTransaction() const { return in_transaction_; }
  // Commits; deferred checks run here. The changes noted for the audit trail are written
  // first, in the same transaction, as committed by this session's account from
  // `client_address` (empty: unknown). On failure everything is rolled back, the audit
  // entries with it, and the database's reason is thrown.
  void Commit(std::string_view client_address = {});
  // Rolls back an open transaction and drops the changes noted for it; does nothing
  // without one. Never throws.
  void Rollback() noexcept;

  // Savepoints nest inside the open transaction. Rolling back to one also drops the
  // changes noted since it was set.
  void Savepoint(std::string_view name);
  void ReleaseSavepoint(std::string_view name);
  void RollbackToSavepoint(std::string_view name);

  // Notes a change of the open transaction for the audit trail (ignored without one).
  // Note only work that succeeded: what a savepoint took back must not be noted.
  void NoteChange(AuditEntry entry);
  // The changes noted since the transaction began, in order.
  const std::vector<AuditEntry>& NotedChanges() const { return noted_; }

  // Runs `statements` in order, each in a savepoint of its own (named `savepoint`): a
  // refused one leaves no trace and the others stand. With `max_refusals` >= 0 the run stops at the
  // refusal that goes beyond it, and no statement after that one keeps any effect. Returns one
  // outcome per statement run (fewer than given when it stopped). A back end may send
  // many statements before it reads their results (PostgreSQL's pipeline mode), so that
  // round trips do not add up; the default runs them one by one. Throws
  // ConnectionLostError when the database server goes away.
  virtual std::vector<IsolatedOutcome> ExecuteEachIsolated(
      std::span<const IsolatedStatement> statements, std::string_view savepoint, int max_refusals);

  // Account work is a change like any other: it belongs to the session's transaction
  // (begun here when none is open), lasts only if that commits and is undone by Rollback.
  // A client that sends an account before its user rows can then undo all of it at once.
  //
  // Creates the database server's login account `user`; empty on success, else what went
  // wrong (exists already, name not allowed, no right to do so).
  virtual std::string CreateRDBMSUser(std::string_view user, std::string_view password) = 0;
  // Changes an account's password. With an empty `old_password` this is an
  // administrator's reset; otherwise the old password must be right (on PostgreSQL it is
  // tried by logging in, which sees only committed passwords). Empty on success.
  virtual std::string ChangePassword(std::string_view user, std::string_view old_password,
                                     std::string_view new_password) = 0;

  // Stops the login account `user` from working (a dropped user's), inside the session's
  // transaction like all account work. False when there is no such working account, or
  // it is not the user manager's to disable (a superuser, the server's own account).
  virtual bool DisableAccount(std::string_view user) = 0;

  // The database server's login accounts that work: (name, number) ordered by number.
  virtual std::vector<Row> LoginAccounts() = 0;

 protected:
  explicit Session(std::string user) : user_(std::move(user)) {}
  virtual std::string_view BeginStatement() const { return "BEGIN"; }
  // Opens the transaction; a back end may wait for its turn first (and throw StoreError
  // when it does not come).
  virtual void StartTransaction() { Execute(BeginStatement()); }
  // Called once the transaction has ended, committed or rolled back.
  virtual void TransactionEnded() noexcept {}
  // Throws StoreError when the open transaction can no longer commit (PostgreSQL: an
  // earlier statement failed outside a savepoint); checked before anything is written for
  // the commit.
  virtual void CheckCommittable() {}
  // Runs COMMIT; throws StoreError when the database did not commit.
  virtual void ExecuteCommit() { Execute("COMMIT"); }
  // Called after a failed COMMIT, before the rollback: more about why, if the back end
  // can tell (empty otherwise).
  virtual std::string DescribeCommitFailure() { return {}; }

  // Runs `work` inside the session's transaction (begun when none is open) and within a
  // savepoint, so that a failure leaves the transaction and the work before it usable.
  template <typename Work>
  void Guarded(Work&& work) {
    Begin();
    InSavepoint("tovra_account", std::forward<Work>(work));
  }

  // Runs `work` within the savepoint `name`: when it throws, nothing of it is left and the
  // open transaction stays usable.
  template <typename Work>
  void InSavepoint(std::string_view name, Work&& work) {
    Savepoint(name);
    try {
      work();
    } catch (...) {
      RollbackToSavepoint(name);
      ReleaseSavepoint(name);
      throw;
    }
    ReleaseSavepoint(name);
  }

 private:
  std::string user_;
  bool in_transaction_ = false;
  std::vector<AuditEntry> noted_;
  // The open savepoints with the number of changes noted when each was set.
  std::vector<std::pair<std::string, std::size_t>> savepoints_;
};

struct LoginOutcome {
  std::unique_ptr<Session> session;  // set on success
  std::string error;                 // kLoginFailedText on failure
};

class Store {
 public:
  explicit Store(LoginThrottle::Options throttle = {});
  virtual ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  virtual Dialect dialect() const = 0;

  // Opens a session for an account that authenticates and holds the database role `role`.
  // Every failure, whatever its cause, gives kLoginFailedText. While a user name is held
  // back after failures from `address` (or the address has used up its allowance of
  // failures), attempts fail at once without being looked at, with a text that says for
  // how long; that text is the same whatever the password, so it tells a guesser nothing.
  // `address` is the client machine's (empty: a caller inside the process).
  LoginOutcome Login(std::string_view user, std::string_view password, std::string_view role,
                     std::string_view address = {});
  // How long attempts for `user` from `address` are still held back.
  std::chrono::milliseconds LoginRetryAfter(std::string_view user,
                                            std::string_view address = {}) const;

  // The kind of database server with its version, e.g. "SQLite 3.40.1".
  virtual std::string DBType() = 0;
  // Where it runs: host and port, or this machine's name for the embedded file.
  virtual std::string DBServer() = 0;
  // Which database: its name or the file's name.
  virtual std::string DBName() = 0;

  // Creates or upgrades the schema, the administrators' role and the account `admin_user`
  // holding it. Idempotent: an existing account gets the new password.
  virtual void Initialise(std::string_view admin_user, std::string_view admin_password) = 0;
  // True once the schema exists.
  virtual bool HasSchema() = 0;
  // Brings a store made by an older version up to this one (schema, account tables and
  // functions, the administrators' rights), changing what is missing only. The server
  // runs it at every start; it throws StoreError when the data stands in the way.
  virtual void Upgrade() = 0;

  // A session as the store's own maintenance account (the bootstrap connection), for the
  // data generators. Not for clients.
  virtual std::unique_ptr<Session> OpenMaintenanceSession() = 0;

 protected:
  // Returns a session when the account authenticates and holds `role`, else nullptr.
  // May throw StoreError; Login turns that into the common failure text.
  virtual std::unique_ptr<Session> Authenticate(std::string_view user, std::string_view password,
                                                std::string_view role) = 0;

 private:
  LoginThrottle throttle_;
};

// How a server runs its store.
struct StoreOptions {
  LoginThrottle::Options throttle;
  // How long a change waits for a lock another session holds before it is refused
  // (SQLite: the turn to write; PostgreSQL: a row's lock).
  std::chrono::milliseconds write_wait{1000};
  // SQLite: how many changes may wait for the turn to write at once; the others are
  // refused at once, so that waiting writers never tie up all of the server's workers.
  std::size_t max_waiting_writers = 2;
  // SQLite: password hashes computed at once.
  std::size_t max_concurrent_hashes = 2;
};

// Opens a store from its description: "sqlite:PATH" for the embedded file, anything else
// is taken as a PostgreSQL connection string (key=value pairs or a postgresql:// URI).
std::unique_ptr<Store> OpenStore(std::string_view description, const StoreOptions& options);
std::unique_ptr<Store> OpenStore(std::string_view description,
                                 LoginThrottle::Options throttle = {});

}  // namespace tovra::umserver::store
