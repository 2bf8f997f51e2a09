#pragma once

// What TLS on a stream channel is set up from: the server's files, the client's checks.
// The work itself is in tls.h.

#include <string>

namespace tovra::remoting {

// The server's certificate chain (PEM: the certificate first, then any intermediates) and
// its private key (PEM, not encrypted).
struct TlsServerFiles {
  std::string certificate_file;
  std::string key_file;
};

// How a client checks the server. Without a pin the certificate must chain to an authority
// in `ca_file` (the system's authorities when empty) and name the host the client connects
// to. With a pin and no CA file the pinned key alone identifies the server, whatever the
// certificate says (as a self-signed test install needs); with both, both must hold.
struct TlsClientSettings {
  std::string ca_file;
  // "sha256//" and the base64 of the SHA-256 digest of the server's public key (its DER
  // SubjectPublicKeyInfo), as libcurl and `tovra-umserver tls-selfsigned` write it.
  std::string pinned_key;

  friend bool operator==(const TlsClientSettings&, const TlsClientSettings&) = default;
};

}  // namespace tovra::remoting
