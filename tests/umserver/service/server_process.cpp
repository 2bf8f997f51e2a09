/*
 * Starts the server program as a child process and drives it from tests. Spawn forks and execs it
 * with standard error sent to a log file, and WaitUntil reaps it against a deadline through a
 * process descriptor; RunProgram, RunProgramForOutput and ServerProcess build on these two.
 * ServerProcess reads the child's standard output until a LISTENING line gives the three ports,
 * and Stop or the destructor ends and reaps the child. RawTcpClient writes and reads frames by
 * hand over one TCP socket, while Client assembles a message object, a channel for the chosen
 * transport and the service client on them. Deadlines come from a steady clock, so clock changes
 * do not move them.
 */
#include "server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>

#include "contract/um_service.h"
#include "remoting/http_channel.h"
#include "remoting/tcp_channel.h"
#include "remoting/transport_util.h"
#include "remoting/udp_channel.h"

namespace tovra::umserver::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds a call: a login hashes a password and a provider reads a whole table, which on a
// busy machine takes many times as long as on an idle one. A dead server still fails a test.
constexpr std::chrono::milliseconds kCallBound = std::chrono::seconds(60);

// Runs the program (TOVRA_UMSERVER when `program_path` is empty) with `args`. The child's standard
// error goes to `log`, its standard output to `out_fd` or else the log, and its standard input
// comes from `in_fd` when one is given. Throws when the log cannot be opened or fork fails; a
// failed exec shows only as exit status 127.
pid_t Spawn(const std::filesystem::path& program_path, const std::vector<std::string>& args,
            const std::filesystem::path& log, int out_fd, int in_fd) {
  // execv needs a null-terminated array of mutable char pointers; these point into `program` and
  // `copy`, which live until execv is called in the child.
  std::vector<char*> argv;
  std::string program = program_path.empty() ? std::string(TOVRA_UMSERVER) : program_path.string();
  argv.push_back(program.data());
  // A copy, because `args` is const while execv takes char*.
  std::vector<std::string> copy = args;
  for (auto& arg : copy) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  // O_APPEND lets several runs share one log. O_CLOEXEC keeps this descriptor out of the executed
  // program, which sees the log only through the dup2 copies.
  const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log_fd < 0) {
    throw std::runtime_error("cannot open " + log.string());
  }
  const pid_t pid = fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    dup2(log_fd, STDERR_FILENO);
    // Without `out_fd`, standard output joins standard error in the log.
    dup2(out_fd >= 0 ? out_fd : log_fd, STDOUT_FILENO);
    if (in_fd >= 0) {
      dup2(in_fd, STDIN_FILENO);
    }
    execv(program.c_str(), argv.data());
    // _exit rather than exit, so the child does not run the parent's exit handlers or flush its
    // copied stdio buffers.
    _exit(127);
  }
  // The child holds its own copies; the parent's is no longer needed.
  close(log_fd);
  return pid;
}

// Milliseconds from now until `deadline`, as poll() takes them.
int MillisecondsUntil(Clock::time_point deadline) {
  // Rounded up, so 0.4 ms left gives 1 and poll still waits instead of returning at once with 0. A
  // passed deadline gives a negative count, which is clamped to 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
}

// Waits for `pid` until `deadline`; the exit status, -signal, or nullopt on time-out. A
// process descriptor becomes readable when the child ends, so poll() waits for exactly that.
std::optional<int> WaitUntil(pid_t pid, Clock::time_point deadline) {
  const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) {
    throw std::runtime_error(std::string("pidfd_open failed: ") + std::strerror(errno));
  }
  for (;;) {
    int status = 0;
    // WNOHANG checks first, so a child that has already ended is reaped at once. After poll
    // reports the descriptor readable, the loop comes back here to reap it.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      close(process);
      // A normal exit gives its status (0 to 255), a signal its negated number: SIGKILL gives -9.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    pollfd ended{process, POLLIN, 0};
    // Only a time-out returns 0. Readiness, or an interrupted poll returning -1, loops back to
    // waitpid.
    if (poll(&ended, 1, MillisecondsUntil(deadline)) == 0) {
      close(process);
      return std::nullopt;
    }
  }
}

}  // namespace

