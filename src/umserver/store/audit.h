#pragma once

// The audit trail of committed changes: who committed, when, from which address, and each
// row and account the commit changed. A session notes its changes as it makes them
// (Session::NoteChange) and Session::Commit writes them in the same transaction, so the
// trail holds exactly what was committed.
//
// Two tables: TOVRA_AUDIT_COMMIT (ID, COMMITTED_AT, USERNAME, ADDRESS), one row per commit,
// and TOVRA_AUDIT_CHANGE (COMMIT_ID, SEQ, KIND, TABLE_NAME, ROW_KEY, FIELDS), one row per
// change. Times are UTC in ISO 8601 with milliseconds ("2024-05-01T12:34:56.789Z") and are
// set by the database. On PostgreSQL the database also sets USERNAME (the session's login)
// and administrators may add to the trail but neither change nor remove it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "umserver/store/store.h"

namespace tovra::umserver::store {

// "insert", "modify", "delete", "account-created", "password-changed", "account-disabled".
std::string_view AuditKindName(AuditKind kind);

// Builds the fields of an AuditEntry: a JSON object in the order the fields are added.
class AuditFields {
 public:
  // "field": value (an inserted row's new value or a removed row's old one).
  void Add(std::string_view field, const Value& value);
  // "field": [old, new].
  void Add(std::string_view field, const Value& old_value, const Value& new_value);
  // The object; the builder is empty afterwards.
  std::string Take();

 private:
  void Name(std::string_view field);
  std::string json_;
};

// Writes `entries` as one commit of the session's account from `client_address` (empty:
// unknown), inside the session's open transaction. Takes the entries' texts.
void WriteAuditEntries(Session& session, std::string_view client_address,
                       std::vector<AuditEntry>& entries);

// Which part of the trail to read; an empty member lets everything through.
struct AuditFilter {
  std::string since;  // as NormaliseAuditTime gives it: commits at this time or later
  std::string user;   // the committing account, exactly
  std::string table;  // the table written, without regard to letter case
};

// One change of the trail with its commit.
struct AuditRecord {
  std::int64_t commit = 0;
  std::string committed_at;
  std::string user;
  std::string address;  // empty: unknown
  std::string kind;
  std::string table;  // empty for account events
  std::string key;
  std::string fields;  // empty for account events
};

// A date ("2024-05-01") or date-time ("2024-05-01T12:00", "2024-05-01 12:00:30.5",
// optionally ending in "Z" or an offset such as "+02:00"; without either it is UTC) as the
// trail writes its times, for AuditFilter::since. Throws StoreError saying what is wrong.
std::string NormaliseAuditTime(std::string_view text);

// The trail's changes that `filter` lets through, oldest commit first and in the order each
// commit made them. Throws StoreError when the store has no trail (it was made by an older
// version and not yet upgraded, or holds no directory at all).
void ReadAuditTrail(Session& session, const AuditFilter& filter,
                    const std::function<void(const AuditRecord&)>& visit);

// One readable line, without its end:
//   2024-05-01T12:34:56.789Z commit 17 by admin from 127.0.0.1: modify USERS 2
//   {"NAME":["Bob","Robert"]} 2024-05-01T12:34:56.789Z commit 17 by admin from 127.0.0.1:
//   account-created dave
// Nothing in it can end the line or reach a terminal as a control character.
std::string FormatAuditRecord(const AuditRecord& record);

// Writes the lines of the trail that `filter` lets through to `out`, reading it as the
// store's maintenance account; returns how many.
std::size_t PrintAuditTrail(Store& store, const AuditFilter& filter, std::ostream& out);

}  // namespace tovra::umserver::store
