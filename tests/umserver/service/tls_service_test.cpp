// tovra-umserver with TLS, as an administrator runs it: the real program with --tls-cert and
// --tls-key (certificates from a test authority, or from its own tls-selfsigned), and the
// real service client logging in and reading datasets over HTTPS and TLS-TCP.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "remoting/errors.h"
#include "remoting/http_channel.h"
#include "remoting/tcp_channel.h"
#include "server_process.h"
#include "service_fixture.h"
#include "test_pki.h"

namespace tovra::umserver::testing {
namespace {

using remoting::TlsClientSettings;
using remoting::testing::TestPki;
using ::testing::HasSubstr;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The user names of dspUser, as the client received them.
std::vector<std::string> UserNames(Client& client) {
  const auto packet = client.Records("dspUser");
  std::size_t column = 0;
  while (column < packet.fields.size() && packet.fields[column].name != "USERNAME") {
    ++column;
  }
  std::vector<std::string> names;
  for (const auto& row : packet.rows) {
    if (column < row.size()) {
      if (const auto* text = std::get_if<std::string>(&row[column])) {
        names.push_back(*text);
      }
    }
  }
  return names;
}

// The service client of `transport` with TLS and these checks, aimed at `host`.
Client TlsClient(const ServerProcess& server, Transport transport, const TlsClientSettings& tls,
                 const std::string& host = "127.0.0.1") {
  Client client(server, transport);
  if (transport == Transport::kTcp) {
    auto& tcp = dynamic_cast<remoting::TcpClientChannel&>(*client.channel);
    tcp.SetHost(host);
    tcp.SetTls(tls);
  } else {
    auto& http = dynamic_cast<remoting::HttpClientChannel&>(*client.channel);
    http.SetTargetUrl("https://" + host + ":" + std::to_string(server.HttpPort()) + "/bin");
    http.SetTls(tls);
  }
  return client;
}

class TlsServiceTest : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override { store_ = MakeSqliteStore(dir_); }

