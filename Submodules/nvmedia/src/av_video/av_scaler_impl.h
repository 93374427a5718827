// Image scalers: one video AVFrame turned into another of a requested format (pixel format, size,
// field order, aspect and rate). AVImageScaler runs a conversion filter graph and resizes it with
// "w"/"h" commands; AVImageScalerSWS calls libswscale directly and scales interlaced targets field
// by field (the media converter's format converter makes one for every picture that needs it).
// AVImageScalerAsync keeps filter-graph scalers by uid and pulls their pictures on the process-wide
// worker pool, handing out futures.
// Other pieces' names: AVImageScaler::OutputFormat is TargetFormat, AVImageScalerAsync::RequestFuture
// is GetImage, AVImageScalerAsync::Cancel is Take.
#pragma once
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "nvkit/media/Format.h"
#include "src/av_filters/av_filtergraph_base.h"
#include "src/av_wrappers/av_base.h"

namespace nvkit {
class INode;
}

namespace nvkit::av_lib {

// Amounts cut from the image's edges before scaling (all 0: no crop).
struct ImageCrop {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// Put flags.
enum ImageScalerPutFlags : int32_t {
  kScalerPutPush = 0x1,
  kScalerPutNoFormatCheck = 0x2,  // filter-graph scaler only
};
// Get flags.
enum ImageScalerGetFlags : int32_t {
  kScalerGetPeek = 0x10,       // the scaler keeps its image; the caller gets a new reference
  kScalerGetNoRequest = 0x20,  // filter-graph scaler only
};

class IAVImageScaler {
 public:
  virtual ~IAVImageScaler() = default;
  virtual NvVideoFormat SourceFormat() const = 0;
  virtual NvVideoFormat TargetFormat() const = 0;
  // Scales the image (the caller keeps it) to the target; empty target fields mean as the source.
  virtual std::error_code PutImage(const AVFrame* image, const ImageCrop& crop, const NvVideoFormat& target,
                                   int32_t flags) = 0;
  virtual nvbase::NvResult<AVFramePtr> GetImage(int32_t flags) = 0;
  virtual void Reset() = 0;
};
using IAVImageScalerPtr = std::unique_ptr<IAVImageScaler>;

// A scaled picture of the asynchronous scaler, freed when the last reference goes.
using ScaledImage = nvbase::NvResult<std::shared_ptr<const AVFrame>>;
using ScaledImageFuture = std::shared_future<ScaledImage>;

class IAVImageScalerAsync {
 public:
  virtual ~IAVImageScalerAsync() = default;
  // Feeds the image into the uid's scaler (a new one-shot uid when none is given) and queues the
  // pull of its picture; the uid.
  virtual nvbase::NvResult<int64_t> PutImage(const AVFrame* image, const ImageCrop& crop, const NvVideoFormat& target,
                                             std::optional<int64_t> uid, int32_t flags) = 0;
  virtual nvbase::NvResult<NvVideoFormat> TargetFormat(int64_t uid) const = 0;
  virtual nvbase::NvResult<ScaledImageFuture> GetImage(int64_t uid) = 0;
  virtual nvbase::NvResult<std::pair<ScaledImageFuture, NvVideoFormat>> Take(int64_t uid) = 0;
  virtual std::vector<int64_t> Uids(bool all) const = 0;
  virtual size_t Clear() = 0;
};

namespace impl {

// The image clone the scalers work on: the caller's image with the crop applied.
nvbase::NvResult<AVFramePtr> PrepareScalerInput(const AVFrame* image, const ImageCrop& crop);
// The width and height rounded up to the chroma grid of the pixel format; InvalidFormat for a
// format without a descriptor.
nvbase::NvResult<std::pair<int32_t, int32_t>> RoundToChromaGrid(int pixelFormat, int32_t width, int32_t height);

// Scales through a conversion processor built on the first PutImage for that image and target;
// later size changes are sent to its "scale" filter, other target changes wait for Reset.
class AVImageScaler final : public IAVImageScaler {
 public:
  static std::unique_ptr<AVImageScaler> Create(std::shared_ptr<const INode> props,
                                               std::vector<int32_t> outputPixelFormats);
  ~AVImageScaler() override = default;

