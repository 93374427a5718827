/*
 * Describes FFmpeg codec parameters, codec contexts, filter sinks and frames as Nv formats, and
 * builds codec parameters from such a format. The general functions choose a reader by media type,
 * and a reader given the wrong type returns an empty format. A codec context is first turned into
 * parameters, so it goes through the same readers as a stream. Unspecified colour values stay
 * unset. Hardware details are applied last, because they may replace the pixel format already
 * read. Further helpers read stream and program data and convert rationals.
 */
#include <cmath>
#include <cstring>

#include "nvkit/media/HWFrames.h"
#include "src/av_wrappers/av_codecs.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavutil/hwcontext.h>
}

namespace nvkit::av_lib {

namespace {

// FFmpeg writes an unknown ratio as 0/1 or with a zero denominator; both fail here.
bool BothPositive(AVRational r) { return r.num > 0 && r.den > 0; }

std::optional<nvutils::Rational> RationalOf(AVRational r) { return nvutils::Rational{r.num, r.den}; }

// Width x SAR numerator : height x SAR denominator, reduced; unset without a usable SAR.
std::optional<nvutils::Rational> DisplayAspectOf(int width, int height, AVRational sar) {
  if (!BothPositive(sar)) return std::nullopt;
  // 720x576 with 16:15 pixels gives 11520:8640, reduced to 4:3. The products are 64-bit, so large
  // pictures do not overflow an int.
  return nvutils::reduce(static_cast<int64_t>(width) * sar.num, static_cast<int64_t>(height) * sar.den).first;
}

// The five colour fields, each kept only when specified.
struct ColorFields {
  int range, primaries, trc, space, location;
};
// The numbers are carried over by plain casts, so the Nv enums have to keep FFmpeg's values. Each
// field is tested against its own constant because these differ: 0 for range and chroma location,
// 2 for the other three.
void ColorFieldsSet(NvVideoFormat& format, const ColorFields& c) {
  if (c.range != AVCOL_RANGE_UNSPECIFIED) format.color_range = static_cast<ColorRange>(c.range);
  if (c.primaries != AVCOL_PRI_UNSPECIFIED) format.color_primaries = static_cast<ColorPrimaries>(c.primaries);
  if (c.trc != AVCOL_TRC_UNSPECIFIED) format.color_trc = static_cast<ColorTransferCharacteristic>(c.trc);
  if (c.space != AVCOL_SPC_UNSPECIFIED) format.color_space = static_cast<ColorSpace>(c.space);
  if (c.location != AVCHROMA_LOC_UNSPECIFIED) format.chroma_location = static_cast<ChromaLocation>(c.location);
}

// The side-data items copied into one shared vector, each a range of it.
std::vector<NvSideData> CodedSideDataCopy(const AVPacketSideData* items, int count) {
  std::vector<NvSideData> out;
  if (!items || count <= 0) return out;
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += items[i].size;
  // The full size is reserved at once, so the inserts below do not reallocate.
  auto bytes = MakeSharedBytes(0, nullptr, total);
  std::vector<size_t> offsets;
  for (int i = 0; i < count; ++i) {
    // Items of 10 and 4 bytes get the offsets 0 and 10.
    offsets.push_back(bytes->size());
    bytes->insert(bytes->end(), items[i].data, items[i].data + items[i].size);
  }
  // Pointers are taken only once the vector is complete. Each item shares ownership of the whole
  // vector, so one surviving item keeps the bytes of all of them alive.
  for (int i = 0; i < count; ++i)
    out.push_back({static_cast<SideDataType>(items[i].type),
                   DataRefMake(items[i].size, bytes->data() + offsets[i], std::any(bytes))});
  return out;
}

void AudioParamsSet(AVCodecParameters& params, const NvAudioCodecParams& audio) {
  params.bits_per_coded_sample = audio.bits_per_coded_sample;
  params.bits_per_raw_sample = audio.bits_per_raw_sample;
  params.block_align = audio.block_align;
  params.frame_size = audio.frame_size;
  params.initial_padding = audio.initial_padding;
  params.trailing_padding = audio.trailing_padding;
  params.seek_preroll = audio.seek_preroll;
}

bool AudioPartToParams(AVCodecParameters& params, const NvAudioFormat& audio) {
  params.codec_type = AVMEDIA_TYPE_AUDIO;
  params.sample_rate = audio.sample_rate;
  // A layout may own a channel map, which has to be released before a new layout is written.
  av_channel_layout_uninit(&params.ch_layout);
  // Without a usable layout the conversion stops, and CodecParamsFromFormat returns null.
  if (!AudioFormatChannelLayout(audio, &params.ch_layout)) return false;
  params.format = AudioFormatSampleFmt(&audio);
  return true;
}

void VideoPartToParams(AVCodecParameters& params, const NvVideoFormat& video) {
  params.codec_type = AVMEDIA_TYPE_VIDEO;
  params.format = VideoFormatPixFmt(&video);
  params.width = video.width;
  params.height = video.height;
  const nvutils::Rational sar = NvVideoFormat::SampleAspect(&video);
  params.sample_aspect_ratio = {sar.num, sar.den};
  // This field and the colour fields below are written only when the format has them; otherwise
  // the defaults of the newly allocated parameters remain.
  if (video.field_order) params.field_order = static_cast<AVFieldOrder>(*video.field_order);
  if (video.color_range) params.color_range = static_cast<AVColorRange>(*video.color_range);
  if (video.color_primaries) params.color_primaries = static_cast<AVColorPrimaries>(*video.color_primaries);
  if (video.color_trc) params.color_trc = static_cast<AVColorTransferCharacteristic>(*video.color_trc);
  if (video.color_space) params.color_space = static_cast<AVColorSpace>(*video.color_space);
  if (video.chroma_location) params.chroma_location = static_cast<AVChromaLocation>(*video.chroma_location);
}

}  // namespace

// The capacity leaves room for later appends without moving the bytes: size 0 with capacity 14
// gives an empty vector that can take 14 bytes in place.
std::shared_ptr<std::vector<uint8_t>> MakeSharedBytes(size_t size, const uint8_t* bytes, size_t capacity) {
  auto shared = std::make_shared<std::vector<uint8_t>>();
  shared->reserve(std::max(size, capacity));
  shared->resize(size);
  if (bytes && size) std::memcpy(shared->data(), bytes, size);
  return shared;
}

std::optional<std::string> CodecTagText(const AVCodecParameters* params) {
  // A tag that only repeats the codec id's number is not a four-character code and gives no text.
  if (!params || params->codec_type != AVMEDIA_TYPE_VIDEO || params->codec_tag == 0 ||
      params->codec_tag == static_cast<uint32_t>(params->codec_id))
    return std::nullopt;
  std::string text;
  for (int i = 0; i < 4; ++i) {
    // The first character is in the lowest byte: 0x31637661 reads as 61, 76, 63, 31 in hex, which
    // is "avc1".
    const char c = static_cast<char>((params->codec_tag >> (8 * i)) & 0xFF);
    // A zero byte ends the text, so a tag of 0x1B gives a single character.
    if (c == 0) break;
    text += c;
  }
  return text;
}

NvCodecInfo CodecInfoFromParams(const AVCodecParameters* params, const AVStream* stream) {
  NvCodecInfo info;
  if (!params) return info;
  info.media_type = static_cast<NvObjectType>(MediaTypeBits(params->codec_type, 0));
  info.name = CodecName(params);
  info.profile = params->profile;
  info.level = params->level;
  info.tag = CodecTagText(params);
  // FFmpeg uses 0 for an unknown bit rate, which is left unset here.
  if (params->bit_rate > 0) info.bit_rate = params->bit_rate;
  // The extradata is copied, so the info stays valid after the parameters are freed.
  if (params->extradata_size > 0) info.extradata = MakeSharedBytes(params->extradata_size, params->extradata);
  const auto [items, count] = compat::StreamCodedSideData(stream);
  info.side_data = CodedSideDataCopy(items, count);
  if (params->codec_type == AVMEDIA_TYPE_AUDIO)
    info.audio = NvAudioCodecParams{params->block_align,     params->bits_per_coded_sample, params->bits_per_raw_sample,
                                    params->frame_size,      params->initial_padding,       params->trailing_padding,
                                    params->seek_preroll};
  return info;
}

NvAudioFormat AudioFormatFromParams(const AVCodecParameters* params, const AVStream* stream) {
  NvAudioFormat format;
  if (!params || params->codec_type != AVMEDIA_TYPE_AUDIO) return format;
  const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(params->format));
  // Without a sample format name nothing else is read, so an empty format also lacks its rate and
  // channels.
  if (!name || !*name) return format;
  format.sample_format = name;
  format.channels = params->ch_layout.nb_channels;
  format.sample_rate = params->sample_rate;
  if (std::string text = ChannelLayoutText(&params->ch_layout); !text.empty()) format.channel_layout = std::move(text);
  format.codec = CodecInfoFromParams(params, stream);
  return format;
}

