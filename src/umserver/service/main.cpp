// tovra-umserver: the user-manager application server.
//
//   tovra-umserver [options]              serve the store over HTTP, TCP and UDP
//   tovra-umserver --demo                 the same, creating a demo store on first start
//   tovra-umserver init [--admin NAME]    create the schema and the first administrator
//   tovra-umserver seed [sizes]           fill an empty store with a large directory
//   tovra-umserver --config FILE ...      any of these with settings from a file
//   tovra-umserver audit [filters]        print the audit trail of committed changes
//   tovra-umserver tls-selfsigned --out DIR   a self-signed certificate for a test install
//
// Once the listeners are up, one line on standard output names the bound ports:
//   LISTENING http=6000 tcp=8030 udp=8090
// (0 for a listener that is off), so that scripts and tests can start it on port 0.

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/um_service.h"
#include "remoting/dispatcher.h"
#include "remoting/log.h"
#include "remoting/server.h"
#include "remoting/session.h"
#include "remoting/tls.h"
#include "remoting/tls_certificate.h"
#include "support/log_text.h"
#include "umserver/service/service.h"
#include "umserver/store/audit.h"
#include "umserver/store/generators.h"
#include "umserver/store/store.h"

namespace store = tovra::umserver::store;

namespace {

using namespace tovra;

// A listener's address and port; nullopt when it is switched off.
struct Endpoint {
  // Defaults to loopback when the text gives only a port.
  std::string address;
  // Port 0 asks the system for a free port; the bound port is read back from the server after
  // Start.
  std::uint16_t port = 0;
};

// Accepts "off" or "none", "PORT", "ADDRESS:PORT" and "[ADDRESS]:PORT". The split is at the last
// colon and brackets are stripped, so "[::1]:8030" gives the address ::1 and port 8030.
std::optional<Endpoint> ParseEndpoint(const std::string& text, const std::string& what) {
  if (text == "off" || text == "none") {
    return std::nullopt;
  }
  Endpoint endpoint{"127.0.0.1", 0};
  std::string port_text = text;
  if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    endpoint.address = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    if (endpoint.address.size() >= 2 && endpoint.address.front() == '[' &&
        endpoint.address.back() == ']') {
      endpoint.address = endpoint.address.substr(1, endpoint.address.size() - 2);
    }
    // ":6000" and "[]:6000" leave an empty address and are refused.
    if (endpoint.address.empty()) {
      throw CLI::ValidationError(what, "the address before ':' is empty");
    }
  }
  try {
    std::size_t used = 0;
    // stoul throws invalid_argument or out_of_range, both logic_error, for text that is not a
    // number. Trailing text such as "80x" (used 2 of 3) and ports above 65535 are turned into
    // out_of_range, so one catch reports every failure as a ValidationError.
    const unsigned long port = std::stoul(port_text, &used);
    if (used != port_text.size() || port > 65535) {
      throw std::out_of_range(port_text);
    }
    endpoint.port = static_cast<std::uint16_t>(port);
  } catch (const std::logic_error&) {
    throw CLI::ValidationError(what, "'" + text + "' is not ADDRESS:PORT, PORT or off");
  }
  return endpoint;
}

// Reads only the first line, from standard input when no file or "-" is given. The prompt appears
// only on a terminal, so piped input stays silent. A trailing carriage return is stripped, so a
// file with CRLF line endings gives the same password. An empty password throws.
std::string ReadPassword(const std::string& file) {
  std::string password;
  if (file.empty() || file == "-") {
    if (isatty(fileno(stdin))) {
      std::cerr << "Password of the first administrator: " << std::flush;
    }
    std::getline(std::cin, password);
  } else {
    std::ifstream in(file);
    if (!in) {
      throw std::runtime_error("cannot read the password file " + file);
    }
    std::getline(in, password);
  }
  if (!password.empty() && password.back() == '\r') {
    password.pop_back();
  }
  if (password.empty()) {
    throw std::runtime_error("the administrator's password is empty");
  }
  return password;
}

// Sends the remoting library's messages to spdlog's default logger at the matching level, each
// prefixed with "remoting:".
void RouteRemotingLog() {
  remoting::SetLogSink([](remoting::LogLevel level, std::string_view text) {
    switch (level) {
      case remoting::LogLevel::kDebug:
        spdlog::debug("remoting: {}", text);
        break;
      case remoting::LogLevel::kInfo:
        spdlog::info("remoting: {}", text);
        break;
      case remoting::LogLevel::kWarning:
        spdlog::warn("remoting: {}", text);
        break;
      case remoting::LogLevel::kError:
        spdlog::error("remoting: {}", text);
        break;
    }
  });
}

