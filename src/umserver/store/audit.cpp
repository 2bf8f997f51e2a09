/*
 * Records committed changes in an audit trail in the database and reads them back for display.
 * WriteAuditEntries inserts one commit row, takes its generated ID, then writes every entry under
 * it with a 1-based sequence number: multi-row VALUES batches on SQLite, array unnest on
 * PostgreSQL. AuditFields builds the JSON text kept in an entry's FIELDS column. On the read side,
 * NormaliseAuditTime turns a user-given date or time into one fixed UTC form. ReadAuditTrail runs
 * a filtered query in commit and sequence order, and PrintAuditTrail writes one formatted line per
 * change.
 */
#include "umserver/store/audit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>

#include "support/log_text.h"
#include "umserver/store/schema.h"

namespace tovra::umserver::store {

namespace {

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Integers are written in decimal and strings quoted; any other alternative of Value is written as
// null.
void AppendJsonValue(std::string& out, const Value& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    out += std::to_string(*number);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    AppendJsonString(out, *text);
  } else {
    out += "null";
  }
}

// Null or any non-text, non-integer value reads as an empty string, so readers cannot tell NULL
// from empty text.
std::string TextOf(const Value& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    return *text;
  }
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    return std::to_string(*number);
  }
  return {};
}

// The reverse mapping for writing: empty text is stored as NULL.
Value TextOrNull(std::string&& text) {
  return text.empty() ? Value{} : Value{std::move(text)};
}

// SQLite takes the changes in statements of many rows each; three fixed sizes keep its
// statement cache small.
constexpr std::size_t kChangeBatchSizes[] = {256, 16, 1};
// Parameters per row; it must match the six placeholders ChangeInsert writes for each row.
constexpr std::size_t kChangeColumns = 6;

// PostgreSQL takes them as arrays, one statement for thousands of rows: a big commit costs a
// round trip or two, and the server parses no statement with thousands of parameters.
constexpr std::size_t kChangesPerArrayStatement = 5000;

// ChangeInsert(2) ends in "VALUES (?, ?, ?, ?, ?, ?), (?, ?, ?, ?, ?, ?)".
std::string ChangeInsert(std::size_t rows) {
  std::string sql =
      "INSERT INTO TOVRA_AUDIT_CHANGE (COMMIT_ID, SEQ, KIND, TABLE_NAME, ROW_KEY, FIELDS) VALUES ";
  for (std::size_t i = 0; i < rows; ++i) {
    sql += i == 0 ? "(?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?)";
  }
  return sql;
}

// The three statements are built once, on first use. Any row count other than the three batch
// sizes throws.
const std::string& ChangeInsertOf(std::size_t rows) {
  static const std::string statements[] = {ChangeInsert(kChangeBatchSizes[0]),
                                           ChangeInsert(kChangeBatchSizes[1]),
                                           ChangeInsert(kChangeBatchSizes[2])};
  for (std::size_t i = 0; i < std::size(kChangeBatchSizes); ++i) {
    if (kChangeBatchSizes[i] == rows) {
      return statements[i];
    }
  }
  throw StoreError("No audit statement for " + std::to_string(rows) + " rows.");
}

// A PostgreSQL array literal of texts; an empty text stands for NULL.
class TextArray {
 public:
  // An empty text becomes unquoted NULL; other texts are quoted with quote and backslash escaped.
  // Add("a\"b") then Add("") gives {"a\"b",NULL} once taken.
  void Add(std::string_view text) {
    literal_ += literal_.empty() ? '{' : ',';
    if (text.empty()) {
      literal_ += "NULL";
      return;
    }
    literal_ += '"';
    for (const char c : text) {
      if (c == '"' || c == '\\') {
        literal_ += '\\';
      }
      literal_ += c;
    }
    literal_ += '"';
  }
  // With nothing added it yields {}; either way the builder is left empty for reuse.
  std::string Take() {
    std::string literal = literal_.empty() ? std::string("{}") : std::move(literal_) + "}";
    literal_.clear();
    return literal;
  }

 private:
  std::string literal_;
};

// Greedy batching: 256-row statements while at least 256 remain, then 16s, then single rows. For
// 300 entries that is one 256, two 16s and twelve 1s. The 1-row size always takes the rest. Table,
// key and fields are moved out, so the caller's entries are emptied.
void WriteChangesAsValues(Session& session, std::int64_t commit, std::vector<AuditEntry>& entries) {
  std::vector<Value> params;
  std::size_t next = 0;
  for (const std::size_t batch : kChangeBatchSizes) {
    while (entries.size() - next >= batch) {
      params.clear();
      params.reserve(batch * kChangeColumns);
      for (std::size_t i = next; i < next + batch; ++i) {
        AuditEntry& entry = entries[i];
        params.emplace_back(commit);
        // SEQ is the entry's 1-based position within the commit.
        params.emplace_back(static_cast<std::int64_t>(i + 1));
        params.emplace_back(std::string(AuditKindName(entry.kind)));
        params.push_back(TextOrNull(std::move(entry.table)));
        params.emplace_back(std::move(entry.key));
        params.push_back(TextOrNull(std::move(entry.fields)));
      }
      session.Execute(ChangeInsertOf(batch), params);
      next += batch;
    }
  }
}

