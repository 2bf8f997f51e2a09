// The desktop program on the large seed directory (20,000 users, 1,000 roles, 500
// databases, 60,000 memberships, 10,000 rights), against the database alone.
//
//   client_bench [--work DIR] [--reps N] [--transport http|tcp] [--stretch]
//
// 1. From pressing "login" to the Rights page painted with its checks, beside the seven
//    queries of the session start run directly (SQLite library in this process, and the
//    sqlite3 tool).
// 2. The program's resident memory once the session has started.
// 3. Moving the catalogue cursor with the navigator (checks refreshed, list repainted).
// 4. Apply of 10,000 ticked database rights end to end, beside the same 10,000 inserts run
//    directly in one transaction (library and tool).
// 5. The Users page: role checks on a cursor move, a keystroke in the search box over all
//    users, one role ticked for 5,000 selected users, and that Apply beside the inserts.
// 6. The CrossTable page: selecting it (its datasets read afresh, the table computed and
//    painted), the computation alone and its check against the server's user rights,
//    scrolling, the preview after one tick, and memory with the table loaded.
// 7. Memory once a role was ticked and unticked on the Users page.
//
// The SQLite store is seeded in DIR (default /tmp/tovra-umserver-bench, shared with
// umserver_bench) on the first run; the rows step 4 adds are removed again at the end.
//
// --stretch: the stretch directory instead (100,000 users, 5,000 roles, 1,000 databases,
// 1,000,000 memberships, 50,000 rights; its user rights are about 9.5 million rows), in DIR
// (default /tmp/tovra-umserver-stretch); only steps 1, 2, 6 and 7 run there.
// Runs on Qt's offscreen platform unless a display is set.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "bench_support.h"
#include "client/app/application.h"
#include "client/app/call_cursor.h"
#include "client/app/main_window.h"
#include "client/connection/data_module_connector.h"
#include "client/connection/login_dialog.h"
#include "client/connection/profile_store.h"
#include "client/widgets/cross_table_data.h"
#include "client/widgets/cross_table_model.h"

namespace {

using namespace tovra;
using bench::Clock;
using bench::Db;
using bench::kSevenQueries;
using bench::Median;
using bench::Ms;
using bench::Run;
namespace fs = std::filesystem;

constexpr const char* kProgram = TOVRA_UMSERVER;
constexpr const char* kAdminPassword = "bench-admin-pw";
constexpr int kLinks = 10000;

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

// The program's resident memory once it is idle again (queued work, such as handing freed
// memory back after the calls of an action, has run).
long ResidentKiB() {
  QCoreApplication::processEvents();
  return bench::ResidentKiB(getpid());
}

// The seven queries in this process, every value read.
double SevenInProcess(Db& db) {
  const auto start = Clock::now();
  for (const char* query : kSevenQueries) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db.db, query, -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        sqlite3_column_text(statement, c);
      }
    }
    sqlite3_finalize(statement);
  }
  return Ms(Clock::now() - start);
}

