/*
 * Runs one output frame as SetTargetImage, then an OverlayPut for each block, then
 * GetComposedImage, which uses the target up so that the next frame has to set a new one. Two
 * pieces of state link the steps: cache_ keeps pictures and scales by uid from frame to frame,
 * while put_list_ holds the uids of the current frame in put order. Preparing the target and
 * scaling blocks can run in the background, and their futures are picked up at composition. The
 * public operations take lock_ themselves; the private helpers expect the caller to hold it.
 */
#include "src/complex/overlay/overlay_renderer.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "nvkit/base/NvError.h"
#include "nvkit/media/Dumps.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "nvkit/runtime/Time.h"
#include "nvkit/runtime/Worker.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "src/utilities/perf_counters.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace nvkit::impl {

using av_lib::AVFramePtr;

namespace {

constexpr const char* kSource = "complex/overlay/overlay_renderer";

std::error_code Code(NvError error) { return make_error_code(error); }
std::error_code AvCode(int error) { return av_lib::AVErrorCode(error); }
// A result can lack a value and still carry error code 0. Returned as it is, that would read as
// success, so it becomes Unexpected.
std::error_code OrUnexpected(std::error_code error) { return error ? error : Code(NvError::Unexpected); }

// Pairs of the supported formats without and with alpha; the first of a row is its plain format.
struct AlphaRow {
  std::vector<AVPixelFormat> plain;
  AVPixelFormat alpha;
};
// These rows hold the same formats as SupportedFormats, so the block format chosen for a supported
// target is one the scaler may produce. A format added to one list needs its place in the other.
const AlphaRow kAlphaRows[] = {
    {{AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P}, AV_PIX_FMT_YUVA420P},
    {{AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P}, AV_PIX_FMT_YUVA422P},
    {{AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUVJ444P}, AV_PIX_FMT_YUVA444P},
    {{AV_PIX_FMT_YUV420P10LE}, AV_PIX_FMT_YUVA420P10LE},
    {{AV_PIX_FMT_YUV422P10LE}, AV_PIX_FMT_YUVA422P10LE},
    {{AV_PIX_FMT_YUV444P10LE}, AV_PIX_FMT_YUVA444P10LE},
    {{AV_PIX_FMT_GBRP}, AV_PIX_FMT_GBRAP},
};

// Ownership moves from the unique pointer to a shared read-only one, as the cache and a running
// scale may hold the picture together. av_frame_free wants the address of a mutable pointer, hence
// the local copy in the deleter.
std::shared_ptr<const AVFrame> Shared(AVFramePtr frame) {
  return std::shared_ptr<const AVFrame>(frame.release(), [](const AVFrame* held) {
    AVFrame* owned = const_cast<AVFrame*>(held);
    av_frame_free(&owned);
  });
}

// The same picture: the same frame, or the same size and format over the same buffers.
bool SamePicture(const std::shared_ptr<const AVFrame>& a, const std::shared_ptr<const AVFrame>& b) {
  if (!a || !b) return false;
  if (a == b) return true;
  // Unwrapping the same media frame again may give another AVFrame over the same planes, so the
  // first four plane pointers are compared. Cropping moves these pointers or changes the size, so
  // a new crop counts as a new picture.
  return a->format == b->format && a->width == b->width && a->height == b->height &&
         std::equal(a->data, a->data + 4, b->data);
}

// Rounds toward zero to a multiple of the step: 101 with step 2 gives 100, and with step 1 a value
// stays as it is.
int32_t RoundDown(int32_t v, int32_t step) { return v - v % step; }

// The frame made writable on a worker of the pool; an invalid future when the pool refuses.
template <class Job>
std::future<nvbase::NvResult<AVFramePtr>> OnPool(Job job) {
  // The task lambda copies its captures and a promise can only be moved, so it is held by a shared
  // pointer. For the same reason a job has to be copyable.
  auto promise = std::make_shared<std::promise<nvbase::NvResult<AVFramePtr>>>();
  auto future = promise->get_future();
  const uint64_t task = WorkerPoolGet()->TaskAdd([promise, job]() mutable {
    promise->set_value(job());
    // One run only: a second set_value on the same promise would throw.
    return nvbase::IWorker::RepeatType::kDone;
  });
  // Task id 0 means the pool did not take the job. The promise would then never be fulfilled, so
  // an empty future is returned, which PendingTargetResult_ turns into an error.
  return task != 0 ? std::move(future) : std::future<nvbase::NvResult<AVFramePtr>>();
}

}  // namespace

