// Round trip of a small call on loopback through our channels and listeners, side by side
// with the same bytes through bare Asio (TCP), bare Asio with TLS (TLS-TCP) and bare libcurl +
// Beast (HTTP); and 50 TCP clients calling at once.
//
//   transport_bench --benchmark_min_time=2

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "remoting/http_channel.h"
#include "remoting/server.h"
#include "remoting/tcp_channel.h"
#include "remoting/tls_certificate.h"
#include "remoting/transport_util.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using tovra::remoting::Bytes;

// Measures a small call's round trip on loopback through the remoting channels and listeners, and
// pairs each with a bare counterpart (Asio echo, Asio TLS echo, libcurl against a Beast handler).
// Crossed pairs, such as our client against a bare echo or a bare client against our listener,
// split the cost between the client side and the server side. The single-connection echoes read a
// frame header, size the body from FrameLength, write both back, and stop only when the client
// closes, so every benchmark closes its client before its echo object is destroyed. The TLS cases
// share one self-signed certificate made on first use, and RunClients measures throughput and
// latency for many clients on either server.
constexpr std::size_t kSmallCall = 200;  // about the size of a sealed KeepAlive call

// Every call sends the same kSmallCall bytes of 0x5a, so each case moves identical payloads.
Bytes SmallCall() {
  return Bytes(kSmallCall, 0x5a);
}

void BM_TcpChannel(benchmark::State& state) {
  tovra::remoting::ServerOptions options;
  options.address = "127.0.0.1";
  // Port 0 lets the listener take any free port; the port actually used is read back from
  // TcpPort() after Start.
  options.tcp_port = 0;
  options.worker_threads = 2;
  // The handler echoes the request unchanged, so only transport and dispatch are measured.
  tovra::remoting::RemotingServer server(options, [](std::span<const std::uint8_t> request) {
    return std::optional<Bytes>(Bytes(request.begin(), request.end()));
  });
  server.Start();
  tovra::remoting::TcpClientChannel channel;
  channel.SetHost("127.0.0.1");
  channel.SetPort(server.TcpPort());
  const Bytes request = SmallCall();
  for (auto _ : state) {
    // DoNotOptimize keeps the answer live so the call is not dropped as unused.
    benchmark::DoNotOptimize(channel.Exchange(request));
  }
}
// UseRealTime reports wall time, since most of a round trip is spent waiting on other threads.
BENCHMARK(BM_TcpChannel)->UseRealTime();

// The plainest Asio echo of the same frames: one thread, one connection, no worker hand-off.
class BareAsioEcho {
 public:
  // The acceptor binds in the constructor, so Port() is valid before any client connects; the
  // thread then blocks in accept for the single connection it serves.
  BareAsioEcho() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      tcp::socket socket = acceptor_.accept();
      socket.set_option(tcp::no_delay(true));
      std::array<std::uint8_t, tovra::remoting::kFrameHeaderSize> header{};
      Bytes body;
      boost::system::error_code ec;
      // A read that fails or ends at EOF returns fewer bytes than a full header, which ends the
      // loop and the thread.
      while (asio::read(socket, asio::buffer(header), ec) == header.size()) {
        // The body is sized to the length carried in the header just read.
        body.resize(*tovra::remoting::FrameLength(header));
        asio::read(socket, asio::buffer(body), ec);
        const std::array<asio::const_buffer, 2> frame = {asio::buffer(header), asio::buffer(body)};
        asio::write(socket, frame, ec);
      }
    });
  }
  // join blocks until the connected client closes its socket, and it runs before the members the
  // thread uses are destroyed.
  ~BareAsioEcho() { thread_.join(); }  // ends when the client closes
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  // io_ is declared before acceptor_ because the acceptor is built on it; thread_ comes last and
  // is started only after the acceptor exists.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

