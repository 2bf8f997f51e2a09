#include "client/views/overview/effective_rights.h"

#include <algorithm>
#include <span>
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
  int Int(int row) const { return IntOf(dataset_.ValueAt(row, field_.Index())); }
  std::string Text(int row) const { return TextOf(dataset_.ValueAt(row, field_.Index())); }
  int IntOf(const dataset::Value& value) const {
    return static_cast<int>(dataset::ValueToInteger(value, field_.DataType(), field_.FieldName()));
  }
  std::string TextOf(const dataset::Value& value) const {
    return dataset::ValueToText(value, field_.DataType());
  }
  std::size_t Index() const { return static_cast<std::size_t>(field_.Index()); }

 private:
  const ClientDataSet& dataset_;
  const dataset::Field& field_;
};

// Calls `visit` with a reader of each row's field values (by field index): the rows the
// dataset shows, or the rows the server holds.
template <typename Visit>
void ForEachRow(const ClientDataSet& dataset, RightsSource source, Visit&& visit) {
  if (source == RightsSource::kAsStored) {
    dataset.ForEachDeliveredRow([&](const std::vector<dataset::Value>& values) {
      visit([&values](std::size_t field) -> const dataset::Value& { return values[field]; });
    });
    return;
  }
  for (int row = 0; row < dataset.RecordCount(); ++row) {
    visit([&dataset, row](std::size_t field) -> const dataset::Value& {
      return dataset.ValueAt(row, static_cast<int>(field));
    });
  }
}

// ID -> the runs of a flat list: pairs gathered once, sorted by their first member, each
// key pointing at its run. Far fewer allocations than a vector per key.
class Runs {
 public:
  void Add(int key, int value) { pairs_.emplace_back(key, value); }
  void Finish() {
    std::sort(pairs_.begin(), pairs_.end());
    values_.reserve(pairs_.size());
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      if (i == 0 || pairs_[i].first != pairs_[i - 1].first) {
        starts_.emplace(pairs_[i].first, std::make_pair(i, i));
      }
      starts_[pairs_[i].first].second = i + 1;
      values_.push_back(pairs_[i].second);
    }
    pairs_.clear();
    pairs_.shrink_to_fit();
  }
  std::span<const int> Of(int key) const {
    const auto it = starts_.find(key);
    if (it == starts_.end()) {
      return {};
    }
    return std::span<const int>(values_.data() + it->second.first,
                                it->second.second - it->second.first);
  }

 private:
  std::vector<std::pair<int, int>> pairs_;
  std::vector<int> values_;
  std::unordered_map<int, std::pair<std::size_t, std::size_t>> starts_;
};

// What every computation needs: each role's highest level, the databases each role may
// use, and the databases' names.
struct Links {
  std::unordered_map<int, int> role_level;
  Runs role_databases;
  std::unordered_map<int, std::string> database_names;
};

Links ReadLinks(const server::TfrmDmUMClient& dm, RightsSource source) {
  Links links;
  const Column level_role(dm.cdsPrivilegs, "ROLE_ID");
  const Column level(dm.cdsPrivilegs, "PRIVILEG_ID");
  ForEachRow(dm.cdsPrivilegs, source, [&](const auto& value) {
    int& highest =
        links.role_level.try_emplace(level_role.IntOf(value(level_role.Index())), 0).first->second;
    highest = std::max(highest, level.IntOf(value(level.Index())));
  });
  const Column database_id(dm.cdsCatalogue, "ID");
  const Column database_name(dm.cdsCatalogue, "NAME");
  ForEachRow(dm.cdsCatalogue, source, [&](const auto& value) {
    links.database_names.emplace(database_id.IntOf(value(database_id.Index())),
                                 database_name.TextOf(value(database_name.Index())));
  });
  const Column right_database(dm.cdsRights, "QVB_ID");
  const Column right_role(dm.cdsRights, "ROLE_ID");
  ForEachRow(dm.cdsRights, source, [&](const auto& value) {
    const int database = right_database.IntOf(value(right_database.Index()));
    // Access to a database that is not in the catalogue leads nowhere.
    if (links.database_names.count(database) != 0) {
      links.role_databases.Add(right_role.IntOf(value(right_role.Index())), database);
    }
  });
  links.role_databases.Finish();
  return links;
}

// The roles of each user, by user ID (of the users in `only_users`, when given).
Runs ReadMemberships(const server::TfrmDmUMClient& dm, RightsSource source,
                     const std::unordered_set<int>* only_users = nullptr) {
  Runs roles;
  const Column user(dm.cdsRoles, "ORIG_ID");
  const Column role(dm.cdsRoles, "ROLE_ID");
  ForEachRow(dm.cdsRoles, source, [&](const auto& value) {
    const int id = user.IntOf(value(user.Index()));
    if (only_users == nullptr || only_users->count(id) != 0) {
      roles.Add(id, role.IntOf(value(role.Index())));
    }
  });
  roles.Finish();
  return roles;
}

// Each whole number `field` holds in the rows a change not applied yet touches: before the
// change and after it.
void ForEachChangedValue(const ClientDataSet& dataset, const char* field,
                         const std::function<void(int)>& visit) {
  const dataset::Delta delta = dataset.GetDelta();
  const Column column(dataset, field);
  std::size_t index = delta.fields.size();
  for (std::size_t i = 0; i < delta.fields.size(); ++i) {
    if (dataset::FoldCase(delta.fields[i].name) == dataset::FoldCase(field)) {
      index = i;
    }
  }
  if (index == delta.fields.size()) {
    throw dataset::DataSetError(std::string("Field '") + field + "' not found");
  }
  for (const dataset::DeltaRow& row : delta.rows) {
    if (!row.original.empty()) {
      visit(column.IntOf(row.OldValue(index)));
    }
    if (!row.new_values.empty()) {
      visit(column.IntOf(row.NewValue(index)));
    }
  }
}

}  // namespace

