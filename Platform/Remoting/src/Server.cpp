// The listener and the lifetime of the remote server.
#include "remoting/Server.h"

#include <cstdlib>
#include <thread>

#include "Connection.h"
#include "ServerCore.h"

namespace corvane::remoting {

namespace {
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr const char* kLoopback = "127.0.0.1";
}  // namespace

struct RemoteServer::Impl : std::enable_shared_from_this<RemoteServer::Impl> {
  std::shared_ptr<ServerCore> core;
  asio::ip::tcp::acceptor acceptor;
  asio::steady_timer retry;
  bool started = false;
  bool stopped = false;

  explicit Impl(std::shared_ptr<ServerCore> c) : core(std::move(c)), acceptor(core->Io(0)), retry(core->Io(0)) {}

  std::error_code Listen(const std::string& address, uint16_t port);
  void Accept();
  void OnAccepted(const asio::error_code& ec, size_t lane, asio::ip::tcp::socket socket);
  void Drain();
  void Finish();
};

// The address to listen on: the option, else CORVANE_ENGINE_LISTEN, else the loopback address.
static std::string ListenAddress(const ServerOptions& options, bool* fromEnvironment) {
  *fromEnvironment = false;
  if (!options.address.empty()) return options.address;
  const char* env = std::getenv("CORVANE_ENGINE_LISTEN");
  if (env && *env) {
    *fromEnvironment = true;
    return env;
  }
  return kLoopback;
}

// The idle time-out: the option, else CORVANE_ENGINE_IDLE_TIMEOUT in seconds, else the default. A
// value that is no number of seconds (or a negative one) leaves the default.
static ServerOptions WithIdleTimeout(ServerOptions options) {
  if (options.idleTimeout) return options;
  options.idleTimeout = kDefaultIdleTimeout;
  const char* env = std::getenv("CORVANE_ENGINE_IDLE_TIMEOUT");
  if (!env || !*env) return options;
  char* end = nullptr;
  const double seconds = std::strtod(env, &end);
  if (end != env && *end == '\0' && seconds >= 0 && seconds <= 1e9)
    options.idleTimeout = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  return options;
}

std::error_code RemoteServer::Impl::Listen(const std::string& address, uint16_t port) {
  asio::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  if (ec) return ec;
  const asio::ip::tcp::endpoint endpoint(ip, port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    asio::error_code ignored;
    acceptor.close(ignored);
  }
  // The system's numbers in the system category, so that callers compare them with std::errc.
  if (ec && ec.category() == asio::system_category()) return std::error_code(ec.value(), std::system_category());
  return ec;
}

// Each connection goes to the next lane: its socket, timers and handlers belong to that lane's loop.
void RemoteServer::Impl::Accept() {
  const size_t lane = core->NextLane();
  acceptor.async_accept(core->Io(lane), [self = shared_from_this(), lane](const asio::error_code& ec,
                                                                          asio::ip::tcp::socket socket) {
    self->OnAccepted(ec, lane, std::move(socket));
  });
}

void RemoteServer::Impl::OnAccepted(const asio::error_code& ec, size_t lane, asio::ip::tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
  if (ec) {
    // Out of descriptors and the like: try again shortly rather than spin.
    core->Log(LogLevel::Error, "Accepting a connection failed: " + ec.message());
    retry.expires_after(kAcceptRetry);
    retry.async_wait([self = shared_from_this()](const asio::error_code& e) {
      if (!e) self->Accept();
    });
    return;
  }
  auto connection = std::make_shared<Connection>(core, lane, std::move(socket));
  if (!core->AddConnection(connection)) {
    const std::string why = std::to_string(core->Options().maxConnections) + " connections are open already";
    core->Log(LogLevel::Warning, "Connection refused: " + why);
    asio::post(core->Io(lane), [connection, why] {
      connection->Refuse("The server refused the connection: " + why, "too many connections");
    });
  } else {
    asio::post(core->Io(lane), [connection] { connection->Start(); });
  }
  Accept();
}

RemoteServer::RemoteServer(std::shared_ptr<const ServiceDefinition> service, ServerOptions options)
    : impl_(std::make_shared<Impl>(
          std::make_shared<ServerCore>(std::move(service), WithIdleTimeout(std::move(options))))) {}

RemoteServer::~RemoteServer() { Stop(); }

std::error_code RemoteServer::Start() {
  if (impl_->started) return std::make_error_code(std::errc::already_connected);
  bool fromEnvironment = false;
  const std::string address = ListenAddress(impl_->core->Options(), &fromEnvironment);
  if (const auto ec = impl_->Listen(address, impl_->core->Options().port)) {
    impl_->core->Log(LogLevel::Error, "Cannot listen on " + address + ":" +
                                          std::to_string(impl_->core->Options().port) + ": " + ec.message());
    return ec;
  }
  if (fromEnvironment) {
    impl_->core->Log(LogLevel::Warning, "Listening on " + address + ":" + std::to_string(Port()) +
                                            " as CORVANE_ENGINE_LISTEN says: reachable beyond this machine");
  } else {
    impl_->core->Log(LogLevel::Info, "Listening on " + address + ":" + std::to_string(Port()));
  }
  impl_->Accept();
  if (!impl_->core->StartLoop()) {
    impl_->core->Log(LogLevel::Error, "Cannot start the server's I/O loop");
    impl_->core->StopLoop();
    impl_->Finish();
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  }
  impl_->started = true;
  return {};
}

uint16_t RemoteServer::Port() const {
  asio::error_code ec;
  const auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

std::string RemoteServer::Address() const {
  asio::error_code ec;
  const auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? std::string() : ep.address().to_string();
}

size_t RemoteServer::ConnectionCount() const { return impl_->core->ConnectionCount(); }
size_t RemoteServer::RunningCalls() const { return impl_->core->RunningCalls(); }

// Refuse new calls, let the running ones finish and their replies go out, then close.
void RemoteServer::Impl::Drain() {
  const auto deadline = std::chrono::steady_clock::now() + core->Options().drainTimeout;
  core->BeginStopping();
  asio::post(core->Io(0), [self = shared_from_this()] {
    asio::error_code ignored;
    self->acceptor.close(ignored);
    self->retry.cancel();
  });
  if (!core->WaitForCalls(deadline)) {
    core->Log(LogLevel::Warning, std::to_string(core->RunningCalls()) +
                                     " calls still run after the drain time; their replies are dropped");
  }
  // Replies of finished calls were posted before this, so each connection closes after writing them.
  for (const auto& connection : core->Connections())
    core->Post(connection->LaneIndex(), [connection] { connection->CloseWhenFlushed(); });
  // A peer that does not read keeps its connection until the deadline.
  while (core->ConnectionCount() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// With the I/O loop ended: closes what is left, then runs the handlers still queued (each one
// holds its connection) so that nothing stays behind.
void RemoteServer::Impl::Finish() {
  for (const auto& connection : core->Connections()) connection->Close("server shutdown");
  asio::error_code ignored;
  acceptor.close(ignored);
  retry.cancel();
  core->Finish();
  core->RunLeftOvers();
}

void RemoteServer::Stop() {
  if (!impl_->started || impl_->stopped) return;
  impl_->stopped = true;
  impl_->Drain();
  impl_->core->StopLoop();
  impl_->Finish();
}

}  // namespace corvane::remoting
