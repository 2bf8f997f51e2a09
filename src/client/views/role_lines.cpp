#include "client/views/role_lines.h"

#include <unordered_map>

#include "client/views/filter_guard.h"
#include "dataset/value_text.h"
#include "support/text.h"

namespace tovra::client::views {

namespace {

using dataset::ClientDataSet;

int IntegerAt(const ClientDataSet& dataset, int row, const dataset::Field& field) {
  return static_cast<int>(dataset::ValueToInteger(dataset.ValueAt(row, field.Index()),
                                                  field.DataType(), field.FieldName()));
}

std::string TextAt(const ClientDataSet& dataset, int row, const dataset::Field& field) {
  return dataset::ValueToText(dataset.ValueAt(row, field.Index()), field.DataType());
}

}  // namespace

std::string RoleNameOf(std::string_view line) {
  return support::ExtractWordN(1, line, kRoleLineDelimiter);
}

void FillRoleList(server::TfrmDmUMClient& dm, std::vector<server::RoleLine>& lines) {
  lines.clear();
  ClientDataSet& roles = dm.cdsRole;
  ClientDataSet& links = dm.cdsPrivilegs;
  ClientDataSet& levels = dm.cdsPrivileg;

  const dataset::Field& role_id = roles.FieldByName("ID");
  const dataset::Field& role_name = roles.FieldByName("BEZ");

  // Level names by ID, read without moving the privilege grid's current row.
  std::unordered_map<int, std::string> level_names;
  const dataset::Field& level_id = levels.FieldByName("ID");
  const dataset::Field& level_name = levels.FieldByName("BEZ");
  for (int row = 0; row < levels.RecordCount(); ++row) {
    level_names.emplace(IntegerAt(levels, row, level_id), TextAt(levels, row, level_name));
  }

  // One pass over the links in their current order gives every role its last link above
  // deny: the same label a filtered walk per role finds, without a filter per role.
  FilterGuard guard(links);
  links.SetFiltered(false);
  const dataset::Field& link_role = links.FieldByName("ROLE_ID");
  const dataset::Field& link_level = links.FieldByName("PRIVILEG_ID");
  std::unordered_map<int, int> last_level;
  for (int row = 0; row < links.RecordCount(); ++row) {
    const int level = IntegerAt(links, row, link_level);
    if (level > 1) {
      last_level[IntegerAt(links, row, link_role)] = level;
    }
  }

  lines.reserve(static_cast<std::size_t>(roles.RecordCount()));
  int last_role = 0;
  for (int row = 0; row < roles.RecordCount(); ++row) {
    server::RoleLine line;
    line.role_id = IntegerAt(roles, row, role_id);
    line.text = TextAt(roles, row, role_name);
    if (auto level = last_level.find(line.role_id); level != last_level.end()) {
      if (auto name = level_names.find(level->second);
          name != level_names.end() && !name->second.empty()) {
        line.text += kRoleLineDelimiter;
        line.text += name->second;
      }
    }
    last_role = line.role_id;
    lines.push_back(std::move(line));
  }

  // The state a walk role by role leaves behind.
  if (roles.RecordCount() > 0) {
    links.SetFilter("ROLE_ID = " + std::to_string(last_role));
  }
  guard.Release();
  roles.Last();
}

}  // namespace tovra::client::views
