/*
 * Finds FFmpeg codecs by name or id, reports what they support, and opens decoder and encoder
 * contexts. A lookup tries the exact codec name first, then resolves the name to an id and walks
 * the registered codecs, filtering by pixel format. Opening a decoder picks the codec, copies the
 * stream parameters, attaches a hardware device if one was asked for, and ends in CodecOpen.
 * Opening an encoder fills the context from the audio or video format before the same CodecOpen,
 * since avcodec_open2 reads those fields. Failures come back as error codes in the result, and
 * nothing is kept between calls but the table of descriptor names.
 */
#include "src/av_wrappers/av_codecs.h"
#include "src/av_wrappers/av_format_context.h"

#include <mutex>
#include <unordered_map>

#include "nvkit/base/NvError.h"
#include "nvkit/media/Format.h"
#include "nvkit/media/HWFrames.h"
#include "nvkit/node/Node.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "src/av_wrappers/av_options.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace nvkit::av_lib {

namespace {

using NameTable = std::unordered_map<std::string_view, AVCodecID>;

// Descriptor names to ids, the first of a name kept; built once.
const NameTable& DescriptorNames() {
  static const NameTable table = [] {
    NameTable names;
    // The keys are views of the names in FFmpeg's static descriptor table, which lasts as long as
    // the process, so they need no copies.
    for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d; d = avcodec_descriptor_next(d))
      if (d->name) names.try_emplace(d->name, d->id);
    return names;
  }();
  return table;
}

// False for an unknown format too, as it has no descriptor.
bool PixFmtHwaccel(int format) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  return desc && (desc->flags & AV_PIX_FMT_FLAG_HWACCEL);
}

bool CodecPassesPixFmt(const AVCodec* codec, std::optional<int> format) {
  // No format, or -1 (AV_PIX_FMT_NONE), means the caller doesn't restrict the codec.
  if (!format || *format == -1) return true;
  if (PixFmtHwaccel(*format)) {
    for (int i = 0;; ++i) {
      const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
      // A hardware format is settled by the hardware configs alone: when they run out the codec is
      // refused, without a look at its plain format list.
      if (!config) return false;
      if (config->pix_fmt == *format) return true;
    }
  }
  // A codec that publishes no format list yields an empty one here, so it is refused for any
  // specific software format.
  for (AVPixelFormat supported : CodecPixelFormats(codec))
    if (supported == *format) return true;
  return false;
}

std::string NameOr(const AVCodec* codec) { return codec && codec->name ? codec->name : ""; }

}  // namespace

// Descriptor names come first, so "h264" resolves without a codec lookup; "libx264" is no
// descriptor name and gets the H.264 id from its encoder. Empty and unknown names give
// AV_CODEC_ID_NONE.
AVCodecID CodecIdByName(std::string_view name) {
  if (name.empty()) return AV_CODEC_ID_NONE;
  const NameTable& names = DescriptorNames();
  if (auto found = names.find(name); found != names.end()) return found->second;
  // FFmpeg needs a terminated string, which a string_view doesn't promise.
  const std::string text(name);
  if (const AVCodec* decoder = avcodec_find_decoder_by_name(text.c_str())) return decoder->id;
  if (const AVCodec* encoder = avcodec_find_encoder_by_name(text.c_str())) return encoder->id;
  return AV_CODEC_ID_NONE;
}

std::vector<const AVCodec*> FindCodecs(std::string_view name, bool encoder, std::optional<int> pixelFormat) {
  AvBaseEnsure();
  const std::string text(name);
  const AVCodec* named = encoder ? avcodec_find_encoder_by_name(text.c_str()) : avcodec_find_decoder_by_name(text.c_str());
  // An exact match that takes the format is returned alone. If it doesn't take the format, the
  // search widens to the codecs of the same id: "libx264" with a hardware format can end in
  // another H.264 encoder that accepts it.
  if (named && CodecPassesPixFmt(named, pixelFormat)) return {named};
  const AVCodecID id = CodecIdByName(name);
  if (id == AV_CODEC_ID_NONE) return {};
  return FindCodecsById(id, encoder, pixelFormat);
}

// The result keeps the order in which FFmpeg registers its codecs; HwDecoderFind relies on that
// when it takes the first match.
std::vector<const AVCodec*> FindCodecsById(AVCodecID id, bool encoder, std::optional<int> pixelFormat) {
  AvBaseEnsure();
  std::vector<const AVCodec*> codecs;
  void* opaque = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&opaque)) {
    if (codec->id != id) continue;
    if (encoder ? !av_codec_is_encoder(codec) : !av_codec_is_decoder(codec)) continue;
    if (CodecPassesPixFmt(codec, pixelFormat)) codecs.push_back(codec);
  }
  return codecs;
}

