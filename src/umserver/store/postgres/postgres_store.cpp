#include "umserver/store/postgres/postgres_store.h"

#include <libpq-fe.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "support/log_text.h"
#include "umserver/store/schema.h"

namespace tovra::umserver::store {

namespace {

struct ConnectionCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultClearer {
  void operator()(PGresult* result) const { PQclear(result); }
};
struct LibpqFree {
  void operator()(char* text) const { PQfreemem(text); }
};
using ConnectionHandle = std::unique_ptr<PGconn, ConnectionCloser>;
using ResultHandle = std::unique_ptr<PGresult, ResultClearer>;
using LibpqText = std::unique_ptr<char, LibpqFree>;

constexpr std::string_view kSpoiledTransactionText =
    "The transaction was rolled back: an earlier statement in it failed. Nothing was saved.";

constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kOidOid = 26;
constexpr Oid kBoolOid = 16;

// Notices (such as "there is no transaction in progress") go to the debug log, not stderr.
void NoticeToLog(void*, const char* message) {
  spdlog::debug("database: {}", message);
}

// Rewrites '?' placeholders as $1, $2, ... outside quoted texts and names.
std::string NumberPlaceholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int next = 1;
  char quote = 0;
  for (const char c : sql) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      }
      out += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '?') {
      out += '$';
      out += std::to_string(next++);
    } else {
      out += c;
    }
  }
  return out;
}

std::string ErrorText(const PGresult* result, PGconn* conn) {
  if (result != nullptr) {
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    if (primary != nullptr) {
      std::string text = primary;
      if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) {
        text += " ";
        text += detail;
      }
      return text;
    }
  }
  std::string text = PQerrorMessage(conn);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text.empty() ? "The database server did not answer." : text;
}

// The account work an administrator may do, and nothing beyond it: names as
// CheckAccountName takes them, passwords as SCRAM verifiers (never in clear text), and
// only accounts without any attribute of their own (no superuser, no role creator, not the
// functions' owner).
constexpr const char* kAccountFunctions[] = {
    R"sql(CREATE OR REPLACE FUNCTION tovra_create_account(account text, verifier text)
RETURNS void LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $body$
BEGIN
  IF account IS NULL OR account !~ '^[A-Za-z_][A-Za-z0-9_.@-]{0,62}$'
      OR lower(left(account, 3)) = 'pg_' THEN
    RAISE EXCEPTION 'The account name is not allowed.';
  END IF;
  IF verifier IS NULL OR verifier !~ '^SCRAM-SHA-256\$' THEN
    RAISE EXCEPTION 'The password must come as a SCRAM-SHA-256 verifier.';
  END IF;
  IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = account) THEN
    RAISE EXCEPTION 'The account % exists already.', account;
  END IF;
  EXECUTE format('CREATE ROLE %I LOGIN PASSWORD %L', account, verifier);
END
$body$)sql",
    R"sql(CREATE OR REPLACE FUNCTION tovra_set_password(account text, verifier text)
RETURNS void LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $body$
DECLARE
  target pg_roles%ROWTYPE;
BEGIN
  SELECT * INTO target FROM pg_roles WHERE rolname = account;
  IF NOT FOUND OR NOT target.rolcanlogin THEN
    RAISE EXCEPTION 'There is no account %.', account;
  END IF;
  IF target.rolsuper OR target.rolcreaterole OR target.rolcreatedb OR target.rolreplication
      OR target.rolbypassrls OR target.rolname = current_user THEN
    RAISE EXCEPTION 'The password of % is not the user manager''s to change.', account;
  END IF;
  IF verifier IS NULL OR verifier !~ '^SCRAM-SHA-256\$' THEN
    RAISE EXCEPTION 'The password must come as a SCRAM-SHA-256 verifier.';
  END IF;
  EXECUTE format('ALTER ROLE %I PASSWORD %L', account, verifier);
END
$body$)sql",
    R"sql(CREATE OR REPLACE FUNCTION tovra_disable_login(account text)
RETURNS boolean LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $body$
DECLARE
  target pg_roles%ROWTYPE;
