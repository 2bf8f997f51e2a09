/*
 * Builds the OpenSSL contexts for the TLS stream channels and checks the server's identity on the
 * client side. The server path loads a PEM chain and an unencrypted key into an Asio context. The
 * client path trusts a CA file, the system's authorities or nothing. PrepareClientConnection then
 * adds SNI and the host check to each connection, and CheckPinnedKey compares the peer's
 * public-key digest after the handshake. Pins are written as "sha256//" plus base64 of the SHA-256
 * of the DER public key. The remaining functions turn failures into sentences a user can act on.
 */
#include "remoting/tls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "remoting/errors.h"
#include "remoting/log.h"

namespace tovra::remoting {

namespace {

namespace ssl = boost::asio::ssl;

// ParsePin and PinOf both rely on this prefix, so a pin printed by PinOf always parses back.
constexpr std::string_view kPinPrefix = "sha256//";

// The most recent OpenSSL failure of this thread; the queue is emptied.
unsigned long LastOpenSslError() {
  // OpenSSL queues errors per thread, and the last one queued is usually the most specific.
  // Draining the whole queue also stops older entries from being reported by a later failure.
  unsigned long last = 0;
  while (const unsigned long code = ERR_get_error()) {
    last = code;
  }
  return last;
}

// Code 0 means the queue was empty. When OpenSSL knows no reason string for a code, the number
// itself is shown.
std::string ReasonOf(unsigned long code) {
  if (code == 0) {
    return "no reason given";
  }
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error " + std::to_string(code);
}

std::string OpenSslReason() {
  return ReasonOf(LastOpenSslError());
}

// A file the process cannot open gets the system's reason, before OpenSSL makes a vaguer
// one of it.
void CheckReadable(const std::string& file, const std::string& what) {
  // Opening the file only to test it keeps errno from the failed open, so the user gets a system
  // reason such as a missing file or a denied permission.
  std::ifstream in(file);
  if (!in) {
    throw TlsError("The " + what + " " + file + " cannot be read: " + std::strerror(errno) + ".");
  }
}

// Lets a unique_ptr release an X509 reference, including the one that SSL_get1_peer_certificate
// hands back.
struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Hashes the DER encoding of the whole SubjectPublicKeyInfo, algorithm included, so the pin
// follows the key and not the certificate. A certificate renewed with the same key keeps its pin.
Sha256 PublicKeyDigest(X509* certificate) {
  // Encoded into a buffer of our own: OpenSSL's allocating form would want OPENSSL_free,
  // whose macro puts this file's path into the program.
  X509_PUBKEY* key = X509_get_X509_PUBKEY(certificate);
  // The first call, with a null output, only measures the encoding. The second call writes into
  // the buffer and advances `end`, so its return must match the measured length.
  const int length = i2d_X509_PUBKEY(key, nullptr);
  if (length <= 0) {
    throw TlsError("The server's certificate holds no readable public key.");
  }
  std::vector<unsigned char> der(static_cast<std::size_t>(length));
  unsigned char* end = der.data();
  if (i2d_X509_PUBKEY(key, &end) != length) {
    throw TlsError("The server's certificate holds no readable public key.");
  }
  // A SHA-256 digest is 32 bytes. Any other size reported is treated like a failed digest.
  Sha256 digest{};
  unsigned int size = 0;
  const bool ok =
      EVP_Digest(der.data(), der.size(), digest.data(), &size, EVP_sha256(), nullptr) == 1;
  if (!ok || size != digest.size()) {
    throw TlsError("The digest of the server's public key could not be computed.");
  }
  return digest;
}

// Keys are never read with a pass phrase: without this OpenSSL would ask on the terminal.
int NoPassphrase(char*, int, int, void*) {
  return 0;
}

// Shared by the server and client contexts, so both ends insist on the same protocol floor and
// suites.
void CommonOptions(SSL_CTX* context) {
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // TLS 1.2: forward secrecy and AEAD only (TLS 1.3 suites are all of that kind).
  SSL_CTX_set_cipher_list(context, "ECDHE+AESGCM:ECDHE+CHACHA20");
}

// A pin with no CA file means the certificate chain is not verified at all. Only the pin
// identifies the server, and the host-name check is skipped too.
bool PinOnly(const TlsClientSettings& settings) {
  return !settings.pinned_key.empty() && settings.ca_file.empty();
}

}  // namespace

// For example, "sha256//" followed by 44 characters is 52 characters in all. EVP_DecodeBlock turns
// 44 characters into 33 bytes, the last one coming from the '=' padding, and the first 32 bytes
// are the digest.
Sha256 ParsePin(const std::string& pin) {
  const auto bad = [&pin] {
    return TlsError("The pinned key \"" + pin +
                    "\" is not a SHA-256 key pin: write it as sha256// followed by the 44 "
                    "characters of base64 that tovra-umserver tls-selfsigned prints.");
  };
  // A wrong length or prefix is rejected before any decoding. The lambda above builds the same
  // message for every kind of malformed pin.
  if (pin.size() != kPinPrefix.size() + 44 || pin.compare(0, kPinPrefix.size(), kPinPrefix) != 0) {
    throw bad();
  }
  const std::string text = pin.substr(kPinPrefix.size());
  // 32 bytes take 43 characters of base64 and one '=' of padding.
  if (text.back() != '=' || text.find('=') != text.size() - 1) {
    throw bad();
  }
  // EVP_DecodeBlock does not strip padding, so it writes 33 bytes rather than 32 and returns that
  // count for a well-formed pin.
  std::array<unsigned char, 33> decoded{};
  if (EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size())) != 33) {
    throw bad();
  }
  Sha256 digest{};
  // Drops the trailing byte that the padding produced.
  std::copy_n(decoded.begin(), digest.size(), digest.begin());
  return digest;
}

