/*
 * Translates between the Nv formats, FFmpeg's enums and media type bits, and builds scaling and
 * resampling contexts from those translations. The format lookups turn names into FFmpeg values,
 * with a none value, zero or an empty result for missing or unknown input, and the context
 * builders use them to fill in FFmpeg's options. Contexts and channel layouts are held in owning
 * pointers, so early error returns release them.
 */
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace nvkit::av_lib {

namespace {

// Mask of the media type bits, used to clear an old type while keeping unrelated flags in the same
// integer.
constexpr int32_t kMediaBits = static_cast<int32_t>(NvObjectType::AllMediaTypes);

int32_t Bit(NvObjectType type) { return static_cast<int32_t>(type); }

const AVPixFmtDescriptor* PixFmtDesc(int format) { return av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format)); }

bool PixFmtFlag(const std::optional<std::string>& name, uint64_t flag) {
  const auto [format, desc] = PixFmtByName(name);
  return desc && (desc->flags & flag);
}

}  // namespace

// Audio is tested first and needs samples, channels and a sample rate together. A frame with 1024
// samples, 2 channels and 48000 Hz is Audio; one with no samples but 1920x1080 is Video; one with
// neither is Data.
NvObjectType FrameMediaType(const AVFrame* frame) {
  if (!frame) return NvObjectType::None;
  if (frame->nb_samples > 0 && frame->ch_layout.nb_channels > 0 && frame->sample_rate > 0) return NvObjectType::Audio;
  if (frame->width <= 0 || frame->height <= 0) return NvObjectType::Data;
  return NvObjectType::Video;
}

// Planar audio keeps one channel in each plane, while interleaved audio keeps them all in one:
// stereo "fltp" gives 1 and stereo "flt" gives 2. Anything that isn't audio gives 0.
int FrameChannelsPerPlane(const AVFrame* frame) {
  if (FrameMediaType(frame) != NvObjectType::Audio) return 0;
  if (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format))) return 1;
  return frame->ch_layout.nb_channels;
}

// Compares plane addresses, not pixels, so two references to one buffer match while an identical
// copy doesn't. Two null frames count as the same.
bool FrameSameImage(const AVFrame* a, const AVFrame* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  if (a->format != b->format || a->width != b->width || a->height != b->height) return false;
  for (int i = 0; i < 4; ++i)
    if (a->data[i] != b->data[i]) return false;
  return true;
}

// Replaces whatever media type the bits held with exactly one new one and keeps the other flags.
// Types without a case of their own, such as attachments, become Data.
int32_t MediaTypeBits(AVMediaType type, int32_t bits) {
  bits &= ~kMediaBits;
  switch (type) {
    case AVMEDIA_TYPE_VIDEO: return bits | Bit(NvObjectType::Video);
    case AVMEDIA_TYPE_AUDIO: return bits | Bit(NvObjectType::Audio);
    case AVMEDIA_TYPE_SUBTITLE: return bits | Bit(NvObjectType::Subtitle);
    default: return bits | Bit(NvObjectType::Data);
  }
}

int32_t CodecParamsMediaTypeBits(const AVCodecParameters* params, int32_t bits) {
  return params ? MediaTypeBits(params->codec_type, bits) : bits;
}

// Stricter than MediaTypeBits: parameters too incomplete to use give 0 instead of a type. Video
// and audio need a codec id and their basic dimensions or rates, subtitles are accepted without a
// codec id, and data streams give 0.
int32_t CodecParamsValidMediaType(const AVCodecParameters* params) {
  if (!params) return 0;
  const bool coded = params->codec_id != AV_CODEC_ID_NONE;
  switch (params->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      return coded && params->width > 0 && params->height > 0 ? Bit(NvObjectType::Video) : 0;
    case AVMEDIA_TYPE_AUDIO:
      return coded && params->sample_rate > 0 && params->ch_layout.nb_channels > 0 ? Bit(NvObjectType::Audio) : 0;
    case AVMEDIA_TYPE_SUBTITLE: return Bit(NvObjectType::Subtitle);
    default: return 0;
  }
}

// Starts from zero bits, so the result holds only the media type; a stream index outside the
// context gives 0.
int32_t StreamMediaTypeBits(const AVFormatContext* context, const AVPacket* packet) {
  if (!context || !packet || packet->stream_index < 0 ||
      static_cast<unsigned>(packet->stream_index) >= context->nb_streams)
    return 0;
  return MediaTypeBits(context->streams[packet->stream_index]->codecpar->codec_type, 0);
}

