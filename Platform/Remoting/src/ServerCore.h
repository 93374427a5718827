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
#include <thread>
#include <vector>

#include "Call.h"
#include "remoting/Server.h"

namespace corvane::remoting {

class Connection;
struct CallBatch;

// The I/O loop runs on one thread at a time, the leader, a pool worker. The calls that a handler
// reads are deferred; the leader gives up the lead, runs them itself (a reply then costs no trip
// to another thread) and leads again when it is done, unless another thread leads by then. Calls
// of operations that took long of late go to pool workers of their own instead, to run in
// parallel. A watcher looks every millisecond while calls run where a leader left them: when the
// lead stays free behind a call, it starts another leader, and calls waiting behind one that
// blocks go to pool workers of their own, so that a slow call never holds up the others.
class ServerCore : public std::enable_shared_from_this<ServerCore> {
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
  void CallEnded(uint32_t calls = 1);
  bool WaitForCalls(std::chrono::steady_clock::time_point deadline);
  size_t RunningCalls() const { return running_.load(); }

  // Open connections; Add and Remove run in the I/O loop only.
  bool AddConnection(const std::shared_ptr<Connection>& c);
  void RemoveConnection(const std::shared_ptr<Connection>& c);
  std::set<std::shared_ptr<Connection>> Connections() const { return connections_; }

  // Hands a finished call's reply to the I/O loop; once the server has finished, the reply is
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

  // The first leader and the watcher.
  bool StartLoop();
  // A call read by a handler (on the leader). A handler reads from one connection, so the calls
  // deferred together are all of it. An operation that took long of late runs on a pool worker
  // of its own at once.
  void Defer(std::unique_ptr<CallJob> job);
  // How long a call of the operation took (on the thread that ran it).
  void CallTook(const Operation& op, std::chrono::steady_clock::duration took);
  // Stops the I/O loop and returns once no thread leads, nor will again.
  void StopLoop();

 private:
  bool StartLeader();
  void Lead();
  void RunDeferred(std::vector<std::unique_ptr<CallJob>>& calls);
  void RunBatch(CallBatch& batch);
  void SendHeldReplies(CallBatch& batch);
  void BeginInline();
  void EndInline();
  void Watch();
  void CheckStalls();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::mutex leadMutex_;
  bool loopClosed_ = false;                          // under leadMutex_
  std::vector<std::unique_ptr<CallJob>> deferred_;  // under leadMutex_
  std::atomic<bool> leading_{false};
  std::atomic<uint64_t> handoffs_{0};       // times a leader gave up the lead to run calls
  std::atomic<int> inlineRunning_{0};       // threads running calls they read as leader
  std::atomic<bool> watcherIdle_{false};
  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  bool watchStop_ = false;                  // under watchMutex_
  std::set<CallBatch*> batches_;            // under watchMutex_
  std::thread watcher_;

  const std::shared_ptr<const ServiceDefinition> service_;
  const ServerOptions options_;
  const std::string hello_;
  // Per operation: a running average of its calls' time, in microseconds.
  std::unique_ptr<std::atomic<uint32_t>[]> costs_;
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
