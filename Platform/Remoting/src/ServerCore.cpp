// The server's shared state.
#include "ServerCore.h"

#include <algorithm>
#include <cctype>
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
// More lanes than this gain nothing on loopback and leave leaders parked.
constexpr unsigned kMaxLanes = 8;

std::string EncodeHelloOf(const ServiceDefinition& service, const ServerOptions& options) {
  return EncodeHello({service.Identity(), kProtocolVersion, options.maxFrameBytes, options.maxInFlight});
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The family of an operation by the longest prefix of its name, and its ID parameter.
std::pair<int, int> ObjectParametersOf(const ServiceDefinition& service, const Operation& op) {
  int family = -1;
  size_t longest = 0;
  const auto& families = service.Families();
  for (size_t f = 0; f < families.size(); ++f) {
    const std::string& prefix = families[f].prefix;
    if (prefix.size() > longest && op.info.name.compare(0, prefix.size(), prefix) == 0) {
      family = static_cast<int>(f);
      longest = prefix.size();
    }
  }
  int id = -1;
  for (size_t p = 0; p < op.info.parameters.size(); ++p) {
    const auto& parameter = op.info.parameters[p];
    if (SameName(parameter.name, "ID") && (parameter.type == Tag::Int32 || parameter.type == Tag::Int64))
      id = static_cast<int>(p);
  }
  return {family, id};
}

unsigned LanesOfThisMachine() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxLanes); }

// Ends each call unrun: the calls their ends let go.
CallJobs EndEach(CallJobs jobs, const std::string& message) {
  CallJobs released;
  for (auto& job : jobs)
    for (auto& next : EndOne(std::move(job), message)) released.push_back(std::move(next));
  return released;
}
}  // namespace

// One I/O loop, its leader and the calls run where its leaders left them.
struct ServerCore::Lane {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::mutex leadMutex;
  bool loopClosed = false;                          // under leadMutex
  std::vector<std::unique_ptr<CallJob>> deferred;  // under leadMutex
  std::atomic<bool> leading{false};
  std::atomic<uint64_t> handoffs{0};  // times a leader gave up the lead to run calls
  std::atomic<int> inlineRunning{0};  // threads running calls they read as leader
  std::mutex batchesMutex;
  std::set<CallBatch*> batches;  // under batchesMutex
  // The watcher's own.
  uint64_t lastHandoffs = 0;
  bool leadWasFree = false;
};

ServerCore::ServerCore(std::shared_ptr<const ServiceDefinition> service, ServerOptions options)
    : service_(std::move(service)),
      options_(std::move(options)),
      hello_(EncodeHelloOf(*service_, options_)),
      costs_(std::make_unique<std::atomic<uint32_t>[]>(service_->OperationCount())) {
  for (unsigned i = 0; i < LanesOfThisMachine(); ++i) lanes_.push_back(std::make_unique<Lane>());
  for (const auto& op : service_->Operations()) objects_.push_back(ObjectParametersOf(*service_, op));
}

ServerCore::~ServerCore() = default;

asio::io_context& ServerCore::Io(size_t lane) { return lanes_[lane]->io; }

void ServerCore::Log(LogLevel level, const std::string& line) const {
  if (options_.log) {
    options_.log(level, line);
    return;
  }
  static constexpr const char* kLevel[] = {"info", "warning", "error"};
  std::fprintf(stderr, "remoting %s: %s\n", kLevel[static_cast<int>(level)], line.c_str());
}

std::optional<ObjectKey> ServerCore::ObjectOf(const Operation& op, const Arguments& args) const {
  const auto [family, id] = objects_[op.index];
  if (id < 0) return std::nullopt;
  const Value& value = args[static_cast<size_t>(id)];
  return ObjectKey{family, TagOf(value) == Tag::Int32 ? std::get<int32_t>(value) : std::get<int64_t>(value)};
}

void ServerCore::CallStarted() { running_.fetch_add(1); }

// The lock only for the last call, so that the lanes do not meet on it at every call; a waiter
// checks the count under it, so the notification cannot fall between its check and its wait.
void ServerCore::CallEnded(uint32_t calls) {
  if (running_.fetch_sub(calls) != calls) return;
  std::lock_guard<std::mutex> lock(callsMutex_);
  callsDone_.notify_all();
}