NvVideoFormat VideoFormatFromParams(const AVCodecParameters* params, std::optional<AVRational> rate,
                                    const AVStream* stream) {
  NvVideoFormat format;
  if (!params || params->codec_type != AVMEDIA_TYPE_VIDEO) return format;
  const std::string name = PixFmtName(params->format);
  if (name.empty()) return format;
  format.pixel_format = name;
  format.width = params->width;
  format.height = params->height;
  // An unknown field order is reported as progressive, whereas unknown colour values are left
  // unset.
  format.field_order = params->field_order == AV_FIELD_UNKNOWN ? eNvFieldsOrder::Progressive
                                                               : static_cast<eNvFieldsOrder>(params->field_order);
  // The rate comes from the caller and is not looked up in the stream here.
  if (rate && BothPositive(*rate)) format.frame_rate = RationalOf(*rate);
  format.picture_aspect_ratio = DisplayAspectOf(params->width, params->height, params->sample_aspect_ratio);
  ColorFieldsSet(format, {params->color_range, params->color_primaries, params->color_trc, params->color_space,
                          params->chroma_location});
  format.codec = CodecInfoFromParams(params, stream);
  return format;
}

NvFormat FormatFromParams(const AVCodecParameters* params, std::optional<AVRational> rate, const AVStream* stream) {
  NvFormat format;
  if (!params) return format;
  switch (params->codec_type) {
    case AVMEDIA_TYPE_AUDIO: {
      const NvAudioFormat audio = AudioFormatFromParams(params, stream);
      return format.AudioSet(&audio);
    }
    case AVMEDIA_TYPE_VIDEO: {
      // 25 fps stands in only for a missing rate. A rate of 0/1 counts as given, fails the check
      // in VideoFormatFromParams and leaves the frame rate unset.
      const NvVideoFormat video = VideoFormatFromParams(params, rate ? rate : AVRational{25, 1}, stream);
      return format.VideoSet(&video);
    }
    case AVMEDIA_TYPE_SUBTITLE: return format.SubtitleSet(NvSubtitleFormat{CodecInfoFromParams(params, stream)});
    default: return format;
  }
}