// Defaults put all three listeners on loopback. The largest message is 64 << 20 bytes, which is 64
// MiB. The session timeout is the contract's constant expressed in seconds.
struct ServeOptions {
  std::string http = "127.0.0.1:6000";
  std::string tcp = "127.0.0.1:8030";
  std::string udp = "127.0.0.1:8090";
  double session_timeout_s = std::chrono::duration<double>(contract::kSessionTimeout).count();
  std::size_t max_message_size = std::size_t{64} << 20;
  std::size_t max_sessions = 10000;
  std::size_t workers = 4;
  std::size_t login_threads = 2;
  bool demo = false;
  std::string demo_admin = "admin";
  std::string tls_certificate;
  std::string tls_key;
};

// `tls-selfsigned`: writes the key and certificate, and says how to use them.
int MakeSelfSigned(const std::filesystem::path& folder, const std::vector<std::string>& names,
                   int days) {
  // Uses the error_code overload, so a failure becomes one readable message; a folder that already
  // exists is no error.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    throw std::runtime_error("the folder " + folder.string() + " cannot be made: " + ec.message());
  }
  const auto certificate = folder / "tovra-umserver.crt";
  const auto key = folder / "tovra-umserver.key";
  const auto pair = remoting::MakeSelfSignedServerCertificate(names, days);
  remoting::WritePemFiles(pair, certificate, key);
  std::cout << "Wrote the self-signed certificate " << certificate.string() << " (valid for "
            << days << " days) and its private key " << key.string()
            << " (readable only by its owner).\n"
            << "Start the server with:\n  tovra-umserver --tls-cert " << certificate.string()
            << " --tls-key " << key.string() << " ...\n"
            << "In each client's connection profile switch on TLS and choose "
            << certificate.string() << " as the CA file, or pin the server's public key:\n  "
            << remoting::PinOfCertificateFile(certificate.string()) << std::endl;
  return 0;
}

