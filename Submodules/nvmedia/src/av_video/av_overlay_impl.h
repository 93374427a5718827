// Image overlay: one video picture drawn onto another at a position, with an optional alpha factor,
// by FFmpeg's "overlay" filter in a small graph kept between calls (rebuilt when FFmpeg refuses a
// frame, as after a change of size or pixel format).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "nvkit/base/NvResult.h"
#include "src/av_filters/av_filtergraph_base.h"
#include "src/av_wrappers/av_base.h"

namespace nvkit {
class INode;
}

namespace nvkit::av_lib {

// Top-left corner of the overlay inside the base.
struct OverlayPosition {
  int32_t x = 0;
  int32_t y = 0;
};

struct OverlayAlpha {
  std::optional<double> factor;  // 1.0 fully opaque, 0.0 fully transparent
  bool replace = false;          // false multiplies the overlay's own alpha, true replaces it
  std::shared_ptr<const void> reference;  // carried along, not used here
};

class IAVImageOverlay {
 public:
  virtual ~IAVImageOverlay() = default;
  // Takes the base over (the pointer is emptied, the base freed whatever happens); only reads the
  // overlay. The composed picture.
  virtual nvbase::NvResult<AVFramePtr> OverlayFrame(AVFramePtr& base, const AVFrame* overlay,
                                                    const OverlayPosition& position, const OverlayAlpha& alpha) = 0;
  virtual void Reset() = 0;
};

namespace impl {

// The pixel format with an alpha channel that stands for one without (yuv420p: yuva420p); none
// when there is no such variant.
std::optional<AVPixelFormat> AlphaVariant(AVPixelFormat format);
// The "format" option of the overlay filter for the base's pixel format; empty for others.
std::string OverlayFormatOption(const std::string& basePixelFormat);
// The overlay graph's description for the base's pixel format.
std::string OverlayDescription(const std::string& basePixelFormat);

// Gives the image an alpha plane of the settings' factor: multiplied into its own alpha, or filled
// (replace flag, or no alpha before). An error result of code 0 without a factor.
nvbase::NvResult<AVFrame*> UpdateAlpha(AVFrame* image, const OverlayAlpha& alpha);

class AVImageOverlay final : public IAVImageOverlay {
 public:
  static std::unique_ptr<AVImageOverlay> Create(std::shared_ptr<const INode> props);
  ~AVImageOverlay() override = default;

  nvbase::NvResult<AVFramePtr> OverlayFrame(AVFramePtr& base, const AVFrame* overlay, const OverlayPosition& position,
                                            const OverlayAlpha& alpha) override;
  void Reset() override;

 private:
  explicit AVImageOverlay(std::shared_ptr<const INode> props) : props_(std::move(props)) {}

  // The overlay with the alpha factor applied (a clone in `holder`), or as given.
  const AVFrame* WithAlpha(const AVFrame* overlay, const OverlayAlpha& alpha, AVFramePtr& holder) const;
  std::error_code InitProcessor_(const AVFrame* base, const AVFrame* overlay);
  void SendPosition(const OverlayPosition& position);
  // One put of both images and the pull of the composed one; `refused` tells a refused put.
  nvbase::NvResult<AVFramePtr> Compose(AVFramePtr& base, const AVFrame* overlay, size_t attempt, bool& refused);

  AVFramesProcessorPtr overlay_processor_;
  bool overlay_had_alpha_ = false;
  bool initialised_ = false;
  std::shared_ptr<const INode> props_;
};

}  // namespace impl
}  // namespace nvkit::av_lib
