/*
 * Runs the server's side of the transport: one thread drives the asio loop that owns every
 * listener, socket and timer, and a worker pool runs the handler. A stream listener accepts
 * connections in a loop and gives each one to its subclass; ServerCore keeps weak pointers to them
 * so that Stop can shut them down. SniffTls and RefuseWithoutTls let a TLS listener peek at a
 * client's first byte and turn away a plain client. Handle returns an answer given at once and
 * forwards one given later.
 */
#include "remoting/server.h"

#include <sys/socket.h>

#include <array>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <mutex>
#include <thread>

#include "remoting/errors.h"
#include "remoting/log.h"
#include "remoting/server_internal.h"

namespace tovra::remoting {

namespace detail {

void ServerCore::Track(const std::shared_ptr<Connection>& connection) {
  // Expired entries are pruned whenever a connection is added, so the list grows only with live
  // connections.
  std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
  connections.push_back(connection);
}

std::optional<std::optional<Bytes>> ServerCore::Handle(std::span<const std::uint8_t> request,
                                                       const RequestOrigin& origin,
                                                       Reply later) const {
  // The handler answers at once or later from another thread; the state says which.
  struct Pending {
    std::mutex mutex;
    bool returned = false;
    bool answered = false;
    std::optional<Bytes> answer;
    Reply later;
  };
  // This state is shared with the reply callback, which can outlive this call. `returned` marks
  // that the handler call has ended, and `answered` marks that a reply has arrived.
  auto pending = std::make_shared<Pending>();
  pending->later = std::move(later);
  // The first reply wins and later ones are dropped. Before the handler returns, the answer is
  // stored for this call to return; after that, it goes to `later`, which is called with the lock
  // released.
  Reply reply = [pending](std::optional<Bytes> answer) {
    std::unique_lock lock(pending->mutex);
    if (pending->answered) {
      return;
    }
    pending->answered = true;
    if (!pending->returned) {
      pending->answer = std::move(answer);
      return;
    }
    Reply deferred = std::move(pending->later);
    lock.unlock();
    deferred(std::move(answer));
  };
  try {
    handler(request, origin, reply);
  } catch (const std::exception& e) {
    Log(LogLevel::kError, "the handler failed on a request from " + origin.peer + ": " + e.what());
    // A throwing handler counts as answered with no bytes; if it had already replied, this reply
    // is ignored.
    reply(std::nullopt);
  } catch (...) {
    Log(LogLevel::kError, "the handler failed on a request from " + origin.peer);
    reply(std::nullopt);
  }
  // A reply racing on another thread lands either before `returned` is set, and is returned here,
  // or after it, and goes to `later`. An outer nullopt means the answer comes later; an inner
  // nullopt means no answer bytes.
  std::lock_guard lock(pending->mutex);
  pending->returned = true;
  if (pending->answered) {
    return std::optional<std::optional<Bytes>>(std::move(pending->answer));
  }
  return std::nullopt;
}

namespace {

// The wait of SniffTls with its bound.
struct Sniff : std::enable_shared_from_this<Sniff> {
  Sniff(tcp::socket& s, std::function<void(const error_code&, bool)> h)
      : socket(s), timer(s.get_executor()), handler(std::move(h)) {}

  void Wait() {
    // The Sniff stays alive through this handler's shared pointer; the timer holds only a weak
    // one.
    socket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& ec) {
      if (ec) {
        self->Done(ec, false);
        return;
      }
      std::uint8_t first = 0;
      // MSG_PEEK leaves the byte in the socket for what reads next, and MSG_DONTWAIT keeps a
      // spurious readiness from blocking the loop.
      const ssize_t got = ::recv(self->socket.native_handle(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        self->Wait();
        return;
      }
      // Zero means the client closed without sending anything, and it is reported as eof; a
      // negative count reports errno.
      if (got <= 0) {
        self->Done(got == 0 ? error_code(asio::error::eof)
                            : error_code(errno, asio::error::get_system_category()),
                   false);
        return;
      }
      self->Done(error_code(), first == kTlsHandshakeRecord);
    });
  }

