/*
 * Draws one picture over another with an FFmpeg overlay graph and, on top of that, queues such
 * requests against a shared target. AVImageOverlay keeps one graph, built for the shapes of its
 * last two inputs, and rebuilds it when they change or when it refuses a frame.
 * AVImageOverlayAsync holds the target and the queue under one lock: a target is set, requests are
 * put, and GetComposedImage draws them in order and hands the target out. OverlayWithScalePut
 * joins this to a scaler, queueing a future for an image that is still being scaled. The frame
 * drawn on is moved from step to step, so an error on the way consumes it.
 */
#include "src/av_video/av_overlay_impl.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

extern "C" {
#include <libavfilter/buffersrc.h>
#include <libavutil/pixdesc.h>
}

#include "nvkit/base/NvError.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "nvkit/runtime/Time.h"
#include "nvkit/runtime/Utils.h"
#include "src/av_filters/av_filtergraph_complex.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "src/utilities/perf_counters.h"

namespace nvkit::av_lib::impl {

namespace {

constexpr const char* kSource = "av_video/av_overlay_impl";
constexpr size_t kCommandResponseSize = 256;
// Total number of tries for one frame, the first included.
constexpr size_t kAttempts = 3;

// A default error_code means success, so an error path that passed one on would look like a good
// result. This makes sure a failure carries a real code.
std::error_code OrUnexpected(const std::error_code& error) {
  return error ? error : make_error_code(NvError::Unexpected);
}

// Fills the new alpha plane: every sample the value (one-byte samples clamped to 0..255, wider
// ones capped at the maximum).
void FillAlpha(uint8_t* plane, int stride, int width, int height, int bytes, long value, long maximum) {
  for (int y = 0; y < height; ++y) {
    uint8_t* row = plane + static_cast<ptrdiff_t>(y) * stride;
    if (bytes == 1) {
      std::fill_n(row, width, static_cast<uint8_t>(std::clamp(value, 0L, 255L)));
    } else {
      const auto sample = static_cast<uint16_t>(std::min(static_cast<long>(static_cast<uint16_t>(value)), maximum));
      // Writing through a uint16_t pointer relies on aligned rows, which holds because UpdateAlpha
      // rounds the stride up to a multiple of 8.
      auto* out = reinterpret_cast<uint16_t*>(row);
      std::fill_n(out, width, sample);
    }
  }
}

// Multiplies the image's own alpha plane by the value into the new plane.
void MultiplyAlpha(const AVFrame* image, uint8_t* plane, int stride, int bytes, int depth, long value, long maximum) {
  const long factor = std::min(value, maximum);
  // The shift divides by a power of two just above the maximum, so the product always fits the
  // sample again. At 8 bits a factor of 0.5 arrives as 128, and an alpha of 255 becomes 255 * 128
  // >> 8 = 127. At 10 bits it arrives as 512, and 1023 becomes 511.
  const int shift = bytes == 1 ? 8 : depth;
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* in = image->data[3] + static_cast<ptrdiff_t>(y) * image->linesize[3];
    uint8_t* out = plane + static_cast<ptrdiff_t>(y) * stride;
    for (int x = 0; x < image->width; ++x) {
      if (bytes == 1) {
        out[x] = static_cast<uint8_t>((in[x] * factor) >> shift);
      } else {
        uint16_t sample;
        // Samples are copied out and in because the image's line size comes from elsewhere and
        // need not keep 16-bit samples aligned.
        std::memcpy(&sample, in + 2 * x, 2);
        sample = static_cast<uint16_t>((sample * factor) >> shift);
        std::memcpy(out + 2 * x, &sample, 2);
      }
    }
  }
}

// Tells whether the address lies inside the buffer; the end is exclusive. Null buffers and null
// planes count as not covered, so frames without an alpha plane match nothing.
bool Covers(const AVBufferRef* buffer, const uint8_t* data) {
  return buffer && data && buffer->data <= data && data < buffer->data + buffer->size;
}

// Points plane 3 at the new buffer (taken over) with the stride; the reference that held only the
// old alpha plane is released.
std::error_code ReplaceAlphaPlane(AVFrame* image, AVBufferRef* buffer, int stride) {
  uint8_t* plane = buffer->data;
  // Looks for a buffer that holds plane 3 but not plane 0. When all planes share one allocation it
  // must stay, since releasing it would free the colour planes too; the new buffer then goes into
  // the first empty slot.
  int slot = -1;
  for (int i = 0; i < AV_NUM_DATA_POINTERS && slot < 0; ++i)
    if (Covers(image->buf[i], image->data[3]) && !Covers(image->buf[i], image->data[0])) slot = i;
  if (slot >= 0) av_buffer_unref(&image->buf[slot]);
  for (int i = 0; i < AV_NUM_DATA_POINTERS && slot < 0; ++i)
    if (!image->buf[i]) slot = i;
  if (slot < 0) {
    // With no slot to hold it the buffer has no owner, so it is released here; the caller has
    // already given it up.
    av_buffer_unref(&buffer);
    return make_error_code(NvError::NotSupported);
  }
  image->buf[slot] = buffer;
  image->data[3] = plane;
  image->linesize[3] = stride;
  return {};
}

// The plane pointers, line sizes and size of a picture.
struct PictureView {
  uint8_t* data[4] = {};
  int linesize[4] = {};
  int width = 0;
  int height = 0;

