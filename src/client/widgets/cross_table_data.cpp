/*
 * Builds the compact cross table in two passes. Builder::Add interns each user name and database
 * ID in order of first sight and records one entry per row that carries a level. Finish then ranks
 * users by name and databases by ID, buckets the entries per user and keeps one cell per column.
 * FromDataSet and Build feed Add from a dataset or a row list, while Overlay merges two finished
 * tables without sorting again, relying on both keeping names and IDs in order. The lookups read
 * the finished table, which holds names as text blocks with end offsets and cells as compressed
 * rows, by binary search.
 */
#include "client/widgets/cross_table_data.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <numeric>
#include <variant>

#include "dataset/client_dataset.h"
#include "dataset/value_text.h"

namespace tovra::client::widgets {

namespace {

// A cell while the table is built: column above, level below, so that sorting a user's
// cells orders them by column and, within a column, by level.
std::uint64_t CellKey(std::uint32_t column, int level) {
  // The column takes the high 32 bits, and XOR with 0x80000000 flips the level's sign bit so that
  // unsigned order matches signed order: -1 becomes 0x7FFFFFFF, 0 becomes 0x80000000 and 1 becomes
  // 0x80000001, so the keys sort -1 < 0 < 1.
  return (std::uint64_t{column} << 32) | (static_cast<std::uint32_t>(level) ^ 0x80000000u);
}
int KeyColumn(std::uint64_t key) {
  return static_cast<int>(key >> 32);
}
int KeyLevel(std::uint64_t key) {
  // Undoes CellKey's sign flip, so KeyLevel(CellKey(c, l)) == l for every int l.
  return static_cast<int>(static_cast<std::uint32_t>(key) ^ 0x80000000u);
}

// A whole number from an integer or a float value (rounded, as a "#" format shows it).
std::optional<std::int64_t> WholeNumber(const dataset::Value& value) {
  // Integers pass unchanged; nulls, text and every other type give nullopt.
  if (const auto* number = std::get_if<std::int64_t>(&value))
    return *number;
  if (const auto* real = std::get_if<double>(&value)) {
    // The bound keeps llround inside the int64 range (about ±9.22e18); NaN, infinities and larger
    // magnitudes give nullopt.
    if (std::isfinite(*real) && std::fabs(*real) < 9.0e18)
      return std::llround(*real);
  }
  return std::nullopt;
}

// Text stored as one block: appends `text` and its end offset.
void AppendText(std::string& block, std::vector<std::uint32_t>& offsets, std::string_view text) {
  // The offsets must already start with 0, as the members' initialisers provide, so that entry i
  // spans offsets[i] to offsets[i + 1].
  block.append(text);
  offsets.push_back(static_cast<std::uint32_t>(block.size()));
}

std::string_view TextAt(const std::string& block, const std::vector<std::uint32_t>& offsets,
                        std::size_t i) {
  // Makes no bounds check, so i must be below offsets.size() - 1.
  return std::string_view(block).substr(offsets[i], offsets[i + 1] - offsets[i]);
}

template <typename T>
std::size_t HeapBytes(const std::vector<T>& v) {
  // Counts capacity rather than size, so room that is reserved but unused is included.
  return v.capacity() * sizeof(T);
}

}  // namespace

std::size_t CrossTableData::Builder::StringHash::operator()(std::string_view text) const noexcept {
  // Hashing through string_view lets the transparent map look up the string_view given to Add
  // without building a std::string.
  return std::hash<std::string_view>{}(text);
}

CrossTableData::Builder::Builder() = default;
CrossTableData::Builder::~Builder() = default;
CrossTableData::Builder::Builder(Builder&&) noexcept = default;
CrossTableData::Builder& CrossTableData::Builder::operator=(Builder&&) noexcept = default;

// Each row adds at most one entry, so reserving the row count avoids regrowth while rows are
// added.
void CrossTableData::Builder::Reserve(std::size_t rows) {
  entries_.reserve(rows);
}

void CrossTableData::Builder::Add(std::string_view user, std::int64_t database_id,
                                  std::string_view database_name, std::optional<int> level) {
  // The cached index of the previous row is tried first, and only a different user goes to the
  // hash map; UINT32_MAX means no user has been seen yet.
  if (last_user_ == UINT32_MAX || users_[last_user_] != user) {
    auto found = user_index_.find(user);
    if (found == user_index_.end()) {
      const auto index = static_cast<std::uint32_t>(users_.size());
      users_.emplace_back(user);
      // The map key is its own std::string copied from users_.back(), so later growth of users_
      // cannot leave a key dangling.
      found = user_index_.emplace(users_.back(), index).first;
    }
    last_user_ = found->second;
  }
  // The same cache-then-map lookup as for users, keyed by ID; a repeated ID reuses its first-sight
  // index.
  if (last_database_ == UINT32_MAX || databases_[last_database_].id != database_id) {
    auto found = database_index_.find(database_id);
    if (found == database_index_.end()) {
      const auto index = static_cast<std::uint32_t>(databases_.size());
      databases_.push_back({database_id, {}});
      found = database_index_.emplace(database_id, index).first;
    }
    last_database_ = found->second;
  }
  // The heading comes from the first row that names the database.
  Database& database = databases_[last_database_];
  if (database.name.empty() && !database_name.empty())
    database.name = database_name;
  // A row without a level still registers its user and database, which can leave an empty row or
  // column.
  if (level)
    entries_.push_back({last_user_, last_database_, *level});
}

CrossTableData CrossTableData::Builder::Finish() {
  CrossTableData out;

  // Users by name, databases by ID; rank_of maps the order of first sight to the final one.
  std::vector<std::uint32_t> users_sorted(users_.size());
  // Sorting indices 0..n-1 by name gives the final order, and user_rank maps each first-sight
  // index to its final row: users seen as "bob" then "al" give users_sorted {1, 0} and user_rank
  // {1, 0}.
  std::iota(users_sorted.begin(), users_sorted.end(), 0u);
  std::sort(users_sorted.begin(), users_sorted.end(),
            [this](std::uint32_t a, std::uint32_t b) { return users_[a] < users_[b]; });
  std::vector<std::uint32_t> user_rank(users_.size());
  std::size_t user_bytes = 0;
  for (std::size_t pos = 0; pos < users_sorted.size(); ++pos) {
    user_rank[users_sorted[pos]] = static_cast<std::uint32_t>(pos);
    user_bytes += users_[users_sorted[pos]].size();
  }
  // The summed name lengths let the text block be allocated once.
  out.user_text_.reserve(user_bytes);
  out.user_offsets_.reserve(users_.size() + 1);
  for (const std::uint32_t u : users_sorted)
    AppendText(out.user_text_, out.user_offsets_, users_[u]);

  std::vector<std::uint32_t> databases_sorted(databases_.size());
  std::iota(databases_sorted.begin(), databases_sorted.end(), 0u);
  // IDs are distinct, as the map ensures, so this order is strict and the columns end up ascending
  // by ID.
  std::sort(
      databases_sorted.begin(), databases_sorted.end(),
      [this](std::uint32_t a, std::uint32_t b) { return databases_[a].id < databases_[b].id; });
  std::vector<std::uint32_t> database_rank(databases_.size());
  out.database_ids_.reserve(databases_.size());
  out.database_offsets_.reserve(databases_.size() + 1);
  for (std::size_t pos = 0; pos < databases_sorted.size(); ++pos) {
    const Database& database = databases_[databases_sorted[pos]];
    database_rank[databases_sorted[pos]] = static_cast<std::uint32_t>(pos);
    out.database_ids_.push_back(database.id);
    // A database no row named appends an empty span, which DatabaseName returns as empty.
    AppendText(out.database_text_, out.database_offsets_, database.name);
  }

  // Bucket the cells by user (a counting sort), then sort each user's few cells.
  std::vector<std::uint32_t> start(users_.size() + 1, 0);
  // Counting into start[rank + 1] means start[r] holds the begin of user r's cells after
  // partial_sum: counts 2, 0, 1 for ranks 0 to 2 give start {0, 2, 2, 3}.
  for (const Entry& e : entries_)
    ++start[user_rank[e.user] + 1];
  std::partial_sum(start.begin(), start.end(), start.begin());
  std::vector<std::uint64_t> keys(entries_.size());
  {
    // next is each bucket's write cursor, starting at its begin; placing each key at its user's
    // cursor completes the counting sort.
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    for (const Entry& e : entries_)
      keys[next[user_rank[e.user]]++] = CellKey(database_rank[e.database], e.level);
  }
  // Releases the entries' memory before the keys are compacted.
  entries_ = {};

  // Within a user, a column's cells are sorted by level: its last one holds the greatest.
  std::size_t kept = 0;
  out.row_start_.reserve(users_.size() + 1);
  for (std::size_t u = 0; u < users_.size(); ++u) {
    const auto first = keys.begin() + start[u];
    const auto last = keys.begin() + start[u + 1];
    // Sorting a user's keys orders them by column, then by level.
    std::sort(first, last);
    const std::size_t row_begin = kept;
    for (auto k = first; k != last; ++k) {
      // In-place compaction: a key with the same column as the last kept one overwrites it, and
      // levels come in ascending order, so levels 1 and 4 in column 3 leave (3, 4); writing at
      // kept is safe because kept never passes the read position.
      if (kept > row_begin && KeyColumn(keys[kept - 1]) == KeyColumn(*k))
        keys[kept - 1] = *k;
      else
        keys[kept++] = *k;
    }
    // row_start_ starts as {0}, so pushing each row's end gives UserCount() + 1 entries.
    out.row_start_.push_back(static_cast<std::uint32_t>(kept));
  }
  // Splits the kept keys into the two parallel arrays that CellsOfRow returns as spans.
  out.cell_columns_.resize(kept);
  out.cell_levels_.resize(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    out.cell_columns_[i] = KeyColumn(keys[i]);
    out.cell_levels_[i] = KeyLevel(keys[i]);
  }

  *this = Builder();
  return out;
}

CrossTableData CrossTableData::Build(const std::vector<Row>& rows) {
  Builder builder;
  builder.Reserve(rows.size());
  for (const Row& row : rows)
    builder.Add(row.user, row.database_id, row.database_name, row.level);
  return builder.Finish();
}

CrossTableData CrossTableData::FromDataSet(const dataset::ClientDataSet& ds,
                                           const CrossTableFields& fields) {
  // A closed dataset gives a default table with no users and no databases.
  if (!ds.Active())
    return {};
  // Resolving the fields once before the loop means a missing field throws before any row is read.
  const dataset::Field& user = ds.FieldByName(fields.user);
  const dataset::Field& id = ds.FieldByName(fields.database_id);
  const dataset::Field& name = ds.FieldByName(fields.database_name);
  const dataset::Field& level = ds.FieldByName(fields.level);
  const int rows = ds.RecordCount();
  Builder builder;
  builder.Reserve(static_cast<std::size_t>(rows));
  // These buffers are reused across rows for non-text values; views into them only need to last
  // until Add returns, because Add copies what it keeps.
  std::string user_text;
  std::string name_text;
  for (int row = 0; row < rows; ++row) {
    const dataset::Value& user_value = ds.ValueAt(row, user.Index());
    const std::optional<std::int64_t> id_value = WholeNumber(ds.ValueAt(row, id.Index()));
    if (dataset::IsNull(user_value) || !id_value)
      continue;
    // Text fields are read in place; other types go through their display text.
    std::string_view user_view;
    if (const auto* text = std::get_if<std::string>(&user_value)) {
      user_view = *text;
    } else {
      user_text = dataset::ValueToText(user_value, user.DataType());
      user_view = user_text;
    }
    std::string_view name_view;
    const dataset::Value& name_value = ds.ValueAt(row, name.Index());
    // A null name leaves the view empty, so the row does not name its database.
    if (const auto* text = std::get_if<std::string>(&name_value)) {
      name_view = *text;
    } else if (!dataset::IsNull(name_value)) {
      name_text = dataset::ValueToText(name_value, name.DataType());
      name_view = name_text;
    }
    std::optional<int> level_value;
    if (const auto number = WholeNumber(ds.ValueAt(row, level.Index())))
      level_value = static_cast<int>(std::clamp<std::int64_t>(*number, INT_MIN, INT_MAX));
    builder.Add(user_view, *id_value, name_view, level_value);
  }
  return builder.Finish();
}

CrossTableData CrossTableData::Overlay(const CrossTableData& base, const CrossTableData& rows,
                                       std::vector<std::string> replaced) {
  // Sorting lets each user's membership be tested by binary search.
  std::sort(replaced.begin(), replaced.end());
  CrossTableData out;

  // Databases: both ID lists are sorted, so one merge gives the columns and where each
  // table's columns land.
  std::vector<int> base_column(base.database_ids_.size());
  std::vector<int> rows_column(rows.database_ids_.size());
  out.database_ids_.reserve(base.database_ids_.size());
  // Equal IDs set both take_i and take_j, so a database found in both tables becomes one column
  // and both indices advance: base IDs {1, 4} and rows IDs {4, 7} give columns 1, 4, 7, with
  // base_column {0, 1} and rows_column {1, 2}.
  for (std::size_t i = 0, j = 0; i < base.database_ids_.size() || j < rows.database_ids_.size();) {
    const bool more_i = i < base.database_ids_.size();
    const bool more_j = j < rows.database_ids_.size();
    const bool take_i = more_i && (!more_j || base.database_ids_[i] <= rows.database_ids_[j]);
    const bool take_j = more_j && (!more_i || rows.database_ids_[j] <= base.database_ids_[i]);
    const int column = static_cast<int>(out.database_ids_.size());
    out.database_ids_.push_back(take_i ? base.database_ids_[i] : rows.database_ids_[j]);
    // The heading the base gives, else the other's.
    std::string_view name = take_i ? base.DatabaseName(static_cast<int>(i)) : std::string_view();
    if (name.empty() && take_j)
      name = rows.DatabaseName(static_cast<int>(j));
    AppendText(out.database_text_, out.database_offsets_, name);
    if (take_i)
      base_column[i++] = column;
    if (take_j)
      rows_column[j++] = column;
  }

  // Users: both sorted by name; a user of `rows` or of `replaced` takes its cells from
  // `rows`, every other one keeps the base's. Column maps keep their order, so copied
  // cells stay sorted.
  out.user_text_.reserve(base.user_text_.size());
  out.user_offsets_.reserve(base.user_offsets_.size());
  out.row_start_.reserve(base.row_start_.size());
  out.cell_columns_.reserve(base.cell_columns_.size());
  out.cell_levels_.reserve(base.cell_levels_.size());
  // Each column map rises with the source column, so the copied columns stay sorted, as Level's
  // binary search needs.
  const auto copy = [&out](const CrossTableData& from, int row, const std::vector<int>& map) {
    const RowCells cells = from.CellsOfRow(row);
    for (std::size_t k = 0; k < cells.columns.size(); ++k) {
      out.cell_columns_.push_back(map[Index(cells.columns[k])]);
      out.cell_levels_.push_back(cells.levels[k]);
    }
  };
  const int base_users = base.UserCount();
  const int rows_users = rows.UserCount();
  for (int i = 0, j = 0; i < base_users || j < rows_users;) {
    const std::string_view a = i < base_users ? base.UserName(i) : std::string_view();
    const std::string_view b = j < rows_users ? rows.UserName(j) : std::string_view();
    // An exhausted side's empty view is never compared, because the bounds tests decide first;
    // equal names take both sides, so a user found in both tables becomes one row.
    const bool take_i = i < base_users && (j >= rows_users || a <= b);
    const bool take_j = j < rows_users && (i >= base_users || b <= a);
    const std::string_view user = take_i ? a : b;
    AppendText(out.user_text_, out.user_offsets_, user);
    // A user found in `rows` takes its cells from there even when not listed in `replaced`, while
    // a listed base user missing from `rows` gets an empty row; listed names found in neither
    // table get no row.
    if (take_j) {
      copy(rows, j, rows_column);
    } else if (!std::binary_search(replaced.begin(), replaced.end(), user)) {
      copy(base, i, base_column);
    }
    // The row's end is recorded even when nothing was copied, which keeps row_start_ at
    // UserCount() + 1 entries.
    out.row_start_.push_back(static_cast<std::uint32_t>(out.cell_columns_.size()));
    i += take_i ? 1 : 0;
    j += take_j ? 1 : 0;
  }
  return out;
}

// Makes no bounds check, so callers pass 0 <= row < UserCount().
std::string_view CrossTableData::UserName(int row) const {
  return TextAt(user_text_, user_offsets_, Index(row));
}

std::string_view CrossTableData::DatabaseName(int column) const {
  return TextAt(database_text_, database_offsets_, Index(column));
}

CrossTableData::RowCells CrossTableData::CellsOfRow(int row) const {
  // Makes no bounds check; the two spans share first and count, so they stay the same length.
  const std::size_t first = row_start_[Index(row)];
  const std::size_t count = row_start_[Index(row) + 1] - first;
  return {std::span<const int>(cell_columns_).subspan(first, count),
          std::span<const int>(cell_levels_).subspan(first, count)};
}

std::optional<int> CrossTableData::Level(int row, int column) const {
  // A row or column out of range gives nullopt instead of reading past the arrays.
  if (row < 0 || row >= UserCount() || column < 0 || column >= DatabaseCount())
    return std::nullopt;
  const RowCells cells = CellsOfRow(row);
  // A row's columns are sorted and unique, so lower_bound either lands on the column or shows that
  // it is absent.
  const auto found = std::lower_bound(cells.columns.begin(), cells.columns.end(), column);
  if (found == cells.columns.end() || *found != column)
    return std::nullopt;
  return cells.levels[static_cast<std::size_t>(found - cells.columns.begin())];
}

int CrossTableData::RowOfUser(std::string_view user) const {
  int low = 0;
  int high = UserCount();
  // A lower-bound search over names in byte order, the order Finish and Overlay produce; low ends
  // at the first name not below `user`.
  while (low < high) {
    const int mid = low + (high - low) / 2;
    if (UserName(mid) < user)
      low = mid + 1;
    else
      high = mid;
  }
  return low < UserCount() && UserName(low) == user ? low : -1;
}

int CrossTableData::ColumnOfDatabase(std::int64_t id) const {
  // database_ids_ is ascending, as both Finish and Overlay build it.
  const auto found = std::lower_bound(database_ids_.begin(), database_ids_.end(), id);
  if (found == database_ids_.end() || *found != id)
    return -1;
  return static_cast<int>(found - database_ids_.begin());
}

std::size_t CrossTableData::MemoryBytes() const {
  // sizeof(*this) covers the members themselves, while heap use is counted by capacity.
  return sizeof(*this) + user_text_.capacity() + HeapBytes(user_offsets_) +
         HeapBytes(database_ids_) + database_text_.capacity() + HeapBytes(database_offsets_) +
         HeapBytes(row_start_) + HeapBytes(cell_columns_) + HeapBytes(cell_levels_);
}

}  // namespace tovra::client::widgets
