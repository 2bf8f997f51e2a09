/*
 * Tests how a profile becomes a transport: each login attempt first calls SetupChannel, then
 * CreateServiceProxy, on a DataModuleConnector bound to a TfrmDmUMClient data module. That module
 * holds HTTP, TCP and UDP channels, BIN and POST messages, the dataset connection
 * RODataSnapConnection and the service client UMServer. SetupChannel picks the channel and
 * message, sets address, compression, cipher, proxy and TLS on them, and points the connection
 * there. CreateServiceProxy builds UMServer on that same pair or refuses.
 * UnsupportedTransportReason is the login's own check, and the tests demand that it agrees with
 * the outcome of both steps.
 */
#include "client/connection/transport_setup.h"

#include <gtest/gtest.h>

#include "client/connection/data_module_connector.h"
#include "client/server/data_module.h"
#include "remoting/service_proxy.h"

namespace {

using namespace tovra::client;
using tovra::client::server::TfrmDmUMClient;
using tovra::remoting::Cipher;
using tovra::remoting::ClientChannel;
using tovra::remoting::Message;

// Defaults with only the transport, host and port replaced, so each test states just what it
// varies.
TClientConfig Profile(const QString& protocol, const QString& server = "127.0.0.1",
                      std::int32_t port = 6000) {
  TClientConfig config;
  SetDefaultConfig(config);
  config.ServerProtocol = protocol;
  config.ServerName = server;
  config.Port = port;
  return config;
}

// The channel and message the service client was built on.
const tovra::remoting::ServiceProxy& ServiceClientOf(const TfrmDmUMClient& dm) {
  // The cast yields null both when no service client exists and when it is of another type.
  // Throwing then fails the test instead of dereferencing null.
  auto* proxy = dynamic_cast<const tovra::remoting::ServiceProxy*>(dm.UMServer.get());
  if (proxy == nullptr) {
    throw std::runtime_error("UMServer is not a service proxy");
  }
  return *proxy;
}

// Each test gets a fresh data module, so design-time settings and earlier attempts never leak
// between tests.
class TransportSetupTest : public ::testing::Test {
 protected:
  // One login attempt's transport work, as the login dialog does it.
  void Attempt(const TClientConfig& config) {
    // The order of the two steps matters, since CreateServiceProxy builds on the channel and
    // message SetupChannel left in place.
    connector.SetupChannel(config);
    connector.CreateServiceProxy(config);
  }

