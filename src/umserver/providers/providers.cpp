#include "umserver/providers/providers.h"

#include <spdlog/spdlog.h>

#include <charconv>
#include <climits>
#include <optional>

#include "contract/um_service.h"
#include "support/log_text.h"
#include "umserver/store/audit.h"

namespace tovra::umserver::providers {

namespace provider = contract::provider;

using store::ChangeKind;
using store::ChangeRow;
using store::Column;
using store::Dialect;
using store::FieldType;
using store::FieldValue;
using store::ResultSet;
using store::StoreError;
using store::Value;

namespace {

enum class Source {
  kTable,          // SELECT of the table's own fields
  kQuery,          // a fixed query
  kLoginAccounts,  // the database server's accounts
};

struct Provider {
  Provider(std::string_view provider_name, std::string_view provider_table,
           std::vector<Column> provider_columns, Source provider_source = Source::kTable,
           std::string_view provider_query = {}, std::string_view provider_parameter = {})
      : name(provider_name),
        table(provider_table),
        columns(std::move(provider_columns)),
        source(provider_source),
        query(provider_query),
        parameter(provider_parameter) {}

  std::string_view name;
  std::string_view table;  // empty: read-only
  std::vector<Column> columns;
  Source source;
  std::string_view query;      // for kQuery
  std::string_view parameter;  // the one parameter a kQuery takes, if any
};

// A field that takes part in updates: written, compared when modified, ID keys the row.
Column Editable(std::string name, FieldType type, int size = 0, bool required = false) {
  Column column;
  column.name = std::move(name);
  column.type = type;
  column.size = size;
  column.required = required;
  column.in_update = true;
  column.in_where = true;
  column.in_key = column.name == "ID";
  return column;
}

// A field that is delivered only; it takes part in no update.
Column Shown(std::string name, FieldType type, int size = 0, bool required = false) {
  Column column;
  column.name = std::move(name);
  column.type = type;
  column.size = size;
  column.required = required;
  column.read_only = true;
  return column;
}

// A computed field: no flags at all.
Column Computed(std::string name, FieldType type, int size = 0) {
  Column column;
  column.name = std::move(name);
  column.type = type;
  column.size = size;
  return column;
}

constexpr auto kInt = FieldType::kInteger;
constexpr auto kText = FieldType::kString;

const std::vector<Provider>& Providers() {
  static const std::vector<Provider> providers = [] {
    std::vector<Provider> list;
    list.emplace_back(
        Provider{provider::kCatalogue,
                 "QVB",
                 {Editable("ID", kInt, 0, true), Editable("NAME", kText, 120, true),
                  Editable("COMMENT_", kText, 255), Editable("FILTER_SQL", kText, 2000)}});
    list.emplace_back(Provider{provider::kRole,
                               "ROLE",
                               {Editable("ID", kInt, 0, true), Editable("BEZ", kText, 40, true),
                                Editable("COMMENT_", kText, 255)}});
    list.push_back(
        {provider::kPrivileg,
         "",
         {Shown("ID", kInt, 0, true), Shown("BEZ", kText, 40, true), Shown("READ", kInt, 0, true),
          Shown("WRITE", kInt, 0, true), Shown("STRUC", kInt, 0, true)},
         Source::kQuery,
         "SELECT ID, BEZ, READ, WRITE, STRUC FROM PRIVILEG ORDER BY ID"});
    list.emplace_back(Provider{provider::kRoles,
                               "ROLES",
                               {Editable("ID", kInt, 0, true), Editable("ORIG_ID", kInt, 0, true),
                                Editable("ROLE_ID", kInt, 0, true)}});
    list.emplace_back(Provider{provider::kPrivilegs,
                               "PRIVILEGS",
                               {Editable("ID", kInt, 0, true), Editable("ROLE_ID", kInt, 0, true),
                                Editable("PRIVILEG_ID", kInt, 0, true)}});
    Column username = Editable("USERNAME", kText, 40, true);
    username.read_only = true;  // the client unlocks it for new rows; updates may set it
    list.emplace_back(
        Provider{provider::kUser,
                 "USERS",
                 {Editable("ID", kInt, 0, true), username, Editable("NAME", kText, 40),
                  Editable("COMMENT_", kText, 255), Editable("Flags", kInt, 0, true)}});
    list.emplace_back(Provider{provider::kRights,
                               "RIGHTS",
                               {Editable("ID", kInt, 0, true), Editable("QVB_ID", kInt, 0, true),
                                Editable("ROLE_ID", kInt, 0, true)}});
    // These four carry no flags at all: they are a computed view, never written.
    const Column rights_user = Computed("USERNAME", kText, 40);
    const Column rights_id = Computed("ID", kInt);
    const Column rights_name = Computed("NAME", kText, 120);
    const Column rights_level = Computed("MAX_OF_ID", kInt);
    list.emplace_back(Provider{provider::kUserRights,
                               "",
                               {rights_user, rights_id, rights_name, rights_level},
                               Source::kQuery,
                               // Each role's highest level is worked out once, not once
                               // per member; grouping by the two keys alone lets the
                               // grouping's order serve as the answer's order.
                               "WITH LEVELS AS MATERIALIZED (SELECT ROLE_ID,"
                               " MAX(PRIVILEG_ID) AS LEVEL FROM PRIVILEGS GROUP BY ROLE_ID)"
                               " SELECT u.USERNAME, q.ID, q.NAME, MAX(l.LEVEL) AS MAX_OF_ID"
                               " FROM USERS u"
                               " JOIN ROLES m ON m.ORIG_ID = u.ID"
                               " JOIN LEVELS l ON l.ROLE_ID = m.ROLE_ID"
                               " JOIN RIGHTS r ON r.ROLE_ID = m.ROLE_ID"
                               " JOIN QVB q ON q.ID = r.QVB_ID"
                               " WHERE u.Flags = 0"
                               " GROUP BY u.ID, q.ID"
                               " ORDER BY u.ID, q.ID"});
    list.emplace_back(
        Provider{provider::kDBAUser,
                 "",
                 {Shown("USERNAME", kText, 63, true), Shown("USER_ID", kInt, 0, true)},
                 Source::kLoginAccounts});
    list.emplace_back(Provider{provider::kUser4Role,
                               "",
                               {Shown("USERNAME", kText, 40, true), Shown("NAME", kText, 40)},
                               Source::kQuery,
                               "SELECT u.USERNAME, u.NAME FROM USERS u"
                               " WHERE u.Flags = 0 AND EXISTS (SELECT 1 FROM ROLES m"
                               " WHERE m.ORIG_ID = u.ID AND m.ROLE_ID = ?)"
                               " ORDER BY u.ID",
                               provider::kRoleParameter});
    return list;
  }();
  return providers;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

const Provider& Find(std::string_view name) {
  for (const auto& provider : Providers()) {
    if (provider.name == name) {
      return provider;
    }
  }
  throw StoreError("There is no provider named \"" + std::string(name) + "\".");
}

std::string ColumnList(const Provider& provider) {
  std::string list;
  for (std::size_t i = 0; i < provider.columns.size(); ++i) {
    list += (i == 0 ? "" : ", ") + provider.columns[i].name;
  }
  return list;
}

std::string SelectOfTable(const Provider& provider) {
  return "SELECT " + ColumnList(provider) + " FROM " + std::string(provider.table) + " ORDER BY ID";
}

std::size_t Utf8Length(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }
  return count;
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  std::int64_t number = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, number);
  if (error != std::errc() || ptr != end || text.empty()) {
    return std::nullopt;
  }
  return number;
}

// The value as the field's type, or the reason it cannot be.
Value Convert(const Column& column, const Value& value) {
  if (store::IsNull(value)) {
    return value;
  }
  if (column.type == FieldType::kInteger) {
    std::int64_t number = 0;
    if (const auto* given = std::get_if<std::int64_t>(&value)) {
      number = *given;
    } else if (auto parsed = ParseInteger(std::get<std::string>(value))) {
      number = *parsed;
    } else {
      throw StoreError("The value of " + column.name + " is not a whole number.");
    }
    if (number < INT32_MIN || number > INT32_MAX) {
      throw StoreError("The value of " + column.name + " is out of range.");
    }
    return number;
  }
  std::string text = std::holds_alternative<std::string>(value)
                         ? std::get<std::string>(value)
                         : std::to_string(std::get<std::int64_t>(value));
  if (column.size > 0 && Utf8Length(text) > static_cast<std::size_t>(column.size)) {
    throw StoreError("The value of " + column.name + " is longer than " +
                     std::to_string(column.size) + " characters.");
  }
  return text;
}

const Column& FieldOf(const Provider& provider, std::string_view field) {
  for (const auto& column : provider.columns) {
    if (EqualsIgnoringCase(column.name, field)) {
      return column;
    }
  }
  throw StoreError("The provider " + std::string(provider.name) + " has no field \"" +
                   std::string(field) + "\".");
}

std::optional<Value> OriginalOf(const ChangeRow& row, std::string_view field) {
  for (const auto& original : row.original) {
    if (EqualsIgnoringCase(original.field, field)) {
      return original.value;
    }
  }
  return std::nullopt;
}

Value KeyOf(const Provider& provider, const ChangeRow& row) {
  auto key = OriginalOf(row, "ID");
  if (!key || store::IsNull(*key)) {
    throw StoreError("The row carries no original ID, so it cannot be found.");
  }
  return Convert(FieldOf(provider, "ID"), *key);
}

std::string_view NullSafeEquals(Dialect dialect) {
  return dialect == Dialect::kSQLite ? " IS ?" : " IS NOT DISTINCT FROM ?";
}

// The value a change row leaves in `field`: the new one when it changes it, else the one
// it was read with.
std::optional<Value> ResultingValue(const ChangeRow& row, std::string_view field) {
  for (const auto& changed : row.changed) {
    if (EqualsIgnoringCase(changed.field, field)) {
      return changed.value;
    }
  }
  return OriginalOf(row, field);
}

// True when `row` sets a user's Flags to the dropped mark.
bool DropsUser(const Provider& provider, const ChangeRow& row) {
  if (provider.name != provider::kUser || row.kind != ChangeKind::kModify) {
    return false;
  }
  bool dropping = false;
  for (const auto& changed : row.changed) {
    if (EqualsIgnoringCase(changed.field, "Flags")) {
      const Value flags = Convert(FieldOf(provider, "Flags"), changed.value);
      dropping = std::holds_alternative<std::int64_t>(flags) &&
                 std::get<std::int64_t>(flags) == contract::kDroppedUserFlags;
    }
  }
  return dropping;
}

// When `row` drops a live user (sets Flags to -1), the name of that user's database
// account as the database holds it before the change; empty otherwise.
std::string AccountOfDroppedUser(store::Session& session, const Provider& provider,
                                 const ChangeRow& row, const Value& key) {
  if (!DropsUser(provider, row)) {
    return {};
  }
  const Value id[] = {key};
  const auto rows = session.Query("SELECT USERNAME, Flags FROM USERS WHERE ID = ?", id);
  if (rows.empty() || rows[0][1] == Value(std::int64_t{contract::kDroppedUserFlags}) ||
      !std::holds_alternative<std::string>(rows[0][0])) {
    return {};
  }
  return std::get<std::string>(rows[0][0]);
}

std::string TextOf(const std::optional<Value>& value) {
  if (!value || store::IsNull(*value)) {
    return {};
  }
  if (const auto* number = std::get_if<std::int64_t>(&*value)) {
    return std::to_string(*number);
  }
  return std::get<std::string>(*value);
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The database's reason for refusing a row, as a sentence an administrator can act on:
// which rule the row broke. The client names the table and the row itself. Reasons of our
// own, and any the database gives that are not listed here, pass unchanged.
std::string Explain(const Provider& provider, const ChangeRow& row, const std::string& reason) {
  // Both back ends name the rule: SQLite "UNIQUE constraint failed: index 'USERS_LIVE_NAME'",
  // PostgreSQL "duplicate key value violates unique constraint \"users_live_name\"".
  if (Contains(reason, "USERS_LIVE_NAME") || Contains(reason, "users_live_name")) {
    return "The user name \"" + TextOf(ResultingValue(row, "USERNAME")) +
           "\" is taken by another user. User names must differ from those of all other users "
           "in more than letter case; dropped users do not count.";
  }
  if (Contains(reason, "UNIQUE constraint failed: " + std::string(provider.table) + ".ID") ||
      (Contains(reason, "duplicate key value") && Contains(reason, "_pkey"))) {
    return "Another row already has the ID " + TextOf(ResultingValue(row, "ID")) +
           "; every row needs an ID of its own.";
  }
  if (Contains(reason, "NOT NULL constraint failed: ") || Contains(reason, "not-null constraint")) {
    std::string field;
    if (const auto dot = reason.find(std::string(provider.table) + ".");
        Contains(reason, "NOT NULL constraint failed: ") && dot != std::string::npos) {
      field = reason.substr(dot + provider.table.size() + 1);
    } else if (const auto quote = reason.find("column \""); quote != std::string::npos) {
      field = reason.substr(quote + 8, reason.find('"', quote + 8) - quote - 8);
    }
    for (const auto& column : provider.columns) {
      if (EqualsIgnoringCase(column.name, field)) {
        field = column.name;
      }
    }
    return "The field " + field + " must have a value.";
  }
  if (row.kind == ChangeKind::kDelete &&
      (reason == "FOREIGN KEY constraint failed" || Contains(reason, "violates foreign key"))) {
    return provider.name == provider::kUser
               ? std::string(
                     "The user still owns records (documents), so the row cannot be "
                     "removed; drop the user instead.")
               : std::string("Other records still refer to the row, so it cannot be removed.");
  }
  if (Contains(reason, "lock timeout")) {
    return "Another administrator has an unsaved change to this row; it was not saved. Try "
           "again in a moment.";
  }
  return reason;
}

constexpr std::string_view kRowSavepoint = "tovra_row";

// How one change row is written: as one statement, sent with the rows around it; or, for a
// user being dropped, whose database account ends with the row, in steps of its own.
struct RowWork {
  std::optional<store::IsolatedStatement> statement;  // none: a modification of no field
  std::string unchanged_reason;  // the refusal when the statement finds no row to change
  std::string dropped_account;   // set: DropUser's steps instead of the statement
};

// The statement that writes `row`; throws StoreError when the row cannot be written at all
// (a field that is not there or not writable, a value that does not suit its field).
RowWork PrepareRow(store::Session& session, const Provider& provider, const ChangeRow& row) {
  const std::string table(provider.table);
  RowWork work;
  store::IsolatedStatement statement;
  std::vector<Value>& params = statement.params;
  switch (row.kind) {
    case ChangeKind::kInsert: {
      if (row.changed.empty()) {
        throw StoreError("The new row holds no values.");
      }
      std::string names;
      std::string marks;
      for (const auto& field : row.changed) {
        const Column& column = FieldOf(provider, field.field);
        if (!column.in_update) {
          throw StoreError("The field " + column.name + " cannot be written.");
        }
        names += (names.empty() ? "" : ", ") + column.name;
        marks += marks.empty() ? "?" : ", ?";
        params.push_back(Convert(column, field.value));
      }
      statement.sql = "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")";
      break;
    }
    case ChangeKind::kModify: {
      if (row.changed.empty()) {
        return work;
      }
      std::string assignments;
      std::string conditions = " WHERE ID = ?";
      std::vector<Value> compared;
      for (const auto& field : row.changed) {
        const Column& column = FieldOf(provider, field.field);
        if (!column.in_update) {
          throw StoreError("The field " + column.name + " cannot be changed.");
        }
        assignments += (assignments.empty() ? "" : ", ") + column.name + " = ?";
        params.push_back(Convert(column, field.value));
        if (column.in_where) {
          if (auto original = OriginalOf(row, column.name)) {
            conditions += " AND " + column.name + std::string(NullSafeEquals(session.dialect()));
            compared.push_back(Convert(column, *original));
          }
        }
      }
      const Value key = KeyOf(provider, row);
      params.push_back(key);
      params.insert(params.end(), compared.begin(), compared.end());
      statement.sql = "UPDATE " + table + " SET " + assignments + conditions;
      statement.must_change = true;
      work.unchanged_reason =
          "The row was changed or removed by another user since it was read; it was not "
          "saved. Refresh the data and make the change again.";
      work.dropped_account = AccountOfDroppedUser(session, provider, row, key);
      break;
    }
    case ChangeKind::kDelete: {
      params.push_back(KeyOf(provider, row));
      // The removed row as the database held it, for the audit trail.
      statement.sql = "DELETE FROM " + table + " WHERE ID = ? RETURNING " + ColumnList(provider);
      statement.must_change = true;
      statement.returns_rows = true;
      work.unchanged_reason = "The row was removed by another user since it was read.";
      break;
    }
  }
  work.statement = std::move(statement);
  return work;
}

// A user dropped: the row and the end of their database account go together, in a
// savepoint of their own. Throws StoreError with the reason when refused.
void DropUser(store::Session& session, const Provider& provider, const RowWork& work) {
  session.Savepoint(kRowSavepoint);
  try {
    if (session.Execute(work.statement->sql, work.statement->params) == 0) {
      throw StoreError(work.unchanged_reason);
    }
    if (!session.DisableAccount(work.dropped_account)) {
      spdlog::info("{}: the dropped user {} has no working account to disable", provider.name,
                   support::LogSafe(work.dropped_account));
    }
  } catch (const store::ConnectionLostError&) {
    throw;
  } catch (const StoreError&) {
    session.RollbackToSavepoint(kRowSavepoint);
    session.ReleaseSavepoint(kRowSavepoint);
    throw;
  }
  session.ReleaseSavepoint(kRowSavepoint);
}

// --- The audit trail: what a written row leaves in it ------------------------------------

// Notes a change row that was written (never one that was refused) for the audit trail:
// the table, the row's ID and the values as the database took them. No provider's table
// holds a password, so none can reach the trail from here.
void NoteApplied(store::Session& session, const Provider& provider, const ChangeRow& row,
                 const store::Row& removed) {
  store::AuditEntry entry;
  entry.table = std::string(provider.table);
  store::AuditFields fields;
  switch (row.kind) {
    case ChangeKind::kInsert:
      entry.kind = store::AuditKind::kInsert;
      for (const auto& field : row.changed) {
        const Column& column = FieldOf(provider, field.field);
        const Value value = Convert(column, field.value);
        if (column.in_key) {
          entry.key = TextOf(value);
        }
        fields.Add(column.name, value);
      }
      break;
    case ChangeKind::kModify:
      if (row.changed.empty()) {
        return;  // nothing was written
      }
      entry.kind = store::AuditKind::kModify;
      entry.key = TextOf(KeyOf(provider, row));
      for (const auto& field : row.changed) {
        const Column& column = FieldOf(provider, field.field);
        // The original of a changed field was compared in the WHERE clause: it is what the
        // row held.
        const auto original = OriginalOf(row, column.name);
        fields.Add(column.name, original ? Convert(column, *original) : Value{},
                   Convert(column, field.value));
      }
      break;
    case ChangeKind::kDelete:
      entry.kind = store::AuditKind::kDelete;
      entry.key = TextOf(KeyOf(provider, row));
      for (std::size_t i = 0; i < provider.columns.size() && i < removed.size(); ++i) {
        fields.Add(provider.columns[i].name, removed[i]);
      }
      break;
  }
  entry.fields = fields.Take();
  session.NoteChange(std::move(entry));
}

}  // namespace