  // Cancelling makes the timer's wait end with an error, so its closing branch does not run once
  // the answer is known.
  void Done(const error_code& ec, bool tls) {
    timer.cancel();
    handler(ec, tls);
  }

  tcp::socket& socket;
  asio::steady_timer timer;
  std::function<void(const error_code&, bool)> handler;
};

}  // namespace

void SniffTls(tcp::socket& socket, std::chrono::milliseconds bound,
              std::function<void(const error_code&, bool)> handler) {
  auto sniff = std::make_shared<Sniff>(socket, std::move(handler));
  sniff->timer.expires_after(bound);
  // On expiry the socket is closed, which ends the pending wait with operation_aborted and so
  // reaches Done.
  sniff->timer.async_wait([weak = std::weak_ptr<Sniff>(sniff)](const error_code& ec) {
    if (auto self = weak.lock(); self && !ec) {
      error_code ignored;
      self->socket.close(ignored);  // the wait ends with operation_aborted
    }
  });
  sniff->Wait();
}

namespace {

struct Refusal : std::enable_shared_from_this<Refusal> {
  Refusal(std::shared_ptr<void> k, tcp::socket& s)
      : keep(std::move(k)), socket(s), timer(s.get_executor()) {}

  // Reads into scratch and discards the data until an error, which includes the client's close and
  // a close by End.
  void Drain() {
    socket.async_read_some(asio::buffer(scratch),
                           [self = shared_from_this()](const error_code& ec, std::size_t) {
                             if (ec) {
                               self->End();
                               return;
                             }
                             self->Drain();
                           });
  }

  void End() {
    error_code ignored;
    timer.cancel();
    socket.close(ignored);
  }

  std::shared_ptr<void> keep;
  tcp::socket& socket;
  asio::steady_timer timer;
  std::array<std::uint8_t, 4096> scratch{};
};

}  // namespace

// `reply` must stay valid until the write completes, because async_write keeps only a view of it.
void RefuseWithoutTls(std::shared_ptr<void> keep, tcp::socket& socket, asio::const_buffer reply,
                      std::chrono::milliseconds bound) {
  auto refusal = std::make_shared<Refusal>(std::move(keep), socket);
  asio::async_write(socket, reply, [refusal, bound](const error_code& ec, std::size_t) {
    if (ec) {
      refusal->End();
      return;
    }
    error_code ignored;
    // Ends the sending side after the reply, so the client sees the answer finish while the
    // reading side stays open to drain.
    refusal->socket.shutdown(tcp::socket::shutdown_send, ignored);
    refusal->timer.expires_after(bound);
    // Only a real expiry closes the socket; a wait that End cancelled does nothing.
    refusal->timer.async_wait([refusal](const error_code& e) {
      if (!e) {
        refusal->End();
      }
    });
    refusal->Drain();
  });
}

StreamListener::StreamListener(ServerCore& core, const asio::ip::address& address,
                               std::uint16_t port, const char* what)
    : core_(core), acceptor_(core.io) {
  const tcp::endpoint endpoint(address, port);
  error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec)
    acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec)
    acceptor_.bind(endpoint, ec);
  if (!ec)
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    throw TransportError(std::string("the ") + what + " listener cannot use " +
                         HostPortText(core_.options.address, port) + ": " + ec.message());
  }
  // Read back from the socket, so a requested port 0 reports the port the system chose.
  port_ = acceptor_.local_endpoint().port();
}

void StreamListener::Start() {
  Accept();
}

void StreamListener::Close() {
  error_code ignored;
  acceptor_.close(ignored);
}

