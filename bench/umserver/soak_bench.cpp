// A soak of tovra-umserver at its default settings, as a crowd of administrators' clients
// would give it: many sessions over TCP, HTTP and UDP, each looping a keep-alive and a read
// of a random provider, with an insert and a commit now and then; some go silent and let
// their sessions expire, some end their session with a change not committed and log in
// again as a new client.
//
//   umserver_soak [--work DIR] [--seconds N] [--warm-up N] [--tcp N] [--http N] [--udp N]
//                 [--silent N] [--ending N] [--write-every N] [--end-every N] [--pause-ms N]
//
// The server runs on a fresh demo store in DIR (default /tmp/tovra-umserver-soak), with
// nothing but its listeners given on the command line. Figures after the warm-up: calls
// per second, read and keep-alive latencies (p50, p99, max), the server's resident memory
// after the warm-up, at its highest and at the end. At the end every committed row must be
// there and no row an ending client left uncommitted; the harness says so, and exits 1
// when something was lost.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "client/server/kwvum_server_intf.h"
#include "contract/um_service.h"
#include "dataset/packet.h"
#include "remoting/errors.h"
#include "remoting/http_channel.h"
#include "remoting/message.h"
#include "remoting/tcp_channel.h"
#include "remoting/udp_channel.h"

namespace {

using namespace tovra;
using bench::Clock;
using bench::Ms;
namespace fs = std::filesystem;

constexpr const char* kProgram = TOVRA_UMSERVER;

struct Settings {
  fs::path work = "/tmp/tovra-umserver-soak";
  int seconds = 600;
  int warm_up = 60;
  int tcp = 60;
  int http = 30;
  int udp = 10;
  int silent = 10;
  int ending = 10;
  int write_every = 20;  // rounds
  int end_every = 50;    // rounds, for the clients that end their sessions
  int pause_ms = 0;      // between rounds
  // Server options beyond the defaults, to compare settings (the soak itself uses none).
  std::vector<std::string> server_args;
};

enum class Kind { kTcp, kHttp, kUdp };

// One client as the desktop program builds it: a message (one client id), a channel, the
// service client on them.
struct Connection {
  Connection(Kind kind, const bench::Server& server) {
    switch (kind) {
      case Kind::kTcp: {
        auto tcp = std::make_unique<remoting::TcpClientChannel>();
        tcp->SetHost("127.0.0.1");
        tcp->SetPort(server.TcpPort());
        tcp->SetReadTimeout(std::chrono::seconds(60));
        channel = std::move(tcp);
        break;
      }
      case Kind::kHttp: {
        auto http = std::make_unique<remoting::HttpClientChannel>();
        http->SetTargetUrl("http://127.0.0.1:" + std::to_string(server.HttpPort()) + "/bin");
        http->SetTimeout(std::chrono::seconds(60));
        channel = std::move(http);
        break;
      }
      case Kind::kUdp: {
        auto udp = std::make_unique<remoting::UdpClientChannel>();
        udp->SetHost("127.0.0.1");
        udp->SetPort(server.UdpPort());
        channel = std::move(udp);
        break;
      }
    }
    service = client::server::CorodmKWVUMServer::Create(message, *channel);
  }
  remoting::BinMessage message;
  std::unique_ptr<remoting::ClientChannel> channel;
  std::shared_ptr<client::server::IrodmKWVUMServer> service;
};

// What every client thread counts; merged at the end.
struct Tally {
  std::vector<float> read_ms;
  std::vector<float> keep_alive_ms;
  std::vector<float> write_ms;  // apply and commit together
  std::vector<float> login_ms;
  long calls = 0;  // after the warm-up
  long logins = 0;
  long refused_writes = 0;  // "another administrator is saving" and the like
  std::map<std::string, long> errors;
  std::vector<std::int64_t> committed;    // role IDs
  std::vector<std::int64_t> uncommitted;  // left open by an ending session
};

struct Shared {
  const bench::Server* server = nullptr;
  std::string password;
  std::atomic<bool> measuring{false};
  std::atomic<bool> stop{false};
  std::atomic<long> calls_total{0};
};

const std::string kProviders[] = {"dspCatalogue", "dspRole",     "dspPrivileg", "dspRoles",
                                  "dspPrivilegs", "dspUser",     "dspRights",   "dspUserRights",
                                  "dspDBA_USER",  "dspUser4Role"};

std::string Kinded(const std::string& what) {
  // Error texts carry numbers (ports, rows); the first words are enough to group them.
  return what.substr(0, std::min<std::size_t>(what.size(), 70));
}

class SoakClient {
 public:
  SoakClient(int index, Kind kind, Shared& shared, const Settings& settings, bool silent,
             bool ending)
      : index_(index),
        kind_(kind),
        shared_(shared),
        settings_(settings),
        silent_(silent),
        ending_(ending),
        random_(static_cast<std::uint32_t>(index * 7919 + 1)) {}