BEGIN
  SELECT * INTO target FROM pg_roles WHERE rolname = account;
  IF NOT FOUND OR NOT target.rolcanlogin OR target.rolsuper OR target.rolcreaterole
      OR target.rolcreatedb OR target.rolreplication OR target.rolbypassrls
      OR target.rolname = current_user THEN
    RETURN false;
  END IF;
  EXECUTE format('ALTER ROLE %I NOLOGIN', account);
  RETURN true;
END
$body$)sql",
};

constexpr const char* kAccountFunctionSignatures[] = {"tovra_create_account(text, text)",
                                                      "tovra_set_password(text, text)",
                                                      "tovra_disable_login(text)"};

ConnectionHandle Connect(const std::vector<std::pair<std::string, std::string>>& settings) {
  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const auto& [key, value] : settings) {
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  ConnectionHandle conn(PQconnectdbParams(keys.data(), values.data(), 0));
  if (!conn) {
    throw StoreError("Out of memory while connecting to the database server.");
  }
  PQsetNoticeProcessor(conn.get(), NoticeToLog, nullptr);
  return conn;
}

class PostgresSession final : public Session {
 public:
  PostgresSession(std::string user, ConnectionHandle conn,
                  std::vector<std::pair<std::string, std::string>> settings)
      : Session(std::move(user)), conn_(std::move(conn)), settings_(std::move(settings)) {}

  ~PostgresSession() override { Rollback(); }

  Dialect dialect() const override { return Dialect::kPostgreSQL; }

  std::vector<Row> Query(std::string_view sql, std::span<const Value> params = {}) override {
    ResultHandle result = Run(sql, params);
    const int rows = PQntuples(result.get());
    std::vector<Row> out;
    out.reserve(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      Row row;
      ReadRow(result.get(), r, row);
      out.push_back(std::move(row));
    }
    return out;
  }

