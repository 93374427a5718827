// The server's shared state.
#include "ServerCore.h"

#include <cstdio>

#include "Connection.h"

namespace corvane::remoting {

namespace {
std::string EncodeHelloOf(const ServiceDefinition& service, const ServerOptions& options) {
  return EncodeHello({service.Identity(), kProtocolVersion, options.maxFrameBytes, options.maxInFlight});
}
}  // namespace

ServerCore::ServerCore(std::shared_ptr<const ServiceDefinition> service, ServerOptions options)
    : service_(std::move(service)), options_(std::move(options)), hello_(EncodeHelloOf(*service_, options_)) {}

void ServerCore::Log(LogLevel level, const std::string& line) const {
  if (options_.log) {
    options_.log(level, line);
    return;
  }
  static constexpr const char* kLevel[] = {"info", "warning", "error"};
  std::fprintf(stderr, "remoting %s: %s\n", kLevel[static_cast<int>(level)], line.c_str());
}

void ServerCore::CallStarted() { running_.fetch_add(1); }

void ServerCore::CallEnded() {
  std::lock_guard<std::mutex> lock(callsMutex_);
  if (running_.fetch_sub(1) == 1) callsDone_.notify_all();
}

bool ServerCore::WaitForCalls(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(callsMutex_);
  return callsDone_.wait_until(lock, deadline, [this] { return running_.load() == 0; });
}

bool ServerCore::AddConnection(const std::shared_ptr<Connection>& c) {
  if (connections_.size() >= options_.maxConnections) return false;
  connections_.insert(c);
  connectionCount_.store(connections_.size());
  return true;
}

void ServerCore::RemoveConnection(const std::shared_ptr<Connection>& c) {
  connections_.erase(c);
  connectionCount_.store(connections_.size());
}

}  // namespace corvane::remoting
