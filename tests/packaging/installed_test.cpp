// The programs as "cmake --install" lays them out under a prefix (the install_tree fixture,
// TOVRA_INSTALL_PREFIX): the installed server, started with its installed configuration on
// a fresh store, answers the client library's login and stops on SIGTERM; the example
// configuration names every option of the server and each of its keys is accepted; a key
// that is no option is refused by name; the installed client tells its version.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "server_process.h"
#include "service_fixture.h"

namespace tovra::umserver::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::filesystem::path Prefix() {
  const char* prefix = std::getenv("TOVRA_INSTALL_PREFIX");
  if (prefix == nullptr || *prefix == '\0') {
    throw std::runtime_error("TOVRA_INSTALL_PREFIX names no install tree");
  }
  return prefix;
}

std::filesystem::path InstalledServer() {
  return Prefix() / "bin" / "tovra-umserver";
}

std::filesystem::path InstalledConfig() {
  return Prefix() / "etc" / "tovra-umserver" / "umserver.conf";
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Finished {
  int status = 0;
  std::string output;  // standard output and standard error
};

Finished RunInstalled(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const TempDir& dir, const std::string& name) {
  const auto log = dir.Path() / (name + ".log");
  Finished run;
  run.status = RunProgram(args, log, std::chrono::seconds(30), {}, program);
  run.output = ReadFile(log);
  return run;
}

// The settings of the example configuration: "key = value" lines, and "#key = value" for the
// ones shown at their built-in value. Prose comments start with "# ".
std::map<std::string, std::string> ExampleSettings() {
  static const std::regex setting(R"(^#?([a-z][a-z0-9-]*)\s*=\s*(.*\S)\s*$)");
  std::map<std::string, std::string> settings;
  std::istringstream text(ReadFile(InstalledConfig()));
  for (std::string line; std::getline(text, line);) {
    std::smatch match;
    if (std::regex_match(line, match, setting)) {
      settings[match[1]] = match[2];
    }
  }
  return settings;
}

// The long options that "tovra-umserver --help" lists, without their dashes; those that act
// rather than set something are left out.
std::set<std::string> ServerOptions(const TempDir& dir) {
  const Finished help = RunInstalled(InstalledServer(), {"--help"}, dir, "help");
  EXPECT_EQ(help.status, 0) << help.output;
  static const std::regex option(R"(^\s+(-[A-Za-z],\s*)?--([a-z][a-z0-9-]*))");
  std::set<std::string> options;
  std::istringstream text(help.output);
  for (std::string line; std::getline(text, line);) {
    std::smatch match;
    if (std::regex_search(line, match, option)) {
      options.insert(match[2]);
    }
  }
  for (const char* action : {"help", "config", "version"}) {
    options.erase(action);
  }
  return options;
}

TEST(InstalledServer, ServesALoginOnAFreshStoreAndStopsOnSigterm) {
  TempDir dir;
  const std::string store = "sqlite:" + (dir.Path() / "fresh.sqlite").string();
  InitStore(store, kAdmin, kAdminPassword, dir, InstalledServer());

  // The installed configuration as the service reads it; the store and the listeners of the
  // test come from the command line, which wins over the file.
  ServerProcess server({"--config", InstalledConfig().string(), "--store", store},
                       dir.Path() / "server.log", {InstalledServer(), true});
  for (const auto transport : {Transport::kHttp, Transport::kTcp}) {
    SCOPED_TRACE(TransportName(transport));
    Client client(server, transport);
    LogIn(client);
    // The store it serves is the fresh one: its file, and a directory without users yet.
    EXPECT_EQ(client.server->DBName(), "fresh.sqlite");
    const auto users = client.Records("dspUser");
    EXPECT_FALSE(users.fields.empty());
    EXPECT_TRUE(users.rows.empty());
  }

  EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Log();
  EXPECT_THAT(server.Log(), HasSubstr("SIGTERM received: stopping"));
  EXPECT_THAT(server.Log(), HasSubstr("stopped"));
}

TEST(InstalledServer, TakesItsSettingsFromTheConfigurationFile) {
  TempDir dir;
  const std::string store = "sqlite:" + (dir.Path() / "fresh.sqlite").string();
  InitStore(store, kAdmin, kAdminPassword, dir, InstalledServer());
  const auto config = dir.Path() / "umserver.conf";
  std::ofstream(config) << "store = \"" << store << "\"\n"
                        << "http = \"127.0.0.1:0\"\n"
                        << "tcp = \"off\"\n"
                        << "udp = \"off\"\n"
                        << "log-level = \"debug\"\n";

  ServerProcess server({"--config", config.string()}, dir.Path() / "server.log",
                       {InstalledServer(), false});
  EXPECT_NE(server.HttpPort(), 0);
  EXPECT_EQ(server.TcpPort(), 0);
  EXPECT_EQ(server.UdpPort(), 0);
  Client client(server, Transport::kHttp);
  LogIn(client);
  EXPECT_THAT(server.Log(), HasSubstr("[debug]"));
  EXPECT_EQ(server.Stop(SIGTERM), 0) << server.Log();
}

TEST(InstalledServer, ExampleConfigurationNamesEveryOptionAndEachKeyIsAccepted) {
  TempDir dir;
  const auto settings = ExampleSettings();
  std::set<std::string> keys;
  for (const auto& [key, value] : settings) {
    keys.insert(key);
  }
  const auto options = ServerOptions(dir);
  ASSERT_FALSE(options.empty()) << "no option found in --help";
  for (const auto& option : options) {
    EXPECT_TRUE(keys.count(option)) << "the example configuration has no line for --" << option;
  }
  for (const auto& key : keys) {
    EXPECT_TRUE(options.count(key))
        << "the example configuration sets \"" << key << "\", which --help does not list";
  }

  // Every setting of the example at once, its "#" taken away: the server reads the file
  // (checking each value as on the command line) before it answers --help.
  const auto all = dir.Path() / "all.conf";
  {
    std::ofstream out(all);
    for (const auto& [key, value] : settings) {
      out << key << " = " << value << "\n";
    }
  }
  const Finished run =
      RunInstalled(InstalledServer(), {"--config", all.string(), "--help"}, dir, "all");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("Usage:"));
}

