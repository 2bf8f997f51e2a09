/*
 * Converts between the store's plain rows and the dataset packets sent to and from clients. Going
 * out, store columns become field definitions and store rows are appended value by value to a
 * PacketBuilder; EncodeResultSet joins these two steps and trims the rows to a requested count.
 * Coming in, dataset values become store values through ToStoreValue, which both ToChangeRows and
 * ToParameters use. ToReconcileAnswer maps the store's refusals back to the delta's row ids by
 * position. The functions keep no state, but ToChangeRows and ToReconcileAnswer rely on the same
 * row order of one delta.
 */
#include "umserver/service/conversion.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <type_traits>
#include <variant>

#include "contract/um_service.h"

namespace tovra::umserver::service {

dataset::FieldDef ToFieldDef(const store::Column& column) {
  dataset::FieldDef field;
  field.name = column.name;
  // Every column that is not an integer becomes a string field, so any other store type reaches
  // the client as text.
  field.type = column.type == store::FieldType::kInteger ? dataset::FieldType::Int32
                                                         : dataset::FieldType::String;
  // Only string fields carry a size; integer fields always get 0.
  field.size = column.type == store::FieldType::kString ? column.size : 0;
  field.required = column.required;
  field.read_only = column.read_only;
  // Each column flag sets its own bit: a key column that is also in the where clause gets kInKey |
  // kInWhere, and a column with no flags gets 0.
  field.provider_flags = (column.in_key ? dataset::kInKey : 0u) |
                         (column.in_update ? dataset::kInUpdate : 0u) |
                         (column.in_where ? dataset::kInWhere : 0u);
  return field;
}

std::size_t AddStoreRow(dataset::PacketBuilder& packet, const store::Row& row) {
  std::size_t bytes = 0;
  for (const auto& value : row) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      // A text counts one byte plus its length, so "admin" counts 6; an integer or a null counts
      // 1. The total is an estimate, not the encoded size.
      bytes += 1 + text->size();
      packet.PutText(*text);
    } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
      bytes += 1;
      packet.PutInteger(*number);
    } else {
      bytes += 1;
      packet.PutNull();
    }
  }
  // EndRow is called even for a row with no values.
  packet.EndRow();
  return bytes;
}

store::Value ToStoreValue(const dataset::Value& value) {
  return std::visit(
      [](const auto& held) -> store::Value {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return std::monostate{};
        } else if constexpr (std::is_same_v<T, bool>) {
          // true becomes 1 and false becomes 0.
          return std::int64_t{held ? 1 : 0};
        } else if constexpr (std::is_same_v<T, double>) {
          // Only integer and text columns exist; a float that is a whole number in range is
          // that number, anything else goes on as text and the store judges it.
          constexpr double kLimit = 9007199254740992.0;  // 2^53: exact in a double
          // 3.0 becomes the integer 3, while 3.5, NaN, infinity and 1e20 go on as text.
          // max_digits10 gives enough digits for the text to read back as the same double.
          if (std::isfinite(held) && std::trunc(held) == held && std::fabs(held) <= kLimit) {
            return static_cast<std::int64_t>(held);
          }
          std::ostringstream text;
          text.precision(std::numeric_limits<double>::max_digits10);
          text << held;
          return text.str();
        } else {
          // The integer and text alternatives pass through as they are.
          return held;
        }
      },
      value);
}

std::string EncodeResultSet(const store::ResultSet& result, int count, std::size_t* rows_out) {
  std::vector<dataset::FieldDef> fields;
  fields.reserve(result.columns.size());
  for (const auto& column : result.columns) {
    fields.push_back(ToFieldDef(column));
  }
  dataset::PacketBuilder packet(std::move(fields));
  std::size_t limit = result.rows.size();
  // A negative count keeps every row, and a count above the row count is capped: with 10 rows,
  // count 3 gives 3 rows, -1 gives 10, and 0 gives none.
  if (count >= 0 && static_cast<std::size_t>(count) < limit) {
    limit = static_cast<std::size_t>(count);
  }
  for (std::size_t i = 0; i < limit; ++i) {
    AddStoreRow(packet, result.rows[i]);
  }
  if (rows_out != nullptr) {
    *rows_out = limit;
  }
  return packet.Encode();
}