// Runs the server in this order: parse the endpoints, check or create the store, build the
// sessions, service and dispatcher, group the listeners by address and start them, print the
// LISTENING line, start the reaper, wait for a signal, then take everything down. Returns 2 when
// there is nothing to serve or no schema, and 1 when a listener cannot start.
int Serve(store::Store& store, const ServeOptions& options, sigset_t signals) {
  const auto http = ParseEndpoint(options.http, "--http");
  const auto tcp = ParseEndpoint(options.tcp, "--tcp");
  const auto udp = ParseEndpoint(options.udp, "--udp");
  // Each listener set to "off" yields nullopt, so this branch is taken only when all three are
  // off.
  if (!http && !tcp && !udp) {
    spdlog::error("every listener is switched off; nothing to serve");
    return 2;
  }

  if (options.demo) {
    // CreateDemo returns an account only when it has just filled the store; otherwise it returns
    // nothing and the existing data is kept.
    if (auto account = store::CreateDemo(store, options.demo_admin)) {
      // Shown once: the store keeps only the password's hash.
      std::cout << "Demo store created. Log in as user \"" << account->user
                << "\" with the password \"" << account->password << "\" (shown only this once)."
                << std::endl;
      spdlog::info("demo store created with the administrator {}", account->user);
    } else {
      spdlog::info("demo store exists already; log in with the password shown at its creation");
    }
  } else if (!store.HasSchema()) {
    spdlog::error(
        "the store holds no directory yet: run \"tovra-umserver init\" first, or start with "
        "--demo");
    return 2;
  }
  // A store made by an older version gets what this one adds.
  store.Upgrade();

  remoting::Limits limits;
  limits.max_message_size = options.max_message_size;
  // The packet limits use the message size both for a whole packet and for any single value, so
  // one value may take the whole message.
  dataset::DecodeLimits packet_limits;
  packet_limits.max_bytes = options.max_message_size;
  packet_limits.max_value_bytes = options.max_message_size;

  // The timeout is converted to whole milliseconds and the fraction is dropped: 0.05 s gives 50
  // ms.
  const auto timeout =
      std::chrono::milliseconds(static_cast<std::int64_t>(options.session_timeout_s * 1000.0));
  remoting::SessionStore sessions(timeout, options.max_sessions);
  umserver::service::UMService service(store, sessions, packet_limits);
  remoting::DispatcherOptions dispatch;
  dispatch.limits = limits;
  dispatch.lane_threads = options.login_threads;
  // login_threads sets the dispatcher's lane threads; main sets the store's hash limit to the same
  // number.
  remoting::Dispatcher dispatcher(sessions, dispatch);
  service.RegisterOn(dispatcher);

  // One set of listeners per address; normally all three share one.
  std::map<std::string, remoting::ServerOptions> by_address;
  const auto place = [&](const std::optional<Endpoint>& endpoint,
                         std::optional<std::uint16_t> remoting::ServerOptions::*port) {
    if (!endpoint) {
      return;
    }
    auto [it, added] = by_address.try_emplace(endpoint->address);
    if (added) {
      it->second.address = endpoint->address;
      it->second.worker_threads = options.workers;
      it->second.limits = limits;
    }
    it->second.*port = endpoint->port;
  };
  place(http, &remoting::ServerOptions::http_port);
  place(tcp, &remoting::ServerOptions::tcp_port);
  place(udp, &remoting::ServerOptions::udp_port);
  // Any certificate switches TLS on; the option setup makes --tls-cert and --tls-key require each
  // other.
  const bool tls = !options.tls_certificate.empty();
  if (tls) {
    // TLS applies to every address's server. Only the UDP listener is warned about.
    for (auto& [address, server_options] : by_address) {
      server_options.tls = remoting::TlsServerFiles{options.tls_certificate, options.tls_key};
    }
    if (udp) {
      spdlog::warn(
          "TLS protects HTTP and TCP only: the UDP listener carries calls unprotected; switch it "
          "off with --udp off unless every client on it is trusted");
    }
  }

  std::vector<std::unique_ptr<remoting::RemotingServer>> servers;
  std::uint16_t http_port = 0;
  std::uint16_t tcp_port = 0;
  std::uint16_t udp_port = 0;
  // If any server fails to start, the ones already running and the dispatcher are stopped before
  // returning 1.
  try {
    for (auto& [address, server_options] : by_address) {
      auto server =
          std::make_unique<remoting::RemotingServer>(server_options, dispatcher.DeferringHandler());
      server->Start();
      // A port field is set only when place put an endpoint there. Each protocol sits on one
      // address at most, so each reported port is written once and shows the port actually bound
      // when 0 was asked for.
      if (server_options.http_port) {
        http_port = server->HttpPort();
        spdlog::info("{} listener on {}:{} (POST /bin)", tls ? "HTTPS" : "HTTP", address,
                     http_port);
      }
      if (server_options.tcp_port) {
        tcp_port = server->TcpPort();
        spdlog::info("{} listener on {}:{}", tls ? "TCP (TLS)" : "TCP", address, tcp_port);
      }
      if (server_options.udp_port) {
        udp_port = server->UdpPort();
        spdlog::info("UDP listener on {}:{}", address, udp_port);
      }
      servers.push_back(std::move(server));
    }
  } catch (const std::exception& error) {
    spdlog::error("cannot start the listeners: {}", error.what());
    for (auto& server : servers) {
      server->Stop();
    }
    dispatcher.Stop();
    return 1;
  }
  // Printed only after every listener has started; std::endl flushes, so a script reading through
  // a pipe sees the line at once.
  std::cout << "LISTENING http=" << http_port << " tcp=" << tcp_port << " udp=" << udp_port
            << std::endl;

  // The reap interval is a quarter of the timeout, kept between 50 ms and 5 s: a 60 s timeout
  // gives 15 s, clamped to 5 s, and a 100 ms timeout gives 25 ms, raised to 50 ms.
  const auto reap_every =
      std::clamp(timeout / 4, std::chrono::milliseconds(50), std::chrono::milliseconds(5000));
  // Held in an optional so that shutdown can destroy it first, before the listeners stop.
  std::optional<umserver::service::SessionReaper> reaper;
  reaper.emplace(service, reap_every);
  spdlog::info("serving {} {} on {}; sessions expire after {} ms without a call", store.DBType(),
               store.DBName(), store.DBServer(), timeout.count());

  int signal_number = 0;
  // The main thread blocks here until SIGINT or SIGTERM. This works because those signals were
  // blocked in main before any thread started.
  sigwait(&signals, &signal_number);
  spdlog::info("{} received: stopping", signal_number == SIGINT ? "SIGINT" : "SIGTERM");

  // Shutdown runs in a fixed order: the reaper, the listeners, the dispatcher, and finally EndAll
  // for the remaining sessions.
  reaper.reset();
  for (auto& server : servers) {
    server->Stop();
  }
  // Logins still on the lane answer into the listeners: they finish before those go.
  dispatcher.Stop();
  service.EndAll();
  spdlog::info("stopped");
  return 0;
}

}  // namespace

