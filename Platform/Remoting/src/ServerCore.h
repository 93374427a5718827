// What the server's listener, connections and running calls share. Calls and queued handlers hold
// it, so it stays alive until the last of them is gone.
#pragma once
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "remoting/Server.h"

namespace corvane::remoting {

class Connection;

class ServerCore {
 public:
  ServerCore(std::shared_ptr<const ServiceDefinition> service, ServerOptions options);

  asio::io_context& Io() { return io_; }
  const ServiceDefinition& Service() const { return *service_; }
  const ServerOptions& Options() const { return options_; }
  const std::string& HelloFrame() const { return hello_; }
  void Log(LogLevel level, const std::string& line) const;

  // Shutdown refuses new calls from the moment it begins.
  bool Stopping() const { return stopping_.load(); }
  void BeginStopping() { stopping_.store(true); }

  // Running calls, counted so that shutdown can wait for them.
  void CallStarted();
  void CallEnded();
  bool WaitForCalls(std::chrono::steady_clock::time_point deadline);
  size_t RunningCalls() const { return running_.load(); }

  // Open connections; Add and Remove run on the I/O thread only.
  bool AddConnection(const std::shared_ptr<Connection>& c);
  void RemoveConnection(const std::shared_ptr<Connection>& c);
  std::set<std::shared_ptr<Connection>> Connections() const { return connections_; }

  // Hands a finished call's reply to the I/O thread; once the server has finished, the reply is
  // dropped, so that nothing is queued where no thread will run it.
  template <class F>
  void PostReply(F&& handler) {
    std::lock_guard<std::mutex> lock(callsMutex_);
    if (!finished_) asio::post(io_, std::forward<F>(handler));
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(callsMutex_);
    finished_ = true;
  }
  size_t ConnectionCount() const { return connectionCount_.load(); }
  uint64_t NextConnectionNumber() { return ++connectionNumber_; }

 private:
  asio::io_context io_;
  const std::shared_ptr<const ServiceDefinition> service_;
  const ServerOptions options_;
  const std::string hello_;
  std::atomic<bool> stopping_{false};
  bool finished_ = false;  // under callsMutex_
  std::atomic<size_t> running_{0};
  std::mutex callsMutex_;
  std::condition_variable callsDone_;
  std::set<std::shared_ptr<Connection>> connections_;
  std::atomic<size_t> connectionCount_{0};
  uint64_t connectionNumber_ = 0;
};

}  // namespace corvane::remoting