  void Run() {
    Connect();
    // A silent client stops at a point of its own within the first half of the run.
    const auto silent_at =
        Clock::now() + std::chrono::milliseconds(random_() % (settings_.seconds * 500 + 1));
    long round = 0;
    while (!shared_.stop) {
      if (silent_ && Clock::now() >= silent_at) {
        // Gone without a word: the server ends the session once it has been idle long
        // enough. It leaves nothing open (its last change was committed).
        while (!shared_.stop) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        break;
      }
      ++round;
      Timed(tally_.keep_alive_ms, [&] { connection_->service->KeepAlive(); });
      Read();
      if (round % settings_.write_every == 0) {
        Write();
      }
      if (ending_ && round % settings_.end_every == 0) {
        EndWithAChangeOpen();
      }
      if (settings_.pause_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(settings_.pause_ms));
      }
    }
  }

  Tally& tally() { return tally_; }

 private:
  void Connect() {
    for (int attempt = 0;; ++attempt) {
      connection_ = std::make_unique<Connection>(kind_, *shared_.server);
      std::string refused;
      const auto started = Clock::now();
      try {
        refused = connection_->service->login("admin", shared_.password,
                                              std::string(contract::kAdministratorsRole));
      } catch (const std::exception& error) {
        refused = error.what();
      }
      if (shared_.measuring && refused.empty()) {
        tally_.login_ms.push_back(static_cast<float>(Ms(Clock::now() - started)));
      }
      ++tally_.logins;
      if (refused.empty()) {
        break;
      }
      ++Error("login: " + Kinded(refused));
      if (attempt > 50 || shared_.stop) {
        throw std::runtime_error("client " + std::to_string(index_) + " cannot log in: " + refused);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (role_fields_.empty()) {
      const auto answer = connection_->service->AS_GetRecords("dspRole", 0, 0, "", {}, {});
      role_fields_ = dataset::DecodePacket(
                         std::string_view(reinterpret_cast<const char*>(answer.result.data()),
                                          answer.result.size()))
                         .fields;
    }
  }

  std::map<std::string, long>::mapped_type& Error(const std::string& what) {
    return tally_.errors[(shared_.measuring ? "" : "(warm-up) ") + what];
  }

  template <typename Call>
  bool Timed(std::vector<float>& into, Call&& call) {
    const auto start = Clock::now();
    try {
      call();
    } catch (const remoting::NoSessionFault&) {
      ++Error("no session (logged in again)");
      Connect();
      return false;
    } catch (const std::exception& error) {
      ++Error(Kinded(error.what()));
      return false;
    }
    shared_.calls_total.fetch_add(1, std::memory_order_relaxed);
    if (shared_.measuring) {
      into.push_back(static_cast<float>(Ms(Clock::now() - start)));
      ++tally_.calls;
    }
    return true;
  }

  void Read() {
    const std::string& provider = kProviders[random_() % std::size(kProviders)];
    remoting::Bytes params;
    if (provider == "dspUser4Role") {
      const std::string encoded = dataset::EncodeParams(
          {{"AROLE", dataset::FieldType::Int32,
            dataset::Value{std::int64_t{1 + static_cast<int>(random_() % 10)}}}});
      params.assign(encoded.begin(), encoded.end());
    }
    Timed(tally_.read_ms,
          [&] { connection_->service->AS_GetRecords(provider, -1, 0, "", params, {}); });
  }

  remoting::Bytes InsertDelta(std::int64_t id) {
    dataset::Delta delta;
    delta.fields = role_fields_;
    dataset::DeltaRow row;
    row.row_id = 1;
    row.kind = dataset::UpdateKind::Insert;
    row.new_values = {dataset::Value{id}, dataset::Value{"Soak " + std::to_string(id)},
                      dataset::Value{}};
    delta.rows.push_back(std::move(row));
    const std::string encoded = dataset::EncodeDelta(delta);
    return remoting::Bytes(encoded.begin(), encoded.end());
  }

  std::int64_t NextId() { return 1'000'000 + std::int64_t{index_} * 100'000 + ++next_; }

  // An insert and a commit, as an Apply sends them; undone with rollback when a step fails.
  void Write() {
    const std::int64_t id = NextId();
    bool saved = false;
    const bool answered = Timed(tally_.write_ms, [&] {
      try {
        const auto applied =
            connection_->service->AS_ApplyUpdates("dspRole", InsertDelta(id), 0, {});
        if (applied.error_count != 0) {
          throw remoting::ServerFault("a row was refused");
        }
        connection_->service->commit();
        saved = true;
      } catch (const remoting::ServerFault& fault) {
        ++tally_.refused_writes;
        ++Error("write refused: " + Kinded(fault.what()));
        connection_->service->rollback();
      }
    });
    if (answered && saved) {
      tally_.committed.push_back(id);
    }
  }

  // The client goes away with a change sent but not committed, then comes back as a new
  // client: the change must be gone.
  void EndWithAChangeOpen() {
    const std::int64_t id = NextId();
    try {
      const auto applied = connection_->service->AS_ApplyUpdates("dspRole", InsertDelta(id), 0, {});
      if (applied.error_count == 0) {
        tally_.uncommitted.push_back(id);
      }
    } catch (const std::exception& error) {
      ++Error("open change: " + Kinded(error.what()));
    }
    try {
      connection_->service->DestroyDataModule();
    } catch (const std::exception& error) {
      ++Error("DestroyDataModule: " + Kinded(error.what()));
    }
    Connect();
  }

  int index_;
  Kind kind_;
  Shared& shared_;
  const Settings& settings_;
  bool silent_;
  bool ending_;
  std::mt19937 random_;
  std::unique_ptr<Connection> connection_;
  std::vector<dataset::FieldDef> role_fields_;
  std::int64_t next_ = 0;
  Tally tally_;
};

double Percentile(std::vector<float>& values, double p) {
  if (values.empty()) {
    return 0;
  }
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  return values[at];
}

void PrintLatency(const char* what, std::vector<float> values) {
  const double max = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
  std::printf("  %-11s %8zu calls   p50 %8.2f ms   p99 %8.2f ms   max %8.1f ms\n", what,
              values.size(), Percentile(values, 0.50), Percentile(values, 0.99), max);
}

Settings Parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    const auto number = [&] { return std::stoi(value); };
    if (key == "--work")
      settings.work = value;
    else if (key == "--seconds")
      settings.seconds = number();
    else if (key == "--warm-up")
      settings.warm_up = number();
    else if (key == "--tcp")
      settings.tcp = number();
    else if (key == "--http")
      settings.http = number();
    else if (key == "--udp")
      settings.udp = number();
    else if (key == "--silent")
      settings.silent = number();
    else if (key == "--ending")
      settings.ending = number();
    else if (key == "--write-every")
      settings.write_every = number();
    else if (key == "--end-every")
      settings.end_every = number();
    else if (key == "--pause-ms")
      settings.pause_ms = number();
    else if (key == "--server-arg")
      settings.server_args.push_back(value);
    else
      throw std::runtime_error("unknown option " + key);
  }
  return settings;
}

int Soak(const Settings& settings) {
  fs::remove_all(settings.work);
  fs::create_directories(settings.work);
  const std::string store = "sqlite:" + (settings.work / "soak.sqlite").string();
  // Default settings: only the listeners are given, on free ports.
  std::vector<std::string> args = {"--demo",      "--http", "127.0.0.1:0", "--tcp",
                                   "127.0.0.1:0", "--udp",  "127.0.0.1:0"};
  args.insert(args.end(), settings.server_args.begin(), settings.server_args.end());
  bench::Server server(kProgram, store, args, settings.work / "server.log");
  Shared shared;
  shared.server = &server;
  for (const auto& line : server.Lines()) {
    const auto at = line.find("password \"");
    if (at != std::string::npos) {
      shared.password = line.substr(at + 10, line.find('"', at + 10) - at - 10);
    }
  }
  if (shared.password.empty()) {
    throw std::runtime_error("the demo store did not show its password");
  }

  // Silent and ending clients are spread over the three transports.
  std::vector<std::unique_ptr<SoakClient>> clients;
  const int total = settings.tcp + settings.http + settings.udp;
  for (int i = 0; i < total; ++i) {
    const Kind kind = i < settings.tcp                   ? Kind::kTcp
                      : i < settings.tcp + settings.http ? Kind::kHttp
                                                         : Kind::kUdp;
    const int spread = i % 10;
    const bool silent = spread == 3 && static_cast<int>(clients.size()) / 10 < settings.silent;
    const bool ending = spread == 7 && static_cast<int>(clients.size()) / 10 < settings.ending;
    clients.push_back(std::make_unique<SoakClient>(i, kind, shared, settings, silent, ending));
  }
  std::printf("soak: %d sessions (%d TCP, %d HTTP, %d UDP), %d s after %d s of warm-up\n", total,
              settings.tcp, settings.http, settings.udp, settings.seconds, settings.warm_up);
  std::fflush(stdout);

  std::vector<std::thread> threads;
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  const auto start = Clock::now();
  for (auto& client : clients) {
    threads.emplace_back([&client, &failures, &failures_mutex] {
      try {
        client->Run();
      } catch (const std::exception& error) {
        std::lock_guard lock(failures_mutex);
        failures.push_back(error.what());
      }
    });
  }

  long rss_after_warm_up = 0;
  long rss_highest = 0;
  long calls_at_measure = 0;
  Clock::time_point measure_from;
  const auto end = start + std::chrono::seconds(settings.warm_up + settings.seconds);
  auto next_report = start + std::chrono::seconds(30);
  while (Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long rss = bench::ResidentKiB(server.Pid());
    if (!shared.measuring && Clock::now() >= start + std::chrono::seconds(settings.warm_up)) {
      shared.measuring = true;
      measure_from = Clock::now();
      calls_at_measure = shared.calls_total;
      rss_after_warm_up = rss;
    }
    rss_highest = std::max(rss_highest, rss);
    if (Clock::now() >= next_report) {
      next_report += std::chrono::seconds(30);
      std::printf("  %4.0f s: %ld calls so far, server %ld MiB\n", Ms(Clock::now() - start) / 1000,
                  shared.calls_total.load(), rss / 1024);
      std::fflush(stdout);
    }
  }
  const long calls_measured = shared.calls_total - calls_at_measure;
  const double measured_s = Ms(Clock::now() - measure_from) / 1000;
  const long rss_end = bench::ResidentKiB(server.Pid());
  shared.stop = true;
  for (auto& thread : threads) {
    thread.join();
  }

  Tally all;
  for (auto& client : clients) {
    Tally& t = client->tally();
    all.read_ms.insert(all.read_ms.end(), t.read_ms.begin(), t.read_ms.end());
    all.keep_alive_ms.insert(all.keep_alive_ms.end(), t.keep_alive_ms.begin(),
                             t.keep_alive_ms.end());
    all.write_ms.insert(all.write_ms.end(), t.write_ms.begin(), t.write_ms.end());
    all.login_ms.insert(all.login_ms.end(), t.login_ms.begin(), t.login_ms.end());
    all.logins += t.logins;
    all.refused_writes += t.refused_writes;
    for (const auto& [what, count] : t.errors) {
      all.errors[what] += count;
    }
    all.committed.insert(all.committed.end(), t.committed.begin(), t.committed.end());
    all.uncommitted.insert(all.uncommitted.end(), t.uncommitted.begin(), t.uncommitted.end());
  }

  // Nothing lost: a fresh client reads every role.
  Connection checker(Kind::kTcp, server);
  if (!checker.service->login("admin", shared.password, std::string(contract::kAdministratorsRole))
           .empty()) {
    throw std::runtime_error("the checking client cannot log in");
  }
  const auto roles = checker.service->AS_GetRecords("dspRole", -1, 0, "", {}, {});
  const auto packet = dataset::DecodePacket(
      std::string_view(reinterpret_cast<const char*>(roles.result.data()), roles.result.size()));
  std::set<std::int64_t> present;
  for (const auto& row : packet.rows) {
    present.insert(std::get<std::int64_t>(row[0]));
  }
  long missing = 0, survived = 0;
  for (const auto id : all.committed) {
    missing += present.count(id) == 0;
  }
  for (const auto id : all.uncommitted) {
    survived += present.count(id) != 0;
  }

  std::printf("\nafter the warm-up, %.0f s:\n", measured_s);
  std::printf("  calls/s     %.0f (%ld calls; all clients together, every call counted)\n",
              static_cast<double>(calls_measured) / measured_s, calls_measured);
  PrintLatency("reads", all.read_ms);
  PrintLatency("keep-alive", all.keep_alive_ms);
  PrintLatency("writes", all.write_ms);
  PrintLatency("logins", all.login_ms);
  std::printf("  logins %ld, writes refused %ld\n", all.logins, all.refused_writes);
  std::printf(
      "  server memory: %ld MiB after the warm-up, %ld MiB at the highest, %ld MiB at "
      "the end\n",
      rss_after_warm_up / 1024, rss_highest / 1024, rss_end / 1024);
  std::printf("  committed rows: %zu, all present: %s (%ld missing)\n", all.committed.size(),
              missing == 0 ? "yes" : "NO", missing);
  std::printf("  rows left open by ending sessions: %zu, none present: %s (%ld present)\n",
              all.uncommitted.size(), survived == 0 ? "yes" : "NO", survived);
  for (const auto& [what, count] : all.errors) {
    std::printf("  error x%ld: %s\n", count, what.c_str());
  }
  for (const auto& failure : failures) {
    std::printf("  client failed: %s\n", failure.c_str());
  }
  return missing == 0 && survived == 0 && failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Soak(Parse(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "umserver_soak: %s\n", error.what());
    return 2;
  }
}