NvVideoFormat VideoFormatFromCodecContext(const AVCodecContext* context, std::optional<AVRational> rate) {
  const AVCodecParamsPtr params = CodecParamsFromContext(context);
  NvVideoFormat format = VideoFormatFromParams(params.get(), rate);
  // Codec parameters hold no hardware contexts, so these are read from the codec context itself.
  if (context) VideoFormatSetHwFrames(&format, context->hw_frames_ctx, context->hw_device_ctx);
  return format;
}

NvFormat FormatFromCodecContext(const AVCodecContext* context, std::optional<AVRational> rate) {
  NvFormat format;
  // A context that was allocated without a codec and not yet opened has none, and gives an empty
  // format.
  if (!context || !context->codec) return format;
  switch (context->codec->type) {
    case AVMEDIA_TYPE_VIDEO: {
      const NvVideoFormat video = VideoFormatFromCodecContext(context, rate ? rate : AVRational{25, 1});
      return format.VideoSet(&video);
    }
    case AVMEDIA_TYPE_AUDIO:
    case AVMEDIA_TYPE_SUBTITLE: {
      // The parameters are a temporary copy, freed on return; the format keeps its own copy of the
      // extradata.
      const AVCodecParamsPtr params = CodecParamsFromContext(context);
      return FormatFromParams(params.get(), rate);
    }
    default: return format;
  }
}

