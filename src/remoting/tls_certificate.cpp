/*
 * Generates P-256 keys and X.509 v3 certificates in memory, either self-signed or signed by an
 * issuer given as PEM, and returns both as PEM text. MakeSelfSignedServerCertificate fills a
 * request with this machine's names and a validity period before calling MakeCertificate.
 * WritePemFiles stores a pair on disk, writing the key first and removing it again if the
 * certificate cannot follow. OpenSSL objects live in unique_ptrs with matching free functions, and
 * every failed OpenSSL step becomes a TlsError through Check and Fail.
 */
#include "remoting/tls_certificate.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cerrno>
#include <cstring>
#include <memory>

#include "remoting/errors.h"

namespace tovra::remoting {

namespace {

// Binds an OpenSSL free function into the pointer type, so each alias below releases its object in
// the right way.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Frees every GENERAL_NAME in the stack as well as the stack itself.
void GeneralNamesFree(GENERAL_NAMES* names) {
  sk_GENERAL_NAME_pop_free(names, GENERAL_NAME_free);
}
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GeneralNamesFree>>;

// Clears the queue so errors from the failed step do not show up in a later report on this thread.
[[noreturn]] void Fail(const std::string& what) {
  ERR_clear_error();
  throw TlsError("Making the certificate failed: " + what + ".");
}

void Check(bool ok, const char* what) {
  if (!ok) {
    Fail(what);
  }
}

// The pointer refers to the BIO's own buffer, so the text is copied into the string before the BIO
// is freed.
std::string PemOf(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// A read-only BIO over the string's buffer. The string must outlive the BIO, which holds here
// because the temporaries die at the end of the reading call.
BioPtr MemoryOf(const std::string& text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// A DNS name as a certificate holds it: letters, digits, hyphens and dots, or a leading
// wildcard label.
bool IsDnsName(const std::string& name) {
  // At most 253 characters, with no leading or trailing dot.
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.') {
    return false;
  }
  // For example, "*.example.com" checks only "example.com". "a_b" fails on the underscore, "*."
  // leaves an empty body and fails, and a '*' anywhere but the front fails.
  const std::string body = name.rfind("*.", 0) == 0 ? name.substr(2) : name;
  return !body.empty() && std::all_of(body.begin(), body.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
  });
}

// Each name becomes an IP address entry when it parses as one, and a DNS entry otherwise. For
// example, "::1" goes to GEN_IPADD and "localhost" to GEN_DNS.
GeneralNamesPtr AlternativeNames(const std::vector<std::string>& names) {
  GeneralNamesPtr list(sk_GENERAL_NAME_new_null());
  for (const std::string& name : names) {
    boost::system::error_code not_an_address;
    boost::asio::ip::make_address(name, not_an_address);
    GENERAL_NAME* entry = nullptr;
    if (!not_an_address) {
      ASN1_OCTET_STRING* address = a2i_IPADDRESS(name.c_str());
      Check(address != nullptr, "an address could not be encoded");
      entry = GENERAL_NAME_new();
      // set0 hands the encoded address to the entry, and the push below hands the entry to the
      // list, so freeing the list frees everything.
      GENERAL_NAME_set0_value(entry, GEN_IPADD, address);
    } else {
      if (!IsDnsName(name)) {
        throw TlsError("\"" + name +
                       "\" is neither an IP address nor a host name, so no certificate can "
                       "name it.");
      }
      ASN1_IA5STRING* text = ASN1_IA5STRING_new();
      ASN1_STRING_set(text, name.data(), static_cast<int>(name.size()));
      entry = GENERAL_NAME_new();
      GENERAL_NAME_set0_value(entry, GEN_DNS, text);
    }
    sk_GENERAL_NAME_push(list.get(), entry);
  }
  return list;
}

void AddExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, context, nid, value));
  Check(extension && X509_add_ext(certificate, extension.get(), -1) == 1,
        "an extension could not be added");
}

}  // namespace

