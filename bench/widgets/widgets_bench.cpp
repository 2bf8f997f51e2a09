// The users grid of 20,000 rows under an incremental search: the time of one keystroke
// (the criterion changes, RefreshRowFilter, a synchronous repaint of the grid's rows) while
// typing "m", "mu", "mul", "mull" and backspacing to nothing again.
//
//   widgets_bench [--rounds N]
//
// Two figures per keystroke: the one asked for (criterion, refresh, viewport repaint) and
// "settled", which adds everything the event loop does afterwards (deferred layouts,
// header and scroll bar updates) until nothing is left to do. Each is measured with one
// row selected and with all 20,000 rows selected (several rows selectable). Last, the time
// to select all 20,000 rows and repaint. Runs on Qt's offscreen platform unless a display
// is set.

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "client/app/application.h"
#include "client/widgets/db_grid.h"
#include "dataset/client_dataset.h"
#include "dataset/packet.h"

namespace {

using namespace tovra;
using bench::Clock;
using bench::Median;
using bench::Ms;

constexpr int kUsers = 20000;

dataset::FieldDef Def(std::string name, dataset::FieldType type, int size = 0,
                      unsigned flags = dataset::kInUpdate | dataset::kInWhere) {
  dataset::FieldDef def;
  def.name = std::move(name);
  def.type = type;
  def.size = size;
  def.provider_flags = flags;
  return def;
}

// 20,000 users with names from a fixed mix, so that each keystroke keeps a known share:
// about a third of the rows hold an "m", a tenth a "mul", fewer a "mull".
dataset::DataPacket Users() {
  const std::vector<std::string> first = {"Anna",  "Ben",  "Clara", "David", "Emma",   "Felix",
                                          "Greta", "Hans", "Ida",   "Jonas", "Karl",   "Lena",
                                          "Maria", "Noah", "Olga",  "Paul",  "Rita",   "Sven",
                                          "Tom",   "Ute",  "Vera",  "Willi", "Yvonne", "Zoe"};
  const std::vector<std::string> last = {
      "Adler",  "Becker", "Fischer", "Hoffmann", "Koch",    "Lange",   "Meyer",  "Mueller",
      "Mullen", "Muller", "Mulder",  "Neumann",  "Richter", "Schulz",  "Wagner", "Weber",
      "Wolf",   "Zimmer", "Braun",   "Krause",   "Hartig",  "Schmitt", "Vogel",  "Keller",
      "Jung",   "Peters", "Otto",    "Sauer",    "Fuchs",   "Berger",  "Frank",  "Roth"};
  const std::vector<std::string> words = {"admin",    "finance",   "archive", "temporary",
                                          "external", "read only", "scanner", "import"};
  dataset::DataPacket packet;
  packet.fields = {
      Def("ID", dataset::FieldType::Int32, 0,
          dataset::kInKey | dataset::kInUpdate | dataset::kInWhere),
      Def("USERNAME", dataset::FieldType::String, 40), Def("NAME", dataset::FieldType::String, 40),
      Def("COMMENT_", dataset::FieldType::String, 255), Def("Flags", dataset::FieldType::Int32)};
  std::mt19937 random(20000);
  auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  for (int id = 1; id <= kUsers; ++id) {
    const std::string f = pick(first);
    const std::string l = pick(last);
    std::string user = std::string(1, static_cast<char>(f[0] | 0x20)) + l + std::to_string(id % 97);
    std::transform(user.begin(), user.end(), user.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c); });
    packet.rows.push_back({dataset::Value{std::int64_t{id}}, dataset::Value{user},
                           dataset::Value{f + " " + l},
                           dataset::Value{pick(words) + ", " + pick(words)},
                           dataset::Value{std::int64_t{static_cast<int>(random() % 8)}}});
  }
  return packet;
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}

// Whether `text` holds `needle` (already lower case), ASCII letters without regard to case.
bool Holds(const dataset::Value& value, const std::string& needle) {
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr)
    return false;
  return std::search(text->begin(), text->end(), needle.begin(), needle.end(),
                     [](char a, char b) { return Lower(a) == b; }) != text->end();
}

struct Figures {
  std::vector<double> asked;    // criterion, refresh, viewport repaint
  std::vector<double> settled;  // and the event loop run empty
};