// Joining the pid with a random number keeps folders apart across parallel test processes and
// within one process.
TempDir::TempDir() {
  std::random_device random;
  path_ = std::filesystem::temp_directory_path() /
          ("tovra-sv-" + std::to_string(getpid()) + "-" + std::to_string(random()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload does not throw, which a destructor must not do; a failed removal is
  // ignored.
  std::filesystem::remove_all(path_, ignored);
}

// Closing the write end after writing `standard_input` gives the program end of input. On time-out
// the child is killed and reaped, and the result is -1.
int RunProgram(const std::vector<std::string>& args, const std::filesystem::path& log,
               std::chrono::seconds limit, const std::string& standard_input,
               const std::filesystem::path& program) {
  int in[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = Spawn(program, args, log, -1, in[0]);
  // After this, only the child holds the read end.
  close(in[0]);
  if (!standard_input.empty()) {
    [[maybe_unused]] auto written = write(in[1], standard_input.data(), standard_input.size());
  }
  close(in[1]);
  const auto status = WaitUntil(pid, Clock::now() + limit);
  if (!status) {
    // SIGKILL cannot be ignored, so the blocking waitpid ends and reaps the child.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return *status;
}

// Standard output goes to program.out, truncated first. Standard error goes to program.err,
// removed first because Spawn opens its log for appending. Both are read back after the child ends
// or is killed; on time-out the status stays -1.
ProgramOutput RunProgramForOutput(const std::vector<std::string>& args, const TempDir& dir,
                                  std::chrono::seconds limit) {
  const auto out_path = dir.Path() / "program.out";
  const auto err_path = dir.Path() / "program.err";
  std::filesystem::remove(err_path);
  const int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out_fd < 0) {
    throw std::runtime_error("cannot open " + out_path.string());
  }
  const pid_t pid = Spawn({}, args, err_path, out_fd, -1);
  close(out_fd);
  ProgramOutput output;
  if (const auto status = WaitUntil(pid, Clock::now() + limit)) {
    output.status = *status;
  } else {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // A missing file gives an empty string, because nothing is read from it.
  const auto read = [](const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  };
  output.out = read(out_path);
  output.err = read(err_path);
  return output;
}

// The password goes into a file in `dir` rather than onto the command line. Any status but 0
// throws with the init log attached, including -1 for a time-out.
void InitStore(const std::string& store, const std::string& admin, const std::string& password,
               const TempDir& dir, const std::filesystem::path& program) {
  const auto file = dir.Path() / "admin-password";
  // The temporary stream is flushed and closed at the end of this statement, before init reads the
  // file.
  std::ofstream(file) << password << "\n";
  const int status =
      RunProgram({"--store", store, "init", "--admin", admin, "--password-file", file.string()},
                 dir.Path() / "init.log", std::chrono::seconds(60), {}, program);
  if (status != 0) {
    std::ifstream log(dir.Path() / "init.log");
    std::stringstream text;
    text << log.rdbuf();
    throw std::runtime_error("init failed (" + std::to_string(status) + "): " + text.str());
  }
}

// Reads the child's standard output through a pipe for up to 30 seconds and splits it into lines.
// Lines before the LISTENING line are kept in lines_, and that line sets the three ports.
ServerProcess::ServerProcess(std::vector<std::string> args, const std::filesystem::path& log,
                             Launch launch)
    : log_(log) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  for (const char* listener : {"--http", "--tcp", "--udp"}) {
    if (launch.free_ports && std::find(args.begin(), args.end(), listener) == args.end()) {
      args.push_back(listener);
      args.push_back("127.0.0.1:0");
    }
  }
  pid_ = Spawn(launch.program, args, log, out[1], -1);
  // With the parent's write end closed, read returns 0 once the child's copy is gone.
  close(out[1]);

  const auto deadline = Clock::now() + std::chrono::seconds(30);
  std::string pending;
  bool listening = false;
  while (!listening && Clock::now() < deadline) {
    pollfd wait{out[0], POLLIN, 0};
    // Polls of 100 ms let the loop re-check the deadline; a time-out or an interrupted poll just
    // loops.
    if (poll(&wait, 1, 100) <= 0) {
      continue;
    }
    char buffer[512];
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    // A result of 0 is end of file: the child closed its output, so the LISTENING line will not
    // come.
    if (got <= 0) {
      break;  // the server ended before it listened
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    // Only whole lines are parsed; a partial line stays in `pending` until its newline arrives.
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      unsigned http = 0, tcp = 0, udp = 0;
      // All three numbers must match. Each is read as unsigned, and the cast keeps its low 16
      // bits.
      if (std::sscanf(line.c_str(), "LISTENING http=%u tcp=%u udp=%u", &http, &tcp, &udp) == 3) {
        http_ = static_cast<std::uint16_t>(http);
        tcp_ = static_cast<std::uint16_t>(tcp);
        udp_ = static_cast<std::uint16_t>(udp);
        listening = true;
        // Output after this line, in this buffer or later, is not read; the read end is closed
        // below.
        break;
      }
      lines_.push_back(std::move(line));
    }
  }
  close(out[0]);
  if (!listening) {
    // The destructor does not run for a constructor that throws, so Stop kills and reaps the child
    // here and sets pid_ to -1.
    Stop(SIGKILL);
    throw std::runtime_error("tovra-umserver did not start listening: " + Log());
  }
}

// Stop can throw from WaitUntil; the fallback still kills and reaps the child.
ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    try {
      Stop(SIGKILL);
    } catch (const std::exception&) {
      kill(pid_, SIGKILL);  // cannot be ignored: the blocking wait ends
      waitpid(pid_, nullptr, 0);
    }
  }
}

// Returns -1 when no child is running, and -1000 when the child outlasted `limit` and had to be
// killed. Either way pid_ becomes -1, so a second call returns -1.
int ServerProcess::Stop(int signal, std::chrono::seconds limit) {
  if (pid_ <= 0) {
    return -1;
  }
  kill(pid_, signal);
  auto status = WaitUntil(pid_, Clock::now() + limit);
  if (!status) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    status = -1000;  // did not stop in time
  }
  pid_ = -1;
  return *status;
}

