/*
 * Keeps the directory's login accounts in a SQLite file and opens one connection per session, with
 * WAL journaling and foreign keys switched on. Accounts and their role memberships live in
 * TOVRA_ACCOUNT and TOVRA_ACCOUNT_ROLE, and passwords are stored as Argon2 hashes made with Botan.
 * Every session of one store shares a WriteGate, so only one of them holds a write transaction at
 * a time. They also share a HashingSlots counter that caps how many hashes are computed at once.
 * Authenticate opens a session, checks the password and then the requested role. Initialise and
 * Upgrade first bring the schema up to date, then fix the account tables in a second transaction.
 */
#include "umserver/store/sqlite/sqlite_store.h"

#include <botan/argon2.h>
#include <botan/system_rng.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "support/log_text.h"
#include "umserver/store/schema.h"

namespace tovra::umserver::store {

namespace {

// sqlite3_close_v2 puts off the real close until every prepared statement of the handle is
// finalised, so the order in which handles are released cannot leak the connection.
struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinaliser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, DatabaseCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinaliser>;

}  // namespace

// One session of the store writes at a time; the others wait their turn here, a few of
// them for a short while.
struct WriteGate {
  std::mutex mutex;
  std::condition_variable freed;
  // The address of the session that holds the turn to write; null while no session does.
  const void* owner = nullptr;
  // The number of sessions blocked in TakeTurn; it is compared with max_waiting_writers before
  // another may join.
  std::size_t waiting = 0;
};

// Each Argon2id hash takes its memory cost (19 MiB) while it is computed.
struct HashingSlots {
  // The slot count is clamped to at least one, so a setting of 0 gives one slot instead of
  // blocking every hash forever.
  explicit HashingSlots(std::size_t slots) : free(std::max<std::size_t>(1, slots)) {}
  std::mutex mutex;
  std::condition_variable freed;
  std::size_t free;
};

namespace {

// Holds one hashing slot for its lifetime. The constructor blocks until a slot is free and takes
// it; the destructor returns the slot and wakes one waiter after unlocking.
class HashingSlot {
 public:
  explicit HashingSlot(HashingSlots& slots) : slots_(slots) {
    std::unique_lock lock(slots_.mutex);
    slots_.freed.wait(lock, [this] { return slots_.free > 0; });
    --slots_.free;
  }
  ~HashingSlot() {
    {
      std::lock_guard lock(slots_.mutex);
      ++slots_.free;
    }
    slots_.freed.notify_one();
  }
  HashingSlot(const HashingSlot&) = delete;
  HashingSlot& operator=(const HashingSlot&) = delete;

 private:
  HashingSlots& slots_;
};

// A hash to check unknown names against, so that a missing account costs as much time as
// a wrong password and the answer's delay does not tell which it was.
const std::string& DummyHash(std::size_t memory_kib, std::size_t iterations) {
  // The static is computed once, on the first unknown name, with the costs given then; later calls
  // return that same hash.
  static const std::string hash = HashPassword("no such account", memory_kib, iterations);
  return hash;
}

// Wraps one connection together with its prepared-statement cache, and shares the store's write
// gate and hashing slots with the other sessions.
class SqliteSession final : public Session {
 public:
  SqliteSession(std::string user, DatabaseHandle db, const SqliteStore::Options& options,
                std::shared_ptr<WriteGate> gate, std::shared_ptr<HashingSlots> hashing)
      : Session(std::move(user)),
        db_(std::move(db)),
        memory_kib_(options.argon2_memory_kib),
        iterations_(options.argon2_iterations),
        write_wait_(options.write_wait),
        max_waiting_writers_(options.max_waiting_writers),
        gate_(std::move(gate)),
        hashing_(std::move(hashing)) {}

  ~SqliteSession() override {
    // An unfinished transaction never outlives its session.
    Rollback();
    // Clearing the cache finalises every cached statement while db_ is still open.
    cache_.clear();
  }

  Dialect dialect() const override { return Dialect::kSQLite; }