// The descriptor stores chroma subsampling as shifts: yuv420p has 1 and 1, giving {2, 2}, and
// yuv422p has 1 and 0, giving {2, 1}. An unknown format gives {0, 0}, so check for zero before
// dividing by the result.
std::pair<int, int> PixFmtChromaDivisors(int pixelFormat) {
  const AVPixFmtDescriptor* desc = PixFmtDesc(pixelFormat);
  if (!desc) return {0, 0};
  return {1 << desc->log2_chroma_w, 1 << desc->log2_chroma_h};
}

std::pair<AVPixelFormat, const AVPixFmtDescriptor*> PixFmtByName(const std::optional<std::string>& name) {
  if (!name) return {AV_PIX_FMT_NONE, nullptr};
  const AVPixelFormat format = av_get_pix_fmt(name->c_str());
  if (format == AV_PIX_FMT_NONE) return {AV_PIX_FMT_NONE, nullptr};
  return {format, av_pix_fmt_desc_get(format)};
}

bool PixFmtHasAlpha(const std::optional<std::string>& name) { return PixFmtFlag(name, AV_PIX_FMT_FLAG_ALPHA); }
bool PixFmtIsHardware(const std::optional<std::string>& name) { return PixFmtFlag(name, AV_PIX_FMT_FLAG_HWACCEL); }

bool PixFmtIsHardware(int pixelFormat) {
  const AVPixFmtDescriptor* desc = PixFmtDesc(pixelFormat);
  return desc && (desc->flags & AV_PIX_FMT_FLAG_HWACCEL);
}

bool PixFmtHasAlpha(int pixelFormat) {
  const AVPixFmtDescriptor* desc = PixFmtDesc(pixelFormat);
  return desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
}

std::string PixFmtName(int pixelFormat) {
  const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(pixelFormat));
  return name ? name : "";
}

int VideoFormatPixFmt(const NvVideoFormat* format) {
  if (!format || format->pixel_format.empty()) return AV_PIX_FMT_NONE;
  return av_get_pix_fmt(format->pixel_format.c_str());
}

// Empty only when no hardware format is named. A name FFmpeg doesn't know gives an optional that
// holds AV_PIX_FMT_NONE, so test the value as well as its presence.
std::optional<AVPixelFormat> HwFramesPixFmt(const NvVideoFormat* format) {
  if (!format || !format->hw || format->hw->hw_pixel_format.empty()) return std::nullopt;
  return av_get_pix_fmt(format->hw->hw_pixel_format.c_str());
}

int AudioFormatSampleFmt(const NvAudioFormat* format) {
  if (!format || format->sample_format.empty()) return AV_SAMPLE_FMT_NONE;
  return av_get_sample_fmt(format->sample_format.c_str());
}

int AudioFormatPlanesCount(const NvAudioFormat& format) {
  if (format.channels == 0) return 0;
  const PcmPacking packing = PcmPackingGet(&format);
  // The packing from PcmPackingGet takes precedence, and FFmpeg's sample format is consulted only
  // when it reports none. With 6 channels, a planar format has 6 planes and an interleaved one has
  // 1.
  if (packing.packed) return packing.planar ? format.channels : 1;
  const int sampleFormat = AudioFormatSampleFmt(&format);
  if (sampleFormat == AV_SAMPLE_FMT_NONE) return 0;
  return av_sample_fmt_is_planar(static_cast<AVSampleFormat>(sampleFormat)) ? format.channels : 1;
}

// A layout string that parses wins over the channel count. If it is absent or fails to parse, the
// default layout for the count is used, so 2 channels become stereo. False means neither source
// gave a layout.
bool AudioFormatChannelLayout(const NvAudioFormat& format, AVChannelLayout* layout) {
  if (format.channel_layout && av_channel_layout_from_string(layout, format.channel_layout->c_str()) == 0) return true;
  if (format.channels <= 0) return false;
  av_channel_layout_default(layout, format.channels);
  return true;
}

AVChannelLayoutPtr MakeChannelLayout(const NvAudioFormat* format) {
  if (!format) return {};
  // Zero-initialised because FFmpeg's layout functions expect a clean struct to write into.
  AVChannelLayoutPtr layout(new AVChannelLayout{});
  if (!AudioFormatChannelLayout(*format, layout.get())) return {};
  return layout;
}

std::string ChannelLayoutText(const AVChannelLayout* layout) {
  if (!layout || layout->nb_channels <= 0) return {};
  char text[512] = {};
  // Only a negative return is an error. A description longer than the buffer is cut short, and the
  // text stays terminated.
  if (av_channel_layout_describe(layout, text, sizeof(text)) < 0) return {};
  return text;
}

