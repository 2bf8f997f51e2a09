#pragma once

// The state the main window shares with its pages and with Apply and undo: the role lines,
// the two request lists for the database server, the ID counters, the rows whose checks the
// pages show and the three pending-change flags. Qt-free, so the apply and undo steps can be
// tested without a window.

#include <string>
#include <vector>

namespace tovra::client::server {

// A database-server account to create, or a password to change, at the next Apply. The
// password is plain text and lives only until Apply or undo empties the list.
struct TNewUser {
  std::string UserName;
  std::string Password;
  bool operator==(const TNewUser&) const = default;
};

// One line of the role check lists: the role's name, optionally a tab and the name of the
// privilege level it gives, and the role it stands for. Every look-up from a line goes by
// the ID, so two roles of one name stay apart and a line whose role is gone finds nothing.
struct RoleLine {
  std::string text;
  int role_id = 0;
  bool operator==(const RoleLine&) const = default;
};

struct MainWindowFields {
  std::vector<RoleLine> FRoleItems;
  std::vector<TNewUser> FNewUsers;
  std::vector<TNewUser> FPasswordChanges;
  // Highest IDs handed out in this run; never lowered, so no ID is handed out twice.
  int FMaxUserID = 0;
  int FMaxRoleID = 0;
  // The rows whose checks the Rights, Users and Roles pages show; -1 forces a refresh.
  int FCurrentDatabaseID = 0;
  int FCurrentUserID = 0;
  int FCurrentRoleID = 0;
  // Unsaved local edits of the rights, users and roles groups.
  bool FRightsChanged = false;
  bool FUsersChanged = false;
  bool FRolesChanged = false;
};

}  // namespace tovra::client::server
