// What failed logins leave behind in tovra-umserver: 10,000 of them, each with a client id
// of the largest size the server takes (a fresh UUID in its 36-character text form), from
// 200 loopback addresses, and a hundred more with client ids of 8 MiB. The server runs at
// its default settings on a fresh store. Reports the server's resident memory before and
// after, the change of its log's size, and how the attempts were answered.
//
//   umserver_login_flood [--work DIR] [--logins N] [--addresses N] [--threads N]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "contract/um_service.h"
#include "remoting/envelope.h"
#include "remoting/message.h"
#include "remoting/transport_util.h"

namespace {

using namespace tovra;
using bench::Clock;
using bench::Ms;
namespace fs = std::filesystem;

constexpr const char* kProgram = TOVRA_UMSERVER;

// One TCP connection from a chosen loopback address, frames sent and read by hand.
class RawConnection {
 public:
  RawConnection(std::uint16_t port, const std::string& local) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, local.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      throw std::runtime_error("cannot connect from " + local + ": " + std::strerror(errno));
    }
  }
  ~RawConnection() { close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  remoting::Answer Call(const remoting::Call& call, bool compressed) {
    const remoting::BinMessage codec;
    const auto sealed = remoting::Seal(
        codec.EncodeCall(call), {remoting::MessageKind::kBin, compressed, remoting::Cipher::kNone});
    const auto header = remoting::FrameHeader(static_cast<std::uint32_t>(sealed.size()));
    SendAll(header.data(), header.size());
    SendAll(sealed.data(), sealed.size());
    remoting::Bytes head(remoting::kFrameHeaderSize);
    ReadAll(head.data(), head.size());
    const auto length = remoting::FrameLength(
        std::span<const std::uint8_t, remoting::kFrameHeaderSize>(head.data(), head.size()));
    if (!length) {
      throw std::runtime_error("not an answer frame");
    }
    remoting::Bytes body(*length);
    ReadAll(body.data(), body.size());
    return codec.DecodeAnswer(remoting::Open(body).payload, {});
  }

 private:
  void SendAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
      if (n <= 0) {
        throw std::runtime_error("the server closed the connection");
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  void ReadAll(std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = recv(fd_, data, size, 0);
      if (n <= 0) {
        throw std::runtime_error("the server closed the connection");
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  int fd_ = -1;
};

remoting::Call Login(const std::string& client_id, const std::string& user) {
  remoting::Call call;
  call.client_id = client_id;
  call.request_number = 1;
  call.library = contract::kLibraryName;
  call.interface_name = contract::kServiceName;
  call.operation = contract::op::kLogin;
  call.values = {{"UserName", user},
                 {"Password", std::string("not the password")},
                 {"Role", std::string(contract::kAdministratorsRole)}};
  return call;
}

// The answers grouped by their first words.
std::string Outcome(const remoting::Answer& answer) {
  std::string text;
  if (answer.fault) {
    text = "fault: " + *answer.fault;
  } else if (const auto* result = remoting::FindValue(answer.values, "Result");
             result != nullptr && std::holds_alternative<std::string>(*result)) {
    text = "result: " + std::get<std::string>(*result);
  }
  return text.substr(0, std::min<std::size_t>(text.size(), 80));
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = "/tmp/tovra-umserver-login-flood";
  int logins = 10000;
  int addresses = 200;
  int threads = 8;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--work")
      work = argv[i + 1];
    else if (key == "--logins")
      logins = std::stoi(argv[i + 1]);
    else if (key == "--addresses")
      addresses = std::stoi(argv[i + 1]);
    else if (key == "--threads")
      threads = std::stoi(argv[i + 1]);
  }
  try {
    fs::remove_all(work);
    fs::create_directories(work);
    const std::string store = "sqlite:" + (work / "flood.sqlite").string();
    const fs::path password_file = work / "password";
    if (std::FILE* out = std::fopen(password_file.c_str(), "w")) {
      std::fputs("flood-admin-pw\n", out);
      std::fclose(out);
    }
    if (bench::Run({kProgram, "--store", store, "init", "--admin", "admin", "--password-file",
                    password_file.string()}) != 0) {
      throw std::runtime_error("init failed");
    }
    const fs::path log = work / "server.log";
    bench::Server server(kProgram, store, {"--http", "off", "--udp", "off", "--tcp", "127.0.0.1:0"},
                         log);
    // One login of the kind measured first, so that what every login needs once (the
    // hashing code's tables, the first thread of the lane) is in the starting figure.
    {
      RawConnection warm(server.TcpPort(), "127.0.0.1");
      warm.Call(Login(remoting::BinMessage().ClientId(), "nobody"), false);
    }
    const long rss_before = bench::ResidentKiB(server.Pid());
    const auto log_before = fs::file_size(log);

    std::mutex mutex;
    std::map<std::string, long> outcomes;
    std::atomic<int> next{0};
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        std::map<std::string, long> mine;
        for (int a = t; a < addresses; a += threads) {
          const std::string local =
              "127.1." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1);
          RawConnection connection(server.TcpPort(), local);
          const int share = logins / addresses + (a < logins % addresses ? 1 : 0);
          for (int i = 0; i < share; ++i) {
            ++next;
            // A fresh 36-character id every time, and names that come and go.
            const auto answer = connection.Call(
                Login(remoting::BinMessage().ClientId(), "guess" + std::to_string(i % 7)), false);
            ++mine[Outcome(answer)];
          }
        }
        std::lock_guard lock(mutex);
        for (const auto& [what, count] : mine) {
          outcomes[what] += count;
        }
      });
    }
    for (auto& worker : workers) {
      worker.join();
    }
    const double seconds = Ms(Clock::now() - start) / 1000;
    // A hundred ids of 8 MiB each, compressed on the way.
    {
      RawConnection connection(server.TcpPort(), "127.2.0.1");
      const std::string huge(8 << 20, 'x');
      for (int i = 0; i < 100; ++i) {
        ++outcomes[Outcome(connection.Call(Login(huge, "guess"), true))];
      }
    }
    const long rss_after = bench::ResidentKiB(server.Pid());
    const auto log_after = fs::file_size(log);

    std::printf(
        "%d failed logins with 36-character client ids from %d addresses in %.1f s, "
        "then 100 with 8 MiB ids\n",
        next.load(), addresses, seconds);
    for (const auto& [what, count] : outcomes) {
      std::printf("  x%-6ld %s\n", count, what.c_str());
    }
    std::printf("server memory: %ld KiB before, %ld KiB after: %+ld KiB\n", rss_before, rss_after,
                rss_after - rss_before);
    std::printf("server log: %+lld bytes (%.0f per attempt)\n",
                static_cast<long long>(log_after - log_before),
                static_cast<double>(log_after - log_before) / (next + 100));
    return rss_after - rss_before <= 20 * 1024 ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "umserver_login_flood: %s\n", error.what());
    return 2;
  }
}