std::vector<std::string> ProviderNames() {
  std::vector<std::string> names;
  for (const auto& provider : Providers()) {
    names.emplace_back(provider.name);
  }
  return names;
}

bool IsReadOnly(std::string_view provider) {
  for (const auto& candidate : Providers()) {
    if (candidate.name == provider) {
      return candidate.table.empty();
    }
  }
  return false;
}

std::vector<Column> Columns(std::string_view provider) {
  return Find(provider).columns;
}

void ForEachRecord(store::Session& session, std::string_view name,
                   std::span<const Parameter> params, std::int64_t max_rows,
                   const std::function<bool(store::Row&)>& visit) {
  const Provider& provider = Find(name);
  // Stored values are in range by construction; only the type is evened out here (SQLite
  // hands back what was stored, not what was declared).
  const auto deliver = [&](store::Row& row) {
    if (row.size() != provider.columns.size()) {
      throw StoreError("The provider " + std::string(provider.name) +
                       " got rows of an unexpected shape from the database.");
    }
    for (std::size_t i = 0; i < row.size(); ++i) {
      const Column& column = provider.columns[i];
      if (column.type == FieldType::kString && std::holds_alternative<std::int64_t>(row[i])) {
        row[i] = std::to_string(std::get<std::int64_t>(row[i]));
      } else if (column.type == FieldType::kInteger &&
                 std::holds_alternative<std::string>(row[i])) {
        auto number = ParseInteger(std::get<std::string>(row[i]));
        row[i] = number ? Value(*number) : Value(std::monostate{});
      }
    }
    return visit(row);
  };
  const std::string limit = max_rows >= 0 ? " LIMIT " + std::to_string(max_rows) : "";
  switch (provider.source) {
    case Source::kTable:
      session.QueryEach(SelectOfTable(provider) + limit, {}, deliver);
      return;
    case Source::kLoginAccounts: {
      auto rows = session.LoginAccounts();
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if ((max_rows >= 0 && i >= static_cast<std::size_t>(max_rows)) || !deliver(rows[i])) {
          return;
        }
      }
      return;
    }
    case Source::kQuery: {
      std::vector<Value> values;
      if (!provider.parameter.empty()) {
        const Parameter* found = nullptr;
        for (const auto& param : params) {
          if (EqualsIgnoringCase(param.name, provider.parameter)) {
            found = &param;
          }
        }
        if (found == nullptr || store::IsNull(found->value)) {
          throw StoreError("The provider " + std::string(provider.name) + " needs the parameter " +
                           std::string(provider.parameter) + ".");
        }
        Column integer;
        integer.name = std::string(provider.parameter);
        values.push_back(Convert(integer, found->value));
      }
      session.QueryEach(std::string(provider.query) + limit, values, deliver);
      return;
    }
  }
}