std::vector<AVCodecHWConfig> CodecHwConfigs(const AVCodec* codec, AVHWDeviceType deviceType, std::optional<int> methods) {
  std::vector<AVCodecHWConfig> configs;
  if (!codec) return configs;
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
    if (!config) break;
    if (config->device_type != deviceType) continue;
    // One shared bit is enough to pass; without `methods` each config of the device type is
    // returned.
    if (methods && !(config->methods & *methods)) continue;
    configs.push_back(*config);
  }
  return configs;
}

std::vector<AVPixelFormat> CodecPixelFormats(const AVCodec* codec) {
  std::vector<AVPixelFormat> formats;
  if (codec && codec->pix_fmts)
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) formats.push_back(*f);
  return formats;
}

// The list ends at an entry with zero channels. The copies are shallow, so a custom channel map
// still belongs to the codec's list and callers must not uninitialise them.
std::vector<AVChannelLayout> SupportedChannelLayouts(const AVCodecContext* context, const AVCodec* codec) {
  std::vector<AVChannelLayout> layouts;
  if (const AVChannelLayout* l = compat::CodecChannelLayouts(context, codec))
    for (; l->nb_channels != 0; ++l) layouts.push_back(*l);
  return layouts;
}

std::vector<AVRational> SupportedFrameRates(const AVCodecContext* context, const AVCodec* codec) {
  std::vector<AVRational> rates;
  // The list ends at 0/0, so both parts have to be zero to stop.
  if (const AVRational* r = compat::CodecFrameRates(context, codec))
    for (; r->num != 0 || r->den != 0; ++r) rates.push_back(*r);
  return rates;
}

std::vector<int> SupportedColorRanges(const AVCodecContext*, const AVCodec*) { return {}; }
std::vector<int> SupportedColorSpaces(const AVCodecContext*, const AVCodec*) { return {}; }

