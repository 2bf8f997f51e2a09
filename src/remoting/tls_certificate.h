#pragma once

// Making keys and certificates with OpenSSL: the self-signed certificate of a test install
// (`tovra-umserver tls-selfsigned`) and the authorities and certificates that tests make.
// Keys are ECDSA P-256; certificates X.509 v3, signed with SHA-256.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tovra::remoting {

struct CertificateRequest {
  std::string common_name;
  // Names and addresses the certificate is valid for (subjectAltName): an IP address in its
  // usual text form, anything else as a DNS name.
  std::vector<std::string> names;
  std::chrono::system_clock::time_point not_before;
  std::chrono::system_clock::time_point not_after;
  // An authority that signs other certificates, instead of a TLS server.
  bool authority = false;
};

// A private key and its certificate, both PEM.
struct KeyAndCertificate {
  std::string key_pem;
  std::string certificate_pem;
};

// A new key and a certificate for it, signed by `issuer` or, when null, by the new key
// itself (self-signed). Throws TlsError for a name that cannot go into a certificate.
KeyAndCertificate MakeCertificate(const CertificateRequest& request,
                                  const KeyAndCertificate* issuer = nullptr);

// The self-signed certificate of a test install: valid from an hour ago for `days`, for
// localhost, 127.0.0.1, ::1, this machine's host name and `extra_names`.
KeyAndCertificate MakeSelfSignedServerCertificate(const std::vector<std::string>& extra_names,
                                                  int days);
// This machine's host name; empty when the system does not tell.
std::string LocalHostName();

// Writes the certificate (mode 0644) and the key (mode 0600, never readable by others, not
// even for a moment). Refuses to replace an existing file; throws TlsError naming the file.
void WritePemFiles(const KeyAndCertificate& pair, const std::filesystem::path& certificate_file,
                   const std::filesystem::path& key_file);

}  // namespace tovra::remoting
