// tovra-umserver on the large seed directory, side by side with the database alone.
//
//   umserver_bench [--work DIR] [--reps N] [--pg CONNINFO] [--stretch]
//
// 1. The seven datasets a session start opens, served over TCP, against the same seven
//    queries run directly (the sqlite3 or psql command-line tool writing to /dev/null, and
//    for SQLite also the library in this process).
// 2. 10,000 inserted link rows sent as one delta and committed, against the same inserts in
//    one transaction directly.
// 3. dspUserRights: rows, time and bytes on the wire, compression off and on, against the
//    provider's own query run directly (the command-line tool to /dev/null, and for SQLite
//    the library in this process reading every value), and the server's peak memory.
//
// The SQLite store is seeded in DIR (default /tmp/tovra-umserver-bench) on the first run.
// --stretch: only step 3, on the stretch directory (100,000 users, 1,000,000 memberships:
// 9.5 million rows of user rights; DIR defaults to /tmp/tovra-umserver-stretch), with the
// server's message limit raised to carry the whole answer.
// With --pg, the same runs on a PostgreSQL database "tovra_bench" made in that cluster
// (CONNINFO: a superuser's connection string without dbname).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "client/server/kwvum_server_intf.h"
#include "dataset/packet.h"
#include "remoting/envelope.h"
#include "remoting/message.h"
#include "remoting/tcp_channel.h"
#include "umserver/providers/providers.h"

namespace {

using namespace tovra;
using bench::Clock;
using bench::Db;
using bench::kSevenQueries;
using bench::Median;
using bench::Ms;
using bench::Run;
namespace fs = std::filesystem;

// The server executable comes from the build definition TOVRA_UMSERVER; each Measure run starts it
// through bench::Server, and EnsureSeededStore uses it to seed the stores.
constexpr const char* kProgram = TOVRA_UMSERVER;
// The same constant seeds the store in EnsureSeededStore and logs the admin in inside Measure, so
// the login only succeeds while the two agree.
constexpr const char* kAdminPassword = "bench-admin-pw";
// Used by the delta, the SQL script, the in-process inserts and the row count check after the
// direct inserts, so all three ways insert the same number of rows.
constexpr int kLinkRows = 10000;

namespace provider = contract::provider;
// Step 1 asks the server for these providers in this order and sums their rows and packet bytes,
// so the order does not change the figures.
const std::string_view kSevenProviders[] = {
    provider::kUser,      provider::kRights,    provider::kRole, provider::kPrivileg,
    provider::kPrivilegs, provider::kCatalogue, provider::kRoles};

// One call sealed and exchanged by hand, so the answer's size on the wire can be counted.
struct RawCall {
  // Size of the sealed answer as it came off the socket plus its length frame, so with compression
  // on it is the compressed size, not the size of the packet in result.
  std::size_t answer_bytes = 0;
  remoting::Bytes result;
};

// Builds the GetRecords request by hand with the same arguments step 1 passes to AS_GetRecords
// (count -1, options 0, empty command text, params and owner data). Initialize starts each request
// afresh on the message the service client also uses, so the call belongs to the logged-in
// session. The envelope is sealed with or without compression as asked, exchanged on the channel,
// opened and read back.
RawCall GetRecordsRaw(remoting::BinMessage& message, remoting::TcpClientChannel& channel,
                      const std::string& provider, bool compressed) {
  message.Initialize(contract::kLibraryName, contract::kServiceName, contract::op::kGetRecords);
  message.WriteString(contract::param::kProviderName, provider);
  message.WriteInt32(contract::param::kCount, -1);
  message.WriteInt32(contract::param::kOptions, 0);
  message.WriteString(contract::param::kCommandText, "");
  message.WriteBinary(contract::param::kParams, {});
  message.WriteBinary(contract::param::kOwnerData, {});
  const remoting::Bytes request = message.Serialize();
  remoting::EnvelopeSettings settings;
  settings.compressed = compressed;
  const remoting::Bytes answer = channel.Exchange(remoting::Seal(request, settings));
  // Opening and reading the answer use the channel's limits, which Measure raises to 1 GiB (1 <<
  // 30 = 1,073,741,824 bytes, the same figure stretch gives the server), so large user-rights
  // answers are not refused on this side.
  const remoting::Opened opened = remoting::Open(answer, channel.GetLimits());
  message.ReadResponse(opened.payload, channel.GetLimits());
  return {answer.size() + 4 /* frame length */, message.ReadBinary(contract::result::kResult)};
}

// One database behind the server and the direct ways to reach it. Measure always calls script,
// exec and scalar; seven_in_process, query_in_process and inserts_in_process may be left empty,
// and then their library lines are skipped. The PostgreSQL backend leaves all three empty.
struct Backend {
  std::string name;
  std::string store;                            // for the server
  std::function<void(const fs::path&)> script;  // runs an SQL script with the CLI tool
  std::function<void()> seven_in_process;       // optional
  std::function<std::size_t(const std::string&)> query_in_process;  // optional: rows read
  std::function<void(int first_id)> inserts_in_process;             // optional
  std::function<void(const std::string&)> exec;                     // untimed housekeeping
  std::function<long long(const std::string&)> scalar;
};

// Resident memory and its high-water mark of a process, in KiB.
struct Memory {
  // Both fields stay 0 when the status file cannot be read or lacks the line.
  long resident = 0;
  long peak = 0;
};
// Reads /proc/<pid>/status line by line; each sscanf only assigns when the line starts with its
// own key, so VmRSS and VmHWM fill from their own lines and every other line leaves both
// untouched.
Memory MemoryOf(pid_t pid) {
  Memory memory;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    std::sscanf(line.c_str(), "VmRSS: %ld kB", &memory.resident);
    std::sscanf(line.c_str(), "VmHWM: %ld kB", &memory.peak);
  }
  return memory;
}