std::string PinOf(X509* certificate) {
  const Sha256 digest = PublicKeyDigest(certificate);
  // Base64 of 32 bytes is 44 characters, and EVP_EncodeBlock adds a terminating NUL, hence 45. The
  // returned length excludes the NUL.
  std::array<unsigned char, 45> text{};
  const int length = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
  return std::string(kPinPrefix) +
         std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length));
}

std::string PinOfCertificateFile(const std::string& file) {
  CheckReadable(file, "certificate file");
  std::FILE* in = std::fopen(file.c_str(), "r");
  if (in == nullptr) {
    throw TlsError("The certificate file " + file + " cannot be read: " + std::strerror(errno) +
                   ".");
  }
  // The callback stops OpenSSL from asking for a pass phrase on the terminal. Only the first
  // certificate of the file is read, and the stream is closed before any error is thrown.
  X509Ptr certificate(PEM_read_X509(in, nullptr, &NoPassphrase, nullptr));
  std::fclose(in);
  if (!certificate) {
    throw TlsError("The file " + file + " holds no certificate in PEM form (" + OpenSslReason() +
                   ").");
  }
  return PinOf(certificate.get());
}

std::unique_ptr<ssl::context> MakeServerContext(const TlsServerFiles& files) {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  CommonOptions(native);
  // Session tickets are turned off twice: the option covers TLS 1.2, and setting the ticket count
  // to zero covers TLS 1.3.
  SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TICKET);
  SSL_CTX_set_num_tickets(native, 0);
  // With this callback an encrypted key fails to load instead of prompting, which leads to the
  // "must not be encrypted" message below.
  SSL_CTX_set_default_passwd_cb(native, &NoPassphrase);

  CheckReadable(files.certificate_file, "TLS certificate file");
  CheckReadable(files.key_file, "TLS key file");
  // Clears errors left by earlier calls, so OpenSslReason reports only what this load caused.
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(native, files.certificate_file.c_str()) != 1) {
    throw TlsError("The TLS certificate file " + files.certificate_file +
                   " holds no usable certificate in PEM form (" + OpenSslReason() + ").");
  }
  // Clears the queue so the mismatch error does not linger for the thread's next failure.
  const auto not_the_pair = [&files] {
    ERR_clear_error();
    return TlsError("The TLS key file " + files.key_file +
                    " does not belong to the certificate in " + files.certificate_file + ".");
  };
  if (SSL_CTX_use_PrivateKey_file(native, files.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    // When the key does not match the certificate, OpenSSL fails at load time with a key-mismatch
    // reason from the X509 library. Any other reason means the key itself is unreadable.
    const unsigned long error = LastOpenSslError();
    if (ERR_GET_LIB(error) == ERR_LIB_X509 && ERR_GET_REASON(error) == X509_R_KEY_VALUES_MISMATCH) {
      throw not_the_pair();
    }
    throw TlsError("The TLS key file " + files.key_file +
                   " holds no usable private key in PEM form (it must not be encrypted) (" +
                   ReasonOf(error) + ").");
  }
  // A second check for key combinations whose mismatch the load step did not report.
  if (SSL_CTX_check_private_key(native) != 1) {
    throw not_the_pair();
  }
  if (X509* certificate = SSL_CTX_get0_certificate(native)) {
    // A negative result means notAfter lies before now. An expired certificate only logs a
    // warning: the server still starts, and clients then refuse it.
    if (X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0) {
      Log(LogLevel::kWarning, "the TLS certificate in " + files.certificate_file +
                                  " has expired: clients will refuse it until it is replaced");
    }
  }
  return context;
}