bool ServerCore::WaitForCalls(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(callsMutex_);
  return callsDone_.wait_until(lock, deadline, [this] { return running_.load() == 0; });
}

bool ServerCore::AddConnection(const std::shared_ptr<Connection>& c) {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  if (connections_.size() >= options_.maxConnections) return false;
  connections_.insert(c);
  connectionCount_.store(connections_.size());
  return true;
}

void ServerCore::RemoveConnection(const std::shared_ptr<Connection>& c) {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  connections_.erase(c);
  connectionCount_.store(connections_.size());
}

std::set<std::shared_ptr<Connection>> ServerCore::Connections() const {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  return connections_;
}

// Calls of one connection that one handler read, run one after the other by the thread that led,
// their replies sent together at the end. When one has run for a whole period, the watcher sends
// the replies held and takes the calls still waiting.
struct CallBatch {
  std::mutex mutex;
  std::shared_ptr<Connection> connection;
  std::deque<std::unique_ptr<CallJob>> waiting;
  uint32_t replied = 0;  // calls whose replies the connection holds, not yet sent
  uint64_t started = 0;
  uint64_t seen = 0;  // `started` at the watcher's last look (under the lane's batches lock)
};

bool ServerCore::StartLoop() {
  for (auto& lane : lanes_)
    if (!StartLeader(*lane)) return false;
  watcher_ = std::thread([this] { Watch(); });
  return true;
}

bool ServerCore::StartLeader(Lane& lane) {
  struct Start {
    std::shared_ptr<ServerCore> core;
    Lane* lane;
  };
  auto* start = new Start{shared_from_this(), &lane};
  const auto lead = [](PTP_CALLBACK_INSTANCE, PVOID context) {
    const std::unique_ptr<Start> s(static_cast<Start*>(context));
    s->core->Lead(*s->lane);
  };
  if (TrySubmitThreadpoolCallback(lead, start, nullptr)) return true;
  delete start;
  return false;
}

void ServerCore::StopLoop() {
  {
    std::lock_guard<std::mutex> lock(watchMutex_);
    watchStop_ = true;
  }
  watchWake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  for (auto& lane : lanes_) {
    lane->work.reset();
    lane->io.stop();
    std::lock_guard<std::mutex> lead(lane->leadMutex);  // the leader has left the loop
    lane->loopClosed = true;
  }
}

void ServerCore::RunLeftOvers() {
  for (auto& lane : lanes_) {
    lane->io.restart();
    lane->io.run();
  }
}

void ServerCore::CallTook(const Operation& op, std::chrono::steady_clock::duration took) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
  auto& cost = costs_[op.index];
  const uint64_t sample = static_cast<uint64_t>(std::min<int64_t>(micros, int64_t{1} << 30));
  const uint32_t before = cost.load(std::memory_order_relaxed);
  const auto after = static_cast<uint32_t>((uint64_t{before} * 3 + sample) / 4);
  // Written only when it changes: the lanes running one operation would otherwise share the line.
  if (after != before) cost.store(after, std::memory_order_relaxed);
}

void ServerCore::Defer(size_t laneIndex, std::unique_ptr<CallJob> job) {
  Lane& lane = *lanes_[laneIndex];
  const bool costly = costs_[job->op->index].load(std::memory_order_relaxed) > kInlineMicros;
  if (lane.loopClosed || costly) {  // loopClosed: the handlers that run after the loop stopped
    RunCallOnPool(std::move(job));
    return;
  }
  lane.deferred.push_back(std::move(job));
}

// Leads until a handler reads calls, runs them, and leads again unless another thread does.
void ServerCore::Lead(Lane& lane) {
  std::vector<std::unique_ptr<CallJob>> calls;  // swapped with deferred, so both keep their room
  for (;;) {
    std::unique_lock<std::mutex> lead(lane.leadMutex, std::try_to_lock);
    if (!lead.owns_lock() || lane.loopClosed) return;
    lane.leading = true;
    bool stopped = false;
    while (lane.deferred.empty() && !stopped) stopped = lane.io.run_one() == 0;
    lane.leading = false;
    calls.swap(lane.deferred);
    if (!calls.empty()) {
      BeginInline(lane);
      lead.unlock();
      RunDeferred(calls);
      calls.clear();
      --lane.inlineRunning;
    }
    if (stopped) return;
  }
}

