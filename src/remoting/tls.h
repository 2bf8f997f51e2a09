#pragma once

// TLS for the stream channels (TCP frames and HTTP), OpenSSL through Asio. The server side
// loads a certificate chain and its key; the client side verifies the server by a CA file
// (or the system's authorities) and the host name, by a pinned public key, or both. UDP has
// no TLS.
//
// What goes wrong is told in sentences a user can act on: each certificate problem (wrong
// host name, expired, self-signed, unknown authority, pin mismatch) has its own text.

#include <array>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "remoting/tls_settings.h"

namespace tovra::remoting {

using Sha256 = std::array<std::uint8_t, 32>;

// The digest of a pin written as TlsClientSettings::pinned_key says; throws TlsError for any other
// text.
Sha256 ParsePin(const std::string& pin);
// The pin of a certificate's public key, "sha256//...".
std::string PinOf(X509* certificate);
// The pin of the first certificate of a PEM file; throws TlsError when it cannot be read.
std::string PinOfCertificateFile(const std::string& file);

// The server's context: TLS 1.2 and later, forward-secret AEAD suites only, no
// renegotiation, no session tickets (clients keep their connections instead). Throws
// TlsError naming the file that cannot be used.
std::unique_ptr<boost::asio::ssl::context> MakeServerContext(const TlsServerFiles& files);

// The client's context for `settings`. Throws TlsError when the CA file cannot be used or
// the pin is malformed.
std::unique_ptr<boost::asio::ssl::context> MakeClientContext(const TlsClientSettings& settings);
// Per connection: the server name to send (SNI, names only) and the name or address the
// certificate must hold (unless only a pin checks the server).
void PrepareClientConnection(SSL* ssl, const std::string& host, const TlsClientSettings& settings);
// The host check alone, on the parameters of a connection or of a whole context (as
// libcurl hands its contexts out): OpenSSL's verification then fails with
// X509_V_ERR_HOSTNAME_MISMATCH or X509_V_ERR_IP_ADDRESS_MISMATCH. Nothing when only a pin
// checks the server.
void RequireHost(X509_VERIFY_PARAM* param, const std::string& host,
                 const TlsClientSettings& settings);
// After a completed handshake: the pin check. Throws TlsError on a mismatch.
void CheckPinnedKey(SSL* ssl, const TlsClientSettings& settings);

// The sentence for an OpenSSL verification result (X509_V_ERR_...) on a connection to
// `host`.
std::string CertificateProblemText(long verify_result, const std::string& host);
std::string PinMismatchText();
// A server's TLS listener was reached by a client without TLS.
std::string TlsRequiredText(const std::string& target);
// A client with TLS reached a server that did not complete the handshake.
std::string HandshakeFailedText(const std::string& target, std::string detail);

// The TCP listener with TLS answers a client that sends frames without TLS with these
// eight bytes and closes: "TVRT" (TLS required) and four zero bytes.
inline constexpr std::array<std::uint8_t, 8> kTlsRequiredFrame = {'T', 'V', 'R', 'T', 0, 0, 0, 0};
// The first byte of every TLS connection (a handshake record); anything else on a TLS
// listener is a client without TLS.
inline constexpr std::uint8_t kTlsHandshakeRecord = 0x16;

}  // namespace tovra::remoting