std::optional<PendingReach> ReachOfPendingChanges(const server::TfrmDmUMClient& dm) {
  for (const ClientDataSet* dataset :
       {&dm.cdsUser, &dm.cdsRoles, &dm.cdsRights, &dm.cdsPrivilegs, &dm.cdsCatalogue}) {
    if (dataset->State() != dataset::DataSetState::Browse) {
      return std::nullopt;  // an edit not posted: its values are not in the change log
    }
  }
  if (dm.cdsCatalogue.ChangeCount() > 0) {
    return std::nullopt;  // a database's name or ID: every row that reaches it
  }
  // Users changed themselves or in their memberships; roles changed in what they reach
  // or in their level, which moves every member.
  std::unordered_set<int> users;
  std::unordered_set<int> roles;
  const auto add_user = [&users](int id) { users.insert(id); };
  const auto add_role = [&roles](int id) { roles.insert(id); };
  ForEachChangedValue(dm.cdsUser, "ID", add_user);
  ForEachChangedValue(dm.cdsRoles, "ORIG_ID", add_user);
  ForEachChangedValue(dm.cdsRights, "ROLE_ID", add_role);
  ForEachChangedValue(dm.cdsPrivilegs, "ROLE_ID", add_role);
  if (!roles.empty()) {
    const Column user(dm.cdsRoles, "ORIG_ID");
    const Column role(dm.cdsRoles, "ROLE_ID");
    for (const RightsSource source : {RightsSource::kAsStored, RightsSource::kWithPendingChanges}) {
      ForEachRow(dm.cdsRoles, source, [&](const auto& value) {
        if (roles.count(role.IntOf(value(role.Index()))) != 0) {
          users.insert(user.IntOf(value(user.Index())));
        }
      });
    }
  }

  // Rows of the table go by name: the names those users had and would have, and then
  // every user who bears one of them.
  PendingReach reach;
  if (users.empty()) {
    return reach;
  }
  const Column user_id(dm.cdsUser, "ID");
  const Column user_name(dm.cdsUser, "USERNAME");
  std::unordered_set<std::string> names;
  for (const RightsSource source : {RightsSource::kAsStored, RightsSource::kWithPendingChanges}) {
    ForEachRow(dm.cdsUser, source, [&](const auto& value) {
      if (users.count(user_id.IntOf(value(user_id.Index()))) != 0) {
        names.insert(user_name.TextOf(value(user_name.Index())));
      }
    });
  }
  ForEachRow(dm.cdsUser, RightsSource::kWithPendingChanges, [&](const auto& value) {
    if (names.count(user_name.TextOf(value(user_name.Index()))) != 0) {
      reach.user_ids.insert(user_id.IntOf(value(user_id.Index())));
    }
  });
  reach.names.assign(names.begin(), names.end());
  return reach;
}

void ForEachEffectiveRight(const server::TfrmDmUMClient& dm, RightsSource source,
                           const EffectiveRightVisitor& visit,
                           const std::unordered_set<int>* only_users) {
  const Links links = ReadLinks(dm, source);
  const Runs memberships = ReadMemberships(dm, source, only_users);
  const Column user_id(dm.cdsUser, "ID");
  const Column user_name(dm.cdsUser, "USERNAME");
  const Column flags(dm.cdsUser, "Flags");
  std::vector<std::pair<int, int>> cells;  // (database, level) of one user
  ForEachRow(dm.cdsUser, source, [&](const auto& value) {
    const int id = user_id.IntOf(value(user_id.Index()));
    if (only_users != nullptr && only_users->count(id) == 0) {
      return;
    }
    if (flags.IntOf(value(flags.Index())) != 0) {
      return;  // dropped users have no rights, whether the grid shows them or not
    }
    cells.clear();
    for (const int role : memberships.Of(id)) {
      const auto level = links.role_level.find(role);
      if (level == links.role_level.end()) {
        continue;
      }
      for (const int database : links.role_databases.Of(role)) {
        cells.emplace_back(database, level->second);
      }
    }
    if (cells.empty()) {
      return;
    }
    // By database, the highest level first: the first of each database is its cell.
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    const std::string name = user_name.TextOf(value(user_name.Index()));
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0 && cells[i].first == cells[i - 1].first) {
        continue;
      }
      visit(name, cells[i].first, links.database_names.at(cells[i].first), cells[i].second);
    }
  });
}

std::vector<EffectiveRight> ComputeEffectiveRights(const server::TfrmDmUMClient& dm,
                                                   RightsSource source) {
  std::vector<EffectiveRight> result;
  ForEachEffectiveRight(
      dm, source,
      [&result](std::string_view user, int database, std::string_view database_name, int level) {
        result.push_back({std::string(user), database, std::string(database_name), level});
      });
  return result;
}

std::vector<RoleReason> ExplainLevel(const server::TfrmDmUMClient& dm, const std::string& user,
                                     int database_id) {
  const Links links = ReadLinks(dm, RightsSource::kWithPendingChanges);
  const auto memberships = ReadMemberships(dm, RightsSource::kWithPendingChanges);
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
    for (const int role : memberships.Of(user_id.Int(row))) {
      const std::span<const int> databases = links.role_databases.Of(role);
      if (std::find(databases.begin(), databases.end(), database_id) == databases.end()) {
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
