/*
 * Builds FFmpeg hardware device and frame-pool contexts from a video format, and answers questions
 * about device types and buffers. HwFramesForFormat runs the whole path: it opens a device,
 * allocates a frames context on it, and lets HwFramesContextInit fill in formats and size before
 * FFmpeg initialises the pool. Pixel formats come first from what the context already holds, then
 * from the NvVideoFormat, then from the device's own constraints. Failures travel back as error
 * codes inside NvResult, while the lookups answer with a none value or an empty string.
 */
#include <cstring>

#include "nvkit/media/HWFrames.h"
#include "src/av_wrappers/av_options.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace nvkit::av_lib {

namespace {

// Whether the buffer holds an FFmpeg object of the class, by its size and its class's name.
bool BufferHoldsClass(const AVBufferRef* buffer, size_t minimumSize, const char* className) {
  if (!buffer || !buffer->data || buffer->size < minimumSize) return false;
  // FFmpeg's context structs start with a pointer to their AVClass, so the first pointer in the
  // data leads to the class name.
  const AVClass* objectClass = *reinterpret_cast<const AVClass* const*>(buffer->data);
  return objectClass && objectClass->class_name && std::strcmp(objectClass->class_name, className) == 0;
}

// The pixel formats the format names: the hardware one (its hardware part's, else the pixel format
// when that is a hardware one) and the software one.
std::pair<AVPixelFormat, AVPixelFormat> FormatPixFmts(const NvVideoFormat& format) {
  AVPixelFormat hardware = HwFramesPixFmt(&format).value_or(AV_PIX_FMT_NONE);
  AVPixelFormat software = AV_PIX_FMT_NONE;
  const auto named = static_cast<AVPixelFormat>(VideoFormatPixFmt(&format));
  // With "nv12" as pixel format and "cuda" as hardware format the result is {CUDA, NV12}. With
  // only "cuda" as pixel format it is {CUDA, NONE}, which leaves the software format to be picked
  // from the device.
  if (!PixFmtIsHardware(named))
    software = named;
  else if (hardware == AV_PIX_FMT_NONE)
    hardware = named;
  return {hardware, software};
}

// What the device answers to a pool of any size: its first valid hardware and software formats.
void FramesFormatsFromDevice(AVHWFramesContext* context) {
  AVHWFramesConstraints* constraints = av_hwdevice_get_hwframe_constraints(context->device_ref, nullptr);
  if (context->format == AV_PIX_FMT_NONE) {
    // The format lists end with AV_PIX_FMT_NONE, so a first entry of NONE means an empty list.
    // Constraints can also be null when the device reports none; DXVA2 and VAAPI then still get
    // their fixed hardware format.
    if (constraints && constraints->valid_hw_formats && constraints->valid_hw_formats[0] != AV_PIX_FMT_NONE)
      context->format = constraints->valid_hw_formats[0];
    else if (context->device_ctx->type == AV_HWDEVICE_TYPE_DXVA2)
      context->format = AV_PIX_FMT_DXVA2_VLD;
    else if (context->device_ctx->type == AV_HWDEVICE_TYPE_VAAPI)
      context->format = AV_PIX_FMT_VAAPI;
  }
  // An empty list stores NONE here, which leaves the field as it was.
  if (context->sw_format == AV_PIX_FMT_NONE && constraints && constraints->valid_sw_formats)
    context->sw_format = constraints->valid_sw_formats[0];
  av_hwframe_constraints_free(&constraints);
}

}  // namespace

// An empty device string is passed as null, so FFmpeg picks the default device. The returned
// pointer owns the new reference.
nvbase::NvResult<AVBufferRefPtr> HwDeviceContextCreate(AVHWDeviceType type, const std::string& device,
                                                       const std::shared_ptr<const INode>& options, int32_t flags) {
  AvBaseEnsure();
  const AVDictionaryPtr dictionary = DictFromNode(options);
  AVBufferRef* context = nullptr;
  const int result =
      av_hwdevice_ctx_create(&context, type, device.empty() ? nullptr : device.c_str(), dictionary.get(), flags);
  if (result < 0) return AVErrorCode(result);
  return AVBufferRefPtr(context);
}

