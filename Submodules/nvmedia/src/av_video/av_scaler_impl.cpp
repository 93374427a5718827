#include "src/av_video/av_scaler_impl.h"

#include <algorithm>
#include <string>
#include <utility>

extern "C" {
#include <libavfilter/buffersrc.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "nvkit/base/NvError.h"
#include "nvkit/node/Node.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "nvkit/runtime/Time.h"
#include "nvkit/runtime/Worker.h"
#include "src/av_filters/av_filtergraph_processors.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "src/utilities/perf_counters.h"

namespace nvkit::av_lib::impl {

namespace {

constexpr int32_t kDefaultThreads = 8;
constexpr const char* kSource = "av_video/av_scaler_impl";
constexpr size_t kCommandResponseSize = 256;

std::error_code OrUnexpected(const std::error_code& error) {
  return error ? error : make_error_code(NvError::Unexpected);
}

int32_t PropInt(const std::shared_ptr<const INode>& props, const char* key, int32_t def) {
  if (!props) return def;
  NvKeyPath path = NvKeyPath::FromText(key);
  return NodeValueGetAtPathConst(props, path).value.ToInt32(def);
}

int32_t RoundUp(int32_t value, int log2) {
  const int32_t step = 1 << log2;
  return (value + step - 1) / step * step;
}

bool FieldMode(const NvVideoFormat& target) {
  return target.field_order && *target.field_order != eNvFieldsOrder::Progressive;
}

// Halves the frame's height and doubles its first four line sizes, so that it reads as one field.
void ViewTopField(AVFrame* frame) {
  frame->height /= 2;
  for (int i = 0; i < 4; ++i) frame->linesize[i] *= 2;
}
// Moves every data pointer on by one line of the full-height image (line sizes already doubled).
void ViewBottomField(AVFrame* frame) {
  for (int i = 0; i < 4; ++i)
    if (frame->data[i]) frame->data[i] += frame->linesize[i] / 2;
}
void RestoreFullFrame(AVFrame* frame, const AVFrame& saved) {
  for (int i = 0; i < 4; ++i) {
    frame->data[i] = saved.data[i];
    frame->linesize[i] = saved.linesize[i];
  }
  frame->height = saved.height;
}

// An output frame of the format and size with one buffer over all planes (alignment 64).
nvbase::NvResult<AVFramePtr> AllocFieldsOutput(int pixelFormat, int32_t width, int32_t height) {
  AVFramePtr output(av_frame_alloc());
  if (!output) return make_error_code(NvError::OutOfMemory);
  output->format = pixelFormat;
  output->width = width;
  output->height = height;
  const int size = av_image_get_buffer_size(static_cast<AVPixelFormat>(pixelFormat), width, height, 64);
  if (size < 0) return AVErrorCode(size);
  output->buf[0] = av_buffer_alloc(static_cast<size_t>(size) + 64);
  if (!output->buf[0]) return make_error_code(NvError::OutOfMemory);
  uint8_t* base = output->buf[0]->data;
  base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
  const int filled = av_image_fill_arrays(output->data, output->linesize, base,
                                          static_cast<AVPixelFormat>(pixelFormat), width, height, 64);
  if (filled < 0) return AVErrorCode(filled);
  return output;
}

}  // namespace

nvbase::NvResult<AVFramePtr> PrepareScalerInput(const AVFrame* image, const ImageCrop& crop) {
  if (!image) return make_error_code(NvError::InvalidArgument);
  AVFramePtr clone(av_frame_clone(image));
  if (!clone) return make_error_code(NvError::OutOfMemory);
  clone->crop_left = static_cast<size_t>(crop.left);
  clone->crop_top = static_cast<size_t>(crop.top);
  clone->crop_right = static_cast<size_t>(crop.right);
  clone->crop_bottom = static_cast<size_t>(crop.bottom);
  if (const int res = av_frame_apply_cropping(clone.get(), AV_FRAME_CROP_UNALIGNED); res < 0) return AVErrorCode(res);
  return clone;
}

nvbase::NvResult<std::pair<int32_t, int32_t>> RoundToChromaGrid(int pixelFormat, int32_t width, int32_t height) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
  if (!descriptor) return make_error_code(NvError::InvalidFormat);
  return std::pair{RoundUp(width, descriptor->log2_chroma_w), RoundUp(height, descriptor->log2_chroma_h)};
}

std::unique_ptr<AVImageScaler> AVImageScaler::Create(std::shared_ptr<const INode> props,
                                                     std::vector<int32_t> outputPixelFormats) {
  return std::unique_ptr<AVImageScaler>(new AVImageScaler(std::move(props), std::move(outputPixelFormats)));
}

AVImageScaler::AVImageScaler(std::shared_ptr<const INode> props, std::vector<int32_t> outputPixelFormats)
    : props_(std::move(props)), output_pixel_formats_(std::move(outputPixelFormats)) {}

namespace {

NvVideoFormat FirstVideo(const nvbase::NvResult<std::vector<NvFormat>>& formats) {
  if (!formats || formats.Value().empty() || !formats.Value().front().video) return {};
  return *formats.Value().front().video;
}

}  // namespace

NvVideoFormat AVImageScaler::SourceFormat() const {
  return processor_ ? FirstVideo(processor_->InputFormats_Get()) : NvVideoFormat();
}

NvVideoFormat AVImageScaler::TargetFormat() const {
  return processor_ ? FirstVideo(processor_->OutputFormats_Get()) : NvVideoFormat();
}

std::error_code AVImageScaler::PutImage(const AVFrame* image, const ImageCrop& crop, const NvVideoFormat& request,
                                        int32_t flags) {
  auto input = PrepareScalerInput(image, crop);
  if (!input) return OrUnexpected(input.Error());
  const int pixelFormat =
      request.pixel_format.empty() ? input.Value()->format : VideoFormatPixFmt(&request);
  auto rounded = RoundToChromaGrid(pixelFormat, std::max(request.width, 1), std::max(request.height, 1));
  if (!rounded) return rounded.Error();
  const int32_t width = request.width >= 1 ? rounded.Value().first : -2;
  const int32_t height = request.height >= 1 ? rounded.Value().second : -1;
  if (processor_) {
    SendSize("w", width, last_width_);
    SendSize("h", height, last_height_);
  } else {
    NvVideoFormat target = request;
    target.width = std::max(width, 0);
    target.height = std::max(height, 0);
    if (const auto error = CreateProcessor(input.Value().get(), target)) return error;
  }
  last_width_ = width;
  last_height_ = height;
  int sourceFlags = 0;
  if (flags & kScalerPutPush) sourceFlags |= AV_BUFFERSRC_FLAG_PUSH;
  if (flags & kScalerPutNoFormatCheck) sourceFlags |= AV_BUFFERSRC_FLAG_NO_CHECK_FORMAT;
  return processor_->Frame_Put(0, input.Value().get(), sourceFlags);
}

std::error_code AVImageScaler::CreateProcessor(const AVFrame* input, const NvVideoFormat& target) {
  NvVideoFormat source = VideoFormatFromFrame(input);
  AVFilterDest_Video limits;
  limits.pix_fmts = output_pixel_formats_;
  auto made = AVFilterGraph_Video::CreateProcessor(&source, &target, props_, limits);
  if (!made) return OrUnexpected(made.Error());
  processor_ = std::move(made.Value());
  return {};
}

void AVImageScaler::SendSize(const char* command, int32_t value, int32_t last) {
  if (value == last) return;
  nvperf::TimeTrace trace(std::string("AVImageScaler::PutImage::Command(") + command + ")", 6);
  processor_->Command_Send("scale", 0, command, std::to_string(value), kCommandResponseSize);
}

nvbase::NvResult<AVFramePtr> AVImageScaler::GetImage(int32_t flags) {
  if (!processor_) return make_error_code(NvError::NotInitialized);
  auto frame = [&] {
    nvperf::TimeTrace trace("AVImageScaler::GetImage", 6);
    return processor_->Frame_Get(0, 0, (flags >> 4) & 3);
  }();
  if (frame) return frame;
  const std::error_code error = OrUnexpected(frame.Error());
  LoggerLibrary::Instance().Trace(2, __LINE__, kSource, "nvkit::av_lib::impl::AVImageScaler::GetImage",
                                  "(%p) Frame_Get()=%s", static_cast<const void*>(this),
                                  frame.Error().message().c_str());
  return error;
}

std::unique_ptr<AVImageScalerSWS> AVImageScalerSWS::Create(std::shared_ptr<const INode> props,
                                                           std::vector<int32_t> outputPixelFormats) {
  return std::unique_ptr<AVImageScalerSWS>(new AVImageScalerSWS(std::move(props), std::move(outputPixelFormats)));
}

AVImageScalerSWS::AVImageScalerSWS(std::shared_ptr<const INode> props, std::vector<int32_t> outputPixelFormats)
    : props_(std::move(props)), output_pixel_formats_(std::move(outputPixelFormats)) {}

std::error_code AVImageScalerSWS::PutImage(const AVFrame* image, const ImageCrop& crop, const NvVideoFormat& request,
                                           int32_t /*flags*/) {
  auto input = PrepareScalerInput(image, crop);
  if (!input) return OrUnexpected(input.Error());
  const NvVideoFormat source = VideoFormatFromFrame(input.Value().get());
  auto target = TargetFor(source, request);
  if (!target) return target.Error();
  const bool fieldMode = FieldMode(target.Value());
  if (const auto error = EnsureContext(source, target.Value(), fieldMode)) return error;
  auto output = fieldMode ? ScaleFields(input.Value().get(), target.Value()) : ScaleProgressive(input.Value().get());
  if (!output) return output.Error();
  av_frame_copy_props(output.Value().get(), input.Value().get());
  image_ = std::move(output.Value());
  return {};
}

nvbase::NvResult<NvVideoFormat> AVImageScalerSWS::TargetFor(const NvVideoFormat& source,
                                                            const NvVideoFormat& request) const {
  NvVideoFormat target;
  NvVideoFormat::Merge(&target, &source, &request);
  auto rounded = RoundToChromaGrid(VideoFormatPixFmt(&target), target.width, target.height);
  if (!rounded) return rounded.Error();
  std::tie(target.width, target.height) = rounded.Value();
  return target;
}

std::error_code AVImageScalerSWS::EnsureContext(const NvVideoFormat& source, const NvVideoFormat& target,
                                                bool fieldMode) {
  if (context_ && NvVideoFormat::Compare(&source, &source_) == 0 && NvVideoFormat::Compare(&target, &target_) == 0)
    return {};
  if (!NvVideoFormat::IsValid(&source)) return make_error_code(NvError::InvalidFormat);
  const int divisor = fieldMode ? 2 : 1;
  auto made = SwsContextCreate(source.width, source.height / divisor, VideoFormatPixFmt(&source), target.width,
                               target.height / divisor, VideoFormatPixFmt(&target), true, SWS_BICUBIC,
                               PropInt(props_, "threads", kDefaultThreads));
  if (!made) return OrUnexpected(made.Error());
  context_ = std::move(made.Value());
  source_ = source;
  target_ = target;
  return {};
}

nvbase::NvResult<AVFramePtr> AVImageScalerSWS::ScaleProgressive(const AVFrame* input) {
  AVFramePtr output(av_frame_alloc());
  if (!output) return make_error_code(NvError::OutOfMemory);
  if (const int res = sws_scale_frame(context_.get(), output.get(), input); res < 0) return AVErrorCode(res);
  return output;
}

nvbase::NvResult<AVFramePtr> AVImageScalerSWS::ScaleFields(const AVFrame* input, const NvVideoFormat& target) {
  auto output = AllocFieldsOutput(VideoFormatPixFmt(&target), target.width, target.height);
  if (!output) return output;
  AVFrame* out = output.Value().get();
  // sws_scale_frame reads the frames' pointers and sizes only, so the input's shell is borrowed.
  AVFrame* in = const_cast<AVFrame*>(input);
  const AVFrame savedIn = *in;
  const AVFrame savedOut = *out;
  ViewTopField(in);
  ViewTopField(out);
  int res = sws_scale_frame(context_.get(), out, in);
  if (res >= 0) {
    ViewBottomField(in);
    ViewBottomField(out);
    res = sws_scale_frame(context_.get(), out, in);
  }
  RestoreFullFrame(in, savedIn);
  RestoreFullFrame(out, savedOut);
  if (res < 0) return AVErrorCode(res);
  return output;
}

nvbase::NvResult<AVFramePtr> AVImageScalerSWS::GetImage(int32_t flags) {
  if (!context_) return make_error_code(NvError::NotReady);
  if (!image_) return {};
  if (flags & kScalerGetPeek) {
    AVFramePtr copy(av_frame_clone(image_.get()));
    if (!copy) return make_error_code(NvError::OutOfMemory);
    return copy;
  }
  return std::move(image_);
}

void AVImageScalerSWS::Reset() {
  image_.reset();
  context_.reset();
  source_ = {};
  target_ = {};
}

std::shared_ptr<AVImageScalerAsync> AVImageScalerAsync::Create(std::shared_ptr<const INode> props,
                                                               std::vector<int32_t> outputPixelFormats) {
  std::shared_ptr<AVImageScalerAsync> made(new AVImageScalerAsync(std::move(props), std::move(outputPixelFormats)));
  made->self_ = made;
  return made;
}

AVImageScalerAsync::AVImageScalerAsync(std::shared_ptr<const INode> props, std::vector<int32_t> outputPixelFormats)
    : props_(std::move(props)), output_pixel_formats_(std::move(outputPixelFormats)) {}

AVImageScalerAsync::~AVImageScalerAsync() { Clear(); }

nvbase::NvResult<int64_t> AVImageScalerAsync::PutImage(const AVFrame* image, const ImageCrop& crop,
                                                       const NvVideoFormat& target, std::optional<int64_t> uid,
                                                       int32_t flags) {
  nvperf::TimeTrace trace("AVImageScalerAsync::PutImage", 6);
  std::unique_lock guard(lock_);
  const int64_t key = uid ? *uid : static_cast<int64_t>(NextUid());
  auto [it, added] = entries_.try_emplace(key);
  Entry& entry = it->second;
  if (added) entry.persistent = uid.has_value();
  if (entry.task) return make_error_code(NvError::NotReady);
  std::unique_ptr<AVImageScaler> scaler = std::move(entry.scaler);
  if (!scaler) scaler = AVImageScaler::Create(props_, output_pixel_formats_);
  if (const auto error = scaler->PutImage(image, crop, target, flags)) {
    // Nobody knows a one-shot uid that was never handed out: its entry would stay for ever.
    if (added && !entry.persistent) entries_.erase(it);
    return error;
  }
  const NvVideoFormat produced = scaler->TargetFormat();
  const uint64_t task = NextUid();
  auto future = Submit(std::move(scaler), key, task, flags);
  if (!future) return future.Error();
  entry.task = task;
  entry.future = std::move(future.Value());
  entry.target = produced;
  return key;
}

nvbase::NvResult<ScaledImageFuture> AVImageScalerAsync::Submit(std::unique_ptr<AVImageScaler> scaler, int64_t uid,
                                                               uint64_t taskId, int32_t flags) {
  struct TaskState {
    std::promise<ScaledImage> promise;
    std::unique_ptr<AVImageScaler> scaler;
  };
  auto state = std::make_shared<TaskState>();
  state->scaler = std::move(scaler);
  ScaledImageFuture future = state->promise.get_future().share();
  std::weak_ptr<AVImageScalerAsync> owner = self_;
  auto task = [state, owner, uid, taskId, flags] {
    const auto self = owner.lock();
    if (!self) {
      state->scaler.reset();
      state->promise.set_value(make_error_code(NvError::Expired));
      return IWorker::RepeatType::kDone;
    }
    auto image = state->scaler->GetImage(flags);
    self->GiveBack(uid, taskId, std::move(state->scaler));
    if (image) {
      state->promise.set_value(std::shared_ptr<const AVFrame>(std::move(image.Value())));
    } else {
      state->promise.set_value(image.Error() ? ScaledImage(image.Error()) : ScaledImage());
    }
    return IWorker::RepeatType::kDone;
  };
  const IWorker::SPtr pool = WorkerPoolGet();
  if (!pool || !pool->TaskAdd(std::move(task)) || !future.valid()) return make_error_code(NvError::Unexpected);
  return future;
}

void AVImageScalerAsync::GiveBack(int64_t uid, uint64_t task, std::unique_ptr<AVImageScaler> scaler) {
  std::unique_lock guard(lock_);
  auto it = entries_.find(uid);
  if (it == entries_.end() || !it->second.persistent || it->second.task != task) return;
  it->second.scaler = std::move(scaler);
  it->second.task = 0;
}

nvbase::NvResult<NvVideoFormat> AVImageScalerAsync::TargetFormat(int64_t uid) const {
  std::shared_lock guard(lock_);
  auto it = entries_.find(uid);
  if (it == entries_.end()) return make_error_code(NvError::NotFound);
  return it->second.target;
}

nvbase::NvResult<ScaledImageFuture> AVImageScalerAsync::GetImage(int64_t uid) {
  std::unique_lock guard(lock_);
  auto it = entries_.find(uid);
  if (it == entries_.end()) return make_error_code(NvError::NotFound);
  ScaledImageFuture future = it->second.future;
  if (!it->second.persistent) entries_.erase(it);
  return future;
}

nvbase::NvResult<std::pair<ScaledImageFuture, NvVideoFormat>> AVImageScalerAsync::Take(int64_t uid) {
  std::unique_lock guard(lock_);
  auto it = entries_.find(uid);
  if (it == entries_.end()) return make_error_code(NvError::NotFound);
  std::pair<ScaledImageFuture, NvVideoFormat> taken{std::move(it->second.future), std::move(it->second.target)};
  entries_.erase(it);
  return taken;
}

std::vector<int64_t> AVImageScalerAsync::Uids(bool all) const {
  std::shared_lock guard(lock_);
  std::vector<int64_t> uids;
  for (const auto& [uid, entry] : entries_)
    if (all || entry.persistent) uids.push_back(uid);
  return uids;
}

size_t AVImageScalerAsync::Clear() {
  std::unique_lock guard(lock_);
  const size_t count = entries_.size();
  entries_.clear();
  return count;
}

}  // namespace nvkit::av_lib::impl