  std::vector<Row> Query(std::string_view sql, std::span<const Value> params = {}) override {
    std::vector<Row> rows;
    // The visitor always returns true, so every row is collected.
    QueryEach(sql, params, [&rows](Row& row) {
      rows.push_back(std::move(row));
      return true;
    });
    return rows;
  }

  void QueryEach(std::string_view sql, std::span<const Value> params,
                 const std::function<bool(Row&)>& visit) override {
    sqlite3_stmt* statement = Prepare(sql, params);
    // A statement left stepping would hold its read snapshot: reset it however this ends.
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_reset)> reset(statement, sqlite3_reset);
    const int columns = sqlite3_column_count(statement);
    Row row;
    for (;;) {
      const int status = sqlite3_step(statement);
      if (status == SQLITE_DONE) {
        break;
      }
      if (status != SQLITE_ROW) {
        Fail(statement);
      }
      // The row's values are overwritten in place: text goes into the string the column
      // held before, whose buffer is reused from row to row.
      row.resize(static_cast<std::size_t>(columns));
      for (int i = 0; i < columns; ++i) {
        Value& value = row[static_cast<std::size_t>(i)];
        // NULL maps to monostate and INTEGER to int64; every other storage class, including REAL
        // and BLOB, is read as text.
        switch (sqlite3_column_type(statement, i)) {
          case SQLITE_NULL:
            value = std::monostate{};
            break;
          case SQLITE_INTEGER:
            value = static_cast<std::int64_t>(sqlite3_column_int64(statement, i));
            break;
          default: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
            const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(statement, i));
            if (auto* held = std::get_if<std::string>(&value)) {
              held->assign(text, bytes);
            } else {
              value.emplace<std::string>(text, bytes);
            }
          }
        }
      }
      // A visitor that returns false stops the loop early, and the guard above then resets the
      // statement.
      if (!visit(row)) {
        break;
      }
    }
  }

  std::int64_t Execute(std::string_view sql, std::span<const Value> params = {}) override {
    sqlite3_stmt* statement = Prepare(sql, params);
    int status;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (status != SQLITE_DONE) {
      Fail(statement);
    }
    sqlite3_reset(statement);
    // sqlite3_changes64 counts the rows changed by the latest INSERT, UPDATE or DELETE;
    // DisableAccount relies on this count.
    return sqlite3_changes64(db_.get());
  }

  // Returns an empty string on success, or else the reason. The existence check gives a plain
  // sentence, and a racing insert is still refused by the UNIQUE name, whose StoreError becomes
  // the reason.
  std::string CreateRDBMSUser(std::string_view user, std::string_view password) override {
    if (auto reason = CheckAccountName(user); !reason.empty()) {
      return reason;
    }
    if (password.empty()) {
      return "The password is empty.";
    }
    try {
      const Value name[] = {std::string(user)};
      if (!Query("SELECT 1 FROM TOVRA_ACCOUNT WHERE NAME = ?", name).empty()) {
        return "The account " + std::string(user) + " exists already.";
      }
      const Value values[] = {std::string(user), Hash(password)};
      // The insert and its audit note run inside the same Guarded call.
      Guarded([&] {
        Execute("INSERT INTO TOVRA_ACCOUNT (NAME, PASSWORD_HASH) VALUES (?, ?)", values);
        NoteChange({AuditKind::kAccountCreated, {}, std::string(user), {}});
      });
      spdlog::info("account \"{}\" created", support::LogSafe(user));
      return {};
    } catch (const StoreError& error) {
      return error.what();
    }
  }

  std::string ChangePassword(std::string_view user, std::string_view old_password,
                             std::string_view new_password) override {
    if (new_password.empty()) {
      return "The new password is empty.";
    }
    try {
      const Value name[] = {std::string(user)};
      // A disabled account counts as missing here.
      const auto rows =
          Query("SELECT PASSWORD_HASH FROM TOVRA_ACCOUNT WHERE NAME = ? AND CAN_LOGIN <> 0", name);
      if (rows.empty()) {
        return "There is no account " + std::string(user) + ".";
      }
      // An empty old password skips the check entirely.
      if (!old_password.empty() && !Check(old_password, std::get<std::string>(rows[0][0]))) {
        return "The old password is not right.";
      }
      const Value values[] = {Hash(new_password), std::string(user)};
      Guarded([&] {
        Execute("UPDATE TOVRA_ACCOUNT SET PASSWORD_HASH = ? WHERE NAME = ?", values);
        NoteChange({AuditKind::kPasswordChanged, {}, std::string(user), {}});
      });
      spdlog::info("password of account \"{}\" changed", support::LogSafe(user));
      return {};
    } catch (const StoreError& error) {
      return error.what();
    }
  }

  // Returns true only when this call moves CAN_LOGIN from non-zero to 0. A second call for the
  // same name matches no row, returns false and notes nothing.
  bool DisableAccount(std::string_view user) override {
    const Value name[] = {std::string(user)};
    bool disabled = false;
    Guarded([&] {
      disabled = Execute("UPDATE TOVRA_ACCOUNT SET CAN_LOGIN = 0 WHERE NAME = ? AND CAN_LOGIN <> 0",
                         name) > 0;
      if (disabled) {
        NoteChange({AuditKind::kAccountDisabled, {}, std::string(user), {}});
      }
    });
    if (disabled) {
      spdlog::info("account \"{}\" disabled", support::LogSafe(user));
    }
    return disabled;
  }

  std::vector<Row> LoginAccounts() override {
    // Lists the names and IDs of enabled accounts, ordered by ID.
    return Query("SELECT NAME, ID FROM TOVRA_ACCOUNT WHERE CAN_LOGIN <> 0 ORDER BY ID");
  }

  // Both Hash and Check hold a hashing slot for as long as the Argon2 computation runs.
  std::string Hash(std::string_view password) {
    HashingSlot slot(*hashing_);
    return HashPassword(password, memory_kib_, iterations_);
  }

  bool Check(std::string_view password, const std::string& hash) {
    HashingSlot slot(*hashing_);
    return CheckPassword(password, hash);
  }

 protected:
  // Waits for this session's turn to write before it takes SQLite's write lock.
  void StartTransaction() override {
    // The turn is taken before BEGIN. If BEGIN fails, the turn is given back, so the gate is never
    // held by a session that has no transaction.
    TakeTurn();
    try {
      Execute(BeginStatement());
    } catch (...) {
      GiveUpTurn();
      throw;
    }
  }

  // Runs once a commit or rollback has ended the transaction, which frees the turn for the next
  // writer.
  void TransactionEnded() noexcept override { GiveUpTurn(); }

  // Takes the write lock at once: a transaction that starts by reading and later writes
  // could otherwise fail on a snapshot another session has moved past.
  std::string_view BeginStatement() const override { return "BEGIN IMMEDIATE"; }

  // SQLite's own message names no row; the check below finds the first few links that
  // point nowhere, as PostgreSQL's message would.
  std::string DescribeCommitFailure() override {
    // Masking with 0xff reduces an extended code to its primary code. For example,
    // SQLITE_CONSTRAINT_FOREIGNKEY (787) & 0xff gives 19, which is SQLITE_CONSTRAINT.
    if ((sqlite3_extended_errcode(db_.get()) & 0xff) != SQLITE_CONSTRAINT) {
      return {};
    }
    std::string detail;
    int shown = 0;
    for (const auto& row : Query("PRAGMA foreign_key_check")) {
      // The rows are read as table, rowid and parent table, and at most three are described.
      if (row.size() < 3 || shown == 3) {
        break;
      }
      const auto* table = std::get_if<std::string>(&row[0]);
      const auto* id = std::get_if<std::int64_t>(&row[1]);
      const auto* parent = std::get_if<std::string>(&row[2]);
      // Rows without an integer rowid or without text names are skipped, not shown.
      if (table == nullptr || id == nullptr || parent == nullptr) {
        continue;
      }
      detail += (shown++ == 0 ? "" : "; ") + std::string("row ID ") + std::to_string(*id) + " of " +
                *table + " points to a missing row of " + *parent;
    }
    return detail;
  }

 private:
  void TakeTurn() {
    std::unique_lock lock(gate_->mutex);
    // A session that already owns the turn, as in a nested begin, passes straight through.
    if (gate_->owner == this) {
      return;
    }
    if (gate_->owner != nullptr) {
      // Waiting writers hold threads that readers need: only a few may wait, briefly.
      if (gate_->waiting >= max_waiting_writers_) {
        throw StoreError(std::string(kAnotherAdministratorSavingText));
      }
      spdlog::debug("{} waits for the turn to write", support::LogSafe(user()));
      ++gate_->waiting;
      const bool free =
          gate_->freed.wait_for(lock, write_wait_, [this] { return gate_->owner == nullptr; });
      --gate_->waiting;
      if (!free) {
        throw StoreError(std::string(kAnotherAdministratorSavingText));
      }
    }
    gate_->owner = this;
  }

  void GiveUpTurn() noexcept {
    {
      std::lock_guard lock(gate_->mutex);
      // Only the owner can free the turn, so a second call, or one from a session that never took
      // the turn, does nothing.
      if (gate_->owner != this) {
        return;
      }
      gate_->owner = nullptr;
    }
    gate_->freed.notify_one();
  }

  [[noreturn]] void Fail(sqlite3_stmt* statement) {
    // A busy code gets the fixed text shown to administrators, not SQLite's own message.
    if ((sqlite3_errcode(db_.get()) & 0xff) == SQLITE_BUSY) {
      // Another program holds the file's write lock longer than the busy time-out.
      if (statement != nullptr) {
        sqlite3_reset(statement);
      }
      throw StoreError(std::string(kAnotherAdministratorSavingText));
    }
    // The message is copied before the reset, so it is the one the failed step reported.
    std::string reason = sqlite3_errmsg(db_.get());
    if (statement != nullptr) {
      sqlite3_reset(statement);
    }
    throw StoreError(reason);
  }

  // Statements are cached by their exact SQL text and prepared once per session. Each use resets
  // the statement and clears its old bindings first, so no value carries over from an earlier
  // call.
  sqlite3_stmt* Prepare(std::string_view sql, std::span<const Value> params) {
    std::string key(sql);
    auto found = cache_.find(key);
    if (found == cache_.end()) {
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v2(db_.get(), key.c_str(), static_cast<int>(key.size()), &raw, nullptr) !=
          SQLITE_OK) {
        Fail(nullptr);
      }
      found = cache_.emplace(std::move(key), StatementHandle(raw)).first;
    }
    sqlite3_stmt* statement = found->second.get();
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    // The number of parameters must match exactly; a mismatch throws before anything is bound.
    if (static_cast<std::size_t>(sqlite3_bind_parameter_count(statement)) != params.size()) {
      throw StoreError("Statement expects " +
                       std::to_string(sqlite3_bind_parameter_count(statement)) +
                       " parameters, got " + std::to_string(params.size()) + ".");
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int index = static_cast<int>(i) + 1;
      int status = SQLITE_OK;
      if (const auto* number = std::get_if<std::int64_t>(&params[i])) {
        status = sqlite3_bind_int64(statement, index, *number);
      } else if (const auto* text = std::get_if<std::string>(&params[i])) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so params need not outlive the statement.
        status = sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
      } else {
        // Any value that is neither an integer nor a string is bound as NULL.
        status = sqlite3_bind_null(statement, index);
      }
      if (status != SQLITE_OK) {
        Fail(statement);
      }
    }
    return statement;
  }

  DatabaseHandle db_;
  std::size_t memory_kib_;
  std::size_t iterations_;
  std::chrono::milliseconds write_wait_;
  std::size_t max_waiting_writers_;
  std::shared_ptr<WriteGate> gate_;
  std::shared_ptr<HashingSlots> hashing_;
  std::unordered_map<std::string, StatementHandle> cache_;
};