NvAudioFormat AudioFormatFromBufferSink(const AVFilterContext* sink) {
  NvAudioFormat format;
  if (!sink || av_buffersink_get_type(sink) != AVMEDIA_TYPE_AUDIO) return format;
  // An unnamed sample format only leaves the name empty; channels, rate and layout are still read.
  if (const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(av_buffersink_get_format(sink)));
      name && *name)
    format.sample_format = name;
  format.channels = av_buffersink_get_channels(sink);
  format.sample_rate = av_buffersink_get_sample_rate(sink);
  AVChannelLayout layout{};
  // FFmpeg copies the sink's layout into this variable, so it has to be released below, whether or
  // not a text came out of it.
  if (av_buffersink_get_ch_layout(sink, &layout) == 0)
    if (std::string text = ChannelLayoutText(&layout); !text.empty()) format.channel_layout = std::move(text);
  av_channel_layout_uninit(&layout);
  return format;
}

NvVideoFormat VideoFormatFromBufferSink(const AVFilterContext* sink) {
  NvVideoFormat format;
  if (!sink || av_buffersink_get_type(sink) != AVMEDIA_TYPE_VIDEO) return format;
  const std::string name = PixFmtName(av_buffersink_get_format(sink));
  if (name.empty()) return format;
  format.pixel_format = name;
  format.width = av_buffersink_get_w(sink);
  format.height = av_buffersink_get_h(sink);
  // An unknown rate given as 0/1 fails on the numerator and one given as 1/0 on the denominator,
  // so neither is stored.
  if (const AVRational rate = av_buffersink_get_frame_rate(sink); rate.num != 0 && rate.den > 0)
    format.frame_rate = RationalOf(rate);
  format.picture_aspect_ratio =
      DisplayAspectOf(format.width, format.height, av_buffersink_get_sample_aspect_ratio(sink));
  // No device is passed, as a frames context refers to its own. A sink of software frames has
  // none, and hw stays unset.
  VideoFormatSetHwFrames(&format, av_buffersink_get_hw_frames_ctx(sink), nullptr);
  return format;
}

NvFormat FormatFromBufferSink(const AVFilterContext* sink) {
  NvFormat format;
  if (!sink) return format;
  switch (av_buffersink_get_type(sink)) {
    case AVMEDIA_TYPE_AUDIO: {
      const NvAudioFormat audio = AudioFormatFromBufferSink(sink);
      return format.AudioSet(&audio);
    }
    case AVMEDIA_TYPE_VIDEO: {
      const NvVideoFormat video = VideoFormatFromBufferSink(sink);
      return format.VideoSet(&video);
    }
    // A sink knows no codec, so the subtitle format stays at its defaults.
    case AVMEDIA_TYPE_SUBTITLE: return format.SubtitleSet(NvSubtitleFormat{});
    default: return format;
  }
}

// A frame does not tell which codec it came from, so the codec part stays unset.
NvAudioFormat AudioFormatFromFrame(const AVFrame* frame) {
  NvAudioFormat format;
  if (FrameMediaType(frame) != NvObjectType::Audio) return format;
  const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format));
  if (!name || !*name) return format;
  format.sample_format = name;
  format.channels = frame->ch_layout.nb_channels;
  format.sample_rate = frame->sample_rate;
  if (std::string text = ChannelLayoutText(&frame->ch_layout); !text.empty()) format.channel_layout = std::move(text);
  return format;
}

NvVideoFormat VideoFormatFromFrame(const AVFrame* frame, std::optional<AVRational> rate) {
  NvVideoFormat format;
  if (FrameMediaType(frame) != NvObjectType::Video) return format;
  const std::string name = PixFmtName(frame->format);
  if (name.empty()) return format;
  format.pixel_format = name;
  format.width = frame->width;
  format.height = frame->height;
  // A frame has only an interlaced and a top-field-first flag, so the orders in which coding and
  // display differ cannot come out of this.
  if (!compat::FrameInterlaced(frame))
    format.field_order = eNvFieldsOrder::Progressive;
  else
    format.field_order = compat::FrameTopFieldFirst(frame) ? eNvFieldsOrder::TopFirst : eNvFieldsOrder::BottomFirst;
  if (rate && BothPositive(*rate)) format.frame_rate = RationalOf(*rate);
  format.picture_aspect_ratio = DisplayAspectOf(frame->width, frame->height, frame->sample_aspect_ratio);
  ColorFieldsSet(format, {frame->color_range, frame->color_primaries, frame->color_trc, frame->colorspace,
                          frame->chroma_location});
  // For a hardware frame this replaces the pixel format set above with that of the underlying
  // software frames.
  VideoFormatSetHwFrames(&format, frame->hw_frames_ctx, nullptr);
  return format;
}