void WriteChangesAsArrays(Session& session, std::int64_t commit, std::vector<AuditEntry>& entries) {
  // Chunks of 5000 entries. Each chunk sends four array literals with the commit ID and a base
  // sequence.
  for (std::size_t first = 0; first < entries.size(); first += kChangesPerArrayStatement) {
    const std::size_t end = std::min(entries.size(), first + kChangesPerArrayStatement);
    TextArray kinds;
    TextArray tables;
    TextArray keys;
    TextArray fields;
    for (std::size_t i = first; i < end; ++i) {
      kinds.Add(AuditKindName(entries[i].kind));
      tables.Add(entries[i].table);
      keys.Add(entries[i].key);
      fields.Add(entries[i].fields);
    }
    // SEQ becomes first plus the 1-based ordinality, matching the VALUES path. In the second
    // chunk, first is 5000 and its first row gets SEQ 5001.
    const Value params[] = {commit,       static_cast<std::int64_t>(first),
                            kinds.Take(), tables.Take(),
                            keys.Take(),  fields.Take()};
    session.Execute(
        "INSERT INTO TOVRA_AUDIT_CHANGE (COMMIT_ID, SEQ, KIND, TABLE_NAME, ROW_KEY, FIELDS)"
        " SELECT ?, ? + u.n, u.kind, u.tab, u.rowkey, u.fields"
        " FROM unnest(?::text[], ?::text[], ?::text[], ?::text[])"
        " WITH ORDINALITY AS u(kind, tab, rowkey, fields, n)",
        params);
  }
}

// Reads exactly `count` digits at `pos`.
bool Digits(std::string_view text, std::size_t& pos, std::size_t count, int& number) {
  // Bounds are checked before reading. `number` may hold a partial value on failure, but every
  // caller then refuses the whole text.
  if (pos + count > text.size()) {
    return false;
  }
  number = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') {
      return false;
    }
    // Accumulates left to right: "07" gives 0, then 7.
    number = number * 10 + (c - '0');
  }
  pos += count;
  return true;
}

// Advances only on a match, so callers can try several alternatives in a row.
bool Consume(std::string_view text, std::size_t& pos, char wanted) {
  if (pos < text.size() && text[pos] == wanted) {
    ++pos;
    return true;
  }
  return false;
}

}  // namespace

// These names are what the KIND column stores. A value outside the enum yields "unknown".
std::string_view AuditKindName(AuditKind kind) {
  switch (kind) {
    case AuditKind::kInsert:
      return "insert";
    case AuditKind::kModify:
      return "modify";
    case AuditKind::kDelete:
      return "delete";
    case AuditKind::kAccountCreated:
      return "account-created";
    case AuditKind::kPasswordChanged:
      return "password-changed";
    case AuditKind::kAccountDisabled:
      return "account-disabled";
  }
  return "unknown";
}

// Writes '{' before the first field and ',' before later ones, then the quoted name and a colon.
// The caller appends the value.
void AuditFields::Name(std::string_view field) {
  json_ += json_.empty() ? '{' : ',';
  AppendJsonString(json_, field);
  json_ += ':';
}

void AuditFields::Add(std::string_view field, const Value& value) {
  Name(field);
  AppendJsonValue(json_, value);
}

// An old and new pair is written as a two-element array, for example {"NAME":["a","b"]}.
void AuditFields::Add(std::string_view field, const Value& old_value, const Value& new_value) {
  Name(field);
  json_ += '[';
  AppendJsonValue(json_, old_value);
  json_ += ',';
  AppendJsonValue(json_, new_value);
  json_ += ']';
}

// Closes the object and resets the builder; with no fields it returns {}.
std::string AuditFields::Take() {
  std::string object = json_.empty() ? std::string("{}") : std::move(json_) + "}";
  json_.clear();
  return object;
}