AVPixelFormat BlockPixelFormat(AVPixelFormat target, AVPixelFormat source) {
  const bool sourceAlpha = av_lib::PixFmtHasAlpha(source);
  if (sourceAlpha == av_lib::PixFmtHasAlpha(target)) return target;
  // With target YUVJ420P, a source with alpha gives YUVA420P. With target YUVA420P, a source
  // without alpha gives YUV420P, the first of the row. A target outside the rows, such as NV12, is
  // returned unchanged.
  for (const AlphaRow& row : kAlphaRows) {
    if (sourceAlpha && std::find(row.plain.begin(), row.plain.end(), target) != row.plain.end()) return row.alpha;
    if (!sourceAlpha && target == row.alpha) return row.plain.front();
  }
  return target;
}

const std::vector<int32_t>& OverlayRenderer::SupportedFormats() {
  static const std::vector<int32_t> formats = {
      AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUVJ420P,    AV_PIX_FMT_YUV422P,     AV_PIX_FMT_YUVJ422P,
      AV_PIX_FMT_YUV444P,     AV_PIX_FMT_YUVJ444P,    AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV422P10LE,
      AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_GBRP,        AV_PIX_FMT_YUVA420P,    AV_PIX_FMT_YUVA422P,
      AV_PIX_FMT_YUVA444P,    AV_PIX_FMT_YUVA420P10LE, AV_PIX_FMT_YUVA422P10LE, AV_PIX_FMT_YUVA444P10LE,
      AV_PIX_FMT_GBRAP};
  return formats;
}

std::shared_ptr<OverlayRenderer> OverlayRenderer::Create(const std::shared_ptr<const INode>& props) {
  return std::make_shared<OverlayRenderer>(av_lib::impl::AVImageScalerAsync::Create(props, SupportedFormats()),
                                           av_lib::impl::AVImageOverlayAsync::Create(props));
}

OverlayRenderer::OverlayRenderer(std::shared_ptr<av_lib::IAVImageScalerAsync> scaler,
                                 std::unique_ptr<av_lib::IAVImageOverlayAsync> compositor)
    : scaler_(std::move(scaler)), compositor_(std::move(compositor)) {}

OverlayRenderer::~OverlayRenderer() { Reset(); }

bool OverlayRenderer::Ready_() const {
  // The pending future counts as a target before its job has finished, so blocks can be put
  // meanwhile. TargetTake_ empties both holders, which ends this state even though target_format_
  // keeps its value.
  return (target_ || pending_target_.valid()) && NvVideoFormat::IsValid(target_format_.VideoConst());
}

std::error_code OverlayRenderer::SetTargetImage(const std::shared_ptr<const IMediaFrame>& frame, bool async) {
  const NvFormat* format = frame ? frame->FormatGet() : nullptr;
  if (!format || !format->VideoConst()) return Code(NvError::WrongMediatype);
  nvperf::TimeTrace trace("OverlayRenderer::SetTargetImage", 6);
  auto unwrapped = av_lib::frame::Unwrap(frame);
  if (!unwrapped || !unwrapped.Value().frame) return Code(NvError::InvalidArgument);
  Lock lock(lock_);
  // A target still waiting for its composition is not replaced; GetComposedImage or Reset has to
  // clear it first.
  if (Ready_()) return Code(NvError::WrongState);
  AVFramePtr picture = std::move(unwrapped.Value().frame);
  LoggerLibrary::Instance().Trace(6, __LINE__, kSource, "nvkit::impl::OverlayRenderer::SetTargetImage",
                                  "(%p) pts:%zd frame:%s", static_cast<const void*>(this), picture->pts,
                                  FrameDump(frame).c_str());
  const auto& supported = SupportedFormats();
  // A format the compositor can draw on is used directly; any other is first converted to one of
  // the supported formats.
  const bool drawable = std::find(supported.begin(), supported.end(), picture->format) != supported.end();
  const std::error_code failed =
      drawable ? TargetPrepare_(std::move(picture), async) : TargetConvert_(picture.get(), async);
  if (failed) return failed;
  // The format was rebuilt from the bare picture or the scaler, so the rate is taken over from the
  // media frame's own format.
  if (NvVideoFormat* video = target_format_.Video()) video->frame_rate = format->VideoConst()->frame_rate;
  target_time_base_ = unwrapped.Value().time_base;
  target_media_frame_ = frame;
  // Drops uids left over when the last composition ended before its blocks were drawn, for example
  // because the pending target had failed.
  put_list_.clear();
  return {};
}