// (database, role) pairs without access yet, in a fixed order.
std::vector<std::pair<int, int>> NewRights(Db& db, int count) {
  std::set<std::pair<int, int>> existing;
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db.db, "SELECT QVB_ID, ROLE_ID FROM RIGHTS", -1, &statement, nullptr);
  while (sqlite3_step(statement) == SQLITE_ROW) {
    existing.insert({sqlite3_column_int(statement, 0), sqlite3_column_int(statement, 1)});
  }
  sqlite3_finalize(statement);
  const int databases = static_cast<int>(db.Scalar("SELECT COUNT(*) FROM QVB"));
  const int roles = static_cast<int>(db.Scalar("SELECT COUNT(*) FROM ROLE"));
  std::vector<std::pair<int, int>> pairs;
  // Database by database, as an administrator would tick them.
  for (int database = 1; database <= databases && static_cast<int>(pairs.size()) < count;
       database += 7) {
    for (int role = 1; role <= roles && static_cast<int>(pairs.size()) < count; ++role) {
      if (!existing.count({database, role})) {
        pairs.push_back({database, role});
      }
    }
  }
  return pairs;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = "/tmp/tovra-umserver-bench";
  int reps = 3;
  std::string transport = "http";
  bool stretch = false;
  bool work_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--stretch") {
      stretch = true;
      continue;
    }
    if (i + 1 >= argc) {
      break;
    }
    ++i;
    if (option == "--work") {
      work_given = true;
      work = argv[i];
    } else if (option == "--reps") {
      reps = std::max(1, std::atoi(argv[i]));
    } else if (option == "--transport") {
      transport = argv[i];
    }
  }
  if (stretch && !work_given) {
    work = "/tmp/tovra-umserver-stretch";
  }
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  signal(SIGPIPE, SIG_IGN);
  const fs::path config = work / "client-config";
  fs::create_directories(config);
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.string()));

  const fs::path file = work / "seed.sqlite";
  const std::string store = "sqlite:" + file.string();
  try {
    const std::vector<std::string> stretch_seed = {
        "--users", "100000",        "--roles", "5000",     "--databases",
        "1000",    "--memberships", "1000000", "--rights", "50000"};
    bench::EnsureSeededStore(kProgram, store, work, kAdminPassword,
                             stretch ? stretch_seed : std::vector<std::string>{});
  } catch (const std::exception& error) {
    std::cerr << "client_bench: " << error.what() << "\n";
    return 1;
  }

  const client::server::RegisterrodmKWVUMServerProxy proxy_class;
  client::Application app(argc, argv);
  const client::CallCursor call_cursor;
  Db db(file);
  const long long rights_max = db.Scalar("SELECT MAX(ID) FROM RIGHTS");
  long long roles_cleanup = -1;  // set once links were added: removed again on the way out

  try {
    bench::Server server(kProgram, store,
                         {"--http", "127.0.0.1:0", "--udp", "off", "--tcp", "127.0.0.1:0"},
                         work / "client-bench-server.log");
    client::TClientConfig profile;
    client::SetDefaultConfig(profile);
    profile.ProfileName = QStringLiteral("Bench");
    profile.ServerProtocol = transport == "tcp" ? QStringLiteral("TCP") : QStringLiteral("HTTP");
    profile.Port = transport == "tcp" ? server.TcpPort() : server.HttpPort();
    client::WriteClientConfig(client::ProfilesKey + profile.ProfileName, profile);
    client::WriteLastProfileName(client::ProfilesKey, profile.ProfileName);

    // 1. Login to the Rights page painted, and the same seven queries directly.
    const fs::path seven = work / "seven.sql";
    {
      std::ofstream out(seven);
      for (const char* query : kSevenQueries) {
        out << query << "\n";
      }
    }
    std::vector<double> login_ms, direct_ms, tool_ms, rss_mib;
    std::unique_ptr<client::server::TfrmDmUMClient> dm;
    std::unique_ptr<client::DataModuleConnector> connector;
    std::unique_ptr<client::TfrmUMClientGUI> window;
    for (int rep = 0; rep < reps; ++rep) {
      window.reset();
      connector.reset();
      dm = std::make_unique<client::server::TfrmDmUMClient>();
      connector = std::make_unique<client::DataModuleConnector>(*dm);
      window = std::make_unique<client::TfrmUMClientGUI>(*dm, *connector);
      Clock::time_point pressed;
      QTimer answer;
      QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
          auto* login = qobject_cast<client::TfrmUmClientLogin*>(widget);
          if (login != nullptr && login->isVisible()) {
            answer.stop();
            login->edUsername->setText(QStringLiteral("admin"));
            login->edPassWord->setText(QString::fromLatin1(kAdminPassword));
            pressed = Clock::now();
            login->btnLogin->click();
            return;
          }
        }
      });
      answer.start(5);
      window->show();
      if (!QTest::qWaitFor([&] { return dm->cdsRoles.Active(); }, 120000)) {
        throw std::runtime_error("the session did not start");
      }
      QTabBar* bar = window->pcManager->tabBar();
      QTest::mouseClick(bar, Qt::LeftButton, {},
                        bar->tabRect(client::TfrmUMClientGUI::kRights).center());
      window->repaint();
      login_ms.push_back(Ms(Clock::now() - pressed));
      rss_mib.push_back(ResidentKiB() / 1024.0);
      direct_ms.push_back(SevenInProcess(db));
      const auto tool_start = Clock::now();
      Run({"sqlite3", "-batch", file.string()}, seven.string());
      tool_ms.push_back(Ms(Clock::now() - tool_start));
      if (rep + 1 < reps) {
        window->close();
      }
    }
    std::printf("login to Rights page painted: median %.0f ms (%d runs)\n", Median(login_ms), reps);
    std::printf(
        "  seven queries directly: library %.0f ms, sqlite3 tool %.0f ms -> %.2fx / %.2fx\n",
        Median(direct_ms), Median(tool_ms), Median(login_ms) / Median(direct_ms),
        Median(login_ms) / Median(tool_ms));
    std::printf("resident memory after session start: %.0f MiB (last run %.0f MiB)\n",
                Median(rss_mib), rss_mib.back());

    // Where the time of step 1 goes: one login call and each dataset's open and refresh.
    {
      const auto login_start = Clock::now();
      const std::string refused =
          dm->UMServer->login("admin", kAdminPassword, std::string(contract::kAdministratorsRole));
      const double login_call_ms = Ms(Clock::now() - login_start);
      std::printf("  of which: login call %.0f ms%s\n", login_call_ms,
                  refused.empty() ? "" : " (refused!)");
      for (dataset::ClientDataSet* dataset :
           {&dm->cdsUser, &dm->cdsRights, &dm->cdsRole, &dm->cdsPrivileg, &dm->cdsPrivilegs,
            &dm->cdsCatalogue, &dm->cdsRoles}) {
        std::vector<double> open_ms, refresh_ms;
        for (int i = 0; i < 3; ++i) {
          dataset->Close();
          auto start = Clock::now();
          dataset->Open();
          open_ms.push_back(Ms(Clock::now() - start));
          start = Clock::now();
          dataset->Refresh();
          refresh_ms.push_back(Ms(Clock::now() - start));
        }
        std::printf("  %-13s %6d rows: open %5.1f ms, refresh %5.1f ms\n",
                    dataset->ProviderName().c_str(), dataset->RecordCount(), Median(open_ms),
                    Median(refresh_ms));
      }
      // The datasets were reopened behind the pages' backs: enter the Rights page afresh.
      QTabBar* bar = window->pcManager->tabBar();
      QTest::mouseClick(bar, Qt::LeftButton, {},
                        bar->tabRect(client::TfrmUMClientGUI::kCrossTable).center());
      QTest::mouseClick(bar, Qt::LeftButton, {},
                        bar->tabRect(client::TfrmUMClientGUI::kRights).center());
    }

    client::views::RightsPage& rights = *window->Rights;
    if (!stretch) {
      // 3. The catalogue cursor, moved with the navigator's Next button.
      QAbstractButton* next = rights.DBNavigator1->Button(client::widgets::NavButton::Next);
      std::vector<double> move_ms;
      for (int i = 0; i < 300; ++i) {
        const auto start = Clock::now();
        QTest::mouseClick(next, Qt::LeftButton);
        rights.cbxRights->viewport()->repaint();
        rights.dbgCatalogue->viewport()->repaint();
        move_ms.push_back(Ms(Clock::now() - start));
      }
      std::printf(
          "catalogue cursor move (checks of %d roles refreshed, repainted): median %.2f ms, "
          "p99 %.2f ms\n",
          rights.cbxRights->Count(), Median(move_ms), Percentile(move_ms, 0.99));

      // 4. 10,000 rights ticked through the page's own handler, then Apply.
      const auto pairs = NewRights(db, kLinks);
      const auto tick_start = Clock::now();
      for (const auto& [database, role] : pairs) {
        dm->cdsCatalogue.Locate("ID", dataset::Value{std::int64_t{database}});
        for (int i = 0; i < rights.cbxRights->Count(); ++i) {
          if (rights.cbxRights->ItemId(i) == role) {
            rights.cbxRights->SetItemIndex(i);
            rights.cbxRights->SetChecked(i, true);
            rights.cbxRightsClickCheck();
            break;
          }
        }
      }
      const double tick_ms = Ms(Clock::now() - tick_start);
      std::printf("%d ticks through the page handler: %.0f ms (%d pending)\n",
                  static_cast<int>(pairs.size()), tick_ms, dm->cdsRights.ChangeCount());
      const auto apply_start = Clock::now();
      QTest::mouseClick(rights.btnApply1, Qt::LeftButton);
      const double apply_ms = Ms(Clock::now() - apply_start);
      const long long added =
          db.Scalar("SELECT COUNT(*) FROM RIGHTS WHERE ID > " + std::to_string(rights_max));
      db.Exec("DELETE FROM RIGHTS WHERE ID > " + std::to_string(rights_max));

      // The same inserts directly, in one transaction: the library, then the tool.
      const auto direct_start = Clock::now();
      db.Exec("BEGIN");
      sqlite3_stmt* insert = nullptr;
      sqlite3_prepare_v2(db.db, "INSERT INTO RIGHTS (ID, QVB_ID, ROLE_ID) VALUES (?, ?, ?)", -1,
                         &insert, nullptr);
      long long id = rights_max;
      for (const auto& [database, role] : pairs) {
        sqlite3_bind_int64(insert, 1, ++id);
        sqlite3_bind_int(insert, 2, database);
        sqlite3_bind_int(insert, 3, role);
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
      db.Exec("COMMIT");
      const double direct_insert_ms = Ms(Clock::now() - direct_start);
      db.Exec("DELETE FROM RIGHTS WHERE ID > " + std::to_string(rights_max));
      const fs::path inserts = work / "inserts.sql";
      {
        std::ofstream out(inserts);
        out << "BEGIN;\n";
        id = rights_max;
        for (const auto& [database, role] : pairs) {
          out << "INSERT INTO RIGHTS (ID, QVB_ID, ROLE_ID) VALUES (" << ++id << ", " << database
              << ", " << role << ");\n";
        }
        out << "COMMIT;\n";
      }
      const auto tool_start = Clock::now();
      Run({"sqlite3", "-batch", file.string()}, inserts.string());
      const double tool_insert_ms = Ms(Clock::now() - tool_start);
      db.Exec("DELETE FROM RIGHTS WHERE ID > " + std::to_string(rights_max));

      std::printf("Apply of %lld rights end to end: %.0f ms\n", added, apply_ms);
      std::printf(
          "  the same inserts directly in one transaction: library %.0f ms, sqlite3 tool "
          "%.0f ms -> %.2fx / %.2fx\n",
          direct_insert_ms, tool_insert_ms, apply_ms / direct_insert_ms, apply_ms / tool_insert_ms);
      // 5. The Users page: the role checks on a cursor move, a keystroke in the search box,
      //    one role ticked for 5,000 selected users, and their Apply.
      {
        QTabBar* bar = window->pcManager->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {},
                          bar->tabRect(client::TfrmUMClientGUI::kUser).center());
        client::views::UsersPage& users = *window->User;
        std::vector<double> user_move_ms;
        dm->cdsUser.First();
        for (int i = 0; i < 300; ++i) {
          const auto start = Clock::now();
          dm->cdsUser.Next();
          users.cbxRoles->viewport()->repaint();
          users.dbgUser->viewport()->repaint();
          user_move_ms.push_back(Ms(Clock::now() - start));
        }
        std::printf(
            "users page cursor move (checks of %d roles refreshed, repainted): median "
            "%.2f ms, p99 %.2f ms\n",
            users.cbxRoles->Count(), Median(user_move_ms), Percentile(user_move_ms, 0.99));

        std::vector<double> key_ms;
        const QString typed = QStringLiteral("person 123");
        for (int round = 0; round < 3; ++round) {
          for (const QChar c : typed) {
            const auto start = Clock::now();
            QTest::keyClicks(users.edFindUser, QString(c));
            users.dbgUser->viewport()->repaint();
            key_ms.push_back(Ms(Clock::now() - start));
          }
          for (int i = 0; i < typed.size(); ++i) {
            const auto start = Clock::now();
            QTest::keyClick(users.edFindUser, Qt::Key_Backspace);
            users.dbgUser->viewport()->repaint();
            key_ms.push_back(Ms(Clock::now() - start));
          }
        }
        std::printf(
            "search keystroke over %d users (narrow and widen, repainted): median %.2f ms, "
            "max %.2f ms\n",
            dm->cdsUser.RecordCount(), Median(key_ms),
            *std::max_element(key_ms.begin(), key_ms.end()));

        // 5,000 users selected; the first role none of them holds yet is ticked for all.
        constexpr int kSelected = 5000;
        QAbstractItemModel* model = users.dbgUser->model();
        users.dbgUser->selectionModel()->select(
            QItemSelection(model->index(0, 0),
                           model->index(kSelected - 1, model->columnCount() - 1)),
            QItemSelectionModel::ClearAndSelect);
        const long long roles_max = db.Scalar("SELECT MAX(ID) FROM ROLES");
        roles_cleanup = roles_max;
        const int links_before = dm->cdsRoles.ChangeCount();
        const int role_line = users.cbxRoles->Count() - 1;
        const auto bulk_tick_start = Clock::now();
        users.cbxRoles->SetItemIndex(role_line);
        users.cbxRoles->SetChecked(role_line, !users.cbxRoles->Checked(role_line));
        users.cbxRolesClickCheck();
        const double bulk_ms = Ms(Clock::now() - bulk_tick_start);
        const int added_links = dm->cdsRoles.ChangeCount() - links_before;
        std::printf("one role ticked for %zu selected users: %.0f ms (%d links added)\n",
                    users.dbgUser->SelectedDataSetRows().size(), bulk_ms, added_links);

        const auto bulk_apply_start = Clock::now();
        QTest::mouseClick(users.btnApply2, Qt::LeftButton);
        const double bulk_apply_ms = Ms(Clock::now() - bulk_apply_start);
        const long long stored =
            db.Scalar("SELECT COUNT(*) FROM ROLES WHERE ID > " + std::to_string(roles_max));
        // The same inserts directly.
        std::vector<std::array<long long, 3>> rows;
        {
          sqlite3_stmt* select = nullptr;
          sqlite3_prepare_v2(
              db.db,
              ("SELECT ID, ORIG_ID, ROLE_ID FROM ROLES WHERE ID > " + std::to_string(roles_max))
                  .c_str(),
              -1, &select, nullptr);
          while (sqlite3_step(select) == SQLITE_ROW) {
            rows.push_back({sqlite3_column_int64(select, 0), sqlite3_column_int64(select, 1),
                            sqlite3_column_int64(select, 2)});
          }
          sqlite3_finalize(select);
        }
        db.Exec("DELETE FROM ROLES WHERE ID > " + std::to_string(roles_max));
        const auto links_direct_start = Clock::now();
        db.Exec("BEGIN");
        sqlite3_stmt* link_insert = nullptr;
        sqlite3_prepare_v2(db.db, "INSERT INTO ROLES (ID, ORIG_ID, ROLE_ID) VALUES (?, ?, ?)", -1,
                           &link_insert, nullptr);
        for (const auto& row : rows) {
          for (int c = 0; c < 3; ++c) {
            sqlite3_bind_int64(link_insert, c + 1, row[static_cast<std::size_t>(c)]);
          }
          sqlite3_step(link_insert);
          sqlite3_reset(link_insert);
        }
        sqlite3_finalize(link_insert);
        db.Exec("COMMIT");
        const double direct_links_ms = Ms(Clock::now() - links_direct_start);
        db.Exec("DELETE FROM ROLES WHERE ID > " + std::to_string(roles_max));
        const fs::path link_inserts = work / "link-inserts.sql";
        {
          std::ofstream out(link_inserts);
          out << "BEGIN;\n";
          for (const auto& row : rows) {
            out << "INSERT INTO ROLES (ID, ORIG_ID, ROLE_ID) VALUES (" << row[0] << ", " << row[1]
                << ", " << row[2] << ");\n";
          }
          out << "COMMIT;\n";
        }
        const auto link_tool_start = Clock::now();
        Run({"sqlite3", "-batch", file.string()}, link_inserts.string());
        const double tool_links_ms = Ms(Clock::now() - link_tool_start);
        db.Exec("DELETE FROM ROLES WHERE ID > " + std::to_string(roles_max));
        std::printf("Apply of %lld links end to end: %.0f ms\n", stored, bulk_apply_ms);
        std::printf(
            "  the same inserts directly in one transaction: library %.0f ms, sqlite3 tool "
            "%.0f ms -> %.2fx / %.2fx\n",
            direct_links_ms, tool_links_ms, bulk_apply_ms / direct_links_ms,
            bulk_apply_ms / tool_links_ms);
      }

    }  // not in the stretch run

    // 6. The CrossTable page: selected (the user rights read, the table built, painted), the
    //    build alone, a page of scrolling, the preview after one tick, and memory.
    {
      QTabBar* bar = window->pcManager->tabBar();
      client::views::CrossTablePage& cross = *window->CrossTable;
      std::vector<double> select_ms;
      for (int rep = 0; rep < reps; ++rep) {
        QTest::mouseClick(bar, Qt::LeftButton, {},
                          bar->tabRect(client::TfrmUMClientGUI::kPrivileg).center());
        const auto start = Clock::now();
        QTest::mouseClick(bar, Qt::LeftButton, {},
                          bar->tabRect(client::TfrmUMClientGUI::kCrossTable).center());
        cross.DecisionGrid1->viewport()->repaint();
        select_ms.push_back(Ms(Clock::now() - start));
      }
      const auto& table = cross.DecisionGrid1->Model()->Data();
      std::printf(
          "CrossTable page selected (its datasets read afresh, %d users x %d databases "
          "computed, painted): median %.0f ms\n",
          table.UserCount(), table.DatabaseCount(), Median(select_ms));
      std::vector<double> build_ms;
      for (int rep = 0; rep < 5; ++rep) {
        const auto start = Clock::now();
        const auto built = cross.Compute(client::views::RightsSource::kAsStored);
        build_ms.push_back(Ms(Clock::now() - start));
      }
      std::printf(
          "  of which computing and building the table alone: median %.0f ms (%d cells, "
          "table %.1f MiB)\n",
          Median(build_ms), table.CellCount(), table.MemoryBytes() / 1048576.0);
      if (!stretch) {
        // The table computed here is the server's user rights, cell for cell.
        dataset::ClientDataSet& served = dm->cdsUserRights;
        served.Open();
        const bool same = table == client::widgets::CrossTableData::FromDataSet(
                                       served, {"USERNAME", "ID", "NAME", "MAX_OF_ID"});
        std::printf("  equal to the server's %d user-rights rows cell for cell: %s\n",
                    served.RecordCount(), same ? "yes" : "NO");
        served.Close();
        if (!same) {
          throw std::runtime_error("the computed table differs from the server's user rights");
        }
      }
      std::vector<double> scroll_ms;
      QScrollBar* vertical = cross.DecisionGrid1->verticalScrollBar();
      QScrollBar* horizontal = cross.DecisionGrid1->horizontalScrollBar();
      for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        vertical->setValue((vertical->value() + vertical->pageStep()) % (vertical->maximum() + 1));
        if (i % 5 == 0) {
          horizontal->setValue((horizontal->value() + horizontal->pageStep()) %
                               (horizontal->maximum() + 1));
        }
        cross.DecisionGrid1->viewport()->repaint();
        scroll_ms.push_back(Ms(Clock::now() - start));
      }
      std::printf("  a page of scrolling, repainted: median %.2f ms, p99 %.2f ms\n",
                  Median(scroll_ms), Percentile(scroll_ms, 0.99));
      std::printf("resident memory with the cross table loaded: %.0f MiB\n",
                  ResidentKiB() / 1024.0);

      // One tick on the Rights page, then the preview switched on (computed afresh).
      QTest::mouseClick(bar, Qt::LeftButton, {},
                        bar->tabRect(client::TfrmUMClientGUI::kRights).center());
      // The first role without access to the current database gets it.
      for (int i = 0; i < rights.cbxRights->Count(); ++i) {
        if (!rights.cbxRights->Checked(i)) {
          rights.cbxRights->SetItemIndex(i);
          rights.cbxRights->SetChecked(i, true);
          rights.cbxRightsClickCheck();
          break;
        }
      }
      QTest::mouseClick(bar, Qt::LeftButton, {},
                        bar->tabRect(client::TfrmUMClientGUI::kCrossTable).center());
      std::vector<double> preview_ms;
      std::vector<double> pending_ms;
      std::size_t marked = 0;
      for (int rep = 0; rep < 5; ++rep) {
        auto start = Clock::now();
        cross.cbPreview->setChecked(true);
        cross.DecisionGrid1->viewport()->repaint();
        preview_ms.push_back(Ms(Clock::now() - start));
        marked = cross.DecisionGrid1->Model()->Marks().size();
        cross.cbPreview->setChecked(false);
        start = Clock::now();
        const auto computed = cross.Compute(client::views::RightsSource::kWithPendingChanges);
        pending_ms.push_back(Ms(Clock::now() - start));
      }
      std::printf(
          "preview after one tick (the users it reaches computed again, marked, painted): "
          "median %.0f ms (%zu cells marked; all users computed with the change: %.0f ms)\n",
          Median(preview_ms), marked, Median(pending_ms));
      window->btnUndoClick();
    }

    // 7. The Users page used: a role ticked for the current user and unticked again (the
    //    memberships searched by user), then memory.
    {
      QTabBar* bar = window->pcManager->tabBar();
      QTest::mouseClick(bar, Qt::LeftButton, {},
                        bar->tabRect(client::TfrmUMClientGUI::kUser).center());
      client::views::UsersPage& users = *window->User;
      if (users.cbxRoles->Count() > 0) {
        for (int round = 0; round < 2; ++round) {
          users.cbxRoles->SetItemIndex(0);
          users.cbxRoles->SetChecked(0, !users.cbxRoles->Checked(0));
          users.cbxRolesClickCheck();
        }
      }
      std::printf("resident memory after a role ticked and unticked on the Users page: %.0f MiB\n",
                  ResidentKiB() / 1024.0);
      window->btnUndoClick();
    }

    window->FRightsChanged = window->FUsersChanged = window->FRolesChanged = false;
    window->close();
  } catch (const std::exception& error) {
    db.Exec("DELETE FROM RIGHTS WHERE ID > " + std::to_string(rights_max));
    if (roles_cleanup >= 0) {
      db.Exec("DELETE FROM ROLES WHERE ID > " + std::to_string(roles_cleanup));
    }
    std::cerr << "client_bench: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
