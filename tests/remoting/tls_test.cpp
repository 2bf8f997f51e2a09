// TLS on the stream channels, over real loopback sockets: the TCP listener and channel with
// TLS, HTTPS through libcurl, with certificates the test makes (an authority, sound, expired,
// self-signed, for another host, from another authority). Every way the server can fail
// its check has its own message; a client without TLS on a TLS port, and the other way
// round, is told so plainly.

#include "remoting/tls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <fstream>
#include <future>
#include <set>

#include "remoting/errors.h"
#include "remoting/tls_certificate.h"
#include "test_pki.h"
#include "transport_test_support.h"

namespace tovra::remoting::testing {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;
using ::testing::HasSubstr;

// Makes a fresh directory under the system temp path and removes it, with everything in it, on
// destruction. mkdtemp fills in the XXXXXX in place, which is why the pattern's own buffer is
// passed.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovra-tls-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
  }
  ~TempFolder() {
    // The error_code form of remove_all keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The reversing server on loopback, TCP and HTTP, with TLS from `files` or without.
class Server {
 public:
  // No UDP listener is started; the tests use only the TCP and HTTP ports. The handler lambda
  // captures this, and handler_ is declared before server_, so it exists before the server starts
  // and outlives it on destruction.
  explicit Server(std::optional<TlsServerFiles> tls) {
    ServerOptions options = LoopbackOptions();
    options.udp_port.reset();
    options.tls = std::move(tls);
    server_.emplace(options,
                    [this](std::span<const std::uint8_t> request) { return handler_(request); });
    server_->Start();
  }
  std::uint16_t Port(Kind kind) const { return PortOf(*server_, kind); }
  ReversingHandler& handler() { return handler_; }

 private:
  ReversingHandler handler_;
  // Optional so the server can be emplaced in the constructor body, once handler_ is built.
  std::optional<RemotingServer> server_;
};

// A channel to host:port, with TLS and these checks or without TLS.
std::unique_ptr<ClientChannel> Channel(Kind kind, const std::string& host, std::uint16_t port,
                                       std::optional<TlsClientSettings> tls) {
  // For TCP the optional is passed through as is: nullopt gives a channel without TLS.
  if (kind == Kind::kTcp) {
    auto channel = std::make_unique<TcpClientChannel>();
    channel->SetHost(host);
    channel->SetPort(port);
    channel->SetTls(std::move(tls));
    // Ten seconds is far longer than any refusal needs, so a refusal that waits rather than fails
    // shows up as a time-out.
    channel->SetReadTimeout(milliseconds(10000));
    return channel;
  }
  auto channel = std::make_unique<HttpClientChannel>();
  // For HTTP the URL scheme carries the choice: https when settings are given, plain http
  // otherwise, with default settings handed to SetTls.
  channel->SetTargetUrl(std::string(tls ? "https" : "http") + "://" + host + ":" +
                        std::to_string(port) + "/bin");
  channel->SetTls(tls.value_or(TlsClientSettings{}));
  channel->SetTimeout(milliseconds(10000));
  return channel;
}

// folder_ is declared before pki_, so the folder exists when the PKI writes into it and is removed
// only after pki_ is gone.
class EachTlsChannel : public ::testing::TestWithParam<Kind> {
 protected:
  TempFolder folder_;
  TestPki pki_{folder_.Path()};
};

INSTANTIATE_TEST_SUITE_P(Tls, EachTlsChannel, ::testing::Values(Kind::kTcp, Kind::kHttp),
                         [](const auto& test) { return KindName(test.param); });

TEST_P(EachTlsChannel, CarriesRequestsOfEverySizeToAVerifiedServer) {
  Server server(pki_.server.Server());
  auto channel = Channel(GetParam(), "127.0.0.1", server.Port(GetParam()),
                         TlsClientSettings{pki_.authority.certificate, ""});
  std::uint32_t seed = 1;
  // Sizes run from empty to 5 MiB (5 << 20 = 5,242,880 bytes). 16385 is one byte past the
  // 16384-byte largest TLS record, and the closing 3 shows the channel is still in step after the
  // big transfer. Each seed differs, so Seen(request) == 1 tells that each request reached the
  // handler exactly once.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1400}, std::size_t{16385},
                           std::size_t{100'000}, std::size_t{5} << 20, std::size_t{3}}) {
    SCOPED_TRACE(size);
    const Bytes request = Pattern(size, seed++);
    EXPECT_EQ(Call(*channel, request), Reversed(request));
    EXPECT_EQ(server.handler().Seen(request), 1);
  }

  // Several clients at once, each on its own connection.
  std::vector<std::future<void>> clients;
  // Six threads make 15 calls each, with sizes from 50 to 50 + 14 * 700 = 9850 bytes and seeds
  // client * 1000 + call, so no two requests match. They connect by name, so host-name checks run
  // side by side too.
  for (std::uint32_t client = 0; client < 6; ++client) {
    clients.push_back(std::async(std::launch::async, [&, client] {
      auto mine = Channel(GetParam(), "localhost", server.Port(GetParam()),
                          TlsClientSettings{pki_.authority.certificate, ""});
      for (std::uint32_t call = 0; call < 15; ++call) {
        const Bytes request = Pattern(50 + call * 700, client * 1000 + call);
        ASSERT_EQ(Call(*mine, request), Reversed(request));
      }
    }));
  }
  for (auto& client : clients) {
    // get() waits for every client and rethrows anything a thread threw. An ASSERT failure inside
    // ends only that thread's lambda.
    client.get();
  }
}

// The ways a client may trust a server: its authority (by address or name), its self-signed
// certificate as the CA file, or its key's pin alone, which then decides whatever the
// certificate says.
TEST_P(EachTlsChannel, TrustComesFromTheAuthorityTheCertificateItselfOrThePin) {
  struct Case {
    const char* what;
    // A pointer to a Files member of TestPki, applied to pki_ with .* to choose the server's
    // certificate.
    TestPki::Files TestPki::*server;
    std::string host;
    TlsClientSettings settings;
  };
  // In the second pin-alone case the certificate names only server.test, yet localhost is accepted
  // because the pin decides.
  const Case cases[] = {
      {"authority, by address", &TestPki::server, "127.0.0.1", {pki_.authority.certificate, ""}},
      {"authority, by name", &TestPki::server, "localhost", {pki_.authority.certificate, ""}},
      {"self-signed as the CA file",
       &TestPki::self_signed,
       "127.0.0.1",
       {pki_.self_signed.certificate, ""}},
      {"pin alone", &TestPki::self_signed, "127.0.0.1", {"", TestPki::PinOf(pki_.self_signed)}},
      {"pin alone, other host name",
       &TestPki::wrong_host,
       "localhost",
       {"", TestPki::PinOf(pki_.wrong_host)}},
      {"authority and pin",
       &TestPki::server,
       "127.0.0.1",
       {pki_.authority.certificate, TestPki::PinOf(pki_.server)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh server for each case, so each case meets only the certificate it names.
    Server server((pki_.*c.server).Server());
    auto channel = Channel(GetParam(), c.host, server.Port(GetParam()), c.settings);
    const Bytes request = Pattern(300, 7);
    EXPECT_EQ(Call(*channel, request), Reversed(request));
  }
}

// Each problem has its own sentence: a case's message holds its own words and none of
// another problem's. Nothing reaches the handler.
TEST_P(EachTlsChannel, EachProblemIsRefusedWithItsOwnMessage) {
  const Kind kind = GetParam();
  const std::string ca = pki_.authority.certificate;
  const std::string plaintext_refusal =
      kind == Kind::kTcp ? "accepts only TLS connections on this port: switch on TLS"
                         : "takes only HTTPS on this port";
  struct Case {
    const char* what;
    TestPki::Files TestPki::*server;  // null: a server without TLS
    std::string host;
    std::optional<TlsClientSettings> settings;  // nullopt: a client without TLS
    std::string expected;
  };
  // Some expectations are prefixes: the plaintext-port case stops at the colon before the port,
  // and the missing CA file case stops before the reason.
  const Case cases[] = {
      {"wrong host address", &TestPki::wrong_host, "127.0.0.1", TlsClientSettings{ca, ""},
       "The server's certificate is not valid for the host name 127.0.0.1"},
      {"wrong host name", &TestPki::wrong_host, "localhost", TlsClientSettings{ca, ""},
       "The server's certificate is not valid for the host name localhost"},
      {"expired", &TestPki::expired, "127.0.0.1", TlsClientSettings{ca, ""},
       "The server's certificate has expired"},
      {"self-signed without a pin", &TestPki::self_signed, "127.0.0.1", TlsClientSettings{ca, ""},
       "The server's certificate is self-signed and not trusted here"},
      {"self-signed, system authorities", &TestPki::self_signed, "127.0.0.1", TlsClientSettings{},
       "The server's certificate is self-signed and not trusted here"},
      {"another authority", &TestPki::other_authority_server, "127.0.0.1",
       TlsClientSettings{ca, ""},
       "The server's certificate was issued by an authority that is not trusted here"},
      {"pin of another key", &TestPki::server, "127.0.0.1",
       TlsClientSettings{"", TestPki::PinOf(pki_.self_signed)},
       "The server's public key is not the one pinned"},
      {"sound chain, pin of another key", &TestPki::server, "127.0.0.1",
       TlsClientSettings{ca, TestPki::PinOf(pki_.self_signed)},
       "The server's public key is not the one pinned"},
      {"plaintext client on the TLS port", &TestPki::server, "127.0.0.1", std::nullopt,
       plaintext_refusal},
      {"TLS client on a plaintext port", nullptr, "127.0.0.1", TlsClientSettings{ca, ""},
       "The TLS handshake with 127.0.0.1:"},
      {"malformed pin", &TestPki::server, "127.0.0.1", TlsClientSettings{"", "sha256//abc"},
       "The pinned key \"sha256//abc\" is not a SHA-256 key pin"},
      {"missing CA file", &TestPki::server, "127.0.0.1",
       TlsClientSettings{(folder_.Path() / "none.pem").string(), ""},
       "The CA file " + (folder_.Path() / "none.pem").string() + " cannot be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null member pointer starts a listener without TLS.
    Server server(c.server ? std::optional((pki_.*c.server).Server()) : std::nullopt);
    auto channel = Channel(kind, c.host, server.Port(kind), c.settings);
    std::string message;
    try {
      Call(*channel, Pattern(100));
      ADD_FAILURE() << "the call went through";
    } catch (const TimeoutError& e) {
      ADD_FAILURE() << "a refusal must not wait for the time-out: " << e.what();
    } catch (const TransportError& e) {
      message = e.what();
      // Only a plain HTTP client hears of TLS from an HTTP status.
      if (c.settings || kind == Kind::kTcp) {
        EXPECT_NE(dynamic_cast<const TlsError*>(&e), nullptr) << message;
      }
    }
    EXPECT_THAT(message, HasSubstr(c.expected));
    // Each message is also checked against every other case's text; cases that share a text, such
    // as the two self-signed ones, are skipped by the inequality. For example, the expired message
    // must not mention a host name.
    for (const Case& other : cases) {
      if (other.expected != c.expected) {
        EXPECT_THAT(message, ::testing::Not(HasSubstr(other.expected))) << other.what;
      }
    }
    // The handler counts zero calls: every refusal comes before any request is handled.
    EXPECT_EQ(server.handler().Calls(), 0);
  }
}

// The listeners say in their log what kind of client they refused.
TEST_P(EachTlsChannel, ListenersLogAClientOfTheOtherKind) {
  // One capture spans all three blocks. Each block's server and channel end with its scope, so the
  // next block starts from fresh listeners.
  LogCapture log;
  {
    Server tls(pki_.server.Server());
    auto plain = Channel(GetParam(), "127.0.0.1", tls.Port(GetParam()), std::nullopt);
    EXPECT_THROW(Call(*plain, Pattern(10)), TransportError);
    EXPECT_TRUE(log.Contains(GetParam() == Kind::kTcp
                                 ? "refused a TCP connection without TLS from 127.0.0.1:"
                                 : "refused an HTTP connection without TLS from 127.0.0.1:"));
  }
  {
    Server plain(std::nullopt);
    auto tls = Channel(GetParam(), "127.0.0.1", plain.Port(GetParam()),
                       TlsClientSettings{pki_.authority.certificate, ""});
    EXPECT_THROW(Call(*tls, Pattern(10)), TlsError);
    EXPECT_TRUE(log.Contains("the client speaks TLS, but this listener does not"));
  }
  {
    Server tls(pki_.self_signed.Server());
    auto untrusting = Channel(GetParam(), "127.0.0.1", tls.Port(GetParam()),
                              TlsClientSettings{pki_.authority.certificate, ""});
    EXPECT_THROW(Call(*untrusting, Pattern(10)), TlsError);
    // The client's alert tells the administrator why it went.
    EXPECT_TRUE(log.Contains("the TLS handshake failed"));
  }
}

// A kept TLS connection that the server closed while quiet is replaced before the next call
// goes out: the call is not lost, nor run twice.
TEST(TlsTcpChannel, ReconnectsWhenTheServerClosedTheKeptConnection) {
  TempFolder folder;
  TestPki pki(folder.Path());
  LogCapture log;
  // A 100 ms idle limit makes the server close the kept connection soon after the first call.
  ServerOptions options = LoopbackOptions();
  options.udp_port.reset();
  options.tls = pki.server.Server();
  options.limits.idle_timeout = milliseconds(100);
  ReversingHandler handler;
  RemotingServer server(options, [&](std::span<const std::uint8_t> r) { return handler(r); });
  server.Start();
  auto channel = Channel(Kind::kTcp, "127.0.0.1", server.TcpPort(),
                         TlsClientSettings{pki.authority.certificate, ""});
  const Bytes first = Pattern(10, 1), second = Pattern(10, 2);
  EXPECT_EQ(Call(*channel, first), Reversed(first));
  ASSERT_TRUE(log.Contains("closed the idle TCP connection"));
  // Once the log shows the server closed the idle connection, kept, when not negative, stands for
  // the connection the channel still holds. WaitForPeerClose waits up to kEventBound until the
  // close is seen, so the second call meets a dead connection.
  const int kept = ConnectedSocketTo(server.TcpPort());
  ASSERT_GE(kept, 0) << "the channel keeps no connection";
  ASSERT_TRUE(WaitForPeerClose(kept, kEventBound));
  EXPECT_EQ(Call(*channel, second), Reversed(second));
  // Two handler calls in all: the second request was neither lost on the dead connection nor sent
  // twice.
  EXPECT_EQ(handler.Calls(), 2);
}

// A client that offers nothing newer than TLS 1.1 is refused by the server (the alert comes
// from the server: this client itself is set up to allow the old versions).
TEST(TlsListener, RefusesVersionsBeforeTls12) {
  TempFolder folder;
  TestPki pki(folder.Path());
  Server server(pki.server.Server());
  asio::io_context io;
  asio::ssl::context context(asio::ssl::context::tls_client);
  // Security level 0, SECLEVEL=0 ciphers and a TLS 1.0 to 1.1 range keep the client's own OpenSSL
  // settings from ruling out the old versions, so only the server can refuse.
  SSL_CTX_set_security_level(context.native_handle(), 0);
  SSL_CTX_set_cipher_list(context.native_handle(), "DEFAULT@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_VERSION);
  SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_1_VERSION);
  // No certificate check, so the failure cannot come from the server's certificate.
  context.set_verify_mode(asio::ssl::verify_none);
  asio::ssl::stream<asio::ip::tcp::socket> stream(io, context);
  stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), server.Port(Kind::kTcp)});
  boost::system::error_code ec;
  stream.handshake(asio::ssl::stream_base::client, ec);
  ASSERT_TRUE(ec);
  EXPECT_THAT(ec.message(), HasSubstr("protocol version"));
}

TEST(TlsServer, FilesThatCannotBeUsedAreNamedAtTheStart) {
  TempFolder folder;
  TestPki pki(folder.Path());
  // A file that exists but is not PEM, and a path that does not exist.
  const std::string garbage = (folder.Path() / "garbage.pem").string();
  std::ofstream(garbage) << "not a certificate\n";
  const std::string missing = (folder.Path() / "missing.pem").string();
  struct Case {
    std::string certificate;
    std::string key;
    std::string expected;
  };
  // The fourth case gives the certificate file as the key, which holds a certificate but no
  // private key; the fifth pairs the server's certificate with the self-signed certificate's key.
  const Case cases[] = {
      {missing, pki.server.key,
       "The TLS certificate file " + missing + " cannot be read: No such file or directory."},
      {pki.server.certificate, missing,
       "The TLS key file " + missing + " cannot be read: No such file or directory."},
      {garbage, pki.server.key,
       "The TLS certificate file " + garbage + " holds no usable certificate in PEM form"},
      {pki.server.certificate, pki.server.certificate,
       "The TLS key file " + pki.server.certificate + " holds no usable private key"},
      {pki.server.certificate, pki.self_signed.key,
       "The TLS key file " + pki.self_signed.key + " does not belong to the certificate in " +
           pki.server.certificate + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ServerOptions options = LoopbackOptions();
    options.tls = TlsServerFiles{c.certificate, c.key};
    // The constructor takes the bad files without throwing; the check happens in Start.
    RemotingServer server(options, [](std::span<const std::uint8_t>) { return Bytes(); });
    try {
      server.Start();
      ADD_FAILURE() << "the server started";
    } catch (const TlsError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.expected));
    }
    // A TcpPort of 0 after the failed Start shows no TCP listener was left bound.
    EXPECT_EQ(server.TcpPort(), 0);
  }
}

