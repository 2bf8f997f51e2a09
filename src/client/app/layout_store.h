#pragma once

// The layout the main window keeps in the current user's registry between runs: a fixed
// list of control sizes (in effect the splitter positions of the Rights, Users and Roles
// pages), read back when the window is built and written when it closes; and the column
// order and widths of its data grids, written at every close and read back at start and
// again once the datasets are open.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "client/widgets/db_grid.h"

namespace tovra::client {

// The key both kinds of layout live under, below the user's registry root.
inline const QString kLayoutKey = QStringLiteral("Software\\TOVRA\\2.0\\UserManager");

// The window state store: one value per entry of its property list, named
// "control.property", holding the whole number as decimal text, in the subkey named after
// the window.
class WindowStateStore {
 public:
  // Reads the current value of a property (nothing when the control has no such whole-
  // number property) and assigns a read-back value (a property the layout overrides may
  // ignore it).
  using Getter = std::function<std::optional<int>(const QString& control, const QString& property)>;
  using Setter = std::function<void(const QString& control, const QString& property, int value)>;

  WindowStateStore(QString section, QStringList properties, Getter get, Setter set);

  // Once, when the window is built: each entry split at its first point into control and
  // property (an entry without a point, with an empty part or naming no control is
  // skipped), read with the current value as the default; a stored text that is no whole
  // number gives 0. Errors of the store are ignored: the design sizes stay.
  void ReadBack();
  bool ReadBackDone() const { return read_back_; }
  // Writes every entry whose property holds a whole number; only after ReadBack. Errors of
  // the store are raised.
  void Write();
  bool Written() const { return written_; }

 private:
  QString section_;
  QStringList properties_;
  Getter get_;
  Setter set_;
  bool read_back_ = false;
  bool written_ = false;
};

// The grid-layout storage: a grid's layout under the subkey named after the grid, one value
// per column named "grid.FIELD" holding "index,width".
// Deletes the grid's subkey and writes one value per column in column order.
void WriteGridLayout(const QString& grid_name, const widgets::DBGrid& grid);
// Reads a grid's stored layout; values that are not two whole numbers joined by a comma
// are skipped. Empty when nothing is stored.
std::vector<widgets::DBGrid::ColumnLayout> ReadGridLayout(const QString& grid_name);

}  // namespace tovra::client