void BM_BareAsioEcho(benchmark::State& state) {
  BareAsioEcho server;
  asio::io_context io;
  tcp::socket client(io);
  client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.Port()));
  client.set_option(tcp::no_delay(true));
  const Bytes request = SmallCall();
  // The header is built once, since every request has the same length.
  const auto header = tovra::remoting::FrameHeader(static_cast<std::uint32_t>(request.size()));
  std::array<std::uint8_t, tovra::remoting::kFrameHeaderSize> answer_header{};
  Bytes answer;
  for (auto _ : state) {
    const std::array<asio::const_buffer, 2> frame = {asio::buffer(header), asio::buffer(request)};
    // Header and body go out in one gather write, matching what the echo sends back.
    asio::write(client, frame);
    asio::read(client, asio::buffer(answer_header));
    // The answer's length is taken from its own header rather than assumed to equal the request's.
    answer.resize(*tovra::remoting::FrameLength(answer_header));
    asio::read(client, asio::buffer(answer));
    benchmark::DoNotOptimize(answer.data());
  }
  // Closing the client lets the echo thread's read fail, so the destructor's join can return.
  client.close();
}
BENCHMARK(BM_BareAsioEcho)->UseRealTime();

// Where the time goes: our client channel against the bare echo.
void BM_TcpChannelToBareEcho(benchmark::State& state) {
  // The server is declared outside the inner block so the channel is destroyed first; otherwise
  // the destructor's join would wait for a connection that stays open.
  BareAsioEcho server;
  {
    tovra::remoting::TcpClientChannel channel;
    channel.SetHost("127.0.0.1");
    channel.SetPort(server.Port());
    const Bytes request = SmallCall();
    for (auto _ : state) {
      benchmark::DoNotOptimize(channel.Exchange(request));
    }
  }
}
BENCHMARK(BM_TcpChannelToBareEcho)->UseRealTime();

// A certificate for 127.0.0.1, made once per run in a private folder.
class BenchCertificate {
 public:
  // A function-local static is built on first use, once even under concurrent calls, and destroyed
  // at program exit, which removes the folder.
  static const BenchCertificate& Get() {
    static const BenchCertificate certificate;
    return certificate;
  }
  ~BenchCertificate() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  tovra::remoting::TlsServerFiles Files() const {
    return {(folder_ / "bench.crt").string(), (folder_ / "bench.key").string()};
  }
  // The client trusts exactly the certificate file the listener serves.
  tovra::remoting::TlsClientSettings Trust() const { return {Files().certificate_file, ""}; }

 private:
  BenchCertificate() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why it gets the string's writable
    // buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "tovra-bench-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    // The certificate and key are written to the two paths Files() names, so every later Files()
    // call finds them.
    tovra::remoting::WritePemFiles(tovra::remoting::MakeSelfSignedServerCertificate({}, 1),
                                   Files().certificate_file, Files().key_file);
  }
  std::filesystem::path folder_;
};

void BM_TlsTcpChannel(benchmark::State& state) {
  tovra::remoting::ServerOptions options;
  options.address = "127.0.0.1";
  options.tcp_port = 0;
  options.worker_threads = 2;
  // Setting tls makes the same TCP listener speak TLS with the bench certificate.
  options.tls = BenchCertificate::Get().Files();
  tovra::remoting::RemotingServer server(options, [](std::span<const std::uint8_t> request) {
    return std::optional<Bytes>(Bytes(request.begin(), request.end()));
  });
  server.Start();
  tovra::remoting::TcpClientChannel channel;
  channel.SetHost("127.0.0.1");
  channel.SetPort(server.TcpPort());
  channel.SetTls(BenchCertificate::Get().Trust());
  const Bytes request = SmallCall();
  for (auto _ : state) {
    benchmark::DoNotOptimize(channel.Exchange(request));
  }
}
BENCHMARK(BM_TlsTcpChannel)->UseRealTime();

// The plainest Asio TLS echo of the same frames: one thread, one connection, the same
// certificate, OpenSSL's defaults (TLS 1.3 here, as with our listener).
class BareTlsEcho {
 public:
  // The server context loads the certificate chain and private key from the shared bench files
  // before the thread starts accepting.
  BareTlsEcho()
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        context_(asio::ssl::context::tls_server) {
    const auto files = BenchCertificate::Get().Files();
    context_.use_certificate_chain_file(files.certificate_file);
    context_.use_private_key_file(files.key_file, asio::ssl::context::pem);
    thread_ = std::thread([this] {
      asio::ssl::stream<tcp::socket> stream(acceptor_.accept(), context_);
      stream.next_layer().set_option(tcp::no_delay(true));
      boost::system::error_code ec;
      // A failed handshake leaves ec set, and the loop condition then ends the thread without
      // reading.
      stream.handshake(asio::ssl::stream_base::server, ec);
      std::array<std::uint8_t, tovra::remoting::kFrameHeaderSize> header{};
      Bytes body;
      while (!ec && asio::read(stream, asio::buffer(header), ec) == header.size()) {
        body.resize(*tovra::remoting::FrameLength(header));
        asio::read(stream, asio::buffer(body), ec);
        const std::array<asio::const_buffer, 2> frame = {asio::buffer(header), asio::buffer(body)};
        asio::write(stream, frame, ec);
      }
    });
  }
  ~BareTlsEcho() { thread_.join(); }  // ends when the client closes
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::ssl::context context_;
  std::thread thread_;
};