// Times dspUserRights through the server uncompressed, then the provider's own query with the
// command-line tool, then with the library when the backend has it, and checks that server and
// library saw the same number of rows.
void MeasureUserRights(const Backend& backend, const fs::path& work, int reps,
                       remoting::BinMessage& message, remoting::TcpClientChannel& channel,
                       pid_t server) {
  // The query text is the provider's own, so the direct runs read what the server reads; the
  // semicolon is added so the command-line tool runs it.
  const std::string query(umserver::providers::QueryOf(provider::kUserRights));
  const fs::path query_sql = work / "user-rights.sql";
  std::ofstream(query_sql) << query << ";\n";
  const Memory before = MemoryOf(server);
  std::vector<double> served, cli, in_process;
  RawCall call;
  std::size_t direct_rows = 0;
  // With reps 5 there are six rounds: the one at -1 runs every way but its times are dropped, the
  // five others go into the medians.
  for (int rep = -1; rep < reps; ++rep) {  // rep -1 warms the caches
    auto start = Clock::now();
    call = GetRecordsRaw(message, channel, std::string(provider::kUserRights), false);
    const double server_ms = Ms(Clock::now() - start);
    start = Clock::now();
    backend.script(query_sql);
    const double cli_ms = Ms(Clock::now() - start);
    double lib_ms = 0;
    if (backend.query_in_process) {
      start = Clock::now();
      // Only the last round's count is kept; it is compared with the server's rows once the loop
      // is done.
      direct_rows = backend.query_in_process(query);
      lib_ms = Ms(Clock::now() - start);
    }
    if (rep >= 0) {
      served.push_back(server_ms);
      cli.push_back(cli_ms);
      in_process.push_back(lib_ms);
    }
  }
  // peak is VmHWM, the highest resident size since the server started, so it can also hold what
  // earlier steps of Measure used; before is the resident size at the start of this step.
  const Memory after = MemoryOf(server);
  std::size_t rows = 0;
  {
    // Limits raised to 2^31 so a stretch-sized answer (9.5 million rows) still decodes; the step-3
    // loop in Measure decodes with the default limits and only runs outside stretch.
    const auto packet = dataset::DecodePacket(
        std::string_view(reinterpret_cast<const char*>(call.result.data()), call.result.size()),
        dataset::DecodeLimits{.max_bytes = std::size_t{1} << 31,
                              .max_rows = std::size_t{1} << 31,
                              .max_value_bytes = std::size_t{1} << 31});
    rows = packet.rows.size();
  }
  // The row check needs the library run; for PostgreSQL no count is compared.
  if (backend.query_in_process && rows != direct_rows) {
    throw std::runtime_error("dspUserRights delivered " + std::to_string(rows) +
                             " rows, the query directly " + std::to_string(direct_rows));
  }
  std::printf("dspUserRights (%zu rows, %zu bytes on the wire), median of %d:\n", rows,
              call.answer_bytes, reps);
  std::printf("  through the server over TCP    %8.1f ms\n", Median(served));
  std::printf("  command-line tool to /dev/null %8.1f ms   ratio %.2f\n", Median(cli),
              Median(served) / Median(cli));
  if (backend.query_in_process) {
    std::printf("  library in this process        %8.1f ms   ratio %.2f\n", Median(in_process),
                Median(served) / Median(in_process));
  }
  // Shifting by 20 gives whole MiB rounded down, e.g. 150,000,000 bytes shows as 143.
  std::printf("  server memory: %ld MiB resident before, peak %ld MiB (answer %zu MiB)\n",
              before.resident / 1024, after.peak / 1024, call.answer_bytes >> 20);
}

