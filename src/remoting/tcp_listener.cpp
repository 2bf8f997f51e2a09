// The TCP listener's connections: frames of this protocol in, frames out; with TLS, inside a
// TLS stream.

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <mutex>

#include "remoting/log.h"
#include "remoting/server_internal.h"
#include "remoting/tls_socket.h"

namespace tovra::remoting::detail {

namespace {

// The body buffer grows only as fast as bytes arrive, from this size on, so that a header
// that announces a huge frame does not make the server reserve it up front.
constexpr std::size_t kFirstChunk = 64 * 1024;

// How long a client without TLS on the TLS listener may take to read the refusal and close.
constexpr std::chrono::seconds kRefusalLinger{2};

// Is this the start of a TLS handshake record (content type 22, version 3.x)?
bool LooksLikeTls(const Bytes& in) {
  return in.size() >= 2 && in[0] == kTlsHandshakeRecord && in[1] == 3;
}

// One TCP connection: frames in, frames out, one request at a time. With TLS the frames
// travel inside a TlsSocket, which any thread can drive as it does a bare socket, so both
// take the same way through here.
template <bool kTls>
class TcpConnection : public Connection, public std::enable_shared_from_this<TcpConnection<kTls>> {
  using Stream = std::conditional_t<kTls, TlsSocket, tcp::socket>;
  using std::enable_shared_from_this<TcpConnection<kTls>>::shared_from_this;

 public:
  TcpConnection(tcp::socket socket, ServerCore& core)
      : stream_(MakeStream(std::move(socket), core)), idle_(Socket().get_executor()), core_(core) {
    error_code ec;
    origin_ = OriginOf(Socket().remote_endpoint(ec));
    Socket().set_option(tcp::no_delay(true), ec);
    // Writes from a worker must never block it (see Answer).
    Socket().non_blocking(true, ec);
  }

  void Start() override {
    Touch();
    WatchIdle(core_.options.limits.idle_timeout);
    if constexpr (kTls) {
      Greet();
    } else {
      ReadHeader();
    }
  }

  void Shutdown() override {
    // A worker lingering for this client's next frame holds the lock; ending the stream
    // first wakes it, instead of waiting out its linger.
    ::shutdown(Socket().native_handle(), SHUT_RDWR);
    std::lock_guard lock(mutex_);
    error_code ignored;
    idle_.cancel();
    Socket().close(ignored);
  }

 private:
  static Stream MakeStream(tcp::socket socket, ServerCore& core) {
    if constexpr (kTls) {
      return Stream(std::move(socket), *core.tls, TlsSocket::Role::kServer);
    } else {
      return socket;
    }
  }

  tcp::socket& Socket() {
    if constexpr (kTls) {
      return stream_.Socket();
    } else {
      return stream_;
    }
  }

  // TLS only: a client that opens with a handshake gets one; a client that sends frames in
  // the clear gets kTlsRequiredFrame, so that it can tell its user what is wrong.
  void Greet() {
    SniffTls(
        Socket(), core_.options.limits.idle_timeout,
        [self = shared_from_this()](const error_code& ec, bool tls) {
          if (ec) {
            self->End();
            return;
          }
          if (!tls) {
            Log(LogLevel::kWarning, "refused a TCP connection without TLS from " +
                                        self->origin_.peer + ": this listener speaks TLS only");
            self->idle_.cancel();
            RefuseWithoutTls(self, self->Socket(), asio::buffer(kTlsRequiredFrame), kRefusalLinger);
            return;
          }
          if constexpr (kTls) {
            self->stream_.async_handshake([self](const error_code& e) {
              if (e) {
                if (e != asio::error::operation_aborted) {
                  self->Drop("the TLS handshake failed: " + e.message());
                }
                self->End();
                return;
              }
              self->Touch();
              self->ReadHeader();
            });
          }
        });
  }

  // Activity only moves a time stamp; one timer per connection checks it, so that a busy
  // connection does not re-arm a timer on every frame.
  void Touch() { quiet_since_ = Clock::now().time_since_epoch().count(); }

  void WatchIdle(Clock::duration after) {
    idle_.expires_after(after);
    idle_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (ec) {
        return;
      }
      const auto limit = self->core_.options.limits.idle_timeout;
      const auto quiet = Clock::now() - Clock::time_point(Clock::duration(self->quiet_since_));
      if (self->busy_ || quiet < limit) {
        self->WatchIdle(self->busy_ ? Clock::duration(limit) : limit - quiet);
        return;
      }
      Log(LogLevel::kDebug, "closed the idle TCP connection of " + self->origin_.peer);
      std::lock_guard lock(self->mutex_);
      error_code ignored;
      self->Socket().close(ignored);
    });
  }

  void Drop(const std::string& why) {
    Log(LogLevel::kWarning, "dropped the TCP connection of " + origin_.peer + ": " + why);
    error_code ignored;
    idle_.cancel();
    Socket().close(ignored);
  }

  void End() { idle_.cancel(); }