// The bare TLS client's side of a round trip: connected, and calling back to back.
void BareTlsCalls(benchmark::State& state, std::uint16_t port) {
  // The client context trusts only the bench certificate, and verify_peer makes the handshake fail
  // if the server presents any other.
  asio::io_context io;
  asio::ssl::context context(asio::ssl::context::tls_client);
  context.load_verify_file(BenchCertificate::Get().Files().certificate_file);
  context.set_verify_mode(asio::ssl::verify_peer);
  {
    // The stream lives in an inner block so it is gone before the function returns and the
    // caller's server is destroyed.
    asio::ssl::stream<tcp::socket> client(io, context);
    client.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    client.next_layer().set_option(tcp::no_delay(true));
    // The handshake is done once, so the timed loop measures only record traffic on an established
    // session.
    client.handshake(asio::ssl::stream_base::client);
    const Bytes request = SmallCall();
    const auto header = tovra::remoting::FrameHeader(static_cast<std::uint32_t>(request.size()));
    std::array<std::uint8_t, tovra::remoting::kFrameHeaderSize> answer_header{};
    Bytes answer;
    for (auto _ : state) {
      const std::array<asio::const_buffer, 2> frame = {asio::buffer(header), asio::buffer(request)};
      asio::write(client, frame);
      asio::read(client, asio::buffer(answer_header));
      answer.resize(*tovra::remoting::FrameLength(answer_header));
      asio::read(client, asio::buffer(answer));
      benchmark::DoNotOptimize(answer.data());
    }
    // Only the TCP socket is closed, with no TLS shutdown; the server's next read fails and its
    // loop ends.
    boost::system::error_code ignored;
    client.next_layer().close(ignored);
  }
}

void BM_BareTlsEcho(benchmark::State& state) {
  BareTlsEcho server;
  BareTlsCalls(state, server.Port());
}
BENCHMARK(BM_BareTlsEcho)->UseRealTime();

// Where the time goes: the bare TLS client against our listener.
void BM_BareTlsClientToTlsListener(benchmark::State& state) {
  // Same TLS listener as BM_TlsTcpChannel, driven by the bare client for comparison.
  tovra::remoting::ServerOptions options;
  options.address = "127.0.0.1";
  options.tcp_port = 0;
  options.worker_threads = 2;
  options.tls = BenchCertificate::Get().Files();
  tovra::remoting::RemotingServer server(options, [](std::span<const std::uint8_t> request) {
    return std::optional<Bytes>(Bytes(request.begin(), request.end()));
  });
  server.Start();
  BareTlsCalls(state, server.TcpPort());
}
BENCHMARK(BM_BareTlsClientToTlsListener)->UseRealTime();

// Where the time goes: our TLS client channel against the bare TLS echo.
void BM_TlsTcpChannelToBareEcho(benchmark::State& state) {
  // Declared outside the inner block so the channel closes before the echo's destructor joins.
  BareTlsEcho server;
  {
    tovra::remoting::TcpClientChannel channel;
    channel.SetHost("127.0.0.1");
    channel.SetPort(server.Port());
    channel.SetTls(BenchCertificate::Get().Trust());
    const Bytes request = SmallCall();
    for (auto _ : state) {
      benchmark::DoNotOptimize(channel.Exchange(request));
    }
  }
}
BENCHMARK(BM_TlsTcpChannelToBareEcho)->UseRealTime();

void BM_HttpChannel(benchmark::State& state) {
  tovra::remoting::ServerOptions options;
  options.address = "127.0.0.1";
  // Only the HTTP port is set here, and the channel posts to the /bin path on it.
  options.http_port = 0;
  options.worker_threads = 2;
  tovra::remoting::RemotingServer server(options, [](std::span<const std::uint8_t> request) {
    return std::optional<Bytes>(Bytes(request.begin(), request.end()));
  });
  server.Start();
  tovra::remoting::HttpClientChannel channel;
  channel.SetTargetUrl("http://127.0.0.1:" + std::to_string(server.HttpPort()) + "/bin");
  const Bytes request = SmallCall();
  for (auto _ : state) {
    benchmark::DoNotOptimize(channel.Exchange(request));
  }
}
BENCHMARK(BM_HttpChannel)->UseRealTime();

