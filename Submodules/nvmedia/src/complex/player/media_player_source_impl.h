// One queued item of the media player (or one pass of a looping item): the item's record, its
// handler chain (an "av_demultiplexer" that decodes, inside "av_converter" when a conversion is
// wanted and "stream_buffers_out"), its preparation now or on the worker pool with a preloaded
// first unit, and its time keeping: units are handed out no earlier than start time + unit time on
// the player's clock, a paused player gets the main stream's picture again, one frame apart.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "src/complex/player/media_player_impl.h"
#include "src/functions/container_scheme.h"

namespace nvkit::impl {

class MediaPlayer::MediaSource_ : public std::enable_shared_from_this<MediaSource_> {
 public:
  using PlayerMedia = IMediaPlayerControl::PlayerMedia;
  using PlayProps = IMediaPlayerControl::PlayProps;
  using MediaPtr = IMediaPlayerControl::MediaPtr;
  // (error, this source) when prepared, (error, null) when building or preloading failed.
  using OnPreloaded = std::function<void(std::error_code, MediaSource_*)>;
  using Detached = std::pair<MediaPtr, std::shared_ptr<IMediaHandler>>;

  struct PausedUnit {
    std::shared_ptr<const IMediaUnit> unit;
    int64_t duration = 0;  // the time this repeated frame stands for
  };
  struct Preloaded {
    std::shared_ptr<const IMediaUnit> unit;
    std::shared_ptr<IMediaOutput> output;
  };

  // A looping item (a loop counter given) gets its own "user_metadata" with "loop_offset_sec".
  static std::shared_ptr<MediaSource_> Create(std::shared_ptr<IClock> clock, Media media, PlayProps props,
                                              const NvFormat& format,
                                              const std::shared_ptr<const INode>& conversionProps,
                                              std::optional<size_t> loopCounter);
  static std::shared_ptr<MediaSource_> CreateWithHandler(std::shared_ptr<IClock> clock, PlayerMedia&& record,
                                                         std::shared_ptr<IMediaHandler>&& handler);
  ~MediaSource_();
  MediaSource_(const MediaSource_&) = delete;
  MediaSource_& operator=(const MediaSource_&) = delete;

  // Set-up.
  nvbase::NvResult<bool> ConversionSet(const NvFormat& format, const std::shared_ptr<const INode>& conversionProps);
  Detached Detach(bool closeHandler);
  static Detached Detach(const std::shared_ptr<MediaSource_>& source, bool closeHandler);
  bool IsLooped() const;
  bool LoopOffsetSet(double seconds);

  // Preparation.
  std::error_code PrepareHandler(bool preload, bool async, OnPreloaded onPreloaded);
  nvbase::NvResult<Preloaded> PreloadPos(std::optional<double> pos, std::optional<uint32_t> timeoutMs);
  nvbase::NvResult<size_t> PrepareForNextLoop(size_t increment);
  std::shared_ptr<IMediaOutput> OutputGet() const;
  StreamUnits OutputStreamsInfoGet() const;
  std::optional<uint64_t> MainStreamUidGet() const;

  // Timing.
  // `hold` false: a picture comes back at once, not at its clock time (the player drops the
  // pictures it reads for the sound queued before a switch).
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t> streamUid,
                                                               const std::shared_ptr<INode>& hints, bool hold = true);
  // The clock time a unit of this item is due at: start time + unit time - segment start.
  std::optional<int64_t> ClockTimeGet(const std::shared_ptr<const IMediaUnit>& unit) const;
  bool IsMainStream(const std::shared_ptr<const IMediaUnit>& unit) const;
  nvbase::NvResult<PausedUnit> PausedGet(std::optional<uint64_t> streamUid, const std::shared_ptr<INode>& hints);
  int64_t NextFrameTimeCorrect(int64_t time);
  int64_t StartTimeSet(int64_t time, bool override);
  std::optional<int64_t> StartTimeIncrease(int64_t delta);
  std::optional<int64_t> StartTimeGet() const;
  int64_t NextFrameTimeGet() const { return next_frame_time_.load(); }
  bool IsReady() const { return is_ready_.load(); }
  double LoopEndOffsetGet() const;
  std::string UrlGet() const;
  uint64_t UidGet() const;
  std::shared_ptr<PlayerMedia> PlayerMediaCopy() const;
  static std::shared_ptr<PlayerMedia> PlayerMediaCopy(const std::shared_ptr<MediaSource_>& source);

 private:
  MediaSource_(std::shared_ptr<IClock> clock, const NvFormat& format, std::shared_ptr<INode> conversionProps,
               MediaPtr record, std::shared_ptr<IMediaHandler> handler, std::shared_ptr<INode> userMetadata);

  using Lock = std::unique_lock<std::mutex>;
  std::error_code PrepareHandlerWithLock_(bool preload, std::optional<double> pos, const OnPreloaded& onPreloaded);
  // Builds the handler without the lock and installs it; the lock is held again on return.
  std::error_code InstallHandler_(Lock& lock, std::optional<double> pos, const OnPreloaded& onPreloaded);
  nvbase::NvResult<bool> UpdateConversion_();
  void MainStreamChoose_();
  std::optional<nvutils::Rational> FrameRateGet() const;  // the caller holds the lock
  std::optional<int64_t> UpdatePlayPos_(const std::shared_ptr<const IMediaUnit>& unit);
  // The readiness and start-time wait of MediaGet; whether the item may be read.
  bool WaitReadyAndStart_(Lock& lock, int64_t timeout);
  void WaitFrame_(Lock& lock, int64_t due, int64_t timeout, double getMs, const std::shared_ptr<const IMediaUnit>& unit);
  std::string UrlGet_() const;  // the caller holds the lock
  int64_t Now_() const { return clock_->TimeGet(); }
  // The caller holds the lock.
  std::optional<int64_t> ClockTimeGet_(const NvTime* time) const;
  bool IsMainStream_(const IMediaUnit& unit) const;
  std::optional<int64_t> NextTimeFrom_(const NvTime& time, const std::optional<nvutils::Rational>& rate);

  const std::shared_ptr<IClock> clock_;
  NvFormat format_;
  const std::shared_ptr<INode> conversion_props_;
  mutable std::mutex lock_;
  MediaPtr player_media_;
  std::shared_ptr<IMediaHandler> handler_;
  std::optional<uint64_t> main_stream_uid_;
  std::atomic<bool> is_ready_{false};
  std::condition_variable ready_cv_;
  std::atomic<int64_t> prepare_task_uid_{0};
  std::atomic<int64_t> next_frame_time_{kNoTime};
  int64_t paused_count_ = 0;
  const std::shared_ptr<INode> user_metadata_;
};

// The item description of an item's handler: "av_demultiplexer" named "av_demux_dec_<file>" that
// decodes, with "in", "out" and "pos" from the record and the start position, and the wrappers the
// format, the conversion props and the buffers props ask for. InvalidArgument without a URL.
nvbase::NvResult<IContainerScheme::ItemDesc> SourceHandlerDesc(const IMediaPlayerControl::PlayerMedia& record,
                                                               std::optional<double> startPos,
                                                               const NvFormat& format,
                                                               const std::shared_ptr<const INode>& conversionProps,
                                                               const std::shared_ptr<const INode>& buffersProps);
// The handler of that description, made and opened through the process-wide factory; nothing when
// the record has an output already.
nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateSourceHandler(
    const IMediaPlayerControl::PlayerMedia& record, std::optional<double> startPos, const NvFormat& format,
    const std::shared_ptr<const INode>& conversionProps, const std::shared_ptr<const INode>& buffersProps);

}  // namespace nvkit::impl
