// The decoder handler "av_decoder": one stream's packets in, decoded frames (or subtitles) out,
// through FFmpeg's send/receive calls. Init takes the first offered stream whose decoder opens;
// a change of the stream's format or a new segment drains the decoder and opens a new one, so
// no frame of the old stream is lost. Frames are decoded lazily, one per MediaGet; MediaPut
// refuses packets with FFmpeg's EAGAIN while "max_buffers" units wait. Every operation but Init
// runs under one mutex.
#pragma once
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/av_wrappers/av_base.h"
#include "src/handlers/base/MediaHandlerBase.h"

namespace nvkit::impl::handlers {

class MediaDecoderAV final : public MediaHandlerBase<MediaDecoderAV, IMediaHandler> {
 public:
  using UnitResult = nvbase::NvResult<std::shared_ptr<const IMediaUnit>>;

  MediaDecoderAV(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config, std::string_view name,
                 std::shared_ptr<const IData> events, std::shared_ptr<INode> stat);
  ~MediaDecoderAV() override;

  // The offered streams the decoder did not take.
  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  int64_t Close() override;

  // The current input (the unit the open decoder was made for), when it is selected.
  StreamUnits InputStreamsGet(const std::vector<uint64_t>& selection) const override;
  std::shared_ptr<const IMediaUnit> InputStreamGet(uint64_t streamUid) const override;
  // A packet, a stream-information packet or an end of stream (null or flagged).
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>& hints) override;
  // The output template (the decoder's output format with the input stream's identity).
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>& selection) const override;
  std::shared_ptr<const IMediaUnit> OutputStreamGet(uint64_t streamUid) const override;
  // A decoded unit, an end-of-stream unit, a failure, or nothing for now (the zero code).
  UnitResult MediaGet(std::optional<uint64_t> streamUid, const std::shared_ptr<INode>& hints) override;

 private:
  // How a drain ends: with the end-of-stream unit, or only with the old decoder's frames (a format
  // change inside a segment, which is no end of the stream).
  enum class DrainEnd { kEndUnit, kFramesOnly };

  std::error_code DecoderInit_(const std::shared_ptr<const IMediaUnit>& unit, const std::shared_ptr<const INode>& props);
  std::error_code DecoderOpen_(const std::shared_ptr<const IMediaUnit>& unit, const std::shared_ptr<const INode>& props);
  UnitResult DecoderGetReady_(DrainEnd end = DrainEnd::kEndUnit);
  size_t DecoderFlush_(DrainEnd end);
  nvbase::NvResult<size_t> DecodeSubtitles_(const AVPacket* packet);
  bool DecoderUpdateFormatHW_();
  UnitResult EndStep_();
  UnitResult FrameOut_(av_lib::AVFramePtr frame);
  std::error_code PacketSend_(const std::shared_ptr<const IMediaPacket>& packet, AVPacket* raw);
  std::error_code EndOfStreamPut_();
  bool IsSubtitleDecoder_() const;
  std::string LogName() const;

  mutable std::mutex mutex_;
  av_lib::AVCodecContextPtr context_;
  std::deque<std::shared_ptr<const IMediaUnit>> ready_;
  NvTime last_input_time_;
  bool eos_input_ = false;
  bool eos_output_ = false;
  std::shared_ptr<const IMediaUnit> input_;
  std::shared_ptr<const IMediaUnit> output_template_;
};

// The factory's creator of "av_decoder".
nvbase::NvResult<std::shared_ptr<IMediaHandler>> CreateMediaDecoderAV(const IMediaHandler::Specs& specs,
                                                                      const std::shared_ptr<const INode>& config,
                                                                      std::string_view name,
                                                                      std::shared_ptr<const IData> events,
                                                                      std::shared_ptr<INode> stat);

}  // namespace nvkit::impl::handlers
