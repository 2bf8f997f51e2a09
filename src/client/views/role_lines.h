#pragma once

// The role lines of the check lists on the Rights and Users pages: the role's name, and
// when the role gives a privilege level above deny, a tab and that level's name.

#include <string>
#include <string_view>
#include <vector>

#include "client/server/data_module.h"
#include "client/server/window_fields.h"

namespace tovra::client::views {

// The tab that separates a role's name from its level in a line.
inline constexpr std::string_view kRoleLineDelimiter = "\t";

// The role name of a line: its first tab-delimited word (a name may hold blanks).
std::string RoleNameOf(std::string_view line);

// Rebuilds `lines` from cdsRole (every row in its current order), cdsPrivilegs and
// cdsPrivileg. A role's label is the level of its last link above deny in cdsPrivilegs'
// order. Afterwards cdsRole's last row is current, and cdsPrivilegs is unfiltered with its
// filter text naming the last role. An error ends the rebuild with the lines made so far;
// cdsPrivilegs' filter is then put back as it was.
void FillRoleList(server::TfrmDmUMClient& dm, std::vector<server::RoleLine>& lines);

}  // namespace tovra::client::views
