/*
 * Implements what both back ends share: the account-name check, the Session's transaction
 * bookkeeping, a runner that isolates each statement in a savepoint, a throttled login around each
 * back end's Authenticate, and the factory that picks SQLite or PostgreSQL. While a transaction is
 * open, a Session collects audit entries and marks how many existed when each savepoint was set,
 * so rolling back to a savepoint trims them. Commit writes the collected entries into the same
 * transaction before COMMIT. Any commit failure rolls everything back and rethrows with whatever
 * detail the back end adds.
 */
#include "umserver/store/store.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "support/log_text.h"
#include "umserver/store/audit.h"
#include "umserver/store/postgres/postgres_store.h"
#include "umserver/store/sqlite/sqlite_store.h"

namespace tovra::umserver::store {

namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// The rules run in order and the first that fails gives the reason: "9a" fails at its first
// character, while "pg_x" passes every character test and fails only at the reserved prefix.
std::string CheckAccountName(std::string_view name) {
  if (name.empty()) {
    return "The account name is empty.";
  }
  if (name.size() > kMaxAccountNameBytes) {
    return "The account name is longer than 63 characters.";
  }
  if (!IsAsciiLetter(name.front()) && name.front() != '_') {
    return "The account name must begin with a letter or '_'.";
  }
  for (const char c : name) {
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '_' && c != '.' && c != '-' && c != '@') {
      return "The account name may hold only letters, digits and the characters _ . - @.";
    }
  }
  // The p and g are matched in either case, so "PG_admin" and "Pg_x" are refused too.
  if (name.size() >= 3 && (name[0] == 'p' || name[0] == 'P') &&
      (name[1] == 'g' || name[1] == 'G') && name[2] == '_') {
    return "Account names beginning with \"pg_\" are reserved by the database server.";
  }
  return {};
}

Session::~Session() = default;

void Session::QueryEach(std::string_view sql, std::span<const Value> params,
                        const std::function<bool(Row&)>& visit) {
  for (Row& row : Query(sql, params)) {
    if (!visit(row)) {
      return;
    }
  }
}

// in_transaction_ is set only after StartTransaction returns, so a refused turn to write leaves
// the session outside any transaction.
void Session::Begin() {
  if (in_transaction_) {
    return;
  }
  StartTransaction();
  in_transaction_ = true;
}

void Session::Commit(std::string_view client_address) {
  if (!in_transaction_) {
    return;
  }
  try {
    CheckCommittable();
    // Writing the audit entries before COMMIT ties them to the transaction's fate.
    if (!noted_.empty()) {
      WriteAuditEntries(*this, client_address, noted_);
    }
    ExecuteCommit();
    // State is cleared only once ExecuteCommit has succeeded, and TransactionEnded is called last.
    in_transaction_ = false;
    noted_.clear();
    savepoints_.clear();
    TransactionEnded();
  } catch (const StoreError& error) {
    // SQLite keeps the transaction open after a failed COMMIT; PostgreSQL has already
    // ended it. Either way nothing of it may survive.
    std::string reason = error.what();
    // The inner try stops a failure while describing the error from replacing the commit's own
    // reason.
    try {
      if (auto detail = DescribeCommitFailure(); !detail.empty()) {
        reason += ": " + detail;
      }
    } catch (const std::exception&) {
      // The plain reason will do.
    }
    // in_transaction_ is still true here, so Rollback really issues ROLLBACK and drops the noted
    // entries.
    Rollback();
    throw StoreError(reason);
  }
}

void Session::Rollback() noexcept {
  if (!in_transaction_) {
    return;
  }
  // The state is cleared before ROLLBACK runs, so even if ROLLBACK throws (logged only at debug
  // level) the session counts as ended and TransactionEnded still runs.
  in_transaction_ = false;
  noted_.clear();
  savepoints_.clear();
  try {
    Execute("ROLLBACK");
  } catch (const std::exception& error) {
    spdlog::debug("rollback: {}", error.what());
  }
  TransactionEnded();
}

void Session::NoteChange(AuditEntry entry) {
  if (in_transaction_) {
    noted_.push_back(std::move(entry));
  }
}

namespace {

// The latest open savepoint called `name`, as the database finds it.
auto LatestSavepoint(std::vector<std::pair<std::string, std::size_t>>& savepoints,
                     std::string_view name) {
  // The last match wins: with open savepoints [a, b, a], the name a finds the third, the
  // innermost, which is the one SQL addresses.
  auto found = savepoints.end();
  for (auto it = savepoints.begin(); it != savepoints.end(); ++it) {
    if (it->first == name) {
      found = it;
    }
  }
  return found;
}

}  // namespace

void Session::Savepoint(std::string_view name) {
  Execute("SAVEPOINT " + std::string(name));
  // The mark is the count of entries noted so far: with 3 noted, the pair is (name, 3).
  savepoints_.emplace_back(name, noted_.size());
}

// If no savepoint of that name is recorded, erase(end, end) removes nothing.
void Session::ReleaseSavepoint(std::string_view name) {
  Execute("RELEASE SAVEPOINT " + std::string(name));
  // Releasing keeps what was noted and ends the savepoints set after it too.
  savepoints_.erase(LatestSavepoint(savepoints_, name), savepoints_.end());
}