  // libpq's single-row mode: one row in memory at a time. Rows the caller no longer wants
  // are still read to the end, so the connection is ready for the next statement.
  void QueryEach(std::string_view sql, std::span<const Value> params,
                 const std::function<bool(Row&)>& visit) override {
    Bound bound = Bind(sql, params);
    PGconn* conn = conn_.get();
    if (PQsendQueryParams(conn, bound.sql.c_str(), static_cast<int>(params.size()),
                          bound.types.data(), bound.values.data(), nullptr, nullptr, 0) != 1) {
      Fail(nullptr);
    }
    PQsetSingleRowMode(conn);
    bool wanted = true;
    std::exception_ptr error;
    ResultHandle failure;
    Row row;
    while (PGresult* raw = PQgetResult(conn)) {
      ResultHandle result(raw);
      const auto status = PQresultStatus(raw);
      if (status == PGRES_SINGLE_TUPLE) {
        if (!wanted || error) {
          continue;
        }
        try {
          ReadRow(raw, 0, row);
          wanted = visit(row);
        } catch (...) {
          error = std::current_exception();
        }
      } else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && !failure) {
        failure = std::move(result);
      }
    }
    if (failure) {
      Fail(failure.get());
    }
    if (error) {
      std::rethrow_exception(error);
    }
  }

  std::int64_t Execute(std::string_view sql, std::span<const Value> params = {}) override {
    ResultHandle result = Run(sql, params);
    const char* count = PQcmdTuples(result.get());
    return count[0] == '\0' ? 0 : std::strtoll(count, nullptr, 10);
  }

  std::string CreateRDBMSUser(std::string_view user, std::string_view password) override {
    if (auto reason = CheckAccountName(user); !reason.empty()) {
      return reason;
    }
    if (password.empty()) {
      return "The password is empty.";
    }
    try {
      const Value name[] = {std::string(user)};
      if (!Query("SELECT 1 FROM pg_roles WHERE rolname = ?", name).empty()) {
        return "The account " + std::string(user) + " exists already.";
      }
      const Value values[] = {std::string(user), Verifier(user, password)};
      Guarded([&] {
        Query("SELECT tovra_create_account(?, ?)", values);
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
      if (Query("SELECT 1 FROM pg_roles WHERE rolname = ? AND rolcanlogin", name).empty()) {
        return "There is no account " + std::string(user) + ".";
      }
      if (!old_password.empty() && !CanConnectAs(user, old_password)) {
        return "The old password is not right.";
      }
      const Value values[] = {std::string(user), Verifier(user, new_password)};
      Guarded([&] {
        Query("SELECT tovra_set_password(?, ?)", values);
        NoteChange({AuditKind::kPasswordChanged, {}, std::string(user), {}});
      });
      spdlog::info("password of account \"{}\" changed", support::LogSafe(user));
      return {};
    } catch (const StoreError& error) {
      return error.what();
    }
  }

  bool DisableAccount(std::string_view user) override {
    const Value name[] = {std::string(user)};
    bool disabled = false;
    Guarded([&] {
      const auto rows = Query("SELECT tovra_disable_login(?)", name);
      disabled = !rows.empty() && std::get<std::int64_t>(rows[0][0]) != 0;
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
    return Query("SELECT rolname, oid::int8 FROM pg_roles WHERE rolcanlogin ORDER BY oid");
  }

 protected:
  // PostgreSQL refuses every statement of a transaction that an earlier error spoiled, and
  // answers its COMMIT with a quiet ROLLBACK; that must reach the caller as the failure it
  // is, before the audit trail's statements meet the refusal.
  void CheckCommittable() override {
    if (PQtransactionStatus(conn_.get()) == PQTRANS_INERROR) {
      throw StoreError(std::string(kSpoiledTransactionText));
    }
  }

  void ExecuteCommit() override {
    ResultHandle result = Run("COMMIT", {});
    if (std::string_view(PQcmdStatus(result.get())) != "COMMIT") {
      throw StoreError(std::string(kSpoiledTransactionText));
    }
  }

 public:
  std::string Identifier(std::string_view name) {
    LibpqText quoted(PQescapeIdentifier(conn_.get(), name.data(), name.size()));
    if (!quoted) {
      throw StoreError(ErrorText(nullptr, conn_.get()));
    }
    return quoted.get();
  }

  std::string Literal(std::string_view text) {
    LibpqText quoted(PQescapeLiteral(conn_.get(), text.data(), text.size()));
    if (!quoted) {
      throw StoreError(ErrorText(nullptr, conn_.get()));
    }
    return quoted.get();
  }

  // The password as the server stores it (a SCRAM verifier), so the clear text never
  // travels in a statement the server might log.
  std::string Verifier(std::string_view user, std::string_view password) {
    const std::string user_text(user);
    const std::string password_text(password);
    LibpqText verifier(
        PQencryptPasswordConn(conn_.get(), password_text.c_str(), user_text.c_str(), nullptr));
    if (!verifier) {
      throw StoreError(ErrorText(nullptr, conn_.get()));
    }
    return verifier.get();
  }

 private:
  // Parameters as libpq takes them: text, with whole numbers typed as int8 and everything
  // else left for the server to type from its use.
  struct Bound {
    std::string sql;
    std::vector<std::string> storage;
    std::vector<const char*> values;
    std::vector<Oid> types;
  };

  static Bound Bind(std::string_view sql, std::span<const Value> params) {
    Bound bound;
    bound.sql = params.empty() ? std::string(sql) : NumberPlaceholders(sql);
    bound.storage.resize(params.size());
    bound.values.assign(params.size(), nullptr);
    bound.types.assign(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (const auto* number = std::get_if<std::int64_t>(&params[i])) {
        bound.storage[i] = std::to_string(*number);
        bound.values[i] = bound.storage[i].c_str();
        bound.types[i] = kInt8Oid;
      } else if (const auto* string = std::get_if<std::string>(&params[i])) {
        if (string->find('\0') != std::string::npos) {
          throw StoreError("A text value holds a NUL character, which the database cannot store.");
        }
        bound.values[i] = string->c_str();
      }
    }
    return bound;
  }

  static void ReadRow(const PGresult* result, int r, Row& row) {
    const int columns = PQnfields(result);
    row.clear();
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      if (PQgetisnull(result, r, c)) {
        row.emplace_back(std::monostate{});
        continue;
      }
      const char* text = PQgetvalue(result, r, c);
      switch (PQftype(result, c)) {
        case kInt2Oid:
        case kInt4Oid:
        case kInt8Oid:
        case kOidOid:
          row.emplace_back(static_cast<std::int64_t>(std::strtoll(text, nullptr, 10)));
          break;
        case kBoolOid:
          row.emplace_back(std::int64_t{text[0] == 't' ? 1 : 0});
          break;
        default:
          row.emplace_back(std::string(text, static_cast<std::size_t>(PQgetlength(result, r, c))));
      }
    }
  }

  [[noreturn]] void Fail(const PGresult* result) {
    if (PQstatus(conn_.get()) != CONNECTION_OK) {
      throw ConnectionLostError("The connection to the database server was lost: " +
                                ErrorText(result, conn_.get()));
    }
    throw StoreError(ErrorText(result, conn_.get()));
  }

  ResultHandle Run(std::string_view sql, std::span<const Value> params) {
    Bound bound = Bind(sql, params);
    const std::string& text = bound.sql;
    auto& types = bound.types;
    auto& values = bound.values;
    ResultHandle result(PQexecParams(conn_.get(), text.c_str(), static_cast<int>(params.size()),
                                     types.data(), values.data(), nullptr, nullptr, 0));
    const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      Fail(result.get());
    }
    return result;
  }

 public:
  // Statements go to the server in runs of up to kPipelineRows, each run in one round trip
  // (libpq's pipeline mode): a savepoint for the run, then savepoint, statement and
  // release for each statement. A statement that fails makes the server skip the rest of
  // the run; its savepoint is rolled back and the next run starts after it. A run holds few
  // enough statements that neither side's socket buffer fills while the other waits.
  std::vector<IsolatedOutcome> ExecuteEachIsolated(std::span<const IsolatedStatement> statements,
                                                   std::string_view savepoint,
                                                   int max_refusals) override {
    std::vector<IsolatedOutcome> outcomes;
    outcomes.reserve(statements.size());
    int refusals = 0;
    std::size_t next = 0;
    std::size_t end = std::min(statements.size(), kPipelineRows);
    while (next < statements.size()) {
      PipelinedRun run = RunPipelined(statements.subspan(next, end - next), savepoint);
      int run_refusals = refusals;
      std::optional<std::size_t> stop;
      for (std::size_t k = 0; k < run.outcomes.size(); ++k) {
        if (run.outcomes[k].Refused(statements[next + k]) && max_refusals >= 0 &&
            ++run_refusals > max_refusals) {
          stop = k;
          break;
        }
      }
      if (stop && *stop + 1 < run.outcomes.size()) {
        // The refusal that ends the work changed nothing, but the statements sent after it
        // did: undo the run and send it again up to that statement.
        Command("ROLLBACK TO SAVEPOINT " + std::string(kRunSavepoint) + "; RELEASE SAVEPOINT " +
                std::string(kRunSavepoint));
        end = next + *stop + 1;
        continue;
      }
      const std::string release_run = "RELEASE SAVEPOINT " + std::string(kRunSavepoint);
      if (run.failed_in_database) {
        Command("ROLLBACK TO SAVEPOINT " + std::string(savepoint) + "; RELEASE SAVEPOINT " +
                std::string(savepoint) + "; " + release_run);
      } else {
        Command(release_run);
      }
      refusals = run_refusals;
      next += run.outcomes.size();
      std::move(run.outcomes.begin(), run.outcomes.end(), std::back_inserter(outcomes));
      if (stop) {
        break;
      }
      end = std::min(statements.size(), next + kPipelineRows);
    }
    return outcomes;
  }

 private:
  static constexpr std::size_t kPipelineRows = 100;
  static constexpr std::string_view kRunSavepoint = "tovra_run";

  // Runs one statement (or several separated by ';') without parameters; throws on failure.
  void Command(const std::string& sql) {
    ResultHandle result(PQexec(conn_.get(), sql.c_str()));
    if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
      Fail(result.get());
    }
  }

  struct PipelinedRun {
    // One per statement up to and including the first that was refused with an error; the
    // ones after it were not run.
    std::vector<IsolatedOutcome> outcomes;
    // The last one failed in the database: its savepoint waits to be rolled back (not so
    // for one refused before it was sent, whose value could not be bound).
    bool failed_in_database = false;
  };

  // A statement of a pipelined run, bound and with the name of its prepared form.
  struct Sendable {
    Bound bound;
    std::string name;
    bool prepare = false;  // its first use in this run, not prepared before
  };

  // The name of the prepared form of `sql` with these parameter types; the statements of a
  // send repeat a few texts many times, and a prepared one is parsed and planned once.
  std::string PreparedName(const Bound& bound, bool& prepare) {
    auto [it, added] = prepared_.try_emplace(PreparedKey(bound));
    if (added) {
      it->second.name = "tovra_s" + std::to_string(prepared_.size());
    }
    prepare = !it->second.ready;
    return it->second.name;
  }

  // Sends a run of statements in one pipeline (see ExecuteEachIsolated) and reads what became
  // of each. The run's savepoint is left set.
  PipelinedRun RunPipelined(std::span<const IsolatedStatement> statements,
                            std::string_view savepoint) {
    PipelinedRun run;
    // Bound before anything is sent: a value the database cannot take refuses its statement
    // (and ends the run there) without leaving the connection in the middle of a pipeline.
    std::vector<Sendable> sendable;
    sendable.reserve(statements.size());
    std::optional<std::string> bind_error;
    std::unordered_set<std::string> prepared_here;
    for (const auto& statement : statements) {
      try {
        Sendable next;
        next.bound = Bind(statement.sql, statement.params);
        next.name = PreparedName(next.bound, next.prepare);
        // A statement is prepared once, at its first use in the run.
        next.prepare = next.prepare && prepared_here.insert(next.name).second;
        sendable.push_back(std::move(next));
      } catch (const StoreError& error) {
        bind_error = error.what();
        break;
      }
    }

    PGconn* conn = conn_.get();
    if (PQenterPipelineMode(conn) != 1) {
      Fail(nullptr);
    }
    const std::string set_run = "SAVEPOINT " + std::string(kRunSavepoint);
    const std::string set = "SAVEPOINT " + std::string(savepoint);
    const std::string release = "RELEASE SAVEPOINT " + std::string(savepoint);
    const auto send_plain = [conn](const std::string& sql) {
      return PQsendQueryParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    };
    // What each query sent is, to read its results by.
    enum class Query { kRun, kPrepare, kSavepoint, kStatement, kRelease };
    struct Sent {
      Query query;
      std::size_t statement;
    };
    std::vector<Sent> sent_queries;
    sent_queries.reserve(1 + 4 * sendable.size());
    bool sent = send_plain(set_run);
    sent_queries.push_back({Query::kRun, 0});
    for (std::size_t k = 0; k < sendable.size() && sent; ++k) {
      const Sendable& statement = sendable[k];
      const int count = static_cast<int>(statement.bound.values.size());
      // Inside the statement's savepoint, so that a statement the server cannot prepare is
      // undone like one that fails.
      sent = send_plain(set);
      sent_queries.push_back({Query::kSavepoint, k});
      if (statement.prepare) {
        sent = sent && PQsendPrepare(conn, statement.name.c_str(), statement.bound.sql.c_str(),
                                     count, statement.bound.types.data()) == 1;
        sent_queries.push_back({Query::kPrepare, k});
      }
      sent = sent &&
             PQsendQueryPrepared(conn, statement.name.c_str(), count, statement.bound.values.data(),
                                 nullptr, nullptr, 0) == 1 &&
             send_plain(release);
      sent_queries.push_back({Query::kStatement, k});
      sent_queries.push_back({Query::kRelease, k});
    }
    sent = sent && PQpipelineSync(conn) == 1;

    // Every result up to the sync point is read, whatever happened, so that the connection
    // leaves pipeline mode clean.
    std::vector<IsolatedOutcome> outcomes(sendable.size());
    std::size_t ran = sendable.size();
    ResultHandle failure;
    bool failed = false;
    for (std::size_t q = 0; q < sent_queries.size() && sent; ++q) {
      const Sent& query = sent_queries[q];
      while (PGresult* raw = PQgetResult(conn)) {
        ResultHandle result(raw);
        const auto status = PQresultStatus(raw);
        if (failed || status == PGRES_PIPELINE_ABORTED) {
          continue;  // skipped after the failure
        }
        if (status == PGRES_FATAL_ERROR) {
          failed = true;
          if (query.query == Query::kRun) {
            failure = std::move(result);
          } else {
            ran = query.statement + 1;
            outcomes[query.statement].error = ErrorText(raw, conn);
            run.failed_in_database = true;
          }
        } else if (query.query == Query::kPrepare) {
          prepared_[PreparedKey(sendable[query.statement].bound)].ready = true;
        } else if (query.query == Query::kStatement) {
          IsolatedOutcome& outcome = outcomes[query.statement];
          const char* count = PQcmdTuples(raw);
          outcome.changed = count[0] == '\0' ? 0 : std::strtoll(count, nullptr, 10);
          if (status == PGRES_TUPLES_OK) {
            outcome.rows.resize(static_cast<std::size_t>(PQntuples(raw)));
            for (int r = 0; r < PQntuples(raw); ++r) {
              ReadRow(raw, r, outcome.rows[static_cast<std::size_t>(r)]);
            }
          }
        }
      }
    }
    bool synced = false;
    if (sent) {
      while (PGresult* raw = PQgetResult(conn)) {
        ResultHandle result(raw);
        if (PQresultStatus(raw) == PGRES_PIPELINE_SYNC) {
          synced = true;
          break;
        }
      }
    }
    if (PQexitPipelineMode(conn) != 1) {
      throw ConnectionLostError("The database connection was left in an unusable state: " +
                                ErrorText(failure.get(), conn));
    }
    if (!sent || !synced || PQstatus(conn) != CONNECTION_OK) {
      Fail(failure.get());
    }
    if (failure) {
      throw StoreError(ErrorText(failure.get(), conn));
    }
    outcomes.resize(ran);
    if (!failed && bind_error) {
      // Everything sent ran; the statement that could not be bound ends the run.
      outcomes.emplace_back().error = std::move(bind_error);
    }
    run.outcomes = std::move(outcomes);
    return run;
  }

  static std::string PreparedKey(const Bound& bound) {
    std::string key = bound.sql;
    for (const Oid type : bound.types) {
      key += '|' + std::to_string(type);
    }
    return key;
  }

 private:
  bool CanConnectAs(std::string_view user, std::string_view password) {
    auto settings = settings_;
    settings.emplace_back("user", std::string(user));
    settings.emplace_back("password", std::string(password));
    auto conn = Connect(settings);
    return PQstatus(conn.get()) == CONNECTION_OK;
  }

  ConnectionHandle conn_;
  std::vector<std::pair<std::string, std::string>> settings_;
  // Statements prepared on this connection, by text and parameter types (PreparedName).
  struct Prepared {
    std::string name;
    bool ready = false;  // the server confirmed it
  };
  std::unordered_map<std::string, Prepared> prepared_;
};

}  // namespace