NvFormat FormatFromFrame(const AVFrame* frame, std::optional<AVRational> rate) {
  NvFormat format;
  switch (FrameMediaType(frame)) {
    case NvObjectType::Audio: {
      const NvAudioFormat audio = AudioFormatFromFrame(frame);
      return format.AudioSet(&audio);
    }
    case NvObjectType::Video: {
      const NvVideoFormat video = VideoFormatFromFrame(frame, rate);
      return format.VideoSet(&video);
    }
    // Frames that are neither audio nor video, a null one included if it is classed so, give an
    // empty format.
    default: return format;
  }
}

// Returns whether the format was changed. Frames take precedence over a device, and with neither
// of them the hardware part is removed.
bool VideoFormatSetHwFrames(NvVideoFormat* format, const AVBufferRef* frames, const AVBufferRef* device) {
  if (!format) return false;
  if (frames) {
    const auto* context = reinterpret_cast<const AVHWFramesContext*>(frames->data);
    // The same frames context as before means no change, so no new holder is made.
    if (format->hw && format->hw->frames && format->hw->frames->FramesContext() == context) return false;
    auto held = av_lib::HWFramesContext::Make(const_cast<AVBufferRef*>(frames));
    // For CUDA frames that hold NV12, pixel_format becomes "nv12", while "cuda" goes into the
    // hardware info below.
    if (const std::string software = PixFmtName(context->sw_format); !software.empty()) format->pixel_format = software;
    const auto* deviceContext = context->device_ctx;
    format->hw = NvVideoHwInfo{deviceContext ? static_cast<int32_t>(deviceContext->type) : 0,
                               PixFmtName(context->format), std::move(held)};
    return true;
  }
  // A device alone tells only its type, so the pixel format is kept. Going from known frames to a
  // bare device counts as a change even when the type is the same.
  if (device) {
    const int32_t type = reinterpret_cast<const AVHWDeviceContext*>(device->data)->type;
    if (format->hw && format->hw->device_type == type && !format->hw->frames) return false;
    format->hw = NvVideoHwInfo{type, {}, {}};
    return true;
  }
  if (!format->hw) return false;
  format->hw.reset();
  return true;
}

AVCodecParamsPtr CodecParamsFromFormat(const NvFormat& format) {
  // The first part that has a codec supplies it, in the order video, audio, subtitle.
  const NvCodecInfo* codec = nullptr;
  if (format.video && format.video->codec)
    codec = &*format.video->codec;
  else if (format.audio && format.audio->codec)
    codec = &*format.audio->codec;
  else if (format.subtitle && format.subtitle->codec)
    codec = &*format.subtitle->codec;
  if (!codec) return {};
  AVCodecParamsPtr params = CodecParamsAlloc();
  if (!params) return {};
  params->codec_id = CodecIdByName(codec->name);
  // A codec name that FFmpeg does not know makes the whole conversion fail with null.
  if (params->codec_id == AV_CODEC_ID_NONE) return {};
  params->profile = codec->profile;
  params->level = codec->level;
  params->bit_rate = codec->bit_rate.value_or(0);
  // The comparisons below are for exactly one part. A format with several parts matches none of
  // them, and only the codec-wide fields are filled.
  const NvObjectType parts = format.MediaTypes();
  if (parts == NvObjectType::Audio) {
    if (!AudioPartToParams(*params, *format.audio)) return {};
  } else if (parts == NvObjectType::Video) {
    // FFmpeg 5.1's parameters carry no frame rate: the stream keeps it.
    VideoPartToParams(*params, *format.video);
  } else if (parts == NvObjectType::Subtitle) {
    params->codec_type = AVMEDIA_TYPE_SUBTITLE;
  }
  if (codec->extradata && !codec->extradata->empty()) {
    const size_t size = codec->extradata->size();
    // The parameters free their extradata with av_free, so it has to come from FFmpeg's allocator.
    // Its readers may run past the end, hence the zeroed padding: 20 bytes take 84, while
    // extradata_size stays 20.
    params->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (params->extradata) {
      std::memcpy(params->extradata, codec->extradata->data(), size);
      params->extradata_size = static_cast<int>(size);
    }
  }
  if (codec->audio) AudioParamsSet(*params, *codec->audio);
  return params;
}