// Starts a server on the backend's store with only TCP, logs in once and runs the three steps in
// order on that one session, ending it with DestroyDataModule. With only_user_rights just
// MeasureUserRights runs. Extra server options go after the defaults.
void Measure(const Backend& backend, const fs::path& work, int reps, bool only_user_rights,
             const std::vector<std::string>& server_options) {
  std::cout << "\n== " << backend.name << " ==\n";
  const fs::path seven_sql = work / "seven.sql";
  {
    std::ofstream out(seven_sql);
    for (const char* query : kSevenQueries) {
      out << query << "\n";
    }
  }
  // Port 0 lets the server take a free port; server.TcpPort() then reports it to the channel.
  std::vector<std::string> options = {"--http", "off", "--udp", "off", "--tcp", "127.0.0.1:0"};
  options.insert(options.end(), server_options.begin(), server_options.end());
  bench::Server server(kProgram, backend.store, options, work / (backend.name + "-server.log"));
  remoting::BinMessage message;
  remoting::TcpClientChannel channel;
  channel.SetHost("127.0.0.1");
  channel.SetPort(server.TcpPort());
  // Long read time-out, since the user-rights answer can take minutes to arrive on the stretch
  // directory.
  channel.SetReadTimeout(std::chrono::seconds(600));
  remoting::Limits limits;
  limits.max_message_size = std::size_t{1} << 30;
  channel.SetLimits(limits);
  auto service = client::server::CorodmKWVUMServer::Create(message, channel);
  // login returns an empty string on success and the refusal text otherwise.
  if (const auto failed =
          service->login("admin", kAdminPassword, std::string(contract::kAdministratorsRole));
      !failed.empty()) {
    throw std::runtime_error("login: " + failed);
  }
  if (only_user_rights) {
    MeasureUserRights(backend, work, reps, message, channel, server.Pid());
    service->DestroyDataModule();
    return;
  }

  // 1. The seven datasets of a session start.
  std::vector<double> served, cli, in_process;
  std::size_t rows = 0;
  std::size_t bytes = 0;
  for (int rep = -1; rep < reps; ++rep) {  // rep -1 warms the caches
    auto start = Clock::now();
    // Reset each round, so the printed rows and bytes are those of the last round.
    rows = 0;
    bytes = 0;
    for (const std::string_view provider : kSevenProviders) {
      const auto result = service->AS_GetRecords(std::string(provider), -1, 0, "", {}, {});
      rows += static_cast<std::size_t>(result.records_out);
      bytes += result.result.size();
    }
    const double server_ms = Ms(Clock::now() - start);
    start = Clock::now();
    backend.script(seven_sql);
    const double cli_ms = Ms(Clock::now() - start);
    double lib_ms = 0;
    if (backend.seven_in_process) {
      start = Clock::now();
      backend.seven_in_process();
      lib_ms = Ms(Clock::now() - start);
    }
    if (rep >= 0) {
      served.push_back(server_ms);
      cli.push_back(cli_ms);
      in_process.push_back(lib_ms);
    }
  }
  std::printf("seven datasets (%zu rows, %zu packet bytes), median of %d:\n", rows, bytes, reps);
  std::printf("  through the server over TCP   %8.1f ms\n", Median(served));
  std::printf("  command-line tool to /dev/null %8.1f ms   ratio %.2f\n", Median(cli),
              Median(served) / Median(cli));
  if (backend.seven_in_process) {
    std::printf("  library in this process        %8.1f ms   ratio %.2f\n", Median(in_process),
                Median(served) / Median(in_process));
  }

  // 2. 10,000 link rows.
  const long long first_id = backend.scalar("SELECT MAX(ID) FROM ROLES") + 1;
  // first_id is one above the highest ROLES ID, so the cleanup below deletes only rows this step
  // inserted.
  const long long users = backend.scalar("SELECT COUNT(*) FROM USERS");
  const long long roles = backend.scalar("SELECT MIN(ID) FROM ROLE");
  const long long role_count = backend.scalar("SELECT COUNT(*) FROM ROLE");
  // Each link is fixed by i alone. ORIG_ID lies in 1..users and ROLE_ID in
  // roles..roles+role_count-1, so they name existing rows only when those IDs run without gaps.
  // Example with 1,000 users and 50 roles starting at ID 1: i = 1 gives ORIG_ID 1 + 7919 % 1000 =
  // 920 and ROLE_ID 1 + 104729 % 50 = 30. The products are taken in long long.
  const auto link = [&](int i) {
    return std::array<long long, 3>{first_id + i, 1 + (i * 7919LL) % users,
                                    roles + (i * 104729LL) % role_count};
  };
  // Column names and types of the delta must match the ROLES columns the script and the library
  // inserts write.
  dataset::Delta delta;
  delta.fields = {{"ID", dataset::FieldType::Int32},
                  {"ORIG_ID", dataset::FieldType::Int32},
                  {"ROLE_ID", dataset::FieldType::Int32}};
  for (int i = 0; i < kLinkRows; ++i) {
    const auto values = link(i);
    dataset::DeltaRow row;
    row.row_id = static_cast<std::uint64_t>(i + 1);
    row.kind = dataset::UpdateKind::Insert;
    row.new_values = {values[0], values[1], values[2]};
    delta.rows.push_back(std::move(row));
  }
  const std::string encoded = dataset::EncodeDelta(delta);
  const fs::path inserts_sql = work / "inserts.sql";
  {
    std::ofstream out(inserts_sql);
    out << (backend.name == "SQLite" ? "PRAGMA foreign_keys = ON;\n" : "") << "BEGIN;\n";
    for (int i = 0; i < kLinkRows; ++i) {
      const auto values = link(i);
      out << "INSERT INTO ROLES (ID, ORIG_ID, ROLE_ID) VALUES (" << values[0] << ", " << values[1]
          << ", " << values[2] << ");\n";
    }
    out << "COMMIT;\n";
  }
  const std::string cleanup = "DELETE FROM ROLES WHERE ID >= " + std::to_string(first_id);
  std::vector<double> applied, direct_cli, direct_lib;
  // Each round: delta and commit through the server, cleanup, command-line script, count check,
  // cleanup, library inserts, cleanup. Every run needs the IDs from first_id upward free, so
  // dropping a cleanup makes the next run hit duplicate IDs.
  for (int rep = 0; rep < reps; ++rep) {
    auto start = Clock::now();
    const auto answer = service->AS_ApplyUpdates(
        std::string(provider::kRoles), remoting::Bytes(encoded.begin(), encoded.end()), 0, {});
    service->commit();
    applied.push_back(Ms(Clock::now() - start));
    // The refusal count is checked after the commit and the timing, so a refused delta still
    // counts its time before the run stops.
    if (answer.error_count != 0) {
      throw std::runtime_error("the server refused link rows");
    }
    backend.exec(cleanup);
    start = Clock::now();
    backend.script(inserts_sql);
    direct_cli.push_back(Ms(Clock::now() - start));
    // script only throws on a failing exit status; the count confirms all 10,000 rows actually
    // arrived.
    if (backend.scalar("SELECT COUNT(*) FROM ROLES WHERE ID >= " + std::to_string(first_id)) !=
        kLinkRows) {
      throw std::runtime_error("the direct inserts did not all arrive");
    }
    backend.exec(cleanup);
    if (backend.inserts_in_process) {
      start = Clock::now();
      backend.inserts_in_process(static_cast<int>(first_id));
      direct_lib.push_back(Ms(Clock::now() - start));
      backend.exec(cleanup);
    }
  }
  std::printf("%d inserted link rows, committed, median of %d:\n", kLinkRows, reps);
  std::printf("  one delta through the server   %8.1f ms\n", Median(applied));
  std::printf("  command-line tool, one transaction %8.1f ms   ratio %.2f\n", Median(direct_cli),
              Median(applied) / Median(direct_cli));
  if (backend.inserts_in_process) {
    std::printf("  library in this process        %8.1f ms   ratio %.2f\n", Median(direct_lib),
                Median(applied) / Median(direct_lib));
  }
  (void)link;

  // 3. dspUserRights on the wire.
  for (const bool compressed : {false, true}) {
    // Compression off, then on: the rows are the same, only the time and answer_bytes differ.
    std::vector<double> times;
    RawCall call;
    for (int rep = -1; rep < reps; ++rep) {
      const auto start = Clock::now();
      call = GetRecordsRaw(message, channel, std::string(provider::kUserRights), compressed);
      if (rep >= 0) {
        times.push_back(Ms(Clock::now() - start));
      }
    }
    const auto packet = dataset::DecodePacket(
        std::string_view(reinterpret_cast<const char*>(call.result.data()), call.result.size()));
    std::printf("dspUserRights, compression %-3s: %zu rows, %8.1f ms, %zu bytes on the wire\n",
                compressed ? "on" : "off", packet.rows.size(), Median(times), call.answer_bytes);
  }
  // After the wire figures, the same provider against its direct query and the server's memory.
  MeasureUserRights(backend, work, reps, message, channel, server.Pid());
  service->DestroyDataModule();
}