  // Reads until a frame header is in `in_`; a small frame usually arrives whole with it.
  void ReadHeader() {
    if (in_length_ >= kFrameHeaderSize) {
      OnHeader();
      return;
    }
    if (in_.size() < kFirstRead) {
      in_.resize(kFirstRead);
    }
    stream_.async_read_some(asio::buffer(in_.data() + in_length_, in_.size() - in_length_),
                            [self = shared_from_this()](const error_code& ec, std::size_t got) {
                              if (ec) {
                                // A clean close between frames is the normal end of a connection.
                                if (self->in_length_ != 0 && ec != asio::error::operation_aborted) {
                                  self->Drop("the connection ended inside a frame header");
                                }
                                self->End();
                                return;
                              }
                              self->Touch();
                              self->in_length_ += got;
                              self->ReadHeader();
                            });
  }

  void OnHeader() {
    const auto length =
        FrameLength(std::span<const std::uint8_t, kFrameHeaderSize>(in_.data(), kFrameHeaderSize));
    if (!length) {
      if (!kTls && LooksLikeTls(in_)) {
        Drop(
            "the client speaks TLS, but this listener does not (start the server with "
            "--tls-cert and --tls-key for TLS)");
      } else {
        Drop("the bytes received are not a frame of this protocol");
      }
      return;
    }
    if (*length > core_.options.limits.max_message_size) {
      Drop("a frame of " + std::to_string(*length) + " bytes exceeds the limit of " +
           std::to_string(core_.options.limits.max_message_size) + " bytes");
      return;
    }
    length_ = *length;
    // Whatever came with the header belongs to this frame, up to its length; bytes beyond
    // it are the start of the next one and stay in `in_`.
    const std::size_t take = std::min<std::size_t>(in_length_ - kFrameHeaderSize, length_);
    const auto from = in_.begin() + static_cast<std::ptrdiff_t>(kFrameHeaderSize);
    body_.assign(from, from + static_cast<std::ptrdiff_t>(take));
    std::copy(from + static_cast<std::ptrdiff_t>(take),
              in_.begin() + static_cast<std::ptrdiff_t>(in_length_), in_.begin());
    in_length_ -= kFrameHeaderSize + take;
    ReadBody();
  }

  // The body grows only as fast as bytes arrive (see kFirstChunk).
  void ReadBody() {
    if (body_.size() == length_) {
      Dispatch();
      return;
    }
    const std::size_t have = body_.size();
    const std::size_t want = std::min<std::size_t>(length_, std::max(kFirstChunk, have * 2));
    body_.resize(want);
    asio::async_read(stream_, asio::buffer(body_.data() + have, want - have),
                     [self = shared_from_this()](const error_code& ec, std::size_t) {
                       if (ec) {
                         if (ec != asio::error::operation_aborted) {
                           self->Drop("the connection ended inside a frame");
                         }
                         self->End();
                         return;
                       }
                       self->Touch();
                       self->ReadBody();
                     });
  }

  void Dispatch() {
    busy_ = true;  // a connection waiting for its answer is not idle
    core_.pool.Post([self = shared_from_this(), request = std::move(body_)] {
      if (auto now = self->Handle(request)) {
        self->Answer(std::move(*now), true);
      }
    });
  }

  // The answer when the handler gave it at once; a deferred one arrives through Answer from
  // the thread that made it.
  std::optional<std::optional<Bytes>> Handle(std::span<const std::uint8_t> request) {
    return core_.Handle(request, origin_, [self = shared_from_this()](std::optional<Bytes> answer) {
      self->Answer(std::move(answer), false);
    });
  }

  // On the thread that has the answer. A small answer goes out from here at once, without
  // waiting for the loop to wake up; whatever the socket does not take now is left to the
  // loop. Only a worker of the pool (`on_worker`) goes on to serve the next frame itself.
  void Answer(std::optional<Bytes> answer, bool on_worker) {
    while (true) {
      std::size_t written = 0;
      bool failed = !answer || answer->size() > UINT32_MAX;
      if (!failed) {
        answer_ = std::move(*answer);
        answer_header_ = FrameHeader(static_cast<std::uint32_t>(answer_.size()));
        std::unique_lock lock(mutex_);  // against Shutdown on the loop
        if (Socket().is_open()) {
          error_code ec;
          written = asio::write(stream_, Frame(0), ec);
          failed = ec && ec != asio::error::would_block;
          // (Bytes of a next frame already received are left to the loop.)
          if (!failed && written == answer_header_.size() + answer_.size() && in_length_ == 0) {
            // The common case: the whole answer went out.
            ReleaseAnswer();
            Touch();
            // A client that calls again soon is served right here while no other work
            // waits, which spares two thread switches per call.
            if (on_worker) {
              if (auto next = NextFrameSoon()) {
                lock.unlock();
                auto now = Handle(*next);
                if (!now) {
                  return;  // answered later, by the thread that does the work
                }
                answer = std::move(*now);
                continue;
              }
            }
            if (in_length_ != 0) {
              // Part of a frame came meanwhile: the loop takes it from here.
              lock.unlock();
              asio::post(Socket().get_executor(), [self = shared_from_this()] {
                self->busy_ = false;
                self->ReadHeader();
              });
              return;
            }
            // Waiting for the next request starts here too, which spares the loop a
            // wake-up on every call.
            busy_ = false;
            ReadHeader();
            return;
          }
        }
      }
      asio::post(Socket().get_executor(),
                 [self = shared_from_this(), written, failed, unreadable = !answer] {
                   if (unreadable) {
                     self->Drop("the request could not be read");
                   } else if (failed) {
                     self->Drop("the answer could not be sent");
                   } else {
                     self->FinishAnswer(written);
                   }
                 });
      return;
    }
  }