// Each pass reads the whole log and, while `text` is absent, waits for a modification or the
// deadline.
bool ServerProcess::WaitForLog(const std::string& text, std::chrono::milliseconds bound) const {
  const auto deadline = Clock::now() + bound;
  // Watch the file before reading it, so that a line written in between is not missed.
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, log_.c_str(), IN_MODIFY) < 0) {
    if (watch >= 0) {
      close(watch);
    }
    throw std::runtime_error("cannot watch " + log_.string());
  }
  bool seen = false;
  for (;;) {
    seen = Log().find(text) != std::string::npos;
    pollfd modified{watch, POLLIN, 0};
    // poll returns 0 on time-out and -1 on error; both end the wait.
    if (seen || poll(&modified, 1, MillisecondsUntil(deadline)) <= 0) {
      break;
    }
    char events[4096];
    // Draining the queued events lets the next poll block until a new modification.
    [[maybe_unused]] const auto drained = read(watch, events, sizeof events);
  }
  close(watch);
  // A last read catches text written after the final poll.
  return seen || Log().find(text) != std::string::npos;
}

std::string ServerProcess::Log() const {
  // The file is read anew on each call; an unreadable file gives an empty string.
  std::ifstream file(log_);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

RawTcpClient::RawTcpClient(std::uint16_t port, const std::string& local_address) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    throw std::runtime_error("socket failed");
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, local_address.c_str(), &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  const int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    close(fd_);
    throw std::runtime_error("cannot connect from " + local_address + ": " + std::strerror(errno));
  }
}