void ServerCore::BeginInline(Lane& lane) {
  ++lane.inlineRunning;
  ++lane.handoffs;
  if (watcherIdle_.load()) {
    std::lock_guard<std::mutex> lock(watchMutex_);
    watchWake_.notify_one();
  }
}

void ServerCore::RunDeferred(CallJobs& calls) {
  if (calls.size() == 1) {
    RunCall(std::move(calls.front()));
    return;
  }
  CallBatch batch;
  batch.connection = calls.front()->connection;
  for (auto& job : calls) batch.waiting.push_back(std::move(job));
  RunBatch(batch);
}

// Past the drain the server has finished: a call that waited so long behind one on its object does
// not start on what the program is taking down. The calls that each end lets go take their turn in
// this loop, however many queued on the object.
void ServerCore::RunReleased(CallJobs jobs) {
  while (!jobs.empty()) {
    if (finished_.load()) {
      jobs = EndEach(std::move(jobs), "The server is shutting down");
    } else if (jobs.size() == 1) {
      jobs = RunOne(std::move(jobs.front()));
    } else {
      RunDeferred(jobs);
      return;
    }
  }
}

void ServerCore::RunBatch(CallBatch& batch) {
  Lane& lane = *lanes_[batch.connection->LaneIndex()];
  {
    std::lock_guard<std::mutex> lock(lane.batchesMutex);
    lane.batches.insert(&batch);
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
    auto released = batch.connection->EndCall(*job);
    batch.connection->Hold(job->seq, std::move(reply));
    job.reset();
    std::lock_guard<std::mutex> lock(batch.mutex);
    ++batch.replied;
    for (auto& next : released) batch.waiting.push_back(std::move(next));
  }
  SendHeldReplies(batch);
  std::lock_guard<std::mutex> lock(lane.batchesMutex);
  lane.batches.erase(&batch);
}

void ServerCore::SendHeldReplies(CallBatch& batch) {
  uint32_t replied = 0;
  {
    std::lock_guard<std::mutex> lock(batch.mutex);
    std::swap(replied, batch.replied);
  }
  if (replied == 0) return;
  batch.connection->Flush();
  CallEnded(replied);
}

// Looks every period while calls run where a leader left them; sleeps when none ran since the
// last look.
void ServerCore::Watch() {
  std::unique_lock<std::mutex> lock(watchMutex_);
  const auto inlineRunning = [this] {
    return std::any_of(lanes_.begin(), lanes_.end(), [](const auto& lane) { return lane->inlineRunning.load() > 0; });
  };
  while (!watchStop_) {
    const bool handedOff = std::any_of(lanes_.begin(), lanes_.end(),
                                       [](const auto& lane) { return lane->handoffs.load() != lane->lastHandoffs; });
    if (!inlineRunning() && !handedOff) {
      watcherIdle_ = true;
      watchWake_.wait(lock, [&] { return watchStop_ || inlineRunning(); });
      watcherIdle_ = false;
      for (auto& lane : lanes_) {
        lane->lastHandoffs = lane->handoffs.load();
        lane->leadWasFree = false;
      }
      continue;
    }
    if (watchWake_.wait_for(lock, kWatchPeriod, [this] { return watchStop_; })) break;
    for (auto& lane : lanes_) WatchLane(*lane);
  }
}

// The lead free since the last look, with no hand-over between: its last holder is stuck, and
// another thread leads.
void ServerCore::WatchLane(Lane& lane) {
  const bool leadFree = !lane.leading.load() && lane.inlineRunning.load() > 0;
  const uint64_t handoffs = lane.handoffs.load();
  if (leadFree && lane.leadWasFree && handoffs == lane.lastHandoffs) {
    StartLeader(lane);
    lane.leadWasFree = false;
  } else {
    lane.leadWasFree = leadFree;
  }
  lane.lastHandoffs = handoffs;
  CheckStalls(lane);
}

// Behind a call that has run since the last look, the replies held go out and the calls waiting go
// to workers of their own.
void ServerCore::CheckStalls(Lane& lane) {
  std::lock_guard<std::mutex> batches(lane.batchesMutex);
  for (CallBatch* batch : lane.batches) {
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