void StreamListener::Accept() {
  acceptor_.async_accept([this](const error_code& ec, tcp::socket socket) {
    // Close ends the loop: the pending accept finishes with operation_aborted, or the acceptor is
    // found closed.
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) {
      return;
    }
    if (!ec) {
      auto connection = Open(std::move(socket));
      // Tracked before it starts, so Stop can reach it from then on.
      core_.Track(connection);
      connection->Start();
    } else {
      // Out of descriptors and the like: keep listening, the condition may pass.
      Log(LogLevel::kWarning, "accepting a connection failed: " + ec.message());
    }
    Accept();
  });
}

}  // namespace detail

struct RemotingServer::Impl {
  Impl(ServerOptions options, DeferringRequestHandler handler)
      : core(std::move(options), std::move(handler)) {}

  // Declared first so that it is destroyed last: the listeners' sockets belong to its loop.
  detail::ServerCore core;
  std::optional<detail::TcpListener> tcp;
  std::optional<detail::HttpListener> http;
  std::optional<detail::UdpListener> udp;
  std::thread loop;
  bool started = false;
  bool stopped = false;
};

RemotingServer::RemotingServer(ServerOptions options, DeferringRequestHandler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

// Adapts a plain handler: the origin is ignored and the answer is given at once.
RemotingServer::RemotingServer(ServerOptions options, RequestHandler handler)
    : RemotingServer(std::move(options),
                     [handler = std::move(handler)](std::span<const std::uint8_t> request,
                                                    const RequestOrigin&,
                                                    Reply reply) { reply(handler(request)); }) {}

RemotingServer::~RemotingServer() {
  Stop();
}

void RemotingServer::Start() {
  Impl& s = *impl_;
  // `started` is set only at the end, so after a throw it stays false and Stop does nothing.
  if (s.started) {
    return;
  }
  const ServerOptions& options = s.core.options;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(options.address, ec);
  if (ec) {
    throw TransportError("the listen address " + options.address + " is not an IP address");
  }
  // The TLS context is built only when a stream listener will use it, since UDP never does.
  if (options.tls && (options.tcp_port || options.http_port)) {
    s.core.tls = MakeServerContext(*options.tls);
  }
  // Every listener is bound before any starts, so that a port in use leaves nothing running.
  if (options.tcp_port) {
    s.tcp.emplace(s.core, address, *options.tcp_port);
  }
  if (options.http_port) {
    s.http.emplace(s.core, address, *options.http_port);
  }
  if (options.udp_port) {
    s.udp.emplace(s.core, address, *options.udp_port);
  }

  if (s.tcp)
    s.tcp->Start();
  if (s.http)
    s.http->Start();
  if (s.udp)
    s.udp->Start();
  s.core.pool.Start(options.worker_threads);
  // The work guard keeps run() from returning while nothing is pending, so the loop lasts until
  // io.stop().
  s.loop = std::thread([&s] {
    auto guard = boost::asio::make_work_guard(s.core.io);
    s.core.io.run();
  });
  s.started = true;
}

void RemotingServer::Stop() {
  Impl& s = *impl_;
  if (!s.started || s.stopped) {
    return;
  }
  s.stopped = true;
  // Close the listeners and every connection on the loop, then stop it; what is left of the
  // connections goes when the pending handlers are destroyed with the loop.
  boost::asio::post(s.core.io, [&s] {
    if (s.tcp)
      s.tcp->Close();
    if (s.http)
      s.http->Close();
    if (s.udp)
      s.udp->Close();
    for (const auto& weak : s.core.connections) {
      if (auto connection = weak.lock()) {
        connection->Shutdown();
      }
    }
    s.core.io.stop();
  });
  s.loop.join();
  s.core.pool.Stop();
}

std::uint16_t RemotingServer::TcpPort() const {
  return impl_->tcp ? impl_->tcp->Port() : 0;
}
std::uint16_t RemotingServer::UdpPort() const {
  return impl_->udp ? impl_->udp->Port() : 0;
}
std::uint16_t RemotingServer::HttpPort() const {
  return impl_->http ? impl_->http->Port() : 0;
}

}  // namespace tovra::remoting
