// The cross table at the large seed's size: 20,000 users, 500 databases, 570,000 user-rights
// rows (each user on 28 or 29 databases, levels 1 to 4), in the order the provider delivers
// them (by user, then database).
//
//   cross_table_bench [--rounds N] [--size WxH]
//
// Figures:
//   1. the table built from the dataset (ValueAt, no cursor moves), and from plain rows in
//      the provider's order and shuffled;
//   2. the bytes the table holds, beside a dense users x databases array of levels;
//   3. the view (default 1920x1080): a new table shown (reset, heading width, first paint);
//      a page scrolled down and right, each followed by a synchronous repaint of the cells
//      and both headings ("asked"), and then everything the event loop does afterwards
//      ("settled").
// Runs on Qt's offscreen platform unless a display is set.

#include <malloc.h>
#include <time.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "client/app/application.h"
#include "client/widgets/cross_table_data.h"
#include "client/widgets/cross_table_model.h"
#include "client/widgets/cross_table_view.h"
#include "dataset/client_dataset.h"
#include "dataset/packet.h"

namespace {

using namespace tovra;
using bench::Clock;
using bench::Median;
using bench::Ms;
using client::widgets::CrossTableData;

constexpr int kUsers = 20000;
constexpr int kDatabases = 500;

dataset::FieldDef Def(std::string name, dataset::FieldType type, int size = 0) {
  dataset::FieldDef def;
  def.name = std::move(name);
  def.type = type;
  def.size = size;
  return def;
}

// The rows, by user and then database ID, as the provider orders them.
std::vector<CrossTableData::Row> Rows() {
  std::vector<CrossTableData::Row> rows;
  rows.reserve(570000);
  std::mt19937 random(570000);
  char user[16];
  char database[32];
  for (int u = 1; u <= kUsers; ++u) {
    std::snprintf(user, sizeof user, "user%05d", u);
    const int count = 28 + (u % 2);
    std::vector<int> ids;
    while (static_cast<int>(ids.size()) < count) {
      const int id = 1 + static_cast<int>(random() % kDatabases);
      if (std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    for (const int id : ids) {
      std::snprintf(database, sizeof database, "Database %04d", id);
      rows.push_back({user, id, database, 1 + static_cast<int>(random() % 4)});
    }
  }
  return rows;
}

dataset::DataPacket Packet(const std::vector<CrossTableData::Row>& rows) {
  dataset::DataPacket packet;
  packet.fields = {
      Def("USERNAME", dataset::FieldType::String, 40), Def("ID", dataset::FieldType::Int32),
      Def("NAME", dataset::FieldType::String, 120), Def("MAX_OF_ID", dataset::FieldType::Int32)};
  packet.rows.reserve(rows.size());
  for (const auto& row : rows) {
    packet.rows.push_back({dataset::Value{row.user}, dataset::Value{row.database_id},
                           dataset::Value{row.database_name},
                           dataset::Value{std::int64_t{*row.level}}});
  }
  return packet;
}

// This thread's processor time: on a shared machine it moves less than the wall clock.
double ThreadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Bytes in use on the heap: what a structure kept alive adds, whatever malloc has cached.
std::size_t HeapInUse() {
  return mallinfo2().uordblks;
}

struct Spread {
  double median;
  double p95;
  double min;
  double max;
};

Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {Median(values), values[std::min(values.size() - 1, values.size() * 95 / 100)],
          values.front(), values.back()};
}

void Print(const char* what, const std::vector<double>& values) {
  const Spread s = SpreadOf(values);
  std::printf("  %-52s median %7.2f  p95 %7.2f  min %7.2f  max %7.2f ms  (%zu runs)\n", what,
              s.median, s.p95, s.min, s.max, values.size());
}

template <typename Work>
std::vector<double> Time(int rounds, Work work) {
  std::vector<double> times;
  for (int round = -1; round < rounds; ++round) {  // round -1 warms up
    const Clock::time_point start = Clock::now();
    work();
    if (round >= 0)
      times.push_back(Ms(Clock::now() - start));
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 15;
  int width = 1920;
  int height = 1080;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc)
      std::sscanf(argv[++i], "%dx%d", &width, &height);
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  client::Application app(argc, argv);

  std::vector<CrossTableData::Row> rows = Rows();
  dataset::ClientDataSet rights;
  {
    const Clock::time_point start = Clock::now();
    rights.LoadFromPacket(Packet(rows));
    std::printf("cross_table_bench: %d rows, %d users, %d databases (dataset loaded in %.0f ms)\n",
                rights.RecordCount(), kUsers, kDatabases, Ms(Clock::now() - start));
  }
  const client::widgets::CrossTableFields fields{"USERNAME", "ID", "NAME", "MAX_OF_ID"};

  std::printf("\nbuilding the table (target: 300 ms from the dataset)\n");
  Print("from the dataset (ValueAt)",
        Time(rounds, [&] { CrossTableData::FromDataSet(rights, fields); }));
  Print("from plain rows, provider's order", Time(rounds, [&] { CrossTableData::Build(rows); }));
  std::vector<CrossTableData::Row> shuffled = rows;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(1));
  Print("from plain rows, shuffled", Time(rounds, [&] { CrossTableData::Build(shuffled); }));

  const std::size_t heap_before = HeapInUse();
  auto table = std::make_shared<const CrossTableData>(CrossTableData::FromDataSet(rights, fields));
  const std::size_t heap_after = HeapInUse();
  std::printf("\nthe table: %d users x %d databases, %d cells\n", table->UserCount(),
              table->DatabaseCount(), table->CellCount());
  std::printf("  MemoryBytes            %10zu bytes (%.2f MB, %.1f bytes per input row)\n",
              table->MemoryBytes(), table->MemoryBytes() / 1048576.0,
              static_cast<double>(table->MemoryBytes()) / static_cast<double>(rows.size()));
  std::printf("  heap kept              %10zu bytes once it is built (malloc's count)\n",
              heap_after - heap_before);
  std::printf("  a dense int per cell   %10zu bytes, for comparison\n",
              std::size_t{kUsers} * kDatabases * sizeof(int));

  client::widgets::CrossTableView view;
  view.resize(width, height);
  view.show();
  if (!QTest::qWaitForWindowExposed(&view)) {
    std::fprintf(stderr, "the window did not show\n");
    return 1;
  }
  QCoreApplication::processEvents();
  QHeaderView* rows_heading = view.verticalHeader();
  QHeaderView* columns_heading = view.horizontalHeader();
  const auto repaint = [&] {
    view.viewport()->repaint();
    rows_heading->viewport()->repaint();
    columns_heading->viewport()->repaint();
  };

  std::printf("\nthe view, %dx%d (viewport %dx%d), Qt %s on %s\n", width, height,
              view.viewport()->width(), view.viewport()->height(), qVersion(),
              qPrintable(QGuiApplication::platformName()));
  Print("a new table shown (reset, first paint, settled)", Time(rounds, [&] {
          view.Model()->SetData(table);
          QCoreApplication::processEvents();
          repaint();
        }));
  std::printf("  %d rows x %d columns visible, row headings %d px wide\n",
              view.rowAt(view.viewport()->height() - 1) - view.rowAt(0) + 1,
              view.columnAt(view.viewport()->width() - 1) - view.columnAt(0) + 1,
              rows_heading->width());

  // Forward through the table a page at a time, back to the top when it runs out.
  const auto page = [&](QScrollBar* bar) {
    if (bar->value() + bar->pageStep() > bar->maximum())
      bar->setValue(0);
    else
      bar->setValue(bar->value() + bar->pageStep());
  };
  for (QScrollBar* bar : {view.verticalScrollBar(), view.horizontalScrollBar()}) {
    const bool down = bar == view.verticalScrollBar();
    std::vector<double> asked;
    std::vector<double> cpu;
    std::vector<double> settled;
    for (int step = -1; step < rounds * 20; ++step) {
      const double cpu_start = ThreadCpuMs();
      const Clock::time_point start = Clock::now();
      page(bar);
      repaint();
      const Clock::time_point painted = Clock::now();
      const double cpu_painted = ThreadCpuMs();
      QCoreApplication::processEvents();
      if (step < 0)
        continue;
      asked.push_back(Ms(painted - start));
      cpu.push_back(cpu_painted - cpu_start);
      settled.push_back(Ms(Clock::now() - start));
    }
    std::printf("\n%s (target: 16 ms per full-screen repaint)\n",
                down ? "a page down" : "a page right");
    Print("scrolled and repainted", asked);
    Print("the same, this thread's processor time", cpu);
    Print("and settled", settled);
  }
  return 0;
}