void BM_HttpsChannel(benchmark::State& state) {
  tovra::remoting::ServerOptions options;
  options.address = "127.0.0.1";
  options.http_port = 0;
  options.worker_threads = 2;
  options.tls = BenchCertificate::Get().Files();
  tovra::remoting::RemotingServer server(options, [](std::span<const std::uint8_t> request) {
    return std::optional<Bytes>(Bytes(request.begin(), request.end()));
  });
  server.Start();
  tovra::remoting::HttpClientChannel channel;
  channel.SetTargetUrl("https://127.0.0.1:" + std::to_string(server.HttpPort()) + "/bin");
  // The https URL together with SetTls makes the channel verify the listener against the bench
  // certificate.
  channel.SetTls(BenchCertificate::Get().Trust());
  const Bytes request = SmallCall();
  for (auto _ : state) {
    benchmark::DoNotOptimize(channel.Exchange(request));
  }
}
BENCHMARK(BM_HttpsChannel)->UseRealTime();

// This is a libcurl write callback: it appends each chunk to the string passed as user data, and
// returning size * count tells libcurl the whole chunk was taken, since any other value aborts the
// transfer.
std::size_t Append(char* data, std::size_t size, std::size_t count, void* user) {
  auto& body = *static_cast<std::string*>(user);
  body.append(data, size * count);
  return size * count;
}

// A bare libcurl POST to a bare synchronous Beast handler that answers with the body.
void BM_BareCurlBeast(benchmark::State& state) {
  // The acceptor is bound before the thread starts, so the port is known and connections queue
  // even before accept runs.
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  std::thread server([&] {
    tcp::socket socket = acceptor.accept();
    socket.set_option(tcp::no_delay(true));
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    while (true) {
      http::request<http::vector_body<std::uint8_t>> request;
      // The flat_buffer persists across requests, so bytes read past one request are kept for the
      // next; any read error, including the client closing, ends the loop.
      http::read(socket, buffer, request, ec);
      if (ec)
        break;
      http::response<http::vector_body<std::uint8_t>> response(http::status::ok, request.version());
      response.set(http::field::content_type, "application/binary");
      response.body() = std::move(request.body());
      // Mirroring keep-alive lets libcurl reuse one connection for every iteration.
      response.keep_alive(request.keep_alive());
      response.prepare_payload();
      http::write(socket, response, ec);
      if (ec)
        break;
    }
  });
  {
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/bin";
    const Bytes request = SmallCall();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/binary");
    // An empty "Expect:" header stops libcurl from sending Expect: 100-continue and waiting for an
    // interim reply.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // An empty proxy string turns off proxies, including any taken from the environment, so the
    // call stays on loopback.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    for (auto _ : state) {
      answer.clear();
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.data());
      // The explicit size keeps libcurl from reading the body as a zero-terminated string, which
      // these bytes are not.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.size()));
      curl_easy_perform(curl);
      benchmark::DoNotOptimize(answer.data());
    }
    // The server's next read then fails, its loop breaks, and join below returns.
    curl_easy_cleanup(curl);  // closes the connection: the server thread ends
    curl_slist_free_all(headers);
  }
  server.join();
}
BENCHMARK(BM_BareCurlBeast)->UseRealTime();

