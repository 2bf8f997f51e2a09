#include "client/views/grid_behaviour.h"

#include <Qt>

namespace tovra::client::views {

void dbgGridKeyDown(PageHost& host, widgets::DBGrid& grid, int key) {
  switch (key) {
    case Qt::Key_F2:
      if (!grid.Editing()) {
        grid.SetEditing(true);
        host.EnableUndoButtons();
      }
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
      if (grid.Editing()) {
        grid.SetEditing(false);
      }
      break;
    default:
      break;
  }
}

void InstallGridBehaviour(PageHost& host, widgets::DBGrid& grid,
                          std::array<std::string, 2> sort_fields) {
  grid.OnKeyDown = [&host](widgets::DBGrid& sender, int key, Qt::KeyboardModifiers) {
    dbgGridKeyDown(host, sender, key);
  };
  // The check-button handlers: a title is a button for exactly these two fields.
  grid.OnCheckButton = [sort_fields](widgets::DBGrid&, const std::string& field) {
    return field == sort_fields[0] || field == sort_fields[1];
  };
  // The title-click handler: a local index on exactly that field, ascending.
  grid.OnTitleBtnClick = [&host](widgets::DBGrid& sender, const std::string& field) {
    host.RunHandler([&sender, &field] { sender.Model()->DataSet()->SetIndexFieldNames(field); });
  };
  // The button-look handler: the marker where the dataset's order is that field.
  grid.OnGetBtnParams = [](widgets::DBGrid& sender, const std::string& field) {
    const dataset::ClientDataSet* dataset = sender.Model()->DataSet();
    return dataset != nullptr && dataset->IndexFieldNames() == field;
  };
}

}  // namespace tovra::client::views