RawTcpClient::~RawTcpClient() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

// Prefixes `payload` with a frame header and sends all of it. It then reads until the header, and
// after it the whole length the header announces, have arrived. Only a connection closed while
// sending or before a full header gives nullopt. A close during the body, or a bad header, throws,
// as does the deadline passing.
std::optional<remoting::Bytes> RawTcpClient::Exchange(std::span<const std::uint8_t> payload,
                                                      std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  const auto header = remoting::FrameHeader(static_cast<std::uint32_t>(payload.size()));
  remoting::Bytes frame(header.begin(), header.end());
  frame.insert(frame.end(), payload.begin(), payload.end());
  for (std::size_t sent = 0; sent < frame.size();) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return, instead of a SIGPIPE
    // that would end the test process.
    const ssize_t n = send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return std::nullopt;  // the server has closed the connection
    }
    sent += static_cast<std::size_t>(n);
  }
  remoting::Bytes in;
  // Appends to `in` until it holds `size` bytes. Returns false when the peer closed or recv
  // failed, and throws when the deadline shared by both reads passes.
  const auto read_until = [&](std::size_t size) {
    while (in.size() < size) {
      pollfd readable{fd_, POLLIN, 0};
      if (poll(&readable, 1, MillisecondsUntil(deadline)) <= 0) {
        throw std::runtime_error("no answer within the bound");
      }
      std::uint8_t buffer[65536];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        return false;
      }
      in.insert(in.end(), buffer, buffer + n);
    }
    return true;
  };
  if (!read_until(remoting::kFrameHeaderSize)) {
    return std::nullopt;
  }
  // An empty result marks a header FrameLength cannot parse, and throws below like a body cut
  // short.
  const auto length =
      remoting::FrameLength(std::span<const std::uint8_t, remoting::kFrameHeaderSize>(
          in.data(), remoting::kFrameHeaderSize));
  if (!length || !read_until(remoting::kFrameHeaderSize + *length)) {
    throw std::runtime_error("the answer frame is broken");
  }
  return remoting::Bytes(in.begin() + remoting::kFrameHeaderSize, in.end());
}

// Encodes with the codec for `kind` and seals with no cipher. Open takes the envelope off the
// answer, and the same codec decodes it.
remoting::Answer RawTcpClient::Send(const remoting::Call& call, remoting::MessageKind kind,
                                    bool compressed) {
  const remoting::Message& codec = remoting::CodecFor(kind);
  const auto sealed =
      remoting::Seal(codec.EncodeCall(call), {kind, compressed, remoting::Cipher::kNone});
  const auto answer = Exchange(sealed);
  if (!answer) {
    throw std::runtime_error("the server closed the connection");
  }
  return codec.DecodeAnswer(remoting::Open(*answer).payload, {});
}

// The text goes out as-is and uncompressed, without EncodeCall; the answer is decoded with the
// POST codec.
remoting::Answer RawTcpClient::SendPost(const std::string& text) {
  const auto sealed =
      remoting::Seal(remoting::Bytes(text.begin(), text.end()),
                     {remoting::MessageKind::kPost, false, remoting::Cipher::kNone});
  const auto answer = Exchange(sealed);
  if (!answer) {
    throw std::runtime_error("the server closed the connection");
  }
  return remoting::CodecFor(remoting::MessageKind::kPost)
      .DecodeAnswer(remoting::Open(*answer).payload, {});
}

// Fills only the addressing fields; `values` stays empty.
remoting::Call RawTcpClient::ServiceCall(const std::string& operation, const std::string& client_id,
                                         std::uint64_t number) {
  remoting::Call call;
  call.client_id = client_id;
  call.request_number = number;
  call.library = contract::kLibraryName;
  call.interface_name = contract::kServiceName;
  call.operation = operation;
  return call;
}

