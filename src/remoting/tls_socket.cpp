#include "remoting/tls_socket.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <cstdint>

#include "remoting/errors.h"

namespace tovra::remoting {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;

int FdOf(BIO* bio) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

// OpenSSL's own socket BIO writes with write(2), which raises SIGPIPE when the peer has
// gone; a library must not end its program for that. This one sends with MSG_NOSIGNAL.
int BioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t sent = ::send(FdOf(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    BIO_set_retry_write(bio);
  }
  return static_cast<int>(sent);
}

int BioRead(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t got = ::recv(FdOf(bio), data, static_cast<std::size_t>(size), 0);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    BIO_set_retry_read(bio);
  }
  return static_cast<int>(got);
}

long BioControl(BIO*, int command, long, void*) {
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* SocketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tovra socket");
    BIO_meth_set_write(m, &BioWrite);
    BIO_meth_set_read(m, &BioRead);
    BIO_meth_set_ctrl(m, &BioControl);
    return m;
  }();
  return method;
}

}  // namespace

TlsSocket::TlsSocket(asio::ip::tcp::socket socket, asio::ssl::context& context, Role role)
    : socket_(std::move(socket)), ssl_(SSL_new(context.native_handle())) {
  BIO* bio = ssl_ ? BIO_new(SocketMethod()) : nullptr;
  if (bio == nullptr) {
    throw TlsError("A TLS session could not be made (out of memory).");
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket_.native_handle())));
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_.get(), bio, bio);
  // A write that would block is repeated from the same bytes, but not always from the same
  // address (the write gathers into its own buffer or takes the caller's).
  SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // One receive per record instead of two (header, then body); what it takes beyond the
  // record waits in the session, which HasPending tells.
  SSL_set_read_ahead(ssl_.get(), 1);
  if (role == Role::kClient) {
    SSL_set_connect_state(ssl_.get());
  } else {
    SSL_set_accept_state(ssl_.get());
  }
  error_code ignored;
  socket_.non_blocking(true, ignored);
}

TlsSocket::~TlsSocket() = default;

void TlsSocket::Handshake(error_code& ec) {
  ERR_clear_error();
  errno = 0;
  const int result = SSL_do_handshake(ssl_.get());
  ec = result == 1 ? error_code() : Failure(result);
}

std::size_t TlsSocket::Read(void* data, std::size_t size, error_code& ec) {
  ERR_clear_error();
  errno = 0;
  std::size_t got = 0;
  const int result = SSL_read_ex(ssl_.get(), data, size, &got);
  ec = result == 1 ? error_code() : Failure(result);
  return got;
}

std::size_t TlsSocket::Write(const void* data, std::size_t size, error_code& ec) {
  ERR_clear_error();
  errno = 0;
  std::size_t written = 0;
  const int result = SSL_write_ex(ssl_.get(), data, size, &written);
  ec = result == 1 ? error_code() : Failure(result);
  return written;
}

error_code TlsSocket::Failure(int result) {
  const int error = SSL_get_error(ssl_.get(), result);
  switch (error) {
    case SSL_ERROR_WANT_READ:
      wants_write_ = false;
      return asio::error::would_block;
    case SSL_ERROR_WANT_WRITE:
      wants_write_ = true;
      return asio::error::would_block;
    case SSL_ERROR_ZERO_RETURN:
      return asio::error::eof;
    case SSL_ERROR_SYSCALL:
      if (errno != 0) {
        return error_code(errno, asio::error::get_system_category());
      }
      return asio::error::eof;
    default: {
      const unsigned long code = ERR_get_error();
      ERR_clear_error();
      // A peer that closes without TLS's goodbye: for this protocol, whose frames carry their
      // length, no different from a clean end.
      if (code == 0 || ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        return asio::error::eof;
      }
      return error_code(static_cast<int>(code), asio::error::get_ssl_category());
    }
  }
}

}  // namespace tovra::remoting
