/*
 * Checks a loaded profile against the transports the client serves and returns a reason for the
 * user, or an empty string when the profile is usable.
 */
#include "client/connection/login_connector.h"

#include "client/connection/transport_setup.h"

namespace tovra::client {

QString UnsupportedTransportReason(const TClientConfig& config) {
  const QString& protocol = config.ServerProtocol;
  if (!ServedProtocolOf(protocol)) {
    return QStringLiteral(
               "The profile's protocol \"%1\" is not supported; edit the profile and choose "
               "HTTP or TCP.")
        .arg(protocol);
  }
  // The protocol is checked before the message kind, so a profile with both wrong reports only the
  // protocol.
  if (config.UseTLS == 1 && ServedProtocolOf(protocol) == TransportProtocol::kUDP) {
    return UdpTlsRefusal();
  }
  const QString& message = config.MessageProtocol;
  if (!ServedMessageFormatOf(message)) {
    return QStringLiteral(
               "The profile's message kind \"%1\" is not supported; edit the profile and "
               "choose BIN.")
        .arg(message);
  }
  // An empty string means no objection.
  return {};
}

}  // namespace tovra::client