// CAN_LOGIN 0: the account of a dropped user, kept but no longer working.
constexpr const char* kAccountTables[] = {
    "CREATE TABLE IF NOT EXISTS TOVRA_ACCOUNT ("
    " ID INTEGER PRIMARY KEY,"
    " NAME TEXT NOT NULL UNIQUE,"
    " PASSWORD_HASH TEXT NOT NULL,"
    " CAN_LOGIN INTEGER NOT NULL DEFAULT 1)",
    "CREATE TABLE IF NOT EXISTS TOVRA_ACCOUNT_ROLE ("
    " ACCOUNT_ID INTEGER NOT NULL REFERENCES TOVRA_ACCOUNT (ID) ON DELETE CASCADE,"
    " ROLE_NAME TEXT NOT NULL,"
    " PRIMARY KEY (ACCOUNT_ID, ROLE_NAME))",
};

// The account tables as this version has them; inside the caller's transaction.
void EnsureAccountTables(Session& session) {
  // Creating the tables only adds what is missing. A TOVRA_ACCOUNT made without CAN_LOGIN then
  // gains that column, and its existing accounts get the default of 1.
  for (const char* statement : kAccountTables) {
    session.Execute(statement);
  }
  bool can_login = false;
  for (const auto& column : session.Query("PRAGMA table_info(TOVRA_ACCOUNT)")) {
    const auto* name = std::get_if<std::string>(&column.at(1));
    can_login = can_login || (name != nullptr && *name == "CAN_LOGIN");
  }
  if (!can_login) {
    session.Execute("ALTER TABLE TOVRA_ACCOUNT ADD COLUMN CAN_LOGIN INTEGER NOT NULL DEFAULT 1");
  }
}

}  // namespace

