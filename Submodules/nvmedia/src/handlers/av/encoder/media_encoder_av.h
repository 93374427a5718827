// The encoder handler "av_encoder": one audio or video stream's frames in, packets of a new
// output stream out. A conversion graph brings the frames to what the chosen encoder takes; the
// encoder opens for the first stream Init offers (else the first frame) and again on a format
// change (the old one drained first) or a new segment. MediaPut refuses frames with FFmpeg's
// EAGAIN while "max_buffers" packets wait. Every operation holds the one mutex.
#pragma once
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/av_filters/av_filtergraph_base.h"
#include "src/av_wrappers/av_base.h"
#include "src/handlers/base/MediaHandlerBase.h"

namespace nvkit::impl::handlers {

class MediaEncoderAV final : public MediaHandlerBase<MediaEncoderAV, IMediaHandler> {
 public:
  using UnitResult = nvbase::NvResult<std::shared_ptr<const IMediaUnit>>;

  MediaEncoderAV(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config, std::string_view name,
                 std::shared_ptr<const IData> events, std::shared_ptr<INode> stat);
  ~MediaEncoderAV() override;

  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  int64_t Close() override;

  StreamUnits InputStreamsGet(const std::vector<uint64_t>& selection) const override;
  std::shared_ptr<const IMediaUnit> InputStreamGet(uint64_t streamUid) const override;
  // A frame, a stream-information frame or an end of stream (null or flagged).
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>& hints) override;
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>& selection) const override;
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t streamUid) const override;
  // A packet, the end-of-stream unit once, a failure, or nothing for now (the zero code).
  UnitResult MediaGet(std::optional<uint64_t> streamUid, const std::shared_ptr<INode>& hints) override;

 private:
  std::error_code EncoderInit_(const std::shared_ptr<const IMediaUnit>& unit, const std::shared_ptr<const INode>& node);
  std::error_code EncoderOpen_(const std::shared_ptr<const IMediaUnit>& unit, const std::shared_ptr<const INode>& node,
                               const AVCodec* codec);
  std::error_code AudioOpen_(const NvAudioFormat& input, const std::shared_ptr<const INode>& node, const AVCodec* codec);
  std::error_code VideoOpen_(const NvVideoFormat& input, const std::shared_ptr<const INode>& node, const AVCodec* codec);
  std::error_code ConvertAndEncodeFrame_(AVFrame* frame, AVRational timeBase);
  std::error_code EncodeFrames_(const std::vector<av_lib::AVFramePtr>& frames, AVRational timeBase);
  std::error_code SendFrame_(AVFrame* frame, const char* what);
  std::error_code SendTaking_(AVFrame* frame, const char* sendWhat, const char* receiveWhat);
  void DrainEncoder_();
  void NewSegment_(const NvTime& time, int64_t pts);
  UnitResult EndStep_();
  IMediaObject::Uids OutputUids(const IMediaUnit& input) const;
  std::string LogName() const;

  mutable std::mutex mutex_;
  av_lib::AVCodecContextPtr context_;
  std::deque<av_lib::AVPacketPtr> packets_;
  NvTime current_time_;
  bool eos_input_ = false;
  bool eos_output_ = false;
  av_lib::AVFramesProcessorPtr processor_;
  std::shared_ptr<const IMediaUnit> input_;
  std::shared_ptr<const IMediaUnit> output_;
};

nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaEncoderAV(const IMediaHandler::Specs& specs,
                                                                      const std::shared_ptr<const INode>& config,
                                                                      std::string_view name,
                                                                      std::shared_ptr<const IData> events,
                                                                      std::shared_ptr<INode> stat);

}  // namespace nvkit::impl::handlers