  TfrmDmUMClient dm;
  // Holds a reference to dm. Members are initialised in declaration order, so dm must stay
  // declared above it.
  DataModuleConnector connector{dm};
};

// Matching ignores case but is otherwise exact. A trailing space or an unknown name such as "AES"
// gives kNone rather than an error.
TEST(EncryptionMethodOf, MatchesTheFourCipherNamesInAnyCaseAndNothingElse) {
  const struct {
    const char* name;
    Cipher cipher;
  } cases[] = {
      {"BLOWFISH", Cipher::kBlowfish},
      {"blowfish", Cipher::kBlowfish},
      {"Blowfish", Cipher::kBlowfish},
      {"DES", Cipher::kDES},
      {"des", Cipher::kDES},
      {"RIJNDAEL", Cipher::kRijndael},
      {"TWOFISH", Cipher::kTwoFish},
      {"twofish", Cipher::kTwoFish},
      {"None", Cipher::kNone},
      {"AES", Cipher::kNone},
      {"", Cipher::kNone},
      {"Blowfish ", Cipher::kNone},
      {"3DES", Cipher::kNone},
  };
  for (const auto& c : cases) {
    // The quotes make empty and trailing-space names visible in a failure message.
    EXPECT_EQ(EncryptionMethodOf(QString::fromUtf8(c.name)), c.cipher) << '"' << c.name << '"';
  }
}

// The set has no SOAP message. MessageOf matches case-sensitively, so "bin" finds nothing, unlike
// EncryptionMethodOf with cipher names.
TEST_F(TransportSetupTest, MessageOfPicksTheSetsEntryByExactName) {
  const TMessageSet& set = connector.MessageSet();
  EXPECT_EQ(set.Bin, &dm.roBinMessage);
  EXPECT_EQ(set.Soap, nullptr);
  EXPECT_EQ(set.Post, &dm.roPostMessage);
  EXPECT_EQ(MessageOf("BIN", set), &dm.roBinMessage);
  EXPECT_EQ(MessageOf("POST", set), &dm.roPostMessage);
  // Each of these yields null, so callers must handle a missing message.
  for (const char* other : {"SOAP", "bin", "", "XML"}) {
    EXPECT_EQ(MessageOf(other, set), nullptr) << other;
  }
}

// Until an attempt runs, the channels, the connection and UMServer keep their design values: HTTP
// channel, BIN message, not connected and no service client.
TEST_F(TransportSetupTest, DesignSettingsHoldUntilAProfileIsSetUp) {
  EXPECT_EQ(dm.roHTTPChannel.TargetUrl(), "none");
  EXPECT_EQ(dm.roHTTPChannel.Port(), 8099);
  EXPECT_EQ(dm.roTCPChannel.Port(), 8030);
  EXPECT_EQ(dm.roUDPChannel.Port(), 8090);
  EXPECT_EQ(dm.roUDPChannel.AsyncTimeOut().count(), 1000);
  EXPECT_EQ(dm.roUDPChannel.Retrys(), 5);
  // A read time-out of 0 is the channel's bound, not an endless wait.
  EXPECT_GT(dm.roTCPChannel.EffectiveTimeout().count(), 0);
  EXPECT_EQ(dm.RODataSnapConnection.ServerName(), "rodmKWVUMServer");
  EXPECT_EQ(dm.RODataSnapConnection.Channel(), &dm.roHTTPChannel);
  EXPECT_EQ(dm.RODataSnapConnection.GetMessage(), &dm.roBinMessage);
  EXPECT_FALSE(dm.RODataSnapConnection.Connected());
  EXPECT_EQ(dm.UMServer, nullptr);
}

TEST_F(TransportSetupTest, HttpProfileSetsAddressAndEnvelopeAndLeavesTheProfileAlone) {
  TClientConfig config = Profile("HTTP");
  config.UseCompression = 1;
  config.EncryptionMethod = "BLOWFISH";
  // Kept so the attempt can be shown to leave the caller's profile unchanged.
  const TClientConfig before = config;
  Attempt(config);
  EXPECT_EQ(config, before);

  EXPECT_EQ(dm.roHTTPChannel.TargetUrl(), "http://127.0.0.1:6000/bin");
  // The channel's own port is not the address's.
  EXPECT_EQ(dm.roHTTPChannel.Port(), 8099);
  EXPECT_TRUE(dm.roHTTPChannel.Compression());
  EXPECT_EQ(dm.roHTTPChannel.GetCipher(), Cipher::kBlowfish);
  EXPECT_EQ(dm.RODataSnapConnection.Channel(), &dm.roHTTPChannel);
  EXPECT_EQ(dm.RODataSnapConnection.GetMessage(), &dm.roBinMessage);
  EXPECT_EQ(&ServiceClientOf(dm).GetChannel(), &dm.roHTTPChannel);
  EXPECT_EQ(&ServiceClientOf(dm).GetMessage(), &dm.roBinMessage);

  // Every attempt sets compression and cipher in full: 2 is not 1, and "None" clears.
  config.UseCompression = 2;
  // "None" must reset the Blowfish cipher from the first attempt, and UseCompression 2 turns
  // compression off, because only 1 turns it on.
  config.EncryptionMethod = "None";
  config.MessageProtocol = "POST";
  Attempt(config);
  // Each attempt writes compression, cipher and message in full instead of only switching things
  // on.
  EXPECT_FALSE(dm.roHTTPChannel.Compression());
  EXPECT_EQ(dm.roHTTPChannel.GetCipher(), Cipher::kNone);
  EXPECT_EQ(dm.RODataSnapConnection.GetMessage(), &dm.roPostMessage);
  EXPECT_EQ(&ServiceClientOf(dm).GetMessage(), &dm.roPostMessage);
}

// A second attempt without UseProxy clears every proxy setting on the HTTP channel (server "",
// port 0, no credentials), even though the profile still holds them.
TEST_F(TransportSetupTest, ProxyOfOneAttemptDoesNotSurviveIntoTheNext) {
  TClientConfig config = Profile("HTTP");
  config.UseProxy = 1;
  config.ProxyServer = "proxy.example";
  config.ProxyPort = 3128;
  config.ProxyUser = "alice";
  config.ProxyPassword = "secret";
  Attempt(config);
  EXPECT_EQ(dm.roHTTPChannel.ProxyServer(), "proxy.example");
  EXPECT_EQ(dm.roHTTPChannel.ProxyPort(), 3128);
  EXPECT_EQ(dm.roHTTPChannel.ProxyUser(), "alice");
  EXPECT_EQ(dm.roHTTPChannel.ProxyPassword(), "secret");

  // The proxy fields stay filled in the profile; only UseProxy decides.
  config.UseProxy = 0;
  // The same profile with only UseProxy flipped, so any leftover value could only come from the
  // first attempt.
  Attempt(config);
  EXPECT_EQ(dm.roHTTPChannel.ProxyServer(), "");
  EXPECT_EQ(dm.roHTTPChannel.ProxyPort(), 0);
  EXPECT_EQ(dm.roHTTPChannel.ProxyUser(), "");
  EXPECT_EQ(dm.roHTTPChannel.ProxyPassword(), "");
}

// Starting from a connected HTTP set-up, a TCP or UDP attempt disconnects the connection and moves
// it and the service client to the socket channel. The target there is "host:port" and the
// profile's cipher and compression are set on it.
TEST_F(TransportSetupTest, SocketProtocolsMoveTheConnectionAndTheServiceClientTogether) {
  const struct {
    const char* protocol;
    ClientChannel* channel;
  } cases[] = {{"TCP", &dm.roTCPChannel}, {"UDP", &dm.roUDPChannel}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    Attempt(Profile("HTTP", "10.0.0.1", 6000));
    // A connected dataset connection is disconnected and re-targeted by the next set-up.
    dm.RODataSnapConnection.Connect();

    // Different host and port from the HTTP attempt, so a stale address on the socket channel
    // would show.
    TClientConfig config = Profile(c.protocol, "10.0.0.2", 7001);
    config.EncryptionMethod = "twofish";
    config.UseCompression = 1;
    config.UseProxy = 1;  // no part in socket channels
    config.ProxyServer = "proxy.example";
    config.ProxyPort = 3128;
    // Proxy settings are present but play no part for socket channels.
    Attempt(config);

    // Set-up disconnects first, since a connected connection refuses a new channel (see the last
    // test).
    EXPECT_FALSE(dm.RODataSnapConnection.Connected());
    EXPECT_EQ(dm.RODataSnapConnection.Channel(), c.channel);
    EXPECT_EQ(&ServiceClientOf(dm).GetChannel(), c.channel);
    EXPECT_EQ(&ServiceClientOf(dm).GetMessage(), dm.RODataSnapConnection.GetMessage());
    // The profile's address in host:port form.
    EXPECT_EQ(c.channel->Target(), "10.0.0.2:7001");
    EXPECT_EQ(c.channel->GetCipher(), Cipher::kTwoFish);
    EXPECT_TRUE(c.channel->Compression());
    // The HTTP channel keeps its address, unused.
    EXPECT_EQ(dm.roHTTPChannel.TargetUrl(), "http://10.0.0.1:6000/bin");
  }
}

// TLS from the profile: HTTPS for HTTP, a TLS session for TCP, each with the profile's
// checks; switched off, nothing of it stays; never a quiet fall-back to plain UDP.
TEST_F(TransportSetupTest, TlsProfilesSetUpHttpsAndTlsTcpAndAreRefusedOnUdp) {
  // With TLS on, HTTP becomes https and TCP gets TLS settings. The CA path is trimmed ("
  // /etc/tovra/ca.pem " becomes "/etc/tovra/ca.pem") and the pin is kept as is. Switching TLS off
  // clears it again. UDP with TLS is refused at every step rather than set up without TLS.
  TClientConfig config = Profile("HTTP", "um.example", 6443);
  config.UseTLS = 1;
  // The surrounding spaces test the trimming; expected holds the path without them.
  config.TLSCAFile = " /etc/tovra/ca.pem ";
  config.TLSPinnedKey = "sha256//4YPrN9UWetT4uSAYv0PfBSNQmM/9NiqplDC6d4WvjGY=";
  const tovra::remoting::TlsClientSettings expected{
      "/etc/tovra/ca.pem", "sha256//4YPrN9UWetT4uSAYv0PfBSNQmM/9NiqplDC6d4WvjGY="};
  Attempt(config);
  EXPECT_EQ(dm.roHTTPChannel.TargetUrl(), "https://um.example:6443/bin");
  EXPECT_EQ(dm.roHTTPChannel.Tls(), expected);

  config.ServerProtocol = "TCP";
  Attempt(config);
  ASSERT_TRUE(dm.roTCPChannel.Tls().has_value());
  EXPECT_EQ(*dm.roTCPChannel.Tls(), expected);
  EXPECT_EQ(&ServiceClientOf(dm).GetChannel(), &dm.roTCPChannel);

  config.UseTLS = 0;
  Attempt(config);
  // Turning TLS off leaves the TCP channel with no TLS settings at all, not merely unused ones.
  EXPECT_FALSE(dm.roTCPChannel.Tls().has_value());
  config.ServerProtocol = "HTTP";
  Attempt(config);
  EXPECT_EQ(dm.roHTTPChannel.TargetUrl(), "http://um.example:6443/bin");

  // The profile asks for TLS over UDP, which the remaining checks must refuse.
  config.ServerProtocol = "UDP";
  config.UseTLS = 1;
  // The login check names TLS as the reason, so it refuses this profile before any set-up.
  EXPECT_NE(UnsupportedTransportReason(config).indexOf("TLS"), -1);
  try {
    // The refusal is a TransportSetupError saying that UDP cannot carry TLS.
    connector.SetupChannel(config);
    ADD_FAILURE() << "UDP was set up for a profile that asks for TLS";
  } catch (const TransportSetupError& error) {
    EXPECT_NE(std::string(error.what()).find("UDP cannot carry"), std::string::npos)
        << error.what();
  }
  // Refusing also drops the service client built by the earlier TCP attempt.
  EXPECT_THROW(connector.CreateServiceProxy(config), std::runtime_error);
  EXPECT_EQ(dm.UMServer, nullptr);
}

// Each case is refused by SetupChannel with an error naming the offending value: a message kind
// the set lacks (quoted, as "SOAP"), or a port outside 0–65535 such as 70000 or -1.
// CreateServiceProxy then refuses too, and the next sound profile works again.
TEST_F(TransportSetupTest, ProfilesNothingHereServesAreRefusedWithTheirValue) {
  const struct {
    const char* what;
    const char* protocol;
    const char* message;
    std::int32_t port;
    const char* named;  // the value the error names
  } cases[] = {
      {"SOAP over HTTP", "HTTP", "SOAP", 6000, "\"SOAP\""},
      {"hand-edited message over TCP", "TCP", "XML", 6000, "\"XML\""},
      {"port beyond 16 bits", "TCP", "BIN", 70000, "70000"},
      {"negative port", "UDP", "BIN", -1, "-1"},
  };
  // A working HTTP attempt first, so the refusal has to undo a usable service client and channel.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Attempt(Profile("HTTP"));
    // Only the port or the message kind makes the profile unusable.
    TClientConfig config = Profile(c.protocol, "127.0.0.1", c.port);
    config.MessageProtocol = c.message;
    try {
      // SetupChannel refuses the profile; the error must name the bad value.
      connector.SetupChannel(config);
      ADD_FAILURE() << "set-up accepted the profile";
    } catch (const TransportSetupError& error) {
      EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
    }
    // The attempt goes on from here, but no service client is built on a channel that
    // still points where the earlier profile sent it.
    try {
      // The same named value appears here, so this error matches the set-up's refusal.
      connector.CreateServiceProxy(config);
      ADD_FAILURE() << "service client built";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
    }
    // Cleared although the previous attempt had built one.
    EXPECT_EQ(dm.UMServer, nullptr);
    // For bad ports the message is still BIN, so this check applies only to the cases with a
    // missing message.
    if (std::string_view(c.message) != "BIN") {
      // A dataset that opened now would get an error instead of a call over nothing.
      EXPECT_THROW(dm.RODataSnapConnection.GetRecords("dspUser", {}), std::runtime_error);
    }
    // The next attempt with a sound profile is not held back by this one.
    EXPECT_NO_THROW(Attempt(Profile(c.protocol)));
    // A sound profile on the same transport builds a service client right after a refused one.
    EXPECT_NE(dm.UMServer, nullptr);
  }
}