// Three trust modes: a CA file (with or without a pin), a pin alone, or the system's authorities
// when there is neither. When a pin is given with a CA file, chain verification and the later pin
// check must both pass.
std::unique_ptr<ssl::context> MakeClientContext(const TlsClientSettings& settings) {
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  SSL_CTX* native = context->native_handle();
  CommonOptions(native);
  // The parsed digest is discarded here. CheckPinnedKey parses the pin again after each handshake.
  if (!settings.pinned_key.empty()) {
    ParsePin(settings.pinned_key);  // a malformed pin fails before any connection
  }
  if (!settings.ca_file.empty()) {
    CheckReadable(settings.ca_file, "CA file");
    ERR_clear_error();
    if (SSL_CTX_load_verify_locations(native, settings.ca_file.c_str(), nullptr) != 1) {
      throw TlsError("The CA file " + settings.ca_file + " holds no certificate in PEM form (" +
                     OpenSslReason() +
                     "); choose the PEM file of the authority that issued the server's "
                     "certificate, or the server's certificate itself.");
    }
  } else if (!PinOnly(settings)) {
    // Used only when there is neither a CA file nor a pin.
    SSL_CTX_set_default_verify_paths(native);
  }
  // The callback accepts every chain, so the handshake succeeds with any certificate. The
  // connection is then only safe to use after CheckPinnedKey has run.
  if (PinOnly(settings)) {
    // The pin alone decides, once the handshake has shown the server's key.
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  } else {
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
  }
  return context;
}

// Takes the parameters rather than an SSL so that a whole context can be configured too, as the
// header describes.
void RequireHost(X509_VERIFY_PARAM* param, const std::string& host,
                 const TlsClientSettings& settings) {
  if (PinOnly(settings)) {
    return;
  }
  // make_address sets the error code for anything that is not a literal IPv4 or IPv6 address, and
  // that choice decides which kind of match is required.
  boost::system::error_code not_an_address;
  boost::asio::ip::make_address(host, not_an_address);
  // Forbids wildcards inside a label, such as "w*.example.com", while still allowing
  // "*.example.com".
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (not_an_address) {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  }
}

void PrepareClientConnection(SSL* ssl, const std::string& host, const TlsClientSettings& settings) {
  boost::system::error_code not_an_address;
  boost::asio::ip::make_address(host, not_an_address);
  // SNI carries host names only, so no server name is sent when the host is a literal address.
  if (not_an_address) {
    SSL_set_tlsext_host_name(ssl, host.c_str());
  }
  RequireHost(SSL_get0_param(ssl), host, settings);
}

// Must run after the handshake has completed, since the peer certificate is only known then.
// Without a pin, nothing is checked.
void CheckPinnedKey(SSL* ssl, const TlsClientSettings& settings) {
  if (settings.pinned_key.empty()) {
    return;
  }
  const Sha256 pinned = ParsePin(settings.pinned_key);
  // get1 returns a new reference, which X509Ptr frees. A missing peer certificate counts as a
  // mismatch.
  X509Ptr peer(SSL_get1_peer_certificate(ssl));
  if (!peer || PublicKeyDigest(peer.get()) != pinned) {
    throw TlsError(PinMismatchText());
  }
}

// Host mismatches come from the checks that RequireHost sets up. Self-signed and unknown-authority
// cases point the user to a CA file or a pin.
std::string CertificateProblemText(long verify_result, const std::string& host) {
  switch (verify_result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "The server's certificate is not valid for the host name " + host +
             ": connect with a name the certificate lists (the server name of the connection "
             "profile), or give the server a certificate for " +
             host + ".";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "The server's certificate has expired: the server needs a new certificate (if it "
             "is new, check the date and time of this computer).";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "The server's certificate is not valid yet: check the date and time of this "
             "computer and of the server.";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "The server's certificate is self-signed and not trusted here: choose that "
             "certificate as the CA file of the connection profile, or pin the server's public "
             "key.";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return "The server's certificate was issued by an authority that is not trusted here: "
             "choose that authority's certificate as the CA file of the connection profile.";
    case X509_V_ERR_INVALID_PURPOSE:
      return "The server's certificate is not made for a TLS server: the server needs a "
             "certificate for server authentication.";
    // Any other result falls back to OpenSSL's own wording of the verification code.
    default:
      return std::string("The server's certificate was refused: ") +
             X509_verify_cert_error_string(verify_result) + ".";
  }
}

std::string PinMismatchText() {
  return "The server's public key is not the one pinned in the connection profile: either the "
         "server has a new key, or someone is intercepting the connection. Check the key with "
         "the server's administrator before changing the pin.";
}

std::string TlsRequiredText(const std::string& target) {
  return "The server at " + target +
         " accepts only TLS connections on this port: switch on TLS in the connection profile.";
}

std::string HandshakeFailedText(const std::string& target, std::string detail) {
  // Trailing spaces and newlines are trimmed so the detail closes cleanly before the parenthesis.
  while (!detail.empty() && (detail.back() == ' ' || detail.back() == '\n')) {
    detail.pop_back();
  }
  return "The TLS handshake with " + target + " failed (" + detail +
         "); most likely the server does not speak TLS on this port: switch TLS off in the "
         "connection profile, or use the port the server serves TLS on.";
}

}  // namespace tovra::remoting
