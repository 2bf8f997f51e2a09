#pragma once

// The real tovra-umserver, started as a child process on ephemeral loopback ports, and the
// real service client talking to it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/server/kwvum_server_intf.h"
#include "dataset/packet.h"
#include "remoting/channel.h"
#include "remoting/message.h"

namespace tovra::umserver::testing {

// A private folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs the program to its end (init, seed); returns its exit status, -1 when it did not
// end within `limit` (it is killed then). `program`: empty for the tovra-umserver of this
// build, or another one (an installed copy).
int RunProgram(const std::vector<std::string>& args, const std::filesystem::path& log,
               std::chrono::seconds limit = std::chrono::seconds(60),
               const std::string& standard_input = {}, const std::filesystem::path& program = {});

// A run of the program to its end with what it wrote, standard output and standard error
// apart; status as RunProgram gives it. The two go to files in `dir` first.
struct ProgramOutput {
  int status = -1;
  std::string out;
  std::string err;
};
ProgramOutput RunProgramForOutput(const std::vector<std::string>& args, const TempDir& dir,
                                  std::chrono::seconds limit = std::chrono::seconds(60));

// `tovra-umserver --store STORE init --admin USER` with the password from a file.
void InitStore(const std::string& store, const std::string& admin, const std::string& password,
               const TempDir& dir, const std::filesystem::path& program = {});

// Which server a ServerProcess starts, and how.
struct Launch {
  std::filesystem::path program;  // empty: the tovra-umserver of this build
  // Adds the listener options that the arguments do not give, on port 0; off, the listeners
  // are the program's (or its configuration file's).
  bool free_ports = true;
};

class ServerProcess {
 public:
  // Starts the server with `args` (listener options not given there are added, on port 0)
  // and waits for its LISTENING line. Throws when it does not come in time.
  ServerProcess(std::vector<std::string> args, const std::filesystem::path& log,
                Launch launch = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  std::uint16_t HttpPort() const { return http_; }
  std::uint16_t TcpPort() const { return tcp_; }
  std::uint16_t UdpPort() const { return udp_; }
  // What the server printed on standard output before it listened.
  const std::vector<std::string>& Lines() const { return lines_; }

  // Sends `signal` and waits (bounded) for the exit; returns the exit status, or -signal
  // when a signal ended it.
  int Stop(int signal, std::chrono::seconds limit = std::chrono::seconds(20));
  std::string Log() const;
  // Waits (bounded) until the log holds `text`; false when the bound passed first.
  bool WaitForLog(const std::string& text,
                  std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path log_;
  std::vector<std::string> lines_;
  std::uint16_t http_ = 0;
  std::uint16_t tcp_ = 0;
  std::uint16_t udp_ = 0;
};

// A client written from the protocol document alone: one TCP connection, from a chosen
// loopback address (all of 127.0.0.0/8 reaches the server, so a test can play a second
// machine), carrying calls built by hand with any client id.
class RawTcpClient {
 public:
  explicit RawTcpClient(std::uint16_t port, const std::string& local_address = "127.0.0.1");
  ~RawTcpClient();
  RawTcpClient(const RawTcpClient&) = delete;
  RawTcpClient& operator=(const RawTcpClient&) = delete;

  // Sends one frame and returns the payload of the answer frame; nullopt when the server
  // closed the connection instead. Throws when nothing happens within `bound`.
  std::optional<remoting::Bytes> Exchange(
      std::span<const std::uint8_t> payload,
      std::chrono::milliseconds bound = std::chrono::seconds(60));
  // Encodes, seals and sends `call`; the answer decoded (its fault set when it is one).
  // Throws when the server closed the connection.
  remoting::Answer Send(const remoting::Call& call,
                        remoting::MessageKind kind = remoting::MessageKind::kBin,
                        bool compressed = false);
  // Sends `text` as the payload of a POST message.
  remoting::Answer SendPost(const std::string& text);

  // A call of the service with the given client id and number; values added by the caller.
  static remoting::Call ServiceCall(const std::string& operation, const std::string& client_id,
                                    std::uint64_t number);
  static remoting::Call Login(const std::string& client_id, std::uint64_t number,
                              const std::string& user, const std::string& password);
  // A fresh client id, as the protocol asks for one.
  static std::string NewClientId();

 private:
  int fd_ = -1;
};

enum class Transport { kHttp, kTcp, kUdp };
std::string TransportName(Transport transport);

// One client as the desktop program builds it: a message object (one client id), a channel
// and the service client on them.
struct Client {
  Client(const ServerProcess& server, Transport transport,
         remoting::MessageKind kind = remoting::MessageKind::kBin);

  std::unique_ptr<remoting::Message> message;
  std::unique_ptr<remoting::ClientChannel> channel;
  std::shared_ptr<client::server::IrodmKWVUMServer> server;

  // Provider traffic, decoded.
  dataset::DataPacket Records(const std::string& provider,
                              const std::vector<dataset::Param>& params = {});
  struct Applied {
    std::int32_t error_count = 0;
    dataset::ReconcileAnswer answer;
  };
  Applied Apply(const std::string& provider, const dataset::Delta& delta, int max_errors = 0);
};

}  // namespace tovra::umserver::testing
