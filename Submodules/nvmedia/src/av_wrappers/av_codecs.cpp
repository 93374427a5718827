#include "src/av_wrappers/av_codecs.h"

#include <mutex>
#include <unordered_map>

namespace nvkit::av_lib {

namespace {

using NameTable = std::unordered_map<std::string_view, AVCodecID>;

// Descriptor names to ids, the first of a name kept; built once.
const NameTable& DescriptorNames() {
  static const NameTable table = [] {
    NameTable names;
    for (const AVCodecDescriptor* d = avcodec_descriptor_next(nullptr); d; d = avcodec_descriptor_next(d))
      if (d->name) names.try_emplace(d->name, d->id);
    return names;
  }();
  return table;
}

bool PixFmtHwaccel(int format) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  return desc && (desc->flags & AV_PIX_FMT_FLAG_HWACCEL);
}

bool CodecPassesPixFmt(const AVCodec* codec, std::optional<int> format) {
  if (!format || *format == -1) return true;
  if (PixFmtHwaccel(*format)) {
    for (int i = 0;; ++i) {
      const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
      if (!config) return false;
      if (config->pix_fmt == *format) return true;
    }
  }
  for (AVPixelFormat supported : CodecPixelFormats(codec))
    if (supported == *format) return true;
  return false;
}

std::string NameOr(const AVCodec* codec) { return codec && codec->name ? codec->name : ""; }

}  // namespace

AVCodecID CodecIdByName(std::string_view name) {
  if (name.empty()) return AV_CODEC_ID_NONE;
  const NameTable& names = DescriptorNames();
  if (auto found = names.find(name); found != names.end()) return found->second;
  const std::string text(name);
  if (const AVCodec* decoder = avcodec_find_decoder_by_name(text.c_str())) return decoder->id;
  if (const AVCodec* encoder = avcodec_find_encoder_by_name(text.c_str())) return encoder->id;
  return AV_CODEC_ID_NONE;
}

std::vector<const AVCodec*> FindCodecs(std::string_view name, bool encoder, std::optional<int> pixelFormat) {
  AvBaseEnsure();
  const std::string text(name);
  const AVCodec* named = encoder ? avcodec_find_encoder_by_name(text.c_str()) : avcodec_find_decoder_by_name(text.c_str());
  if (named && CodecPassesPixFmt(named, pixelFormat)) return {named};
  const AVCodecID id = CodecIdByName(name);
  if (id == AV_CODEC_ID_NONE) return {};
  return FindCodecsById(id, encoder, pixelFormat);
}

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

std::vector<AVChannelLayout> SupportedChannelLayouts(const AVCodecContext* context, const AVCodec* codec) {
  std::vector<AVChannelLayout> layouts;
  if (const AVChannelLayout* l = compat::CodecChannelLayouts(context, codec))
    for (; l->nb_channels != 0; ++l) layouts.push_back(*l);
  return layouts;
}

std::vector<AVRational> SupportedFrameRates(const AVCodecContext* context, const AVCodec* codec) {
  std::vector<AVRational> rates;
  if (const AVRational* r = compat::CodecFrameRates(context, codec))
    for (; r->num != 0 || r->den != 0; ++r) rates.push_back(*r);
  return rates;
}

std::vector<int> SupportedColorRanges(const AVCodecContext*, const AVCodec*) { return {}; }
std::vector<int> SupportedColorSpaces(const AVCodecContext*, const AVCodec*) { return {}; }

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
  if (!context || context->nb_streams == 0) return {-1, 0};
  const int index = av_find_default_stream_index(const_cast<AVFormatContext*>(context));
  if (index < 0 || static_cast<unsigned>(index) >= context->nb_streams) return {-1, 0};
  if (context->start_time == AV_NOPTS_VALUE) return {index, 0};
  return {index, av_rescale_q(context->start_time, AV_TIME_BASE_Q, context->streams[index]->time_base)};
}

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

}  // namespace nvkit::av_lib