  static PictureView Of(const AVFrame* frame) {
    PictureView view;
    for (int i = 0; i < 4; ++i) {
      view.data[i] = frame->data[i];
      view.linesize[i] = frame->linesize[i];
    }
    view.width = frame->width;
    view.height = frame->height;
    return view;
  }
  // Compares addresses and line sizes but not width and height: the question is whether two
  // pictures lie in the same memory.
  bool SamePlanes(const AVFrame* frame) const {
    for (int i = 0; i < 4; ++i)
      if (frame->data[i] != data[i] || frame->linesize[i] != linesize[i]) return false;
    return true;
  }
  // Line sizes are not written back because cropping moves the plane pointers and leaves the line
  // sizes alone.
  void ApplyTo(AVFrame* frame) const {
    for (int i = 0; i < 4; ++i) frame->data[i] = data[i];
    frame->width = width;
    frame->height = height;
  }
};

// Crops the target in place to the region; the full view when it did.
std::optional<PictureView> CropToRegion(AVFrame* target, const OverlayRegion& region) {
  // A region of four zeros means "no region", so the whole target is used. The edges are positions
  // in the target, not sizes.
  if ((region.x1 | region.y1 | region.x2 | region.y2) == 0 || target->width == 0 || target->height == 0) return {};
  // Converts edges to amounts to cut off: for a 1920x1080 target, the region (100, 50)-(1820,
  // 1000) cuts 100 left, 50 top, 100 right and 80 bottom. Edges outside the target are clamped to
  // 0 and cut nothing.
  const int32_t amounts[4] = {std::max(region.x1, 0), std::max(region.y1, 0), std::max(target->width - region.x2, 0),
                              std::max(target->height - region.y2, 0)};
  if ((amounts[0] | amounts[1] | amounts[2] | amounts[3]) == 0) return {};
  // The view must be taken before cropping, which moves the plane pointers and shrinks the size.
  const PictureView full = PictureView::Of(target);
  target->crop_left = static_cast<size_t>(amounts[0]);
  target->crop_top = static_cast<size_t>(amounts[1]);
  target->crop_right = static_cast<size_t>(amounts[2]);
  target->crop_bottom = static_cast<size_t>(amounts[3]);
  // The unaligned flag asks for the exact offsets; without it FFmpeg may round the left crop to
  // keep pointers aligned, and the drawing would shift.
  if (av_frame_apply_cropping(target, AV_FRAME_CROP_UNALIGNED) < 0) {
    // On failure the frame is used whole, so the crop fields are cleared; otherwise later users of
    // the frame would still find them set.
    target->crop_left = target->crop_top = target->crop_right = target->crop_bottom = 0;
    return {};
  }
  return full;
}

}  // namespace

// The variants differ from their sources by the added plane 3 alone: depth, subsampling and the
// first three planes stay the same, so a frame can be switched without touching its colour data.
// The full-range "J" formats share the ordinary alpha formats, as FFmpeg has none of their own.
std::optional<AVPixelFormat> AlphaVariant(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUVA420P;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUVA422P;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUVA444P;
    case AV_PIX_FMT_YUV420P10LE: return AV_PIX_FMT_YUVA420P10LE;
    case AV_PIX_FMT_YUV422P10LE: return AV_PIX_FMT_YUVA422P10LE;
    case AV_PIX_FMT_YUV444P10LE: return AV_PIX_FMT_YUVA444P10LE;
    case AV_PIX_FMT_GBRP: return AV_PIX_FMT_GBRAP;
    default: return std::nullopt;
  }
}

