// The overlay renderer: composes the pictures of overlay blocks onto one target picture per output
// frame. Each block's picture is scaled to its place's size and a pixel format that fits the target
// in the background, only when the picture or that format changed; the composition waits for late
// scales until a deadline and then draws a block's previous picture.
#pragma once
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "src/av_video/av_overlay_impl.h"
#include "src/av_video/av_scaler_impl.h"
#include "src/complex/overlay/overlay_types.h"

namespace nvkit {

namespace impl {
// One block to draw: its picture, what to cut from it, where it goes and how it blends.
struct OverlayBlockDesc {
  std::shared_ptr<const IMediaFrame> image;
  CropMargins crop;
  OverlayRect destination;
  AlphaBlending alpha;
  std::optional<uint64_t> uid;  // a fresh one when absent
};

// What happened to a block's picture at its last put or composition.
enum class BlockCacheState : int32_t {
  kFailed = 0,    // the scale request failed, or the compositor refused the block
  kDirect = 1,    // drawn without scaling, or from the cached picture
  kScaling = 2,   // a background scale was requested
  kScaled = 3,    // the new scaled picture was drawn and cached
  kMissing = 4,   // late without an earlier picture, or the scale failed
  kPrevious = 5,  // the previous picture was drawn, or the new one after an earlier late block
};
}  // namespace impl

class IOverlayRenderer {
 public:
  using BlockStates = std::map<uint64_t, impl::BlockCacheState>;
  virtual ~IOverlayRenderer() = default;
  // The picture to draw on; refused while one is set.
  virtual std::error_code SetTargetImage(const std::shared_ptr<const IMediaFrame>& frame, bool async) = 0;
  // Present while a target is set.
  virtual std::optional<NvFormat> GetTargetFormat() const = 0;
  // Queues a block inside the region for the next composition; its uid and state.
  virtual nvbase::NvResult<std::pair<uint64_t, impl::BlockCacheState>> OverlayPut(const impl::OverlayBlockDesc& block,
                                                                                  const impl::PixelRect& region) = 0;
  // Draws the queued blocks, waiting for their scales until the deadline (system time, 100 ns); the
  // result is modelled on the time source (the target's frame when none).
  virtual nvbase::NvResult<std::shared_ptr<IMediaFrame>> GetComposedImage(
      std::optional<int64_t> deadline, const std::shared_ptr<const IMediaFrame>& timeSource) = 0;
  virtual BlockStates GetBlockStates() const = 0;
  // The uids that were cached, in the order given.
  virtual std::vector<uint64_t> RemoveBlocks(const std::vector<uint64_t>& uids) = 0;
  virtual void Reset() = 0;
};

namespace impl {

// The pixel format of a block's scaled picture: the target's, with or without alpha as the source.
AVPixelFormat BlockPixelFormat(AVPixelFormat target, AVPixelFormat source);

class OverlayRenderer final : public IOverlayRenderer, public std::enable_shared_from_this<OverlayRenderer> {
 public:
  static std::shared_ptr<OverlayRenderer> Create(const std::shared_ptr<const INode>& props);
  OverlayRenderer(std::shared_ptr<av_lib::IAVImageScalerAsync> scaler,
                  std::unique_ptr<av_lib::IAVImageOverlayAsync> compositor);
  ~OverlayRenderer() override;

  std::error_code SetTargetImage(const std::shared_ptr<const IMediaFrame>& frame, bool async) override;
  std::optional<NvFormat> GetTargetFormat() const override;
  nvbase::NvResult<std::pair<uint64_t, BlockCacheState>> OverlayPut(const OverlayBlockDesc& block,
                                                                    const PixelRect& region) override;
  nvbase::NvResult<std::shared_ptr<IMediaFrame>> GetComposedImage(
      std::optional<int64_t> deadline, const std::shared_ptr<const IMediaFrame>& timeSource) override;
  BlockStates GetBlockStates() const override;
  std::vector<uint64_t> RemoveBlocks(const std::vector<uint64_t>& uids) override;
  void Reset() override;

  // The target pixel formats drawn on; also the scalers' allowed outputs.
  static const std::vector<int32_t>& SupportedFormats();

 private:
  using Picture = nvbase::NvResult<av_lib::AVFramePtr>;
  using Lock = std::unique_lock<std::shared_mutex>;

  struct BlockCache {
    std::shared_ptr<const AVFrame> source;
    BlockCacheState state = BlockCacheState::kFailed;
    NvFormat format;
    av_lib::OverlayPosition position;
    std::optional<double> alpha;
    AlphaFlags alpha_flags = AlphaFlags::kDefault;
    std::shared_ptr<const IMediaFrame> mask;
    PixelRect region;
    std::optional<av_lib::ScaledImageFuture> pending;
    std::shared_ptr<const AVFrame> scaled;

    // Takes a finished background scale in; Timeout while it runs.
    std::error_code UpdateFromFuture();
  };

  bool Ready_() const;
  std::error_code TargetPrepare_(av_lib::AVFramePtr frame, bool async);
  std::error_code TargetConvert_(const AVFrame* frame, bool async);
  std::error_code PendingTargetResult_() const;
  NvFormat RequiredFormat_(const PixelRect& place, const AVFrame* source) const;
  std::error_code Scale_(BlockCache& entry, uint64_t uid, const NvFormat& required);
  nvbase::NvResult<av_lib::AVFramePtr> TargetTake_();
  nvbase::NvResult<std::shared_ptr<IMediaFrame>> WrapComposed_(av_lib::AVFramePtr picture,
                                                               const std::shared_ptr<const IMediaFrame>& timeSource,
                                                               int64_t ptsIn) const;
  void CacheTrim_();
  void Cancel_(uint64_t uid);

  const std::shared_ptr<av_lib::IAVImageScalerAsync> scaler_;
  const std::unique_ptr<av_lib::IAVImageOverlayAsync> compositor_;
  mutable std::shared_mutex lock_;
  std::unique_ptr<av_lib::IAVImageScaler> convert_;
  av_lib::AVFramePtr target_;
  std::future<Picture> pending_target_;
  NvFormat target_format_;
  AVRational target_time_base_{0, 1};
  std::shared_ptr<const IMediaFrame> target_media_frame_;
  std::map<uint64_t, BlockCache> cache_;
  std::vector<uint64_t> put_list_;
};

}  // namespace impl
}  // namespace nvkit