std::error_code OverlayRenderer::TargetPrepare_(AVFramePtr frame, bool async) {
  // This target needs no conversion, so the kept scaler is released. No worker can be using it: a
  // new target is accepted only after the previous future was consumed.
  convert_.reset();
  target_format_ = av_lib::FormatFromAVFrame(frame.get());
  if (!async) {
    // Blocks are drawn into this picture in place. Making it writable copies the buffers when they
    // are shared, so other holders of the frame do not see the drawing.
    if (const int error = av_frame_make_writable(frame.get()); error < 0) return AvCode(error);
    target_ = std::move(frame);
    return {};
  }
  // The job is copied into the task while the frame pointer can only be moved, so a shared holder
  // carries it. An error inside the job surfaces in GetComposedImage, not here.
  auto held = std::make_shared<AVFramePtr>(std::move(frame));
  pending_target_ = OnPool([held]() -> Picture {
    nvperf::TimeTrace trace("OverlayRenderer::SetTargetImage(av_frame_make_writable)", 6);
    trace.Trace(":START");
    const int error = av_frame_make_writable(held->get());
    trace.Trace(":DONE");
    if (error < 0) return AvCode(error);
    return std::move(*held);
  });
  return PendingTargetResult_();
}

std::error_code OverlayRenderer::TargetConvert_(const AVFrame* frame, bool async) {
  nvperf::TimeTrace trace("OverlayRenderer::SetTargetImage(convert)", 6);
  // A scaler kept from the previous target is reused. It is moved out for the work, so after a
  // failed PutImage it is dropped and the next conversion creates a new one.
  std::unique_ptr<av_lib::IAVImageScaler> scaler =
      convert_ ? std::move(convert_) : av_lib::impl::AVImageScaler::Create({}, SupportedFormats());
  if (std::error_code failed = scaler->PutImage(frame, {}, {}, 0)) return failed;
  // The output format is known once the input is put, before any pixels are converted. OverlayPut
  // can therefore place and scale blocks while an asynchronous conversion still runs.
  const NvVideoFormat converted = scaler->TargetFormat();
  target_format_ = NvFormat::FromVideo(&converted);
  if (!async) {
    Picture converted = scaler->GetImage(0);
    if (!converted || !converted.Value()) return OrUnexpected(converted ? std::error_code() : converted.Error());
    target_ = std::move(converted).Value();
    convert_ = std::move(scaler);
    return {};
  }
  auto held = std::make_shared<std::unique_ptr<av_lib::IAVImageScaler>>(std::move(scaler));
  // A weak reference, so the queued job does not keep the renderer alive; if the renderer is gone,
  // the scaler goes with the job.
  const std::weak_ptr<OverlayRenderer> self = weak_from_this();
  pending_target_ = OnPool([held, self]() -> Picture {
    nvperf::TimeTrace trace("OverlayRenderer::SetTargetImage(convert)", 6);
    trace.Trace(":START");
    Picture converted = (*held)->GetImage(0);
    trace.Trace(":DONE");
    // Handed back before the future is ready: whoever touches it waits for this future first.
    if (const auto renderer = self.lock()) renderer->convert_ = std::move(*held);
    if (!converted || !converted.Value()) return OrUnexpected(converted ? std::error_code() : converted.Error());
    return converted;
  });
  return PendingTargetResult_();
}

