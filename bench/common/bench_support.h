#pragma once

// What the benchmark harnesses share: timing and medians, running a tool, tovra-umserver
// as a child process on loopback, and an SQLite connection for the direct runs.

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
#include <stdexcept>
#include <string>
#include <vector>

namespace tovra::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs a program with stdin from `input` (a file, or empty) and stdout to /dev/null; returns
// its exit status.
inline int Run(const std::vector<std::string>& args, const std::string& input = {},
               bool quiet = true) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& arg : copy) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!input.empty()) {
      const int in = open(input.c_str(), O_RDONLY);
      dup2(in, STDIN_FILENO);
    }
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    if (quiet) {
      dup2(null, STDERR_FILENO);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// tovra-umserver (`program`) on `store`, its listeners given by `listeners` (for example
// {"--http", "off", "--udp", "off", "--tcp", "127.0.0.1:0"}), until destroyed.
class Server {
 public:
  Server(const std::string& program, const std::string& store,
         const std::vector<std::string>& listeners, const std::filesystem::path& log) {
    int out[2];
    if (pipe(out) != 0) {
      throw std::runtime_error("pipe");
    }
    std::vector<std::string> args = {program, "--store", store, "--log-level", "warn"};
    args.insert(args.end(), listeners.begin(), listeners.end());
    std::vector<char*> argv;
    for (auto& arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(err, STDERR_FILENO);
      close(out[0]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    // Lines before LISTENING (the demo's password) are kept for the caller.
    std::string text;
    char buffer[256];
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    unsigned http = 0, tcp = 0, udp = 0;
    bool listening = false;
    while (!listening && Clock::now() < deadline) {
      pollfd wait{out[0], POLLIN, 0};
      if (poll(&wait, 1, 100) <= 0) {
        continue;
      }
      const ssize_t got = read(out[0], buffer, sizeof buffer);
      if (got <= 0) {
        break;
      }
      text.append(buffer, static_cast<std::size_t>(got));
      for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n')) {
        const std::string line = text.substr(0, end);
        text.erase(0, end + 1);
        if (std::sscanf(line.c_str(), "LISTENING http=%u tcp=%u udp=%u", &http, &tcp, &udp) == 3) {
          listening = true;
          break;
        }
        lines_.push_back(line);
      }
    }
    close(out[0]);
    if (!listening) {
      throw std::runtime_error("the server did not start; see " + log.string());
    }
    http_ = static_cast<std::uint16_t>(http);
    tcp_ = static_cast<std::uint16_t>(tcp);
    udp_ = static_cast<std::uint16_t>(udp);
  }
  ~Server() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t HttpPort() const { return http_; }
  std::uint16_t TcpPort() const { return tcp_; }
  std::uint16_t UdpPort() const { return udp_; }
  pid_t Pid() const { return pid_; }
  // What the server printed before it listened.
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t http_ = 0;
  std::uint16_t tcp_ = 0;
  std::uint16_t udp_ = 0;
  std::vector<std::string> lines_;
};

// A process's resident memory in KiB (VmRSS), 0 when it cannot be read.
inline long ResidentKiB(pid_t pid) {
  std::FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) {
    return 0;
  }
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) {
      break;
    }
  }
  std::fclose(status);
  return kib;
}

// An SQLite connection for running statements directly.
struct Db {
  explicit Db(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
      throw std::runtime_error("cannot open " + file.string());
    }
    sqlite3_busy_timeout(db, 10000);
    Exec("PRAGMA foreign_keys = ON");
  }
  ~Db() { sqlite3_close(db); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string text = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(sql + ": " + text);
    }
  }
  long long Scalar(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    long long value = 0;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return value;
  }
  sqlite3* db = nullptr;
};

// The seven queries the session start's datasets stand for, as run directly.
inline const char* const kSevenQueries[] = {
    "SELECT ID, USERNAME, NAME, COMMENT_, Flags FROM USERS ORDER BY ID;",
    "SELECT ID, QVB_ID, ROLE_ID FROM RIGHTS ORDER BY ID;",
    "SELECT ID, BEZ, COMMENT_ FROM ROLE ORDER BY ID;",
    "SELECT ID, BEZ, READ, WRITE, STRUC FROM PRIVILEG ORDER BY ID;",
    "SELECT ID, ROLE_ID, PRIVILEG_ID FROM PRIVILEGS ORDER BY ID;",
    "SELECT ID, NAME, COMMENT_, FILTER_SQL FROM QVB ORDER BY ID;",
    "SELECT ID, ORIG_ID, ROLE_ID FROM ROLES ORDER BY ID;",
};

// The large seed directory in `work`: initialised with the administrator "admin" and
// `password`, seeded on the first run (the seed refuses a directory that holds users), with
// the seed command's sizes or those of `seed_options`.
inline void EnsureSeededStore(const std::string& program, const std::string& store,
                              const std::filesystem::path& work, const std::string& password,
                              const std::vector<std::string>& seed_options = {}) {
  std::filesystem::create_directories(work);
  const std::filesystem::path password_file = work / "admin-password";
  if (std::FILE* out = std::fopen(password_file.c_str(), "w")) {
    std::fprintf(out, "%s\n", password.c_str());
    std::fclose(out);
  }
  if (Run({program, "--store", store, "init", "--admin", "admin", "--password-file",
           password_file.string()}) != 0) {
    throw std::runtime_error("init failed for " + store);
  }
  std::vector<std::string> seed = {program, "--store", store, "seed"};
  seed.insert(seed.end(), seed_options.begin(), seed_options.end());
  Run(seed);
}

}  // namespace tovra::bench
