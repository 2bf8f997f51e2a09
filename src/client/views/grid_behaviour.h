#pragma once

// What the editable grids of the main window share: the keys that switch in-place editing
// on and off, and the titles that sort.

#include <array>
#include <string>

#include "client/views/page_host.h"
#include "client/widgets/db_grid.h"

namespace tovra::client::views {

// dbgGridKeyDown: F2 switches in-place editing on (and enables the undo buttons, since an
// edit may follow); Enter and Down switch it off, so Down never appends a row.
void dbgGridKeyDown(PageHost& host, widgets::DBGrid& grid, int key);

// Installs the key handler and title buttons on `grid`: the titles of the fields named in
// `sort_fields` (exact letter case) sort the dataset by that field, and the title of the
// field the dataset is ordered by shows the sort marker.
void InstallGridBehaviour(PageHost& host, widgets::DBGrid& grid,
                          std::array<std::string, 2> sort_fields);

}  // namespace tovra::client::views