// Start and length are in ticks of the stream's own time base and are not rescaled.
NvStreamInfo StreamInfoFromStream(const AVStream* stream) {
  NvStreamInfo info;
  if (!stream) return info;
  if (stream->index >= 0) info.idx = static_cast<uint32_t>(stream->index);
  if (stream->id >= 1) info.pid = static_cast<uint32_t>(stream->id);
  // A start of 0 is a real value and is kept, whereas a duration or frame count of 0 means unknown
  // and stays unset.
  if (stream->start_time != AV_NOPTS_VALUE) info.start = stream->start_time;
  if (stream->duration != 0 && stream->duration != AV_NOPTS_VALUE) info.len = stream->duration;
  if (stream->nb_frames != 0) info.frames = stream->nb_frames;
  if (stream->time_base.num >= 1 && stream->time_base.den >= 1)
    info.base = nvutils::Rational{stream->time_base.num, stream->time_base.den};
  return info;
}

NvProgram ProgramFromAVProgram(const AVProgram* program) {
  NvProgram out;
  // These three are set to 0 even for a null program.
  out.pmt_pid = out.pcr_pid = out.pmt_version = 0;
  if (!program) return out;
  // Negative values become 0; a plain cast would turn -1 into 4294967295.
  auto clamp = [](int value) { return static_cast<uint32_t>(std::max(value, 0)); };
  out.program_num = clamp(program->program_num);
  out.id = clamp(program->id);
  out.flags = clamp(program->flags);
  out.pmt_pid = clamp(program->pmt_pid);
  out.pcr_pid = clamp(program->pcr_pid);
  out.pmt_version = clamp(program->pmt_version);
  out.meta = NodeFromDictionary(program->metadata);
  return out;
}

std::vector<int32_t> ProgramStreamIndexes(const AVFormatContext* context, int number) {
  std::vector<int32_t> indexes;
  if (!context) return indexes;
  for (unsigned i = 0; i < context->nb_programs; ++i) {
    const AVProgram* program = context->programs[i];
    // The number may be either the program's id or its program number.
    if (program->id != number && program->program_num != number) continue;
    for (unsigned s = 0; s < program->nb_stream_indexes; ++s)
      indexes.push_back(static_cast<int32_t>(program->stream_index[s]));
    // Only the first matching program counts, even if a later one matches too.
    break;
  }
  return indexes;
}

// FFmpeg's guess comes first; the stream's own two rates are compared only when that guess is not
// positive. The result may still be unusable, such as 0/0, so callers have to check it.
AVRational StreamFrameRate(const AVStream* stream) {
  if (!stream) return {0, 0};
  const AVRational guess = av_guess_frame_rate(nullptr, const_cast<AVStream*>(stream), nullptr);
  if (BothPositive(guess)) return guess;
  auto value = [](AVRational r) { return r.num < 1 || r.den < 1 ? 0.0 : av_q2d(r); };
  const double r = value(stream->r_frame_rate);
  const double a = value(stream->avg_frame_rate);
  // Both zero cases leave before the division by r below.
  if (r == 0) return stream->avg_frame_rate;
  if (a == 0) return stream->r_frame_rate;
  // When r_frame_rate is about twice the average it is taken as a field rate and halved through
  // the denominator: 50/1 with an average of 25 gives 50/2. With 60 and 24 the term is 48/60 - 1 =
  // -0.2, beyond the 0.1 limit, so the average is used.
  if (std::fabs(2 * a / r - 1) < 0.1) return {stream->r_frame_rate.num, stream->r_frame_rate.den * 2};
  return stream->avg_frame_rate;
}

}  // namespace nvkit::av_lib

namespace nvkit::NvRational {

AVRational ToAVRational(const std::optional<nvutils::Rational>& rational, bool inverse, AVRational fallback) {
  if (!rational || (rational->num < 0 && rational->den < 0)) return fallback;
  // Inverting turns a frame rate into a time base: 25/1 becomes 1/25. The fraction is not reduced.
  return inverse ? AVRational{rational->den, rational->num} : AVRational{rational->num, rational->den};
}

AVRational OrTimeBase(const std::optional<nvutils::Rational>& rational) {
  if (rational && rational->den != 0 && rational->num != 0) return {rational->num, rational->den};
  // The fallback is a tick of 100 ns, so one second is 10000000 ticks.
  return {1, 10000000};
}

}  // namespace nvkit::NvRational
