/*
 * Keeps, per row id, the one pending change (insert, modify or delete) the provider has not yet
 * accepted, with a sequence number from next_seq_ giving the order changes were first made.
 * Recording merges repeated changes to a row into one entry; BuildDelta joins the entries with the
 * current rows into a Delta in that order; Settle drops what the provider applied and marks what
 * it refused; Undo and UndoAll put rows back from the kept originals. A deleted row is owned by
 * its entry until it is undone or settled.
 */
#include "dataset/change_log.h"

#include <algorithm>
#include <utility>

namespace tovra::dataset {

// A row with no entry, including one whose change was settled, counts as unmodified.
UpdateStatus ChangeLog::StatusOf(std::uint64_t id) const {
  auto it = entries_.find(id);
  if (it == entries_.end())
    return UpdateStatus::Unmodified;
  switch (it->second.kind) {
    case UpdateKind::Insert:
      return UpdateStatus::Inserted;
    case UpdateKind::Modify:
      return UpdateStatus::Modified;
    case UpdateKind::Delete:
      break;
  }
  return UpdateStatus::Deleted;
}

// The deleted row is copied into a new unique_ptr so each log owns its own, and next_seq_ is
// carried over so later records still sort after the copied ones.
ChangeLog ChangeLog::Copy() const {
  ChangeLog copy;
  copy.next_seq_ = next_seq_;
  copy.entries_.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) {
    Entry& e = copy.entries_[id];
    e.kind = entry.kind;
    e.seq = entry.seq;
    e.original = entry.original;
    e.refusal = entry.refusal;
    if (entry.deleted)
      e.deleted = std::make_unique<StoredRow>(*entry.deleted);
  }
  return copy;
}

// Any earlier entry for the id is replaced, and the insert gets a fresh sequence number.
void ChangeLog::RecordInsert(std::uint64_t id) {
  Entry entry;
  entry.kind = UpdateKind::Insert;
  entry.seq = next_seq_++;
  entries_[id] = std::move(entry);
}

// row.values must already hold the edited values: a row read as A, edited to B (original A) and
// back to A matches its original and loses its entry.
void ChangeLog::RecordEdit(const StoredRow& row, std::vector<Value> before) {
  auto it = entries_.find(row.id);
  if (it == entries_.end()) {
    Entry entry;
    entry.kind = UpdateKind::Modify;
    entry.seq = next_seq_++;
    entry.original = std::move(before);
    entries_.emplace(row.id, std::move(entry));
  } else if (it->second.kind == UpdateKind::Modify && it->second.original == row.values) {
    // Edited back to what the provider delivered: nothing left to send.
    entries_.erase(it);
  }
  // An inserted row stays one insert with its latest values; a modified row keeps the
  // original values it was first read with.
}

// For a row edited before, original stays the values first read, not the edited ones, so undo and
// the delta restore and report what the provider delivered.
void ChangeLog::RecordDelete(std::unique_ptr<StoredRow> row) {
  const std::uint64_t id = row->id;
  auto it = entries_.find(id);
  if (it == entries_.end()) {
    Entry entry;
    entry.kind = UpdateKind::Delete;
    entry.seq = next_seq_++;
    entry.original = row->values;
    entry.deleted = std::move(row);
    entries_.emplace(id, std::move(entry));
  } else if (it->second.kind == UpdateKind::Insert) {
    entries_.erase(it);  // inserted and deleted again: the provider never hears of it
  } else {
    it->second.kind = UpdateKind::Delete;  // keeps the original of the earlier edit
    it->second.deleted = std::move(row);
  }
}

// Inserts and modifies come from rows still in the list, with their current values; deletes come
// from the entries, which hold the removed rows; a row equal to skip is left out even with an
// entry. A modify marks each changed field: original {1, "x"} against new {1, "y"} gives {false,
// true}.
Delta ChangeLog::BuildDelta(const std::vector<FieldDef>& fields, const RowList& rows,
                            const StoredRow* skip) const {
  Delta delta;
  delta.fields = fields;
  std::vector<std::pair<std::uint64_t, DeltaRow>> out;
  out.reserve(entries_.size());
  if (!entries_.empty()) {
    for (const auto& r : rows) {
      if (r.get() == skip)
        continue;
      auto it = entries_.find(r->id);
      if (it == entries_.end())
        continue;
      DeltaRow row;
      row.row_id = r->id;
      row.kind = it->second.kind;
      row.new_values = r->values;
      if (row.kind == UpdateKind::Modify) {
        row.original = it->second.original;
        row.changed.resize(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i)
          row.changed[i] = !(row.original[i] == row.new_values[i]);
      }
      out.emplace_back(it->second.seq, std::move(row));
    }
    for (const auto& [id, entry] : entries_) {
      if (entry.kind != UpdateKind::Delete)
        continue;
      DeltaRow row;
      row.row_id = id;
      row.kind = UpdateKind::Delete;
      row.original = entry.original;
      out.emplace_back(entry.seq, std::move(row));
    }
  }
  // Sorting by sequence sends changes in the order they were first made.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  delta.rows.reserve(out.size());
  for (auto& [seq, row] : out)
    delta.rows.push_back(std::move(row));
  return delta;
}