std::string HashPassword(std::string_view password, std::size_t memory_kib,
                         std::size_t iterations) {
  // Uses a parallelism of 1 and a fresh salt from the system RNG. The encoded result carries its
  // own parameters, which is why CheckPassword needs no cost arguments.
  return Botan::argon2_generate_pwhash(password.data(), password.size(), Botan::system_rng(),
                                       /*p=*/1, memory_kib, iterations);
}

bool CheckPassword(std::string_view password, const std::string& hash) {
  try {
    return Botan::argon2_check_pwhash(password.data(), password.size(), hash);
  } catch (const std::exception&) {
    return false;
  }
}

// One gate and one set of hashing slots are made per store and handed to every session it opens.
SqliteStore::SqliteStore(Options options)
    : Store(options.throttle),
      options_(std::move(options)),
      gate_(std::make_shared<WriteGate>()),
      hashing_(std::make_shared<HashingSlots>(options_.max_concurrent_hashes)) {}

SqliteStore::~SqliteStore() = default;

std::unique_ptr<Session> SqliteStore::OpenSession(std::string user) {
  sqlite3* raw = nullptr;
  const int status =
      sqlite3_open_v2(options_.path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // The handle is wrapped before the status is checked, so a failed open still closes whatever
  // SQLite allocated.
  DatabaseHandle db(raw);
  if (status != SQLITE_OK) {
    throw StoreError("Cannot open the store file " + options_.path + ": " +
                     (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(status)));
  }
  // The busy time-out covers locks held by other processes; sessions of this store already queue
  // at the gate.
  sqlite3_busy_timeout(db.get(), static_cast<int>(options_.busy_timeout.count()));
  // Extended result codes are switched on here, which is why error checks elsewhere mask with
  // 0xff.
  sqlite3_extended_result_codes(db.get(), 1);
  auto session =
      std::make_unique<SqliteSession>(std::move(user), std::move(db), options_, gate_, hashing_);
  session->Query("PRAGMA journal_mode = WAL");
  // In WAL mode NORMAL loses nothing when the process dies; only a power cut can cost
  // the last commits.
  session->Execute("PRAGMA synchronous = NORMAL");
  session->Execute("PRAGMA foreign_keys = ON");
  return session;
}

std::unique_ptr<Session> SqliteStore::OpenMaintenanceSession() {
  // The maintenance session runs under an empty user name.
  return OpenSession({});
}

std::string SqliteStore::DBType() {
  return std::string("SQLite ") + sqlite3_libversion();
}

std::string SqliteStore::DBServer() {
  char name[256] = {};
  // Passing one byte less than the buffer keeps the final zero, so the name stays terminated even
  // when it is cut short.
  if (gethostname(name, sizeof name - 1) != 0) {
    return "localhost";
  }
  return name;
}

std::string SqliteStore::DBName() {
  // Only the file's name is returned, without its directory.
  return std::filesystem::path(options_.path).filename().string();
}

bool SqliteStore::HasSchema() {
  // The file is created if it is missing, because sessions open with SQLITE_OPEN_CREATE.
  auto session = OpenMaintenanceSession();
  return SchemaVersion(*session) > 0;
}

void SqliteStore::Initialise(std::string_view admin_user, std::string_view admin_password) {
  if (auto reason = CheckAccountName(admin_user); !reason.empty()) {
    throw StoreError(reason);
  }
  if (admin_password.empty()) {
    throw StoreError("The administrator's password is empty.");
  }
  auto session = OpenMaintenanceSession();
  // The schema is committed in its own transaction before the accounts are touched.
  EnsureSchema(*session);
  session->Begin();
  try {
    EnsureAccountTables(*session);
    const Value account[] = {std::string(admin_user),
                             static_cast<SqliteSession&>(*session).Hash(admin_password)};
    // Running this again for an existing administrator resets the password and re-enables the
    // account instead of failing.
    session->Execute(
        "INSERT INTO TOVRA_ACCOUNT (NAME, PASSWORD_HASH) VALUES (?, ?)"
        " ON CONFLICT (NAME) DO UPDATE SET PASSWORD_HASH = excluded.PASSWORD_HASH, CAN_LOGIN = 1",
        account);
    const Value grant[] = {std::string(kAdministratorsRole), std::string(admin_user)};
    // INSERT OR IGNORE makes a repeated grant harmless.
    session->Execute(
        "INSERT OR IGNORE INTO TOVRA_ACCOUNT_ROLE (ACCOUNT_ID, ROLE_NAME)"
        " SELECT ID, ? FROM TOVRA_ACCOUNT WHERE NAME = ?",
        grant);
    session->Commit();
  } catch (...) {
    session->Rollback();
    throw;
  }
  spdlog::info("store {} initialised; administrator \"{}\"", DBName(), admin_user);
}

void SqliteStore::Upgrade() {
  auto session = OpenMaintenanceSession();
  EnsureSchema(*session);
  session->Begin();
  try {
    EnsureAccountTables(*session);
    session->Commit();
  } catch (...) {
    session->Rollback();
    throw;
  }
}

// Returns null for a missing or disabled account, a wrong password, or an account that lacks the
// role; the caller sees the same result for all three.
std::unique_ptr<Session> SqliteStore::Authenticate(std::string_view user, std::string_view password,
                                                   std::string_view role) {
  auto opened = OpenSession(std::string(user));
  auto& session = static_cast<SqliteSession&>(*opened);
  const Value name[] = {std::string(user)};
  // A disabled account costs the same time as a missing one.
  const auto rows = session.Query(
      "SELECT ID, PASSWORD_HASH FROM TOVRA_ACCOUNT WHERE NAME = ? AND CAN_LOGIN <> 0", name);
  if (rows.empty()) {
    // The check against the dummy hash also waits for a slot, so it takes as long as a real check
    // under the same load.
    HashingSlot slot(*hashing_);
    CheckPassword(password, DummyHash(options_.argon2_memory_kib, options_.argon2_iterations));
    return nullptr;
  }
  if (!session.Check(password, std::get<std::string>(rows[0][1]))) {
    return nullptr;
  }
  // rows[0][0] is the account's integer ID.
  const Value membership[] = {rows[0][0], std::string(role)};
  if (session
          .Query("SELECT 1 FROM TOVRA_ACCOUNT_ROLE WHERE ACCOUNT_ID = ? AND ROLE_NAME = ?",
                 membership)
          .empty()) {
    return nullptr;
  }
  return opened;
}

}  // namespace tovra::umserver::store
