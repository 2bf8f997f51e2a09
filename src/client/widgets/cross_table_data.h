#pragma once

// The cross table of users against databases, without Qt: rows one per distinct user
// name, columns one per distinct database ID (headed by its name), each cell the greatest
// level among the input rows of that user and database, empty when there is none.
//
// Users are ordered by the bytes of their UTF-8 names (std::string's order: stable, the
// same on every machine, and digits before capitals before small letters), databases by ID.
// Cells are kept sparse, per user a run of (column, level) sorted by column, so memory
// grows with the number of input rows and never with users x databases.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovra::dataset {
class ClientDataSet;
}

namespace tovra::client::widgets {

// The fields of a dataset the cross table is built from, matched without regard to case.
struct CrossTableFields {
  std::string user;           // text: the row
  std::string database_id;    // whole number: the column
  std::string database_name;  // text: the column's heading
  std::string level;          // whole number: the cell
};

class CrossTableData {
 public:
  // One input row. An empty name counts as missing.
  struct Row {
    std::string user;
    std::int64_t database_id = 0;
    std::string database_name;
    std::optional<int> level;  // empty: the row adds its user and database, but no cell
  };

  // The cells a user has, sorted by column; both spans have the same length.
  struct RowCells {
    std::span<const int> columns;
    std::span<const int> levels;
  };

  // Takes rows one by one. Strings passed in are copied where needed; nothing refers to
  // the caller's storage after Add returns.
  class Builder {
   public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    void Reserve(std::size_t rows);
    // `database_name` empty: this row does not name its database.
    void Add(std::string_view user, std::int64_t database_id, std::string_view database_name,
             std::optional<int> level);
    // The table of every row added so far; the builder is empty afterwards.
    CrossTableData Finish();

   private:
    struct StringHash {
      using is_transparent = void;
      std::size_t operator()(std::string_view text) const noexcept;
    };
    struct Entry {
      std::uint32_t user;
      std::uint32_t database;
      int level;
    };
    struct Database {
      std::int64_t id;
      std::string name;
    };

    std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> user_index_;
    std::vector<std::string> users_;  // in order of first sight
    std::unordered_map<std::int64_t, std::uint32_t> database_index_;
    std::vector<Database> databases_;  // in order of first sight
    std::vector<Entry> entries_;
    // Providers deliver a user's rows together: the last user is checked before the map.
    std::uint32_t last_user_ = UINT32_MAX;
    std::uint32_t last_database_ = UINT32_MAX;
  };

  CrossTableData() = default;

  static CrossTableData Build(const std::vector<Row>& rows);
  // Reads every row of the dataset's current view (after its filter) with ValueAt; the
  // cursor stays where it is. A closed dataset gives an empty table. Throws
  // dataset::DataSetError when a field is missing. Rows whose user or database ID is null
  // are left out; a level that is not a number counts as none, fractions are rounded.
  static CrossTableData FromDataSet(const dataset::ClientDataSet& dataset,
                                    const CrossTableFields& fields);

  // `base` with the rows of the users named in `replaced` taken from `rows` instead (empty
  // where `rows` has none for them). Users and databases are those of both tables: a row
  // or column that loses its cells stays, empty. Costs a copy of the cells, no sorting.
  static CrossTableData Overlay(const CrossTableData& base, const CrossTableData& rows,
                                std::vector<std::string> replaced);

  int UserCount() const { return static_cast<int>(user_offsets_.size()) - 1; }
  int DatabaseCount() const { return static_cast<int>(database_ids_.size()); }
  bool Empty() const { return UserCount() == 0 && DatabaseCount() == 0; }
  std::string_view UserName(int row) const;
  std::int64_t DatabaseId(int column) const { return database_ids_[Index(column)]; }
  // Empty when no row names the database.
  std::string_view DatabaseName(int column) const;
  std::optional<int> Level(int row, int column) const;
  RowCells CellsOfRow(int row) const;
  int CellCount() const { return static_cast<int>(cell_columns_.size()); }
  int RowOfUser(std::string_view user) const;   // -1 when absent
  int ColumnOfDatabase(std::int64_t id) const;  // -1 when absent
  // The bytes this table holds on the heap and in itself.
  std::size_t MemoryBytes() const;

  bool operator==(const CrossTableData&) const = default;

 private:
  static std::size_t Index(int i) { return static_cast<std::size_t>(i); }

  // Names as one block of text with offsets: one allocation instead of one per user.
  std::string user_text_;
  std::vector<std::uint32_t> user_offsets_ = {0};  // UserCount() + 1
  std::vector<std::int64_t> database_ids_;
  std::string database_text_;
  std::vector<std::uint32_t> database_offsets_ = {0};  // DatabaseCount() + 1
  // Compressed rows: the cells of user i are [row_start_[i], row_start_[i + 1]).
  std::vector<std::uint32_t> row_start_ = {0};
  std::vector<int> cell_columns_;
  std::vector<int> cell_levels_;
};

}  // namespace tovra::client::widgets
