#include "remoting/http_channel.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>

#include "remoting/errors.h"
#include "remoting/tls.h"
#include "remoting/transport_util.h"

namespace tovra::remoting {

namespace {

constexpr const char* kUserAgent = "TovraRemoting/2.0";

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

// The host of an address and "host:port", for error texts; the address itself when it does
// not parse.
struct UrlParts {
  std::string host;
  std::string host_port;
};

UrlParts PartsOf(const std::string& url) {
  UrlParts parts{url, url};
  CURLU* parsed = curl_url();
  if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      parts.host = host;
      // An IPv6 address comes in brackets; the certificate names it without.
      if (parts.host.size() > 2 && parts.host.front() == '[' && parts.host.back() == ']') {
        parts.host = parts.host.substr(1, parts.host.size() - 2);
      }
      parts.host_port = std::string(host) + ":" + port;
    }
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return parts;
}

std::string HostPortOf(const std::string& url) {
  return PartsOf(url).host_port;
}

bool IsHttps(const std::string& url) {
  constexpr std::string_view scheme = "https://";
  return url.size() >= scheme.size() &&
         std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

// A short text/plain body of a refusal, in one line; empty for anything else.
std::string RefusalText(CURL* handle, const Bytes& body) {
  char* type = nullptr;
  curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type);
  if (type == nullptr || std::string_view(type).rfind("text/plain", 0) != 0 || body.empty() ||
      body.size() > 1024) {
    return {};
  }
  std::string text(body.begin(), body.end());
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

struct Sink {
  Bytes body;
  std::size_t limit = 0;
  bool over_limit = false;
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto& sink = *static_cast<Sink*>(user);
  const std::size_t bytes = size * count;
  if (sink.body.size() + bytes > sink.limit) {
    sink.over_limit = true;
    return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
  }
  sink.body.insert(sink.body.end(), data, data + bytes);
  return bytes;
}

}  // namespace

// One easy handle for the channel's life: it keeps the connection to the server open between
// calls and holds the cookies.
struct HttpClientChannel::Curl {
  CURL* handle = nullptr;
  // libcurl's own authorities, put back when a call needs no CA file of its own.
  std::string default_ca_file;
  std::string default_ca_path;
  Curl() {
    GlobalInit();
    handle = curl_easy_init();
    if (!handle) {
      throw TransportError("the HTTP client could not be started");
    }
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");  // cookie engine on, in memory only
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    char* text = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CAINFO, &text) == CURLE_OK && text != nullptr) {
      default_ca_file = text;
    }
    text = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CAPATH, &text) == CURLE_OK && text != nullptr) {
      default_ca_path = text;
    }
  }

  // The checks of the server for this call. A CA file of the profile is the only authority;
  // a pin without one is the only check. The host name is checked by OpenSSL itself, as on
  // TCP, so that a mismatch comes back as a verification result of its own (libcurl's own
  // later check stays on, but never sees a mismatch).
  void SetTls(const TlsClientSettings& tls, const std::string& url) {
    settings = tls;
    host = PartsOf(url).host;
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &PrepareContext);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this);
    if (!tls.pinned_key.empty()) {
      ParsePin(tls.pinned_key);  // a malformed pin is refused before anything goes out
    }
    const bool pin_only = !tls.pinned_key.empty() && tls.ca_file.empty();
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, pin_only ? 0L : 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, pin_only ? 0L : 2L);
    const auto text_or_null = [](const std::string& text) {
      return text.empty() ? nullptr : text.c_str();
    };
    if (tls.ca_file.empty()) {
      curl_easy_setopt(handle, CURLOPT_CAINFO, text_or_null(default_ca_file));
      curl_easy_setopt(handle, CURLOPT_CAPATH, text_or_null(default_ca_path));
    } else {
      curl_easy_setopt(handle, CURLOPT_CAINFO, tls.ca_file.c_str());
      curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(handle, CURLOPT_PINNEDPUBLICKEY, text_or_null(tls.pinned_key));
  }

  // libcurl's hook for each new OpenSSL context of a connection.
  static CURLcode PrepareContext(CURL*, void* context, void* self) {
    const Curl& curl = *static_cast<const Curl*>(self);
    RequireHost(SSL_CTX_get0_param(static_cast<SSL_CTX*>(context)), curl.host, curl.settings);
    return CURLE_OK;
  }

  TlsClientSettings settings;
  std::string host;
  ~Curl() { curl_easy_cleanup(handle); }
  Curl(const Curl&) = delete;
  Curl& operator=(const Curl&) = delete;
};

HttpClientChannel::HttpClientChannel() = default;
HttpClientChannel::~HttpClientChannel() = default;

std::chrono::milliseconds HttpClientChannel::EffectiveTimeout() const {
  return timeout_.count() > 0 ? timeout_ : kDefaultTimeout;
}