// The frames context takes its own reference to the device, so the caller keeps and releases its
// own separately.
nvbase::NvResult<AVBufferRefPtr> HwFramesContextAlloc(const AVBufferRef* device, const NvVideoFormat* format) {
  if (!device) return make_error_code(NvError::NotInitialized);
  AVBufferRefPtr frames(av_hwframe_ctx_alloc(const_cast<AVBufferRef*>(device)));
  if (!frames) return make_error_code(NvError::OutOfMemory);
  // Without a usable format the context is returned uninitialised; the caller must fill it and
  // call HwFramesContextInit before taking frames from it.
  if (format && !NvVideoFormat::IsEmpty(format))
    if (const std::error_code error = HwFramesContextInit(frames.get(), format)) return error;
  return frames;
}

std::error_code HwFramesContextInit(AVBufferRef* frames, const NvVideoFormat* format) {
  if (!frames || !frames->data) return make_error_code(NvError::InBlankState);
  auto* context = reinterpret_cast<AVHWFramesContext*>(frames->data);
  if (format) {
    const auto [hardware, software] = FormatPixFmts(*format);
    // Formats already set on the context win over those in the format, whereas a positive width or
    // height overwrites the existing one. All of this has to happen before av_hwframe_ctx_init,
    // which checks the fields and sets up the pool from them.
    if (context->format == AV_PIX_FMT_NONE) context->format = hardware;
    if (context->sw_format == AV_PIX_FMT_NONE) context->sw_format = software;
    FramesFormatsFromDevice(context);
    if (format->width > 0) context->width = format->width;
    if (format->height > 0) context->height = format->height;
  }
  if (const int result = av_hwframe_ctx_init(frames); result < 0) return AVErrorCode(result);
  return {};
}

nvbase::NvResult<std::shared_ptr<HWFramesContext>> HwFramesForFormat(const NvVideoFormat& format) {
  if (!format.hw) return make_error_code(NvError::InvalidArgument);
  auto device = HwDeviceContextCreate(static_cast<AVHWDeviceType>(format.hw->device_type), {}, {}, 0);
  // A failure that carries no error code becomes Unexpected, so it can't be taken for success.
  if (!device) return device.Error() ? device.Error() : make_error_code(NvError::Unexpected);
  auto frames = HwFramesContextAlloc(device.Value().get(), &format);
  if (!frames) return frames.Error() ? frames.Error() : make_error_code(NvError::Unexpected);
  return HWFramesContext::Make(frames.Value().get());
}

std::shared_ptr<HWFramesContext> HwFramesOfFormat(const NvVideoFormat* format) {
  return format && format->hw ? format->hw->frames : nullptr;
}

bool IsHwDeviceContext(const AVBufferRef* buffer) { return BufferHoldsClass(buffer, 40, "AVHWDeviceContext"); }

bool IsHwFramesContext(const AVBufferRef* buffer) { return BufferHoldsClass(buffer, 80, "AVHWFramesContext"); }

AVHWDeviceType HwDeviceTypeByName(const std::optional<std::string>& name) {
  return name ? av_hwdevice_find_type_by_name(name->c_str()) : AV_HWDEVICE_TYPE_NONE;
}

std::string HwDeviceTypeName(AVHWDeviceType type) {
  const char* name = av_hwdevice_get_type_name(type);
  return name ? name : "";
}

std::vector<AVHWDeviceType> HwDeviceTypes() {
  std::vector<AVHWDeviceType> types;
  for (AVHWDeviceType type = av_hwdevice_iterate_types(AV_HWDEVICE_TYPE_NONE); type != AV_HWDEVICE_TYPE_NONE;
       type = av_hwdevice_iterate_types(type))
    types.push_back(type);
  return types;
}

// The buffer must hold an AVHWFramesContext, since its data is read as one without a class check.
AVHWDeviceType HwFramesDeviceType(const AVBufferRef* frames) {
  if (!frames || !frames->data) return AV_HWDEVICE_TYPE_NONE;
  const auto* context = reinterpret_cast<const AVHWFramesContext*>(frames->data);
  return context->device_ctx ? context->device_ctx->type : AV_HWDEVICE_TYPE_NONE;
}

}  // namespace nvkit::av_lib