// Translates the base's pixel format name into a value of the overlay filter's format option.
// Names with and without alpha share a value, and the packed RGB ones all become "rgb". An unknown
// name gives an empty string, which makes OverlayDescription leave the option out.
std::string OverlayFormatOption(const std::string& base) {
  static const std::pair<const char*, const char*> table[] = {
      {"yuv420p", "yuv420"},         {"yuva420p", "yuv420"},         {"yuv422p", "yuv422"},
      {"yuva422p", "yuv422"},        {"yuv444p", "yuv444"},          {"yuva444p", "yuv444"},
      {"yuv420p10le", "yuv420p10"},  {"yuva420p10le", "yuv420p10"},  {"yuv422p10le", "yuv422p10"},
      {"yuva422p10le", "yuv422p10"}, {"yuv444p10le", "yuv444p10"},   {"yuva444p10le", "yuv444p10"},
      {"gbrp", "gbrp"},              {"gbrap", "gbrp"},              {"rgb0", "rgb"},
      {"rgba", "rgb"},               {"bgr24", "rgb"},               {"bgra", "rgb"},
  };
  for (const auto& [pixelFormat, option] : table)
    if (base == pixelFormat) return option;
  return {};
}

// setpts=N renumbers both inputs 0, 1, 2 and so on, so the n-th overlay meets the n-th base
// whatever their own time stamps say. The 200 and 100 are starting values that SendPosition
// replaces before frames go in. For "yuva420p10le" the text ends in ":format=yuv420p10 [out]", for
// "nv12" in ":repeatlast=0 [out]".
std::string OverlayDescription(const std::string& basePixelFormat) {
  const std::string option = OverlayFormatOption(basePixelFormat);
  // Appended to, not a chain of +: g++ 12 reports the moves of such a chain's temporaries as
  // copies out of bounds.
  std::string description =
      "[0:v] setpts=N [overlay_base];[1:v] setpts=N [overlay_image];"
      "[overlay_base][overlay_image] overlay=x=200:y=100:repeatlast=0";
  if (!option.empty()) description.append(":format=").append(option);
  description += " [out]";
  return description;
}

// Gives the frame a newly allocated alpha plane and changes its pixel format if it had no alpha.
// The samples of the old planes are not written, so the frame may share its buffers with others;
// it is the frame's own fields that change.
nvbase::NvResult<AVFrame*> UpdateAlpha(AVFrame* image, const OverlayAlpha& alpha) {
  if (!image) return make_error_code(NvError::InvalidArgument);
  if (!alpha.factor) return {};
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(image->format));
  if (!descriptor || image->width == 0 || image->height == 0) return make_error_code(NvError::WrongMediatype);
  // Alpha must be a separate plane 3 in ordinary memory. Packed formats such as rgba mix it with
  // the colours, and hardware frames have no planes to write to.
  if (!(descriptor->flags & AV_PIX_FMT_FLAG_PLANAR) || (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL))
    return make_error_code(NvError::NotSupported);
  const bool hadAlpha = (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
  if (!hadAlpha) {
    const auto variant = AlphaVariant(static_cast<AVPixelFormat>(image->format));
    if (!variant) return make_error_code(NvError::NotSupported);
    image->format = *variant;
  }
  // The descriptor still describes the format before the switch, which is fine because the alpha
  // variant has the same depth.
  const int depth = descriptor->comp[0].depth;
  const int bytes = (depth + 7) / 8;
  // Rounds the row up to a multiple of 8 bytes: 1921 one-byte samples give 1928, and 101 ten-bit
  // samples take 202 bytes and give 208.
  const int stride = (bytes * image->width + 7) / 8 * 8;
  AVBufferRef* buffer = av_buffer_alloc(static_cast<size_t>(stride) * image->height);
  if (!buffer) return make_error_code(NvError::OutOfMemory);
  const long maximum = (1L << depth) - 1;
  // Scales the factor to the sample range: 0.5 gives 128 at 8 bits (127.5 rounded up) and 512 at
  // 10 bits.
  const long value = std::lround(static_cast<double>(maximum) * *alpha.factor);
  // Multiplying needs an alpha plane to start from. A frame that just gained its alpha format has
  // none, so it is filled, as it is when the caller asks for replacement.
  if (!alpha.replace && hadAlpha && image->data[3])
    MultiplyAlpha(image, buffer->data, stride, bytes, depth, value, maximum);
  else
    FillAlpha(buffer->data, stride, image->width, image->height, bytes, value, maximum);
  // Must follow the multiplication, which still reads the old plane that this step may release.
  if (const auto error = ReplaceAlphaPlane(image, buffer, stride)) return error;
  return image;
}

