#include "remoting/tcp_channel.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <limits>

#include "remoting/errors.h"
#include "remoting/tls.h"
#include "remoting/tls_socket.h"
#include "remoting/transport_util.h"

namespace tovra::remoting {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

// Grows a buffer towards an announced length only as fast as bytes actually arrive, so a
// peer that announces a large frame and sends nothing holds little memory.
constexpr std::size_t kFirstChunk = 64 * 1024;

}  // namespace

struct TcpClientChannel::Connection {
  explicit Connection(const std::optional<TlsClientSettings>& settings) {
    if (settings) {
      context = MakeClientContext(*settings);
    }
  }

  asio::io_context io;
  // The socket connects bare; with TLS it then moves into the session.
  tcp::socket plain{io};
  std::unique_ptr<asio::ssl::context> context;
  std::optional<TlsSocket> tls;
  Bytes first_read;

  tcp::socket& socket() { return tls ? tls->Socket() : plain; }

  // Reads and writes without blocking; would_block when the socket must be waited for.
  template <typename Buffers>
  std::size_t ReadSome(const Buffers& buffers, error_code& ec) {
    return tls ? tls->read_some(buffers, ec) : plain.read_some(buffers, ec);
  }
  template <typename Buffers>
  std::size_t WriteSome(const Buffers& buffers, error_code& ec) {
    return tls ? tls->write_some(buffers, ec) : plain.write_some(buffers, ec);
  }
  // What to wait for after would_block: TLS may need to write while reading, and the other
  // way round.
  tcp::socket::wait_type Awaited(tcp::socket::wait_type direction) const {
    if (!tls) {
      return direction;
    }
    return tls->WantsWrite() ? tcp::socket::wait_write : tcp::socket::wait_read;
  }

  // Runs the pending operation until `done` or the deadline. On time-out the socket's
  // operations are cancelled and drained; returns false.
  bool Run(const bool& done, Clock::time_point deadline) {
    io.restart();
    io.run_until(deadline);
    if (done) {
      return true;
    }
    error_code ignored;
    socket().close(ignored);
    io.restart();
    io.run();
    return false;
  }