// A target the worker pool refused to take is a failure of the set, not a target that never comes.
std::error_code OverlayRenderer::PendingTargetResult_() const {
  return pending_target_.valid() ? std::error_code() : Code(NvError::Unexpected);
}

std::optional<NvFormat> OverlayRenderer::GetTargetFormat() const {
  std::shared_lock lock(lock_);
  if (!Ready_()) return std::nullopt;
  return target_format_;
}

// The target's format at the block's size (each side on the chroma grid, a missing one from the
// display aspect, the pixel aspect kept) in the block's pixel format.
NvFormat OverlayRenderer::RequiredFormat_(const PixelRect& place, const AVFrame* source) const {
  NvVideoFormat video = *target_format_.VideoConst();
  const auto target = static_cast<AVPixelFormat>(av_get_pix_fmt(video.pixel_format.c_str()));
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(target);
  // Width and height have to fall on whole chroma samples. For 4:2:0 both steps are 2, so a place
  // of 101x75 gives a picture of 100x74; for 4:4:4 the steps are 1.
  const int32_t stepX = desc ? 1 << desc->log2_chroma_w : 1;
  const int32_t stepY = desc ? 1 << desc->log2_chroma_h : 1;
  const nvutils::Rational dar = NvVideoFormat::DisplayAspect(&video);
  const double ratio = dar.den != 0 ? double(dar.num) / dar.den : 0.0;
  int32_t width = RoundDown(place.right - place.left, stepX);
  int32_t height = RoundDown(place.bottom - place.top, stepY);
  // A side that is zero or less is derived from the other. With a 16:9 target, height 90 gives
  // width 160, and width 320 gives height 180. The width comes first, so the height line sees its
  // final value.
  if (width <= 0 && ratio > 0) width = RoundDown(static_cast<int32_t>(std::lround(height * ratio)), stepX);
  if (height <= 0 && ratio > 0) height = RoundDown(static_cast<int32_t>(std::lround(width / ratio)), stepY);
  if (video.picture_aspect_ratio && video.width > 0 && height > 0) {
    const nvutils::Rational sar = NvVideoFormat::SampleAspect(&video);
    // The display aspect is recomputed for the new size so that the pixels keep their shape:
    // square pixels at 320x180 give 320:180, which is 16:9.
    video.picture_aspect_ratio =
        nvutils::reduce(int64_t(sar.num) * width, int64_t(sar.den) * height).first;
  }
  video.width = width;
  video.height = height;
  video.pixel_format = av_get_pix_fmt_name(BlockPixelFormat(target, static_cast<AVPixelFormat>(source->format)));
  // A scaled picture carries no rate of its own.
  video.frame_rate.reset();
  return NvFormat::FromVideo(&video);
}

std::error_code OverlayRenderer::Scale_(BlockCache& entry, uint64_t uid, const NvFormat& required) {
  const auto key = static_cast<int64_t>(uid);
  nvbase::NvResult<int64_t> put = scaler_->PutImage(entry.source.get(), {}, *required.VideoConst(), key, 0);
  // An error from the put is carried into the same result type, so one check below covers a
  // refused put and a refused request.
  nvbase::NvResult<av_lib::ScaledImageFuture> future =
      put ? scaler_->GetImage(key) : nvbase::NvResult<av_lib::ScaledImageFuture>(put.Error());
  if (!future) {
    entry.state = BlockCacheState::kFailed;
    return OrUnexpected(future.Error());
  }
  entry.pending = std::move(future).Value();
  entry.state = BlockCacheState::kScaling;
  // Recorded only once the scale is accepted, so the cached format is that of the last accepted
  // request or direct picture.
  entry.format = required;
  return {};
}