void Session::RollbackToSavepoint(std::string_view name) {
  Execute("ROLLBACK TO SAVEPOINT " + std::string(name));
  if (const auto found = LatestSavepoint(savepoints_, name); found != savepoints_.end()) {
    // With 5 entries noted and a mark of 3, the vector keeps 3. The savepoint itself stays
    // recorded, because ROLLBACK TO leaves it open; only later ones go.
    noted_.resize(std::min(noted_.size(), found->second));
    savepoints_.erase(found + 1, savepoints_.end());
  }
}

std::vector<IsolatedOutcome> Session::ExecuteEachIsolated(
    std::span<const IsolatedStatement> statements, std::string_view savepoint, int max_refusals) {
  std::vector<IsolatedOutcome> outcomes;
  outcomes.reserve(statements.size());
  int refusals = 0;
  for (const auto& statement : statements) {
    IsolatedOutcome& outcome = outcomes.emplace_back();
    try {
      InSavepoint(savepoint, [&] {
        if (statement.returns_rows) {
          // For a RETURNING statement, the number of returned rows counts as its change count.
          outcome.rows = Query(statement.sql, statement.params);
          outcome.changed = static_cast<std::int64_t>(outcome.rows.size());
        } else {
          outcome.changed = Execute(statement.sql, statement.params);
        }
      });
    } catch (const ConnectionLostError&) {
      // A lost connection has lost the whole transaction, so it ends the run; other errors are
      // recorded against their statement.
      throw;
    } catch (const StoreError& error) {
      outcome.error = error.what();
    }
    // refusals is counted only when a limit is set. With max_refusals 1, the second refusal breaks
    // the loop; its outcome is already stored, so the result stops at that statement.
    if (outcome.Refused(statement) && max_refusals >= 0 && ++refusals > max_refusals) {
      break;
    }
  }
  return outcomes;
}

Store::Store(LoginThrottle::Options throttle) : throttle_(std::move(throttle)) {}

Store::~Store() = default;

LoginOutcome Store::Login(std::string_view user, std::string_view password, std::string_view role,
                          std::string_view address) {
  LoginOutcome outcome;
  const std::string from = address.empty() ? std::string() : " from " + std::string(address);
  // Throttling is checked before Authenticate, so a held-back attempt never reaches the database
  // or records a further failure.
  if (const auto hold = throttle_.Check(user, address); hold.wait.count() > 0) {
    spdlog::warn("login of \"{}\"{} refused: too many failed attempts, held back",
                 support::LogSafe(user), from);
    // Rounds up to whole seconds and never below one: 1001 ms gives 2, and 1 ms gives 1.
    const auto seconds = std::max<std::int64_t>(1, (hold.wait.count() + 999) / 1000);
    outcome.error = std::string(hold.whole_address ? kAddressHeldBackText : kLoginHeldBackText) +
                    " " + std::to_string(seconds) + (seconds == 1 ? " second." : " seconds.");
    return outcome;
  }
  try {
    outcome.session = Authenticate(user, password, role);
  } catch (const std::exception& error) {
    // The reason stays in the log; the caller learns only that it failed.
    spdlog::warn("login of \"{}\"{} failed: {}", support::LogSafe(user), from,
                 support::LogSafe(error.what(), 400));
  }
  // An exception and a null session both count as a failure for the throttle.
  if (outcome.session) {
    throttle_.RecordSuccess(user, address);
    spdlog::info("login of \"{}\" as {}{}", support::LogSafe(user), support::LogSafe(role), from);
  } else {
    throttle_.RecordFailure(user, address);
    spdlog::warn("login of \"{}\" as {}{} refused", support::LogSafe(user), support::LogSafe(role),
                 from);
    outcome.error = std::string(kLoginFailedText);
  }
  return outcome;
}

std::chrono::milliseconds Store::LoginRetryAfter(std::string_view user,
                                                 std::string_view address) const {
  return throttle_.RetryAfter(user, address);
}

std::unique_ptr<Store> OpenStore(std::string_view description, const StoreOptions& options) {
  constexpr std::string_view kSqlitePrefix = "sqlite:";
  // Everything after the prefix is the path: "sqlite:um.db" opens "um.db". busy_timeout and the
  // Argon2 costs keep SqliteStore's defaults, and PostgreSQL receives only the throttle and
  // write_wait.
  if (description.starts_with(kSqlitePrefix)) {
    SqliteStore::Options sqlite;
    sqlite.path = std::string(description.substr(kSqlitePrefix.size()));
    sqlite.throttle = options.throttle;
    sqlite.write_wait = options.write_wait;
    sqlite.max_waiting_writers = options.max_waiting_writers;
    sqlite.max_concurrent_hashes = options.max_concurrent_hashes;
    return std::make_unique<SqliteStore>(std::move(sqlite));
  }
  return std::make_unique<PostgresStore>(std::string(description), options.throttle,
                                         options.write_wait);
}

// Every option other than the throttle keeps its StoreOptions default.
std::unique_ptr<Store> OpenStore(std::string_view description, LoginThrottle::Options throttle) {
  StoreOptions options;
  options.throttle = std::move(throttle);
  return OpenStore(description, options);
}

}  // namespace tovra::umserver::store