void WriteAuditEntries(Session& session, std::string_view client_address,
                       std::vector<AuditEntry>& entries) {
  // Without entries no commit row is written at all.
  if (entries.empty()) {
    return;
  }
  // An empty client address is stored as NULL.
  const Value address = client_address.empty() ? Value{} : Value{std::string(client_address)};
  // On PostgreSQL the database takes the account from the session's login itself, so an
  // administrator working on the database directly cannot write someone else's name.
  std::vector<Row> ids;
  if (session.dialect() == Dialect::kPostgreSQL) {
    const Value values[] = {address};
    ids = session.Query("INSERT INTO TOVRA_AUDIT_COMMIT (ADDRESS) VALUES (?) RETURNING ID", values);
  } else {
    const Value values[] = {session.user(), address};
    ids = session.Query(
        "INSERT INTO TOVRA_AUDIT_COMMIT (USERNAME, ADDRESS) VALUES (?, ?) RETURNING ID", values);
  }
  // Exactly one row with an integer ID is expected. Anything else throws before any change row is
  // written.
  if (ids.size() != 1 || !std::holds_alternative<std::int64_t>(ids[0].at(0))) {
    throw StoreError("The audit trail did not number the commit.");
  }
  const std::int64_t commit = std::get<std::int64_t>(ids[0][0]);
  if (session.dialect() == Dialect::kPostgreSQL) {
    WriteChangesAsArrays(session, commit, entries);
  } else {
    WriteChangesAsValues(session, commit, entries);
  }
}

// Accepts YYYY-MM-DD alone, read as midnight UTC. It may be followed by T, t or a space, then
// HH:MM, optional :SS with a fraction, and an optional Z, ±HH:MM, ±HHMM or ±HH. The result is
// always YYYY-MM-DDTHH:MM:SS.mmmZ. For example, 2024-05-01T01:30+02:00 becomes
// 2024-04-30T23:30:00.000Z.
std::string NormaliseAuditTime(std::string_view text) {
  const auto refuse = [&]() -> StoreError {
    return StoreError("The time \"" + support::LogSafe(text, 40) +
                      "\" cannot be read: give a date such as 2024-05-01 or a date and time such "
                      "as 2024-05-01T13:30:00 (UTC, unless it ends in an offset such as +02:00).");
  };
  std::size_t pos = 0;
  int year = 0;
  int month = 0;
  int day = 0;
  if (!Digits(text, pos, 4, year) || !Consume(text, pos, '-') || !Digits(text, pos, 2, month) ||
      !Consume(text, pos, '-') || !Digits(text, pos, 2, day)) {
    throw refuse();
  }
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // Rejects impossible dates such as 2023-02-29 or month 13.
  if (!date.ok()) {
    throw refuse();
  }
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int64_t millis = 0;
  std::chrono::minutes offset{0};
  // A date alone skips every time and offset step, so it cannot carry an offset.
  if (pos < text.size()) {
    if (!Consume(text, pos, 'T') && !Consume(text, pos, 't') && !Consume(text, pos, ' ')) {
      throw refuse();
    }
    if (!Digits(text, pos, 2, hour) || !Consume(text, pos, ':') || !Digits(text, pos, 2, minute)) {
      throw refuse();
    }
    if (Consume(text, pos, ':')) {
      if (!Digits(text, pos, 2, second)) {
        throw refuse();
      }
      if (Consume(text, pos, '.') || Consume(text, pos, ',')) {
        // Milliseconds; a finer fraction rounds up, so that "at or after" keeps its meaning.
        std::size_t digits = 0;
        bool finer = false;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          if (digits < 3) {
            millis = millis * 10 + (text[pos] - '0');
          } else {
            finer = finer || text[pos] != '0';
          }
          ++digits;
          ++pos;
        }
        if (digits == 0) {
          throw refuse();
        }
        for (; digits < 3; ++digits) {
          millis *= 10;
        }
        millis += finer ? 1 : 0;
      }
    }
    // Hour 24 and second 60 are refused.
    if (hour > 23 || minute > 59 || second > 59) {
      throw refuse();
    }
    // Z or z leaves the offset at zero.
    if (Consume(text, pos, 'Z') || Consume(text, pos, 'z')) {
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      const int sign = text[pos++] == '-' ? -1 : 1;
      int offset_hours = 0;
      int offset_minutes = 0;
      if (!Digits(text, pos, 2, offset_hours)) {
        throw refuse();
      }
      // After a colon two minute digits are required. Without one, minutes are read only if text
      // remains, so "+02" and "+0230" both pass while "+02x" is refused.
      if (Consume(text, pos, ':') ? !Digits(text, pos, 2, offset_minutes)
                                  : pos < text.size() && !Digits(text, pos, 2, offset_minutes)) {
        throw refuse();
      }
      if (offset_hours > 23 || offset_minutes > 59) {
        throw refuse();
      }
      // The offset is subtracted below, so +02:00 moves the time two hours earlier in UTC.
      offset = sign * (std::chrono::hours(offset_hours) + std::chrono::minutes(offset_minutes));
    }
    // Any trailing character after the time and offset is refused.
    if (pos != text.size()) {
      throw refuse();
    }
  }
  const auto utc = std::chrono::sys_days(date) + std::chrono::hours(hour) +
                   std::chrono::minutes(minute) + std::chrono::seconds(second) +
                   std::chrono::milliseconds(millis) - offset;
  const auto utc_day = std::chrono::floor<std::chrono::days>(utc);
  const std::chrono::year_month_day utc_date{utc_day};
  const std::chrono::hh_mm_ss time{utc - utc_day};
  // The input year has four digits, but an offset can push it out of range: 0000-01-01T00:00+01:00
  // lands in year -1 and is refused.
  if (static_cast<int>(utc_date.year()) < 0 || static_cast<int>(utc_date.year()) > 9999) {
    throw refuse();
  }
  // The formatted result is 24 characters, within 32 with the terminator.
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(utc_date.year()), static_cast<unsigned>(utc_date.month()),
                static_cast<unsigned>(utc_date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return out;
}