void Report(const char* scenario, const std::vector<std::string>& keys,
            const std::vector<int>& shown, const std::vector<Figures>& figures) {
  std::printf("\n%s\n", scenario);
  std::printf("  %-8s %8s %14s %12s %14s %12s\n", "search", "rows", "median ms", "max ms",
              "settled med", "settled max");
  std::vector<double> all_asked;
  std::vector<double> all_settled;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const Figures& f = figures[k];
    all_asked.insert(all_asked.end(), f.asked.begin(), f.asked.end());
    all_settled.insert(all_settled.end(), f.settled.begin(), f.settled.end());
    std::printf("  %-8s %8d %14.2f %12.2f %14.2f %12.2f\n", ("\"" + keys[k] + "\"").c_str(),
                shown[k], Median(f.asked), *std::max_element(f.asked.begin(), f.asked.end()),
                Median(f.settled), *std::max_element(f.settled.begin(), f.settled.end()));
  }
  std::printf("  %-8s %8s %14.2f %12.2f %14.2f %12.2f\n", "all", "", Median(all_asked),
              *std::max_element(all_asked.begin(), all_asked.end()), Median(all_settled),
              *std::max_element(all_settled.begin(), all_settled.end()));
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 40;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  client::Application app(argc, argv);

  dataset::ClientDataSet users;
  users.LoadFromPacket(Users());
  const int username = users.FieldByName("USERNAME").Index();
  const int name = users.FieldByName("NAME").Index();

  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* grid = new client::widgets::DBGrid(&window);
  layout->addWidget(grid);
  grid->SetDataSet(&users, {{"ID", "", 50, false},
                            {"USERNAME", "User", 140, false},
                            {"NAME", "Name", 180, false},
                            {"COMMENT_", "Comment", 240, false},
                            {"Flags", "", 50, false}});
  window.resize(1000, 700);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) {
    std::fprintf(stderr, "the window did not show\n");
    return 1;
  }
  users.SetRecNo(kUsers / 2);
  QCoreApplication::processEvents();

  std::string needle;
  grid->SetRowFilter([&](const dataset::ClientDataSet& ds, int row) {
    return needle.empty() || Holds(ds.ValueAt(row, username), needle) ||
           Holds(ds.ValueAt(row, name), needle);
  });
  const std::vector<std::string> keys = {"m", "mu", "mul", "mull", "mul", "mu", "m", ""};

  std::printf("widgets_bench: %d users, grid %dx%d, %d rows in view, Qt %s on %s, %d rounds\n",
              kUsers, grid->viewport()->width(), grid->viewport()->height(),
              grid->viewport()->height() / std::max(1, grid->rowHeight(0)), qVersion(),
              qPrintable(QGuiApplication::platformName()), rounds);

  // What the grid's rows cost to paint, whatever the search: the floor of every keystroke.
  {
    std::vector<double> paint;
    for (int round = -1; round < rounds * 4; ++round) {
      const Clock::time_point start = Clock::now();
      grid->viewport()->repaint();
      if (round >= 0)
        paint.push_back(Ms(Clock::now() - start));
    }
    std::printf("\nthe viewport repainted alone (all rows shown): median %.2f ms, max %.2f ms\n",
                Median(paint), *std::max_element(paint.begin(), paint.end()));
  }

  for (const bool all_selected : {false, true}) {
    grid->SetMultiSelect(all_selected);
    std::vector<Figures> figures(keys.size());
    std::vector<int> shown(keys.size());
    for (int round = -1; round < rounds; ++round) {  // round -1 warms up
      // Hidden rows leave the selection: each round starts with all of them selected again.
      if (all_selected)
        grid->selectAll();
      for (std::size_t k = 0; k < keys.size(); ++k) {
        const Clock::time_point start = Clock::now();
        needle = keys[k];
        grid->RefreshRowFilter();
        grid->viewport()->repaint();
        const Clock::time_point asked = Clock::now();
        QCoreApplication::processEvents();
        const Clock::time_point settled = Clock::now();
        if (round < 0)
          continue;
        figures[k].asked.push_back(Ms(asked - start));
        figures[k].settled.push_back(Ms(settled - start));
        shown[k] = grid->model()->rowCount();
      }
    }
    Report(all_selected ? "all 20,000 rows selected at the first key (several rows selectable)"
                        : "one row selected, the cursor on row 10,000",
           keys, shown, figures);
  }

  // Selecting every row shown and the repaint that follows (headers included): what a
  // change of a large selection costs, search or not.
  {
    needle.clear();
    grid->RefreshRowFilter();
    std::vector<double> times;
    for (int round = -1; round < rounds; ++round) {
      grid->clearSelection();
      grid->repaint();
      const Clock::time_point start = Clock::now();
      grid->selectAll();
      grid->repaint();
      if (round >= 0)
        times.push_back(Ms(Clock::now() - start));
    }
    std::printf(
        "\nall 20,000 rows selected at once and the grid repainted: median %.2f ms, "
        "max %.2f ms\n",
        Median(times), *std::max_element(times.begin(), times.end()));
  }
  return 0;
}