  TempDir dir_;
  std::string store_;
};

INSTANTIATE_TEST_SUITE_P(Service, TlsServiceTest,
                         ::testing::Values(Transport::kHttp, Transport::kTcp),
                         [](const auto& test) { return TransportName(test.param); });

TEST_P(TlsServiceTest, LoginAndDatasetsTravelProtectedAndPlainClientsAreTurnedAway) {
  const auto certs = dir_.Path() / "certs";
  std::filesystem::create_directory(certs);
  const TestPki pki(certs);
  ServerProcess server({"--store", store_, "--login-delay", kLoginDelaySeconds, "--tls-cert",
                        pki.server.certificate, "--tls-key", pki.server.key},
                       dir_.Path() / "server.log");
  EXPECT_TRUE(server.WaitForLog("HTTPS listener on 127.0.0.1:"));
  EXPECT_TRUE(server.WaitForLog("TLS protects HTTP and TCP only: the UDP listener"));

  Client client = TlsClient(server, GetParam(), {pki.authority.certificate, ""});
  LogIn(client);
  EXPECT_THAT(UserNames(client), ::testing::IsSupersetOf({"alice", "bob", "carol"}));
  client.server->KeepAlive();

  // A client without TLS is told what to switch on; the server goes on serving.
  Client plain(server, GetParam());
  try {
    plain.server->login(kAdmin, kAdminPassword, kAdminRole);
    ADD_FAILURE() << "a plaintext login went through";
  } catch (const remoting::TransportError& error) {
    EXPECT_THAT(error.what(), HasSubstr(GetParam() == Transport::kTcp
                                            ? "accepts only TLS connections on this port"
                                            : "takes only HTTPS on this port"));
  }
  // A client that does not trust the certificate learns why, and sends nothing.
  Client untrusting = TlsClient(server, GetParam(), {pki.other_authority.certificate, ""});
  EXPECT_THROW(
      {
        try {
          untrusting.server->login(kAdmin, kAdminPassword, kAdminRole);
        } catch (const remoting::TlsError& error) {
          EXPECT_THAT(error.what(), HasSubstr("issued by an authority that is not trusted"));
          throw;
        }
      },
      remoting::TlsError);
  EXPECT_THAT(UserNames(client), ::testing::Contains("alice"));
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

// tls-selfsigned makes what a test install needs: the pair, the key for its owner only, the
// pin for the clients; the server serves with it, to a client that pins the key or trusts
// the file.
TEST(TlsProgramTest, SelfSignedCertificateOfTheProgramServesItsClients) {
  TempDir dir;
  const auto certs = dir.Path() / "tls";
  ASSERT_EQ(RunProgram({"tls-selfsigned", "--out", certs.string(), "--host", "um.test"},
                       dir.Path() / "selfsigned.log"),
            0)
      << ReadFile(dir.Path() / "selfsigned.log");
  const auto certificate = certs / "tovra-umserver.crt";
  const auto key = certs / "tovra-umserver.key";
  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string printed = ReadFile(dir.Path() / "selfsigned.log");
  const std::string pin = remoting::PinOfCertificateFile(certificate.string());
  EXPECT_THAT(printed,
              HasSubstr("--tls-cert " + certificate.string() + " --tls-key " + key.string()));
  EXPECT_THAT(printed, HasSubstr(pin));

  // A second run replaces nothing.
  const std::string key_text = ReadFile(key);
  EXPECT_NE(RunProgram({"tls-selfsigned", "--out", certs.string()}, dir.Path() / "again.log"), 0);
  EXPECT_THAT(ReadFile(dir.Path() / "again.log"), HasSubstr("exists already"));
  EXPECT_EQ(ReadFile(key), key_text);

  const std::string store = MakeSqliteStore(dir);
  // TCP on 127.0.0.2, an address the certificate does not hold.
  ServerProcess server({"--store", store, "--udp", "off", "--tcp", "127.0.0.2:0", "--tls-cert",
                        certificate.string(), "--tls-key", key.string()},
                       dir.Path() / "server.log");
  // The pin alone identifies the server, whatever address is used.
  Client pinned = TlsClient(server, Transport::kTcp, {"", pin}, "127.0.0.2");
  LogIn(pinned);
  EXPECT_THAT(UserNames(pinned), ::testing::Contains("alice"));
  Client by_name = TlsClient(server, Transport::kHttp, {certificate.string(), ""}, "localhost");
  LogIn(by_name);
  EXPECT_THAT(UserNames(by_name), ::testing::Contains("alice"));
  // Trusting the file, the address must be one the certificate holds.
  Client wrong_name = TlsClient(server, Transport::kTcp, {certificate.string(), ""}, "127.0.0.2");
  try {
    wrong_name.server->login(kAdmin, kAdminPassword, kAdminRole);
    ADD_FAILURE() << "the login went through";
  } catch (const remoting::TlsError& error) {
    EXPECT_THAT(error.what(),
                HasSubstr("The server's certificate is not valid for the host name 127.0.0.2"));
  }
}

TEST(TlsProgramTest, TlsOptionsThatCannotWorkStopTheStartWithTheReason) {
  TempDir dir;
  const std::string store = MakeSqliteStore(dir);
  const auto certs = dir.Path() / "certs";
  std::filesystem::create_directory(certs);
  const TestPki pki(certs);
  // One without the other is refused before anything starts.
  EXPECT_NE(RunProgram({"--store", store, "--tls-cert", pki.server.certificate},
                       dir.Path() / "cert-only.log"),
            0);
  EXPECT_THAT(ReadFile(dir.Path() / "cert-only.log"), HasSubstr("--tls-key"));
  // A key of another certificate: the listeners do not start, and the log says why.
  EXPECT_EQ(RunProgram({"--store", store, "--http", "0", "--tcp", "0", "--udp", "off", "--tls-cert",
                        pki.server.certificate, "--tls-key", pki.self_signed.key},
                       dir.Path() / "wrong-key.log"),
            1);
  EXPECT_THAT(ReadFile(dir.Path() / "wrong-key.log"),
              HasSubstr("The TLS key file " + pki.self_signed.key +
                        " does not belong to the certificate in " + pki.server.certificate));
}

}  // namespace
}  // namespace tovra::umserver::testing