TEST(TlsPin, OnlyTheSha256FormIsAPin) {
  TempFolder folder;
  TestPki pki(folder.Path());
  const std::string pin = TestPki::PinOf(pki.server);
  // 52 characters: the 8-character sha256// prefix plus 44 base64 characters for a 32-byte digest.
  ASSERT_EQ(pin.size(), 52u);
  const Sha256 digest = ParsePin(pin);
  EXPECT_NE(digest, Sha256{});
  // Each bad form breaks one rule: empty, no prefix, the sha1 or upper-case prefix, one character
  // short, one extra =, the padding replaced by A, a ! outside base64, or two pins joined by ;.
  for (const std::string& bad :
       {std::string(), pin.substr(8), "sha1//" + pin.substr(8), "SHA256//" + pin.substr(8),
        pin.substr(0, 51), pin + "=", pin.substr(0, 51) + "A",
        pin.substr(0, 20) + "!" + pin.substr(21), pin + ";" + pin}) {
    EXPECT_THROW(ParsePin(bad), TlsError) << bad;
  }
}

// The certificate of a test install: the names a local client uses, the key only for its
// owner, nothing replaced.
TEST(TlsCertificate, SelfSignedForATestInstall) {
  TempFolder folder;
  const auto pair = MakeSelfSignedServerCertificate({"um.example", "10.1.2.3"}, 30);
  const auto certificate = folder.Path() / "tovra-umserver.crt";
  const auto key = folder.Path() / "tovra-umserver.key";
  WritePemFiles(pair, certificate, key);

  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  // The key is readable and writable by its owner alone (0600); the certificate is 0644, readable
  // by all.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(certificate.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // Its names and its validity, as OpenSSL reads them.
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(certificate.c_str(), "r"), &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> x509(
      PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), &X509_free);
  ASSERT_NE(x509, nullptr);
  // Besides the given names, localhost and the machine's own host name, when it has one, are
  // expected, and so are the loopback addresses along with 10.1.2.3.
  std::vector<std::string> names = {"localhost", "um.example"};
  if (const std::string host = LocalHostName(); !host.empty()) {
    names.push_back(host);
  }
  for (const std::string& name : names) {
    EXPECT_EQ(X509_check_host(x509.get(), name.c_str(), name.size(), 0, nullptr), 1) << name;
  }
  for (const char* address : {"127.0.0.1", "::1", "10.1.2.3"}) {
    EXPECT_EQ(X509_check_ip_asc(x509.get(), address, 0), 1) << address;
  }
  EXPECT_EQ(X509_check_host(x509.get(), "other.example", 13, 0, nullptr), 0);
  int days = 0;
  int seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(x509.get())), 1);
  // ASN1_TIME_diff counts whole days from now to the end of validity. A few seconds after
  // creation, 30 days become 29 days and some hours, so either count passes.
  EXPECT_TRUE(days == 29 || days == 30) << days;
  EXPECT_EQ(X509_check_purpose(x509.get(), X509_PURPOSE_SSL_SERVER, 0), 1);

  // A second run over the same files replaces nothing.
  const auto other = MakeSelfSignedServerCertificate({}, 1);
  // Writing again fails when either file already exists, and the failure leaves no new certificate
  // behind; the key still holds the first pair's PEM.
  EXPECT_THROW(WritePemFiles(other, certificate, key), TlsError);
  EXPECT_THROW(WritePemFiles(other, folder.Path() / "new.crt", key), TlsError);
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "new.crt"));
  std::ifstream kept(key);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), pair.key_pem);

  // A name no certificate can hold is refused.
  EXPECT_THROW(MakeSelfSignedServerCertificate({"bad name,DNS:evil"}, 1), TlsError);

  // And it serves: the client trusts the file itself and reaches the server by name.
  Server server(TlsServerFiles{certificate.string(), key.string()});
  auto channel = Channel(Kind::kTcp, "localhost", server.Port(Kind::kTcp),
                         TlsClientSettings{certificate.string(), ""});
  EXPECT_EQ(Call(*channel, Pattern(20)), Reversed(Pattern(20)));
}

}  // namespace
}  // namespace tovra::remoting::testing
