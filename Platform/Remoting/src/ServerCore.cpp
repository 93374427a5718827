// The server's shared state.
#include "ServerCore.h"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "Call.h"
#include "Connection.h"
#include "win/threadpool.h"

namespace corvane::remoting {

namespace {
constexpr auto kWatchPeriod = std::chrono::milliseconds(1);
// An operation whose calls take longer on average runs on pool workers, in parallel.
constexpr uint32_t kInlineMicros = 100;

std::string EncodeHelloOf(const ServiceDefinition& service, const ServerOptions& options) {
  return EncodeHello({service.Identity(), kProtocolVersion, options.maxFrameBytes, options.maxInFlight});
}
}  // namespace

ServerCore::ServerCore(std::shared_ptr<const ServiceDefinition> service, ServerOptions options)
    : service_(std::move(service)),
      options_(std::move(options)),
      hello_(EncodeHelloOf(*service_, options_)),
      costs_(std::make_unique<std::atomic<uint32_t>[]>(service_->OperationCount())) {}

void ServerCore::Log(LogLevel level, const std::string& line) const {
  if (options_.log) {
    options_.log(level, line);
    return;
  }
  static constexpr const char* kLevel[] = {"info", "warning", "error"};
  std::fprintf(stderr, "remoting %s: %s\n", kLevel[static_cast<int>(level)], line.c_str());
}

void ServerCore::CallStarted() { running_.fetch_add(1); }

void ServerCore::CallEnded(uint32_t calls) {
  std::lock_guard<std::mutex> lock(callsMutex_);
  if (running_.fetch_sub(calls) == calls) callsDone_.notify_all();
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

// Calls of one connection that one handler read, run one after the other by the thread that led,
// their replies sent together at the end. When one has run for a whole period, the watcher sends
// the replies held and takes the calls still waiting.
struct CallBatch {
  std::mutex mutex;
  std::shared_ptr<Connection> connection;
  std::deque<std::unique_ptr<CallJob>> waiting;
  std::string replies;   // reply frames not yet sent
  uint32_t replied = 0;  // calls whose replies those are
  uint64_t started = 0;
  uint64_t seen = 0;  // `started` at the watcher's last look (under the watcher's lock)
};

bool ServerCore::StartLoop() {
  if (!StartLeader()) return false;
  watcher_ = std::thread([this] { Watch(); });
  return true;
}

bool ServerCore::StartLeader() {
  auto* self = new std::shared_ptr<ServerCore>(shared_from_this());
  const auto lead = [](PTP_CALLBACK_INSTANCE, PVOID context) {
    const std::unique_ptr<std::shared_ptr<ServerCore>> core(static_cast<std::shared_ptr<ServerCore>*>(context));
    (*core)->Lead();
  };
  if (TrySubmitThreadpoolCallback(lead, self, nullptr)) return true;
  delete self;
  return false;
}

void ServerCore::StopLoop() {
  {
    std::lock_guard<std::mutex> lock(watchMutex_);
    watchStop_ = true;
  }
  watchWake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  work_.reset();
  io_.stop();
  std::lock_guard<std::mutex> lead(leadMutex_);  // the leader has left the loop
  loopClosed_ = true;
}

void ServerCore::CallTook(const Operation& op, std::chrono::steady_clock::duration took) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
  auto& cost = costs_[op.index];
  const uint64_t sample = static_cast<uint64_t>(std::min<int64_t>(micros, int64_t{1} << 30));
  cost.store(static_cast<uint32_t>((uint64_t{cost.load(std::memory_order_relaxed)} * 3 + sample) / 4),
             std::memory_order_relaxed);
}

void ServerCore::Defer(std::unique_ptr<CallJob> job) {
  const bool costly = costs_[job->op->index].load(std::memory_order_relaxed) > kInlineMicros;
  if (loopClosed_ || costly) {  // loopClosed_: the handlers that run after the loop stopped
    RunCallOnPool(std::move(job));
    return;
  }
  deferred_.push_back(std::move(job));
}

// Leads until a handler reads calls, runs them, and leads again unless another thread does.
void ServerCore::Lead() {
  std::vector<std::unique_ptr<CallJob>> calls;  // swapped with deferred_, so both keep their room
  for (;;) {
    std::unique_lock<std::mutex> lead(leadMutex_, std::try_to_lock);
    if (!lead.owns_lock() || loopClosed_) return;
    leading_ = true;
    bool stopped = false;
    while (deferred_.empty() && !stopped) stopped = io_.run_one() == 0;
    leading_ = false;
    calls.swap(deferred_);
    if (!calls.empty()) {
      BeginInline();
      lead.unlock();
      RunDeferred(calls);
      calls.clear();
      EndInline();
    }
    if (stopped) return;
  }
}

void ServerCore::BeginInline() {
  ++inlineRunning_;
  ++handoffs_;
  if (watcherIdle_.load()) {
    std::lock_guard<std::mutex> lock(watchMutex_);
    watchWake_.notify_one();
  }
}

void ServerCore::EndInline() { --inlineRunning_; }

void ServerCore::RunDeferred(std::vector<std::unique_ptr<CallJob>>& calls) {
  if (calls.size() == 1) {
    RunCall(std::move(calls.front()));
    return;
  }
  CallBatch batch;
  batch.connection = calls.front()->connection;
  for (auto& job : calls) batch.waiting.push_back(std::move(job));
  RunBatch(batch);
}

void ServerCore::RunBatch(CallBatch& batch) {
  {
    std::lock_guard<std::mutex> lock(watchMutex_);
    batches_.insert(&batch);
  }
  for (;;) {
    std::unique_ptr<CallJob> job;
    {
      std::lock_guard<std::mutex> lock(batch.mutex);
      if (batch.waiting.empty()) break;
      job = std::move(batch.waiting.front());
      batch.waiting.pop_front();
      ++batch.started;
    }
    std::string reply = Execute(*job);
    std::lock_guard<std::mutex> lock(batch.mutex);
    batch.replies += reply;
    ++batch.replied;
  }
  SendHeldReplies(batch);
  std::lock_guard<std::mutex> lock(watchMutex_);
  batches_.erase(&batch);
}

void ServerCore::SendHeldReplies(CallBatch& batch) {
  std::string replies;
  uint32_t replied = 0;
  {
    std::lock_guard<std::mutex> lock(batch.mutex);
    replies.swap(batch.replies);
    std::swap(replied, batch.replied);
  }
  if (replied == 0) return;
  batch.connection->SendReplies(std::move(replies), replied);
  CallEnded(replied);
}

// Looks every period while calls run where a leader left them; sleeps when none ran since the
// last look.
void ServerCore::Watch() {
  std::unique_lock<std::mutex> lock(watchMutex_);
  uint64_t lastHandoffs = handoffs_.load();
  bool leadWasFree = false;
  while (!watchStop_) {
    if (inlineRunning_.load() == 0 && handoffs_.load() == lastHandoffs) {
      watcherIdle_ = true;
      watchWake_.wait(lock, [this] { return watchStop_ || inlineRunning_.load() > 0; });
      watcherIdle_ = false;
      lastHandoffs = handoffs_.load();
      leadWasFree = false;
      continue;
    }
    if (watchWake_.wait_for(lock, kWatchPeriod, [this] { return watchStop_; })) break;
    // The lead free since the last look, with no hand-over between: its last holder is stuck.
    const bool leadFree = !leading_.load() && inlineRunning_.load() > 0;
    const uint64_t handoffs = handoffs_.load();
    if (leadFree && leadWasFree && handoffs == lastHandoffs) {
      StartLeader();
      leadWasFree = false;
    } else {
      leadWasFree = leadFree;
    }
    lastHandoffs = handoffs;
    CheckStalls();
  }
}

// Behind a call that has run since the last look, the replies held go out and the calls waiting go
// to workers of their own.
void ServerCore::CheckStalls() {
  for (CallBatch* batch : batches_) {
    std::deque<std::unique_ptr<CallJob>> stalled;
    bool stuck = false;
    {
      std::lock_guard<std::mutex> lock(batch->mutex);
      stuck = batch->started == batch->seen;
      if (stuck) stalled.swap(batch->waiting);
      batch->seen = batch->started;
    }
    if (!stuck) continue;
    SendHeldReplies(*batch);
    for (auto& job : stalled) RunCallOnPool(std::move(job));
  }
}

}  // namespace corvane::remoting