  NvVideoFormat SourceFormat() const override;
  NvVideoFormat TargetFormat() const override;
  std::error_code PutImage(const AVFrame* image, const ImageCrop& crop, const NvVideoFormat& target,
                           int32_t flags) override;
  nvbase::NvResult<AVFramePtr> GetImage(int32_t flags) override;
  void Reset() override { processor_.reset(); }

 private:
  AVImageScaler(std::shared_ptr<const INode> props, std::vector<int32_t> outputPixelFormats);

  std::error_code CreateProcessor(const AVFrame* input, const NvVideoFormat& target);
  void SendSize(const char* command, int32_t value, int32_t last);

  AVFramesProcessorPtr processor_;
  int32_t last_width_ = 0;
  int32_t last_height_ = 0;
  std::shared_ptr<const INode> props_;
  std::vector<int32_t> output_pixel_formats_;
};

class AVImageScalerSWS final : public IAVImageScaler {
 public:
  // Reads "threads" (default 8) from the node; the pixel formats are kept, not used.
  static std::unique_ptr<AVImageScalerSWS> Create(std::shared_ptr<const INode> props,
                                                  std::vector<int32_t> outputPixelFormats);
  ~AVImageScalerSWS() override = default;

  NvVideoFormat SourceFormat() const override { return source_; }
  NvVideoFormat TargetFormat() const override { return target_; }
  std::error_code PutImage(const AVFrame* image, const ImageCrop& crop, const NvVideoFormat& target,
                           int32_t flags) override;
  nvbase::NvResult<AVFramePtr> GetImage(int32_t flags) override;
  void Reset() override;

 private:
  AVImageScalerSWS(std::shared_ptr<const INode> props, std::vector<int32_t> outputPixelFormats);

  nvbase::NvResult<NvVideoFormat> TargetFor(const NvVideoFormat& source, const NvVideoFormat& request) const;
  std::error_code EnsureContext(const NvVideoFormat& source, const NvVideoFormat& target, bool fieldMode);
  nvbase::NvResult<AVFramePtr> ScaleProgressive(const AVFrame* input);
  nvbase::NvResult<AVFramePtr> ScaleFields(const AVFrame* input, const NvVideoFormat& target);

  SwsContextPtr context_;
  NvVideoFormat source_;
  NvVideoFormat target_;
  AVFramePtr image_;
  std::shared_ptr<const INode> props_;
  std::vector<int32_t> output_pixel_formats_;
};

class AVImageScalerAsync final : public IAVImageScalerAsync {
 public:
  static std::shared_ptr<AVImageScalerAsync> Create(std::shared_ptr<const INode> props,
                                                    std::vector<int32_t> outputPixelFormats);
  ~AVImageScalerAsync() override;

  nvbase::NvResult<int64_t> PutImage(const AVFrame* image, const ImageCrop& crop, const NvVideoFormat& target,
                                     std::optional<int64_t> uid, int32_t flags) override;
  nvbase::NvResult<NvVideoFormat> TargetFormat(int64_t uid) const override;
  nvbase::NvResult<ScaledImageFuture> GetImage(int64_t uid) override;
  nvbase::NvResult<std::pair<ScaledImageFuture, NvVideoFormat>> Take(int64_t uid) override;
  std::vector<int64_t> Uids(bool all) const override;
  size_t Clear() override;

 private:
  struct Entry {
    ScaledImageFuture future;
    NvVideoFormat target;
    std::unique_ptr<AVImageScaler> scaler;  // absent while a task uses it
    bool persistent = false;
    // The task that has the scaler out (0: none; the scaler may then be absent after a failed put).
    uint64_t task = 0;
  };

  AVImageScalerAsync(std::shared_ptr<const INode> props, std::vector<int32_t> outputPixelFormats);

  nvbase::NvResult<ScaledImageFuture> Submit(std::unique_ptr<AVImageScaler> scaler, int64_t uid, uint64_t task,
                                             int32_t flags);
  // The task's hand-back: the scaler returns to its persistent entry when the entry still waits for
  // that task, else it is destroyed.
  void GiveBack(int64_t uid, uint64_t task, std::unique_ptr<AVImageScaler> scaler);

  std::weak_ptr<AVImageScalerAsync> self_;
  std::shared_ptr<const INode> props_;
  std::vector<int32_t> output_pixel_formats_;
  mutable std::shared_mutex lock_;
  std::map<int64_t, Entry> entries_;
};

}  // namespace impl
}  // namespace nvkit::av_lib