PostgresStore::PostgresStore(std::string conninfo, LoginThrottle::Options throttle,
                             std::chrono::milliseconds lock_timeout)
    : Store(std::move(throttle)), conninfo_(std::move(conninfo)), lock_timeout_(lock_timeout) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo_.c_str(), &error);
  if (options == nullptr) {
    std::string reason = error != nullptr ? error : "cannot be read";
    PQfreemem(error);
    throw StoreError("The database connection string is not valid: " + reason);
  }
  bool has_timeout = false;
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (option->val == nullptr) {
      continue;
    }
    const std::string key = option->keyword;
    if (key == "user" || key == "password" || key == "passfile") {
      continue;
    }
    has_timeout = has_timeout || key == "connect_timeout";
    settings_.emplace_back(key, option->val);
  }
  PQconninfoFree(options);
  if (!has_timeout) {
    settings_.emplace_back("connect_timeout", "10");
  }
  // Administrators give their password themselves; a password file of the server's own
  // account must never stand in for it.
  settings_.emplace_back("passfile", "/dev/null");
  settings_.emplace_back("application_name", "tovra-umserver");
}

PostgresStore::~PostgresStore() = default;

std::unique_ptr<Session> PostgresStore::OpenMaintenanceSession() {
  ConnectionHandle conn(PQconnectdb(conninfo_.c_str()));
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    throw StoreError("Cannot connect to the database server: " +
                     (conn ? ErrorText(nullptr, conn.get()) : std::string("out of memory")));
  }
  PQsetNoticeProcessor(conn.get(), NoticeToLog, nullptr);
  const std::string user = PQuser(conn.get());
  return std::make_unique<PostgresSession>(user, std::move(conn), settings_);
}