TEST(InstalledServer, RefusesAKeyThatIsNoOptionAndNamesIt) {
  struct Case {
    const char* text;
    const char* key;
  };
  const Case cases[] = {
      {"workers = 2\nhtpp = \"127.0.0.1:0\"\n", "htpp"},
      {"session_timeout = 30\n", "session_timeout"},
      {"[init]\nadmn = \"root\"\n", "init.admn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    const auto config = dir.Path() / "umserver.conf";
    std::ofstream(config) << c.text;
    const std::string store = "sqlite:" + (dir.Path() / "store.sqlite").string();
    const Finished run = RunInstalled(InstalledServer(),
                                      {"--config", config.string(), "--store", store, "--http",
                                       "127.0.0.1:0", "--tcp", "off", "--udp", "off"},
                                      dir, "refused");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.status, -1) << "the server did not end";
    EXPECT_THAT(run.output, HasSubstr("\"" + std::string(c.key) + "\", which is no setting"));
    EXPECT_THAT(run.output, HasSubstr(config.string()));
    EXPECT_THAT(run.output, Not(HasSubstr("LISTENING")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "store.sqlite"));
  }
}

TEST(InstalledClient, TellsItsVersion) {
  TempDir dir;
  const Finished run =
      RunInstalled(Prefix() / "bin" / "tovra-usermanager", {"--version"}, dir, "version");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "tovra-usermanager " TOVRA_PROJECT_VERSION "\n");
}

}  // namespace
}  // namespace tovra::umserver::testing