// Every refused or skipped id must have been sent, or PacketError is thrown before any entry is
// touched. Then each sent row is erased when applied, keeps its entry with the reason when
// refused, and keeps it unchanged when skipped.
std::unordered_map<std::uint64_t, std::string> ChangeLog::Settle(const Delta& sent,
                                                                 const ReconcileAnswer& answer) {
  std::unordered_map<std::uint64_t, bool> was_sent;
  for (const DeltaRow& row : sent.rows)
    was_sent[row.row_id] = true;
  std::unordered_map<std::uint64_t, std::string> refused;
  std::unordered_map<std::uint64_t, bool> not_applied;
  for (const RefusedRow& r : answer.refused) {
    if (!was_sent.count(r.row_id))
      throw PacketError("The provider refused a row it was not sent");
    refused[r.row_id] = r.reason;
  }
  for (std::uint64_t id : answer.not_applied) {
    if (!was_sent.count(id))
      throw PacketError("The provider skipped a row it was not sent");
    not_applied[id] = true;
  }
  for (const DeltaRow& row : sent.rows) {
    auto it = entries_.find(row.row_id);
    if (it == entries_.end())
      continue;
    if (auto r = refused.find(row.row_id); r != refused.end()) {
      it->second.refusal = r->second;
    } else if (!not_applied.count(row.row_id)) {
      entries_.erase(it);
    }
  }
  return refused;
}

// A deleted row returns with its original values before the first row with a larger id: with ids
// 1, 3, 7 a deleted 5 lands between 3 and 7.
void ChangeLog::UndoEntry(std::uint64_t id, Entry& entry, RowList& rows) {
  auto find = [&](std::uint64_t wanted) {
    return std::find_if(rows.begin(), rows.end(), [&](const auto& p) { return p->id == wanted; });
  };
  switch (entry.kind) {
    case UpdateKind::Insert: {
      auto it = find(id);
      if (it != rows.end())
        rows.erase(it);
      break;
    }
    case UpdateKind::Modify: {
      auto it = find(id);
      if (it != rows.end())
        (*it)->values = entry.original;
      break;
    }
    case UpdateKind::Delete: {
      std::unique_ptr<StoredRow> r = std::move(entry.deleted);
      r->values = entry.original;
      // Back near where it was: before the first row that came after it.
      auto at = std::find_if(rows.begin(), rows.end(), [&](const auto& p) { return p->id > id; });
      rows.insert(at, std::move(r));
      break;
    }
  }
}

bool ChangeLog::Undo(std::uint64_t id, RowList& rows) {
  auto it = entries_.find(id);
  if (it == entries_.end())
    return false;
  UndoEntry(id, it->second, rows);
  entries_.erase(it);
  return true;
}

void ChangeLog::UndoAll(RowList& rows) {
  for (auto& [id, entry] : entries_)
    UndoEntry(id, entry, rows);
  // Cleared only after every entry has been undone, since UndoEntry reads the entries.
  entries_.clear();
}

// Empty when nothing was refused; otherwise it starts with a space so it can follow another
// message, lists reasons in sequence order and shows at most five: seven refusals give five
// reasons and "and 2 more".
std::string ChangeLog::RefusalSummary() const {
  std::vector<std::pair<std::uint64_t, const std::string*>> reasons;
  for (const auto& [id, entry] : entries_) {
    if (!entry.refusal.empty())
      reasons.emplace_back(entry.seq, &entry.refusal);
  }
  if (reasons.empty())
    return {};
  std::sort(reasons.begin(), reasons.end());
  std::string message = " The server refused " + std::to_string(reasons.size()) +
                        (reasons.size() == 1 ? " row: " : " rows: ");
  constexpr std::size_t kShown = 5;
  for (std::size_t i = 0; i < reasons.size() && i < kShown; ++i) {
    if (i)
      message += "; ";
    message += *reasons[i].second;
  }
  if (reasons.size() > kShown)
    message += "; and " + std::to_string(reasons.size() - kShown) + " more";
  return message;
}

}  // namespace tovra::dataset