const PostgresStore::ServerFacts& PostgresStore::Facts() {
  std::lock_guard lock(facts_mutex_);
  if (!facts_) {
    ConnectionHandle conn(PQconnectdb(conninfo_.c_str()));
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
      throw StoreError("Cannot connect to the database server: " +
                       (conn ? ErrorText(nullptr, conn.get()) : std::string("out of memory")));
    }
    ServerFacts facts;
    const char* version = PQparameterStatus(conn.get(), "server_version");
    facts.version = version != nullptr ? version : "";
    // "15.4 (Debian 15.4-1)" shows as "15.4".
    facts.version = facts.version.substr(0, facts.version.find(' '));
    facts.host = PQhost(conn.get());
    facts.port = PQport(conn.get());
    facts.database = PQdb(conn.get());
    facts_ = std::move(facts);
  }
  return *facts_;
}

std::string PostgresStore::DBType() {
  return "PostgreSQL " + Facts().version;
}

std::string PostgresStore::DBServer() {
  const auto& facts = Facts();
  // A Unix socket directory is no host name a person can use; show where it is anyway.
  return facts.host + ":" + facts.port;
}

std::string PostgresStore::DBName() {
  return Facts().database;
}

bool PostgresStore::HasSchema() {
  auto session = OpenMaintenanceSession();
  return SchemaVersion(*session) > 0;
}

