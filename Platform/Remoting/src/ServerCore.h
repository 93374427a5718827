// What the server's listener, connections and running calls share. Calls and queued handlers hold
// it, so it stays alive until the last of them is gone.
#pragma once
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Call.h"
#include "remoting/Server.h"

namespace corvane::remoting {

class Connection;
struct CallBatch;

// The connections are spread over several I/O loops (lanes), so that calls of different
// connections are read, run and answered in parallel. Each lane's loop runs on one thread at a
// time, its leader, a pool worker. The calls that a handler reads are deferred; the leader gives up
// the lead, runs them itself (a reply then costs no trip to another thread) and leads again when it
// is done, unless another thread leads by then. Calls of operations that took long of late go to
// pool workers of their own instead, to run in parallel. A watcher looks every millisecond while
// calls run where a leader left them: when a lane's lead stays free behind a call, it starts another
// leader for it, and calls waiting behind one that blocks go to pool workers of their own, so that
// a slow call never holds up the others.
class ServerCore : public std::enable_shared_from_this<ServerCore> {
 public:
  ServerCore(std::shared_ptr<const ServiceDefinition> service, ServerOptions options);
  ~ServerCore();

  size_t LaneCount() const { return lanes_.size(); }
  // The lane the next connection goes to (in turn).
  size_t NextLane() { return nextLane_++ % lanes_.size(); }
  asio::io_context& Io(size_t lane);
  const ServiceDefinition& Service() const { return *service_; }
  const ServerOptions& Options() const { return options_; }
  const std::string& HelloFrame() const { return hello_; }
  void Log(LogLevel level, const std::string& line) const;
  // The object a call of `op` with these arguments touches; none for an operation without an ID.
  std::optional<ObjectKey> ObjectOf(const Operation& op, const Arguments& args) const;

  // Shutdown refuses new calls from the moment it begins.
  bool Stopping() const { return stopping_.load(); }
  void BeginStopping() { stopping_.store(true); }

  // Running calls, counted so that shutdown can wait for them.
  void CallStarted();
  void CallEnded(uint32_t calls = 1);
  bool WaitForCalls(std::chrono::steady_clock::time_point deadline);
  size_t RunningCalls() const { return running_.load(); }

  // Open connections (from any lane).
  bool AddConnection(const std::shared_ptr<Connection>& c);
  void RemoveConnection(const std::shared_ptr<Connection>& c);
  std::set<std::shared_ptr<Connection>> Connections() const;

  // Hands a handler to a lane's loop; once the server has finished, it is dropped, so that nothing
  // is queued where no thread will run it.
  template <class F>
  void Post(size_t lane, F&& handler) {
    std::lock_guard<std::mutex> lock(callsMutex_);
    if (!finished_) asio::post(Io(lane), std::forward<F>(handler));
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(callsMutex_);
    finished_.store(true);
  }
  // Runs the handlers still queued in every lane (after the loops stopped).
  void RunLeftOvers();
  size_t ConnectionCount() const { return connectionCount_.load(); }
  uint64_t NextConnectionNumber() { return ++connectionNumber_; }

  // The lanes' first leaders and the watcher.
  bool StartLoop();
  // A call read by a handler of the lane (on its leader). A handler reads from one connection, so
  // the calls deferred together are all of it. An operation that took long of late runs on a pool
  // worker of its own at once.
  void Defer(size_t lane, std::unique_ptr<CallJob> job);
  // Calls of one connection that may run now because the call before them on their object ended,
  // run on this thread one after the other (several as a batch the watcher looks after), and the
  // calls their ends let go after them, in a loop.
  void RunReleased(CallJobs jobs);
  // How long a call of the operation took (on the thread that ran it).
  void CallTook(const Operation& op, std::chrono::steady_clock::duration took);
  // Stops the I/O loops and returns once no thread leads, nor will again.
  void StopLoop();

 private:
  struct Lane;
  bool StartLeader(Lane& lane);
  void Lead(Lane& lane);
  void RunDeferred(CallJobs& calls);
  void RunBatch(CallBatch& batch);
  void SendHeldReplies(CallBatch& batch);
  void BeginInline(Lane& lane);
  void Watch();
  void WatchLane(Lane& lane);
  void CheckStalls(Lane& lane);

  std::vector<std::unique_ptr<Lane>> lanes_;
  std::atomic<size_t> nextLane_{0};
  std::atomic<bool> watcherIdle_{false};
  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  bool watchStop_ = false;  // under watchMutex_
  std::thread watcher_;

  const std::shared_ptr<const ServiceDefinition> service_;
  const ServerOptions options_;
  const std::string hello_;
  // Per operation: a running average of its calls' time, in microseconds.
  std::unique_ptr<std::atomic<uint32_t>[]> costs_;
  // Per operation: the family its name falls in (-1: none) and the index of its ID parameter (-1: none).
  std::vector<std::pair<int, int>> objects_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> finished_{false};  // set under callsMutex_, so that Post sees it before it posts
  std::atomic<size_t> running_{0};
  std::mutex callsMutex_;
  std::condition_variable callsDone_;
  mutable std::mutex connectionsMutex_;
  std::set<std::shared_ptr<Connection>> connections_;  // under connectionsMutex_
  std::atomic<size_t> connectionCount_{0};
  std::atomic<uint64_t> connectionNumber_{0};
};

}  // namespace corvane::remoting
