#pragma once

// A TLS session on a connected, non-blocking TCP socket: OpenSSL reads and writes the socket
// itself, and every call returns at once (would_block when the socket must be waited for,
// in the direction WantsWrite() tells). So whichever thread owns the connection at the
// moment can read or write it without a trip through the event loop, as the TCP channel and
// listener do with bare sockets; Asio's SSL stream would need the loop for every write.
//
// It meets Asio's stream requirements (read_some/write_some, async_read_some/
// async_write_some, get_executor), so asio::read, asio::write and their async forms work on
// it. Like a socket, it is not safe for concurrent use.

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tovra::remoting {

class TlsSocket {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  using error_code = boost::system::error_code;
  enum class Role { kClient, kServer };

  // `socket` is connected; it is made non-blocking.
  TlsSocket(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context, Role role);
  ~TlsSocket();
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  boost::asio::ip::tcp::socket& Socket() { return socket_; }
  SSL* native_handle() { return ssl_.get(); }
  executor_type get_executor() { return socket_.get_executor(); }
  // After would_block: whether the socket must become writable (else readable).
  bool WantsWrite() const { return wants_write_; }
  // Bytes the session has taken from the socket but not handed out yet (it reads ahead):
  // they are read without waiting for the socket.
  bool HasPending() const { return SSL_has_pending(ssl_.get()) == 1; }

  void Handshake(error_code& ec);

  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, error_code& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::mutable_buffer buffer(*it);
      if (buffer.size() != 0) {
        return Read(buffer.data(), buffer.size(), ec);
      }
    }
    ec = {};
    return 0;
  }

  // Writes one record's worth at most. After would_block it must be called again with the
  // same bytes first, as OpenSSL asks; asio::write and async_write do so.
  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, error_code& ec) {
    // The pieces of a frame go out as one record: a small frame is one record, one send.
    std::size_t gathered = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && gathered < kRecord; ++it) {
      const boost::asio::const_buffer buffer(*it);
      if (buffer.size() == 0) {
        continue;
      }
      if (gathered == 0 && buffer.size() >= kRecord) {
        return Write(buffer.data(), kRecord, ec);  // nothing to gather
      }
      const std::size_t take = std::min(buffer.size(), kRecord - gathered);
      std::memcpy(scratch_.get() + gathered, buffer.data(), take);
      gathered += take;
    }
    if (gathered == 0) {
      ec = {};
      return 0;
    }
    return Write(scratch_.get(), gathered, ec);
  }

  template <typename Handler>
  void async_handshake(Handler handler) {
    error_code ec;
    Handshake(ec);
    if (ec == boost::asio::error::would_block) {
      Wait([this, handler = std::move(handler)](const error_code& e) mutable {
        if (e) {
          handler(e);
        } else {
          async_handshake(std::move(handler));
        }
      });
      return;
    }
    boost::asio::post(get_executor(),
                      [handler = std::move(handler), ec]() mutable { handler(ec); });
  }

  template <typename MutableBuffers, typename Handler>
  void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    Retry(buffers, std::forward<Handler>(handler),
          [this](const MutableBuffers& b, error_code& ec) { return read_some(b, ec); });
  }

  template <typename ConstBuffers, typename Handler>
  void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    Retry(buffers, std::forward<Handler>(handler),
          [this](const ConstBuffers& b, error_code& ec) { return write_some(b, ec); });
  }

 private:
  static constexpr std::size_t kRecord = 16 * 1024;  // TLS's largest record

  std::size_t Read(void* data, std::size_t size, error_code& ec);
  std::size_t Write(const void* data, std::size_t size, error_code& ec);
  // The error of a failed call, from SSL_get_error; sets wants_write_ for would_block.
  error_code Failure(int result);

  template <typename WaitHandler>
  void Wait(WaitHandler handler) {
    socket_.async_wait(wants_write_ ? boost::asio::ip::tcp::socket::wait_write
                                    : boost::asio::ip::tcp::socket::wait_read,
                       std::move(handler));
  }

  // Tries `operation` now; waits for the socket and tries again while it would block; the
  // handler runs through the loop, never inside this call.
  template <typename Buffers, typename Handler, typename Operation>
  void Retry(const Buffers& buffers, Handler&& handler, Operation operation) {
    error_code ec;
    const std::size_t done = operation(buffers, ec);
    if (ec == boost::asio::error::would_block) {
      Wait([this, buffers, handler = std::forward<Handler>(handler),
            operation](const error_code& e) mutable {
        if (e) {
          handler(e, std::size_t{0});
        } else {
          Retry(buffers, std::move(handler), operation);
        }
      });
      return;
    }
    boost::asio::post(get_executor(), [handler = std::forward<Handler>(handler), ec,
                                       done]() mutable { handler(ec, done); });
  }

  struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };

  boost::asio::ip::tcp::socket socket_;
  std::unique_ptr<SSL, SslFree> ssl_;
  bool wants_write_ = false;
  std::unique_ptr<std::uint8_t[]> scratch_ = std::make_unique<std::uint8_t[]>(kRecord);
};

}  // namespace tovra::remoting