// --- SQLite ----------------------------------------------------------------------------

}  // namespace

int main(int argc, char** argv) {
  fs::path work = "/tmp/tovra-umserver-bench";
  int reps = 5;
  std::string pg;
  bool stretch = false;
  bool work_given = false;
  // --stretch stands alone; every other option takes the next argument. An option given last
  // without a value ends the parsing, and unknown options are skipped with their value.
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
      work = argv[i];
      work_given = true;
    } else if (option == "--reps") {
      // A value that is not a number gives 0 from atoi and so one round.
      reps = std::max(1, std::atoi(argv[i]));
    } else if (option == "--pg") {
      pg = argv[i];
    }
  }
  if (stretch && !work_given) {
    work = "/tmp/tovra-umserver-stretch";
  }
  // Without --stretch no sizes are passed and the seed keeps its own default sizes, the large seed
  // directory.
  const std::vector<std::string> seed_sizes =
      stretch ? std::vector<std::string>{"--users",     "100000", "--roles",       "5000",
                                         "--databases", "1000",   "--memberships", "1000000",
                                         "--rights",    "50000"}
              : std::vector<std::string>{};
  // The stretch directory's user rights are far beyond the default message limit, and the
  // direct runs between two calls may outlast a session's default time-out.
  const std::vector<std::string> server_options =
      stretch ? std::vector<std::string>{"--max-message-size", "1073741824", "--session-timeout",
                                         "3600"}
              : std::vector<std::string>{};
  // Ignoring SIGPIPE makes a write to a closed socket or pipe (a server or tool that ended) return
  // an error instead of ending this process.
  signal(SIGPIPE, SIG_IGN);
  try {
    fs::create_directories(work);
    const fs::path file = work / "seed.sqlite";
    bench::EnsureSeededStore(kProgram, "sqlite:" + file.string(), work, kAdminPassword, seed_sizes);

    // The in-process runs, exec and scalar all use this one connection to the file the server also
    // serves.
    Db db(file);
    Backend sqlite;
    sqlite.name = "SQLite";
    sqlite.store = "sqlite:" + file.string();
    sqlite.script = [&](const fs::path& script) {
      if (Run({"sqlite3", "-batch", file.string()}, script.string(), false) != 0) {
        throw std::runtime_error("sqlite3 failed");
      }
    };
    // Every column of every row is read as text and its bytes counted, so all values are produced;
    // a query that yields nothing throws.
    sqlite.seven_in_process = [&] {
      for (const char* query : kSevenQueries) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db.db, query, -1, &statement, nullptr);
        std::size_t seen = 0;
        while (sqlite3_step(statement) == SQLITE_ROW) {
          for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            const unsigned char* text = sqlite3_column_text(statement, c);
            seen +=
                text != nullptr ? static_cast<std::size_t>(sqlite3_column_bytes(statement, c)) : 0;
          }
        }
        sqlite3_finalize(statement);
        if (seen == 0) {
          throw std::runtime_error("no rows");
        }
      }
    };
    // Same reading as above for a single query, returning its row count for the comparison with
    // the server's answer.
    sqlite.query_in_process = [&](const std::string& query) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db.db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db.db));
      }
      std::size_t rows = 0;
      std::size_t seen = 0;
      while (sqlite3_step(statement) == SQLITE_ROW) {
        ++rows;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
          const unsigned char* text = sqlite3_column_text(statement, c);
          seen +=
              text != nullptr ? static_cast<std::size_t>(sqlite3_column_bytes(statement, c)) : 0;
        }
      }
      sqlite3_finalize(statement);
      if (seen == 0) {
        throw std::runtime_error("no rows");
      }
      return rows;
    };
    // Uses the same formulas as link in Measure, bound into one prepared statement inside one
    // transaction, so it inserts the same rows the cleanup then deletes.
    sqlite.inserts_in_process = [&](int first_id) {
      const long long users = db.Scalar("SELECT COUNT(*) FROM USERS");
      const long long roles = db.Scalar("SELECT MIN(ID) FROM ROLE");
      const long long role_count = db.Scalar("SELECT COUNT(*) FROM ROLE");
      db.Exec("BEGIN");
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(db.db, "INSERT INTO ROLES (ID, ORIG_ID, ROLE_ID) VALUES (?, ?, ?)", -1,
                         &statement, nullptr);
      for (int i = 0; i < kLinkRows; ++i) {
        sqlite3_bind_int64(statement, 1, first_id + i);
        sqlite3_bind_int64(statement, 2, 1 + (i * 7919LL) % users);
        sqlite3_bind_int64(statement, 3, roles + (i * 104729LL) % role_count);
        sqlite3_step(statement);
        sqlite3_reset(statement);
      }
      sqlite3_finalize(statement);
      db.Exec("COMMIT");
    };
    sqlite.exec = [&](const std::string& sql) { db.Exec(sql); };
    sqlite.scalar = [&](const std::string& sql) { return db.Scalar(sql); };
    Measure(sqlite, work, reps, stretch, server_options);

    if (!pg.empty()) {
      const std::string database = "tovra_bench";
      // The exit status is not checked, so a database already made by an earlier run does not stop
      // this one.
      Run({"psql", pg + " dbname=postgres", "-X", "-q", "-c", "CREATE DATABASE " + database});
      const std::string conninfo = pg + " dbname=" + database;
      bench::EnsureSeededStore(kProgram, conninfo, work, kAdminPassword, seed_sizes);
      Backend postgres;
      postgres.name = "PostgreSQL";
      postgres.store = conninfo;
      postgres.script = [&](const fs::path& script) {
        if (Run({"psql", conninfo, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-f", script.string(), "-o",
                 "/dev/null"},
                {}, false) != 0) {
          throw std::runtime_error("psql failed");
        }
      };
      postgres.exec = [&](const std::string& sql) {
        if (Run({"psql", conninfo, "-X", "-q", "-c", sql}) != 0) {
          throw std::runtime_error("psql failed: " + sql);
        }
      };
      // -t -A makes psql print the bare value, which is read back from the file; empty output
      // leaves 0.
      postgres.scalar = [&](const std::string& sql) {
        const fs::path out = work / "scalar.txt";
        const std::string command =
            "psql '" + conninfo + "' -X -q -t -A -c '" + sql + "' > " + out.string();
        if (std::system(command.c_str()) != 0) {
          throw std::runtime_error("psql failed: " + sql);
        }
        std::ifstream in(out);
        long long value = 0;
        in >> value;
        return value;
      };
      Measure(postgres, work, reps, stretch, server_options);
    }
  } catch (const std::exception& error) {
    std::cerr << "umserver_bench: " << error.what() << "\n";
    // Any error in seeding, starting the server or measuring ends the run with status 1.
    return 1;
  }
  return 0;
}