remoting::Call RawTcpClient::Login(const std::string& client_id, std::uint64_t number,
                                   const std::string& user, const std::string& password) {
  // The role is always the administrators role of the contract.
  remoting::Call call = ServiceCall("login", client_id, number);
  call.values = {{"UserName", user},
                 {"Password", password},
                 {"Role", std::string(contract::kAdministratorsRole)}};
  return call;
}

// A fresh BinMessage supplies the id.
std::string RawTcpClient::NewClientId() {
  return remoting::BinMessage().ClientId();
}

std::string TransportName(Transport transport) {
  switch (transport) {
    case Transport::kHttp:
      return "Http";
    case Transport::kTcp:
      return "Tcp";
    case Transport::kUdp:
      return "Udp";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

Client::Client(const ServerProcess& server_process, Transport transport,
               remoting::MessageKind kind) {
  if (kind == remoting::MessageKind::kBin) {
    message = std::make_unique<remoting::BinMessage>();
  } else {
    message = std::make_unique<remoting::PostMessage>();
  }
  switch (transport) {
    case Transport::kHttp: {
      auto http = std::make_unique<remoting::HttpClientChannel>();
      http->SetTargetUrl("http://127.0.0.1:" + std::to_string(server_process.HttpPort()) + "/bin");
      http->SetTimeout(kCallBound);
      channel = std::move(http);
      break;
    }
    case Transport::kTcp: {
      auto tcp = std::make_unique<remoting::TcpClientChannel>();
      tcp->SetHost("127.0.0.1");
      tcp->SetPort(server_process.TcpPort());
      tcp->SetReadTimeout(kCallBound);
      channel = std::move(tcp);
      break;
    }
    case Transport::kUdp: {
      auto udp = std::make_unique<remoting::UdpClientChannel>();
      udp->SetHost("127.0.0.1");
      udp->SetPort(server_process.UdpPort());
      udp->SetAsyncTimeOut(kCallBound / 4);
      udp->SetRetrys(3);
      channel = std::move(udp);
      break;
    }
  }
  // The service client is created last, on the message and channel this Client owns.
  server = client::server::CorodmKWVUMServer::Create(*message, *channel);
}

// Empty `params` send an empty byte string rather than an encoded empty list. Throws when
// records_out disagrees with the decoded rows, for example 3 reported and 2 decoded.
dataset::DataPacket Client::Records(const std::string& provider,
                                    const std::vector<dataset::Param>& params) {
  const std::string encoded = params.empty() ? std::string() : dataset::EncodeParams(params);
  const auto result = server->AS_GetRecords(provider, -1, 0, "",
                                            remoting::Bytes(encoded.begin(), encoded.end()), {});
  const auto packet = dataset::DecodePacket(
      std::string_view(reinterpret_cast<const char*>(result.result.data()), result.result.size()));
  if (static_cast<std::size_t>(result.records_out) != packet.rows.size()) {
    throw std::runtime_error("RecsOut does not match the rows of the packet");
  }
  return packet;
}

// Returns the server's error count together with the decoded reconcile answer; `max_errors` is
// passed through unchanged.
Client::Applied Client::Apply(const std::string& provider, const dataset::Delta& delta,
                              int max_errors) {
  const std::string encoded = dataset::EncodeDelta(delta);
  const auto result = server->AS_ApplyUpdates(
      provider, remoting::Bytes(encoded.begin(), encoded.end()), max_errors, {});
  Applied applied;
  applied.error_count = result.error_count;
  applied.answer = dataset::DecodeReconcileAnswer(
      std::string_view(reinterpret_cast<const char*>(result.result.data()), result.result.size()));
  return applied;
}

}  // namespace tovra::umserver::testing