namespace {

// The account functions with their grants, and no administrator left with CREATEROLE
// (stores made before the functions gave it to them). Inside the caller's transaction.
void PrepareAccountWork(PostgresSession& session) {
  const std::string role = session.Identifier(kAdministratorsRole);
  for (const char* function : kAccountFunctions) {
    session.Execute(function);
  }
  for (const char* signature : kAccountFunctionSignatures) {
    session.Execute(std::string("REVOKE ALL ON FUNCTION ") + signature + " FROM PUBLIC");
    session.Execute(std::string("GRANT EXECUTE ON FUNCTION ") + signature + " TO " + role);
  }
  const Value role_name[] = {std::string(kAdministratorsRole)};
  const auto creators = session.Query(
      "SELECT r.rolname::text FROM pg_roles r, pg_roles a"
      " WHERE a.rolname = ? AND r.rolcreaterole AND NOT r.rolsuper AND r.rolname <> current_user"
      " AND pg_has_role(r.oid, a.oid, 'MEMBER')",
      role_name);
  for (const auto& row : creators) {
    const auto& name = std::get<std::string>(row.at(0));
    session.Execute("ALTER ROLE " + session.Identifier(name) + " NOCREATEROLE");
    spdlog::info("administrator \"{}\" no longer holds CREATEROLE", support::LogSafe(name));
  }
}

// Administrators add to the audit trail and nothing more: no changing or removing it, and
// no writing of who or when, which the database fills in from the session. Inside the
// caller's transaction.
void GrantAuditTrail(PostgresSession& session) {
  const std::string role = session.Identifier(kAdministratorsRole);
  session.Execute("GRANT INSERT (ADDRESS), SELECT (ID) ON TOVRA_AUDIT_COMMIT TO " + role);
  session.Execute("GRANT INSERT ON TOVRA_AUDIT_CHANGE TO " + role);
}

}  // namespace