std::unique_ptr<AVImageOverlay> AVImageOverlay::Create(std::shared_ptr<const INode> props) {
  return std::unique_ptr<AVImageOverlay>(new AVImageOverlay(std::move(props)));
}

// Clearing the flag also makes WithAlpha disregard what it remembers about the previous overlay's
// alpha. The graph is built again on the next frame.
void AVImageOverlay::Reset() {
  overlay_processor_.reset();
  initialised_ = false;
}

namespace {

// The six numbers the graph is built for. A change in any of them makes OverlayFrame build a new
// one.
std::array<int, 6> Shapes(const AVFrame* base, const AVFrame* overlay) {
  return {base->width, base->height, base->format, overlay->width, overlay->height, overlay->format};
}

}  // namespace

// Takes the base over at once, so the caller's pointer is empty afterwards, on errors too. Each
// try makes sure of a matching graph, sends the position and composes. Just a refused put leads to
// another try, with a new graph; a failure after both puts is returned directly, as the base is
// then gone.
nvbase::NvResult<AVFramePtr> AVImageOverlay::OverlayFrame(AVFramePtr& base, const AVFrame* overlay,
                                                          const OverlayPosition& position, const OverlayAlpha& alpha) {
  nvperf::TimeTrace trace("AVImageOverlay::OverlayFrame", 6);
  AVFramePtr owned = std::move(base);
  if (!owned || !overlay) return make_error_code(NvError::InvalidArgument);
  AVFramePtr alphaHolder;
  // Done once, before the loop, so that every try and the shape check below see the same image,
  // including its possibly changed pixel format.
  const AVFrame* image = WithAlpha(overlay, alpha, alphaHolder);
  std::error_code lastError;
  for (size_t attempt = 0; attempt < kAttempts; ++attempt) {
    if (overlay_processor_ && built_for_ != Shapes(owned.get(), image)) overlay_processor_.reset();
    if (!overlay_processor_) {
      nvperf::TimeTrace init("AVImageOverlay::OverlayFrame(InitProcessor)", 6);
      if (const auto error = InitProcessor_(owned.get(), image)) return OrUnexpected(error);
    }
    SendPosition(position);
    bool refused = false;
    auto composed = Compose(owned, image, attempt, refused);
    if (!refused) return composed;
    lastError = composed.Error();
    // A graph that refused a frame is not used again. Dropping it also discards an overlay it may
    // have accepted before refusing the base, which would otherwise pair with the wrong base.
    overlay_processor_.reset();
  }
  return OrUnexpected(lastError);
}

const AVFrame* AVImageOverlay::WithAlpha(const AVFrame* overlay, const OverlayAlpha& alpha,
                                         AVFramePtr& holder) const {
  OverlayAlpha settings = alpha;
  if (!settings.factor) {
    // An overlay without alpha after one with alpha: opaque, so the graph built for alpha still fits.
    if (PixFmtHasAlpha(overlay->format) || !initialised_ || !overlay_had_alpha_) return overlay;
    settings.factor = 1.0;
  }
  nvperf::TimeTrace trace("AVImageOverlay::OverlayFrame(UpdateAlpha)", 6);
  // The clone shares the picture data but has its own fields, so the caller's constant overlay
  // keeps its format and planes. The holder must outlive the returned pointer. If cloning or the
  // alpha step fails, the overlay is drawn as it came.
  holder.reset(av_frame_clone(overlay));
  if (!holder || !UpdateAlpha(holder.get(), settings)) return overlay;
  return holder.get();
}