void HttpClientChannel::ClearProxy() {
  proxy_server_.clear();
  proxy_port_ = 0;
  proxy_user_.clear();
  proxy_password_.clear();
}

Bytes HttpClientChannel::Exchange(std::span<const std::uint8_t> request) {
  if (target_url_.empty() || target_url_ == kNoTarget) {
    throw TransportError(
        "the HTTP channel has no target address yet; set one such as http://127.0.0.1:8099/bin");
  }
  const Limits& limits = GetLimits();
  if (request.size() > limits.max_message_size) {
    throw ProtocolError("the request of " + std::to_string(request.size()) +
                        " bytes exceeds the limit of " + std::to_string(limits.max_message_size) +
                        " bytes");
  }
  if (!curl_) {
    curl_ = std::make_unique<Curl>();
  }
  CURL* h = curl_->handle;
  const auto timeout = EffectiveTimeout();
  const bool https = IsHttps(target_url_);
  if (https) {
    curl_->SetTls(tls_, target_url_);
  }

  HeaderList headers;
  for (const char* line : {"Content-Type: application/binary", "Accept: text/html, */*",
                           // Our server needs no go-ahead; waiting for one only adds delay.
                           "Expect:"}) {
    headers.list = curl_slist_append(headers.list, line);
  }
  Sink sink;
  sink.limit = limits.max_message_size;
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, target_url_.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS,
                   request.empty() ? "" : static_cast<const void*>(request.data()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  const bool proxied = !proxy_server_.empty();
  // "" (not NULL) also keeps libcurl from taking a proxy from http_proxy and friends.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy_server_.c_str());
  curl_easy_setopt(h, CURLOPT_PROXYPORT, static_cast<long>(proxy_port_));
  curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(h, CURLOPT_PROXYUSERNAME,
                   proxied && !proxy_user_.empty() ? proxy_user_.c_str() : nullptr);
  curl_easy_setopt(h, CURLOPT_PROXYPASSWORD,
                   proxied && !proxy_user_.empty() ? proxy_password_.c_str() : nullptr);

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Nothing of this call may leak into the next one through the kept handle.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);

  const std::string proxy_text =
      proxied ? HostPortText(proxy_server_, proxy_port_ ? proxy_port_ : 1080) : std::string();
  // A proxy answers 407 without credentials and, tinyproxy among them, 401 for wrong ones;
  // often it then drops the connection, so the status counts even when the transfer failed.
  if (proxied && (status == 407 || status == 401)) {
    throw TransportError("the proxy " + proxy_text + " refused the request (HTTP " +
                         std::to_string(status) +
                         (status == 407 ? " Proxy Authentication Required" : " Unauthorized") +
                         "); check the proxy user name and password");
  }
  if (code != CURLE_OK) {
    const std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
    switch (code) {
      case CURLE_PEER_FAILED_VERIFICATION: {
        long verified = X509_V_OK;
        curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verified);
        throw TlsError(CertificateProblemText(verified, PartsOf(target_url_).host));
      }
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        throw TlsError(PinMismatchText());
      case CURLE_SSL_CACERT_BADFILE:
        throw TlsError("The CA file " + tls_.ca_file + " cannot be used (" + detail +
                       "); choose the PEM file of the authority that issued the server's "
                       "certificate, or the server's certificate itself.");
      case CURLE_SSL_CONNECT_ERROR:
        if (https) {
          throw TlsError(HandshakeFailedText(HostPortOf(target_url_), detail));
        }
        break;
      case CURLE_OPERATION_TIMEDOUT:
        throw TimeoutError("no answer from " + target_url_ + " within " + DurationText(timeout));
      case CURLE_COULDNT_CONNECT:
        throw TransportError("connection refused by " +
                             (proxied ? "the proxy " + proxy_text : HostPortOf(target_url_)));
      case CURLE_COULDNT_RESOLVE_HOST:
        throw TransportError("cannot find the server of " + target_url_ + ": " + detail);
      case CURLE_COULDNT_RESOLVE_PROXY:
        throw TransportError("cannot find the proxy " + proxy_server_ + ": " + detail);
      case CURLE_WRITE_ERROR:
        if (sink.over_limit) {
          throw ProtocolError("the answer from " + target_url_ + " exceeds the limit of " +
                              std::to_string(limits.max_message_size) + " bytes");
        }
        break;
      default:
        break;
    }
    throw TransportError("the request to " + target_url_ + " failed: " + detail);
  }
  if (status != 200) {
    // The server's own words, when it gave a short text, say best what went wrong.
    const std::string why = RefusalText(h, sink.body);
    throw TransportError("HTTP status " + std::to_string(status) + " from " + target_url_ +
                         (why.empty() ? "" : ": " + why));
  }
  return std::move(sink.body);
}

}  // namespace tovra::remoting
