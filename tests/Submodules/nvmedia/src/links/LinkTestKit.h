// What the links' tests share: a scheduler on a manual clock over a worker that counts its
// hand-overs, stream units, a recording data callback that the test steers, and the log lines of
// the framework logger caught in place of the outside library.
#pragma once
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nvkit/base/NvError.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Clock.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "nvkit/runtime/Scheduler.h"
#include "nvkit/runtime/Worker.h"
#include "src/links/Link.h"
#include "src/links/LinkBase.h"

namespace nvkit::testing {

// Forwards to a worker thread of its own and counts the tasks handed to it.
class CountingWorker final : public IWorker {
 public:
  CountingWorker() : inner_(WorkerCreate()) {}
  uint64_t TaskAdd(Task task, std::promise<FinishType>* finish) override {
    ++added_;
    return inner_->TaskAdd(std::move(task), finish);
  }
  std::pair<CancelStatus, Completion> TaskCancel(uint64_t uid) override { return inner_->TaskCancel(uid); }
  size_t ClearAndWait() override { return inner_->ClearAndWait(); }
  uint64_t ThreadIdGet() const override { return inner_->ThreadIdGet(); }
  bool IsOwnThread() const override { return inner_->IsOwnThread(); }
  uint64_t Added() const { return added_.load(); }

 private:
  IWorker::SPtr inner_;
  std::atomic<uint64_t> added_{0};
};

inline std::shared_ptr<IMediaUnit> StreamUnit(std::optional<uint64_t> stream, NvObjectType media = NvObjectType::Video,
                                              std::vector<NvProgram> programs = {}, std::optional<uint32_t> pid = {},
                                              uint64_t source = 5) {
  NvFormat format;
  if (media == NvObjectType::Audio) {
    NvAudioFormat& audio = format.audio.emplace();
    audio.sample_format = "fltp";
    audio.channels = 2;
    audio.sample_rate = 48000;
  } else if (media == NvObjectType::Video) {
    NvVideoFormat& video = format.video.emplace();
    video.pixel_format = "yuv420p";
    video.width = 64;
    video.height = 32;
  }
  IMediaObject::Uids uids;
  uids.stm_uid = stream;
  uids.src_uid = source;
  std::optional<NvStreamInfo> info;
  if (pid) info.emplace().pid = pid;
  return ObjectsFactoryGet()->UnitCreate(uids, format, info, {}, std::move(programs), nullptr).Value();
}

inline std::shared_ptr<INode> MapNode(INode::Batch batch = {}, std::string_view name = {}) {
  return NodeCreateMap(batch, name);
}

struct Delivery {
  std::shared_ptr<const IMediaObject> unit;
  std::optional<uint64_t> dest;
  ILink::Info info;
};

// A data callback that records each delivery and answers what `answer` says (OnDataRes{} when unset).
class Recorder {
 public:
  using Answer = std::function<std::optional<ILink::OnDataRes>(const Delivery&)>;

  ILink::DataCallback Callback() {
    return [this](const ILink::Info* info, const std::shared_ptr<const IMediaObject>& unit,
                  std::optional<uint64_t> dest) -> std::optional<ILink::OnDataRes> {
      Delivery delivery{unit, dest, *info};
      Answer answer;
      {
        std::lock_guard lock(mutex_);
        answer = answer_;
      }
      std::optional<ILink::OnDataRes> res = answer ? answer(delivery) : ILink::OnDataRes{};
      std::lock_guard lock(mutex_);
      seen_.push_back(std::move(delivery));
      cv_.notify_all();
      return res;
    };
  }
  void AnswerSet(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  // Waits (bounded, for a broken link only) until `n` deliveries were seen.
  bool WaitFor(size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= n; });
  }
  std::vector<Delivery> Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Delivery> seen_;
  Answer answer_;
};

// A scheduler on a manual clock whose tasks run on a counting worker.
class ManualScheduler {
 public:
  ManualScheduler()
      : clock_(std::make_shared<ClockBasic>(generator_, int64_t{1000000})), worker_(std::make_shared<CountingWorker>()),
        scheduler_(SchedulerCreate(clock_, worker_)) {}
  // Every link made on the scheduler goes (a link let go while its task delivers goes when that
  // delivery ends); the scheduler's thread ends here, before the clock it waits on.
  ~ManualScheduler() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (scheduler_.use_count() > 1 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    EXPECT_EQ(1, scheduler_.use_count()) << "a link outlived its test";
    scheduler_.reset();
    worker_->ClearAndWait();
  }
  ManualScheduler(const ManualScheduler&) = delete;
  ManualScheduler& operator=(const ManualScheduler&) = delete;
  const IScheduler::SPtr& Get() const { return scheduler_; }
  CountingWorker& Worker() { return *worker_; }
  const IClock& Clock() const { return *clock_; }
  void Advance(int64_t ticks) { generator_.Advance(ticks); }

