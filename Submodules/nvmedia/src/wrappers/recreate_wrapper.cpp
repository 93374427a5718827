#include "src/wrappers/recreate_wrapper.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "nvkit/media/Dumps.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Data.h"
#include "src/utilities/commands_executor.h"
#include "src/wrappers/wrapper_log.h"

namespace nvkit::impl::wrappers {
namespace {

constexpr const char* kSource = "wrappers/recreate_wrapper";
constexpr const char* kInit = "nvkit::impl::wrappers::RecreateWrapper::Init";
constexpr const char* kClose = "nvkit::impl::wrappers::RecreateWrapper::Close";
constexpr const char* kClosePrivate = "nvkit::impl::wrappers::RecreateWrapper::Close_";
constexpr const char* kPut = "nvkit::impl::wrappers::RecreateWrapper::MediaPut";
constexpr const char* kEvent = "nvkit::impl::wrappers::RecreateWrapper::OnWrappedEvent";
constexpr const char* kStart = "nvkit::impl::wrappers::RecreateWrapper::StartRecreation_";
constexpr const char* kStop = "nvkit::impl::wrappers::RecreateWrapper::StopRecreation_";
constexpr const char* kTask = "nvkit::impl::wrappers::RecreateWrapper::RecreationTask_";
constexpr const char* kTry = "nvkit::impl::wrappers::RecreateWrapper::TryInitialize_";

// A new stream recorded during a re-creation makes the waiting attempt due this much later (0.25 s).
constexpr int64_t kNewStreamDelay = 2500000;
constexpr auto kClosePoll = std::chrono::milliseconds(100);

template <class... Args>
void Log(uint32_t level, int line, const char* function, const char* format, const Args&... args) {
  WrapperLogAt(kSource, level, line, function, format, args...);
}

// Only the framework's own errors of that value match.
bool IsNvError(const std::error_code& error, NvError value) { return error == make_error_code(value); }

std::string OpenUrlOf(const IContainerScheme::Source& target, const std::shared_ptr<const INode>& props) {
  if (const auto* url = std::get_if<std::string>(&target)) return *url;
  return OpenUrlGet(OpenTarget{}, props);
}

}  // namespace

RecreateWrapper::RecreateWrapper(WrapperTarget& target, const std::shared_ptr<const INode>& config,
                                 std::shared_ptr<const IData> events, const std::shared_ptr<INode>& props)
    : MediaHandlerWrapper(target, config, std::move(events), props),
      scheduler_(DataObjectGet<IScheduler>(EventsDataGet().get(), InterfaceId<IScheduler>, SchedulerInstance())) {}

// ---- settings and log texts ----

NvValue RecreateWrapper::Setting_(const char* key) const { return ConfigGet()->ValueGetConst(NvKey(key)).value; }

std::string RecreateWrapper::LogName_() const {
  const auto node = PropsGet({});
  return node ? node->NameGet() : std::string();
}

std::string RecreateWrapper::OpenUrl_() const {
  std::lock_guard guard(url_lock_);
  return open_url_;
}

void RecreateWrapper::OpenUrlKeep_() {
  std::string url = OpenUrlOf(init_target_, init_props_);
  std::lock_guard guard(url_lock_);
  open_url_ = std::move(url);
}

double RecreateWrapper::RecreationDelay_(uint64_t attempt) const {
  const double least = Setting_("interval_min_sec").ToDouble(0.1);
  const double most = Setting_("interval_max_sec").ToDouble(10.0);
  const uint32_t steps = Setting_("intervals_steps").ToUint32(10, 10);
  if (attempt == 0 || steps == 0) return least;
  const uint64_t step = std::min<uint64_t>(attempt, steps);
  return (most - least) / steps * static_cast<double>(step) + least;
}

// ---- the handler's life ----

nvbase::NvResult<StreamUnits> RecreateWrapper::Init(IContainerScheme::Source source,
                                                    const std::shared_ptr<INode>& initProps,
                                                    const StreamUnits& streams) {
  {
    std::unique_lock guard(recreate_lock_);
    recreate_events_ = {MediaEvent::kConnectionBroken};
    init_target_ = source;
    // A copy of its own, so that the refreshes before every attempt leave the caller's node alone.
    init_props_ = NodeCopy(NvValue::FromObject(initProps), true, {});
    input_streams_ = streams;
    OpenUrlKeep_();
  }
  if (LogFit(6))
    Log(6, __LINE__, kInit, "(%p:%s) open_url:'%s' streams:%s", static_cast<const void*>(this), LogName_().c_str(),
        OpenUrl_().c_str(), UnitsDump(streams, true).c_str());
  if (Setting_("async_init").ToBool(false)) {
    StartRecreation_(true, nullptr);
    return StreamUnits{};
  }
  auto result = MediaHandlerWrapper::Init(std::move(source), initProps, streams);
  if (!IsNvError(result.Error(), NvError::NetTimeout)) return result;
  StartRecreation_(true, nullptr);
  return StreamUnits{};
}

int64_t RecreateWrapper::Close() {
  if (LogFit(6)) Log(6, __LINE__, kClose, "(%p:%s)", static_cast<const void*>(this), LogName_().c_str());
  StopRecreation_(true);
  Close_();
  return 0;
}

void RecreateWrapper::Close_() {
  const auto wrapped = WrappedGet();
  if (!wrapped) return;
  // Asked before the lock: the wrapped handler never runs under it.
  const StreamUnits streams = wrapped->InputStreamsGet({});
  const auto props = wrapped->PropsGet({});
  {
    std::unique_lock guard(recreate_lock_);
    UnitListPutAll(input_streams_, streams, true);
    init_props_ = NodeEnsureKind(init_props_, 1);
    NodeMergeInto(props, init_props_, true);
    OpenUrlKeep_();
    if (LogFit(6))
      Log(6, __LINE__, kClosePrivate, "(%s) Update init props:%s", props ? props->NameGet().c_str() : "",
          NodeDump(init_props_, 0).c_str());
  }
  WrapperClose();
}

State RecreateWrapper::HandlerStateGet() const {
  if (const auto wrapped = WrappedGet()) return wrapped->HandlerStateGet();
  return task_uid_.load() != 0 ? State::WaitForData : State::Blank;
}

StreamUnits RecreateWrapper::InputStreamsGet(const std::vector<uint64_t>& selection) const {
  const auto wrapped = WrappedGet();
  if (wrapped && wrapped->HandlerStateGet() != State::Blank) return wrapped->InputStreamsGet(selection);
  std::shared_lock guard(recreate_lock_);
  return input_streams_;
}

std::shared_ptr<const IMediaUnit> RecreateWrapper::InputStreamGet(uint64_t streamUid) const {
  const auto wrapped = WrappedGet();
  if (wrapped && wrapped->HandlerStateGet() != State::Blank) return wrapped->InputStreamGet(streamUid);
  std::shared_lock guard(recreate_lock_);
  return UnitListFind(input_streams_, streamUid).first;
}

// ---- the media path ----

std::error_code RecreateWrapper::MediaPut(const std::shared_ptr<const IMediaObject>& unit,
                                          const std::shared_ptr<INode>& hints) {
  const uint64_t task = task_uid_.load();
  if (task == 0) return MediaHandlerWrapper::MediaPut(unit, hints);
  // Only the stream's description is kept; the unit itself goes nowhere.
  const auto described = QueryConstPtr<IMediaUnit>(unit);
  const std::string name = LogFit(6) ? LogName_() : std::string();
  std::unique_lock guard(recreate_lock_);
  if (!described || !UnitListPut(input_streams_, described, false)) return make_error_code(NvError::RecreationInProgress);
  if (LogFit(6))
    Log(6, __LINE__, kPut, "(%p:%s) open_url:'%s' ADDED NEW STREAM:%s total:%s", static_cast<const void*>(this),
        name.c_str(), OpenUrl_().c_str(), ObjectDump(unit, true).c_str(), UnitsDump(input_streams_, true).c_str());
  // A waiting attempt (also one asleep until a stream comes) runs shortly after the newest stream.
  scheduler_->TaskWake(task, scheduler_->ClockGet().TimeGet() + kNewStreamDelay);
  return {};
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> RecreateWrapper::MediaGet(std::optional<uint64_t> streamUid,
                                                                              const std::shared_ptr<INode>& hints) {
  if (task_uid_.load() != 0) return make_error_code(NvError::RecreationInProgress);
  return MediaHandlerWrapper::MediaGet(streamUid, hints);
}

bool RecreateWrapper::OnWrappedEvent(const std::shared_ptr<IMediaHandler>&, MediaEvent event,
                                     const std::shared_ptr<INode>& details) {
  {
    std::shared_lock guard(recreate_lock_);
    if (recreate_events_.count(event) == 0) return false;
  }
  const std::string eventName = NvEnumReflector::ToText(event);
  if (LogFit(6))
    Log(6, __LINE__, kEvent, "(%s:%p) Event:%s RECREATE Details:%s", LogName_().c_str(), static_cast<const void*>(this),
        eventName.c_str(), NodeDump(details, 0).c_str());
  const auto copy = NodeCloneIfKind(details, true, 1);
  copy->ValueSet(NvKey("reason"), NvValue::FromString("WrappedEvent::" + eventName));
  // The event itself goes on to the wrapper's listeners after this.
  StartRecreation_(false, copy);
  return false;
}

// ---- the re-creation ----

void RecreateWrapper::StartRecreation_(bool force, const std::shared_ptr<INode>& details) {
  const void* self = static_cast<const void*>(this);
  if (const uint64_t running = task_uid_.load()) {
    if (LogFit(6))
      Log(6, __LINE__, kStart, "(%p:%s) open_url:'%s' Reconnect already running: %s", self, LogName_().c_str(),
          OpenUrl_().c_str(), force ? "FORCE" : "WAIT for timer");
    if (force) scheduler_->TaskWake(running, IScheduler::kAsap);
    return;
  }
  const double delay = RecreationDelay_(0);
  const int64_t due = force ? IScheduler::kAsap : scheduler_->ClockGet().TimeGet() + SecondsToTime(delay);
  // The id is claimed before the task exists, so that a task due at once always finds it claimed.
  const uint64_t id = NextUid();
  uint64_t found = 0;
  if (!task_uid_.compare_exchange_strong(found, id)) {
    if (LogFit(6))
      Log(6, __LINE__, kStart, "(%p:%s) Recreation DUPLICATED:%zd (Cancel:%zd) open_url:'%s' ", self,
          LogName_().c_str(), found, id, OpenUrl_().c_str());
    return;
  }
  if (LogFit(6))
    Log(6, __LINE__, kStart, "(%p:%s) Recreation STARTED:%zd open_url:'%s' ", self, LogName_().c_str(), id,
        OpenUrl_().c_str());
  EventForward(MediaEvent::kRecreationStart, details, 0, nullptr);
  IScheduler::Task task = [weak = weak_from_this()](const IScheduler::TaskInfo* info) {
    return RecreationTask_(weak, info);
  };
  if (scheduler_->TaskAdd(due, std::move(task), id) == 0) {
    uint64_t claimed = id;
    task_uid_.compare_exchange_strong(claimed, 0);
  }
}

std::optional<int64_t> RecreateWrapper::RecreationTask_(const std::weak_ptr<RecreateWrapper>& weak,
                                                        const IScheduler::TaskInfo* info) {
  const auto self = weak.lock();
  const uint64_t current = self ? self->task_uid_.load() : 0;
  if (!self || current != info->uid) {
    if (LogFit(6))
      Log(6, __LINE__, kTask, "(%p:%s) TaskUID:%zd EXPIRED/CANCELED(%zd)", static_cast<const void*>(self.get()),
          self ? self->LogName_().c_str() : "null", info->uid, current);
    return std::nullopt;
  }
  if (LogFit(6))
    Log(6, __LINE__, kTask, "(%p:%s) TaskUID:%zd TryInitialize_() START", static_cast<const void*>(self.get()),
        self->LogName_().c_str(), info->uid);
  self->task_thread_.store(std::this_thread::get_id());
  const std::error_code result = self->TryInitialize_();
  self->task_thread_.store(std::thread::id());
  // Stopped meanwhile: the stop has given the id back already.
  if (self->task_uid_.load() == 0) return std::nullopt;
  return self->NextRun_(result, info);
}

// The due time of the next attempt after this one's result; empty ends the re-creation.
std::optional<int64_t> RecreateWrapper::NextRun_(const std::error_code& result, const IScheduler::TaskInfo* info) {
  const void* self = static_cast<const void*>(this);
  if (IsNvError(result, NvError::NetTimeout)) {
    if (LogFit(6))
      Log(6, __LINE__, kTask, "(%p:%s) TryInitialize_()=%s INSTANT Re-TRY", self, LogName_().c_str(),
          ErrorText(result).c_str());
    return IScheduler::kAsap;
  }
  if (IsNvError(result, NvError::StreamsNotSpecified)) {
    if (LogFit(6))
      Log(6, __LINE__, kTask, "(%p:%s) TryInitialize_()=%s WAIT STREAMS", self, LogName_().c_str(),
          ErrorText(result).c_str());
    return IScheduler::kNever;
  }
  if (result.value() != 0) {
    const double delay = RecreationDelay_(info->runs);
    if (delay > 0) return info->clock->TimeGet() + SecondsToTime(delay);
    if (LogFit(6))
      Log(6, __LINE__, kTask, "(%p:%s) TryInitialize_()=%s STOP RECREATION (delay_sec=0)", self, LogName_().c_str(),
          ErrorText(result).c_str());
  }
  // Only this task's own id is given back: a newer re-creation keeps its own.
  uint64_t own = info->uid;
  task_uid_.compare_exchange_strong(own, 0);
  return std::nullopt;
}

std::error_code RecreateWrapper::TryInitialize_() {
  Close_();
  IContainerScheme::Source target;
  std::shared_ptr<INode> props;
  StreamUnits streams;
  {
    std::unique_lock guard(recreate_lock_);
    target = init_target_;
    props = init_props_;
    streams = input_streams_;
  }
  const std::string json = NodeToJson(props, JsonMode::kIndented, 4, ' ');
  if (LogFit(6))
    Log(6, __LINE__, kTry, "(%p:%s) MediaHandlerWrapper_::Init(%s,%s) START", static_cast<const void*>(this),
        LogName_().c_str(), json.c_str(), UnitsDump(streams, true).c_str());
  const std::error_code error = MediaHandlerWrapper::Init(std::move(target), props, streams).Error();
  if (error.value() != 0) {
    if (LogFit(2))
      Log(2, __LINE__, kTry, "(%s) MediaHandlerWrapper_::Init(%s) FAILED err=%s", LogName_().c_str(), json.c_str(),
          ErrorText(error).c_str());
    EventForward(MediaEvent::kRecreationFailed, ErrorNode(error), 0, nullptr);
    return error;
  }
  if (LogFit(6)) Log(6, __LINE__, kTry, "(%s) MediaHandlerWrapper_::Init(%s) OK", LogName_().c_str(), json.c_str());
  EventForward(MediaEvent::kRecreationSucceeded, nullptr, 0, nullptr);
  return {};
}

void RecreateWrapper::StopRecreation_(bool wait) {
  const void* self = static_cast<const void*>(this);
  const uint64_t old = task_uid_.exchange(0);
  if (old == 0) {
    if (LogFit(6)) Log(6, __LINE__, kStop, "(%p:%s) - No recreation", self, LogName_().c_str());
    return;
  }
  const auto [status, run] = scheduler_->RemoveTask(old);
  if (LogFit(6))
    Log(6, __LINE__, kStop, "(%p:%s) - Task:%zd CANCELED(%d,%s)", self, LogName_().c_str(), old,
        static_cast<int>(status), run.valid() ? "task_future.valid()" : "-");
  if (!run.valid()) {
    WrappedInitCancel();
  } else if (wait && task_thread_.load() != std::this_thread::get_id()) {
    WaitForRun_(run);
  }
}

// Until the running attempt ends: a handler still initialising is closed (its Init then returns),
// else the run is looked at every 100 ms.
void RecreateWrapper::WaitForRun_(const std::shared_future<void>& run) {
  for (;;) {
    if (WrappedInitCancel()) {
      run.wait();
      return;
    }
    if (run.wait_for(kClosePoll) != std::future_status::timeout) return;
  }
}

}  // namespace nvkit::impl::wrappers