// Parses the command line or the config file, sets up logging, then runs the one subcommand given,
// or Serve when none is given. Exits 1 on an unexpected error, and with CLI11's code on option
// errors.
int main(int argc, char** argv) {
  // Large buffers (password hashes, big answers) go back to the system when they are
  // freed, instead of keeping the heap at the high-water mark of its busiest moment.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);

  // Signals are taken by sigwait in the main thread: block them before any thread starts, so
  // every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A client that goes away mid-answer must not end the server.
  signal(SIGPIPE, SIG_IGN);

  CLI::App app{
      "tovra-umserver: the TOVRA user-manager application server. Serves the service " +
      std::string(contract::kServiceName) +
      " over HTTP, TCP and UDP from an SQLite file or a PostgreSQL database. "
      "Listeners bind to loopback unless an address is given. Once listening it prints "
      "\"LISTENING http=P tcp=P udp=P\" on standard output. SIGTERM or SIGINT stops it, rolling "
      "back every open transaction."};
  // At most one subcommand may be given; none means serve.
  app.require_subcommand(0, 1);
  // The same settings from a file (what the systemd service reads); a key that is no option
  // is refused rather than ignored, so a misspelt setting cannot pass unnoticed. Set before
  // the subcommands are added, which take it over.
  auto* config = app.set_config("--config", "",
                                "Read settings from this file: one line KEY = VALUE per long "
                                "option, without its dashes; the command line wins over the file");
  app.allow_config_extras(CLI::config_extras_mode::error);

  // A relative path, so the default SQLite file lies in the working directory.
  std::string store_description = "sqlite:tovra-um.sqlite";
  std::string log_level = "info";
  ServeOptions serve;
  app.add_option(
         "--store", store_description,
         "The store: sqlite:PATH for the embedded file, or a PostgreSQL connection "
         "string (key=value pairs or a postgresql:// URI; keep its password in PGPASSWORD or "
         "~/.pgpass rather than on the command line)")
      ->capture_default_str();
  app.add_option("--http", serve.http,
                 "HTTP listener as ADDRESS:PORT or PORT (on 127.0.0.1); \"off\" disables it; "
                 "port 0 picks a free one")
      ->capture_default_str();
  app.add_option("--tcp", serve.tcp, "TCP listener, as --http")->capture_default_str();
  app.add_option("--udp", serve.udp, "UDP listener, as --http")->capture_default_str();
  // Accepted values run from 0.05 s to 7 days, which is 604800 s.
  app.add_option("--session-timeout", serve.session_timeout_s,
                 "Seconds without a call after which a session ends and its open changes are "
                 "rolled back")
      ->check(CLI::Range(0.05, 86400.0 * 7))
      ->capture_default_str();
  // Accepted values run from 4096 bytes to 1 GiB.
  app.add_option("--max-message-size", serve.max_message_size,
                 "Largest request or answer in bytes (after inflating), also the largest data "
                 "packet or delta")
      ->check(CLI::Range(std::size_t{4096}, std::size_t{1} << 30))
      ->capture_default_str();
  app.add_option("--max-sessions", serve.max_sessions, "Most client sessions kept at a time")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}))
      ->capture_default_str();
  app.add_option("--workers", serve.workers, "Threads that run requests (store work)")
      ->check(CLI::Range(std::size_t{1}, std::size_t{256}))
      ->capture_default_str();
  app.add_option("--login-threads", serve.login_threads,
                 "Threads that check login passwords, apart from the workers; no more logins are "
                 "checked at once (each check of a stored password hash takes about 19 MiB)")
      ->check(CLI::Range(std::size_t{1}, std::size_t{64}))
      ->capture_default_str();
  // The default is taken from LoginThrottle's own options, so the help shows the delay the store
  // would use anyway.
  double login_delay_s =
      std::chrono::duration<double>(store::LoginThrottle::Options{}.first_delay).count();
  app.add_option("--login-delay", login_delay_s,
                 "Seconds a user name is held back after a failed login; the delay doubles with "
                 "each further failure, up to a minute")
      ->check(CLI::Range(0.01, 60.0))
      ->capture_default_str();
  double write_wait_s = 1.0;
  app.add_option("--write-wait", write_wait_s,
                 "Seconds a change waits for a lock that another session's open changes hold "
                 "before it is refused (on SQLite: the one turn to write)")
      ->check(CLI::Range(0.0, 600.0))
      ->capture_default_str();
  // The chosen name is passed to spdlog::level::from_str after parsing.
  app.add_option("--log-level", log_level, "trace, debug, info, warn, error or off")
      ->check(CLI::IsMember({"trace", "debug", "info", "warn", "error", "critical", "off"}))
      ->capture_default_str();
  auto* tls_certificate =
      app.add_option("--tls-cert", serve.tls_certificate,
                     "PEM file of the server's certificate (then any intermediates): the HTTP "
                     "and TCP listeners then speak TLS 1.2 or later only (HTTPS for HTTP); UDP "
                     "stays unprotected. Needs --tls-key");
  auto* tls_key = app.add_option("--tls-key", serve.tls_key,
                                 "PEM file of the certificate's private key (not encrypted)");
  // The requirement runs both ways, so either TLS option given alone is a parse error.
  tls_certificate->needs(tls_key);
  tls_key->needs(tls_certificate);
  app.add_flag("--demo", serve.demo,
               "On the first start with an empty store, create a demo organisation and an "
               "administrator, and print the administrator's generated password once; later "
               "starts reuse the store");
  app.add_option("--demo-admin", serve.demo_admin, "User name of the demo administrator")
      ->capture_default_str();

  auto* init = app.add_subcommand(
      "init", "Create or upgrade the schema and the first administrator (role " +
                  std::string(contract::kAdministratorsRole) +
                  "). The password is read from --password-file or from standard input, never from "
                  "the command line. Running it again sets the administrator's password anew.");
  std::string admin = "admin";
  std::string password_file;
  init->add_option("--admin", admin, "User name of the administrator")->capture_default_str();
  init->add_option("--password-file", password_file,
                   "File whose first line is the password (\"-\" or none: standard input)");

  auto* seed = app.add_subcommand(
      "seed", "Fill a store without users with a large generated directory (for benchmarks)");
  store::SeedSize size;
  std::uint32_t random_seed = 1;
  seed->add_option("--users", size.users, "Users to generate (about one in twenty dropped)")
      ->capture_default_str();
  seed->add_option("--roles", size.roles, "Roles, each with one privilege level")
      ->capture_default_str();
  seed->add_option("--databases", size.databases, "Catalogue entries (TOVRA databases)")
      ->capture_default_str();
  seed->add_option("--memberships", size.memberships, "User-role links")->capture_default_str();
  seed->add_option("--rights", size.rights, "Role-database links")->capture_default_str();
  seed->add_option("--documents", size.documents, "Records owned by users")->capture_default_str();
  seed->add_option("--random-seed", random_seed, "The same seed gives the same directory")
      ->capture_default_str();

  auto* audit = app.add_subcommand(
      "audit",
      "Print the audit trail of committed changes, oldest first: one line per row written and "
      "per account created, disabled or given a new password (never a password), each with "
      "the commit's time (UTC), number, administrator and client address. The filters "
      "combine.");
  store::AuditFilter audit_filter;
  audit
      ->add_option("--since", audit_filter.since,
                   "Only commits at or after this time: a date (2024-05-01) or date and time "
                   "(2024-05-01T13:30, 2024-05-01T13:30:00Z, 2024-05-01 15:30:00+02:00); UTC "
                   "unless an offset is given")
      ->transform(
          [](std::string text) {
            try {
              // The --since value is rewritten into the form the audit filter expects. A
              // StoreError becomes a ValidationError, so CLI11 reports it as a bad option value.
              return store::NormaliseAuditTime(text);
            } catch (const store::StoreError& error) {
              throw CLI::ValidationError(error.what());
            }
          },
          "TIME");
  audit->add_option("--user", audit_filter.user, "Only commits of this administrator");
  audit->add_option("--table", audit_filter.table,
                    "Only rows of this table (QVB, ROLE, USERS, ROLES, PRIVILEGS or RIGHTS, in "
                    "any letter case); account events belong to no table");

  auto* selfsigned = app.add_subcommand(
      "tls-selfsigned",
      "Make a self-signed certificate and key for a test install, valid for localhost, "
      "127.0.0.1, ::1 and this machine's host name; prints how to start the server with them "
      "and the key pin for the clients. Existing files are never replaced.");
  std::string selfsigned_folder;
  std::vector<std::string> selfsigned_names;
  int selfsigned_days = 365;
  selfsigned->add_option("--out", selfsigned_folder, "Folder for tovra-umserver.crt and .key")
      ->required();
  selfsigned->add_option("--host", selfsigned_names,
                         "A further host name or address the certificate is valid for "
                         "(repeatable)");
  selfsigned->add_option("--days", selfsigned_days, "Days the certificate is valid")
      ->check(CLI::Range(1, 3650))
      ->capture_default_str();

  try {
    // Config file problems get reworded messages. Every other parse error, including --help, goes
    // through app.exit.
    app.parse(argc, argv);
  } catch (const CLI::ConfigError& error) {
    // CLI11 says only "INI was not able to parse KEY".
    std::string what = error.what();
    const std::string unknown = "INI was not able to parse ";
    // rfind with position 0 tests whether the message starts with the prefix.
    if (what.rfind(unknown, 0) == 0) {
      what = "it has the key \"" + what.substr(unknown.size()) +
             "\", which is no setting of tovra-umserver; the keys are the long options that "
             "--help lists, without their dashes";
    }
    std::cerr << "tovra-umserver: cannot use the configuration file " << config->as<std::string>()
              << ": " << what << "." << std::endl;
    return error.get_exit_code();
  } catch (const CLI::FileError& error) {
    std::cerr << "tovra-umserver: cannot read the configuration file " << config->as<std::string>()
              << "; check the path given to --config and that this user may read it." << std::endl;
    return error.get_exit_code();
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }

  // Created after parsing so that --log-level applies. It writes to stderr, which leaves stdout
  // for the LISTENING line and the printed output of the subcommands.
  auto logger = spdlog::stderr_logger_mt("tovra-umserver");
  spdlog::set_default_logger(logger);
  spdlog::set_level(spdlog::level::from_str(log_level));
  // Every message is flushed as soon as it is written.
  spdlog::flush_on(spdlog::level::trace);
  RouteRemotingLog();

  try {
    // Handled before the store is opened, so making a certificate needs no store.
    if (selfsigned->parsed()) {
      return MakeSelfSigned(selfsigned_folder, selfsigned_names, selfsigned_days);
    }
    store::StoreOptions store_options;
    // Seconds are truncated to whole milliseconds.
    store_options.throttle.first_delay =
        std::chrono::milliseconds(static_cast<std::int64_t>(login_delay_s * 1000.0));
    // Writers waiting for SQLite's one write turn never hold more than half the workers.
    store_options.max_waiting_writers = std::max<std::size_t>(1, serve.workers / 2);
    store_options.max_concurrent_hashes = serve.login_threads;
    store_options.write_wait =
        std::chrono::milliseconds(static_cast<std::int64_t>(write_wait_s * 1000.0));
    // Opened the same way for init, seed, audit and serving, so a bad --store fails every
    // subcommand alike.
    auto opened = store::OpenStore(store_description, store_options);
    if (init->parsed()) {
      const std::string password = ReadPassword(password_file);
      opened->Initialise(admin, password);
      spdlog::info("store initialised; administrator {} holds the role {}", support::LogSafe(admin),
                   store::kAdministratorsRole);
      return 0;
    }
    if (seed->parsed()) {
      const auto start = std::chrono::steady_clock::now();
      store::Seed(*opened, size, random_seed);
      spdlog::info("seeded {} users, {} roles, {} databases, {} memberships, {} rights in {} ms",
                   size.users, size.roles, size.databases, size.memberships, size.rights,
                   std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count());
      return 0;
    }
    if (audit->parsed()) {
      store::PrintAuditTrail(*opened, audit_filter, std::cout);
      return 0;
    }
    spdlog::info("tovra-umserver starting on the store {}",
                 opened->dialect() == store::Dialect::kSQLite ? store_description
                                                              : "(PostgreSQL connection)");
    return Serve(*opened, serve, signals);
  } catch (const CLI::Error& error) {
    return app.exit(error);
  } catch (const std::exception& error) {
    // Any other failure, from the store, TLS or the password reading, is logged and exits with 1.
    spdlog::error("{}", error.what());
    return 1;
  }
}
