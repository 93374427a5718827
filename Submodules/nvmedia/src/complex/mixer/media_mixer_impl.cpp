/*
 * Composes the output of a media mixer in periods of one video frame. A worker task waits for room
 * in a queue, pulls pictures and sound from the sources, and queues a picture and a sound block
 * per overlay group; MediaGet takes them out. Sound passes through a shared audio processor,
 * pictures through the overlay collection. state_lock_ guards the format, the processor and the
 * state changes, queue_lock_ the queue. Where both are held, state_lock_ is taken first, so code
 * under queue_lock_ reads atomics instead. The order of calls is FormatSet, Start, Stop, with
 * Close leading back to the beginning.
 */
#include "src/complex/mixer/media_mixer_impl.h"

#include <algorithm>
#include <chrono>

#include "nvkit/media/AudioBlock.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodeTree.h"
#include "src/links/LinkLog.h"

namespace nvkit::impl {
namespace {

constexpr const char* kSource = "Submodules/nvmedia/src/complex/mixer/media_mixer_impl";
#define MIXER_LOG(level, method, ...) NVLINK_LOG(level, kSource, "nvkit::impl::MediaMixer::" method, __VA_ARGS__)

// Times are in units of 100 ns. This period stands in when the format has no usable frame rate,
// and at 48000 Hz it makes 480 samples.
constexpr int64_t kPeriodWithoutRate = 100000;  // 10 ms
constexpr uint32_t kDefaultTimeoutMs = 100;
// Upper limit of one wait for room, and with it of the time an idle run keeps the mixer alive.
constexpr auto kRoomWaitMax = std::chrono::milliseconds(200);

std::error_code Code(NvError error) { return make_error_code(error); }

bool HasValidVideo(const NvFormat& format) { return NvVideoFormat::IsValid(format.VideoConst()); }

// True when the two masks share a bit, so an object of several types matches each of them.
bool HasType(NvObjectType types, NvObjectType type) {
  return (static_cast<uint32_t>(types) & static_cast<uint32_t>(type)) != 0;
}

// Only the first audio stream counts; if it carries no uid, the answer is empty.
std::optional<uint64_t> FirstAudioStream(const IMediaOutput& output) {
  for (const auto& stream : output.OutputStreamsGet({}))
    if (stream && HasType(stream->ObjectTypeGet(), NvObjectType::Audio)) return stream->UidsGet().stm_uid;
  return std::nullopt;
}

// The renderer models its composed picture on a frame: a frame of the stream without planes.
std::shared_ptr<const IMediaFrame> StreamModelFrame(const std::shared_ptr<const IMediaUnit>& stream) {
  if (!stream) return nullptr;
  auto made = ObjectsFactoryGet()->FrameCreate(stream.get(), NvTime{}, nullptr, {}, {}, nullptr);
  return made ? std::shared_ptr<const IMediaFrame>(made.Value()) : nullptr;
}

}  // namespace

// ---- creation and teardown ----

std::shared_ptr<MediaMixer> MediaMixer::Create(const std::shared_ptr<INode>& props, const IClock* clock) {
  // The mixer has to be owned by a shared_ptr: Start hands weak_from_this to the worker task, and
  // without such an owner the task would find nothing to lock and end on its first run.
  return std::shared_ptr<MediaMixer>(new MediaMixer(props, clock));
}

// The source list is built from clock_ and the overlay collection from props_, so those two
// members must be declared, and thereby initialised, before their users.
MediaMixer::MediaMixer(const std::shared_ptr<INode>& props, const IClock* clock)
    : uid_(NextUid()),
      props_(NodeEnsureKind(props, 1)),
      clock_(ClockCreate(clock)),
      mixer_sources_(CreateMediaMixerSources(clock_.get())),
      mixer_overlays_(CreateMediaMixerOverlays(props_)) {}

// The last reference may be the one held by the worker's own run. Close then executes on the
// worker thread, and TaskWait_ skips the wait for that run.
MediaMixer::~MediaMixer() { Close(); }

// ---- forwarded source and overlay operations ----

nvbase::NvResult<SourceInfo> MediaMixer::BackgroundSet(const Media& media, std::shared_ptr<IMediaPlayer> player) {
  // The forwarded operations from here to the control section take no mixer lock and do not look
  // at the mixer's state. Sources and groups can thus be changed while a cycle is running, and a
  // cycle works on the lists it fetched.
  return mixer_sources_->BackgroundSet(media, std::move(player));
}

std::optional<SourceInfo> MediaMixer::BackgroundGet() const { return mixer_sources_->BackgroundGet(); }

std::shared_ptr<IMediaPlayer> MediaMixer::BackgroundRemove() { return mixer_sources_->BackgroundRemove(); }

nvbase::NvResult<SourceInfo> MediaMixer::SourceAdd(std::optional<uint64_t> uid, SourceFlags flags,
                                                   std::shared_ptr<IMediaPlayer> player, std::optional<Media> media) {
  return mixer_sources_->SourceAdd(uid, flags, std::move(player), std::move(media));
}

std::vector<SourceInfo> MediaMixer::SourcesGet() const { return mixer_sources_->SourcesGet(); }

nvbase::NvResult<SourceInfo> MediaMixer::SourceGet(uint64_t uid) const { return mixer_sources_->SourceGet(uid); }

nvbase::NvResult<SourceInfo> MediaMixer::SourceRemove(uint64_t uid) { return mixer_sources_->SourceRemove(uid); }

nvbase::NvResult<bool> MediaMixer::SourcesSet(std::map<uint64_t, uint64_t> values) {
  return mixer_sources_->SourcesSet(values);
}

nvbase::NvResult<uint64_t> MediaMixer::OverlayGroupAdd(std::shared_ptr<IOverlayGroup> group,
                                                       std::optional<std::string> name, const NvFormat& format,
                                                       std::shared_ptr<INode> props) {
  return mixer_overlays_->OverlayGroupAdd(std::move(group), std::move(name), format, std::move(props));
}

std::vector<OverlayGroupInfoConst> MediaMixer::OverlayGroupsGetConst(const std::optional<NvFormat>& reference) const {
  return mixer_overlays_->OverlayGroupsGetConst(reference);
}

std::vector<OverlayGroupInfo> MediaMixer::OverlayGroupsGet(const std::optional<NvFormat>& reference) {
  return mixer_overlays_->OverlayGroupsGet(reference);
}

nvbase::NvResult<OverlayGroupInfoConst> MediaMixer::OverlayGroupGetConst(
    uint64_t uid, const std::optional<NvFormat>& reference) const {
  return mixer_overlays_->OverlayGroupGetConst(uid, reference);
}

nvbase::NvResult<OverlayGroupInfo> MediaMixer::OverlayGroupGet(uint64_t uid, const std::optional<NvFormat>& reference) {
  return mixer_overlays_->OverlayGroupGet(uid, reference);
}

nvbase::NvResult<OverlayGroupInfo> MediaMixer::OverlayGroupRemove(uint64_t uid) {
  return mixer_overlays_->OverlayGroupRemove(uid);
}

std::vector<OverlayGroupInfo> MediaMixer::OverlayGroupsRemoveAll() { return mixer_overlays_->OverlayGroupsRemoveAll(); }

// ---- control ----

std::shared_ptr<IAudioProcessor> MediaMixer::AudioProcessorGet() const {
  // The answer is null while the mixer is blank and also for a format without valid audio. A
  // pointer handed out earlier stays usable after Close, since Close drops only the mixer's own
  // reference.
  SharedLock lock(state_lock_);
  return audio_processor_;
}

NvFormat MediaMixer::FormatGet() const {
  SharedLock lock(state_lock_);
  return output_format_;
}

nvbase::NvResult<bool> MediaMixer::FormatSet(const NvFormat& format, const std::shared_ptr<const INode>& props) {
  Lock lock(state_lock_);
  // The format can be set once per life between two Close calls. Stop goes back to kReady, not to
  // kBlank, so it does not reopen this step.
  if (state_.load() != MixerState::kBlank) return Code(NvError::WrongState);
  // The processor exists only for valid audio, and the sound paths test that pointer instead of
  // the format.
  const NvAudioFormat* audio = format.AudioConst();
  if (NvAudioFormat::IsValid(audio))
    audio_processor_ = AudioProcessor::Create(audio->sample_rate, audio->sample_format);
  else
    audio_processor_.reset();
  mixer_sources_->ConversionSet(format, PropsApply_(props));
  output_format_.video = format.video;
  output_format_.audio = format.audio;
  output_format_.subtitle = format.subtitle;
  // An atomic copy of the answer, because HasRoomLocked_ needs it under queue_lock_, where
  // state_lock_ must not be taken.
  video_output_.store(HasValidVideo(output_format_));
  state_.store(MixerState::kReady);
  return true;
}

// Lays the given props over the mixer's own and returns just the values that differed, as the
// conversion props for the sources. If the mixer holds a=1 and b=2 and is given a=1 and b=3, the
// result holds b=3 alone. Null means there were no props or no change.
std::shared_ptr<INode> MediaMixer::PropsApply_(const std::shared_ptr<const INode>& props) {
  if (!props) return nullptr;
  INode::Batch changed;
  const auto differs = [this](const NvKey& key, const INode::Timed& timed) {
    return NvValue::Equals(props_->ValueGetConst(key).value, timed.value) ? nvnode::OnCopyRes::kSkip
                                                                          : nvnode::OnCopyRes::kCopy;
  };
  // The differences are collected before the patch; afterwards both sides would be equal and
  // nothing would be found.
  for (const auto& [key, timed] : props->ValuesCollectConst(differs)) changed.emplace_back(key, timed.value);
  NodePatch(props_, props);
  return changed.empty() ? nullptr : NodeCreateMap(changed);
}

// Needs kReady, that is, a format set and no task in use. The first lock covers only the handover
// of the old completion, and the second covers the start itself.
nvbase::NvResult<bool> MediaMixer::Start(std::optional<uint64_t> startValue) {
  // A task that Stop removed may still be in its last run: it ends before the new one is added.
  IWorker::Completion ending;
  {
    Lock lock(state_lock_);
    ending = std::exchange(task_ending_, {});
  }
  // Waited for with state_lock_ released: the old run may still need that lock in RunCycle, and
  // waiting while holding it would block both sides for good.
  TaskWait_(ending);
  Lock lock(state_lock_);
  // Tested after the wait, since another thread may have started or closed the mixer while the
  // lock was free.
  if (state_.load() != MixerState::kReady) return Code(NvError::WrongState);
  start_value_ = startValue;
  mixer_sources_->SourcesStart();
  // The state must be kRunning before the task is added, as a run that sees another state ends the
  // task. A first run that begins at once still waits in RunCycle until this method releases
  // state_lock_.
  state_.store(MixerState::kRunning);
  // The task holds the mixer weakly, so a scheduled task does not keep it alive; a strong
  // reference exists only for the length of one run.
  std::weak_ptr<MediaMixer> weak = weak_from_this();
  task_uid_ = WorkerPoolGet()->TaskAdd([weak] {
    std::shared_ptr<MediaMixer> self = weak.lock();
    if (!self) return IWorker::RepeatType::kDone;
    // Closing the mixer from inside this run (its last owner released here) must not wait for the run.
    const TaskScope scope(self.get());
    const IWorker::RepeatType answer = self->TaskRun_();
    self.reset();  // when this was the last owner, the mixer closes here
    return answer;
  });
  return true;
}

// Units already composed stay in the queue and can still be fetched, because MediaGet looks there
// before it checks the state. The format and the groups are kept for the next Start.
nvbase::NvResult<bool> MediaMixer::Stop() {
  Lock lock(state_lock_);
  if (state_.load() != MixerState::kRunning) return Code(NvError::WrongState);
  mixer_sources_->SourcesStop();
  start_value_.reset();
  state_.store(MixerState::kReady);
  RoomSignal_();  // a task waiting for room ends instead of composing after a later Start
  // A run still in progress is only noted here. It may be waiting for state_lock_, which this
  // method holds, so the waiting is left to Start or Close.
  task_ending_ = TaskRemove_(std::exchange(task_uid_, 0));
  return true;
}

void MediaMixer::Close() {
  // A cycle holds state_lock_ shared while it pulls from the sources, so the exclusive lock below
  // has to wait for such a pull to return. The sources are closed ahead of that.
  mixer_sources_->SourcesClose();
  uint64_t task = 0;
  IWorker::Completion ending;
  {
    Lock lock(state_lock_);
    output_format_ = NvFormat{};
    video_output_.store(false);
    start_value_.reset();
    audio_processor_.reset();
    mixer_overlays_->OverlaysReset();
    // Set before RoomSignal_, so that a task woken by the signal already sees the new state and
    // ends.
    state_.store(MixerState::kBlank);
    RoomSignal_();
    task = std::exchange(task_uid_, 0);
    ending = std::exchange(task_ending_, {});
  }
  // Both completions were moved out under the lock and are waited for without it, since the runs
  // may need the lock to finish. One belongs to the current task, the other to a task an earlier
  // Stop removed.
  TaskWait_(TaskRemove_(task));
  TaskWait_(ending);
  // Cleared after the waits, because a cycle that was already composing may have queued its units
  // up to that moment. Waiting readers are then woken and find the queue empty.
  std::lock_guard queue(queue_lock_);
  composed_queue_.clear();
  composed_ready_.notify_all();
  room_ready_.notify_all();
}

// ---- the worker task ----

IWorker::RepeatType MediaMixer::TaskRun_() {
  // One run makes at most one cycle and asks to be queued again, so the strong reference is let go
  // between cycles.
  if (state_.load() != MixerState::kRunning) return IWorker::RepeatType::kDone;
  switch (WaitForRoom_()) {
    case Room::kStopped:
      return IWorker::RepeatType::kDone;
    case Room::kNone:
      return IWorker::RepeatType::kRequeue;  // the run lets go of the mixer, so that its owner can
    case Room::kFree:
      RunCycle();  // a failed cycle only queues nothing
      return IWorker::RepeatType::kRequeue;
  }
  return IWorker::RepeatType::kDone;
}

// The wait is bounded: the run holds the mixer alive, and a mixer let go by its owner must end.
MediaMixer::Room MediaMixer::WaitForRoom_() {
  // The predicate is also true when the mixer has left kRunning, so a successful wait alone does
  // not mean room; the state is read again before the result is used.
  std::unique_lock lock(queue_lock_);
  const bool woken = room_ready_.wait_for(lock, kRoomWaitMax, [this] {
    return state_.load() != MixerState::kRunning || HasRoomLocked_();
  });
  if (state_.load() != MixerState::kRunning) return Room::kStopped;
  return woken ? Room::kFree : Room::kNone;
}

bool MediaMixer::HasRoomLocked_() const {
  // Without video a new cycle waits until the queue is empty. With video the pictures of all
  // groups are counted together: for buffer_video_frames of 2, a cycle may run with 0, 1 or 2
  // pictures queued and not with 3. A value of 0 therefore still lets one cycle run once no
  // picture is left.
  if (!video_output_.load()) return composed_queue_.empty();
  const auto videos = std::count_if(composed_queue_.begin(), composed_queue_.end(), [](const auto& unit) {
    return unit && HasType(unit->ObjectTypeGet(), NvObjectType::Video);
  });
  return static_cast<uint64_t>(videos) <= BufferedVideoMax_();
}

uint32_t MediaMixer::BufferedVideoMax_() const {
  return props_->ValueGetConst(NvKey("buffer_video_frames")).value.ToUint32(0, 0);
}

// The empty locked block matters. state_ changes without queue_lock_, so a waiter could have
// tested the old state and not yet be asleep; taking the lock once lets it reach its wait, and the
// notification is not lost. Callers change the state first.
void MediaMixer::RoomSignal_() {
  { std::lock_guard queue(queue_lock_); }
  room_ready_.notify_all();
}

// A uid of 0 stands for no task. A valid completion comes back only if the task was running when
// it was cancelled; otherwise there is nothing to wait for, and TaskWait_ passes over the empty
// one.
IWorker::Completion MediaMixer::TaskRemove_(uint64_t taskUid) {
  if (taskUid == 0) return {};
  auto [status, completion] = WorkerPoolGet()->TaskCancel(taskUid);
  return status == IWorker::CancelStatus::kRunning ? completion : IWorker::Completion{};
}

void MediaMixer::TaskWait_(const IWorker::Completion& completion) const {
  // Inside the mixer's own run the wait would be for itself and never end, hence the check of the
  // scope that Start's task sets up.
  if (completion.valid() && !TaskScope::Owns(this)) completion.wait();
}

// ---- the composed units ----

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaMixer::MediaGet(std::optional<uint64_t> streamUid,
                                                                         const std::shared_ptr<INode>& hints) {
  // The queue is tried before the state, so units left over after Stop are still delivered.
  if (auto unit = QueueTake_(streamUid)) {
    MIXER_LOG(6, "MediaGet", "READY:%s", ObjectDump(unit, false));
    return unit;
  }
  if (state_.load() != MixerState::kRunning) return Code(NvError::WrongState);
  // The wait can be set per call by the "timeout_msec" hint; a value of 0 means a single look
  // without waiting.
  const uint32_t timeoutMs =
      hints ? hints->ValueGetConst(NvKey("timeout_msec")).value.ToUint32(kDefaultTimeoutMs, kDefaultTimeoutMs)
            : kDefaultTimeoutMs;
  auto result = QueueWait_(streamUid, timeoutMs);
  MIXER_LOG(6, "MediaGet", "REQ NEXT:%s",
            result.HasValue() ? ObjectDump(result.Value(), false) : ErrorText(result.Error()));
  return result;
}

MediaMixer::Queue::iterator MediaMixer::QueueFindLocked_(std::optional<uint64_t> streamUid) {
  // Without a stream the oldest unit is meant. On an empty queue begin equals end, so callers can
  // test for end in both cases.
  if (!streamUid) return composed_queue_.begin();
  return std::find_if(composed_queue_.begin(), composed_queue_.end(),
                      [&](const auto& unit) { return unit && unit->UidsGet().stm_uid == streamUid; });
}

std::shared_ptr<const IMediaUnit> MediaMixer::QueueTake_(std::optional<uint64_t> streamUid) {
  std::lock_guard lock(queue_lock_);
  const auto found = QueueFindLocked_(streamUid);
  if (found == composed_queue_.end()) return nullptr;
  auto unit = std::move(*found);
  composed_queue_.erase(found);
  return unit;
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaMixer::QueueWait_(std::optional<uint64_t> streamUid,
                                                                           uint32_t timeoutMs) {
  std::unique_lock lock(queue_lock_);
  // Searched again under this lock, since a unit may have been queued after QueueTake_ released
  // it.
  const auto found = [&] { return QueueFindLocked_(streamUid) != composed_queue_.end(); };
  if (!found()) {
    room_ready_.notify_all();  // nothing of the stream waits: the task may compose
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (timeoutMs != 0)
      composed_ready_.wait_until(lock, deadline,
                                 [&] { return found() || state_.load() != MixerState::kRunning; });
  }
  // The wait releases the lock, and another reader may have taken the unit meanwhile, so the
  // position is looked up afresh.
  const auto unit = QueueFindLocked_(streamUid);
  // NotReady tells a caller who did not wait that nothing was queued. After a wait the answer is
  // Timeout, also when the wait ended because the mixer was no longer running.
  if (unit == composed_queue_.end()) return Code(timeoutMs == 0 ? NvError::NotReady : NvError::Timeout);
  std::shared_ptr<const IMediaUnit> taken = std::move(*unit);
  composed_queue_.erase(unit);
  // Taking an audio unit may leave too many pictures queued, so the task is woken only if the rule
  // for room is met.
  if (HasRoomLocked_()) room_ready_.notify_all();
  return taken;
}

// ---- output streams ----

StreamUnits MediaMixer::OutputStreamsGet(const std::vector<uint64_t>& selection) const {
  SharedLock lock(state_lock_);
  StreamUnits streams;
  // A format without valid video lists no streams, even if it has audio.
  if (!HasValidVideo(output_format_)) return streams;
  for (const OverlayGroupInfo& info : mixer_overlays_->OverlayGroupsGet(output_format_))
    if (info.group) GroupStreamsGet(*info.group, info.format, streams, std::nullopt);
  if (selection.empty()) return streams;
  return UnitListFilter(streams, [&](const auto& unit) {
    return std::find(selection.begin(), selection.end(), unit->UidsGet().stm_uid.value_or(0)) != selection.end();
  });
}

std::shared_ptr<const IMediaUnit> MediaMixer::OutputStreamGet(uint64_t streamUid) const {
  return UnitListFind(OutputStreamsGet({}), streamUid).first;
}

// Appends to the caller's list and returns it. The filter restricts the types, and a type the
// group's format lacks is left out, so the list may come back unchanged.
StreamUnits& MediaMixer::GroupStreamsGet(IOverlayGroup& group, const NvFormat& groupFormat, StreamUnits& list,
                                         std::optional<NvObjectType> filter) const {
  const auto wanted = [&](NvObjectType type) { return !filter || HasType(*filter, type); };
  const bool video = wanted(NvObjectType::Video) && HasValidVideo(groupFormat);
  const bool audio = wanted(NvObjectType::Audio) && NvAudioFormat::IsValid(groupFormat.AudioConst());
  if (!video && !audio) return list;
  // Covers both the lookup and the creation in GroupStream_. Callers on the worker and on other
  // threads could otherwise each make a stream for the same group, with different uids.
  // state_lock_ would not do, as the composing step runs without it.
  std::lock_guard lock(group_streams_lock_);
  const std::shared_ptr<INode> custom = group.CustomPropsGet(true);
  const uint64_t groupUid = group.UidGet();
  if (video) list.push_back(GroupStream_(custom, "video", groupUid, NvFormat::FromVideo(groupFormat.VideoConst())));
  if (audio) list.push_back(GroupStream_(custom, "audio", groupUid, NvFormat::FromAudio(groupFormat.AudioConst())));
  return list;
}

std::shared_ptr<const IMediaUnit> MediaMixer::GroupStream_(const std::shared_ptr<INode>& custom, const char* key,
                                                           uint64_t groupUid, const NvFormat& format) const {
  const NvKey name(key);
  // The stream is kept in the group's custom props under "video" or "audio", so its uid stays the
  // same from cycle to cycle and a reader can go on asking for it. The format is used only when
  // the stream is first made.
  if (auto kept = QueryConstPtr<IMediaUnit>(custom->ValueGetConst(name).value.GetObject())) return kept;
  IMediaObject::Uids uids;
  uids.stm_uid = NextUid();
  uids.grp_uid = groupUid;
  uids.src_uid = uid_;
  auto made = ObjectsFactoryGet()->UnitCreate(uids, format, std::nullopt, nullptr, {}, nullptr);
  if (!made) return nullptr;
  std::shared_ptr<const IMediaUnit> stream = made.Value();
  custom->ValueSet(name, NvValue::FromConstObject(stream));
  return stream;
}

// ---- the frame period ----

int64_t MediaMixer::FramePeriod(const NvFormat& format) {
  // The length of one frame: at 25 frames per second it is 400000 units, or 40 ms. A missing or
  // invalid rate gives the fixed period.
  const NvVideoFormat* video = format.VideoConst();
  if (!video || !RateIsValid(video->frame_rate)) return kPeriodWithoutRate;
  return RateIndexToTime(1, video->frame_rate);
}

int64_t MediaMixer::PeriodSamples(const NvFormat& format) {
  const NvAudioFormat* audio = format.AudioConst();
  // No audio gives 0 samples. At 48000 Hz and 25 frames per second one period is 1920 samples.
  if (!audio || audio->sample_rate <= 0) return 0;
  return RescaleTimeToSamples(FramePeriod(format), audio->sample_rate);
}

// ---- one cycle ----

nvbase::NvResult<bool> MediaMixer::RunCycle() {
  NvFormat format;
  std::shared_ptr<IAudioProcessor> processor;
  {
    // Held shared for the whole pull, so Stop and Close cannot change the format or drop the
    // processor under it. Composing then uses the two local copies without the lock, and the
    // processor stays alive through its copy.
    SharedLock lock(state_lock_);
    if (state_.load() != MixerState::kRunning) return Code(NvError::NotRunning);
    if (const std::error_code error = ProcessSources_()) return error;
    format = output_format_;
    processor = audio_processor_;
  }
  auto queued = EnqueueComposedAVLockedDeq_(format, processor);
  if (!queued) return queued.Error();
  return true;
}

std::error_code MediaMixer::ProcessSources_() {
  const std::vector<SourceInfo> sources = mixer_sources_->SourcesGet();
  const std::optional<SourceInfo> background = mixer_sources_->BackgroundGet();
  const std::error_code error = ProcessListed_(sources, background);
  // Runs after a failed pass as well, so streams of removed sources do not remain because some
  // other source had an error.
  AudioStreamsPrune_(sources, background);
  return error;
}

std::error_code MediaMixer::ProcessListed_(const std::vector<SourceInfo>& sources,
                                           const std::optional<SourceInfo>& background) {
  // Regular sources come before the background. Their pictures must already be with the blocks
  // when the background's picture starts the composition in UpdateBackground_.
  for (const SourceInfo& info : sources) {
    const auto source = mixer_sources_->SourceOutputGet(info.uid);
    const std::error_code error = ProcessSource_(info.uid, source.output, source.flags);
    if (!error) continue;
    // A source still waiting for its media has nothing for this period; the others are mixed all the same.
    if (error == Code(NvError::NotReady) || error == Code(NvError::UnsupportedMediatype)) {
      MIXER_LOG(6, "ProcessSources_", "ProcessSource_(%zd)=%s - nothing yet", info.uid, ErrorText(error));
      continue;
    }
    MIXER_LOG(2, "ProcessSources_", "ProcessSource_(%zd)=%s", info.uid, ErrorText(error));
    return error;
  }
  // Without a background the pass ends well, but no composition has been started by it. The
  // background gets no tolerance: even NotReady is returned and ends the cycle before anything is
  // queued.
  if (!background) return {};
  const auto source = mixer_sources_->SourceOutputGet(background->uid);
  return ProcessSource_(background->uid, source.output, source.flags);
}

// A removed or replaced source's stream is never fed again: left in the processor it would be the
// lowest stream and hold back every group's sound.
void MediaMixer::AudioStreamsPrune_(const std::vector<SourceInfo>& sources,
                                    const std::optional<SourceInfo>& background) {
  if (!audio_processor_) return;
  // The background is compared separately because the list of regular sources does not contain it.
  // With background 1 and source 2, a processor stream 3 is removed.
  const auto listed = [&](uint64_t uid) {
    if (background && background->uid == uid) return true;
    return std::any_of(sources.begin(), sources.end(), [uid](const SourceInfo& info) { return info.uid == uid; });
  };
  for (const AudioStreamStatus& stream : audio_processor_->GetStreamsInfo())
    if (!listed(stream.uid)) audio_processor_->RemoveStream(stream.uid);
}

// Pulls units from one source until its part of the period is complete: a picture if it has video,
// and enough sound if it has audio. It ends when a step reports kDone or a pull fails.
std::error_code MediaMixer::ProcessSource_(uint64_t uid, const std::shared_ptr<IMediaOutput>& output,
                                           SourceFlags flags) {
  if (!output) return Code(NvError::NullPointer);
  SourcePull pull;
  pull.uid = uid;
  pull.flags = flags;
  pull.output = output.get();
  pull.format = NvFormat::FromStreams(output.get(), true);
  // The stream is registered before the first pull, so that the following write and the buffer
  // query have one to refer to.
  AudioStreamEnsure_(pull);
  // For a regular source this error only means nothing yet, and the cycle goes on with the next
  // one.
  if (!pull.format.audio && !pull.format.video) return Code(NvError::UnsupportedMediatype);
  pull.min_samples = PeriodSamples(output_format_);
  for (;;) {
    auto got = PullUnit_(pull);
    if (!got) return got.Error();
    const std::shared_ptr<const IMediaFrame>& unit = got.Value();
    // An empty step means the unit was not usable as audio, and it is then offered as video. A
    // unit that neither takes is dropped and the next one is pulled.
    if (const auto step = TakeAudio_(pull, unit)) {
      if (*step == PullStep::kDone) return {};
      continue;
    }
    if (const auto step = TakeVideo_(pull, unit); step == PullStep::kDone) return {};
    MIXER_LOG(6, "ProcessSource_", "(src:%zd) NEXT REQ", uid);
  }
}

void MediaMixer::AudioStreamEnsure_(const SourcePull& pull) {
  if (!pull.format.audio || !audio_processor_) return;
  // Added only on NotFound, so a stream that exists keeps its buffered samples from cycle to
  // cycle.
  if (audio_processor_->GetStreamInfo(pull.uid).Error() == Code(NvError::NotFound))
    audio_processor_->AddStream(pull.uid, {});
}

nvbase::NvResult<std::shared_ptr<const IMediaFrame>> MediaMixer::PullUnit_(const SourcePull& pull) {
  auto got = MediaGetFrame(pull.output, pull.request, nullptr);
  // A result holding a null frame is treated like a failure, so the callers can use the frame
  // without a check.
  if (got.HasValue() && got.Value()) return got;
  const std::error_code error = got.Error();
  MIXER_LOG(2, "ProcessSource_", "(src:%zd) media_player->MediaGet()=%s", pull.uid, ErrorText(error));
  return OrUnexpected(error);
}

// Audio goes into the source's stream; it ends the pull once enough is buffered, unless the
// source's picture of this period is still to come.
std::optional<MediaMixer::PullStep> MediaMixer::TakeAudio_(SourcePull& pull,
                                                           const std::shared_ptr<const IMediaFrame>& unit) {
  const NvFormat* format = unit->FormatGet();
  if (!audio_processor_ || !format || !format->audio) return std::nullopt;
  MIXER_LOG(6, "ProcessSource_", "(src:%zd) AUDIO:%s", pull.uid, ObjectDump(unit, false));
  const nvbase::NvResult<AudioStreamStatus> put = AudioPut_(pull.uid, unit);
  const int64_t buffered = put ? put.Value().available_samples : 0;
  // A picture is due until one has been taken in this pull. VideoAudioCheck_ sets forced once the
  // picture is done and sound alone is missing.
  const bool pictureDue = !pull.forced && pull.format.video && HasValidVideo(output_format_);
  // With a minimum of 1920, a source without a due picture goes on at 1920 buffered samples and
  // stops at 1921. A failed write also ends the pull here, as more units would not be certain to
  // fill the buffer.
  if (!pictureDue && (!put || buffered > pull.min_samples)) {
    MIXER_LOG(6, "ProcessSource_", "(src:%zd) [AUD] ENOUGH Audio:%zd (min:%zd) msec (src_format:%s)", pull.uid,
              buffered, pull.min_samples, NvFormat::ToText(&pull.format));
    return PullStep::kDone;
  }
  MIXER_LOG(6, "ProcessSource_", "(src:%zd) [AUD] NOT ENOUGH Audio:%zd (min:%zd) msec (src_format:%s)", pull.uid,
            buffered, pull.min_samples, NvFormat::ToText(&pull.format));
  return PullStep::kNext;
}

nvbase::NvResult<AudioStreamStatus> MediaMixer::AudioPut_(uint64_t uid,
                                                         const std::shared_ptr<const IMediaFrame>& unit) {
  // The end of the stream is passed to the processor as a write without a block.
  if (IsEndOfStream(unit, false)) return audio_processor_->WriteFrame(uid, nullptr, 0);
  auto block = NvAudioBlock::FromFrame(unit);
  if (!block) return block.Error();
  return audio_processor_->WriteFrame(uid, block.Value().get(), 0);
}

// A picture goes to the groups (the background) or to the blocks that show the source; it ends the
// pull unless the source's audio for the period is still short.
std::optional<MediaMixer::PullStep> MediaMixer::TakeVideo_(SourcePull& pull,
                                                           const std::shared_ptr<const IMediaFrame>& unit) {
  const NvFormat* format = unit->FormatGet();
  if (!HasValidVideo(output_format_) || !format || !format->video) return std::nullopt;
  if (pull.flags & kBackground)
    UpdateBackground_(pull, unit);
  else
    UpdateOverlays_(pull, unit);
  // With no sound expected from the source, or no processor to take it, the picture completes the
  // pull.
  if (!pull.format.audio || !audio_processor_) return PullStep::kDone;
  return VideoAudioCheck_(pull);
}

void MediaMixer::UpdateBackground_(const SourcePull& pull, const std::shared_ptr<const IMediaFrame>& unit) {
  // The time stamp goes to the blocks before the composition starts, so they are drawn for this
  // picture's time. The video format can be used without a null check because TakeVideo_ has
  // already found it valid.
  if (const NvTime* time = unit->TimeGet())
    mixer_overlays_->OverlaysStampSet(time->ts, output_format_.VideoConst()->frame_rate, nullptr);
  // The empty set starts every group. The work is asynchronous, and GroupVideoGet_ collects the
  // results later in the same cycle.
  const auto started = mixer_overlays_->OverlaysRenderStart(unit, true, {});
  MIXER_LOG(6, "ProcessSource_", "(src:%zd) UpdateBackground_()=%s VIDEO:%s", pull.uid, ResultText(started),
            ObjectDump(unit, false));
}

void MediaMixer::UpdateOverlays_(const SourcePull& pull, const std::shared_ptr<const IMediaFrame>& unit) {
  // This only hands the picture to the blocks; no composition starts here. A count of 0 means no
  // block took it.
  const uint64_t shown = mixer_overlays_->OverlaysFrameUpdate(pull.uid, unit, nullptr);
  MIXER_LOG(6, "ProcessSource_", "(src:%zd) mixer_overlays_->OverlaysFrameUpdate()=%zd VIDEO:%s", pull.uid, shown,
            ObjectDump(unit, false));
}

// After the picture: enough audio ends the pull, else the next pulls ask for the audio stream.
MediaMixer::PullStep MediaMixer::VideoAudioCheck_(SourcePull& pull) {
  const auto info = audio_processor_->GetStreamInfo(pull.uid);
  const int64_t buffered = info ? info.Value().available_samples : 0;
  // If the stream's status cannot be read, the pull ends too, instead of asking for sound whose
  // amount could not be checked.
  if (!info || buffered >= pull.min_samples) {
    MIXER_LOG(6, "ProcessSource_", "(src:%zd) [VID] ENOUGH Audio:%d (min:%zd) msec", pull.uid, buffered,
              pull.min_samples);
    return PullStep::kDone;
  }
  // Without an audio stream listed the request stays as it was.
  if (const std::optional<uint64_t> audio = FirstAudioStream(*pull.output)) pull.request = audio;
  // From now on TakeAudio_ no longer waits for a picture, and enough sound ends the pull.
  pull.forced = true;
  MIXER_LOG(3, "ProcessSource_", "(src:%zd) [VID] NOT ENOUGH Audio:%d (min:%zd) msec forved_uid:%zd", pull.uid,
            buffered, pull.min_samples, pull.request.value_or(0));
  return PullStep::kNext;
}

// ---- composing per group ----

nvbase::NvResult<uint64_t> MediaMixer::EnqueueComposedAVLockedDeq_(const NvFormat& format,
                                                                   const std::shared_ptr<IAudioProcessor>& processor) {
  const int64_t samples = PeriodSamples(format);
  uint64_t queued = 0;
  for (const OverlayGroupInfo& info : mixer_overlays_->OverlayGroupsGet(format)) {
    if (!info.group) continue;
    // A group's picture and sound are fetched independently: if one fails, the other is still
    // queued.
    std::shared_ptr<const IMediaUnit> video = GroupVideoGet_(info);
    std::shared_ptr<const IMediaUnit> audio;
    if (processor) {
      auto mixed = GetMuxedGroupAudio_(processor, samples, *info.group, info.format);
      if (mixed)
        audio = std::move(mixed).Value();
      else
        MIXER_LOG(2, "EnqueueComposedAVLockedDeq_", "mixer_overlays_->GetMuxedGroupAudio_(group_uid:%zd, %zd)=%s",
                  info.group->UidGet(), samples, ErrorText(mixed.Error()));
    }
    queued += Enqueue_(std::move(video), std::move(audio));
  }
  // Skipped once, after the last group. The groups only peek, so with two groups and 1920 samples
  // both mix the same 1920, which are then consumed together. Skipping inside the loop would give
  // the second group later sound. The skip also happens when a group's mix failed.
  if (processor) processor->SkipSamples(static_cast<uint64_t>(std::max<int64_t>(samples, 0)), {});
  return queued;
}

std::shared_ptr<const IMediaUnit> MediaMixer::GroupVideoGet_(const OverlayGroupInfo& info) {
  StreamUnits streams;
  // The group's video stream serves as the model for the renderer; without one the renderer gets a
  // null time source.
  GroupStreamsGet(*info.group, info.format, streams, NvObjectType::Video);
  const auto timeSource = streams.empty() ? nullptr : StreamModelFrame(streams.front());
  // Collects the composition under the group's uid, with no deadline of its own. If it gives no
  // picture, the null return makes Enqueue_ leave the video out.
  auto composed = mixer_overlays_->OverlaysRenderFinish(info.group->UidGet(), std::nullopt, timeSource);
  if (composed.HasValue() && composed.Value()) return std::move(composed).Value();
  MIXER_LOG(2, "EnqueueComposedAVLockedDeq_", "mixer_overlays_->OverlaysRenderFinish(%zd)=%s", info.group->UidGet(),
            ErrorText(composed.Error()));
  return nullptr;
}

nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaMixer::GetMuxedGroupAudio_(
    const std::shared_ptr<IAudioProcessor>& processor, int64_t samples, IOverlayGroup& group,
    const NvFormat& groupFormat) {
  const AudioStreamsRange range =
      processor->GetStreamsRange(static_cast<int32_t>(AudioStreamsCompare::kBuffered), true);
  // The stream with the least sound decides for all: if one has 1500 samples and the period needs
  // 1920, the group gets no sound in this cycle.
  if (range.lowest.available_samples < samples) return Code(NvError::NotEnoughData);
  StreamUnits streams;
  GroupStreamsGet(group, groupFormat, streams, NvObjectType::Audio);
  // No stream means the group's format has no valid audio. Past this point the audio format is
  // known to exist, which SilenceOf_ relies on.
  if (streams.empty()) return Code(NvError::WrongMediatype);
  const std::vector<AudioMixItem> weights = GroupAudioWeights_(*processor, group);
  auto mixed = weights.empty() ? SilenceOf_(*processor, groupFormat, samples, range.lowest)
                               : processor->PeekMixed(static_cast<uint64_t>(samples), weights);
  if (!mixed) return mixed.Error();
  auto frame = NvAudioBlock::ToFrame(mixed.Value().get(), streams.front());
  if (!frame) return frame.Error();
  return std::shared_ptr<const IMediaUnit>(std::move(frame).Value());
}

// The background at the group's own level, then each source by its blocks' share; only sources with
// sound (a stream in the processor) take part, as a weight without a stream fails the whole mix.
std::vector<AudioMixItem> MediaMixer::GroupAudioWeights_(const IAudioProcessor& processor,
                                                         IOverlayGroup& group) const {
  std::vector<AudioMixItem> weights;
  const auto add = [&](uint64_t uid, double weight) {
    // A weight of 0 or less leaves the source out entirely, so a group whose sources all have such
    // weights ends up with an empty list and gets silence.
    if (weight > 0 && processor.GetStreamInfo(uid)) weights.push_back({uid, weight, 0});
  };
  const std::optional<AudioLevel> level = group.AudioLevelGet();
  // A group without a level, or with a muted one, loses the background's sound only; the sources
  // shown by its blocks are still added below.
  if (level && level->gain_mode != GainMode::kMuted)
    if (const std::optional<SourceInfo> background = mixer_sources_->BackgroundGet())
      add(background->uid, level->base_level);
  for (const auto& [uid, weight] : group.AudioLevelsGet(true, 1.0)) add(uid, weight);
  return weights;
}

// A group with no audible source is silent (an empty selection would mix every stream); the silence
// carries the time a mix would: the lowest stream's head.
nvbase::NvResult<NvAudioBlock::Ptr> MediaMixer::SilenceOf_(const IAudioProcessor& processor,
                                                           const NvFormat& groupFormat, int64_t samples,
                                                           const AudioStreamStatus& lowest) {
  // Starts from the group's audio format and replaces the rate and sample format with the
  // processor's, so that a silent block matches a mixed one in both.
  NvAudioFormat format = *groupFormat.AudioConst();
  const auto [rate, sampleFormat] = processor.GetFormat();
  format.sample_rate = rate;
  format.sample_format = sampleFormat;
  std::optional<int64_t> time;
  // The head counts samples at the processor's rate: 96000 at 48000 Hz becomes 20000000 units, or
  // 2 seconds. An unknown head leaves the block without a time.
  if (lowest.head_timestamp != kUnknownPosition) time = RescaleSamplesToTime(lowest.head_timestamp, rate);
  NvAudioBlock::Ptr block = NvAudioBlock::Alloc(format, static_cast<uint32_t>(samples), time);
  if (!block) return Code(NvError::InvalidFormat);
  return block;
}

uint64_t MediaMixer::Enqueue_(std::shared_ptr<const IMediaUnit> video, std::shared_ptr<const IMediaUnit> audio) {
  // Both units go in under one lock, picture first, so no reader sees the picture without its
  // sound. Missing units are skipped, which keeps nulls out of the queue.
  std::lock_guard lock(queue_lock_);
  uint64_t count = 0;
  for (auto* unit : {&video, &audio}) {
    if (!*unit) continue;
    composed_queue_.push_back(std::move(*unit));
    ++count;
  }
  // All readers are woken because they may be waiting for different streams; waking a single one
  // could reach a reader these units are not for.
  if (!composed_queue_.empty()) composed_ready_.notify_all();
  return count;
}

}  // namespace nvkit::impl