std::error_code AVImageOverlay::InitProcessor_(const AVFrame* base, const AVFrame* overlay) {
  const NvFormat baseFormat = FormatFromFrame(base);
  const NvFormat overlayFormat = FormatFromFrame(overlay);
  if (!baseFormat.video) return make_error_code(NvError::WrongFormat);
  // Empty video constraints: the sink accepts what the overlay filter puts out, and the format
  // option in the description steers that.
  AVFilterOutputSpec spec{baseFormat, AVFilterDest_Video{}};
  // The order of the inputs matters: the base is input 0 and the overlay input 1, as in the
  // description and in Compose's puts.
  auto made = AVFilterGraph_Complex::Create(OverlayDescription(baseFormat.video->pixel_format),
                                            {baseFormat, overlayFormat}, {std::move(spec)});
  if (!made) return OrUnexpected(made.Error());
  overlay_processor_ = std::move(made.Value());
  const std::string baseText = NvVideoFormat::ToString(baseFormat.VideoConst());
  const std::string overlayText = NvVideoFormat::ToString(overlayFormat.VideoConst());
  LoggerLibrary::Instance().Trace(6, __LINE__, kSource, "nvkit::av_lib::impl::AVImageOverlay::InitProcessor_",
                                  "(%p) base:%s overlay:%s", static_cast<const void*>(this), baseText.c_str(),
                                  overlayText.c_str());
  // Recorded after the graph was made, so a failed build leaves the earlier record alone. The
  // format is that of the image after WithAlpha, so an added opaque plane counts as alpha.
  overlay_had_alpha_ = PixFmtHasAlpha(overlay->format);
  built_for_ = Shapes(base, overlay);
  initialised_ = true;
  return {};
}

// Positions go in as filter commands, so a moving overlay needs no new graph. This must run before
// the puts, because a pushed frame may be composed at once. A graph must exist.
void AVImageOverlay::SendPosition(const OverlayPosition& position) {
  overlay_processor_->Command_Send("overlay", 0, "x", std::to_string(position.x), kCommandResponseSize);
  overlay_processor_->Command_Send("overlay", 0, "y", std::to_string(position.y), kCommandResponseSize);
}

// Puts the overlay, then the base, and fetches one picture. The refused flag is set just by a
// failed put and tells OverlayFrame that trying again makes sense.
nvbase::NvResult<AVFramePtr> AVImageOverlay::Compose(AVFramePtr& base, const AVFrame* overlay, size_t attempt,
                                                     bool& refused) {
  auto& log = LoggerLibrary::Instance();
  constexpr const char* kFunction = "nvkit::av_lib::impl::AVImageOverlay::OverlayFrame";
  // KEEP_REF: the overlay, possibly shared with other callers, keeps its data.
  if (const auto error = overlay_processor_->Frame_Put(1, const_cast<AVFrame*>(overlay),
                                                       AV_BUFFERSRC_FLAG_PUSH | AV_BUFFERSRC_FLAG_KEEP_REF)) {
    log.Trace(3, __LINE__, kSource, kFunction, "overlay_processor_->Frame_Put(1) -> REINIT(%zd) (err=%s)", attempt,
              error.message().c_str());
    refused = true;
    return error;
  }
  // The put moves the base's references out, so a refused put leaves the base for the next attempt.
  const int64_t pts = base->pts;
  if (const auto error = overlay_processor_->Frame_Put(0, base.get(), AV_BUFFERSRC_FLAG_PUSH)) {
    log.Trace(3, __LINE__, kSource, kFunction, "overlay_processor_->Frame_Put(0) -> REINIT(%zd) (err=%s)", attempt,
              error.message().c_str());
    refused = true;
    return error;
  }
  auto frame = overlay_processor_->Frame_Get(0, 0, 0);
  if (!frame) {
    log.Trace(2, __LINE__, kSource, kFunction, "overlay_processor_->Frame_Get() err=%s",
              frame.Error().message().c_str());
    return OrUnexpected(frame.Error());
  }
  frame.Value()->pts = pts;
  return frame;
}

std::unique_ptr<AVImageOverlayAsync> AVImageOverlayAsync::Create(std::shared_ptr<const INode> props) {
  return std::unique_ptr<AVImageOverlayAsync>(new AVImageOverlayAsync(std::move(props)));
}