nvbase::NvResult<std::pair<uint64_t, BlockCacheState>> OverlayRenderer::OverlayPut(const OverlayBlockDesc& block,
                                                                                   const PixelRect& region) {
  Lock lock(lock_);
  if (!Ready_()) return Code(NvError::NotReady);
  nvperf::TimeTrace trace("OverlayRenderer::OverlayPut", 6);
  auto unwrapped = av_lib::frame::Unwrap(block.image);
  if (!unwrapped || !unwrapped.Value().frame) return Code(NvError::UnsupportedMediatype);
  AVFramePtr cropped = std::move(unwrapped.Value().frame);
  const CropMargins& crop = block.crop;
  // Negative margins count as 0. Cropping moves the plane pointers and shrinks the size without
  // copying pixels; the unaligned flag keeps the exact left edge instead of rounding it for
  // alignment. Margins that exceed the picture make the call fail.
  if (crop.left > 0 || crop.top > 0 || crop.right > 0 || crop.bottom > 0) {
    cropped->crop_left = std::max(0, crop.left);
    cropped->crop_top = std::max(0, crop.top);
    cropped->crop_right = std::max(0, crop.right);
    cropped->crop_bottom = std::max(0, crop.bottom);
    if (const int error = av_frame_apply_cropping(cropped.get(), AV_FRAME_CROP_UNALIGNED); error < 0)
      return AvCode(error);
  }
  // Audio frames and empty pictures are turned away before the cache or the put list is touched.
  if (cropped->nb_samples > 0 || cropped->width <= 0 || cropped->height <= 0)
    return Code(NvError::UnsupportedMediatype);
  // Uses the size after cropping, so the placement follows the visible part of the picture.
  const PixelRect place = OverlayPlacement(av_lib::VideoFormatFromAVFrame(cropped.get()), block.destination,
                                           *target_format_.VideoConst(), region);
  const NvFormat required = RequiredFormat_(place, cropped.get());
  // A caller that wants the cached scale to be reused has to pass the same uid for every frame; a
  // fresh uid starts a new entry each time.
  const uint64_t uid = block.uid.value_or(NextUid());
  const std::shared_ptr<const AVFrame> picture = Shared(std::move(cropped));

  auto [found, inserted] = cache_.try_emplace(uid);
  BlockCache& entry = found->second;
  // Only the picture and its required size and format matter here. A block that just moves keeps
  // its scaled picture, and a scale already running for it continues.
  const bool unchanged =
      !inserted && SamePicture(entry.source, picture) && NvFormat::Compare(&entry.format, &required) == 0;
  if (!unchanged) {
    // A scale still running keeps its source; the block waits for it rather than starting another.
    const bool scaling = !inserted && entry.pending && entry.pending->valid();
    // While a scale is pending, source and format keep their old values, so a newer picture still
    // compares as changed on later puts. Its own scale starts at the first put after the pending
    // one was taken in.
    if (!scaling) entry.source = picture;
    const NvFormat sourceFormat = av_lib::FormatFromAVFrame(picture.get());
    if (NvFormat::Compare(&required, &sourceFormat) == 0) {
      entry.source = picture;
      entry.scaled = picture;
      entry.state = BlockCacheState::kDirect;
      entry.format = required;
      // Drops a scale of an earlier picture, which could otherwise be drawn in place of this one.
      entry.pending.reset();
    } else if (!scaling) {
      if (std::error_code refused = Scale_(entry, uid, required)) return refused;
    }
  }
  // Updated on every successful put, also for an unchanged picture, as the placement may differ
  // from frame to frame.
  entry.position = {place.left, place.top};
  entry.alpha = block.alpha.alpha_value;
  entry.alpha_flags = block.alpha.flags;
  entry.mask = block.alpha.mask;
  entry.region = region;
  put_list_.push_back(uid);
  return std::pair{uid, entry.state};
}

nvbase::NvResult<AVFramePtr> OverlayRenderer::TargetTake_() {
  if (target_) return std::move(target_);
  Picture pending = pending_target_.get();
  // Waiting here is not bounded by the composition's deadline. get() also leaves the future
  // invalid, so a failed target is gone and a new one can be set.
  if (!pending || !pending.Value()) return OrUnexpected(pending ? std::error_code() : pending.Error());
  return pending;
}