std::vector<store::ChangeRow> ToChangeRows(const dataset::Delta& delta) {
  const auto& fields = delta.fields;
  std::vector<store::ChangeRow> changes;
  changes.reserve(delta.rows.size());
  for (const auto& row : delta.rows) {
    store::ChangeRow change;
    switch (row.kind) {
      case dataset::UpdateKind::Insert:
        change.kind = store::ChangeKind::kInsert;
        // Both bounds stop at the shorter of fields and values, so extra values are dropped. Null
        // new values are left out, so the insert names only the fields that were given a value.
        for (std::size_t i = 0; i < fields.size() && i < row.new_values.size(); ++i) {
          if (!dataset::IsNull(row.new_values[i])) {
            change.changed.push_back({fields[i].name, ToStoreValue(row.new_values[i])});
          }
        }
        break;
      case dataset::UpdateKind::Modify:
        change.kind = store::ChangeKind::kModify;
        // Every original value is carried, including unchanged ones; only values that IsChanged
        // reports go into changed.
        for (std::size_t i = 0; i < fields.size() && i < row.original.size(); ++i) {
          change.original.push_back({fields[i].name, ToStoreValue(row.original[i])});
          if (row.IsChanged(i)) {
            change.changed.push_back({fields[i].name, ToStoreValue(row.NewValue(i))});
          }
        }
        break;
      case dataset::UpdateKind::Delete:
        change.kind = store::ChangeKind::kDelete;
        for (std::size_t i = 0; i < fields.size() && i < row.original.size(); ++i) {
          change.original.push_back({fields[i].name, ToStoreValue(row.original[i])});
        }
        break;
    }
    // There is one change per delta row, in the same order, so an index in the store's ApplyResult
    // names the same position in delta.rows.
    changes.push_back(std::move(change));
  }
  return changes;
}

dataset::ReconcileAnswer ToReconcileAnswer(const store::ApplyResult& result,
                                           const dataset::Delta& delta) {
  dataset::ReconcileAnswer answer;
  for (const auto& refused : result.refused) {
    // A refusal whose index lies outside the delta is dropped and not read.
    if (refused.index < delta.rows.size()) {
      answer.refused.push_back({delta.rows[refused.index].row_id, refused.reason});
    }
  }
  if (result.stopped) {
    // The store stops right after the refusal that went over the limit.
    const std::size_t last_tried = result.refused.empty() ? 0 : result.refused.back().index;
    // Each row after the last refused index is reported as not applied: with 10 rows and a stop
    // after a refusal at index 4, rows 5 to 9 are listed.
    for (std::size_t i = last_tried + 1; i < delta.rows.size(); ++i) {
      answer.not_applied.push_back(delta.rows[i].row_id);
    }
  }
  return answer;
}

std::vector<providers::Parameter> ToParameters(const std::vector<dataset::Param>& params) {
  std::vector<providers::Parameter> converted;
  converted.reserve(params.size());
  for (const auto& param : params) {
    // Each value goes through ToStoreValue, so a boolean parameter reaches the provider as 1 or 0.
    converted.push_back({param.name, ToStoreValue(param.value)});
  }
  return converted;
}

std::vector<dataset::Param> ParamsOf(std::string_view provider) {
  // dspUser4Role is the only provider with a parameter: the role whose members it lists.
  if (provider == contract::provider::kUser4Role) {
    // One Int32 parameter with a default value of 0.
    return {{std::string(contract::provider::kRoleParameter), dataset::FieldType::Int32,
             dataset::Value{std::int64_t{0}}}};
  }
  return {};
}

}  // namespace tovra::umserver::service
