// The remote server: accepts connections on one TCP port, answers the handshake and runs each call
// on a worker of the process's thread pool (which grows while calls block), with COM initialised
// on the worker for the call. Calls of different connections run at once; each connection's replies
// go out in the order of its requests, and its calls on one object run in the order they came.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "remoting/Service.h"

namespace corvane::remoting {

enum class LogLevel { Info, Warning, Error };

inline constexpr std::chrono::milliseconds kDefaultIdleTimeout{5 * 60 * 1000};
using LogFunction = std::function<void(LogLevel level, const std::string& line)>;

struct ServerOptions {
  // The address to listen on; empty means the one that CORVANE_ENGINE_LISTEN names, else 127.0.0.1.
  std::string address;
  uint16_t port = kDefaultPort;  // 0: any free port (see RemoteServer::Port)
  uint32_t maxFrameBytes = 4u << 20;
  // Calls of one connection whose reply is not yet written; reading pauses at the bound.
  uint32_t maxInFlight = 64;
  // Request bytes of one connection read but whose call has not yet ended; reading pauses at the
  // bound too (a frame always passes alone), so that large values are not all held at once.
  uint64_t maxInFlightBytes = 16u << 20;
  uint32_t maxConnections = 256;
  std::chrono::milliseconds handshakeTimeout{10000};
  // A connection that sends nothing this long after its handshake, while none of its calls runs,
  // is closed with an error frame that says so; zero: never. Unset: the seconds that
  // CORVANE_ENGINE_IDLE_TIMEOUT gives (decimals allowed), else kDefaultIdleTimeout.
  std::optional<std::chrono::milliseconds> idleTimeout;
  // How long Stop waits for running calls and for their replies to be written.
  std::chrono::milliseconds drainTimeout{30000};
  LogFunction log;  // empty: lines go to stderr
};

class RemoteServer {
 public:
  RemoteServer(std::shared_ptr<const ServiceDefinition> service, ServerOptions options);
  ~RemoteServer();  // stops
  RemoteServer(const RemoteServer&) = delete;
  RemoteServer& operator=(const RemoteServer&) = delete;

  // Listens and starts serving; an error when the address cannot be used or the port listened on.
  std::error_code Start();
  uint16_t Port() const;
  std::string Address() const;

  // Refuses new calls with an error reply, waits for the running ones to finish and their replies
  // to be written (bounded by the drain time), then closes every connection. A call still running
  // after the bound keeps what it uses alive until it returns; its reply is dropped.
  void Stop();

  // Connections open now and calls running now (for tests and diagnostics).
  size_t ConnectionCount() const;
  size_t RunningCalls() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvane::remoting