std::string AudioFormatLayoutText(const NvAudioFormat* format) {
  const AVChannelLayoutPtr layout = MakeChannelLayout(format);
  return ChannelLayoutText(layout.get());
}

// With initialise false the context carries its options but can't scale yet; the caller must run
// sws_init_context first, as CreateScaleContext does.
nvbase::NvResult<SwsContextPtr> SwsContextCreate(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat,
                                                 bool initialise, int64_t flags, int threads) {
  SwsContextPtr context(sws_alloc_context());
  if (!context) return make_error_code(NvError::OutOfMemory);
  const std::pair<const char*, int64_t> options[] = {
      {"threads", threads}, {"srcw", srcW}, {"srch", srcH}, {"src_format", srcFormat},
      {"dstw", dstW},       {"dsth", dstH}, {"dst_format", dstFormat},       {"flags", flags},
  };
  // Sizes, formats and flags have to be in place before sws_init_context, which builds the scaler
  // from them.
  for (const auto& [name, value] : options) av_opt_set_int(context.get(), name, value, 0);
  if (initialise)
    if (const int res = sws_init_context(context.get(), nullptr, nullptr); res < 0) return AVErrorCode(res);
  return context;
}

nvbase::NvResult<ScaleContext> CreateScaleContext(const NvVideoFormat& source, const NvVideoFormat* destination,
                                                  bool fieldMode, int64_t flags, int threads) {
  if (!NvVideoFormat::IsValid(&source)) return make_error_code(NvError::InvalidFormat);
  NvVideoFormat target;
  NvVideoFormat::Merge(&target, &source, destination);
  ScaleContext result;
  // Field mode takes effect only if the merged target has a field order and it isn't progressive.
  // Each field has half the lines, so a height of 1080 is set up as 540 on both sides, and
  // result.field_mode tells the caller which way the context was built.
  result.field_mode = fieldMode && target.field_order && *target.field_order != eNvFieldsOrder::Progressive;
  const int divisor = result.field_mode ? 2 : 1;
  auto made = SwsContextCreate(source.width, source.height / divisor, VideoFormatPixFmt(&source), target.width,
                               target.height / divisor, VideoFormatPixFmt(&target), false, flags, threads);
  if (!made) return made.Error() ? made.Error() : make_error_code(NvError::Unexpected);
  result.context = std::move(made.Value());
  if (const int res = sws_init_context(result.context.get(), nullptr, nullptr); res < 0) return AVErrorCode(res);
  return result;
}

// Output rate and sample format come from the merged format, while the input side is read from the
// source alone. An existing context in the pointer is reconfigured, and an empty pointer gets a
// new one.
std::error_code CreateResampleContext(SwrContextPtr* context, const NvAudioFormat* source,
                                      const NvAudioFormat* destination) {
  if (!context) return make_error_code(NvError::NullPointer);
  if (!source) return make_error_code(NvError::InvalidArgument);
  NvAudioFormat merged;
  NvAudioFormat::Merge(&merged, source, destination);
  if (merged.sample_rate <= 0 || merged.sample_format.empty()) return make_error_code(NvError::WrongFormat);
  const AVChannelLayoutPtr in = MakeChannelLayout(source);
  const AVChannelLayoutPtr out = MakeChannelLayout(destination);
  if (!in || !out) return make_error_code(NvError::InvalidChannelLayout);
  // swr_alloc_set_opts2 may allocate, keep or free the context behind the raw pointer. Ownership
  // is given up before the call and taken back before the error check, so the context is neither
  // freed twice nor leaked.
  SwrContext* raw = context->release();
  const int res = swr_alloc_set_opts2(&raw, out.get(), static_cast<AVSampleFormat>(AudioFormatSampleFmt(&merged)),
                                      merged.sample_rate, in.get(),
                                      static_cast<AVSampleFormat>(AudioFormatSampleFmt(source)), source->sample_rate,
                                      0, nullptr);
  context->reset(raw);
  if (res < 0) return AVErrorCode(res);
  if (!swr_is_initialized(context->get()))
    if (const int init = swr_init(context->get()); init < 0) return AVErrorCode(init);
  return {};
}

// Starts from an empty pointer, so each call yields a separate context rather than reusing one.
nvbase::NvResult<SwrContextPtr> CreateResampleContextResult(const NvAudioFormat* source,
                                                            const NvAudioFormat* destination) {
  SwrContextPtr context;
  if (const std::error_code error = CreateResampleContext(&context, source, destination)) return error;
  return context;
}

}  // namespace nvkit::av_lib
