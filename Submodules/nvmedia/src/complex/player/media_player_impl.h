// The media player: a queue of media sources (current item first) read as one output. Each
// MediaGet performs a due switch, reads the current source (or, while paused, its repeated frame),
// holds its end-of-stream units back while another item follows, swaps a looping item's prepared
// next pass in at its end, and maps every unit onto the fixed output streams of the uid corrector.
// The player has no thread of its own: the consumer's MediaGet, the control calls and one-shot
// tasks of the process-wide worker pool (preparing items, closing finished ones) do the work.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "src/complex/player/media_player.h"
#include "src/utilities/streams_uid_corrector.h"

namespace nvkit::impl {

class MediaPlayer final : public IMediaPlayer, public std::enable_shared_from_this<MediaPlayer> {
 public:
  class MediaSource_;
  using SourcePtr = std::shared_ptr<MediaSource_>;

  MediaPlayer(std::shared_ptr<IMediaNotification> sink, const std::shared_ptr<const INode>& props,
              const IClock* clock);
  ~MediaPlayer() override;

  // IMediaPlayerControl
  IClock* ClockGet() const override { return clock_.get(); }
  std::pair<uint64_t, uint64_t> MediaUidsGet() const override;
  std::pair<std::shared_ptr<PlayerMedia>, std::shared_ptr<PlayerMedia>> PlayerMediaGet() const override;
  std::optional<std::pair<int64_t, int64_t>> PauseGet() const override;
  void CallbacksSet(OnSwitchFn onSwitch, PrepareFn prepare) override;
  nvbase::NvResult<MediaPtr> PlayMedia(const Media& media, const PlayProps& props, uint32_t flags) override;
  nvbase::NvResult<MediaPtr> SwitchNext(std::optional<int64_t> time) override;
  nvbase::NvResult<int64_t> Pause(bool keepSchedule, std::optional<int64_t> end) override;
  nvbase::NvResult<int64_t> Resume() override;
  std::error_code Reserved() override;
  std::pair<MediaPtr, MediaPtr> Stop(bool resetCallbacks) override;

  // IMediaOutput: the uid corrector's output streams.
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>& selection = {}) const override;
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t streamUid) const override;
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints) override;

  // IFormatConversion
  std::pair<std::optional<NvFormat>, std::shared_ptr<INode>> ConversionGet() const override;
  nvbase::NvResult<bool> ConversionSet(std::optional<NvFormat> format, std::shared_ptr<INode> settings) override;

 private:
  using UniqueLock = std::unique_lock<std::shared_mutex>;
  using SharedLock = std::shared_lock<std::shared_mutex>;
  using SourcePair = std::pair<SourcePtr, SourcePtr>;
  enum class PauseState : int { kNone = 0, kPending = 1, kEnded = 2, kPaused = 3 };

  nvbase::NvResult<SourcePtr> CreateSource_(const Media& media, const PlayProps& props,
                                            std::optional<size_t> loopCounter);
  // PlayMedia's queue change under the exclusive lock: the replaced source, if any.
  // `dropped` gets a due next item that a new due item displaced.
  SourcePtr Enqueue_(const SourcePtr& source, int64_t start, bool replace, std::vector<SourcePtr>& dropped,
                     bool& full);
  void OnPreloaded_(std::error_code error, MediaSource_* source);

  // While a switch by the pictures is due: the next item's start time, up to which the current
  // item's sound is still read, and the switch time (the current item's next frame time then).
  struct Tail {
    SourcePtr next;  // the item due then
    int64_t until = 0;
    int64_t switch_time = 0;
  };
  // The current source after a due switch, whether it is read paused, and its tail to read first.
  struct Current {
    Current(SourcePtr current, bool isPaused, std::optional<Tail> rest = std::nullopt)
        : source(std::move(current)), paused(isPaused), tail(std::move(rest)) {}
    SourcePtr source;
    bool paused = false;
    std::optional<Tail> tail;
  };
  Current GetSourceWithSwitchLocked_();
  // Whether a unit read in the tail belongs after the switch: a picture, or sound from the start
  // time on.
  static bool EndsTail_(const SourcePtr& source, const std::shared_ptr<const IMediaUnit>& unit, const Tail& tail);
  // The switch once the tail is read: the next item, or none when the queue changed meanwhile.
  SourcePtr SwitchAfterTail_(const SourcePtr& current, const Tail& tail);
  // With `lock` held exclusively; released around the switch callback and held again on return,
  // except on Expired.
  nvbase::NvResult<SourcePair> SwitchToNext_(UniqueLock& lock, int64_t switchTime, SwitchType type);
  // One MediaGet pass at the end of the current source: the source to read on, the unit to hand
  // out, or the error.
  struct EndStep {
    SourcePtr next;
    std::shared_ptr<const IMediaUnit> unit;
    std::error_code error;
  };
  // `loop`: a looping item may go on with its next pass.
  EndStep OnEndOfFile_(const SourcePtr& ended, std::error_code endError, bool loop);
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> PausedRead_(const SourcePtr& source,
                                                                  std::optional<uint64_t> streamUid,
                                                                  const std::shared_ptr<INode>& hints);
  // The unit mapped to its output stream; empty with the log line when the corrector refuses it.
  std::shared_ptr<const IMediaUnit> MapUnit_(const SourcePtr& source, const std::shared_ptr<const IMediaUnit>& unit);

  SourcePtr SwitchToLoopMedia_(const SourcePtr& ended);
  nvbase::NvResult<SourcePtr> CreateLoopSource_(const SourcePtr& source);
  void UpdateLoopSource_(const SourcePtr& source);
  void UpdateUidsCorrector_(const SourcePtr& source);
  std::shared_ptr<const IMediaUnit> GetEosUnits_();

  PauseState PauseState_() const;
  int64_t PlayTime_() const;
  int64_t EndPause_();
  int64_t Now_() const { return clock_->TimeGet(); }
  // Queued items after the current one moved later.
  void QueuedStartIncrease_(int64_t delta);

  // Closes the source on a one-shot task of the worker pool.
  static void DetachAsync_(SourcePtr source);

  const std::shared_ptr<IClock> clock_;
  const std::shared_ptr<IMediaNotification> sink_;
  const std::shared_ptr<INode> props_;
  mutable std::shared_mutex lock_;
  std::deque<SourcePtr> sources_;
  std::optional<int64_t> pause_start_;
  std::optional<int64_t> pause_end_;
  SourcePtr loop_source_;
  bool keep_schedule_ = false;
  std::deque<std::shared_ptr<const IMediaUnit>> eos_units_;
  OnSwitchFn on_switch_pf_;
  PrepareFn prepare_pf_;
  NvFormat conversion_format_;
  std::shared_ptr<INode> conversion_props_;
  std::atomic<uint64_t> corrected_media_uid_{0};
  std::unique_ptr<IUidsCorrector> uids_corrector_;
};

}  // namespace nvkit::impl