std::error_code OverlayRenderer::BlockCache::UpdateFromFuture() {
  if (!pending || !pending->valid()) return {};
  // Polls without blocking. A scale that still runs stays in pending and can be offered again at
  // the next composition.
  if (pending->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return Code(NvError::Timeout);
  // Cleared before the result is looked at, so a failed scale does not stay pending either. The
  // local future keeps the referenced result alive until the return.
  const av_lib::ScaledImageFuture done = *std::exchange(pending, std::nullopt);
  const av_lib::ScaledImage& result = done.get();
  if (result && result.Value()) {
    scaled = result.Value();
    return {};
  }
  const std::error_code error = OrUnexpected(result ? std::error_code() : result.Error());
  LoggerLibrary::Instance().Trace(2, __LINE__, kSource, "nvkit::impl::OverlayRenderer::BlockCache::UpdateFromFuture",
                                  "Scale block err:%s", error.message().c_str());
  return error;
}

// Uses the same signed key under which Scale_ put the picture; whatever Take returns is dropped.
void OverlayRenderer::Cancel_(uint64_t uid) { scaler_->Take(static_cast<int64_t>(uid)); }

void OverlayRenderer::CacheTrim_() {
  for (auto entry = cache_.begin(); entry != cache_.end();) {
    // A block left out of one frame loses its entry, so when it returns it is treated as new and
    // scaled again if its format does not fit.
    if (std::find(put_list_.begin(), put_list_.end(), entry->first) != put_list_.end()) {
      ++entry;
      continue;
    }
    Cancel_(entry->first);
    entry = cache_.erase(entry);
  }
}

nvbase::NvResult<std::shared_ptr<IMediaFrame>> OverlayRenderer::GetComposedImage(
    std::optional<int64_t> deadline, const std::shared_ptr<const IMediaFrame>& timeSource) {
  Lock lock(lock_);
  if (!Ready_()) return Code(NvError::NotReady);
  nvperf::TimeTrace trace("OverlayRenderer::GetComposedImage", 6);
  nvbase::NvResult<AVFramePtr> target = TargetTake_();
  if (!target) return target.Error();
  AVFramePtr picture = std::move(target).Value();
  trace.Trace(":GET DEST");
  const int64_t ptsIn = picture->pts;
  compositor_->SetTargetImage(picture);
  std::vector<uint64_t> queued;
  for (const uint64_t uid : put_list_) {
    BlockCache& entry = cache_[uid];
    const av_lib::OverlayRegion region{entry.region.left, entry.region.top, entry.region.right, entry.region.bottom};
    // The compositor gets both the running scale and the last finished picture, so it can fall
    // back on the latter when the deadline passes. A direct block has an empty future and only the
    // picture.
    const auto put = compositor_->OverlayPut(entry.pending.value_or(av_lib::ScaledImageFuture()), entry.scaled,
                                             entry.position, av_lib::OverlayAlpha{entry.alpha, false, {}}, region);
    if (put)
      queued.push_back(uid);
    else
      entry.state = BlockCacheState::kFailed;
  }
  // The caller's deadline is a system time; the compositor counts its deadlines from 1970.
  const std::optional<int64_t> since1970 =
      deadline ? std::optional<int64_t>(*deadline - av_lib::kUnixEpochInSystemTime) : std::nullopt;
  nvbase::NvResult<av_lib::ComposedImage> composed = compositor_->GetComposedImage(since1970);
  // Has to run before the put list is cleared, or every entry would be erased. It also runs when
  // the composition failed. Entries of queued blocks survive, so the lookups below find them.
  CacheTrim_();
  put_list_.clear();
  if (!composed || !composed.Value().image) return OrUnexpected(composed ? std::error_code() : composed.Error());
  // Until a block of this frame was late, a newly scaled picture is taken into the cache.
  bool noneLate = true;
  for (size_t i = 0; i < queued.size() && i < composed.Value().statuses.size(); ++i) {
    BlockCache& entry = cache_[queued[i]];
    switch (composed.Value().statuses[i]) {
      case av_lib::OverlayStatus::kDirect:
        entry.state = BlockCacheState::kDirect;
        break;
      case av_lib::OverlayStatus::kNewFrame:
        // With statuses new, late, new, the states become kScaled, kPrevious, kPrevious. The third
        // block's finished scale stays pending and is offered to the compositor again at its next
        // composition.
        if (noneLate) entry.UpdateFromFuture();
        entry.state = noneLate ? BlockCacheState::kScaled : BlockCacheState::kPrevious;
        break;
      case av_lib::OverlayStatus::kTimeoutDirect:
        entry.state = BlockCacheState::kPrevious;
        noneLate = false;
        break;
      case av_lib::OverlayStatus::kTimeoutOrError:
        // A scale that failed is taken out (and logged), so that the block's next put asks again;
        // one still running stays.
        entry.UpdateFromFuture();
        entry.state = BlockCacheState::kMissing;
        noneLate = false;
        break;
    }
  }
  auto wrapped = WrapComposed_(std::move(composed.Value().image), timeSource, ptsIn);
  trace.Trace(":DONE");
  return wrapped;
}

// The composed picture as a media frame modelled on the time source (the target's frame when none);
// when the target's frame holds a time, its segment goes with the picture.
nvbase::NvResult<std::shared_ptr<IMediaFrame>> OverlayRenderer::WrapComposed_(
    AVFramePtr picture, const std::shared_ptr<const IMediaFrame>& timeSource, int64_t ptsIn) const {
  // Read before the picture is moved into the wrapper; both pts values serve only the trace.
  const int64_t ptsOut = picture->pts;
  const IMediaUnit* model = timeSource ? timeSource.get() : target_media_frame_.get();
  const NvTime* sourceTime = target_media_frame_ ? target_media_frame_->TimeGet() : nullptr;
  // INT64_MIN marks a missing timestamp, and then an empty segment is used. The segment comes from
  // the target's frame even when a separate time source is given.
  if (sourceTime && sourceTime->ts == INT64_MIN) sourceTime = nullptr;
  auto wrapped = av_lib::frame::Wrap(std::move(picture), model, target_time_base_,
                                     sourceTime ? sourceTime->seg : NvTime::Segment{});
  if (wrapped)
    LoggerLibrary::Instance().Trace(6, __LINE__, kSource, "nvkit::impl::OverlayRenderer::GetComposedImage",
                                    sourceTime ? "(%p) pts_in:%zd pts_out:%zd frame(src_time_p):%s"
                                               : "(%p) pts_in:%zd pts_out:%zd frame:%s",
                                    static_cast<const void*>(this), ptsIn, ptsOut, FrameDump(wrapped.Value()).c_str());
  return wrapped;
}

IOverlayRenderer::BlockStates OverlayRenderer::GetBlockStates() const {
  std::shared_lock lock(lock_);
  BlockStates states;
  // Entries not put are trimmed at each composition, so this covers the blocks of the last one and
  // any put since, less those removed.
  for (const auto& [uid, entry] : cache_) states[uid] = entry.state;
  return states;
}

std::vector<uint64_t> OverlayRenderer::RemoveBlocks(const std::vector<uint64_t>& uids) {
  Lock lock(lock_);
  std::vector<uint64_t> removed;
  for (const uint64_t uid : uids) {
    // A uid given twice is reported once: with only 5 cached, {5, 7, 5} returns {5}.
    if (cache_.erase(uid) == 0) continue;
    Cancel_(uid);
    removed.push_back(uid);
  }
  return removed;
}

void OverlayRenderer::Reset() {
  Lock lock(lock_);
  target_media_frame_.reset();
  target_format_ = {};
  // Waits for the worker before convert_ is released, because a running conversion hands its
  // scaler back into that field. The picture or error it delivers is discarded.
  if (pending_target_.valid()) pending_target_.get();
  target_.reset();
  convert_.reset();
  // The cache is emptied first, then each scale is cancelled by uid, whether or not one was still
  // running.
  for (const auto& entry : std::exchange(cache_, {})) Cancel_(entry.first);
  put_list_.clear();
}

}  // namespace nvkit::impl
