// What large answers cost tovra-umserver and what they leave behind: on the large seed
// directory, dspUserRights asked for whole (more than the 64 MiB message limit allows)
// three times, then three times for fewer rows, each from a session and connection of its
// own that stays open; then once more from a server with an 8 MiB message limit, which
// refuses it. Reports for every call its time, its answer's size or fault, and the server's
// resident memory after it.
//
//   umserver_large_answers [--work DIR] [--rows N]
//
// The store is seeded in DIR (default /tmp/tovra-umserver-bench, shared with umserver_bench)
// on the first run.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "client/server/kwvum_server_intf.h"
#include "contract/um_service.h"
#include "remoting/errors.h"
#include "remoting/message.h"
#include "remoting/tcp_channel.h"

namespace {

using namespace tovra;
using bench::Clock;
using bench::Ms;
namespace fs = std::filesystem;

constexpr const char* kProgram = TOVRA_UMSERVER;
constexpr const char* kAdminPassword = "bench-admin-pw";

struct Client {
  explicit Client(const bench::Server& server) {
    channel.SetHost("127.0.0.1");
    channel.SetPort(server.TcpPort());
    channel.SetReadTimeout(std::chrono::seconds(600));
    service = client::server::CorodmKWVUMServer::Create(message, channel);
    const auto refused =
        service->login("admin", kAdminPassword, std::string(contract::kAdministratorsRole));
    if (!refused.empty()) {
      throw std::runtime_error("login: " + refused);
    }
  }
  remoting::BinMessage message;
  remoting::TcpClientChannel channel;
  std::shared_ptr<client::server::IrodmKWVUMServer> service;
};

}  // namespace

int main(int argc, char** argv) {
  fs::path work = "/tmp/tovra-umserver-bench";
  int rows = 500000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--work")
      work = argv[i + 1];
    else if (key == "--rows")
      rows = std::stoi(argv[i + 1]);
  }
  try {
    const std::string store = "sqlite:" + (work / "bench.sqlite").string();
    bench::EnsureSeededStore(kProgram, store, work, kAdminPassword);
    bench::Server server(kProgram, store, {"--http", "off", "--udp", "off", "--tcp", "127.0.0.1:0"},
                         work / "large-answers-server.log");
    std::vector<std::unique_ptr<Client>> clients;
    clients.push_back(std::make_unique<Client>(server));
    std::printf("server memory after one login: %ld MiB\n",
                bench::ResidentKiB(server.Pid()) / 1024);
    for (int round = 0; round < 6; ++round) {
      const int count = round < 3 ? -1 : rows;
      clients.push_back(std::make_unique<Client>(server));
      const auto start = Clock::now();
      std::string outcome;
      try {
        const auto answer =
            clients.back()->service->AS_GetRecords("dspUserRights", count, 0, "", {}, {});
        outcome = std::to_string(answer.records_out) + " rows, " +
                  std::to_string(answer.result.size() >> 20) + " MiB";
      } catch (const remoting::ServerFault& fault) {
        outcome = std::string("fault: ") + fault.what();
      }
      std::printf("dspUserRights, Count %d: %.1f s, %s\n  server memory after it: %ld MiB\n", count,
                  Ms(Clock::now() - start) / 1000, outcome.substr(0, 150).c_str(),
                  bench::ResidentKiB(server.Pid()) / 1024);
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::printf("server memory 5 s later, seven sessions open: %ld MiB\n",
                bench::ResidentKiB(server.Pid()) / 1024);

    // An answer beyond the limit is given up while it is built: with an 8 MiB limit the
    // whole dspUserRights (22 MiB here) is refused after a part of the rows.
    bench::Server small(
        kProgram, store,
        {"--http", "off", "--udp", "off", "--tcp", "127.0.0.1:0", "--max-message-size", "8388608"},
        work / "large-answers-small-server.log");
    Client refused(small);
    const long before = bench::ResidentKiB(small.Pid());
    const auto start = Clock::now();
    std::string outcome = "answered";
    try {
      refused.service->AS_GetRecords("dspUserRights", -1, 0, "", {}, {});
    } catch (const remoting::ServerFault& fault) {
      outcome = fault.what();
    }
    std::printf(
        "with an 8 MiB limit, dspUserRights whole: %.1f s, %s\n  server memory %ld MiB "
        "before, %ld MiB after\n",
        Ms(Clock::now() - start) / 1000, outcome.substr(0, 160).c_str(), before / 1024,
        bench::ResidentKiB(small.Pid()) / 1024);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "umserver_large_answers: %s\n", error.what());
    return 2;
  }
}