  // Waits until the socket is ready for `what` or the deadline passes; false on time-out,
  // and the socket is closed then. A poll of its own: one system call, where the loop would
  // take three on every wait for an answer.
  bool WaitFor(tcp::socket::wait_type what, Clock::time_point deadline) {
    pollfd ready{socket().native_handle(),
                 static_cast<short>(what == tcp::socket::wait_write ? POLLOUT : POLLIN), 0};
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
      if (left.count() > 0) {
        const timespec bound{static_cast<time_t>(left.count() / 1'000'000'000),
                             static_cast<long>(left.count() % 1'000'000'000)};
        const int result = ::ppoll(&ready, 1, &bound, nullptr);
        if (result < 0 && errno == EINTR) {
          continue;
        }
        if (result != 0) {
          return true;  // ready, or an error the next read or write reports
        }
      }
      error_code ignored;
      socket().close(ignored);
      return false;
    }
  }

  // True when the kept connection can carry a request: no end of stream, no error and no
  // stray bytes waiting on it. A server that closed an idle connection is seen here, before
  // anything of the next request is sent.
  bool Usable() {
    if (!socket().is_open()) {
      return false;
    }
    if (tls && tls->HasPending()) {
      return false;
    }
    std::uint8_t probe = 0;
    const ssize_t got = ::recv(socket().native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
};

TcpClientChannel::TcpClientChannel() = default;
TcpClientChannel::~TcpClientChannel() = default;

void TcpClientChannel::SetHost(std::string host) {
  if (host != host_) {
    Disconnect();
    host_ = std::move(host);
  }
}

void TcpClientChannel::SetPort(std::uint16_t port) {
  if (port != port_) {
    Disconnect();
    port_ = port;
  }
}

std::chrono::milliseconds TcpClientChannel::EffectiveTimeout() const {
  return read_timeout_.count() > 0 ? read_timeout_ : kDefaultTimeout;
}

void TcpClientChannel::SetTls(std::optional<TlsClientSettings> tls) {
  if (tls != tls_) {
    Disconnect();
    tls_ = std::move(tls);
  }
}

void TcpClientChannel::Disconnect() {
  connection_.reset();
}

std::string TcpClientChannel::Target() const {
  return HostPortText(host_, port_);
}

Bytes TcpClientChannel::Exchange(std::span<const std::uint8_t> request) {
  const Limits& limits = GetLimits();
  if (request.size() > limits.max_message_size ||
      request.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw ProtocolError("the request of " + std::to_string(request.size()) +
                        " bytes exceeds the limit of " + std::to_string(limits.max_message_size) +
                        " bytes");
  }
  const auto timeout = EffectiveTimeout();
  const auto deadline = Clock::now() + timeout;
  const std::string target = Target();
  auto no_answer = [&] {
    return TimeoutError("no answer from " + target + " within " + DurationText(timeout));
  };

  auto connect = [&] {
    connection_ = std::make_unique<Connection>(tls_);
    Connection& c = *connection_;
    error_code ec;
    bool done = false;
    tcp::resolver resolver(c.io);
    tcp::resolver::results_type endpoints;
    const auto address = asio::ip::make_address(host_, ec);
    if (!ec) {
      endpoints = tcp::resolver::results_type::create(tcp::endpoint(address, port_), host_,
                                                      std::to_string(port_));
    } else {
      resolver.async_resolve(host_, std::to_string(port_),
                             [&](const error_code& e, tcp::resolver::results_type r) {
                               ec = e;
                               endpoints = std::move(r);
                               done = true;
                             });
      c.io.restart();
      c.io.run_until(deadline);
      if (!done) {
        resolver.cancel();
        c.io.restart();
        c.io.run();
        throw no_answer();
      }
      if (ec) {
        throw TransportError("cannot find the server " + host_ + ": " + ec.message());
      }
    }
    done = false;
    asio::async_connect(c.plain, endpoints, [&](const error_code& e, const tcp::endpoint&) {
      ec = e;
      done = true;
    });
    if (!c.Run(done, deadline)) {
      throw no_answer();
    }
    if (ec) {
      if (ec == asio::error::connection_refused) {
        throw TransportError("connection refused by " + target);
      }
      throw TransportError("cannot connect to " + target + ": " + ec.message());
    }
    c.plain.set_option(tcp::no_delay(true), ec);
    c.plain.non_blocking(true, ec);
    if (c.context) {
      c.tls.emplace(std::move(c.plain), *c.context, TlsSocket::Role::kClient);
      SSL* ssl = c.tls->native_handle();
      PrepareClientConnection(ssl, host_, *tls_);
      for (c.tls->Handshake(ec); ec == asio::error::would_block; c.tls->Handshake(ec)) {
        if (!c.WaitFor(c.Awaited(tcp::socket::wait_read), deadline)) {
          throw no_answer();
        }
      }
      if (ec) {
        const long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK) {
          throw TlsError(CertificateProblemText(verified, host_));
        }
        throw TlsError(HandshakeFailedText(
            target, ec == asio::error::eof ? "the server closed the connection" : ec.message()));
      }
      CheckPinnedKey(ssl, *tls_);
    }
  };

  const auto header = FrameHeader(static_cast<std::uint32_t>(request.size()));
  // Sends the frame; false when it failed before a single byte left, which is the only
  // case in which the request certainly did not reach the server. The socket is
  // non-blocking: the loop only runs when the socket has to be waited for.
  auto send = [&](bool may_retry) {
    Connection& c = *connection_;
    std::size_t sent = 0;
    const std::size_t total = header.size() + request.size();
    while (sent < total) {
      const std::size_t from_header = std::min(sent, header.size());
      const std::array<asio::const_buffer, 2> rest = {
          asio::buffer(header.data() + from_header, header.size() - from_header),
          asio::buffer(request.data() + (sent - from_header),
                       request.size() - (sent - from_header))};
      error_code ec;
      sent += c.WriteSome(rest, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        if (!c.WaitFor(c.Awaited(tcp::socket::wait_write), deadline)) {
          throw no_answer();
        }
      } else if (ec) {
        if (sent == 0 && may_retry) {
          Disconnect();
          return false;
        }
        throw TransportError("the connection to " + target +
                             " was lost while sending the request: " + ec.message());
      }
    }
    return true;
  };

  // Any failure leaves the connection in an unknown state: the next call starts afresh.
  try {
    const bool reused = connection_ && connection_->Usable();
    if (!reused) {
      connect();
    }
    if (!send(reused)) {
      connect();
      send(false);
    }

    Connection& c = *connection_;
    // Reads at least `minimum` bytes into [data, data + capacity).
    auto read = [&](std::uint8_t* data, std::size_t capacity, std::size_t minimum, bool first) {
      std::size_t got = 0;
      while (got < minimum) {
        error_code ec;
        got += c.ReadSome(asio::buffer(data + got, capacity - got), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
          if (!c.WaitFor(c.Awaited(tcp::socket::wait_read), deadline)) {
            throw no_answer();
          }
        } else if (ec) {
          // The request has gone out: whether the server ran it is unknown, so the call is
          // not repeated here.
          throw TransportError(
              "the connection to " + target + " was lost " +
              (first && got == 0 ? "before the answer arrived" : "while reading the answer") +
              " (" + ec.message() + "); the call may or may not have run");
        }
      }
      return got;
    };
    // The first read takes the header and, for most answers, the whole payload with it.
    Bytes& in = c.first_read;
    in.resize(kFirstChunk);
    const std::size_t got = read(in.data(), in.size(), kFrameHeaderSize, true);
    if (std::equal(kTlsRequiredFrame.begin(), kTlsRequiredFrame.end(), in.begin())) {
      throw TlsError(TlsRequiredText(target));
    }
    const auto length =
        FrameLength(std::span<const std::uint8_t, kFrameHeaderSize>(in.data(), kFrameHeaderSize));
    if (!length) {
      throw ProtocolError("the answer from " + target + " is not a frame of this protocol");
    }
    if (*length > limits.max_message_size) {
      throw ProtocolError("the answer from " + target + " announces " + std::to_string(*length) +
                          " bytes, more than the limit of " +
                          std::to_string(limits.max_message_size) + " bytes");
    }
    if (got > kFrameHeaderSize + *length) {
      throw ProtocolError("the server at " + target + " sent more than the answer");
    }
    Bytes answer(in.begin() + kFrameHeaderSize, in.begin() + static_cast<std::ptrdiff_t>(got));
    // The rest grows only as fast as bytes arrive.
    while (answer.size() < *length) {
      const std::size_t have = answer.size();
      const std::size_t want = std::min<std::size_t>(*length, std::max(kFirstChunk, have * 2));
      answer.resize(want);
      read(answer.data() + have, want - have, want - have, false);
    }
    return answer;
  } catch (...) {
    Disconnect();
    throw;
  }
}

}  // namespace tovra::remoting