KeyAndCertificate MakeCertificate(const CertificateRequest& request,
                                  const KeyAndCertificate* issuer) {
  // A fresh key for every certificate, issuer or not.
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "no key could be generated");

  // Both stay empty for a self-signed certificate. Every later choice between issuer and self
  // (issuer name, extension context, signing key) tests them.
  X509Ptr issuer_certificate;
  KeyPtr issuer_key;
  if (issuer != nullptr) {
    issuer_certificate.reset(
        PEM_read_bio_X509(MemoryOf(issuer->certificate_pem).get(), nullptr, nullptr, nullptr));
    issuer_key.reset(
        PEM_read_bio_PrivateKey(MemoryOf(issuer->key_pem).get(), nullptr, nullptr, nullptr));
    Check(issuer_certificate && issuer_key, "the issuer's key or certificate cannot be read");
  }

  X509Ptr certificate(X509_new());
  Check(certificate && X509_set_version(certificate.get(), X509_VERSION_3) == 1,
        "no certificate could be made");
  // A random serial: two certificates of the same issuer must never share one.
  BnPtr serial(BN_new());
  // 127 random bits give a positive serial of at most 16 bytes.
  Check(serial && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr,
        "no serial number could be drawn");
  const auto seconds = [](std::chrono::system_clock::time_point t) {
    return std::chrono::system_clock::to_time_t(t);
  };
  // Times are kept to whole seconds through time_t.
  Check(ASN1_TIME_set(X509_getm_notBefore(certificate.get()), seconds(request.not_before)) &&
            ASN1_TIME_set(X509_getm_notAfter(certificate.get()), seconds(request.not_after)),
        "the validity could not be set");
  // Must come before the extensions: the "hash" subject key identifier is computed from this
  // public key.
  Check(X509_set_pubkey(certificate.get(), key.get()) == 1, "the key could not be set");
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  Check(X509_NAME_add_entry_by_txt(
            subject, "CN", MBSTRING_UTF8,
            reinterpret_cast<const unsigned char*>(request.common_name.c_str()), -1, -1, 0) == 1,
        "the common name could not be set");
  // With no issuer the certificate names itself as issuer, which makes it self-signed.
  Check(X509_set_issuer_name(
            certificate.get(),
            issuer_certificate ? X509_get_subject_name(issuer_certificate.get()) : subject) == 1,
        "the issuer could not be set");

  X509V3_CTX context;
  // For a self-signed certificate the certificate serves as its own issuer in the context.
  X509V3_set_ctx(&context, issuer_certificate ? issuer_certificate.get() : certificate.get(),
                 certificate.get(), nullptr, nullptr, 0);
  AddExtension(certificate.get(), &context, NID_subject_key_identifier, "hash");
  if (issuer_certificate) {
    // "keyid" copies the issuer's subject key identifier, which links the chain for verifiers. A
    // self-signed certificate has no separate issuer, so it gets none.
    AddExtension(certificate.get(), &context, NID_authority_key_identifier, "keyid");
  }
  // An authority may only sign certificates and revocation lists. A leaf may only sign, and is
  // marked for server authentication, which OpenSSL checks as the certificate's purpose.
  if (request.authority) {
    AddExtension(certificate.get(), &context, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate.get(), &context, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(certificate.get(), &context, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate.get(), &context, NID_key_usage, "critical,digitalSignature");
    AddExtension(certificate.get(), &context, NID_ext_key_usage, "serverAuth");
  }
  if (!request.names.empty()) {
    GeneralNamesPtr names = AlternativeNames(request.names);
    Check(X509_add1_ext_i2d(certificate.get(), NID_subject_alt_name, names.get(), 0,
                            X509V3_ADD_DEFAULT) == 1,
          "the names could not be added");
  }
  // Signing comes last, because any change made after it would invalidate the signature.
  Check(X509_sign(certificate.get(), issuer_key ? issuer_key.get() : key.get(), EVP_sha256()) > 0,
        "the certificate could not be signed");

  KeyAndCertificate result;
  BioPtr key_out(BIO_new(BIO_s_mem()));
  // Written without a cipher, since the server context refuses to ask for a pass phrase.
  Check(PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ==
            1,
        "the key could not be written");
  result.key_pem = PemOf(key_out.get());
  BioPtr certificate_out(BIO_new(BIO_s_mem()));
  Check(PEM_write_bio_X509(certificate_out.get(), certificate.get()) == 1,
        "the certificate could not be written");
  result.certificate_pem = PemOf(certificate_out.get());
  return result;
}

std::string LocalHostName() {
  // Zeroed and passed one byte short, so the name stays terminated even when gethostname truncates
  // it. A failure returns an empty string, which IsDnsName rejects.
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) {
    return {};
  }
  return name;
}

KeyAndCertificate MakeSelfSignedServerCertificate(const std::vector<std::string>& extra_names,
                                                  int days) {
  const std::string host = LocalHostName();
  CertificateRequest request;
  // A host name that is not a valid DNS name falls back to "localhost" as the common name.
  request.common_name = IsDnsName(host) ? host : "localhost";
  request.names = {"localhost", "127.0.0.1", "::1"};
  if (IsDnsName(host) && host != "localhost") {
    request.names.push_back(host);
  }
  // Duplicates are dropped against the growing list, so repeats among the extra names are skipped
  // too.
  for (const std::string& name : extra_names) {
    if (std::find(request.names.begin(), request.names.end(), name) == request.names.end()) {
      request.names.push_back(name);
    }
  }
  const auto now = std::chrono::system_clock::now();
  // An hour's grace for clients whose clocks run a little behind.
  request.not_before = now - std::chrono::hours(1);
  // For example, days = 365 gives a validity ending 8760 hours from now, plus the hour of grace at
  // the start.
  request.not_after = now + std::chrono::hours(24) * days;
  return MakeCertificate(request);
}

void WritePemFiles(const KeyAndCertificate& pair, const std::filesystem::path& certificate_file,
                   const std::filesystem::path& key_file) {
  const auto write = [](const std::filesystem::path& path, const std::string& text, mode_t mode) {
    // O_EXCL: never over an existing file; the mode applies from the first moment.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      const int error = errno;
      throw TlsError("The file " + path.string() + " cannot be written: " + std::strerror(error) +
                     ".");
    }
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
      // An interrupted write is retried. A zero or negative result otherwise ends the loop with an
      // error.
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        const int error = errno;
        ::close(fd);
        throw TlsError("The file " + path.string() + " cannot be written: " + std::strerror(error) +
                       ".");
      }
      written += static_cast<std::size_t>(n);
    }
    // The umask may have taken bits away; the mode is what was asked.
    ::fchmod(fd, mode);
    if (::close(fd) != 0) {
      throw TlsError("The file " + path.string() + " cannot be written: " + std::strerror(errno) +
                     ".");
    }
  };
  // Neither file is written when either exists: a new key beside an old certificate would
  // leave a pair that does not belong together.
  for (const auto* path : {&certificate_file, &key_file}) {
    std::error_code ignored;
    if (std::filesystem::exists(*path, ignored)) {
      throw TlsError("The file " + path->string() +
                     " exists already: remove it first, or choose another folder.");
    }
  }
  // The key comes first, with owner-only permission. If the certificate then fails, the key is
  // removed, so no key remains without its certificate.
  write(key_file, pair.key_pem, 0600);
  try {
    write(certificate_file, pair.certificate_pem, 0644);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(key_file, ignored);
    throw;
  }
}

}  // namespace tovra::remoting