// 50 clients, each with its own channel and kept connection, calling as fast as answers
// come for a fixed time. Reports calls per second and the median and 99th percentile of the
// round trip.
void RunClients(benchmark::State& state, std::uint16_t port) {
  constexpr int kClients = 50;
  // The run lasts a fixed time instead of a number of calls, which is why the benchmark is
  // registered with a single iteration.
  const auto run_for = std::chrono::seconds(3);
  for (auto _ : state) {
    // Each client writes only its own vector, so no lock is needed; they are read only after every
    // thread is joined.
    std::vector<std::vector<double>> latencies(kClients);
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    const auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        tovra::remoting::TcpClientChannel channel;
        channel.SetHost("127.0.0.1");
        channel.SetPort(port);
        const Bytes request = SmallCall();
        auto& mine = latencies[static_cast<std::size_t>(c)];
        // Reserving up front keeps most vector growth out of the timed calls.
        mine.reserve(200000);
        // A call already in flight finishes before the flag is seen, so a run can last slightly
        // longer than run_for.
        while (!stop.load(std::memory_order_relaxed)) {
          const auto t0 = std::chrono::steady_clock::now();
          channel.Exchange(request);
          mine.push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                  .count());
        }
      });
    }
    std::this_thread::sleep_for(run_for);
    stop = true;
    for (auto& t : clients)
      t.join();
    // Elapsed time is measured after the joins, so calls that finished after the flag are divided
    // by the time they really took.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> all;
    for (auto& l : latencies)
      all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    state.counters["calls_per_s"] = static_cast<double>(all.size()) / seconds;
    // The median is the middle of the sorted samples; with 1,000 calls it is index 500, and an
    // empty run reports 0.
    state.counters["p50_ms"] = all.empty() ? 0 : all[all.size() / 2];
    // With 1,000 calls the 99th percentile is index 990, which always stays below size() when
    // there is at least one sample.
    state.counters["p99_ms"] = all.empty() ? 0 : all[all.size() * 99 / 100];
    state.counters["calls"] = static_cast<double>(all.size());
  }
}

// Our listener with two workers and a trivial handler.
void BM_Tcp50Clients(benchmark::State& state) {
  tovra::remoting::ServerOptions options;
  options.address = "127.0.0.1";
  options.tcp_port = 0;
  options.worker_threads = 2;
  tovra::remoting::RemotingServer server(options, [](std::span<const std::uint8_t> request) {
    return std::optional<Bytes>(Bytes(request.begin(), request.end()));
  });
  server.Start();
  RunClients(state, server.TcpPort());
}
// One iteration, because RunClients itself runs for a fixed three seconds.
BENCHMARK(BM_Tcp50Clients)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The bare Asio echo of the same frames for many connections: one io_context run by two
// threads (as many as the listener's workers), each connection reading a frame and writing
// it back, with nothing else.
class BareAsioManyEcho {
 public:
  BareAsioManyEcho() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    // The first accept is queued before the threads start, so io_.run has work and does not return
    // at once.
    Accept();
    for (int i = 0; i < 2; ++i) {
      threads_.emplace_back([this] { io_.run(); });
    }
  }
  // stop makes both run calls return even with reads still pending, so the joins cannot hang on
  // open connections.
  ~BareAsioManyEcho() {
    io_.stop();
    for (auto& thread : threads_)
      thread.join();
  }
  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Each pending handler holds a shared_ptr to its connection, so it stays alive while an
  // operation is outstanding and is freed once an error ends the chain. Only one operation per
  // connection is ever pending, so the two threads never touch the same connection at once.
  struct Connection : std::enable_shared_from_this<Connection> {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    void ReadHeader() {
      asio::async_read(socket, asio::buffer(header),
                       [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                         if (!ec)
                           self->ReadBody();
                       });
    }
    void ReadBody() {
      // header was filled by the read that completed just before.
      body.resize(*tovra::remoting::FrameLength(header));
      asio::async_read(socket, asio::buffer(body),
                       [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                         if (!ec)
                           self->Write();
                       });
    }
    void Write() {
      // The buffers point into header and body, which stay valid because the handler keeps the
      // connection alive until the write completes.
      const std::array<asio::const_buffer, 2> frame = {asio::buffer(header), asio::buffer(body)};
      asio::async_write(socket, frame,
                        [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                          if (!ec)
                            self->ReadHeader();
                        });
    }
    tcp::socket socket;
    std::array<std::uint8_t, tovra::remoting::kFrameHeaderSize> header{};
    Bytes body;
  };

  void Accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec)
        return;
      socket.set_option(tcp::no_delay(true));
      // The temporary shared_ptr goes away here, but the handler queued by ReadHeader keeps the
      // connection alive.
      std::make_shared<Connection>(std::move(socket))->ReadHeader();
      // Accept is re-armed after each connection, so the 50 clients are taken one after another;
      // an accept error ends the chain.
      Accept();
    });
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

void BM_Tcp50ClientsBareEcho(benchmark::State& state) {
  BareAsioManyEcho server;
  RunClients(state, server.Port());
}
BENCHMARK(BM_Tcp50ClientsBareEcho)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// BENCHMARK_MAIN defines main, which parses the benchmark flags and runs every registered case.
BENCHMARK_MAIN();
