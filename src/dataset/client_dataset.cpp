/*
 * Implements a client-side dataset. It loads rows from a provider connection into records_ in
 * natural order and keeps view_, a list of pointers filtered by the filter and sorted by the index
 * fields. Rows are edited through buffer_ in the Edit and Insert states, every posted change goes
 * into a ChangeLog, and the log is sent as a delta whose answer settles it. Each Record's view_pos
 * mirrors its index in view_ (-1 when hidden), and cursor_ indexes view_, so every step that adds,
 * removes or moves rows renumbers view_pos before calling Notify, which hands DataChange lists to
 * the attached DataSources. Locate indexes hold raw record pointers; Post and Delete keep them
 * current, and every step that replaces rows wholesale clears them.
 */
#include "dataset/client_dataset.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dataset/value_text.h"

namespace tovra::dataset {

namespace {

// ReadField returns this by reference when there is no current row, so it has to outlive every
// call.
const Value kNull{};

// Only spaces are stripped from either end; tabs and other whitespace stay part of the name.
std::string_view TrimName(std::string_view s) {
  while (!s.empty() && s.front() == ' ')
    s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ')
    s.remove_suffix(1);
  return s;
}

// Ascending order of two values of one field; null sorts first.
int CompareValues(const Value& a, const Value& b) {
  // Nulls are settled first because the typed reads below assume both values hold the same
  // alternative.
  const bool an = IsNull(a), bn = IsNull(b);
  if (an || bn)
    return an == bn ? 0 : (an ? -1 : 1);
  if (const auto* x = std::get_if<std::int64_t>(&a)) {
    // std::get throws std::bad_variant_access if b holds another alternative, so callers must
    // compare values of one field.
    const auto y = std::get<std::int64_t>(b);
    return *x < y ? -1 : (*x > y ? 1 : 0);
  }
  if (const auto* x = std::get_if<double>(&a)) {
    // NaN sorts after every number, so the order stays strict and weak.
    const double y = std::get<double>(b);
    // Example: NaN against 1.0 gives 1, 1.0 against NaN gives -1, and two NaNs give 0.
    const bool xn = std::isnan(*x), yn = std::isnan(y);
    if (xn || yn)
      return xn == yn ? 0 : (xn ? 1 : -1);
    return *x < y ? -1 : (*x > y ? 1 : 0);
  }
  if (const auto* x = std::get_if<bool>(&a)) {
    const auto y = std::get<bool>(b);
    // false sorts before true.
    return *x == y ? 0 : (*x ? 1 : -1);
  }
  // Byte-wise comparison with no locale or case folding; the result is clamped to -1, 0 or 1 like
  // the other branches.
  const int c = std::get<std::string>(a).compare(std::get<std::string>(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Appends a hashable form of `v`; case-insensitive keys fold letters (FoldCase).
void AppendKey(std::string& key, const Value& v, bool fold_case) {
  // Every value starts with its variant index as a tag, so values of different types never share a
  // key; an alternative not handled below, such as null, adds only this tag.
  key.push_back(static_cast<char>('0' + v.index()));
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    // The integer's raw bytes in machine order; these keys live only in the in-memory buckets of a
    // LocateIndex.
    char buf[sizeof *i];
    std::memcpy(buf, i, sizeof buf);
    key.append(buf, sizeof buf);
  } else if (const auto* d = std::get_if<double>(&v)) {
    // NaN is not equal to 0.0, so it keeps its own bits, and NaNs with different bit patterns give
    // different keys.
    const double x = *d == 0.0 ? 0.0 : *d;  // -0 and 0 are one key
    char buf[sizeof x];
    std::memcpy(buf, &x, sizeof buf);
    key.append(buf, sizeof buf);
  } else if (const auto* b = std::get_if<bool>(&v)) {
    key.push_back(*b ? '1' : '0');
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    // The folded copy is made only for case-insensitive keys; text then refers to either the copy
    // or the original.
    const std::string folded = fold_case ? FoldCase(*s) : std::string();
    const std::string& text = fold_case ? folded : *s;
    // An 8-byte length prefix keeps field boundaries unambiguous: "ab" then "c" and "a" then "bc"
    // give different keys.
    const auto n = static_cast<std::uint64_t>(text.size());
    char buf[sizeof n];
    std::memcpy(buf, &n, sizeof buf);
    key.append(buf, sizeof buf);
    key.append(text);
  }
}

// The one error thrown by every operation that needs an open dataset.
DataSetError ClosedError() {
  return DataSetError("Cannot perform this operation on a closed dataset");
}

}  // namespace

// A hash index over one field list and case mode: buckets maps an AppendKey key to every record
// holding those values, in the order they were added. The records are owned by records_, so the
// index must be updated or cleared whenever a record is destroyed, replaced or changes a keyed
// value.
struct ClientDataSet::LocateIndex {
  std::vector<std::size_t> fields;
  bool fold_case = false;
  std::unordered_map<std::string, std::vector<Record*>> buckets;

  std::string KeyOf(const std::vector<Value>& values) const {
    std::string key;
    for (std::size_t f : fields)
      AppendKey(key, values[f], fold_case);
    return key;
  }
  void Add(Record* r) { buckets[KeyOf(r->values)].push_back(r); }
  // The key is recomputed from the record's current values, so this must run before those values
  // change; Post removes, assigns, then adds.
  void Remove(Record* r) {
    auto it = buckets.find(KeyOf(r->values));
    if (it == buckets.end())
      return;
    auto& rows = it->second;
    rows.erase(std::remove(rows.begin(), rows.end(), r), rows.end());
    // An emptied bucket is erased so that a lookup miss yields nullptr in LocateCandidates rather
    // than an empty list.
    if (rows.empty())
      buckets.erase(it);
  }
};

void ClientDataSet::ClearLocateIndexes() {
  // The indexes are built again on demand by the next Locate or FindRows.
  locate_indexes_.clear();
}

// ---------------------------------------------------------------------------------------
// Fields, opening and closing

ClientDataSet::ClientDataSet() = default;

ClientDataSet::~ClientDataSet() {
  // Clearing each source's back pointer lets a DataSource outlive the dataset; its later
  // SetDataSet then finds null and leaves the freed list alone.
  for (DataSource* s : sources_)
    s->dataset_ = nullptr;
}

Field& ClientDataSet::AddField(FieldDef def) {
  // Fields are declared only while closed. persistent_fields_ counts them; LoadFromPacket maps
  // these by name instead of creating fields from the packet, and Reset trims fields_ back to this
  // count.
  if (Active())
    throw DataSetError("Fields can only be declared while the dataset is closed");
  if (def.name.empty())
    throw DataSetError("A field needs a name");
  // FindField compares with SameFieldName, so any name it treats as equal counts as a duplicate.
  if (FindField(def.name))
    throw DataSetError("Field '" + def.name + "' exists already");
  const int index = static_cast<int>(fields_.size());
  fields_.push_back(std::unique_ptr<Field>(new Field(this, std::move(def), index)));
  persistent_fields_ = fields_.size();
  return *fields_.back();
}

Field& ClientDataSet::Fields(int index) {
  // Out-of-range indexes throw instead of reading past the vector.
  if (index < 0 || static_cast<std::size_t>(index) >= fields_.size()) {
    throw DataSetError("Field index " + std::to_string(index) + " out of range");
  }
  return *fields_[static_cast<std::size_t>(index)];
}

Field* ClientDataSet::FindField(std::string_view name) const {
  for (const auto& f : fields_) {
    if (SameFieldName(f->FieldName(), name))
      return f.get();
  }
  return nullptr;
}

Field& ClientDataSet::FieldByName(std::string_view name) const {
  if (Field* f = FindField(name))
    return *f;
  throw DataSetError("Field '" + std::string(name) + "' not found");
}

void ClientDataSet::SetActive(bool active) {
  if (active) {
    Open();
  } else {
    Close();
  }
}

void ClientDataSet::Open() {
  // Opening an open dataset does nothing; otherwise the rows are fetched with the current
  // parameters.
  if (Active())
    return;
  if (!remote_server_)
    throw DataSetError("The dataset has no provider connection");
  if (provider_name_.empty())
    throw DataSetError("The dataset has no provider name");
  DataPacket packet = DecodePacket(remote_server_->GetRecords(provider_name_, params_.ToParams()));
  LoadFromPacket(std::move(packet));
}

void ClientDataSet::LoadFromPacket(DataPacket packet) {
  // Close drops the fields a previous packet added, since Reset resizes fields_ to
  // persistent_fields_. With declared fields, each must appear in the packet with the same type or
  // this throws and the dataset stays closed; with none declared, every packet field becomes a
  // field at its packet index.
  Close();
  // Which packet column feeds each field of the dataset.
  std::vector<std::size_t> columns;
  if (persistent_fields_ > 0) {
    for (const auto& f : fields_) {
      auto it = std::find_if(packet.fields.begin(), packet.fields.end(), [&](const FieldDef& d) {
        return SameFieldName(d.name, f->FieldName());
      });
      if (it == packet.fields.end()) {
        throw DataSetError("Field '" + f->FieldName() + "' not found in the data of provider '" +
                           provider_name_ + "'");
      }
      if (it->type != f->DataType()) {
        throw DataSetError("Type mismatch for field '" + f->FieldName() + "': declared " +
                           std::string(FieldTypeName(f->DataType())) + ", delivered " +
                           std::string(FieldTypeName(it->type)));
      }
      // Example: declared fields B and A over packet columns A, B, C give columns {1, 0}.
      columns.push_back(static_cast<std::size_t>(it - packet.fields.begin()));
    }
  } else {
    for (std::size_t i = 0; i < packet.fields.size(); ++i) {
      fields_.push_back(
          std::unique_ptr<Field>(new Field(this, packet.fields[i], static_cast<int>(i))));
      columns.push_back(i);
    }
  }
  records_ = RecordsFrom(packet, columns);
  StartBrowsing();
  // RebuildView set bof_ only for an empty view; a freshly loaded dataset always starts at its
  // beginning.
  bof_ = true;
  Notify({{DataChange::Kind::DataReset}, {DataChange::Kind::StateChanged, nullptr, cursor_}});
}

RowList ClientDataSet::RecordsFrom(DataPacket& packet, const std::vector<std::size_t>& columns) {
  // Rows whose columns are the fields in order are taken whole.
  bool identity = columns.size() == packet.fields.size();
  for (std::size_t i = 0; identity && i < columns.size(); ++i)
    identity = columns[i] == i;
  RowList records;
  records.reserve(packet.rows.size());
  for (auto& row : packet.rows) {
    auto r = std::make_unique<Record>();
    // Every row gets a fresh id from next_id_; the ChangeLog and the provider's answer identify
    // rows by it.
    r->id = next_id_++;
    if (identity) {
      // Values are moved out of the packet, so the packet's rows are emptied afterwards.
      r->values = std::move(row);
    } else {
      r->values.reserve(columns.size());
      for (std::size_t c : columns)
        r->values.push_back(std::move(row[c]));
    }
    records.push_back(std::move(r));
  }
  return records;
}

void ClientDataSet::StartBrowsing() {
  state_ = DataSetState::Browse;
  // A bind failure (an active filter naming a missing field, or an unknown index field) resets the
  // dataset to inactive and rethrows, so it never stays open with unresolved fields.
  try {
    BindFilterAndIndex();
  } catch (...) {
    Reset();
    throw;
  }
  // With no row to keep, the cursor starts on the first visible row, or -1 when the view is empty.
  RebuildView(nullptr, 0);
}

void ClientDataSet::CreateDataSet() {
  // An empty dataset over the declared fields, opened without a provider; Close has already
  // trimmed fields_ back to the declared ones.
  Close();
  if (fields_.empty())
    throw DataSetError("The dataset has no fields");
  StartBrowsing();
  Notify({{DataChange::Kind::DataReset}, {DataChange::Kind::StateChanged, nullptr, cursor_}});
}

void ClientDataSet::Close() {
  // Closing a closed dataset sends nothing.
  if (!Active())
    return;
  Reset();
  Notify({{DataChange::Kind::DataReset}, {DataChange::Kind::StateChanged}});
}

void ClientDataSet::Reset() {
  // Unsent changes in the log are lost here, as are fields added from a packet; filter text,
  // filtered_ and index names stay for the next open.
  records_.clear();
  view_.clear();
  log_.Clear();
  ClearLocateIndexes();
  buffer_.clear();
  inserting_ = nullptr;
  modified_ = false;
  cursor_ = -1;
  eof_ = bof_ = true;
  filter_bound_ = false;
  fields_.resize(persistent_fields_);
  state_ = DataSetState::Inactive;
}

void ClientDataSet::BindFilterAndIndex() {
  // filter_bound_ stays false until binding succeeds, and Visible ignores an unbound filter.
  filter_bound_ = false;
  try {
    BindFilter(filter_);
  } catch (const DataSetError&) {
    // A filter that is not switched on may name fields this data lacks; it is checked
    // again when it is switched on.
    if (filtered_)
      throw;
  }
  // ParseFieldList throws through FieldByName for an unknown index field name.
  index_fields_ = ParseFieldList(index_field_names_);
}

void ClientDataSet::BindFilter(FilterExpression& expression) {
  // Names are resolved through FindField to a field index and type; an unknown name yields
  // nullopt, and the expression decides what to do with it.
  expression.Bind([this](std::string_view name) -> std::optional<FilterExpression::FieldInfo> {
    if (Field* f = FindField(name)) {
      return FilterExpression::FieldInfo{static_cast<std::size_t>(f->Index()), f->DataType()};
    }
    return std::nullopt;
  });
  // Only binding filter_ itself marks it bound and records which fields it reads for
  // ViewDependsOn; SetFilter binds a candidate first just to validate it.
  if (&expression == &filter_) {
    filter_bound_ = true;
    filter_fields_.assign(fields_.size(), false);
    for (std::size_t i : filter_.FieldsUsed())
      filter_fields_[i] = true;
  }
}

std::vector<std::size_t> ClientDataSet::ParseFieldList(std::string_view names) const {
  // Names are separated by ';' and trimmed, and empty entries are skipped; duplicates are kept.
  // Example: " A ; ;B" gives the indexes of A and B.
  std::vector<std::size_t> out;
  while (!names.empty()) {
    const std::size_t semi = names.find(';');
    const std::string_view name = TrimName(names.substr(0, semi));
    if (!name.empty())
      out.push_back(static_cast<std::size_t>(FieldByName(name).Index()));
    if (semi == std::string_view::npos)
      break;
    names.remove_prefix(semi + 1);
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// View, order and filter

bool ClientDataSet::Visible(const Record& r) const {
  // The row being inserted is always shown, so the cursor stays on it until Post places it.
  if (&r == inserting_ || !filtered_ || !filter_bound_)
    return true;
  return filter_.Evaluate(r.values);
}

bool ClientDataSet::IndexLess(const Record& a, const Record& b) const {
  // Lexicographic over the index fields; equal keys give false, so a stable sort keeps them in
  // natural order.
  for (std::size_t f : index_fields_) {
    const int c = CompareValues(a.values[f], b.values[f]);
    if (c != 0)
      return c < 0;
  }
  return false;
}

// A full rebuild. The cursor goes to keep when it is still visible, else fallback clamped to the
// view. Example: fallback 7 with 5 visible rows gives cursor 4, and an empty view gives -1.
void ClientDataSet::RebuildView(const Record* keep, int fallback) {
  view_.clear();
  for (auto& r : records_) {
    r->view_pos = -1;
    if (Visible(*r))
      view_.push_back(r.get());
  }
  if (!index_fields_.empty()) {
    const auto less = [this](const Record* a, const Record* b) { return IndexLess(*a, *b); };
    // Rows usually come from the provider in the order asked for (by ID): one pass shows it.
    if (!std::is_sorted(view_.begin(), view_.end(), less))
      std::stable_sort(view_.begin(), view_.end(), less);
  }
  for (std::size_t i = 0; i < view_.size(); ++i)
    view_[i]->view_pos = static_cast<int>(i);
  const int size = static_cast<int>(view_.size());
  if (keep && keep->view_pos >= 0) {
    cursor_ = keep->view_pos;
  } else {
    cursor_ = size == 0 ? -1 : std::clamp(fallback, 0, size - 1);
  }
  // eof_ and bof_ are both true only for an empty view.
  eof_ = bof_ = size == 0;
}

// Moves one row to its place without a full rebuild and returns its new view position, or -1 when
// the filter now hides it.
int ClientDataSet::PlaceRow(Record* r) {
  const auto renumber = [this](int from) {
    for (std::size_t i = static_cast<std::size_t>(std::max(from, 0)); i < view_.size(); ++i)
      view_[i]->view_pos = static_cast<int>(i);
  };
  const int old_pos = r->view_pos;
  if (old_pos >= 0) {
    // Taking the row out first leaves the rest of the view sorted, which the binary searches below
    // need.
    view_.erase(view_.begin() + old_pos);
    renumber(old_pos);
  }
  r->view_pos = -1;
  if (!Visible(*r))
    return -1;

  // The row's place in the natural order, for the rows it is not ordered against; looked
  // for only when needed (a natural order, or ties), as it costs a pass over all rows.
  const auto natural_of = [this](const Record* row) {
    std::size_t natural = 0;
    while (natural < records_.size() && records_[natural].get() != row)
      ++natural;
    return natural;
  };

  std::size_t at = 0;
  if (index_fields_.empty()) {
    // After the nearest row before it in the natural order that is shown.
    for (std::size_t i = natural_of(r); i-- > 0;) {
      if (records_[i]->view_pos >= 0) {
        at = static_cast<std::size_t>(records_[i]->view_pos) + 1;
        break;
      }
    }
  } else {
    const auto less = [this](const Record* a, const Record* b) { return IndexLess(*a, *b); };
    // lo and hi bound the run of rows whose index keys equal r's.
    const auto lo = std::lower_bound(view_.begin(), view_.end(), r, less);
    const auto hi = std::upper_bound(lo, view_.end(), r, less);
    at = static_cast<std::size_t>(lo - view_.begin());
    if (lo != hi) {
      // Equal keys keep the natural order, as the stable sort of a rebuild has it.
      std::unordered_map<const Record*, std::size_t> rank;
      for (auto it = lo; it != hi; ++it)
        rank.emplace(*it, 0);
      for (std::size_t i = 0; i < records_.size(); ++i) {
        if (auto found = rank.find(records_[i].get()); found != rank.end())
          found->second = i;
      }
      const std::size_t natural = natural_of(r);
      for (auto it = lo; it != hi && rank[*it] < natural; ++it)
        ++at;
    }
  }
  view_.insert(view_.begin() + static_cast<std::ptrdiff_t>(at), r);
  // Only rows from the insertion point on changed their positions.
  renumber(static_cast<int>(at));
  return static_cast<int>(at);
}

bool ClientDataSet::ViewDependsOn(const std::vector<bool>& changed) const {
  // changed has one entry per field; the view can change only when an index field or, with the
  // filter on, a field the filter reads was changed.
  for (std::size_t f : index_fields_) {
    if (changed[f])
      return true;
  }
  if (filtered_) {
    for (std::size_t i = 0; i < changed.size() && i < filter_fields_.size(); ++i) {
      if (changed[i] && filter_fields_[i])
        return true;
    }
  }
  return false;
}

void ClientDataSet::SetFilter(std::string text) {
  // Parse errors are thrown before anything changes, and when active the candidate is bound first,
  // so a filter naming a missing field leaves the old filter in place.
  FilterExpression expression = FilterExpression::Parse(text);
  if (Active()) {
    // Posts or cancels a pending edit before the view may change.
    CheckBrowseMode();
    BindFilter(expression);
  }
  filter_ = std::move(expression);
  filter_text_ = std::move(text);
  if (!Active())
    return;
  BindFilter(filter_);
  if (filtered_) {
    // The current row stays current if the new filter shows it; otherwise the cursor goes to the
    // first row.
    RebuildView(Current(), 0);
    Notify({{DataChange::Kind::DataReset}});
  }
}

void ClientDataSet::SetFiltered(bool filtered) {
  if (filtered == filtered_)
    return;
  if (Active()) {
    CheckBrowseMode();
    // Switching the filter on binds it, which throws for a missing field and leaves filtered_
    // unchanged.
    if (filtered && !filter_bound_)
      BindFilter(filter_);
  }
  filtered_ = filtered;
  if (!Active())
    return;
  RebuildView(Current(), 0);
  Notify({{DataChange::Kind::DataReset}});
}

void ClientDataSet::SetIndexFieldNames(std::string names) {
  if (Active()) {
    CheckBrowseMode();
    // The comparison is on the exact text, so " A" and "A" still cause a rebuild.
    if (names == index_field_names_)
      return;  // the view is in that order already: no sort, no reset for the views
    // Parsed before it is stored, so unknown names leave the old order and names in place.
    index_fields_ = ParseFieldList(names);
    index_field_names_ = std::move(names);
    // The current row is visible by definition, so the cursor follows it to its new position;
    // cursor_ is the fallback only for an empty view.
    RebuildView(Current(), cursor_);
    Notify({{DataChange::Kind::DataReset}});
  } else {
    index_field_names_ = std::move(names);
  }
}

// ---------------------------------------------------------------------------------------
// Navigation

void ClientDataSet::CheckActive() const {
  if (!Active())
    throw ClosedError();
}

void ClientDataSet::CheckBrowseMode() {
  CheckActive();
  // A pending edit with changes is posted, one without is canceled; a Post that throws, for
  // example on an empty required field, stops the caller's navigation.
  if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) {
    if (modified_) {
      Post();
    } else {
      Cancel();
    }
  }
}

ClientDataSet::Record* ClientDataSet::Current() const {
  // Null for any cursor outside the view, including -1.
  return cursor_ >= 0 && static_cast<std::size_t>(cursor_) < view_.size()
             ? view_[static_cast<std::size_t>(cursor_)]
             : nullptr;
}

// The caller must pass a position inside the view. Both end flags are cleared, and a notification
// goes out only when the current row actually changes.
void ClientDataSet::MoveTo(int position) {
  Record* before = Current();
  cursor_ = position;
  eof_ = bof_ = false;
  if (Current() != before)
    Notify({{DataChange::Kind::CursorMoved, nullptr, cursor_}});
}

void ClientDataSet::First() {
  CheckBrowseMode();
  Record* before = Current();
  cursor_ = view_.empty() ? -1 : 0;
  // bof_ is always set, eof_ only for an empty view.
  bof_ = true;
  eof_ = view_.empty();
  if (Current() != before)
    Notify({{DataChange::Kind::CursorMoved, nullptr, cursor_}});
}

void ClientDataSet::Last() {
  CheckBrowseMode();
  Record* before = Current();
  cursor_ = static_cast<int>(view_.size()) - 1;
  // eof_ is set even on a non-empty view, where the cursor rests on the last row.
  eof_ = true;
  bof_ = view_.empty();
  if (Current() != before)
    Notify({{DataChange::Kind::CursorMoved, nullptr, cursor_}});
}

void ClientDataSet::Next() {
  CheckBrowseMode();
  // Example: with 3 rows and cursor 2, 3 >= 3, so only eof_ is set; nothing moves and nothing is
  // notified.
  if (view_.empty() || cursor_ + 1 >= static_cast<int>(view_.size())) {
    eof_ = true;
    return;
  }
  MoveTo(cursor_ + 1);
}

void ClientDataSet::Prior() {
  CheckBrowseMode();
  if (view_.empty() || cursor_ <= 0) {
    bof_ = true;
    return;
  }
  MoveTo(cursor_ - 1);
}

void ClientDataSet::SetRecNo(int rec_no) {
  CheckBrowseMode();
  if (view_.empty())
    return;
  // Record numbers are 1-based and clamped: 0 goes to the first row, and 10 in a 3-row view goes
  // to the third.
  MoveTo(std::clamp(rec_no, 1, static_cast<int>(view_.size())) - 1);
}

const Value& ClientDataSet::ValueAt(int row, int field) const {
  // The row being edited shows its buffer, so grids see unposted values; at() throws for a bad row
  // or field index.
  if ((state_ == DataSetState::Edit || state_ == DataSetState::Insert) && row == cursor_) {
    return buffer_.at(static_cast<std::size_t>(field));
  }
  return view_.at(static_cast<std::size_t>(row))->values.at(static_cast<std::size_t>(field));
}

UpdateStatus ClientDataSet::RowStatus(int row) const {
  const Record* r = view_.at(static_cast<std::size_t>(row));
  // An unposted insert is not in the log yet, so it is reported from inserting_.
  if (r == inserting_)
    return UpdateStatus::Inserted;
  return log_.StatusOf(r->id);
}

// ---------------------------------------------------------------------------------------
// Editing

void ClientDataSet::CheckWritable() const {
  if (read_only_)
    throw DataSetError("Cannot modify a read-only dataset");
}

const Value& ClientDataSet::ReadField(const Field& field) const {
  if (!Active())
    throw ClosedError();
  const auto i = static_cast<std::size_t>(field.Index());
  // While editing, reads come from the buffer; in Browse with no current row they give the shared
  // null value.
  if (state_ == DataSetState::Edit || state_ == DataSetState::Insert)
    return buffer_[i];
  const Record* r = Current();
  return r ? r->values[i] : kNull;
}

void ClientDataSet::WriteField(Field& field, Value value) {
  CheckActive();
  if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) {
    throw DataSetError("Dataset not in edit or insert mode");
  }
  if (field.ReadOnly())
    throw DataSetError("Field '" + field.FieldName() + "' cannot be modified");
  if (!ValueFitsType(value, field.DataType())) {
    throw DataSetError("The value is not a valid " + std::string(FieldTypeName(field.DataType())) +
                       " value for field '" + field.FieldName() + "'");
  }
  // The limit counts UTF-8 characters, not bytes; a Size of 0 means no limit.
  if (field.DataType() == FieldType::String && field.Size() > 0) {
    if (const auto* s = std::get_if<std::string>(&value);
        s && Utf8Length(*s) > static_cast<std::size_t>(field.Size())) {
      throw DataSetError("Field '" + field.FieldName() + "' holds at most " +
                         std::to_string(field.Size()) + " characters");
    }
  }
  buffer_[static_cast<std::size_t>(field.Index())] = std::move(value);
  modified_ = true;
  // Passing the field lets on_data_change_ handlers tell which field changed.
  Notify({{DataChange::Kind::FieldChanged, &field, cursor_}}, &field);
}

std::unique_ptr<ClientDataSet::Record> ClientDataSet::NewRecord() {
  auto record = std::make_unique<Record>();
  record->id = next_id_++;
  // One null value per field, under a fresh id.
  record->values.assign(fields_.size(), Value{});
  return record;
}

void ClientDataSet::BeginInsert(Record* record) {
  inserting_ = record;
  // The record keeps null values until Post moves the buffer into it.
  buffer_.assign(fields_.size(), Value{});
  modified_ = false;
  eof_ = bof_ = false;
  state_ = DataSetState::Insert;
  Notify({{DataChange::Kind::RowInserted, nullptr, cursor_},
          {DataChange::Kind::CursorMoved, nullptr, cursor_},
          {DataChange::Kind::StateChanged, nullptr, cursor_}});
}

void ClientDataSet::Insert() {
  CheckBrowseMode();
  CheckWritable();
  auto record = NewRecord();
  Record* r = record.get();
  Record* current = Current();
  // The new row goes before the current one in both records_ and view_, so natural order and view
  // agree; with no current row it is added at the end.
  if (current) {
    auto at = std::find_if(records_.begin(), records_.end(),
                           [&](const auto& p) { return p.get() == current; });
    records_.insert(at, std::move(record));
    view_.insert(view_.begin() + cursor_, r);
  } else {
    records_.push_back(std::move(record));
    view_.push_back(r);
    cursor_ = static_cast<int>(view_.size()) - 1;
  }
  // Only the rows from the new one on changed their places.
  for (std::size_t i = static_cast<std::size_t>(cursor_); i < view_.size(); ++i)
    view_[i]->view_pos = static_cast<int>(i);
  BeginInsert(r);
}

void ClientDataSet::Append() {
  CheckBrowseMode();
  // Last moves the cursor, possibly notifying, before the new row goes to the end of both lists.
  Last();
  CheckWritable();
  auto record = NewRecord();
  Record* r = record.get();
  records_.push_back(std::move(record));
  view_.push_back(r);
  r->view_pos = static_cast<int>(view_.size()) - 1;
  cursor_ = r->view_pos;
  BeginInsert(r);
}

void ClientDataSet::Edit() {
  CheckActive();
  // A second Edit while editing or inserting does nothing and keeps the buffer.
  if (state_ == DataSetState::Edit || state_ == DataSetState::Insert)
    return;
  CheckWritable();
  // Editing an empty view turns into an insert.
  if (view_.empty()) {
    Insert();
    return;
  }
  buffer_ = Current()->values;
  modified_ = false;
  state_ = DataSetState::Edit;
  Notify({{DataChange::Kind::StateChanged, nullptr, cursor_}});
}

void ClientDataSet::Post() {
  CheckActive();
  if (state_ != DataSetState::Edit && state_ != DataSetState::Insert)
    return;
  for (const auto& f : fields_) {
    // The required check runs before anything changes, so a failure leaves the dataset in its edit
    // state with the buffer intact.
    if (f->Required() && IsNull(buffer_[static_cast<std::size_t>(f->Index())])) {
      throw DataSetError("Field '" + f->FieldName() + "' must have a value");
    }
  }
  Record* r = Current();
  const int position = cursor_;
  bool rebuild = false;
  if (state_ == DataSetState::Insert) {
    // In Insert the posted row is inserting_; in Edit it is the current row.
    r = inserting_;
    r->values = std::move(buffer_);
    inserting_ = nullptr;
    log_.RecordInsert(r->id);
    for (auto& index : locate_indexes_)
      index->Add(r);
    // The new row is moved only when an order or a filter could put it elsewhere.
    rebuild = !index_fields_.empty() || filtered_;
  } else {
    std::vector<bool> changed(fields_.size(), false);
    bool any = false;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      // When no field changed, nothing is logged and no index is touched, so posting an unchanged
      // edit leaves the log as it was.
      changed[i] = !(buffer_[i] == r->values[i]);
      any = any || changed[i];
    }
    if (any) {
      for (auto& index : locate_indexes_)
        index->Remove(r);
      // The values from before this edit go to RecordEdit; the ChangeLog keeps the first originals
      // and drops the entry when a row is edited back to them.
      std::vector<Value> before = std::move(r->values);
      r->values = std::move(buffer_);
      for (auto& index : locate_indexes_)
        index->Add(r);
      log_.RecordEdit(*r, std::move(before));
    }
    rebuild = any && ViewDependsOn(changed);
  }
  buffer_.clear();
  modified_ = false;
  state_ = DataSetState::Browse;
  std::vector<DataChange> changes;
  if (rebuild) {
    // The posted row may move in the order or leave the filtered view; the others keep
    // their places.
    const int from = r->view_pos;
    const int to = PlaceRow(r);
    const int size = static_cast<int>(view_.size());
    // The cursor follows the posted row; if the filter now hides it, the old cursor is clamped.
    // Example: 4 visible rows with cursor 3 and the row filtered out give 3 rows and cursor 2.
    cursor_ = to >= 0 ? to : (size == 0 ? -1 : std::clamp(cursor_, 0, size - 1));
    eof_ = bof_ = size == 0;
    // A row leaving the view is a delete for the views, a row joining it is an insert, and a row
    // staying in it is a possible move plus a change.
    if (from >= 0 && to < 0) {
      changes.push_back({DataChange::Kind::RowDeleted, nullptr, from});
    } else if (from < 0 && to >= 0) {
      changes.push_back({DataChange::Kind::RowInserted, nullptr, to});
    } else if (from >= 0) {
      if (from != to)
        changes.push_back({DataChange::Kind::RowMoved, nullptr, from, to});
      changes.push_back({DataChange::Kind::RowChanged, nullptr, to});
    }
    DescribeCursor(r, position, changes);
  } else {
    // Without a rebuild the row kept its place, and one RowChanged at that place is enough.
    changes.push_back({DataChange::Kind::RowChanged, nullptr, position});
  }
  changes.push_back({DataChange::Kind::StateChanged, nullptr, cursor_});
  Notify(changes);
}

void ClientDataSet::Cancel() {
  CheckActive();
  // Canceling an edit only drops the buffer; in Browse, Cancel does nothing.
  if (state_ == DataSetState::Edit) {
    buffer_.clear();
    modified_ = false;
    state_ = DataSetState::Browse;
    // The row shows its stored values again.
    Notify({{DataChange::Kind::RowChanged, nullptr, cursor_},
            {DataChange::Kind::StateChanged, nullptr, cursor_}});
  } else if (state_ == DataSetState::Insert) {
    // An unposted insert was never logged or indexed, so removing it from both lists undoes it
    // completely.
    Record* r = inserting_;
    const int position = r->view_pos;
    inserting_ = nullptr;
    buffer_.clear();
    modified_ = false;
    view_.erase(view_.begin() + position);
    records_.erase(std::find_if(records_.begin(), records_.end(),
                                [&](const auto& p) { return p.get() == r; }));
    for (std::size_t i = 0; i < view_.size(); ++i)
      view_[i]->view_pos = static_cast<int>(i);
    const int size = static_cast<int>(view_.size());
    // The cursor stays at the same position, which is now the next row, or moves to the new last
    // row.
    cursor_ = size == 0 ? -1 : std::min(cursor_, size - 1);
    eof_ = bof_ = size == 0;
    state_ = DataSetState::Browse;
    Notify({{DataChange::Kind::RowDeleted, nullptr, position},
            {DataChange::Kind::CursorMoved, nullptr, cursor_},
            {DataChange::Kind::StateChanged, nullptr, cursor_}});
  }
}

void ClientDataSet::Delete() {
  CheckActive();
  CheckWritable();
  // Deleting an unposted insert is the same as canceling it.
  if (state_ == DataSetState::Insert) {
    Cancel();
    return;
  }
  const bool was_editing = state_ == DataSetState::Edit;
  // A pending edit of the row is discarded, not posted.
  if (was_editing) {
    buffer_.clear();
    modified_ = false;
    state_ = DataSetState::Browse;
  }
  Record* r = Current();
  if (!r)
    throw DataSetError("Cannot perform this operation on an empty dataset");
  const int position = cursor_;
  // Removed from the indexes while its values still give its key.
  for (auto& index : locate_indexes_)
    index->Remove(r);
  auto owner_it =
      std::find_if(records_.begin(), records_.end(), [&](const auto& p) { return p.get() == r; });
  std::unique_ptr<Record> owner = std::move(*owner_it);
  records_.erase(owner_it);
  view_.erase(view_.begin() + cursor_);
  for (std::size_t i = static_cast<std::size_t>(cursor_); i < view_.size(); ++i) {
    view_[i]->view_pos = static_cast<int>(i);
  }
  owner->view_pos = -1;
  // The log takes ownership of the deleted row so that an undo can put it back.
  log_.RecordDelete(std::move(owner));
  const int size = static_cast<int>(view_.size());
  // The cursor lands on the row that followed, or on the new last row when the last one was
  // deleted.
  cursor_ = size == 0 ? -1 : std::min(cursor_, size - 1);
  eof_ = bof_ = size == 0;
  std::vector<DataChange> changes = {{DataChange::Kind::RowDeleted, nullptr, position},
                                     {DataChange::Kind::CursorMoved, nullptr, cursor_}};
  if (was_editing)
    changes.push_back({DataChange::Kind::StateChanged, nullptr, cursor_});
  Notify(changes);
}

// ---------------------------------------------------------------------------------------
// Locate

const std::vector<ClientDataSet::Record*>* ClientDataSet::LocateCandidates(
    std::string_view key_fields, std::span<const Value> values, LocateOptions options) {
  // The field list must be non-empty with exactly one value per field; "A;B" and "B;A" are
  // different lists and get separate indexes.
  const std::vector<std::size_t> fields = ParseFieldList(key_fields);
  if (fields.empty() || fields.size() != values.size()) {
    throw DataSetError("Locate needs one value for each of the fields \"" +
                       std::string(key_fields) + "\"");
  }
  std::vector<Value> probe(fields_.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Values are converted to each field's type into a probe row as wide as a record; a value that
    // cannot be converted means no match rather than an error.
    if (!ConvertValue(values[i], fields_[fields[i]]->DataType(), probe[fields[i]]))
      return nullptr;
  }
  const bool fold_case = options == LocateOptions::CaseInsensitive;
  LocateIndex* index = nullptr;
  for (auto& candidate : locate_indexes_) {
    if (candidate->fields == fields && candidate->fold_case == fold_case) {
      index = candidate.get();
      break;
    }
  }
  if (!index) {
    auto built = std::make_unique<LocateIndex>();
    built->fields = fields;
    built->fold_case = fold_case;
    // Built over every record, hidden ones included; callers keep only those with a view position.
    built->buckets.reserve(records_.size());
    for (auto& r : records_)
      built->Add(r.get());
    index = built.get();
    locate_indexes_.push_back(std::move(built));
  }
  auto it = index->buckets.find(index->KeyOf(probe));
  // The pointer refers into the index's buckets and stays valid only until the index changes.
  return it == index->buckets.end() ? nullptr : &it->second;
}

bool ClientDataSet::Locate(std::string_view key_fields, std::span<const Value> values,
                           LocateOptions options) {
  CheckBrowseMode();
  const std::vector<Record*>* candidates = LocateCandidates(key_fields, values, options);
  if (!candidates)
    return false;
  // Among the matches, the one earliest in the current view wins; hidden matches are ignored.
  int best = -1;
  for (const Record* r : *candidates) {
    if (r->view_pos >= 0 && (best < 0 || r->view_pos < best))
      best = r->view_pos;
  }
  if (best < 0)
    return false;
  MoveTo(best);
  return true;
}

std::vector<int> ClientDataSet::FindRows(std::string_view key_fields,
                                         std::span<const Value> values, LocateOptions options) {
  CheckBrowseMode();
  std::vector<int> rows;
  if (const std::vector<Record*>* candidates = LocateCandidates(key_fields, values, options)) {
    for (const Record* r : *candidates) {
      if (r->view_pos >= 0)
        rows.push_back(r->view_pos);
    }
    // All visible matches as view positions in ascending order, or an empty list when none.
    std::sort(rows.begin(), rows.end());
  }
  return rows;
}

// ---------------------------------------------------------------------------------------
// Change log

Delta ClientDataSet::GetDelta() const {
  std::vector<FieldDef> fields;
  fields.reserve(fields_.size());
  for (const auto& f : fields_)
    fields.push_back(f->Definition());
  // inserting_ is passed as the row to skip, so an unposted insert is never sent.
  return log_.BuildDelta(fields, records_, inserting_);
}

int ClientDataSet::ApplyUpdates(int max_errors) {
  // A pending edit is posted or canceled first, so it is part of the delta or of nothing.
  CheckBrowseMode();
  if (log_.Empty())
    return 0;
  if (!remote_server_)
    throw DataSetError("The dataset has no provider connection");
  const Delta delta = GetDelta();
  const ProviderConnection::ApplyResult result =
      remote_server_->ApplyUpdates(provider_name_, EncodeDelta(delta), max_errors);
  const ReconcileAnswer answer = DecodeReconcileAnswer(result.reconcile_answer);

  // Accepted rows leave the log before any handler runs, so the log is right even when a
  // handler throws.
  std::vector<UpdateStatus> status_before;
  status_before.reserve(delta.rows.size());
  // Each sent row's status before settling, to find later which rows the answer changed.
  for (const DeltaRow& row : delta.rows)
    status_before.push_back(log_.StatusOf(row.row_id));
  // Settle throws PacketError without changing the log when the answer names a row that was not
  // sent.
  const std::unordered_map<std::uint64_t, std::string> refused = log_.Settle(delta, answer);

  bool undone = false;
  bool aborted = false;
  // Undoes one row's change and rebuilds the view at once, so a handler that reads the
  // dataset never meets a row that is gone.
  auto undo = [&](std::uint64_t id) {
    const Record* current = Current();
    const std::uint64_t current_id = current ? current->id : 0;
    const int position = cursor_;
    log_.Undo(id, records_);
    ClearLocateIndexes();
    const Record* keep = nullptr;
    for (const auto& r : records_) {
      if (r->id == current_id)
        keep = r.get();
    }
    RebuildView(keep, position);
    undone = true;
  };
  try {
    for (const DeltaRow& row : delta.rows) {
      // Without a handler the loop ends and refused rows stay in the log with their reasons.
      if (aborted || !on_reconcile_error_)
        break;
      auto r = refused.find(row.row_id);
      if (r == refused.end())
        continue;
      // A refused delete reports the row's original values; an insert or modify reports its new
      // values.
      ReconcileError error{r->second, row.kind, row.row_id,
                           row.kind == UpdateKind::Delete ? row.original : row.new_values};
      ReconcileAction action = ReconcileAction::Leave;
      on_reconcile_error_(*this, error, action);
      if (action == ReconcileAction::Abort) {
        aborted = true;
      } else if (action == ReconcileAction::Drop &&
                 log_.StatusOf(row.row_id) != UpdateStatus::Unmodified) {
        // A pending edit is canceled before the undo, which may remove the row the buffer belongs
        // to.
        if (state_ == DataSetState::Edit || state_ == DataSetState::Insert)
          Cancel();
        undo(row.row_id);
      }
    }
  } catch (...) {
    // If a handler throws after an undo, the views still learn that the view was rebuilt before
    // the error goes on.
    if (undone)
      Notify({{DataChange::Kind::DataReset}});
    throw;
  }
  std::vector<DataChange> changes;
  if (undone) {
    changes.push_back({DataChange::Kind::DataReset});
  } else {
    // Only the status of rows that were sent can have changed.
    std::unordered_map<std::uint64_t, bool> settled;
    for (std::size_t i = 0; i < delta.rows.size(); ++i) {
      if (log_.StatusOf(delta.rows[i].row_id) != status_before[i])
        settled[delta.rows[i].row_id] = true;
    }
    if (!settled.empty()) {
      for (const auto& r : records_) {
        if (r->view_pos >= 0 && settled.count(r->id))
          changes.push_back({DataChange::Kind::RowChanged, nullptr, r->view_pos});
      }
    }
  }
  // Notify runs even with no changes, so each on_data_change_ handler is still called once with no
  // field.
  Notify(changes);
  // The count comes from the answer, including rows a handler dropped.
  return static_cast<int>(answer.refused.size());
}

void ClientDataSet::CancelUpdates() {
  CheckActive();
  // Cancel discards a pending edit or an unposted insert before the log is undone.
  Cancel();
  if (log_.Empty())
    return;
  Record* keep = Current();
  const std::uint64_t keep_id = keep ? keep->id : 0;
  log_.UndoAll(records_);
  ClearLocateIndexes();
  keep = nullptr;
  // Undoing replaces rows, so the current row is found again by id; the old cursor is the
  // fallback.
  for (auto& r : records_) {
    if (r->id == keep_id)
      keep = r.get();
  }
  RebuildView(keep, cursor_);
  Notify({{DataChange::Kind::DataReset}});
}

DataSetSnapshot ClientDataSet::TakeSnapshot() {
  CheckBrowseMode();
  DataSetSnapshot snapshot;
  snapshot.taken_ = true;
  snapshot.records_.reserve(records_.size());
  // Rows and the log are copied deep; view positions are not copied, since a restore rebuilds the
  // view.
  for (const auto& r : records_) {
    auto copy = std::make_unique<Record>();
    copy->id = r->id;
    copy->values = r->values;
    snapshot.records_.push_back(std::move(copy));
  }
  snapshot.log_ = log_.Copy();
  const Record* current = Current();
  snapshot.current_id_ = current ? current->id : 0;
  snapshot.cursor_ = cursor_;
  return snapshot;
}

void ClientDataSet::RestoreSnapshot(const DataSetSnapshot& snapshot) {
  if (!snapshot.taken_)
    throw DataSetError("The snapshot holds no data to restore");
  CheckActive();
  if (state_ == DataSetState::Edit || state_ == DataSetState::Insert)
    Cancel();
  RowList records;
  records.reserve(snapshot.records_.size());
  // The copies are made before the dataset is touched, so a failed copy leaves it as it was.
  for (const auto& r : snapshot.records_) {
    auto copy = std::make_unique<Record>();
    copy->id = r->id;
    copy->values = r->values;
    records.push_back(std::move(copy));
  }
  ChangeLog log = snapshot.log_.Copy();
  // Nothing above touched the dataset; from here on nothing can fail half-way.
  records_ = std::move(records);
  log_ = std::move(log);
  const Record* keep = nullptr;
  for (const auto& r : records_) {
    if (r->id == snapshot.current_id_)
      keep = r.get();
    // next_id_ is raised past every restored id, so new rows never reuse one.
    next_id_ = std::max(next_id_, r->id + 1);
  }
  ClearLocateIndexes();
  // The snapshot's current row by id, else its cursor position clamped to the view.
  RebuildView(keep, snapshot.cursor_);
  Notify({{DataChange::Kind::DataReset}});
}

std::vector<Value> ClientDataSet::KeyOf(const Record& r) const {
  std::vector<Value> key;
  // The key is every field the provider flags kInKey; without any, the field named ID; with
  // neither it is empty.
  for (const auto& f : fields_) {
    if (f->ProviderFlags() & kInKey)
      key.push_back(r.values[static_cast<std::size_t>(f->Index())]);
  }
  if (key.empty()) {
    if (const Field* id = FindField("ID"))
      key.push_back(r.values[static_cast<std::size_t>(id->Index())]);
  }
  return key;
}

ClientDataSet::Record* ClientDataSet::FindByKey(const std::vector<Value>& key) const {
  // An empty key matches nothing, so Refresh then keeps the old cursor position.
  if (key.empty())
    return nullptr;
  // A linear scan over visible rows that returns the first match in natural order.
  for (const auto& r : records_) {
    if (r->view_pos >= 0 && KeyOf(*r) == key)
      return r.get();
  }
  return nullptr;
}

void ClientDataSet::Refresh() {
  CheckBrowseMode();
  // A refresh would lose unsent changes, so it is refused. Example: one pending change gives "1
  // change has not been applied." followed by the refusal summary.
  if (!log_.Empty()) {
    const int pending = log_.Count();
    throw DataSetError(
        "Cannot refresh the data of provider '" + provider_name_ + "': " + std::to_string(pending) +
        (pending == 1 ? " change has" : " changes have") +
        " not been applied. Apply or cancel the changes first." + log_.RefusalSummary());
  }
  if (!remote_server_)
    throw DataSetError("The dataset has no provider connection");
  DataPacket packet = DecodePacket(remote_server_->GetRecords(provider_name_, params_.ToParams()));

  // Everything is checked before the old rows go, so a failed refresh loses nothing.
  std::vector<std::size_t> columns;
  // Every field must be in the new packet with its type before the old rows are replaced.
  for (const auto& f : fields_) {
    auto it = std::find_if(packet.fields.begin(), packet.fields.end(), [&](const FieldDef& d) {
      return SameFieldName(d.name, f->FieldName());
    });
    if (it == packet.fields.end() || it->type != f->DataType()) {
      throw DataSetError("Field '" + f->FieldName() +
                         "' is missing or changed its type in the data of provider '" +
                         provider_name_ + "'");
    }
    columns.push_back(static_cast<std::size_t>(it - packet.fields.begin()));
  }
  const Record* current = Current();
  // The current row is identified by its key, as all rows get new ids in RecordsFrom.
  const std::vector<Value> key = current ? KeyOf(*current) : std::vector<Value>{};
  const int position = cursor_;

  records_ = RecordsFrom(packet, columns);
  ClearLocateIndexes();
  // The cursor stays at its old position unless a visible row with the same key is found.
  RebuildView(nullptr, position);
  if (Record* again = FindByKey(key))
    cursor_ = again->view_pos;
  eof_ = bof_ = view_.empty();
  Notify({{DataChange::Kind::DataReset}});
}

// ---------------------------------------------------------------------------------------
// Data sources and events

void ClientDataSet::Notify(std::span<const DataChange> changes, Field* field) {
  // While controls are disabled, changes are not sent, only marked; EnableControls then sends one
  // DataReset.
  if (controls_disabled_ > 0) {
    held_change_ = true;
    return;
  }
  // A handler may attach, detach or destroy sources; work on a copy and re-check.
  const std::vector<DataSource*> sources = sources_;
  auto attached = [this](DataSource* s) {
    return std::find(sources_.begin(), sources_.end(), s) != sources_.end();
  };
  for (DataSource* s : sources) {
    for (const DataChange& change : changes) {
      if (!attached(s) || !s->on_change_)
        break;
      // The handler is copied so that reassigning it during the call does not destroy the running
      // function.
      DataSource::ChangeEvent handler = s->on_change_;
      handler(*s, change);
    }
    // on_data_change_ runs once per source after all of its changes, with the field for a field
    // write or null otherwise.
    if (!attached(s) || !s->on_data_change_)
      continue;
    DataSource::DataChangeEvent handler = s->on_data_change_;
    handler(*s, field);
  }
}

void ClientDataSet::DescribeCursor(const Record* before, int before_pos,
                                   std::vector<DataChange>& out) const {
  // A CursorMoved is added when the current row or its position differs from before.
  if (Current() != before || cursor_ != before_pos)
    out.push_back({DataChange::Kind::CursorMoved, nullptr, cursor_});
}

void ClientDataSet::DisableControls() {
  // Calls nest; each DisableControls needs a matching EnableControls.
  ++controls_disabled_;
}

void ClientDataSet::EnableControls() {
  // An unmatched EnableControls is ignored.
  if (controls_disabled_ == 0)
    return;
  // The outermost EnableControls always sends one DataReset, so views redraw whatever happened
  // while disabled.
  if (--controls_disabled_ == 0) {
    held_change_ = false;
    Notify({{DataChange::Kind::DataReset}});
  }
}

DataSource::DataSource(ClientDataSet* dataset) {
  SetDataSet(dataset);
}

DataSource::~DataSource() {
  // Detaching here keeps the dataset's list free of a destroyed source.
  SetDataSet(nullptr);
}

void DataSource::SetDataSet(ClientDataSet* dataset) {
  // Setting the same dataset again does nothing, so a source is never listed twice.
  if (dataset_ == dataset)
    return;
  if (dataset_) {
    auto& list = dataset_->sources_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  dataset_ = dataset;
  if (dataset_)
    dataset_->sources_.push_back(this);
}

}  // namespace tovra::dataset
