// The media mixer: owns the source list, the overlay groups and (for an output with sound) an audio
// processor, and composes them on one worker-pool task into a queue of units, per output frame and
// group one composed picture and one mixed audio frame, that consumers take with MediaGet.
// Other pieces' names: CreateMediaMixer is MediaMixer::Create; StreamsInfoGet and StreamInfoGet are
// OutputStreamsGet and OutputStreamGet.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "nvkit/media/AudioBlock.h"
#include "nvkit/runtime/Worker.h"
#include "src/complex/mixer/media_mixer.h"

namespace nvkit::impl {

class MediaMixer final : public IMediaMixer,
                         public IMediaMixerSourcesPrivate::IObserver,
                         public IOverlayGroupPrivate::IObserver,
                         public std::enable_shared_from_this<MediaMixer> {
 public:
  // A blank mixer; either argument may be empty (a new map node, a clock over the steady generator).
  static std::shared_ptr<MediaMixer> Create(const std::shared_ptr<INode>& props, const IClock* clock);
  ~MediaMixer() override;

  // IMediaMixerSources: the source list's own operations.
  nvbase::NvResult<SourceInfo> BackgroundSet(const Media& media, std::shared_ptr<IMediaPlayer> player) override;
  std::optional<SourceInfo> BackgroundGet() const override;
  std::shared_ptr<IMediaPlayer> BackgroundRemove() override;
  nvbase::NvResult<SourceInfo> SourceAdd(std::optional<uint64_t> uid, SourceFlags flags,
                                         std::shared_ptr<IMediaPlayer> player, std::optional<Media> media) override;
  std::vector<SourceInfo> SourcesGet() const override;
  nvbase::NvResult<SourceInfo> SourceGet(uint64_t uid) const override;
  nvbase::NvResult<SourceInfo> SourceRemove(uint64_t uid) override;
  nvbase::NvResult<bool> SourcesSet(std::map<uint64_t, uint64_t> values) override;

  // IMediaMixerOverlays: the group collection's own operations.
  nvbase::NvResult<uint64_t> OverlayGroupAdd(std::shared_ptr<IOverlayGroup> group, std::optional<std::string> name,
                                             const NvFormat& format, std::shared_ptr<INode> props) override;
  std::vector<OverlayGroupInfoConst> OverlayGroupsGetConst(const std::optional<NvFormat>& reference) const override;
  std::vector<OverlayGroupInfo> OverlayGroupsGet(const std::optional<NvFormat>& reference) override;
  nvbase::NvResult<OverlayGroupInfoConst> OverlayGroupGetConst(uint64_t uid,
                                                               const std::optional<NvFormat>& reference) const override;
  nvbase::NvResult<OverlayGroupInfo> OverlayGroupGet(uint64_t uid, const std::optional<NvFormat>& reference) override;
  nvbase::NvResult<OverlayGroupInfo> OverlayGroupRemove(uint64_t uid) override;
  std::vector<OverlayGroupInfo> OverlayGroupsRemoveAll() override;

  // IMediaMixerControl.
  IClock* ClockGet() const override { return clock_.get(); }
  std::shared_ptr<IAudioProcessor> AudioProcessorGet() const override;
  MixerState StateGet() const override { return state_.load(); }
  NvFormat FormatGet() const override;
  nvbase::NvResult<bool> FormatSet(const NvFormat& format, const std::shared_ptr<const INode>& props) override;
  nvbase::NvResult<bool> Start(std::optional<uint64_t> startValue) override;
  nvbase::NvResult<bool> Stop() override;
  void Close() override;
  nvbase::NvResult<bool> ReservedGet() override { return {}; }

  // IMediaOutput: the groups' output streams and the composed units.
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>& selection = {}) const override;
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t streamUid) const override;
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints) override;

  // The observers: nothing to do.
  void OnSourceAdded(const SourceInfo&) override {}
  void OnSourceRemoved(const SourceInfo&) override {}
  void OnSourceNotify(const std::shared_ptr<IMediaHandler>&, MediaEvent, const std::shared_ptr<INode>&) override {}
  void OnSourcesChanged(const IOverlayGroup::Sources&, const IOverlayGroup::Sources&,
                        const IOverlayGroup::Sources&) override {}

  // One composition cycle: pull every source for one output frame period, then queue each group's
  // picture and sound. NotRunning unless running.
  nvbase::NvResult<bool> RunCycle();

  // Appends the group's stream descriptions (of the media types of the filter, all without one),
  // made once per group and kept in its custom props.
  StreamUnits& GroupStreamsGet(IOverlayGroup& group, const NvFormat& groupFormat, StreamUnits& list,
                               std::optional<NvObjectType> filter) const;

  // The output frame period in 100 ns (10 ms without a video rate) and its samples at the audio rate.
  static int64_t FramePeriod(const NvFormat& format);
  static int64_t PeriodSamples(const NvFormat& format);

 private:
  using Lock = std::unique_lock<std::shared_mutex>;
  using SharedLock = std::shared_lock<std::shared_mutex>;
  using Queue = std::deque<std::shared_ptr<const IMediaUnit>>;
  enum class PullStep { kNext, kDone };
  enum class Room { kFree, kNone, kStopped };

  // One source's pull for the cycle: who it is, what it delivers and what it is asked for next.
  struct SourcePull {
    uint64_t uid = 0;
    SourceFlags flags = 0;
    IMediaOutput* output = nullptr;
    NvFormat format;
    int64_t min_samples = 0;
    std::optional<uint64_t> request;
    bool forced = false;
  };

  MediaMixer(const std::shared_ptr<INode>& props, const IClock* clock);

  // The worker task's run: wait for room, then compose one cycle.
  IWorker::RepeatType TaskRun_();
  Room WaitForRoom_();
  bool HasRoomLocked_() const;
  uint32_t BufferedVideoMax_() const;
  void RoomSignal_();
  // Waits for a task's completion unless called from that task's own run.
  void TaskWait_(const IWorker::Completion& completion) const;
  IWorker::Completion TaskRemove_(uint64_t taskUid);
  // Copies the props into props_; a node of the keys that changed (empty when none).
  std::shared_ptr<INode> PropsApply_(const std::shared_ptr<const INode>& props);

  std::error_code ProcessSources_();
  std::error_code ProcessListed_(const std::vector<SourceInfo>& sources, const std::optional<SourceInfo>& background);
  void AudioStreamsPrune_(const std::vector<SourceInfo>& sources, const std::optional<SourceInfo>& background);
  std::error_code ProcessSource_(uint64_t uid, const std::shared_ptr<IMediaOutput>& output, SourceFlags flags);
  void AudioStreamEnsure_(const SourcePull& pull);
  nvbase::NvResult<AudioStreamStatus> AudioPut_(uint64_t uid, const std::shared_ptr<const IMediaFrame>& unit);
  nvbase::NvResult<std::shared_ptr<const IMediaFrame>> PullUnit_(const SourcePull& pull);
  std::optional<PullStep> TakeAudio_(SourcePull& pull, const std::shared_ptr<const IMediaFrame>& unit);
  std::optional<PullStep> TakeVideo_(SourcePull& pull, const std::shared_ptr<const IMediaFrame>& unit);
  void UpdateBackground_(const SourcePull& pull, const std::shared_ptr<const IMediaFrame>& unit);
  void UpdateOverlays_(const SourcePull& pull, const std::shared_ptr<const IMediaFrame>& unit);
  PullStep VideoAudioCheck_(SourcePull& pull);

  nvbase::NvResult<uint64_t> EnqueueComposedAVLockedDeq_(const NvFormat& format,
                                                         const std::shared_ptr<IAudioProcessor>& processor);
  std::shared_ptr<const IMediaUnit> GroupVideoGet_(const OverlayGroupInfo& info);
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> GetMuxedGroupAudio_(
      const std::shared_ptr<IAudioProcessor>& processor, int64_t samples, IOverlayGroup& group,
      const NvFormat& groupFormat);
  std::vector<AudioMixItem> GroupAudioWeights_(const IAudioProcessor& processor, IOverlayGroup& group) const;
  static nvbase::NvResult<NvAudioBlock::Ptr> SilenceOf_(const IAudioProcessor& processor, const NvFormat& groupFormat,
                                                        int64_t samples, const AudioStreamStatus& lowest);
  std::shared_ptr<const IMediaUnit> GroupStream_(const std::shared_ptr<INode>& custom, const char* key,
                                                 uint64_t groupUid, const NvFormat& format) const;
  uint64_t Enqueue_(std::shared_ptr<const IMediaUnit> video, std::shared_ptr<const IMediaUnit> audio);

  Queue::iterator QueueFindLocked_(std::optional<uint64_t> streamUid);
  std::shared_ptr<const IMediaUnit> QueueTake_(std::optional<uint64_t> streamUid);
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> QueueWait_(std::optional<uint64_t> streamUid,
                                                                 uint32_t timeoutMs);

  // Declared in the reverse order of their release.
  const uint64_t uid_;
  std::shared_ptr<INode> props_;
  std::unique_ptr<IClock> clock_;
  std::shared_ptr<IMediaMixerSourcesPrivate> mixer_sources_;
  std::shared_ptr<IMediaMixerOverlaysPrivate> mixer_overlays_;
  NvFormat output_format_;
  std::shared_ptr<IAudioProcessor> audio_processor_;
  std::condition_variable room_ready_;
  std::condition_variable composed_ready_;
  Queue composed_queue_;

  std::atomic<MixerState> state_{MixerState::kBlank};
  // Whether output_format_ has a valid video part, for the room rule under queue_lock_ alone.
  std::atomic<bool> video_output_{false};
  mutable std::shared_mutex state_lock_;
  std::optional<uint64_t> start_value_;
  uint64_t task_uid_ = 0;
  // The run of a task removed by Stop that had not ended; Start and Close wait for it.
  IWorker::Completion task_ending_;
  mutable std::mutex queue_lock_;
  // Makes each group's stream descriptions once, also when a consumer lists them during a cycle.
  mutable std::mutex group_streams_lock_;
};

}  // namespace nvkit::impl
