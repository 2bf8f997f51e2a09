/*
 * Keeps window sizes and grid column layouts as text values under kLayoutKey in the user's
 * registry, through platform::RegistryStore. WindowStateStore knows no controls: it splits its
 * "control.property" list and reaches the window only through the getter and setter it is given,
 * reading back once and writing at close, and Write does nothing until ReadBack has run. The grid
 * functions stand alone: WriteGridLayout replaces a grid's whole subkey and ReadGridLayout parses
 * it back, dropping any malformed value. Both kinds parse numbers with the same strict
 * WholeNumber.
 */
#include "client/app/layout_store.h"

#include "platform/registry_store.h"

namespace tovra::client {

namespace {

// A strict decimal whole number: an optional sign and digits, in the 32-bit range.
std::optional<int> WholeNumber(const QString& text) {
  bool ok = false;
  const QString trimmed = text.trimmed();
  // Surrounding blanks reject the text instead of being ignored: " 7" gives nothing, "7" gives 7.
  if (trimmed.isEmpty() || trimmed != text) {
    return std::nullopt;
  }
  // toInt also fails on text outside the int range, such as "3000000000", which then gives nothing
  // as well.
  const int value = trimmed.toInt(&ok, 10);
  return ok ? std::optional<int>(value) : std::nullopt;
}

QString SectionPath(const QString& section) {
  return kLayoutKey + u'\\' + section;
}

}  // namespace

WindowStateStore::WindowStateStore(QString section, QStringList properties, Getter get, Setter set)
    : section_(std::move(section)),
      properties_(std::move(properties)),
      get_(std::move(get)),
      set_(std::move(set)) {}

void WindowStateStore::ReadBack() {
  try {
    platform::RegistryStore store;
    store.OpenKey(kLayoutKey, true);
    // The layout key is created if missing, but the window's own section is only opened; a missing
    // section leaves `section` false, so every entry keeps its design value.
    const bool section = store.OpenKey(SectionPath(section_), false);
    for (const QString& entry : properties_) {
      const qsizetype point = entry.indexOf(u'.');
      if (point < 0) {
        continue;
      }
      const QString control = entry.left(point).trimmed();
      const QString property = entry.mid(point + 1).trimmed();
      if (control.isEmpty() || property.isEmpty()) {
        continue;
      }
      const std::optional<int> current = get_(control, property);
      if (!current) {
        continue;  // no such control, or a property that holds no whole number
      }
      if (!section || !store.ValueExists(entry)) {
        continue;  // the design value stays
      }
      // A stored "abc" sets 0, while an absent value leaves the control as it is.
      set_(control, property, WholeNumber(store.ReadString(entry)).value_or(0));
    }
  } catch (const std::exception&) {
    // A store that cannot be read leaves the design sizes.
  }
  // Set even after a store error, so Write still saves the sizes at close.
  read_back_ = true;
}

void WindowStateStore::Write() {
  // Without this, closing before the read-back would overwrite the stored sizes with the design
  // values.
  if (!read_back_) {
    return;
  }
  platform::RegistryStore store;
  store.OpenKey(SectionPath(section_), true);
  for (const QString& entry : properties_) {
    const qsizetype point = entry.indexOf(u'.');
    if (point < 0) {
      continue;
    }
    const std::optional<int> value =
        get_(entry.left(point).trimmed(), entry.mid(point + 1).trimmed());
    if (value) {
      store.WriteString(entry, QString::number(*value));
    }
  }
  store.Flush();
  // Reached only when no write or Flush threw, so a failed write still counts as unwritten for the
  // destructor's retry.
  written_ = true;
}

void WriteGridLayout(const QString& grid_name, const widgets::DBGrid& grid) {
  platform::RegistryStore store;
  const QString path = kLayoutKey + u'\\' + grid_name;
  // Deleting first removes the values of columns the grid no longer has.
  store.DeleteKey(path);
  store.OpenKey(path, true);
  for (const widgets::DBGrid::ColumnLayout& column : grid.ColumnLayouts()) {
    // For grid "dbgUser" with field "NAME" at index 2 and width 120, this writes value
    // "dbgUser.NAME" = "2,120".
    store.WriteString(grid_name + u'.' + QString::fromStdString(column.field),
                      QString::number(column.index) + u',' + QString::number(column.width));
  }
  store.Flush();
}

std::vector<widgets::DBGrid::ColumnLayout> ReadGridLayout(const QString& grid_name) {
  std::vector<widgets::DBGrid::ColumnLayout> layout;
  platform::RegistryStore store;
  if (!store.OpenKey(kLayoutKey + u'\\' + grid_name, false)) {
    return layout;
  }
  const QString prefix = grid_name + u'.';
  for (const QString& name : store.GetValueNames()) {
    // The prefix is matched case-insensitively; a name that is only the prefix carries no field
    // and is skipped.
    if (!name.startsWith(prefix, Qt::CaseInsensitive) || name.size() == prefix.size()) {
      continue;
    }
    QString text;
    try {
      text = store.ReadString(name);
    } catch (const platform::RegistryError&) {
      continue;
    }
    // "2,120" gives index 2 and width 120; "2,120,5" or "2" is dropped, and so is a negative
    // index, while any width is kept.
    const QStringList parts = text.split(u',');
    if (parts.size() != 2) {
      continue;
    }
    const std::optional<int> index = WholeNumber(parts[0]);
    const std::optional<int> width = WholeNumber(parts[1]);
    if (!index || !width || *index < 0) {
      continue;
    }
    layout.push_back({name.mid(prefix.size()).toStdString(), *index, *width});
  }
  return layout;
}

}  // namespace tovra::client
