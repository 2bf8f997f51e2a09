#include "client/views/overview/effective_rights.h"

#include <algorithm>
#include <unordered_map>

#include "dataset/value_text.h"

namespace tovra::client::views {

namespace {

using dataset::ClientDataSet;

// Reads one field down the rows a dataset shows, without moving its cursor.
class Column {
 public:
  Column(const ClientDataSet& dataset, const char* name)
      : dataset_(dataset), field_(dataset.FieldByName(name)) {}
  int Int(int row) const {
    return static_cast<int>(dataset::ValueToInteger(dataset_.ValueAt(row, field_.Index()),
                                                    field_.DataType(), field_.FieldName()));
  }
  std::string Text(int row) const {
    return dataset::ValueToText(dataset_.ValueAt(row, field_.Index()), field_.DataType());
  }

 private:
  const ClientDataSet& dataset_;
  const dataset::Field& field_;
};

// What every computation needs: each role's highest level, the databases each role may
// use, and the databases' names.
struct Links {
  std::unordered_map<int, int> role_level;
  std::unordered_map<int, std::vector<int>> role_databases;
  std::unordered_map<int, std::string> database_names;
};

Links ReadLinks(const server::TfrmDmUMClient& dm) {
  Links links;
  const ClientDataSet& levels = dm.cdsPrivilegs;
  const Column level_role(levels, "ROLE_ID");
  const Column level(levels, "PRIVILEG_ID");
  for (int row = 0; row < levels.RecordCount(); ++row) {
    int& highest = links.role_level.try_emplace(level_role.Int(row), 0).first->second;
    highest = std::max(highest, level.Int(row));
  }
  const ClientDataSet& catalogue = dm.cdsCatalogue;
  const Column database_id(catalogue, "ID");
  const Column database_name(catalogue, "NAME");
  for (int row = 0; row < catalogue.RecordCount(); ++row) {
    links.database_names.emplace(database_id.Int(row), database_name.Text(row));
  }
  const ClientDataSet& rights = dm.cdsRights;
  const Column right_database(rights, "QVB_ID");
  const Column right_role(rights, "ROLE_ID");
  for (int row = 0; row < rights.RecordCount(); ++row) {
    const int database = right_database.Int(row);
    // Access to a database that is not in the catalogue leads nowhere.
    if (links.database_names.count(database) != 0) {
      links.role_databases[right_role.Int(row)].push_back(database);
    }
  }
  return links;
}

// The roles of each user, by user ID.
std::unordered_map<int, std::vector<int>> ReadMemberships(const server::TfrmDmUMClient& dm) {
  std::unordered_map<int, std::vector<int>> roles;
  const ClientDataSet& members = dm.cdsRoles;
  const Column user(members, "ORIG_ID");
  const Column role(members, "ROLE_ID");
  for (int row = 0; row < members.RecordCount(); ++row) {
    roles[user.Int(row)].push_back(role.Int(row));
  }
  return roles;
}

}  // namespace

std::vector<EffectiveRight> ComputeEffectiveRights(const server::TfrmDmUMClient& dm) {
  const Links links = ReadLinks(dm);
  const auto memberships = ReadMemberships(dm);
  std::vector<EffectiveRight> result;
  const ClientDataSet& users = dm.cdsUser;
  const Column user_id(users, "ID");
  const Column user_name(users, "USERNAME");
  const Column flags(users, "Flags");
  std::vector<std::pair<int, int>> cells;  // (database, level) of one user
  for (int row = 0; row < users.RecordCount(); ++row) {
    if (flags.Int(row) != 0) {
      continue;  // dropped users have no rights, whether the grid shows them or not
    }
    const auto roles = memberships.find(user_id.Int(row));
    if (roles == memberships.end()) {
      continue;
    }
    cells.clear();
    for (const int role : roles->second) {
      const auto level = links.role_level.find(role);
      const auto databases = links.role_databases.find(role);
      if (level == links.role_level.end() || databases == links.role_databases.end()) {
        continue;
      }
      for (const int database : databases->second) {
        cells.emplace_back(database, level->second);
      }
    }
    if (cells.empty()) {
      continue;
    }
    // By database, the highest level first: the first of each database is its cell.
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    const std::string name = user_name.Text(row);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0 && cells[i].first == cells[i - 1].first) {
        continue;
      }
      result.push_back(
          {name, cells[i].first, links.database_names.at(cells[i].first), cells[i].second});
    }
  }
  return result;
}

std::vector<RoleReason> ExplainLevel(const server::TfrmDmUMClient& dm, const std::string& user,
                                     int database_id) {
  const Links links = ReadLinks(dm);
  const auto memberships = ReadMemberships(dm);
  std::unordered_map<int, std::string> role_names;
  const Column role_id(dm.cdsRole, "ID");
  const Column role_name(dm.cdsRole, "BEZ");
  for (int row = 0; row < dm.cdsRole.RecordCount(); ++row) {
    role_names.emplace(role_id.Int(row), role_name.Text(row));
  }
  std::unordered_map<int, std::string> level_names;
  const Column level_id(dm.cdsPrivileg, "ID");
  const Column level_name(dm.cdsPrivileg, "BEZ");
  for (int row = 0; row < dm.cdsPrivileg.RecordCount(); ++row) {
    level_names.emplace(level_id.Int(row), level_name.Text(row));
  }

  std::vector<RoleReason> reasons;
  const ClientDataSet& users = dm.cdsUser;
  const Column user_id(users, "ID");
  const Column user_name(users, "USERNAME");
  const Column flags(users, "Flags");
  for (int row = 0; row < users.RecordCount(); ++row) {
    if (flags.Int(row) != 0 || user_name.Text(row) != user) {
      continue;
    }
    const auto roles = memberships.find(user_id.Int(row));
    if (roles == memberships.end()) {
      continue;
    }
    for (const int role : roles->second) {
      const auto databases = links.role_databases.find(role);
      if (databases == links.role_databases.end() ||
          std::find(databases->second.begin(), databases->second.end(), database_id) ==
              databases->second.end()) {
        continue;
      }
      RoleReason reason;
      reason.role_id = role;
      const auto name = role_names.find(role);
      reason.role_name = name != role_names.end() ? name->second : "#" + std::to_string(role);
      if (const auto level = links.role_level.find(role); level != links.role_level.end()) {
        reason.level = level->second;
        const auto named = level_names.find(level->second);
        reason.level_name =
            named != level_names.end() ? named->second : std::to_string(level->second);
      }
      reasons.push_back(std::move(reason));
    }
  }
  // The role that gives the level first.
  std::stable_sort(reasons.begin(), reasons.end(), [](const RoleReason& a, const RoleReason& b) {
    return a.level.value_or(0) > b.level.value_or(0);
  });
  return reasons;
}

}  // namespace tovra::client::views
