#include "src/wrappers/stream_buffer_wrapper.h"

#include <future>
#include <utility>

#include "nvkit/base/NvError.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/media/UnitHelpers.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Data.h"
#include "src/wrappers/wrapper_log.h"

namespace nvkit::impl::wrappers {
namespace {

constexpr const char* kSource = "wrappers/stream_buffer_wrapper";
constexpr const char* kTakeAndPut = "nvkit::impl::wrappers::StreamBufferWrapper::TakeAndPutNext_";
constexpr int64_t kRetryDelay = 1000000;  // 0.1 s
constexpr int32_t kAudioOrVideo = static_cast<int32_t>(NvObjectType::AV);

bool EndedStream(const IUnitsStreamsBuffers::StreamInfo& info) { return IsEndOfStream(info.recent.unit, false); }

bool RefusedAsFull(const std::error_code& error) {
  return error == make_error_code(NvError::BuffersAreFull) || error == make_error_code(NvError::StreamBufferIsFull);
}

bool AsksPosition(const std::shared_ptr<const INode>& hints) {
  return hints && hints->ValueGetConst(NvKey("pos")).value.HasValue();
}

}  // namespace

StreamBufferWrapper::~StreamBufferWrapper() {
  // The last owner may be the pull task's own run: its end cannot be awaited here.
  PullTaskRemove_();
}

void StreamBufferWrapper::CreateBufferOutput_() {
  const auto& config = ConfigGet();
  settings_.dynamic_streams = config->ValueGetConst(NvKey("dynamic_streams")).value.ToBool(true);
  settings_.active_buffers_max = config->ValueGetConst(NvKey("active_buffers_max")).value.ToUint32(0, 0);
  settings_.active_buffers_min = config->ValueGetConst(NvKey("active_buffers_min")).value.ToUint32(0, 0);
  scheduler_ = DataObjectGet<IScheduler>(EventsDataGet().get(), InterfaceId<IScheduler>, SchedulerInstance());
  std::weak_ptr<StreamBufferWrapper> weak = weak_from_this();
  streams_buffer_out_ = std::make_unique<parts::StreamBufferOutput>(
      config, [weak](std::optional<uint64_t> streamUid, const std::shared_ptr<const INode>& hints) {
        const auto self = weak.lock();
        return self && self->RequestUnit_(streamUid, hints);
      });
}

nvbase::NvResult<StreamUnits> StreamBufferWrapper::Init(IContainerScheme::Source source,
                                                        const std::shared_ptr<INode>& initProps,
                                                        const StreamUnits& streams) {
  auto result = MediaHandlerWrapper::Init(std::move(source), initProps, streams);
  if (result.KindGet() == nvbase::NvResult<StreamUnits>::Kind::kError) return result;
  const auto wrapped = WrappedGet();
  const StreamUnits outputs = wrapped ? wrapped->OutputStreamsGet({}) : StreamUnits{};
  main_stream_uid_ = MasterStreamUid(outputs).value_or(0);
  streams_buffer_out_->StreamsInit(outputs);
  // A second Init without a Close keeps one task.
  PullTaskRemove_();
  if (!PrebufferingEnabled_()) return result;
  std::weak_ptr<StreamBufferWrapper> weak = weak_from_this();
  const uint64_t id = scheduler_->TaskAdd(IScheduler::kAsap, [weak](const IScheduler::TaskInfo* info) {
    const auto self = weak.lock();
    return self ? self->PullTask_(info) : std::nullopt;
  });
  if (id == 0) return make_error_code(NvError::Unexpected);
  pull_task_id_ = id;
  return result;
}

int64_t StreamBufferWrapper::Close() {
  const auto running = PullTaskRemove_();
  WrapperClose();
  PendingTake_();
  streams_buffer_out_->Clear();
  if (running.valid()) running.wait();
  return 0;
}

std::shared_future<void> StreamBufferWrapper::PullTaskRemove_() {
  const uint64_t id = pull_task_id_.exchange(0);
  if (id == 0) return {};
  auto [status, done] = scheduler_->RemoveTask(id);
  return status == IScheduler::RemoveStatus::kRunning ? done : std::shared_future<void>();
}

StreamUnits StreamBufferWrapper::OutputStreamsGet(const std::vector<uint64_t>& selection) const {
  return streams_buffer_out_->OutputStreamsGet(selection);
}

std::shared_ptr<const IMediaUnit> StreamBufferWrapper::OutputStreamGet(uint64_t streamUid) const {
  return streams_buffer_out_->OutputStreamGet(streamUid);
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> StreamBufferWrapper::MediaGet(std::optional<uint64_t> streamUid,
                                                                                  const std::shared_ptr<INode>& hints) {
  auto result = streams_buffer_out_->MediaGet(streamUid, hints);
  if (NeedMoreUnits_()) WakePullTask_();
  return result;
}

bool StreamBufferWrapper::OnWrappedEvent(const std::shared_ptr<IMediaHandler>&, MediaEvent event,
                                         const std::shared_ptr<INode>&) {
  if (event != MediaEvent::kRecreationSucceeded) return false;
  PendingTake_();
  streams_buffer_out_->FlushBefore(std::nullopt);
  return false;
}

std::error_code StreamBufferWrapper::TakeAndPutNext_(std::optional<uint64_t> streamUid,
                                                     const std::shared_ptr<const INode>& hints) {
  const auto wrapped = WrappedGet();
  if (!wrapped) return make_error_code(NvError::InBlankState);
  std::lock_guard guard(pull_lock_);
  // A unit refused earlier goes in first; a read at a position starts over, so it is dropped.
  auto held = PendingTake_();
  if (held && !AsksPosition(hints)) return Put_(held, streamUid.value_or(0), hints);
  // The wrapped handler's MediaGet takes modifiable hints: it gets its own copy.
  const auto request = hints ? NodeCloneIfKind(hints, false, 1) : nullptr;
  const uint64_t stream = streamUid.value_or(0);
  for (;;) {
    auto got = wrapped->MediaGet(streamUid, request);
    if (!got.HasValue() || !got.Value()) {
      if (LogFit(3)) {
        WrapperLogAt(kSource, 3, __LINE__, kTakeAndPut, "wrapped->MediaGet(%zd,%s)=%s", stream, NodeDump(hints, 0),
                     ErrorText(got.Error()));
      }
      return OrUnexpected(got.Error());
    }
    const auto put = Put_(got.Value(), stream, hints);
    if (put != make_error_code(NvError::StreamNotInitialized)) return put;
  }
}

std::error_code StreamBufferWrapper::Put_(const std::shared_ptr<const IMediaUnit>& unit, uint64_t stream,
                                          const std::shared_ptr<const INode>& hints) {
  const auto put = streams_buffer_out_->PutMedia(unit, std::nullopt, settings_.dynamic_streams);
  if (LogFit(6)) {
    WrapperLogAt(kSource, 6, __LINE__, kTakeAndPut, "(%zd,%s) streams_buffer_out_->PutMedia()=%s [%s]", stream,
                 NodeDump(hints, 0), ErrorText(put.Error()), ObjectDump(unit, true));
  }
  // The source has moved past the unit: it waits for room instead of being lost.
  if (RefusedAsFull(put.Error())) PendingKeep_(unit);
  return put.Error();
}

std::shared_ptr<const IMediaUnit> StreamBufferWrapper::PendingTake_() {
  std::lock_guard guard(pending_lock_);
  return std::exchange(pending_, nullptr);
}

void StreamBufferWrapper::PendingKeep_(std::shared_ptr<const IMediaUnit> unit) {
  std::lock_guard guard(pending_lock_);
  pending_ = std::move(unit);
}

bool StreamBufferWrapper::NeedMoreUnits_() const {
  const auto infos = streams_buffer_out_->BuffersGet().GetStreamsInfo();
  const uint64_t main = main_stream_uid_.load();
  bool allEnded = !infos.empty();
  bool minimumReached = !infos.empty();
  bool mainFull = false;
  for (const auto& info : infos) {
    const bool ended = EndedStream(info);
    allEnded = allEnded && ended;
    // An ended stream gets no more units: waiting for its minimum would fill the others to the brim.
    const bool thin = (info.media_type & kAudioOrVideo) != 0 && info.size < settings_.active_buffers_min;
    if (thin && !ended) minimumReached = false;
    if (info.uid == main && info.size >= settings_.active_buffers_max) mainFull = true;
  }
  return !(allEnded || (minimumReached && mainFull));
}

bool StreamBufferWrapper::PrebufferingEnabled_() const {
  return settings_.active_buffers_min > 0 || (settings_.active_buffers_max > 0 && main_stream_uid_.load() != 0);
}

bool StreamBufferWrapper::WakePullTask_() {
  const uint64_t id = pull_task_id_.load();
  if (id == 0) return false;
  return scheduler_->TaskWake(id, IScheduler::kAsap) != IScheduler::WakeStatus::kNotFound;
}

bool StreamBufferWrapper::RequestUnit_(std::optional<uint64_t> streamUid, const std::shared_ptr<const INode>& hints) {
  return !TakeAndPutNext_(streamUid, hints);
}

std::optional<int64_t> StreamBufferWrapper::PullTask_(const IScheduler::TaskInfo*) {
  if (!NeedMoreUnits_()) return IScheduler::kNever;
  const auto error = TakeAndPutNext_(std::nullopt, nullptr);
  // Ended, or a buffer is full: a read wakes the task.
  if (error == make_error_code(NvError::EndOfFile) || RefusedAsFull(error)) return IScheduler::kNever;
  if (error) return scheduler_->ClockGet().TimeGet() + kRetryDelay;
  return NeedMoreUnits_() ? IScheduler::kAsap : IScheduler::kNever;
}

}  // namespace nvkit::impl::wrappers