// Samples per channel that each frame must hold, or 0 when the encoder takes any length. FFmpeg
// sets frame_size while opening the encoder, so ask after Open.
int EncoderFrameSize(const AVCodecContext* context) {
  if (!context) return 0;
  if (context->codec && (context->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) return 0;
  return context->frame_size;
}

std::string CodecName(const AVCodecParameters* params) {
  if (!params) return {};
  const char* name = avcodec_get_name(params->codec_id);
  if (name && *name) return name;
  if (const AVCodec* decoder = avcodec_find_decoder(params->codec_id)) return NameOr(decoder);
  return NameOr(avcodec_find_encoder(params->codec_id));
}

std::pair<int, int64_t> FormatContextReferenceStream(const AVFormatContext* context) {
  const auto [start, index] = format_context::SeekStreamStart(context);
  // With no reference stream an unknown start becomes 0, because TimeToStreamTime adds it to the
  // position.
  if (index < 0) return {-1, context && start != AV_NOPTS_VALUE ? start : 0};
  return {index, start};
}

// Takes 100-ns units and returns the position with the stream index it applies to. For 20000000 (2
// s) on a stream of time base 1/90000 the rescale gives 180000, and a start of 900 makes it
// 180900. Without a usable stream the result is in microseconds, here 2000000 plus the start.
std::pair<int64_t, int> TimeToStreamTime(const AVFormatContext* context, int64_t time) {
  if (!context) return {0, 0};
  const auto [index, start] = FormatContextReferenceStream(context);
  int64_t position = 0;
  if (index < 0 || static_cast<unsigned>(index) >= context->nb_streams)
    position = time / 10;
  else
    position = av_rescale_q(time, AVRational{1, 10000000}, context->streams[index]->time_base);
  return {position + start, index};
}

std::vector<DeviceInfo> ListInputDevices(std::string_view, int) {
  AvLogHookEnsure(0);
  return {};
}

std::vector<DeviceInfo> ListOutputDevices(std::string_view) {
  AvLogHookEnsure(0);
  return {};
}

std::string DeviceUrl(std::string_view formatName, const DeviceInfo& device) {
  std::string url = JoinUrl(formatName, {});
  if (formatName == "dshow") {
    auto has = [&](int type) {
      for (int t : device.media_types)
        if (t == type) return true;
      return false;
    };
    if (has(AVMEDIA_TYPE_VIDEO))
      url += "video=";
    else if (has(AVMEDIA_TYPE_AUDIO))
      url += "audio=";
  }
  return url + device.name;
}

std::string JoinUrl(std::string_view scheme, std::string_view rest) {
  std::string url(scheme);
  url += "://";
  url += rest;
  return url;
}

namespace {

// The values of a list ended by `end`, as ints.
template <class T>
std::vector<int> ListValues(const T* list, T end) {
  // A null list gives an empty result, and the end marker is left out.
  std::vector<int> values;
  for (; list && *list != end; ++list) values.push_back(static_cast<int>(*list));
  return values;
}

constexpr const char* kDecoderOpen = "nvkit::av_lib::decoder_context::Open";
constexpr const char* kEncoderOpen = "nvkit::av_lib::encoder_context::Open";

// For errno values in the generic category, so IsAVError is false for them.
std::error_code GenericError(int code) { return std::error_code(code, std::generic_category()); }

std::string CodecNameOf(const AVCodecContext* context) {
  return context && context->codec && context->codec->name ? context->codec->name : "";
}

// The caller's options with the threading defaults under them.
AVDictionaryPtr OpenOptions(const std::shared_ptr<const INode>& options) {
  // av_dict_set may replace the dictionary pointer, so the holder gives it up for the two calls
  // and a new holder takes the final one.
  AVDictionaryPtr held = DictFromNode(options);
  AVDictionary* dictionary = held.release();
  // The flag keeps an entry the caller already set: "threads" given as "1" stays "1".
  av_dict_set(&dictionary, "thread_type", "+slice+frame", AV_DICT_DONT_OVERWRITE);
  av_dict_set(&dictionary, "threads", "auto", AV_DICT_DONT_OVERWRITE);
  return AVDictionaryPtr(dictionary);
}

// avcodec_open2 with the options; its failure is logged with the options left over.
std::error_code CodecOpen(AVCodecContext* context, const std::shared_ptr<const INode>& options,
                          const std::string& name, const char* function, bool logSuccess) {
  AVDictionaryPtr held = OpenOptions(options);
  // avcodec_open2 frees the dictionary it is given and leaves one with the entries it didn't use,
  // so ownership goes out before the call and is taken back right after, on failure too.
  AVDictionary* dictionary = held.release();
  const int result = avcodec_open2(context, context->codec, &dictionary);
  held.reset(dictionary);
  const LoggerLibrary& log = LoggerLibrary::Instance();
  if (result < 0) {
    log.Trace(2, __LINE__, "av_wrappers/av_codecs", function, "avcodec_open2(%s) FAILED res=%d (dic:%s)",
              name.c_str(), result, DictionaryText(held.get()).c_str());
    return AVErrorCode(result);
  }
  if (logSuccess)
    log.Trace(6, __LINE__, "av_wrappers/av_codecs", function, "avcodec_open2(%s) OK res=%d (unapplied:%s)",
              name.c_str(), result, DictionaryText(held.get()).c_str());
  // An empty error code is success, which is what lets the callers test the result in an `if`.
  return {};
}

std::string PropText(const std::shared_ptr<const INode>& props, const char* key) {
  return props ? props->ValueGetConst(NvKey(key)).value.ToString(std::string()) : std::string();
}

// The first decoder of the codec id taking a device of the type through a device context, with
// its hardware pixel formats.
std::pair<const AVCodec*, std::vector<AVPixelFormat>> HwDecoderFind(AVCodecID id, AVHWDeviceType type) {
  // Just the device-context method counts, as decoder_context::Open supplies a device and no frame
  // pool. Without a match the codec is null and the format list empty.
  for (const AVCodec* codec : FindCodecsById(id, false)) {
    std::vector<AVPixelFormat> formats;
    for (const AVCodecHWConfig& config : CodecHwConfigs(codec, type, AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX))
      formats.push_back(config.pix_fmt);
    if (!formats.empty()) return {codec, formats};
  }
  return {};
}

// The encoder takes frames of the format's hardware pool: the one the format holds, else a new one
// for the format; without either it stays a software encoder.
void HwFramesAttach(AVCodecContext* context, const NvVideoFormat& format) {
  // Each early return leaves the context as it was, with the pixel format already taken from the
  // format's name.
  if (!format.hw) return;
  std::shared_ptr<HWFramesContext> frames = HwFramesOfFormat(&format);
  if (!frames || !frames->Ref()) {
    auto made = HwFramesForFormat(format);
    if (!made) return;
    frames = made.Value();
  }
  // The context gets a reference of its own, which FFmpeg drops with the context, so `frames` may
  // go at the end of this function.
  AVBufferRef* reference = av_buffer_ref(frames->Ref());
  if (!reference) return;
  // The encoder has to see the pool's hardware format here, not the software one inside it, so
  // this replaces the named format.
  context->pix_fmt = frames->FramesContext()->format;
  context->hw_frames_ctx = reference;
}

void VideoContextFill(AVCodecContext* context, const NvVideoFormat& format) {
  context->width = format.width;
  context->height = format.height;
  context->sample_aspect_ratio = AVRational{1, 1};
  if (format.picture_aspect_ratio && format.width != 0 && format.height != 0) {
    const nvutils::Rational aspect = *format.picture_aspect_ratio;
    // Turns the picture's aspect into that of one sample: 16:9 at 720x576 is 16*576 : 9*720 =
    // 9216:6480, reduced to 64:45. The 64-bit casts keep the products from overflowing.
    const auto [sar, gcd] = nvutils::reduce(static_cast<int64_t>(aspect.num) * format.height,
                                            static_cast<int64_t>(aspect.den) * format.width);
    context->sample_aspect_ratio = AVRational{sar.num, sar.den};
  }
  // The pixel format is settled in three steps: the name, then a hardware pool that overrides it,
  // then the codec's first supported format if both left it unset.
  context->pix_fmt = format.pixel_format.empty() ? AV_PIX_FMT_NONE : av_get_pix_fmt(format.pixel_format.c_str());
  HwFramesAttach(context, format);
  if (context->pix_fmt == AV_PIX_FMT_NONE)
    if (const std::vector<int> formats = CodecPixelFormats(context, nullptr); !formats.empty())
      context->pix_fmt = static_cast<AVPixelFormat>(formats.front());
  if (format.frame_rate) {
    const nvutils::Rational rate = *format.frame_rate;
    // A rate with both parts negative is taken as unknown and stored as 0/1, which sends the time
    // base below to its fallback.
    context->framerate = rate.num < 0 && rate.den < 0 ? AVRational{0, 1} : AVRational{rate.num, rate.den};
  }
  // One tick per frame when the rate is known: 30000/1001 gives 1001/30000. Otherwise the ticks
  // are 100-ns units.
  context->time_base = context->framerate.num >= 1 && context->framerate.den >= 1
                           ? AVRational{context->framerate.den, context->framerate.num}
                           : AVRational{1, 10000000};
  if (format.field_order) {
    context->field_order = static_cast<AVFieldOrder>(*format.field_order);
    // Any order but progressive turns on interlaced DCT and motion estimation.
    if (context->field_order != AV_FIELD_PROGRESSIVE)
      context->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
  }
  // Colour fields the format leaves unset keep the context's defaults.
  if (format.color_range) context->color_range = static_cast<AVColorRange>(*format.color_range);
  if (format.color_primaries) context->color_primaries = static_cast<AVColorPrimaries>(*format.color_primaries);
  if (format.color_trc) context->color_trc = static_cast<AVColorTransferCharacteristic>(*format.color_trc);
  if (format.color_space) context->colorspace = static_cast<AVColorSpace>(*format.color_space);
  if (format.chroma_location) context->chroma_sample_location = static_cast<AVChromaLocation>(*format.chroma_location);
}

void AudioContextFill(AVCodecContext* context, const NvAudioFormat& format) {
  context->sample_rate = format.sample_rate;
  // An empty or unknown name gives AV_SAMPLE_FMT_NONE, and the codec's first supported format is
  // used instead.
  context->sample_fmt = format.sample_format.empty() ? AV_SAMPLE_FMT_NONE : av_get_sample_fmt(format.sample_format.c_str());
  if (context->sample_fmt == AV_SAMPLE_FMT_NONE)
    if (const std::vector<int> formats = CodecSampleFormats(context, nullptr); !formats.empty())
      context->sample_fmt = static_cast<AVSampleFormat>(formats.front());
  // One tick is one sample, so at 48000 Hz a timestamp of 48000 is one second.
  context->time_base = AVRational{1, format.sample_rate};
  // Releases what the layout holds before it is written again.
  av_channel_layout_uninit(&context->ch_layout);
  // A missing or unreadable layout text falls back to FFmpeg's default for the channel count,
  // stereo for 2 channels.
  if (!format.channel_layout || av_channel_layout_from_string(&context->ch_layout, format.channel_layout->c_str()) < 0)
    av_channel_layout_default(&context->ch_layout, format.channels);
}

}  // namespace

std::vector<int> CodecPixelFormats(const AVCodecContext* context, const AVCodec* codec) {
  return ListValues(compat::CodecPixFmts(context, codec), AV_PIX_FMT_NONE);
}

std::vector<int> CodecSampleFormats(const AVCodecContext* context, const AVCodec* codec) {
  return ListValues(compat::CodecSampleFmts(context, codec), AV_SAMPLE_FMT_NONE);
}

std::vector<int> CodecSampleRates(const AVCodecContext* context, const AVCodec* codec) {
  return ListValues(compat::CodecSampleRates(context, codec), 0);
}

namespace decoder_context {

// `props` may be null; it can name a device ("hw_device"), a decoder ("av_codec_name") and FFmpeg
// options ("av_options"). On any error the holder frees the half-built context.
nvbase::NvResult<AVCodecContextPtr> Open(const AVCodecParameters* params, std::optional<AVRational> timeBase,
                                         const std::shared_ptr<const INode>& props) {
  if (!params) return GenericError(EINVAL);
  const std::string device = PropText(props, "hw_device");
  const AVHWDeviceType type = HwDeviceTypeByName(device.empty() ? std::nullopt : std::optional<std::string>(device));
  std::string name = PropText(props, "av_codec_name");
  std::vector<AVPixelFormat> hwFormats;
  if (type != AV_HWDEVICE_TYPE_NONE) {
    auto [hwDecoder, formats] = HwDecoderFind(params->codec_id, type);
    // A decoder found for the device takes precedence over the one named in the properties. If
    // none is found, hwFormats stays empty and the open goes on in software.
    if (hwDecoder) name = hwDecoder->name;
    hwFormats = std::move(formats);
  }
  AVCodecContextPtr context = name.empty() ? DecoderContextById(params->codec_id) : DecoderContextByName(name);
  if (!context) return make_error_code(NvError::DecoderNotFound);
  // Has to come before the hardware settings: it copies the stream's pixel format into pix_fmt and
  // would overwrite them.
  if (const int result = avcodec_parameters_to_context(context.get(), params); result < 0) {
    LoggerLibrary::Instance().Trace(2, __LINE__, "av_wrappers/av_codecs", kDecoderOpen,
                                    "avcodec_parameters_to_context(%s) FAILED res=%d", CodecNameOf(context.get()).c_str(),
                                    result);
    return AVErrorCode(result);
  }
  // The packets' time base: FFmpeg reads it for the times of the frames and subtitles it gives.
  if (timeBase && timeBase->num > 0 && timeBase->den > 0) context->time_base = context->pkt_timebase = *timeBase;
  if (!hwFormats.empty()) {
    // Frames come out in the hardware format, while sw_pix_fmt keeps the stream's own format for
    // the data inside them.
    context->pix_fmt = hwFormats.front();
    context->sw_pix_fmt = static_cast<AVPixelFormat>(params->format);
    auto device = HwDeviceContextCreate(type, {}, {}, 0);
    // Once a hardware decoder was chosen, a device that can't be created fails the open; there is
    // no return to software.
    if (!device) return device.Error();
    // The context takes over the reference and drops it when it is freed, so the holder must let
    // go of it.
    context->hw_device_ctx = device.Value().release();
  }
  std::shared_ptr<const INode> options;
  if (props) {
    NvKeyPath path = NvKeyPath::FromText("av_options");
    // Without properties `options` stays null, and CodecOpen is left with its threading defaults.
    options = NodeValueGetAtPathConst(props, path).value.ToConstNode();
  }
  if (std::error_code error = CodecOpen(context.get(), options, CodecNameOf(context.get()), kDecoderOpen, false))
    return error;
  return context;
}

}  // namespace decoder_context

namespace encoder_context {

// An encoder context that can't be made is reported as ENOMEM here and as EINVAL in the video
// form, both generic codes and not FFmpeg ones.
nvbase::NvResult<AVCodecContextPtr> Open(std::string_view name, const NvAudioFormat& format,
                                         const std::shared_ptr<const INode>& options) {
  AVCodecContextPtr context = EncoderContextByName(name);
  if (!context) return GenericError(ENOMEM);
  // Sample rate, format and layout must be in place before CodecOpen, because avcodec_open2 checks
  // them and derives the frame size.
  AudioContextFill(context.get(), format);
  if (std::error_code error = CodecOpen(context.get(), options, std::string(name), kEncoderOpen, true)) return error;
  return context;
}

nvbase::NvResult<AVCodecContextPtr> Open(std::string_view name, const NvVideoFormat& format,
                                         const std::shared_ptr<const INode>& options) {
  AVCodecContextPtr context = EncoderContextByName(name);
  if (!context) return GenericError(EINVAL);
  // Size, pixel format, time base and any hardware pool are fixed by the open, so they have to be
  // set first.
  VideoContextFill(context.get(), format);
  if (std::error_code error = CodecOpen(context.get(), options, std::string(name), kEncoderOpen, true)) return error;
  return context;
}

}  // namespace encoder_context

}  // namespace nvkit::av_lib
