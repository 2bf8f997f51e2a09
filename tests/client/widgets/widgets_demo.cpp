// Shows the data-aware widgets over a small dataset, for looking at them and for
// screenshots: a grid with title buttons and pending rows, a navigator and a check list
// with tab columns. It runs on the programs' own application class.
//
//   widgets_demo [--editor] [--grab file.png]

#include <QCommandLineParser>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "client/app/application.h"
#include "client/widgets/db_grid.h"
#include "client/widgets/db_navigator.h"
#include "client/widgets/tab_check_list.h"
#include "dataset/client_dataset.h"

namespace {

using namespace tovra::client;
using namespace tovra::client::widgets;
using tovra::dataset::FieldDef;
using tovra::dataset::FieldType;

// Only name, type and size are set; every other member keeps FieldDef's default.
FieldDef Def(const char* name, FieldType type, int size = 0) {
  FieldDef def;
  def.name = name;
  def.type = type;
  def.size = size;
  return def;
}

// Rows as a provider would deliver them: unmodified until the demo changes one.
void Fill(tovra::dataset::ClientDataSet& ds) {
  using tovra::dataset::Value;
  tovra::dataset::DataPacket packet;
  // ID and LEVEL are integers; NAME holds up to 30 characters and COMMENT_ up to 80.
  packet.fields = {Def("ID", FieldType::Int32), Def("NAME", FieldType::String, 30),
                   Def("LEVEL", FieldType::Int32), Def("COMMENT_", FieldType::String, 80)};
  const struct {
    int id;
    const char* name;
    int level;
    const char* comment;
  } rows[] = {{1, "Administrators", 9, "everything"},
              {2, "Readers", 1, "read only, all databases"},
              {3, "Writers", 3, "write documents"},
              {4, "Auditors", 2, "see the audit log"},
              {5, "Guests", 0, ""},
              {6, "Quality gypsum", 4, "Descenders: gjpqy"}};
  for (const auto& row : rows) {
    packet.rows.push_back({Value{std::int64_t{row.id}}, Value{std::string(row.name)},
                           Value{std::int64_t{row.level}}, Value{std::string(row.comment)}});
  }
  // The packet is moved into the dataset, and its rows load with no pending change.
  ds.LoadFromPacket(std::move(packet));
}

}  // namespace

int main(int argc, char** argv) {
  Application app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  QCommandLineOption grab("grab", "Save a picture of the window to <file> and quit.", "file");
  parser.addOption(grab);
  QCommandLineOption editor("editor", "Open the cell editor on a row instead of inserting one.");
  parser.addOption(editor);
  parser.process(app);

  tovra::dataset::ClientDataSet roles;
  Fill(roles);
  // The order is set before SetRecNo, so record 3 is counted in name order.
  roles.SetIndexFieldNames("NAME");
  roles.SetRecNo(3);

  QWidget window;
  window.setWindowTitle(kProgramTitle);
  auto* layout = new QVBoxLayout(&window);
  auto* navigator = new DBNavigator(&window);
  navigator->SetDataSet(&roles);
  layout->addWidget(navigator);
  auto* grid = new DBGrid(&window);
  // Each column gives a field, a title and a width. ID has an empty title.
  grid->SetDataSet(&roles, {{"ID", "", 40, true},
                            {"NAME", "Role", 140, false},
                            {"LEVEL", "Level", 50, false},
                            {"COMMENT_", "Comment", 200, false}});
  grid->OnCheckButton = [](DBGrid&, const std::string& field) { return field != "COMMENT_"; };
  // F2 turns editing on; Return, Enter and Down turn it off, so moving down leaves the editor.
  grid->OnKeyDown = [](DBGrid& g, int key, Qt::KeyboardModifiers) {
    if (key == Qt::Key_F2)
      g.SetEditing(true);
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Down)
      g.SetEditing(false);
  };
  layout->addWidget(grid, 1);
  layout->addWidget(new QLabel(QStringLiteral("Databases:"), &window));
  auto* list = new TabCheckList(&window);
  list->SetItems({{"TOVRA_MAIN\tmain documents", 1},
                  {"ARCHIVE\tolder years", 2},
                  {"A_VERY_LONG_DATABASE_NAME_INDEED\tcut at the column", 3},
                  {"TEST\tscratch\tthird column", 4}});
  // Two databases are checked and the second item is current, so check marks and the selection
  // both show.
  list->SetChecked(0, true);
  list->SetChecked(2, true);
  list->SetItemIndex(1);
  layout->addWidget(list);
  window.resize(560, 420);

  // A posted change and an insert in progress, so pending rows and the marker show.
  roles.Edit();
  // This change is posted but not applied, so it stays pending.
  roles.FieldByName("COMMENT_").SetAsString("changed, not applied");
  roles.Post();
  window.show();
  // With --editor, record 4 becomes current and the cell editor opens on its COMMENT_ cell.
  // Otherwise Insert starts a new, unposted row at the last record.
  if (parser.isSet(editor)) {
    roles.SetRecNo(4);
    grid->SetEditing(true);
    grid->setFocus();
    grid->SetSelectedField("COMMENT_");
    grid->edit(grid->currentIndex());
  } else {
    roles.Last();
    roles.Insert();
  }

  if (parser.isSet(grab)) {
    const QString file = parser.value(grab);
    // The picture is taken on a timer that fires once exec has started the event loop. A failed
    // save exits with 1; otherwise quit ends the loop with 0.
    QTimer::singleShot(300, &window, [&window, file] {
      if (!window.grab().save(file)) {
        std::fprintf(stderr, "Could not save %s\n", qPrintable(file));
        QCoreApplication::exit(1);
        return;
      }
      QCoreApplication::quit();
    });
  }
  return app.exec();
}
