// Image overlay: one video picture drawn onto another at a position, with an optional alpha factor,
// by FFmpeg's "overlay" filter in a small graph kept between calls (rebuilt when FFmpeg refuses a
// frame, as after a change of size or pixel format). AVImageOverlayAsync holds a target picture and a
// queue of overlay requests whose pictures may still be scaled on the pool, and composes them into
// their regions of the target on request.
// Other pieces' names: AVImageOverlayAsync::QueueBlock is OverlayPut.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "src/av_filters/av_filtergraph_base.h"
#include "src/av_video/av_scaler_impl.h"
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

// Edges of the target's rectangle a request draws into; all zero: the whole target.
struct OverlayRegion {
  int32_t x1 = 0;
  int32_t y1 = 0;
  int32_t x2 = 0;
  int32_t y2 = 0;
};

// How each queued request was served.
enum class OverlayStatus : int32_t {
  kDirect = 0,            // no future: the direct image
  kNewFrame = 1,          // the future's picture
  kTimeoutDirect = 2,     // the deadline passed: the direct image instead
  kTimeoutOrError = 3,    // the deadline passed without a direct image, or the future failed
};

// 100-ns units from 1601-01-01 (the system time) to 1970-01-01 (the compositor's deadlines).
inline constexpr int64_t kUnixEpochInSystemTime = 116444736000000000LL;

struct ComposedImage {
  AVFramePtr image;
  std::vector<OverlayStatus> statuses;
};

class IAVImageOverlayAsync {
 public:
  virtual ~IAVImageOverlayAsync() = default;
  // Takes the video picture over as the target; the previous target.
  virtual nvbase::NvResult<AVFramePtr> SetTargetImage(AVFramePtr& image) = 0;
  virtual NvVideoFormat TargetFormat() const = 0;
  // Queues a request; the queue length.
  virtual nvbase::NvResult<size_t> OverlayPut(ScaledImageFuture future, std::shared_ptr<const AVFrame> direct,
                                              const OverlayPosition& position, const OverlayAlpha& alpha,
                                              const OverlayRegion& region) = 0;
  // Waits for the queued pictures (until the deadline, absolute 100-ns units since 1970 when
  // given), composes them in queue order and hands out the target.
  virtual nvbase::NvResult<ComposedImage> GetComposedImage(std::optional<int64_t> deadline) = 0;
  virtual AVFramePtr Reset() = 0;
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
  // Size and pixel format of the base and overlay images the processor was built for: FFmpeg's video
  // buffer sources take frames of another size without refusing them, drawing them wrongly.
  std::array<int, 6> built_for_{};
  bool overlay_had_alpha_ = false;
  bool initialised_ = false;
  std::shared_ptr<const INode> props_;
};

class AVImageOverlayAsync final : public IAVImageOverlayAsync {
 public:
  static std::unique_ptr<AVImageOverlayAsync> Create(std::shared_ptr<const INode> props);
  ~AVImageOverlayAsync() override { Reset(); }

  nvbase::NvResult<AVFramePtr> SetTargetImage(AVFramePtr& image) override;
  NvVideoFormat TargetFormat() const override;
  nvbase::NvResult<size_t> OverlayPut(ScaledImageFuture future, std::shared_ptr<const AVFrame> direct,
                                      const OverlayPosition& position, const OverlayAlpha& alpha,
                                      const OverlayRegion& region) override;
  nvbase::NvResult<ComposedImage> GetComposedImage(std::optional<int64_t> deadline) override;
  AVFramePtr Reset() override;

 private:
  struct Request {
    ScaledImageFuture future;
    std::shared_ptr<const AVFrame> direct;
    OverlayPosition position;
    OverlayAlpha alpha;
    OverlayRegion region;
  };

  explicit AVImageOverlayAsync(std::shared_ptr<const INode> props) : overlay_(AVImageOverlay::Create(std::move(props))) {}

  // The picture a request draws (may be empty) and how it was served.
  static std::pair<std::shared_ptr<const AVFrame>, OverlayStatus> TakeFrame_(const Request& request,
                                                                             std::optional<int64_t> deadline);
  // Draws the picture into the request's region of the target (under the mutex).
  std::error_code ComposeInto(const Request& request, const AVFrame* image);

  std::unique_ptr<AVImageOverlay> overlay_;
  mutable std::mutex lock_;
  std::deque<Request> queue_;
  AVFramePtr target_;
};

// Where and how OverlayWithScalePut places a picture.
struct OverlayPlacement {
  ImageCrop crop;
  OverlayPosition position;
  int32_t width = 0;
  int32_t height = 0;
  OverlayAlpha alpha;
};

// Scales the image on the scaler's pool to the placement's size in the target's pixel format (with
// alpha when the image has it) and queues it on the overlay; the future and the queue length.
nvbase::NvResult<std::pair<ScaledImageFuture, size_t>> OverlayWithScalePut(
    IAVImageOverlayAsync* overlay, IAVImageScalerAsync* scaler, const AVFrame* image, const OverlayPlacement& placement,
    const OverlayRegion& region, std::shared_ptr<const AVFrame> direct, std::optional<int64_t> uid);

}  // namespace impl
}  // namespace nvkit::av_lib
