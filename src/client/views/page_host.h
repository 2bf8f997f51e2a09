#pragma once

// What the pages of the main window get from it: the data module, the shared state, the
// undo buttons and the window's way of running a handler.

#include <functional>

#include "client/server/data_module.h"
#include "client/server/window_fields.h"

namespace tovra::client::views {

class PageHost {
 public:
  virtual ~PageHost() = default;

  virtual server::TfrmDmUMClient& DataModule() = 0;
  virtual server::MainWindowFields& Fields() = 0;
  // Enables the " undo changes" buttons of all three tool bars together.
  virtual void EnableUndoButtons() = 0;
  // Copies the role lines (FRoleItems) into the check lists of the Users page and then of
  // the Rights page; every check is cleared by this.
  virtual void CopyRoleLines() = 0;
  // Runs an event handler: an error it raises ends it and is shown; a lost server session
  // leads to a new login instead, keeping every pending change.
  virtual void RunHandler(const std::function<void()>& handler) = 0;
};

// The data-change handlers of the pages: when another row of `dataset` is current than the
// one `current_id` names, `current_id` takes its ID and `show` sets the checks for it.
template <typename Show>
void FollowCurrentRow(const dataset::ClientDataSet& dataset, int& current_id, Show&& show) {
  if (!dataset.Active()) {
    return;
  }
  const int id = dataset.FieldByName("ID").AsInteger();
  if (id == current_id) {
    return;
  }
  current_id = id;
  show(current_id);
}

}  // namespace tovra::client::views