 private:
  ManualSyncGenerator generator_{1000000};
  std::shared_ptr<ClockBasic> clock_;
  std::shared_ptr<CountingWorker> worker_;
  IScheduler::SPtr scheduler_;
};

// The log lines of the framework logger while a test runs (levels up to 6).
class LogCapture {
 public:
  struct Line {
    uint32_t level;
    std::string text;
    std::string function;
  };
  LogCapture() {
    LoggerLibrary& gate = LoggerLibrary::Instance();
    savedFit_ = gate.isFit;
    savedTrace_ = gate.trace;
    Lines().clear();
    gate.isFit = [](uint32_t level) { return level <= 6; };
    gate.trace = [](uint32_t level, const char16_t* text, int, const char*, const char* function) {
      std::string narrow;
      for (const char16_t* c = text; *c; ++c) narrow.push_back(static_cast<char>(*c));
      std::lock_guard lock(Mutex());
      Lines().push_back({level, narrow, function});
    };
  }
  ~LogCapture() {
    LoggerLibrary& gate = LoggerLibrary::Instance();
    gate.isFit = savedFit_;
    gate.trace = savedTrace_;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines whose text holds `part`.
  std::vector<Line> With(const std::string& part) const {
    std::lock_guard lock(Mutex());
    std::vector<Line> found;
    for (const Line& line : Lines())
      if (line.text.find(part) != std::string::npos) found.push_back(line);
    return found;
  }

 private:
  static std::vector<Line>& Lines() {
    static std::vector<Line> lines;
    return lines;
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  LoggerLibrary::IsFitEntry savedFit_;
  LoggerLibrary::TraceEntry savedTrace_;
};

// Whether the thread sleeps in the kernel now (a put waiting for room).
inline bool ThreadSleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'S';
}

inline DeqProps Limits(std::optional<uint64_t> min = {}, std::optional<size_t> max = {},
                       std::optional<uint32_t> waitMs = {}, std::optional<DeqFullAction> onFull = {}) {
  DeqProps props;
  props.min_deq_size = min;
  props.max_deq_size = max;
  props.wait_for_free_msec = waitMs;
  props.on_full = onFull;
  return props;
}

// A link that records what is put into it and answers as told, in the state the test sets.
class ProbeLink final : public impl::LinkBase {
 public:
  explicit ProbeLink(std::shared_ptr<INode> props = {}, std::vector<std::string>* order = nullptr, std::string tag = {})
      : LinkBase(std::move(props), DeqProps{}), order_(order), tag_(std::move(tag)) {}
  bool Start() override {
    ++starts;
    if (startAnswer) StateSet(LinkState::kRunning);
    return startAnswer;
  }
  nvbase::NvResult<size_t> Put(const std::shared_ptr<const IMediaObject>& unit, std::optional<uint64_t> dest,
                               const std::optional<DeqProps>& over) override {
    if (onPut) onPut(unit);
    std::lock_guard lock(mutex);
    puts.push_back({unit, dest, over});
    if (order_) order_->push_back(tag_);
    if (putError) return nvbase::NvResult<size_t>(putError);
    return putAnswer;
  }
  size_t Flush(std::optional<uint64_t>) override {
    ++flushes;
    return flushAnswer;
  }
  void Stop(bool flush, bool wait) override {
    stops.emplace_back(flush, wait);
    if (StatusGet().state == LinkState::kRunning) StateSet(LinkState::kStopped);
  }
  void Close(bool, bool) override { StateSet(LinkState::kExpired); }
  void StateForce(LinkState state) { StateSet(state); }

  struct Put_ {
    std::shared_ptr<const IMediaObject> unit;
    std::optional<uint64_t> dest;
    std::optional<DeqProps> over;
  };
  std::mutex mutex;
  std::vector<Put_> puts;
  std::vector<std::pair<bool, bool>> stops;
  int starts = 0;
  bool startAnswer = true;
  size_t putAnswer = 1;
  std::error_code putError;
  size_t flushAnswer = 0;
  int flushes = 0;
  std::function<void(const std::shared_ptr<const IMediaObject>&)> onPut;

 private:
  std::vector<std::string>* order_;
  std::string tag_;
};

inline std::error_code Code(NvError error) { return make_error_code(error); }

}  // namespace nvkit::testing