  // On the worker, under mutex_: waits a moment for the client's next frame and returns it
  // when it came whole and sound. Anything else stays in `in_` for the loop to deal with.
  std::optional<Bytes> NextFrameSoon() {
    // (With TLS a frame may wait, decrypted, inside the session rather than the socket.)
    bool pending = false;
    if constexpr (kTls) {
      pending = stream_.HasPending();
    }
    if (!pending) {
      // Lingering is waiting for the frame or for the first job that needs this thread,
      // whichever comes first.
      if (!core_.pool.BeginLinger()) {
        return std::nullopt;
      }
      pollfd ready[2] = {{Socket().native_handle(), POLLIN, 0},
                         {core_.pool.JobsWaitingFd(), POLLIN, 0}};
      const timespec linger{kLinger.count() / 1'000'000'000, kLinger.count() % 1'000'000'000};
      const int result = ::ppoll(ready, 2, &linger, nullptr);
      core_.pool.EndLinger();
      if (result <= 0 || ready[1].revents != 0 || ready[0].revents == 0) {
        return std::nullopt;  // the loop takes the connection back
      }
    }
    if (in_.size() < kFirstRead) {
      in_.resize(kFirstRead);
    }
    error_code ec;
    in_length_ += stream_.read_some(asio::buffer(in_.data(), in_.size()), ec);
    if (ec || in_length_ < kFrameHeaderSize) {
      return std::nullopt;
    }
    const auto length =
        FrameLength(std::span<const std::uint8_t, kFrameHeaderSize>(in_.data(), kFrameHeaderSize));
    if (!length || *length > core_.options.limits.max_message_size ||
        in_length_ != kFrameHeaderSize + *length) {
      return std::nullopt;
    }
    Bytes frame(in_.begin() + static_cast<std::ptrdiff_t>(kFrameHeaderSize),
                in_.begin() + static_cast<std::ptrdiff_t>(in_length_));
    in_length_ = 0;
    Touch();
    return frame;
  }

  // A connection keeps the buffer of its last answer for the next one, unless it is large:
  // an idle connection must not hold on to the memory of the largest answer it ever sent.
  void ReleaseAnswer() {
    if (answer_.capacity() > kKeptAnswerCapacity) {
      Bytes().swap(answer_);
    } else {
      answer_.clear();
    }
  }

  std::array<asio::const_buffer, 2> Frame(std::size_t skip) const {
    const std::size_t from_header = std::min(skip, answer_header_.size());
    return {
        asio::buffer(answer_header_.data() + from_header, answer_header_.size() - from_header),
        asio::buffer(answer_.data() + (skip - from_header), answer_.size() - (skip - from_header))};
  }

  // On the loop: the rest of an answer the socket did not take at once.
  void FinishAnswer(std::size_t written) {
    asio::async_write(
        stream_, Frame(written),
        [self = shared_from_this()](const error_code& ec, std::size_t) { self->Answered(ec); });
  }

  // On the loop, once the answer is out: on to the next frame.
  void Answered(const error_code& ec) {
    ReleaseAnswer();
    Touch();
    busy_ = false;
    if (!ec) {
      ReadHeader();
    } else {
      End();
    }
  }

  static constexpr std::size_t kFirstRead = 8 * 1024;
  static constexpr std::size_t kKeptAnswerCapacity = 64 * 1024;
  // Long enough for a client that calls back to back (a short timer made every round trip
  // about twice as slow on a virtual machine whose idle CPUs poll before they halt); a job
  // that needs the thread ends the wait at once (see NextFrameSoon).
  static constexpr std::chrono::nanoseconds kLinger = std::chrono::milliseconds(10);

  Stream stream_;
  asio::steady_timer idle_;
  ServerCore& core_;
  RequestOrigin origin_;
  Bytes in_;  // received, not yet taken into a frame
  std::size_t in_length_ = 0;
  std::uint32_t length_ = 0;
  Bytes body_;
  std::array<std::uint8_t, kFrameHeaderSize> answer_header_{};
  Bytes answer_;
  std::atomic<bool> busy_{false};  // a worker has the request
  std::atomic<Clock::rep> quiet_since_{0};
  std::mutex mutex_;  // the worker's write against Shutdown
};

}  // namespace

std::shared_ptr<Connection> TcpListener::Open(tcp::socket socket) {
  if (core_.tls) {
    return std::make_shared<TcpConnection<true>>(std::move(socket), core_);
  }
  return std::make_shared<TcpConnection<false>>(std::move(socket), core_);
}

}  // namespace tovra::remoting::detail