void ReadAuditTrail(Session& session, const AuditFilter& filter,
                    const std::function<void(const AuditRecord&)>& visit) {
  // Version 0 means no directory yet; versions 1 and 2 predate the audit tables.
  if (const int version = SchemaVersion(session); version < 3) {
    throw StoreError(version == 0
                         ? "The store holds no directory yet, so there is no audit trail to show."
                         : "The store was made by an older version of this server and keeps no "
                           "audit trail yet; it gets one when the server next starts on it.");
  }
  std::string sql =
      "SELECT c.ID, c.COMMITTED_AT, c.USERNAME, c.ADDRESS, a.KIND, a.TABLE_NAME, a.ROW_KEY,"
      " a.FIELDS FROM TOVRA_AUDIT_COMMIT c JOIN TOVRA_AUDIT_CHANGE a ON a.COMMIT_ID = c.ID";
  std::vector<Value> params;
  // Adds WHERE before the first condition and AND before the rest, pushing each value in
  // placeholder order.
  const auto where = [&](std::string_view condition, std::string value) {
    sql += params.empty() ? " WHERE " : " AND ";
    sql += condition;
    params.emplace_back(std::move(value));
  };
  if (!filter.since.empty()) {
    where("c.COMMITTED_AT >= ?", filter.since);
  }
  if (!filter.user.empty()) {
    where("c.USERNAME = ?", filter.user);
  }
  if (!filter.table.empty()) {
    // Tables are recorded by their names in capitals.
    std::string table = filter.table;
    // Only ASCII letters are upper-cased.
    for (char& c : table) {
      c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    where("a.TABLE_NAME = ?", std::move(table));
  }
  // Commit then sequence order keeps each commit's changes together in the order they were
  // written.
  sql += " ORDER BY c.ID, a.SEQ";
  // One record is reused for every row, so `visit` must copy anything it keeps past the call.
  AuditRecord record;
  session.QueryEach(sql, params, [&](Row& row) {
    // An ID returned as text is parsed with stoll, which throws if the text is not a number.
    record.commit = std::holds_alternative<std::int64_t>(row.at(0)) ? std::get<std::int64_t>(row[0])
                                                                    : std::stoll(TextOf(row[0]));
    record.committed_at = TextOf(row.at(1));
    record.user = TextOf(row.at(2));
    record.address = TextOf(row.at(3));
    record.kind = TextOf(row.at(4));
    record.table = TextOf(row.at(5));
    record.key = TextOf(row.at(6));
    record.fields = TextOf(row.at(7));
    visit(record);
    return true;
  });
}

std::string FormatAuditRecord(const AuditRecord& record) {
  // A missing address prints as "an unknown address"; an empty table name is left out of the line.
  std::string line = record.committed_at + " commit " + std::to_string(record.commit) + " by " +
                     record.user + " from " +
                     (record.address.empty() ? std::string("an unknown address") : record.address) +
                     ": " + record.kind;
  if (!record.table.empty()) {
    line += " " + record.table;
  }
  line += " " + record.key;
  if (!record.fields.empty()) {
    line += " " + record.fields;
  }
  // npos means no clipping; LogSafe is applied to the whole line.
  return support::LogSafe(line, std::string::npos);
}

std::size_t PrintAuditTrail(Store& store, const AuditFilter& filter, std::ostream& out) {
  // Opens its own maintenance session rather than taking a client's, and returns the number of
  // lines written.
  auto session = store.OpenMaintenanceSession();
  std::size_t lines = 0;
  ReadAuditTrail(*session, filter, [&](const AuditRecord& record) {
    out << FormatAuditRecord(record) << '\n';
    ++lines;
  });
  out.flush();
  return lines;
}

}  // namespace tovra::umserver::store