// Accepts video frames alone, and a rejected image stays with the caller. On success the previous
// target comes back, null if there was none. Queued requests are kept and will be drawn on the new
// target.
nvbase::NvResult<AVFramePtr> AVImageOverlayAsync::SetTargetImage(AVFramePtr& image) {
  const NvFormat format = image ? FormatFromFrame(image.get()) : NvFormat();
  if (!format.video || format.audio || format.subtitle) return make_error_code(NvError::UnsupportedMediatype);
  const std::string text = NvVideoFormat::ToString(format.VideoConst());
  LoggerLibrary::Instance().Trace(6, __LINE__, kSource, "nvkit::av_lib::impl::AVImageOverlayAsync::SetTargetImage",
                                  "(%p) format:%s", static_cast<const void*>(this), text.c_str());
  std::lock_guard guard(lock_);
  AVFramePtr previous = std::move(target_);
  target_ = std::move(image);
  return previous;
}

// An empty format means that no target is set, which includes the time after GetComposedImage or
// Reset took it.
NvVideoFormat AVImageOverlayAsync::TargetFormat() const {
  std::lock_guard guard(lock_);
  return target_ ? VideoFormatFromFrame(target_.get()) : NvVideoFormat();
}

// Needs a future, a direct image or both; with both, the direct image is the fallback when the
// future is late or fails. A target is not required yet. The result is the queue's length with
// this request counted.
nvbase::NvResult<size_t> AVImageOverlayAsync::OverlayPut(ScaledImageFuture future, std::shared_ptr<const AVFrame> direct,
                                                         const OverlayPosition& position, const OverlayAlpha& alpha,
                                                         const OverlayRegion& region) {
  std::lock_guard guard(lock_);
  if (!future.valid() && !direct) return make_error_code(NvError::InvalidArgument);
  queue_.push_back({std::move(future), std::move(direct), position, alpha, region});
  return queue_.size();
}

// Drops waiting requests and returns the target, null if there is none. Requests that a running
// GetComposedImage has already taken are out of reach here; it will find no target and abort at
// its next drawing. The overlay graph is kept for later use.
AVFramePtr AVImageOverlayAsync::Reset() {
  std::lock_guard guard(lock_);
  queue_.clear();
  return std::move(target_);
}

// Takes the whole queue and draws it in order on the target. The statuses match the requests one
// to one, including those without an image, which are skipped. With an empty queue the target is
// handed out as it is, possibly null.
nvbase::NvResult<ComposedImage> AVImageOverlayAsync::GetComposedImage(std::optional<int64_t> deadline) {
  nvperf::TimeTrace trace("AVImageOverlayAsync::GetComposedImage", 6);
  std::deque<Request> requests;
  {
    std::lock_guard guard(lock_);
    // Swapping takes the requests out in one step; anything put from here on waits for the next
    // call.
    requests.swap(queue_);
  }
  ComposedImage result;
  for (const Request& request : requests) {
    // Runs without the lock because it may wait for a future, and other threads must still be able
    // to put requests or change the target meanwhile.
    auto [image, status] = TakeFrame_(request, deadline);
    result.statuses.push_back(status);
    if (!image) continue;
    std::lock_guard guard(lock_);
    // The target has to be checked again for each request, as Reset may have taken it while the
    // lock was free.
    if (!target_) return make_error_code(NvError::OperationAborted);
    if (const auto error = ComposeInto(request, image.get())) return error;
  }
  std::lock_guard guard(lock_);
  result.image = std::move(target_);
  return result;
}

// Draws one image on the target; the caller must hold the lock and have checked that a target
// exists. The region limits drawing by cropping the target first, so the position counts from the
// region's corner. On error the target is gone, because OverlayFrame consumed it.
std::error_code AVImageOverlayAsync::ComposeInto(const Request& request, const AVFrame* image) {
  const std::optional<PictureView> full = CropToRegion(target_.get(), request.region);
  // Taken after the crop and before the move, to tell later whether the result still lies in the
  // target's memory.
  const PictureView cropped = PictureView::Of(target_.get());
  auto composed = overlay_->OverlayFrame(target_, image, request.position, request.alpha);
  if (!composed) return composed.Error();
  // The filter drew into the target's own planes: the target shows its full size again.
  if (full && cropped.SamePlanes(composed.Value().get())) full->ApplyTo(composed.Value().get());
  target_ = std::move(composed.Value());
  return {};
}

