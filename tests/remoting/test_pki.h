/*
 * Builds a small certificate setup in the constructor: two self-signed authorities and five server
 * certificates, each written as a .crt and .key PEM pair into the given folder. Their paths stay
 * in the public Files fields. Tests hand a field's Server() to a listener and give clients the
 * authority's certificate file or PinOf as their trust. The folder must exist before construction,
 * and the files last only as long as it does.
 */
#pragma once

// A small public key infrastructure made by the tests themselves: a test authority, the
// certificates a server may present (sound, expired, for another host, self-signed, from
// another authority), written as PEM files into a folder of the test.

#include <chrono>
#include <filesystem>
#include <string>

#include "remoting/tls.h"
#include "remoting/tls_certificate.h"

namespace tovra::remoting::testing {

class TestPki {
 public:
  struct Files {
    std::string certificate;
    std::string key;
    TlsServerFiles Server() const { return {certificate, key}; }
  };

  explicit TestPki(const std::filesystem::path& folder) {
    using std::chrono::hours;
    const auto now = std::chrono::system_clock::now();
    // Every common name starts with TOVRA test. The authorities and the self-signed certificate
    // are made with a null issuer, and is_authority is true only for the two authorities.
    const auto make = [&](const std::string& name, std::vector<std::string> names,
                          const KeyAndCertificate* issuer, bool is_authority,
                          std::chrono::system_clock::time_point from,
                          std::chrono::system_clock::time_point until) {
      CertificateRequest request;
      request.common_name = "TOVRA test " + name;
      request.names = std::move(names);
      request.authority = is_authority;
      request.not_before = from;
      request.not_after = until;
      return MakeCertificate(request, issuer);
    };
    const auto write = [&](const std::string& name, const KeyAndCertificate& pair) {
      Files files{(folder / (name + ".crt")).string(), (folder / (name + ".key")).string()};
      WritePemFiles(pair, files.certificate, files.key);
      return files;
    };
    // The usable server certificates name localhost and both loopback addresses, so a client may
    // reach them by name or by address; wrong_host names only server.test.
    const std::vector<std::string> loopback = {"localhost", "127.0.0.1", "::1"};
    // Validity begins an hour back so each certificate is already valid at now; the authorities
    // run 48 hours ahead, past their 24-hour servers.
    const auto ca = make("authority", {}, nullptr, true, now - hours(1), now + hours(48));
    const auto other_ca =
        make("other authority", {}, nullptr, true, now - hours(1), now + hours(48));
    authority = write("authority", ca);
    other_authority = write("other-authority", other_ca);
    server = write("server", make("server", loopback, &ca, false, now - hours(1), now + hours(24)));
    // Valid from 72 to 24 hours ago, so it has expired while its chain and names are sound.
    expired =
        write("expired", make("expired", loopback, &ca, false, now - hours(72), now - hours(24)));
    wrong_host = write("wrong-host", make("wrong host", {"server.test"}, &ca, false, now - hours(1),
                                          now + hours(24)));
    self_signed = write("self-signed", make("self-signed", loopback, nullptr, false, now - hours(1),
                                            now + hours(24)));
    other_authority_server =
        write("other-authority-server",
              make("other server", loopback, &other_ca, false, now - hours(1), now + hours(24)));
  }

  static std::string PinOf(const Files& files) { return PinOfCertificateFile(files.certificate); }

  Files authority;
  Files other_authority;
  Files server;
  Files expired;
  Files wrong_host;
  Files self_signed;
  Files other_authority_server;
};

}  // namespace tovra::remoting::testing
