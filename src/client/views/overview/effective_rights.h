#pragma once

// The effective privilege level of every live user on every database, computed on the
// client from the tables it holds anyway — users, memberships, database access and the
// levels of roles — with every change not applied yet. The server computes the same table
// (the user rights) from what it has stored: a user's level on a database is the highest
// level of any of the user's roles that may use that database; a role without a level
// gives none, and dropped users have none.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "client/server/data_module.h"

namespace tovra::client::views {

struct EffectiveRight {
  std::string user;  // login name
  int database_id = 0;
  std::string database_name;
  int level = 0;
  bool operator==(const EffectiveRight&) const = default;
};

// Which rows the computation reads: the datasets as they are here, with every change not
// applied yet; or as the server holds them, every unsent change undone (no call needed).
enum class RightsSource { kWithPendingChanges, kAsStored };

// Calls `visit` once per live user and database the user reaches, with the user's name,
// the database's ID and name and the level; users in the order of cdsUser, databases by ID
// within a user. The texts are valid during the call only.
using EffectiveRightVisitor = std::function<void(std::string_view user, int database_id,
                                                 std::string_view database_name, int level)>;
// With `only_users`, only the users with those IDs.
void ForEachEffectiveRight(const server::TfrmDmUMClient& dm, RightsSource source,
                           const EffectiveRightVisitor& visit,
                           const std::unordered_set<int>* only_users = nullptr);

// The users whose levels the changes not applied yet can move: `names` as stored and as
// they would be, and `user_ids` every live user now carrying one of those names (so a
// recomputation of those users gives the whole rows of those names). Nothing when the
// changes can move anyone's (the catalogue changed, or a row is being edited).
struct PendingReach {
  std::unordered_set<int> user_ids;
  std::vector<std::string> names;
};
std::optional<PendingReach> ReachOfPendingChanges(const server::TfrmDmUMClient& dm);

// The same as rows: one per live user and database the user reaches, users in the order of cdsUser,
// databases by ID within a user. Rows of users that share a name stay apart, as on the
// server.
std::vector<EffectiveRight> ComputeEffectiveRights(
    const server::TfrmDmUMClient& dm, RightsSource source = RightsSource::kWithPendingChanges);

// Why a user has a level on a database: each role of the user that may use the database,
// with the role's level (its highest; nothing when it has none).
struct RoleReason {
  int role_id = 0;
  std::string role_name;
  std::optional<int> level;
  std::string level_name;
  bool operator==(const RoleReason&) const = default;
};
std::vector<RoleReason> ExplainLevel(const server::TfrmDmUMClient& dm, const std::string& user,
                                     int database_id);

}  // namespace tovra::client::views