std::string_view QueryOf(std::string_view name) {
  const Provider& provider = Find(name);
  return provider.source == Source::kQuery ? provider.query : std::string_view{};
}

ResultSet GetRecords(store::Session& session, std::string_view name,
                     std::span<const Parameter> params) {
  ResultSet result;
  result.columns = Find(name).columns;
  ForEachRecord(session, name, params, -1, [&result](store::Row& row) {
    result.rows.push_back(std::move(row));
    return true;
  });
  return result;
}

store::ApplyResult ApplyUpdates(store::Session& session, std::string_view name,
                                std::span<const ChangeRow> changes, int max_errors) {
  const Provider& provider = Find(name);
  if (provider.table.empty()) {
    throw StoreError("The provider " + std::string(provider.name) +
                     " is read-only; it accepts no updates.");
  }
  store::ApplyResult result;
  if (changes.empty()) {
    return result;
  }
  session.Begin();

  // Records a refused row; false when that was one refusal too many and the work stops.
  const auto refuse = [&](std::size_t index, const std::string& reason) {
    result.refused.push_back({index, Explain(provider, changes[index], reason)});
    spdlog::info("{}: row {} refused: {}", provider.name, index,
                 support::LogSafe(result.refused.back().reason, 400));
    if (max_errors >= 0 && result.refused.size() > static_cast<std::size_t>(max_errors)) {
      result.stopped = index + 1 < changes.size();
      return false;
    }
    return true;
  };

  // Rows that are one statement each go to the database together, in their order.
  std::vector<store::IsolatedStatement> run;
  std::vector<std::size_t> run_rows;
  std::vector<std::string> run_unchanged;
  const auto send_run = [&] {
    const int allowed = max_errors < 0 ? -1 : max_errors - static_cast<int>(result.refused.size());
    const auto outcomes = session.ExecuteEachIsolated(run, kRowSavepoint, allowed);
    bool go_on = true;
    for (std::size_t k = 0; k < outcomes.size() && go_on; ++k) {
      if (outcomes[k].Refused(run[k])) {
        go_on = refuse(run_rows[k], outcomes[k].error.value_or(run_unchanged[k]));
      } else {
        NoteApplied(session, provider, changes[run_rows[k]],
                    outcomes[k].rows.empty() ? store::Row{} : outcomes[k].rows.front());
        ++result.applied;
      }
    }
    run.clear();
    run_rows.clear();
    run_unchanged.clear();
    return go_on;
  };

  for (std::size_t index = 0; index < changes.size(); ++index) {
    const ChangeRow& row = changes[index];
    // A row whose statement depends on what the database holds sees the rows before it.
    if (DropsUser(provider, row) && !run.empty() && !send_run()) {
      return result;
    }
    std::string refusal;
    try {
      RowWork work = PrepareRow(session, provider, row);
      if (!work.statement) {
        ++result.applied;  // nothing to write
        continue;
      }
      if (work.dropped_account.empty()) {
        run.push_back(std::move(*work.statement));
        run_rows.push_back(index);
        run_unchanged.push_back(std::move(work.unchanged_reason));
        continue;
      }
      DropUser(session, provider, work);
      NoteApplied(session, provider, row, {});
      ++result.applied;
      continue;
    } catch (const store::ConnectionLostError&) {
      throw;  // no row's fault: the whole send fails
    } catch (const StoreError& error) {
      refusal = error.what();
    }
    // Refused before it reached the database: after the rows sent before it.
    if ((!run.empty() && !send_run()) || !refuse(index, refusal)) {
      return result;
    }
  }
  if (!run.empty()) {
    send_run();
  }
  return result;
}

}  // namespace tovra::umserver::providers
