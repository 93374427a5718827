/*
 * Works out what a filter graph's sink may deliver and describes the pictures or samples its
 * source takes in. For a sink, Build settles the lists, the variant carries them and CreateSink
 * writes them as options on a new filter; this has to come before the graph is configured, because
 * FFmpeg reads them while it negotiates formats. An empty list means "no constraint" throughout,
 * so clearing one is how a conversion is avoided. For a source, argument text creates the filter
 * and a parameters record then completes it. Nothing is kept between calls, and a filter made by a
 * call that later fails stays with its graph.
 */
#include "src/av_filters/av_filters_dest.h"

#include <algorithm>

#include "nvkit/media/HWFrames.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "src/av_wrappers/av_options.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace nvkit::av_lib {

namespace {

constexpr char kSource[] = "av_filters/av_filters_dest";
// Ticks of 100 ns, used as the source's time base in the argument text when a video format has no
// usable frame rate.
constexpr AVRational kNoRateTimeBase{1, 10000000};

template <class T>
bool Holds(const std::vector<T>& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Entries of `list` that `other` holds, in `list`'s order.
template <class T>
std::vector<T> Intersect(const std::vector<T>& list, const std::vector<T>& other) {
  std::vector<T> kept;
  for (const T& entry : list)
    if (Holds(other, entry)) kept.push_back(entry);
  return kept;
}

// The audio rule: the list's entries the limits hold, in the list's order; the limits when none is.
template <class T>
std::vector<T> NarrowKeepingOrder(std::vector<T> list, const std::vector<T>* limits) {
  // Without limits the list stands as it is. With them, the result is never empty: an empty list
  // shares nothing with the limits, so the limits come back whole.
  if (!limits || limits->empty()) return list;
  // With limits {44100, 48000}, a list {96000, 48000} gives {48000}, while {96000} has no common
  // entry and gives {44100, 48000}.
  std::vector<T> kept = Intersect(list, *limits);
  return kept.empty() ? *limits : kept;
}

// Empties the whole list, not just the matching entry, because an empty list leaves the sink
// unconstrained. With {44100, 48000} and an input at 48000 the list is cleared and the input
// passes unchanged; with an input at 32000 both rates stay and FFmpeg has to convert to one of
// them.
template <class T>
void DropWhenHeld(std::vector<T>& list, const T& value) {
  if (Holds(list, value)) list.clear();
}

// The range constructor converts entry by entry, which lets lists of FFmpeg enums share the 32-bit
// form that the sink options take.
template <class T>
std::vector<int32_t> Ints(const std::vector<T>& values) {
  return std::vector<int32_t>(values.begin(), values.end());
}

// av_opt_set_bin of a list of 32-bit values; false when FFmpeg refuses (logged with the line's form).
bool ListSet(AVFilterContext* sink, const char* key, const std::vector<int32_t>& list, const char* function,
             const char* failure) {
  // Nothing to set counts as success, so callers can pass each list without checking it; the
  // option then keeps its default.
  if (list.empty()) return true;
  // The size is in bytes, so three entries are passed as 12. The search flag is needed because
  // these options belong to the sink's private context, a child of the filter context given here.
  const int result = av_opt_set_bin(sink, key, reinterpret_cast<const uint8_t*>(list.data()),
                                    static_cast<int>(list.size() * sizeof(int32_t)), AV_OPT_SEARCH_CHILDREN);
  if (result >= 0) return true;
  // The failure text is a format string and must take exactly these values in this order: the list
  // as text, the result code, FFmpeg's last log line.
  LoggerLibrary::Instance().Trace(2, __LINE__, kSource, function, failure, ConstraintList_ToText(list, ",").c_str(),
                                  result, avlog_last_line(30000).c_str());
  return false;
}

// Creates the sink without arguments; constraints are added afterwards as options. The graph owns
// the returned filter, so callers must not free it.
AVFilterContext* SinkCreate(AVFilterGraph* graph, const char* type, const std::string& name, const char* function) {
  AVFilterContext* sink = nullptr;
  const int result = avfilter_graph_create_filter(&sink, avfilter_get_by_name(type), name.c_str(), nullptr, nullptr, graph);
  if (result >= 0) return sink;
  LoggerLibrary::Instance().Trace(2, __LINE__, kSource, function, "avfilter_graph_create_filter(buffersink) FAILED res=%d (%s)",
                                  result, avlog_last_line(30000).c_str());
  return nullptr;
}

}  // namespace

// Stops at the first option FFmpeg refuses. The null result then does not mean the graph is
// unchanged: the sink is already in it and goes away when the graph is freed.
AVFilterContext* AVFilterDest_Audio::CreateSink(AVFilterGraph* graph, const std::string& name) const {
  constexpr char kFunction[] = "nvkit::av_lib::AVFilterDest_Audio::CreateSink";
  AvBaseEnsure();
  AVFilterContext* sink = SinkCreate(graph, "abuffersink", name, kFunction);
  if (!sink) return nullptr;
  if (!ListSet(sink, "sample_fmts", sample_fmts, kFunction, "av_opt_set_bin(sample_fmts:%s) FAILED res=%d (%s)"))
    return nullptr;
  if (!ListSet(sink, "sample_rates", sample_rates, kFunction, "av_opt_set_bin(sample_rates:%s) FAILED res=%d (%s)"))
    return nullptr;
  // Unlike the formats and rates, layouts go in as one string. Empty names are left out, so
  // {"stereo", "", "5.1"} becomes "stereo|5.1", and a list of nothing but empty names leaves the
  // option unset.
  const std::string layouts = StringList_Join(ch_layouts, "|", true);
  if (!layouts.empty()) {
    if (const int result = av_opt_set(sink, "ch_layouts", layouts.c_str(), AV_OPT_SEARCH_CHILDREN); result < 0) {
      LoggerLibrary::Instance().Trace(2, __LINE__, kSource, kFunction, "av_opt_set_bin(ch_layouts:%s) FAILED res=%d (%s)",
                                      layouts.c_str(), result, avlog_last_line(30000).c_str());
      return nullptr;
    }
  }
  return sink;
}

// Back to the state without constraints, in which CreateSink sets no option.
void AVFilterDest_Audio::Clear() {
  sample_fmts.clear();
  sample_rates.clear();
  ch_layouts.clear();
}

// Settles format, rate and layout independently, so a target that names just a rate still lets the
// node and the limits decide the other two. A target value is taken as it is, without comparing it
// with the limits; the video version does narrow target values.
AVFilterDest_Audio AVFilterDest_Audio::Build(const std::shared_ptr<const INode>& props,
                                             const AVFilterDest_Audio* limits, const NvAudioFormat* input,
                                             const NvAudioFormat* target) {
  AVFilterDest_Audio dest;
  // A format name FFmpeg does not know gives AV_SAMPLE_FMT_NONE, the same as no target, and the
  // choice falls back to the node's list.
  const int targetFormat = target ? av_get_sample_fmt(target->sample_format.c_str()) : AV_SAMPLE_FMT_NONE;
  if (targetFormat != AV_SAMPLE_FMT_NONE)
    dest.sample_fmts = {targetFormat};
  else
    dest.sample_fmts = NarrowKeepingOrder(Ints(SampleFormatsFromNode(props, "av_sample_formats")),
                                          limits ? &limits->sample_fmts : nullptr);
  if (target && target->sample_rate > 0)
    dest.sample_rates = {target->sample_rate};
  else
    dest.sample_rates = NarrowKeepingOrder(Ints(PositiveIntsFromNode(props, "av_sample_rates")),
                                           limits ? &limits->sample_rates : nullptr);
  const std::string targetLayout = target ? AudioLayoutText(target) : std::string();
  if (!targetLayout.empty())
    dest.ch_layouts = {targetLayout};
  else
    dest.ch_layouts = NarrowKeepingOrder(StringsFromNode(props, "av_channel_layouts"),
                                         limits ? &limits->ch_layouts : nullptr);
  // This has to come last, since it judges the final lists. It covers target values too: a target
  // of 48000 with an input of 48000 ends as no constraint, and no resampling is asked for.
  if (input) {
    DropWhenHeld(dest.sample_fmts, AudioFormatSampleFmt(input));
    DropWhenHeld(dest.sample_rates, input->sample_rate);
    DropWhenHeld(dest.ch_layouts, AudioLayoutText(input));
  }
  return dest;
}

// The name argument is ignored, so code that looks the sink up in the graph has to use "out".
AVFilterContext* AVFilterDest_Video::CreateSink(AVFilterGraph* graph, const std::string&) const {
  constexpr char kFunction[] = "nvkit::av_lib::AVFilterDest_Video::CreateSink";
  AvBaseEnsure();
  AVFilterContext* sink = SinkCreate(graph, "buffersink", "out", kFunction);
  if (!sink) return nullptr;
  if (!ListSet(sink, "pix_fmts", pix_fmts, kFunction, "av_opt_set_bin(pix_fmts:%s) FAILED res=%d (%s)")) return nullptr;
  // Colour lists depend on what the FFmpeg build offers. Where buffersink lacks the options they
  // are logged and left out, and the sink is still returned; where it has them, a refusal fails
  // the call like one for pix_fmts.
  if (!color_spaces.empty() || !color_ranges.empty()) {
    if (!compat::kBufferSinkColorLists) {
      LoggerLibrary::Instance().Trace(6, __LINE__, kSource, kFunction,
                                      "buffersink has no color_spaces/color_ranges: (%s)/(%s) not set",
                                      ConstraintList_ToText(color_spaces, ",").c_str(),
                                      ConstraintList_ToText(color_ranges, ",").c_str());
    } else if (!ListSet(sink, "color_spaces", color_spaces, kFunction,
                        "av_opt_set_bin(color_spaces:%s) FAILED res=%d (%s)") ||
               !ListSet(sink, "color_ranges", color_ranges, kFunction,
                        "av_opt_set_bin(color_ranges:%s) FAILED res=%d (%s)")) {
      return nullptr;
    }
  }
  return sink;
}

// Starts from the target, or for pixel formats from the node when the target names none that
// FFmpeg knows. The limits come next and the input's own values last. The node supplies no colour
// lists, so those come from the target or the limits.
AVFilterDest_Video AVFilterDest_Video::Build(const std::shared_ptr<const INode>& props,
                                             const AVFilterDest_Video* limits, const NvVideoFormat* input,
                                             const NvVideoFormat* target) {
  AVFilterDest_Video dest;
  const int targetFormat = target ? av_get_pix_fmt(target->pixel_format.c_str()) : AV_PIX_FMT_NONE;
  if (targetFormat != AV_PIX_FMT_NONE)
    dest.pix_fmts = {targetFormat};
  else
    dest.pix_fmts = Ints(PixelFormatsFromNode(props, "av_pixel_formats"));
  // An unset colour value and an explicit UNSPECIFIED are treated alike: neither puts an entry in
  // the list.
  if (target && target->color_space && *target->color_space != ColorSpace::UNSPECIFIED)
    dest.color_spaces = {static_cast<int32_t>(*target->color_space)};
  if (target && target->color_range && *target->color_range != ColorRange::UNSPECIFIED)
    dest.color_ranges = {static_cast<int32_t>(*target->color_range)};
  // Limits bind the target as well: with limits {yuv420p, nv12}, a target of nv12 gives {nv12},
  // but a target of rgba gives both limits. The checks for empty limits are needed because
  // narrowing by an empty list returns that empty list and would wipe out what was chosen above.
  if (limits) {
    if (!limits->pix_fmts.empty()) dest.pix_fmts = ConstraintList_Narrow(limits->pix_fmts, dest.pix_fmts);
    if (!limits->color_spaces.empty()) dest.color_spaces = ConstraintList_Narrow(limits->color_spaces, dest.color_spaces);
    if (!limits->color_ranges.empty()) dest.color_ranges = ConstraintList_Narrow(limits->color_ranges, dest.color_ranges);
  }
  // A colour property the input does not state cannot be compared, so its list stays and remains a
  // constraint.
  if (input) {
    DropWhenHeld(dest.pix_fmts, static_cast<int32_t>(VideoFormatPixFmt(input)));
    if (input->color_space) DropWhenHeld(dest.color_spaces, static_cast<int32_t>(*input->color_space));
    if (input->color_range) DropWhenHeld(dest.color_ranges, static_cast<int32_t>(*input->color_range));
  }
  return dest;
}

// The cases are positions in the AVFilterDest variant, with 0 for no constraints. Reordering or
// inserting alternatives there means changing these numbers too.
AVMediaType AVFilterDest_MediaType(const AVFilterDest& dest) {
  switch (dest.index()) {
    case 1: return AVMEDIA_TYPE_AUDIO;
    case 2: return AVMEDIA_TYPE_VIDEO;
    default: return AVMEDIA_TYPE_UNKNOWN;
  }
}

// Null has two meanings here: the variant holds no constraints, which logs nothing, or FFmpeg
// refused, which has been logged.
AVFilterContext* AVFilterDest_CreateSink(const AVFilterDest& dest, AVFilterGraph* graph, const std::string& name) {
  if (const auto* audio = std::get_if<AVFilterDest_Audio>(&dest)) return audio->CreateSink(graph, name);
  if (const auto* video = std::get_if<AVFilterDest_Video>(&dest)) return video->CreateSink(graph, name);
  return nullptr;
}

void BufferSrcParamsDeleter::operator()(AVBufferSrcParameters* params) const noexcept {
  if (!params) return;
  // av_free releases just the record's memory, so the frames context reference has to be dropped
  // first or it would leak. A record without one is fine, as av_buffer_unref accepts a null
  // reference.
  av_buffer_unref(&params->hw_frames_ctx);
  av_free(params);
}

namespace {

AVRational SampleAspectOf(const NvVideoFormat& video) {
  const nvutils::Rational aspect = NvVideoFormat::SampleAspect(&video);
  return {aspect.num, aspect.den};
}

// Both parts must be positive because callers turn the fraction over to get a time base; a zero
// numerator would become a zero denominator.
bool HasRate(const NvVideoFormat& video) {
  return video.frame_rate && video.frame_rate->num > 0 && video.frame_rate->den > 0;
}

// One tick is one sample: at 48000 Hz the text begins "time_base=1/48000:sample_rate=48000", and
// the returned time base is the same 1/48000.
BufferSrcArgs AudioArgs(const NvAudioFormat& audio) {
  const char* sampleFormat = av_get_sample_fmt_name(static_cast<AVSampleFormat>(AudioFormatSampleFmt(&audio)));
  return {nvutils::str_format("time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s", audio.sample_rate,
                              audio.sample_rate, sampleFormat ? sampleFormat : "", AudioLayoutText(&audio)),
          {1, audio.sample_rate}};
}

BufferSrcArgs VideoArgs(const NvVideoFormat& video) {
  // With a rate, one tick lasts one frame: 30000/1001 frames per second gives a time base of
  // 1001/30000.
  const AVRational timeBase = HasRate(video) ? AVRational{video.frame_rate->den, video.frame_rate->num} : kNoRateTimeBase;
  const AVRational aspect = SampleAspectOf(video);
  std::string text = nvutils::str_format("video_size=%dx%d:pix_fmt=%d:pixel_aspect=%d/%d:time_base=%d/%d", video.width,
                                         video.height, VideoFormatPixFmt(&video), aspect.num, aspect.den, timeBase.num,
                                         timeBase.den);
  // -1 tells the helper that the format does not state the colour space or range.
  text += compat::BufferSrcColorArgs(video.color_space ? static_cast<int>(*video.color_space) : -1,
                                     video.color_range ? static_cast<int>(*video.color_range) : -1);
  // The rate is added just when it is known, so the filter is not told a made-up one.
  if (HasRate(video)) text += nvutils::str_format(":frame_rate=%d/%d", video.frame_rate->num, video.frame_rate->den);
  return {std::move(text), timeBase};
}

// Points the record at the format's frames context, or at a new one for its device.
void ParamsHwFramesSet(AVBufferSrcParameters* params, const NvVideoFormat& video) {
  // Frames the format already belongs to are preferred; a new context is made just when it has
  // none. If neither gives a reference, the record keeps its plain pixel format and no frames
  // context.
  std::shared_ptr<HWFramesContext> frames = HwFramesOfFormat(&video);
  if (!frames) {
    auto made = HwFramesForFormat(video);
    if (made) frames = made.Value();
  }
  if (!frames || !frames->Ref()) return;
  // For hardware frames the record must carry the context's own pixel format, so this replaces the
  // one set from the format earlier.
  params->format = reinterpret_cast<const AVHWFramesContext*>(frames->Ref()->data)->format;
  // The record takes a reference of its own, which BufferSrcParamsDeleter gives back, so it does
  // not depend on how long the shared context lives.
  params->hw_frames_ctx = av_buffer_ref(frames->Ref());
}

}  // namespace

BufferSrcArgs BufferSrcArgs_FromFormat(const NvFormat& format) {
  if (NvAudioFormat::IsValid(format.AudioConst())) return AudioArgs(*format.AudioConst());
  if (NvVideoFormat::IsValid(format.VideoConst())) return VideoArgs(*format.VideoConst());
  return {};
}

AVBufferSrcParamsPtr BufferSrcParameters_FromFormat(const NvFormat& format) {
  const NvAudioFormat* audio = NvAudioFormat::IsValid(format.AudioConst()) ? format.AudioConst() : nullptr;
  const NvVideoFormat* video = NvVideoFormat::IsValid(format.VideoConst()) ? format.VideoConst() : nullptr;
  if (!audio && !video) return {};
  AVBufferSrcParamsPtr params(av_buffersrc_parameters_alloc());
  if (!params) return {};
  if (audio) {
    params->format = AudioFormatSampleFmt(audio);
    params->sample_rate = audio->sample_rate;
    params->time_base = {1, audio->sample_rate};
    AudioFormatChannelLayout(*audio, &params->ch_layout);
    return params;
  }
  params->format = VideoFormatPixFmt(video);
  params->width = video->width;
  params->height = video->height;
  params->frame_rate = HasRate(*video) ? AVRational{video->frame_rate->num, video->frame_rate->den} : AVRational{25, 1};
  params->time_base = {params->frame_rate.den, params->frame_rate.num};
  params->sample_aspect_ratio = SampleAspectOf(*video);
  compat::BufferSrcParamsColorSet(params.get(), video->color_space ? static_cast<int>(*video->color_space) : -1,
                                  video->color_range ? static_cast<int>(*video->color_range) : -1);
  if (video->hw) ParamsHwFramesSet(params.get(), *video);
  return params;
}

AVFilterEndpoint AVBufferSrc_Create(AVFilterGraph* graph, const std::string& name, const NvFormat& format) {
  constexpr char kFunction[] = "nvkit::av_lib::AVBufferSrc_Create";
  AvBaseEnsure();
  const BufferSrcArgs args = BufferSrcArgs_FromFormat(format);
  const char* type = format.MediaTypes() == NvObjectType::Audio ? "abuffer" : "buffer";
  const LoggerLibrary& log = LoggerLibrary::Instance();
  AVFilterContext* source = nullptr;
  // The filter is created from text first because the text has no way to carry a hardware frames
  // context; the parameters record below adds it.
  int result = avfilter_graph_create_filter(&source, avfilter_get_by_name(type), name.c_str(), args.text.c_str(),
                                            nullptr, graph);
  if (result < 0) {
    log.Trace(2, __LINE__, kSource, kFunction, "avfilter_graph_create_filter(%s, %s) FAILED res=%d (%s)", type,
              args.text.c_str(), result, avlog_last_line(30000).c_str());
    return {};
  }
  AVBufferSrcParamsPtr params = BufferSrcParameters_FromFormat(format);
  // A missing record is turned into an FFmpeg error code so that it takes the same logged failure
  // path as a refused one.
  result = params ? av_buffersrc_parameters_set(source, params.get()) : AVERROR(EINVAL);
  if (result < 0) {
    log.Trace(2, __LINE__, kSource, kFunction, "av_buffersrc_parameters_set(%s, %s) FAILED res=%d (%s)", type,
              NvFormat::ToText(&format).c_str(), result, avlog_last_line(30000).c_str());
    return {};
  }
  return {source, args.time_base};
}

std::vector<int32_t> ConstraintList_Intersect(const std::vector<int32_t>& list, const std::vector<int32_t>* other) {
  return other ? Intersect(list, *other) : std::vector<int32_t>();
}

std::vector<int32_t> ConstraintList_Narrow(const std::vector<int32_t>& limits, const std::vector<int32_t>& list) {
  if (list.empty()) return limits;
  // The limits go first because the first list sets the order of the result: limits {1, 2, 3} with
  // list {3, 2, 9} give {2, 3}, not {3, 2}.
  std::vector<int32_t> kept = ConstraintList_Intersect(limits, &list);
  return kept.empty() ? limits : kept;
}

std::string ConstraintList_ToText(const std::vector<int32_t>& list, const char* separator) {
  std::string text;
  for (size_t i = 0; i < list.size(); ++i) text += (i ? separator : "") + std::to_string(list[i]);
  return text;
}

std::string StringList_Join(const std::vector<std::string>& list, const char* separator, bool skipEmpty) {
  std::string text;
  // A flag rather than the index decides on the separator, since leading entries may be skipped:
  // {"", "a"} gives "a" with skipEmpty and, with "|", "|a" without it.
  bool first = true;
  for (const std::string& entry : list) {
    if (skipEmpty && entry.empty()) continue;
    text += (first ? "" : separator) + entry;
    first = false;
  }
  return text;
}

}  // namespace nvkit::av_lib