// Chooses the image for one request: the direct one when there is no future, the scaled one when
// it is ready in time, else the direct one as a fallback, which may be null.
std::pair<std::shared_ptr<const AVFrame>, OverlayStatus> AVImageOverlayAsync::TakeFrame_(
    const Request& request, std::optional<int64_t> deadline) {
  nvperf::TimeTrace trace("AVImageOverlayAsync::TakeFrame", 6);
  auto& log = LoggerLibrary::Instance();
  constexpr const char* kFunction = "nvkit::av_lib::impl::AVImageOverlayAsync::TakeFrame_";
  if (!request.future.valid()) {
    trace.Trace(":DIRECT", true);
    return {request.direct, OverlayStatus::kDirect};
  }
  if (deadline) {
    // The deadline counts 100 ns ticks from the Unix epoch, hence the division by 10: 50000 ticks
    // left make a wait of 5000 microseconds. A deadline already past gives a wait of 0, so a
    // finished future is still used.
    const int64_t left = *deadline - (SystemTimeNow() - kUnixEpochInSystemTime);
    const auto wait = std::chrono::microseconds(std::max<int64_t>(left, 0) / 10);
    if (request.future.wait_for(wait) != std::future_status::ready) {
      const AVFrame* direct = request.direct.get();
      const std::string use = direct ? nvutils::str_format("frame(%p):%zd", static_cast<const void*>(direct->data[0]),
                                                           static_cast<ptrdiff_t>(direct->pts))
                                     : std::string("null");
      log.Trace(3, __LINE__, kSource, kFunction, "frame_for_overlay TIMEOUT Use:%s", use.c_str());
      trace.Trace(":TIMEOUT", true);
      return {request.direct, direct ? OverlayStatus::kTimeoutDirect : OverlayStatus::kTimeoutOrError};
    }
  }
  // Without a deadline this call blocks until the scaler delivers; with one, the future is ready
  // by now.
  const ScaledImage& scaled = request.future.get();
  if (scaled) {
    trace.Trace(":NEW_FRAME", true);
    return {scaled.Value(), OverlayStatus::kNewFrame};
  }
  log.Trace(2, __LINE__, kSource, kFunction, "frame_for_overlay.get()=%s", scaled.Error().message().c_str());
  trace.Trace(":ERROR", true);
  // A failed scaling still hands over the direct image if there is one, so this status does not
  // mean that nothing was drawn.
  return {request.direct, OverlayStatus::kTimeoutOrError};
}

nvbase::NvResult<std::pair<ScaledImageFuture, size_t>> OverlayWithScalePut(
    IAVImageOverlayAsync* overlay, IAVImageScalerAsync* scaler, const AVFrame* image, const OverlayPlacement& placement,
    const OverlayRegion& region, std::shared_ptr<const AVFrame> direct, std::optional<int64_t> uid) {
  nvperf::TimeTrace trace("OverlayWithScalePut", 6);
  if (!overlay || !scaler || !image) return make_error_code(NvError::InvalidArgument);
  // The scaled image takes the target's format and just the placement's size, so the overlay step
  // has little left to convert. The lock is free again after this call, so the target may change
  // before the image is drawn.
  NvVideoFormat target = overlay->TargetFormat();
  if (!NvVideoFormat::IsValid(&target)) return make_error_code(NvError::NotReady);
  target.width = placement.width;
  target.height = placement.height;
  const AVPixelFormat targetFormat = av_get_pix_fmt(target.pixel_format.c_str());
  // Scaling to a format without alpha would lose the image's transparency, so yuv420p is replaced
  // by yuva420p. A target such as nv12 has no entry in AlphaVariant, and the format name is left
  // empty.
  if (PixFmtHasAlpha(image->format) && !PixFmtHasAlpha(targetFormat)) {
    const auto variant = AlphaVariant(targetFormat);
    target.pixel_format = variant ? av_get_pix_fmt_name(*variant) : "";
  }
  auto put = scaler->PutImage(image, placement.crop, target, uid, 0);
  if (!put) return put.ErrorPass<std::pair<ScaledImageFuture, size_t>>();
  auto future = scaler->GetImage(put.Value());
  if (!future) return future.ErrorPass<std::pair<ScaledImageFuture, size_t>>();
  // The queue and the caller get the same future, so the caller can wait for the scaled image as
  // well. The number returned with it is the queue's length after this put.
  auto queued = overlay->OverlayPut(future.Value(), std::move(direct), placement.position, placement.alpha, region);
  if (!queued) return queued.ErrorPass<std::pair<ScaledImageFuture, size_t>>();
  return std::pair{future.Value(), queued.Value()};
}

}  // namespace nvkit::av_lib::impl
