/*
 * Turns a profile's text settings into channel settings and attaches the configured channel to a
 * dataset connection. Each Setup function first sets what only its protocol needs (proxy, target
 * address and TLS checks for HTTP, optional TLS for TCP, a refusal of TLS for UDP). The shared
 * steps then run in a fixed order: port and host for TCP and UDP, then compression and cipher,
 * then AttachTo, which disconnects, hands over channel and message and throws when no message
 * serves the profile's kind. The two tables decide what is served, and MessageOf asks
 * ServedMessageFormatOf before it picks an entry of the set.
 */
#include "client/connection/transport_setup.h"

#include <QFile>
#include <array>
#include <cstdint>
#include <utility>

namespace tovra::client {

namespace {

// The one table of what a profile may name and what this program serves of it.
struct ProtocolEntry {
  const char16_t* name;
  TransportProtocol protocol;
};
// Matched exactly and case-sensitively by ServedProtocolOf, so "http" is not served.
constexpr ProtocolEntry kProtocols[] = {
    {u"HTTP", TransportProtocol::kHTTP},
    {u"TCP", TransportProtocol::kTCP},
    {u"UDP", TransportProtocol::kUDP},
};

struct MessageFormatEntry {
  const char16_t* name;
  MessageFormat kind;
  bool served;  // a message object of this program reads and writes it
};
// SOAP is listed but marked not served, so ServedMessageFormatOf returns nothing for "SOAP" and
// MessageOf returns null for it.
constexpr MessageFormatEntry kMessageFormats[] = {
    {u"BIN", MessageFormat::kBIN, true},
    {u"SOAP", MessageFormat::kSOAP, false},
    {u"POST", MessageFormat::kPOST, true},
};

// A port number the socket layer can take. The profile's integers are 32-bit; cutting them
// down silently would connect somewhere else than the profile says.
std::uint16_t PortOf(std::int32_t port, const char* what) {
  // Checked before narrowing: 70000 would otherwise become port 4464 (70000 - 65536). 0 and
  // negative values are refused as well.
  if (port < 1 || port > 65535) {
    throw TransportSetupError(QStringLiteral("The profile's %1 %2 is not a port number (1 to "
                                             "65535); edit the profile.")
                                  .arg(QString::fromUtf8(what))
                                  .arg(port)
                                  .toStdString());
  }
  return static_cast<std::uint16_t>(port);
}

void SetupEnvelope(remoting::ClientChannel& channel, const TClientConfig& config) {
  // Only exactly 1 turns compression on; 0, 2 or -1 leave it off.
  channel.SetCompression(config.UseCompression == 1);
  channel.SetCipher(EncryptionMethodOf(config.EncryptionMethod));
}

void AttachTo(server::DatasetConnection& connection, remoting::ClientChannel& channel,
              const TClientConfig& config, const TMessageSet& messages) {
  // Disconnects before the channel is swapped, so the connection is never live on a channel being
  // reconfigured, and it stays disconnected when the throw below follows.
  connection.Disconnect();
  connection.SetChannel(&channel);
  remoting::Message* message = MessageOf(config.MessageProtocol, messages);
  // Set even when null, so no message of an earlier profile stays attached when the error is
  // raised.
  connection.SetMessage(message);
  if (message == nullptr) {
    throw TransportSetupError(QStringLiteral("The profile's message kind \"%1\" has no message "
                                             "in this program; edit the profile and choose BIN.")
                                  .arg(config.MessageProtocol)
                                  .toStdString());
  }
}

// TCP and UDP take the same settings from a profile: port, then host, then the envelope.
template <typename Channel>
void SetupHostChannel(Channel& channel, server::DatasetConnection& connection,
                      const TClientConfig& config, const TMessageSet& messages) {
  // The port is checked first, so a bad port throws before host, envelope or connection change.
  channel.SetPort(PortOf(config.Port, "port"));
  channel.SetHost(config.ServerName.toStdString());
  SetupEnvelope(channel, config);
  AttachTo(connection, channel, config, messages);
}

}  // namespace

remoting::Cipher EncryptionMethodOf(const QString& name) {
  static const std::array<std::pair<QString, remoting::Cipher>, 4> kCiphers = {{
      {QStringLiteral("Blowfish"), remoting::Cipher::kBlowfish},
      {QStringLiteral("DES"), remoting::Cipher::kDES},
      {QStringLiteral("Rijndael"), remoting::Cipher::kRijndael},
      {QStringLiteral("TwoFish"), remoting::Cipher::kTwoFish},
  }};
  for (const auto& [cipher_name, cipher] : kCiphers) {
    // Case-insensitive: "blowfish" and "BLOWFISH" both give kBlowfish. "None", the empty text and
    // unknown names fall through to kNone.
    if (name.compare(cipher_name, Qt::CaseInsensitive) == 0) {
      return cipher;
    }
  }
  return remoting::Cipher::kNone;
}

std::optional<TransportProtocol> ServedProtocolOf(const QString& name) {
  for (const auto& entry : kProtocols) {
    if (name == QStringView(entry.name)) {
      return entry.protocol;
    }
  }
  return std::nullopt;
}

std::optional<MessageFormat> ServedMessageFormatOf(const QString& name) {
  for (const auto& entry : kMessageFormats) {
    // The served flag is tested first, so a listed but unserved name yields nothing.
    if (entry.served && name == QStringView(entry.name)) {
      return entry.kind;
    }
  }
  return std::nullopt;
}

remoting::Message* MessageOf(const QString& name, const TMessageSet& messages) {
  const std::optional<MessageFormat> kind = ServedMessageFormatOf(name);
  if (!kind) {
    return nullptr;
  }
  switch (*kind) {
    case MessageFormat::kBIN:
      return messages.Bin;
    case MessageFormat::kSOAP:
      return messages.Soap;
    case MessageFormat::kPOST:
      return messages.Post;
  }
  // Reached only for a value outside the three enumerators.
  return nullptr;
}

QString HttpTargetOf(const TClientConfig& config) {
  return QStringLiteral("%1://%2:%3/bin")
      .arg(config.UseTLS == 1 ? QStringLiteral("https") : QStringLiteral("http"))
      .arg(config.ServerName)
      .arg(config.Port);
}

remoting::TlsClientSettings TlsSettingsOf(const TClientConfig& config) {
  remoting::TlsClientSettings settings;
  // File names go to the system as the bytes it knows them by.
  settings.ca_file = QFile::encodeName(config.TLSCAFile.trimmed()).toStdString();
  settings.pinned_key = config.TLSPinnedKey.trimmed().toStdString();
  return settings;
}

void SetupHTTPChannel(remoting::HttpClientChannel& channel, server::DatasetConnection& connection,
                      TClientConfig config, const TMessageSet& messages) {
  // Only exactly 1 enables the proxy. The proxy port is checked before any proxy setting is
  // changed.
  if (config.UseProxy == 1) {
    channel.SetProxyPort(PortOf(config.ProxyPort, "proxy port"));
    channel.SetProxyServer(config.ProxyServer.toStdString());
    channel.SetProxyPassword(config.ProxyPassword.toStdString());
    channel.SetProxyUser(config.ProxyUser.toStdString());
  } else {
    // Nothing of an earlier attempt or of the environment may route this one.
    channel.ClearProxy();
  }
  // For HTTP the port travels only inside this address.
  channel.SetTargetUrl(HttpTargetOf(config).toStdString());
  // Set whether or not UseTLS is 1; only the address's scheme follows UseTLS.
  channel.SetTls(TlsSettingsOf(config));
  SetupEnvelope(channel, config);
  AttachTo(connection, channel, config, messages);
}

void SetupTCPChannel(remoting::TcpClientChannel& channel, server::DatasetConnection& connection,
                     TClientConfig config, const TMessageSet& messages) {
  // With TLS off the settings are cleared with nullopt, so a TLS setting of an earlier profile
  // cannot stay on the channel.
  channel.SetTls(config.UseTLS == 1 ? std::optional(TlsSettingsOf(config)) : std::nullopt);
  SetupHostChannel(channel, connection, config, messages);
}

void SetupUDPChannel(remoting::UdpClientChannel& channel, server::DatasetConnection& connection,
                     TClientConfig config, const TMessageSet& messages) {
  // Never a quiet fall-back to an unprotected channel.
  if (config.UseTLS == 1) {
    // Disconnects before refusing, so the connection is left disconnected like the other set-ups
    // on error.
    connection.Disconnect();
    throw TransportSetupError(UdpTlsRefusal().toStdString());
  }
  SetupHostChannel(channel, connection, config, messages);
}

QString UdpTlsRefusal() {
  return QStringLiteral(
      "The profile asks for TLS, which UDP cannot carry; edit the profile and choose HTTP or TCP "
      "for TLS, or switch TLS off.");
}

}  // namespace tovra::client