// An unknown protocol makes SetupChannel do nothing: the earlier TCP channel and target stay. No
// service client is built, and a login then raises logic_error instead of calling out.
TEST_F(TransportSetupTest, UnknownProtocolConfiguresNothingAndGetsNoServiceClient) {
  Attempt(Profile("TCP", "10.0.0.3", 7002));
  const TClientConfig config = Profile("SPX");
  // No error at set-up; the refusal comes only when the service client is built.
  EXPECT_NO_THROW(connector.SetupChannel(config));
  EXPECT_EQ(dm.RODataSnapConnection.Channel(), &dm.roTCPChannel);
  EXPECT_EQ(dm.roTCPChannel.Target(), "10.0.0.3:7002");
  // The earlier attempt's service client is not kept for a protocol nothing serves.
  EXPECT_THROW(connector.CreateServiceProxy(config), std::runtime_error);
  EXPECT_EQ(dm.UMServer, nullptr);
  // With no service client present, login raises logic_error.
  EXPECT_THROW(connector.login("SYSDBA", "x", "BEOGYLTDP"), std::logic_error);
}

// The login's first check, the channel set-up and the building of the service client must
// agree on every profile: one that passes the check gets a service client on its own
// channel, one refused by it gets none.
TEST_F(TransportSetupTest, TheLoginCheckAndTheSetUpAgreeOnWhatIsServed) {
  // Covers all 84 combinations of protocol, message kind and TLS, including lower-case and empty
  // names. A profile the check accepts must get a service client on the connection's own channel
  // and message; one it refuses must get none.
  for (const char* protocol : {"HTTP", "TCP", "UDP", "http", "SOAP", "SPX", ""}) {
    for (const char* kind : {"BIN", "POST", "SOAP", "bin", "XML", ""}) {
      for (const std::int32_t tls : {0, 1}) {
        SCOPED_TRACE(std::string(protocol) + " / " + kind + " / TLS " + std::to_string(tls));
        TClientConfig config = Profile(protocol);
        config.MessageProtocol = kind;
        config.UseTLS = tls;
        // An empty reason means the login check accepts the profile.
        const bool accepted = UnsupportedTransportReason(config).isEmpty();
        bool built = false;
        // Either step may throw for a refused profile, so exceptions are swallowed and only
        // whether a service client exists is compared.
        try {
          Attempt(config);
          built = dm.UMServer != nullptr;
        } catch (const std::exception&) {
        }
        // Fails whenever the login check and the two set-up steps disagree about the profile.
        EXPECT_EQ(built, accepted);
        if (built) {
          EXPECT_EQ(&ServiceClientOf(dm).GetChannel(), dm.RODataSnapConnection.Channel());
          EXPECT_EQ(&ServiceClientOf(dm).GetMessage(), dm.RODataSnapConnection.GetMessage());
        }
      }
    }
  }
}

// While connected, SetChannel and SetMessage raise logic_error and leave the previous channel in
// place. Once disconnected, they take effect.
TEST_F(TransportSetupTest, ReplacingTheChannelOfAConnectedConnectionIsRefused) {
  dm.RODataSnapConnection.Connect();
  EXPECT_THROW(dm.RODataSnapConnection.SetChannel(&dm.roTCPChannel), std::logic_error);
  EXPECT_THROW(dm.RODataSnapConnection.SetMessage(&dm.roPostMessage), std::logic_error);
  EXPECT_EQ(dm.RODataSnapConnection.Channel(), &dm.roHTTPChannel);
  // Disconnecting first is what makes the following change of message allowed.
  dm.RODataSnapConnection.Disconnect();
  dm.RODataSnapConnection.SetMessage(&dm.roPostMessage);
  EXPECT_EQ(dm.RODataSnapConnection.GetMessage(), &dm.roPostMessage);
}

}  // namespace
