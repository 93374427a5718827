// The framework's format converter: media frames of one kind, audio or video, converted into a
// target format with FFmpeg. A converter picks its engine on its first frame and again when the
// input format changes or a new segment starts: libswscale directly (AVImageScalerSWS) for video
// when the settings name "sws_direct" and neither the rate nor the field order changes, else a
// conversion filter graph (AVFilterGraph_Video / AVFilterGraph_Audio). Outputs are trimmed to the
// input's segment and carry the input's properties; end of stream drains the engine and ends with
// an end-of-stream unit.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "nvkit/media/Format.h"
#include "nvkit/media/MediaObjects.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/Value.h"
#include "src/handlers/base/MediaHandler.h"

struct AVFrame;

namespace nvkit {

namespace av_lib {
class IAVFramesProcessor;
namespace impl {
class AVImageScalerSWS;
}
}  // namespace av_lib

// Converted frames in output order.
using MediaFrames = std::vector<std::shared_ptr<const IMediaFrame>>;

class IFormatConverter : public IFormatConversion {
 public:
  // Builds the engine for the frame's format (always anew) and returns the frame that describes
  // the output: the output format with the input's uids. InvalidArgument without a frame.
  virtual nvbase::NvResult<std::shared_ptr<const IMediaFrame>> ConverterInit(
      const std::shared_ptr<const IMediaFrame>& frame) = 0;
  // The frame the engine was built for, then the last frame taken in.
  virtual std::shared_ptr<const IMediaFrame> InputFrameGet() const = 0;
  // The template of the next output: a frame of the output format, then the newest output.
  virtual std::shared_ptr<const IMediaFrame> OutputFrameGet() const = 0;
  // The node at the path below the info node (the info node itself for an empty path).
  virtual std::shared_ptr<INode> ConverterInfoGet(NvKeyPath path) const = 0;
  // One frame in (none, or an end-of-stream frame, drains the engine and ends with an end-of-stream
  // unit), what the engine gives out. Hints are read before the settings. On the conversion path
  // the result takes over what `collected` held (frames of a replaced engine come first).
  virtual nvbase::NvResult<MediaFrames> ConvertFrame(const std::shared_ptr<const IMediaFrame>& frame,
                                                     const std::shared_ptr<const INode>& hints,
                                                     MediaFrames& collected) = 0;
  // Ends the engine's input and returns the first frame that comes out; the rest are dropped.
  virtual std::shared_ptr<const IMediaFrame> ConverterFlush() = 0;
  // Drops the engines and the frames held; the target and the settings stay.
  virtual void ConverterClose() = 0;
};

namespace impl {

class FormatConverterAV final : public IFormatConverter {
 public:
  // The settings are copied into the converter's own node ("media_converter_av"); the info node is
  // kept when it is a map node, else an empty one is made. Never fails.
  static std::unique_ptr<IFormatConverter> Create(const NvFormat& target, const std::shared_ptr<const INode>& settings,
                                                  const std::shared_ptr<INode>& info);
  ~FormatConverterAV() override;

  std::pair<std::optional<NvFormat>, std::shared_ptr<INode>> ConversionGet() const override;
  // True when the target or the settings changed (the engine is then rebuilt from the last input);
  // UnsupportedMediatype for a target with both audio and video.
  nvbase::NvResult<bool> ConversionSet(std::optional<NvFormat> target, std::shared_ptr<INode> settings) override;
  nvbase::NvResult<std::shared_ptr<const IMediaFrame>> ConverterInit(
      const std::shared_ptr<const IMediaFrame>& frame) override;
  std::shared_ptr<const IMediaFrame> InputFrameGet() const override;
  std::shared_ptr<const IMediaFrame> OutputFrameGet() const override;
  std::shared_ptr<INode> ConverterInfoGet(NvKeyPath path) const override;
  nvbase::NvResult<MediaFrames> ConvertFrame(const std::shared_ptr<const IMediaFrame>& frame,
                                             const std::shared_ptr<const INode>& hints,
                                             MediaFrames& collected) override;
  std::shared_ptr<const IMediaFrame> ConverterFlush() override;
  void ConverterClose() override;

 private:
  explicit FormatConverterAV(const std::shared_ptr<INode>& info);

  nvbase::NvResult<bool> ConversionSet_(const NvFormat& target, const std::shared_ptr<const INode>& settings);
  nvbase::NvResult<MediaFrames> InitConversion_(const std::shared_ptr<const IMediaFrame>& frame,
                                                const std::shared_ptr<const INode>& hints, bool forced);
  std::error_code ReplaceEngine_(const std::shared_ptr<const IMediaFrame>& frame, bool forced,
                                 const std::shared_ptr<const INode>& hints, MediaFrames& leftovers);
  std::error_code CreateEngine_(const std::shared_ptr<const IMediaFrame>& frame);
  bool CreateDirectScaler_(const std::shared_ptr<const IMediaFrame>& frame);
  bool CanUseDirectScaler_(const NvVideoFormat* source, const NvVideoFormat* target) const;
  std::error_code CreateProcessor_(const std::shared_ptr<const IMediaFrame>& frame);
  std::error_code PutFrame_(const std::shared_ptr<const IMediaFrame>& frame);
  nvbase::NvResult<MediaFrames> GetConvertedFrames_(bool endOfStream, uint32_t audioBlock, MediaFrames& collected);
  bool OutsideSegment_(const AVFrame* frame, uint32_t audioBlock) const;
  std::shared_ptr<INode> OutputProps_();
  nvbase::NvResult<std::shared_ptr<const IMediaFrame>> EndOfStreamUnit_() const;
  MediaFrames Drain_(bool endOfStream);
  void EnginesDrop_();
  int64_t FrameDuration_(const AVFrame* frame) const;
  NvValue OptionGet_(const std::shared_ptr<const INode>& hints, const char* key) const;
  std::string Name_() const;

  mutable std::shared_mutex lock_;
  std::unique_ptr<av_lib::IAVFramesProcessor> processor_;
  std::unique_ptr<av_lib::impl::AVImageScalerSWS> scaler_;
  std::shared_ptr<const IMediaFrame> last_input_;
  std::shared_ptr<const IMediaFrame> output_reference_;
  NvObjectType media_kind_ = NvObjectType::None;  // the kind of the engine made last
  NvFormat target_;
  std::shared_ptr<INode> settings_;
  std::shared_ptr<INode> info_;
  std::shared_ptr<const INode> pending_props_;
};

}  // namespace impl
}  // namespace nvkit