void PostgresStore::Upgrade() {
  auto maintenance = OpenMaintenanceSession();
  auto& session = static_cast<PostgresSession&>(*maintenance);
  EnsureSchema(session);
  const Value role_name[] = {std::string(kAdministratorsRole)};
  if (session.Query("SELECT 1 FROM pg_roles WHERE rolname = ?", role_name).empty()) {
    return;  // not initialised yet: init does all of it
  }
  session.Begin();
  try {
    // Two servers starting on one database take turns here.
    session.Query("SELECT pg_advisory_xact_lock(7461727)");
    PrepareAccountWork(session);
    GrantAuditTrail(session);
    session.Commit();
  } catch (...) {
    session.Rollback();
    throw;
  }
}

void PostgresStore::Initialise(std::string_view admin_user, std::string_view admin_password) {
  if (auto reason = CheckAccountName(admin_user); !reason.empty()) {
    throw StoreError(reason);
  }
  if (admin_password.empty()) {
    throw StoreError("The administrator's password is empty.");
  }
  auto maintenance = OpenMaintenanceSession();
  auto& session = static_cast<PostgresSession&>(*maintenance);
  EnsureSchema(session);

  // Roles belong to the whole cluster, so another database's server may create the
  // administrators' role at the same moment; losing that race is fine.
  const Value role_name[] = {std::string(kAdministratorsRole)};
  const auto has_role = [&] {
    return !session.Query("SELECT 1 FROM pg_roles WHERE rolname = ?", role_name).empty();
  };
  if (!has_role()) {
    try {
      session.Execute("CREATE ROLE " + session.Identifier(kAdministratorsRole) + " NOLOGIN");
    } catch (const StoreError&) {
      if (!has_role()) {
        throw;
      }
    }
  }
  const std::string role = session.Identifier(kAdministratorsRole);
  session.Begin();
  try {
    for (const char* table : kDirectoryTables) {
      const std::string rights =
          std::string_view(table) == "PRIVILEG" ? "SELECT" : "SELECT, INSERT, UPDATE, DELETE";
      session.Execute("GRANT " + rights + " ON " + table + " TO " + role);
    }
    session.Execute("GRANT SELECT ON TOVRA_SCHEMA TO " + role);
    const auto database = session.Query("SELECT current_database()");
    session.Execute("GRANT CONNECT ON DATABASE " +
                    session.Identifier(std::get<std::string>(database.at(0).at(0))) + " TO " +
                    role);

    const std::string admin = session.Identifier(admin_user);
    const std::string password = session.Literal(session.Verifier(admin_user, admin_password));
    const Value admin_name[] = {std::string(admin_user)};
    if (session.Query("SELECT 1 FROM pg_roles WHERE rolname = ?", admin_name).empty()) {
      session.Execute("CREATE ROLE " + admin + " LOGIN NOCREATEROLE PASSWORD " + password);
    } else {
      session.Execute("ALTER ROLE " + admin + " LOGIN NOCREATEROLE PASSWORD " + password);
    }
    session.Execute("GRANT " + role + " TO " + admin);
    PrepareAccountWork(session);
    GrantAuditTrail(session);
    session.Commit();
  } catch (...) {
    session.Rollback();
    throw;
  }
  spdlog::info("database {} initialised; administrator \"{}\"", DBName(), admin_user);
}

std::unique_ptr<Session> PostgresStore::Authenticate(std::string_view user,
                                                     std::string_view password,
                                                     std::string_view role) {
  // An empty password would let libpq look for one elsewhere (environment, service
  // files); a login always brings its own.
  if (user.empty() || password.empty() || user.find('\0') != std::string_view::npos ||
      password.find('\0') != std::string_view::npos) {
    return nullptr;
  }
  auto settings = settings_;
  settings.emplace_back("user", std::string(user));
  settings.emplace_back("password", std::string(password));
  auto conn = Connect(settings);
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw StoreError(ErrorText(nullptr, conn.get()));
  }
  auto session = std::make_unique<PostgresSession>(std::string(user), std::move(conn), settings_);
  // 0 would mean no time-out at all.
  session->Execute("SET lock_timeout = " +
                   std::to_string(std::max<std::int64_t>(1, lock_timeout_.count())));
  const Value role_name[] = {std::string(role)};
  if (session
          ->Query("SELECT 1 FROM pg_roles r WHERE r.rolname = ?"
                  " AND pg_has_role(session_user, r.oid, 'MEMBER')",
                  role_name)
          .empty()) {
    return nullptr;
  }
  return session;
}

}  // namespace tovra::umserver::store
