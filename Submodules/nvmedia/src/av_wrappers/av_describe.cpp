/*
 * Turns FFmpeg's descriptions of options, codec parameters, streams, programs, containers and
 * dictionaries into node trees of named values. The larger writers build on the smaller ones: a
 * container writes its streams, a stream its codec parameters, and metadata goes through the
 * dictionary writer. A program's entry is computed from the stream nodes already in the tree, so
 * streams have to be written before programs. Writers for FFmpeg structures fill the node they are
 * given or create one, and hand the node back unchanged when the source is null. Values FFmpeg
 * leaves unknown are mostly skipped rather than removed, so on a reused node an older value can
 * remain.
 */
#include "src/av_wrappers/av_describe.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "nvkit/base/Enums.h"
#include "nvkit/node/Node.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Utils.h"
#include "src/av_wrappers/av_base.h"
#include "src/av_wrappers/av_codecs.h"
#include "src/av_wrappers/av_compat.h"
#include "src/av_wrappers/av_options.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace nvkit::av_lib {
namespace {

// Node kinds as the node factory and child helpers take them: a map holds entries by name, an
// array by position.
constexpr int kMapKind = 1;
constexpr int kArrayKind = 2;

// The option types FFmpeg numbers below this may have a name.
constexpr int kNamedOptionTypes = 20;

// The names of the option flag bits, in the order they are written.
constexpr std::pair<int, std::string_view> kOptionFlagNames[] = {
    {AV_OPT_FLAG_ENCODING_PARAM, "ENCODING"}, {AV_OPT_FLAG_DECODING_PARAM, "DECODING"},
    {AV_OPT_FLAG_FILTERING_PARAM, "FILTERING"}, {AV_OPT_FLAG_VIDEO_PARAM, "VIDEO"},
    {AV_OPT_FLAG_AUDIO_PARAM, "AUDIO"},       {AV_OPT_FLAG_SUBTITLE_PARAM, "SUBTITLE"},
    {AV_OPT_FLAG_EXPORT, "EXPORT"},           {AV_OPT_FLAG_READONLY, "READONLY"},
    {AV_OPT_FLAG_BSF_PARAM, "BSF"},           {AV_OPT_FLAG_RUNTIME_PARAM, "RUNTIME"},
    {AV_OPT_FLAG_DEPRECATED, "DEPRECATED"},   {AV_OPT_FLAG_CHILD_CONSTS, "CHILD_CONSTS"},
};

// The type names by FFmpeg's number, placed through FFmpeg's own constants: the numbers differ
// between FFmpeg versions (5.1 counts FLAGS from 0). A number without a name (5.1's deprecated
// channel-layout type among them) gets the empty text.
const std::array<std::string_view, kNamedOptionTypes>& OptionTypeNames() {
  // Built once, on the first call; initialization of a function-local static is thread-safe, and
  // later calls just read the table.
  static const std::array<std::string_view, kNamedOptionTypes> names = [] {
    constexpr std::pair<AVOptionType, std::string_view> kNames[] = {
        {AV_OPT_TYPE_FLAGS, "FLAGS"},           {AV_OPT_TYPE_INT, "INT"},
        {AV_OPT_TYPE_INT64, "INT64"},           {AV_OPT_TYPE_DOUBLE, "DOUBLE"},
        {AV_OPT_TYPE_FLOAT, "FLOAT"},           {AV_OPT_TYPE_STRING, "STRING"},
        {AV_OPT_TYPE_RATIONAL, "RATIONAL"},     {AV_OPT_TYPE_BINARY, "BINARY"},
        {AV_OPT_TYPE_DICT, "DICT"},             {AV_OPT_TYPE_UINT64, "UINT64"},
        {AV_OPT_TYPE_CONST, "CONST"},           {AV_OPT_TYPE_IMAGE_SIZE, "IMAGE_SIZE"},
        {AV_OPT_TYPE_PIXEL_FMT, "PIXEL_FMT"},   {AV_OPT_TYPE_SAMPLE_FMT, "SAMPLE_FMT"},
        {AV_OPT_TYPE_VIDEO_RATE, "VIDEO_RATE"}, {AV_OPT_TYPE_DURATION, "DURATION"},
        {AV_OPT_TYPE_COLOR, "COLOR"},           {AV_OPT_TYPE_BOOL, "BOOL"},
        {AV_OPT_TYPE_CHLAYOUT, "CHLAYOUT"},
    };
    // Value-initialized, so a number that gets no name below holds an empty view, which
    // OptionTypeToNode takes as "write nothing".
    std::array<std::string_view, kNamedOptionTypes> table{};
    // FFmpeg's constant is the index, so the check keeps a type numbered 20 or higher from being
    // written past the table; such a type stays nameless until kNamedOptionTypes grows.
    for (const auto& [type, name] : kNames)
      if (type >= 0 && type < kNamedOptionTypes) table[type] = name;
    return table;
  }();
  return names;
}

void Set(const std::shared_ptr<INode>& node, std::string_view key, const NvValue& value) {
  node->ValueSet(NvKey(key), value);
}
void SetText(const std::shared_ptr<INode>& node, std::string_view key, std::string_view text) {
  Set(node, key, NvValue::FromString(text));
}
// Zero and negative values leave the key untouched: nothing is written, and on a reused node
// nothing is removed either.
void SetIfPositive(const std::shared_ptr<INode>& node, std::string_view key, int64_t value) {
  if (value > 0) Set(node, key, NvValue(value));
}
// Writes the key even for an unset rational, unlike SetRationalIfComplete, which leaves the key
// alone when the text comes back empty.
void SetRational(const std::shared_ptr<INode>& node, std::string_view key, AVRational rational) {
  SetText(node, key, RationalText(&rational, false));
}
void SetRationalIfComplete(const std::shared_ptr<INode>& node, std::string_view key, AVRational rational) {
  if (std::string text = RationalText(&rational, true); !text.empty()) SetText(node, key, text);
}
// Adds to the values under the key instead of replacing them, so writing the same source twice
// into one node repeats its entries unless the caller removes the key first.
void Append(const std::shared_ptr<INode>& node, std::string_view key, const NvValue& value) {
  NvKeyPath path{NvKey(key)};
  NodeValueAppendAtPath(node, path, value);
}
// Each element is inserted at the last-element index: before the current last one, at the front
// while there are fewer than two, so a, b, c, d read b, c, d, a (as peers read these lists).
void ArrayAdd(const std::shared_ptr<INode>& array, const NvValue& value) {
  array->ValueInsert(NvKey(NvKey::kLast), value);
}

// The text is parsed as a key path, whereas ChildCreate takes its key as one literal name. Callers
// have to be ready for a null result.
std::shared_ptr<INode> MapAt(const std::shared_ptr<INode>& node, std::string text) {
  NvKeyPath path = NvKeyPath::FromText(std::move(text));
  return NodeAtPathCreate(node, path, kMapKind, false);
}
std::shared_ptr<INode> ChildCreate(const std::shared_ptr<INode>& node, std::string_view key, int kind) {
  return NodeChildGetOrCreate(node, NvKey(key), kind, true);
}

// Two steps: FFmpeg's media type becomes the framework's object type, and the reflector gives that
// value's name.
std::string MediaTypeText(AVMediaType type) {
  return NvEnumReflector::ToText(static_cast<NvObjectType>(MediaTypeToObjectType(type, 0)));
}

template <class E>
void SetEnumIfPositive(const std::shared_ptr<INode>& node, std::string_view key, int value) {
  // FFmpeg's number is cast straight to E, so E has to number its values as FFmpeg does. A value
  // of 0 or less writes nothing.
  if (value > 0) SetText(node, key, NvEnumReflector::ToText(static_cast<E>(value)));
}

// ---- options ----

int64_t DefaultBits(const AVOption* option) {
  // The default is a union of integer, double, string pointer and rational. Copying its first
  // eight bytes tests for zero without choosing a member: integer 0, 0.0 and a null string all
  // give 0.
  int64_t bits = 0;
  std::memcpy(&bits, &option->default_val, sizeof(bits));
  return bits;
}

// Null and empty text both become an empty value, so a reader has one case to check for "no
// default".
NvValue TextOrEmpty(const char* text) { return text && *text ? NvValue::FromCString(text) : NvValue(); }

// The named constant goes under its unit's entry: the unit cut before "_type" unless the unit
// itself has an entry.
void ConstantToNode(const AVOption* option, const std::shared_ptr<INode>& target) {
  std::string unit = option->unit;
  // Looks for the unit's own entry before cutting, so the result depends on what was written
  // earlier. A unit "rc_type" goes under "rc" when no "rc_type" entry exists yet, and under
  // "rc_type" when an option of that name was already described.
  if (const size_t at = unit.find("_type"); at != std::string::npos && !target->ValueGet(NvKey(unit)).value.HasValue())
    unit.resize(at);
  const std::shared_ptr<INode> entry = MapAt(target, std::move(unit));
  if (!entry) return;
  // A described flags option keeps "FLAGS", since its constants are bits to combine. Another type
  // is overwritten: an option stored as "INT" turns into "VALUES" as soon as its first constant
  // arrives.
  if (entry->ValueGet(NvKey("option_type")).value.StringView() != "FLAGS") SetText(entry, "option_type", "VALUES");
  // Maps the constant's name to its help text, or to empty text without help; its number is not
  // stored.
  if (const std::shared_ptr<INode> values = ChildCreate(entry, "VALUES", kMapKind))
    values->ValueInsert(NvKey(std::string_view(option->name)), NvValue::FromString(option->help ? option->help : ""));
}

// "option_type" by the type's name, kept "VALUES" when constants came first ("FLAG_VALUES" for flags).
void OptionTypeToNode(const AVOption* option, const std::shared_ptr<INode>& target) {
  const int type = option->type;
  // The range check has to come before the table is indexed. A nameless type leaves "option_type"
  // as it was.
  if (type < 0 || type >= kNamedOptionTypes || OptionTypeNames()[type].empty()) return;
  // Read before anything is written, because "VALUES" is the mark that constants got here first
  // and must not be replaced by a plain type name.
  const bool listed = target->ValueGet(NvKey("option_type")).value.StringView() == "VALUES";
  if (!listed) SetText(target, "option_type", OptionTypeNames()[type]);
  else if (type == AV_OPT_TYPE_FLAGS) SetText(target, "option_type", "FLAG_VALUES");
}

// The types whose minimum and maximum are plain number limits. FFmpeg can answer a range query for
// strings and image sizes too, where the pair does not mean that.
bool HasNumericRanges(int type) {
  switch (type) {
    case AV_OPT_TYPE_INT:
    case AV_OPT_TYPE_INT64:
    case AV_OPT_TYPE_DOUBLE:
    case AV_OPT_TYPE_FLOAT:
    case AV_OPT_TYPE_RATIONAL:
    case AV_OPT_TYPE_UINT64: return true;
    default: return false;
  }
}

void OptionRangesToNode(const AVOption* option, const void* object, const std::shared_ptr<INode>& target) {
  // Removed and recreated so that a second description does not add to the first one's pairs. The
  // array is created before the type is checked, so a type without numeric ranges ends with an
  // empty "ranges".
  target->ValueRemove(NvKey("ranges"));
  const std::shared_ptr<INode> ranges = ChildCreate(target, "ranges", kArrayKind);
  AVOptionRanges* list = nullptr;
  // The fake-object flag makes FFmpeg look the option up through the class alone, so object may be
  // a pointer to an AVClass pointer instead of a live instance. The cast is needed because the
  // call takes a non-const pointer. A negative result means the query failed.
  const int found = av_opt_query_ranges(&list, const_cast<void*>(object), option->name, AV_OPT_SEARCH_FAKE_OBJ);
  if (found >= 0 && list && ranges && HasNumericRanges(option->type)) {
    for (int i = 0; i < list->nb_ranges; ++i) {
      // Limits are doubles even for integer options: an INT option from 0 to 51 gives the pair
      // 0.0, 51.0.
      std::vector<NvValue> pair = {NvValue(list->range[i]->value_min), NvValue(list->range[i]->value_max)};
      ArrayAdd(ranges, NvValue::FromObject(NodeCreateArray(pair)));
    }
  }
  // The query allocates the list and this function owns it. The call accepts a null list, so it
  // also serves the failed query.
  av_opt_freep_ranges(&list);
}

// ---- formats, streams and programs ----

void CommonParametersToNode(const AVCodecParameters* params, const std::shared_ptr<INode>& node) {
  SetText(node, "codec_type", MediaTypeText(params->codec_type));
  // Id 0 is FFmpeg's "none", which gets neither a number nor a name.
  if (params->codec_id > 0) {
    Set(node, "codec_id", NvValue(static_cast<int64_t>(params->codec_id)));
    SetText(node, "av_codec_name", CodecName(params));
  }
  // The tag is left out when it only repeats the codec id. H.264 in MPEG-TS has tag 0x1B, which is
  // 27, the number of AV_CODEC_ID_H264, so it is skipped; the MP4 tag "avc1" is written as
  // 0x31637661.
  if (params->codec_tag != 0 && params->codec_tag != static_cast<uint32_t>(params->codec_id))
    SetText(node, "codec_tag", nvutils::str_format("0x%04X", params->codec_tag));
  SetIfPositive(node, "bit_rate", params->bit_rate);
  // FFmpeg marks an unknown profile or level with a negative number, which is why neither can be
  // stored unchecked.
  SetIfPositive(node, "profile", params->profile);
  SetIfPositive(node, "level", params->level);
}

void AudioParametersToNode(const AVCodecParameters* params, const std::shared_ptr<INode>& node) {
  // Number 0 is a format too (u8): only "none" (-1) is left out.
  if (const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(params->format)))
    SetText(node, "format", name);
  SetIfPositive(node, "bits_per_coded_sample", params->bits_per_coded_sample);
  SetIfPositive(node, "bits_per_raw_sample", params->bits_per_raw_sample);
  // With no channels the layout is unset, so there is nothing to name and both channel keys stay
  // out.
  if (params->ch_layout.nb_channels > 0) SetText(node, "channel_layout", ChannelLayoutText(&params->ch_layout));
  SetIfPositive(node, "channels", params->ch_layout.nb_channels);
  SetIfPositive(node, "sample_rate", params->sample_rate);
  SetIfPositive(node, "block_align", params->block_align);
  SetIfPositive(node, "frame_size", params->frame_size);
  SetIfPositive(node, "initial_padding", params->initial_padding);
  SetIfPositive(node, "trailing_padding", params->trailing_padding);
}

void VideoParametersToNode(const AVCodecParameters* params, const std::shared_ptr<INode>& node) {
  // Number 0 is a format too (yuv420p): only "none" (-1) is left out.
  if (const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(params->format))) SetText(node, "format", name);
  SetIfPositive(node, "width", params->width);
  SetIfPositive(node, "height", params->height);
  SetRationalIfComplete(node, "sample_aspect_ratio", params->sample_aspect_ratio);
  // The compat accessor answers 0/0 here, as these parameters carry no rate; the stream's rate is
  // written by StreamParametersToNode and StreamToNode.
  SetRationalIfComplete(node, "frame_rate", compat::CodecParamsFrameRate(params));
  SetIfPositive(node, "field_order", params->field_order);
  // The colour properties are stored by name, while field_order above stays FFmpeg's number.
  SetEnumIfPositive<ColorRange>(node, "color_range", params->color_range);
  SetEnumIfPositive<ColorPrimaries>(node, "color_primaries", params->color_primaries);
  SetEnumIfPositive<ColorTransferCharacteristic>(node, "color_trc", params->color_trc);
  SetEnumIfPositive<ColorSpace>(node, "color_space", params->color_space);
  SetEnumIfPositive<ChromaLocation>(node, "chroma_location", params->chroma_location);
  SetIfPositive(node, "video_delay", params->video_delay);
}

void ProgramStreamsToNode(const AVProgram* program, const std::shared_ptr<const INode>& streams,
                          const std::shared_ptr<INode>& node) {
  // Sum of the known stream rates: 4000000 for video, 128000 for audio and a stream without a rate
  // give 4128000.
  uint64_t bitRate = 0;
  for (unsigned i = 0; i < program->nb_stream_indexes; ++i) {
    const unsigned index = program->stream_index[i];
    Append(node, "av_stream_indexes", NvValue(static_cast<uint64_t>(index)));
    // The pid is read back from the stream's node, where StreamToNode leaves it out unless
    // positive. A missing one reads as -1 and is skipped, so "av_stream_pids" can be shorter than
    // "av_stream_indexes" and the two must not be paired by position.
    NvKeyPath pidPath{NvKey(uint64_t{index}), NvKey("av_stream_pid")};
    const int32_t pid = NodeValueGetAtPathConst(streams, pidPath).value.ToInt32(-1);
    if (pid > 0) Append(node, "av_stream_pids", NvValue(static_cast<int64_t>(pid)));
    NvKeyPath ratePath{NvKey(uint64_t{index}), NvKey("av_codec_parameters"), NvKey("bit_rate")};
    // A stream node without a bit rate counts as 0, so the total is a lower bound when some rates
    // are unknown.
    bitRate += NodeValueGetAtPathConst(streams, ratePath).value.ToUint64(0, 0);
  }
  if (bitRate >= 1) Set(node, "bit_rate", NvValue(static_cast<int64_t>(bitRate)));
}

void ContextFormatToNode(const AVFormatContext* context, const std::shared_ptr<INode>& node) {
  const char* name = nullptr;
  const char* description = nullptr;
  const char* mime = nullptr;
  // An input format is looked for first and means demuxing; an output format means muxing. With
  // neither, no format key is written.
  if (context->iformat) {
    SetText(node, "direction", "in");
    name = context->iformat->name, description = context->iformat->long_name, mime = context->iformat->mime_type;
  } else if (context->oformat) {
    SetText(node, "direction", "out");
    name = context->oformat->name, description = context->oformat->long_name, mime = context->oformat->mime_type;
  } else {
    return;
  }
  Set(node, "av_format_name", NvValue::FromCString(name));
  Set(node, "format_desc", NvValue::FromCString(description));
  if (mime && *mime) SetText(node, "mime_type", mime);
}

void ContextStreamsToNode(const AVFormatContext* context, const std::shared_ptr<INode>& node) {
  const std::shared_ptr<INode> streams = ChildCreate(node, "av_streams", kArrayKind);
  if (!streams) return;
  // Drops the entries of an earlier description, which would otherwise remain when the context now
  // has fewer streams.
  streams->ValuesClear();
  // Entry i describes stream i. ProgramStreamsToNode relies on this, because a program names its
  // streams by their index in the context.
  for (unsigned i = 0; i < context->nb_streams; ++i)
    StreamToNode(context->streams[i], NodeChildGetOrCreate(streams, NvKey(uint64_t{i}), kMapKind, true));
}

void ContextProgramsToNode(const AVFormatContext* context, const std::shared_ptr<INode>& node) {
  // Cleared first because ProgramStreamsToNode appends its indexes and pids, which would double on
  // a reused node. A container without programs ends without this key, while "av_streams" is
  // created even for no streams.
  node->ValueRemove(NvKey("av_programs"));
  // Picks up the array that ContextStreamsToNode has just filled; run before it, this would see
  // missing or outdated pids and bit rates.
  const std::shared_ptr<const INode> streams = node->ValueGet(NvKey("av_streams")).value.ToConstNode();
  for (unsigned i = 0; i < context->nb_programs; ++i) {
    NvKeyPath path{NvKey("av_programs"), NvKey(uint64_t{i})};
    ProgramToNode(context->programs[i], streams, NodeAtPathCreate(node, path, kMapKind, true));
  }
}

template <class F, class Name>
std::shared_ptr<INode> FormatNamesToNode(const F* formats, const std::shared_ptr<INode>& node, std::string_view newName,
                                         Name name) {
  if (!formats) return node;
  const std::shared_ptr<INode> target = node ? node : NodeFactoryCreate(kArrayKind, newName);
  // The list must end with -1, as FFmpeg's format lists do; nothing else stops the loop. A format
  // without a name is passed over. Through ArrayAdd, yuv420p, nv12, p010le are stored as nv12,
  // p010le, yuv420p.
  for (const F* format = formats; static_cast<int>(*format) != -1; ++format)
    if (const std::optional<std::string_view> text = name(*format)) ArrayAdd(target, NvValue::FromString(*text));
  // An empty result is returned as null, also when the caller supplied the node, so the return
  // value and not the argument tells whether there are names.
  return target->ValuesEmpty() ? nullptr : target;
}

}  // namespace

NvValue OptionDefaultToValue(const AVOption* option, bool skipZero) {
  // With skipZero, a default whose bits are all zero counts as "none" and gives an empty value;
  // without it, an integer default of 0 is returned as 0.
  if (!option || (skipZero && DefaultBits(option) == 0)) return {};
  const int64_t integer = option->default_val.i64;
  switch (option->type) {
    case AV_OPT_TYPE_FLAGS: return NvValue::FromString(nvutils::str_format("0x%08X", integer));
    case AV_OPT_TYPE_INT:
    case AV_OPT_TYPE_INT64:
    case AV_OPT_TYPE_UINT64:
    case AV_OPT_TYPE_CONST:
    case AV_OPT_TYPE_DURATION: return NvValue(integer);
    case AV_OPT_TYPE_DOUBLE:
    case AV_OPT_TYPE_FLOAT:
    // FFmpeg keeps a rational option's default in the double member, so 0.5 is read as 0.5 and not
    // as numerator and denominator.
    case AV_OPT_TYPE_RATIONAL: return NvValue(option->default_val.dbl);
    case AV_OPT_TYPE_PIXEL_FMT: return TextOrEmpty(av_get_pix_fmt_name(static_cast<AVPixelFormat>(integer)));
    case AV_OPT_TYPE_SAMPLE_FMT: return TextOrEmpty(av_get_sample_fmt_name(static_cast<AVSampleFormat>(integer)));
    // FFmpeg's -1 ("auto") reads as false here, as does 0. Under skipZero the two differ: 0 has
    // already returned an empty value above, -1 gives false.
    case AV_OPT_TYPE_BOOL: return NvValue(integer > 0);
    case AV_OPT_TYPE_STRING:
    case AV_OPT_TYPE_DICT:
    case AV_OPT_TYPE_IMAGE_SIZE:
    case AV_OPT_TYPE_VIDEO_RATE:
    case AV_OPT_TYPE_COLOR:
    // These types keep their default as the text a user would write, so the string member is valid
    // for them; reading it for a numeric type would treat a number as a pointer.
    case AV_OPT_TYPE_CHLAYOUT: return TextOrEmpty(option->default_val.str);
    default: return {};
  }
}

std::shared_ptr<INode> OptionFlagsToNode(const std::shared_ptr<INode>& node, int flags) {
  // No flags gives null and leaves a supplied node as it is.
  if (flags == 0) return nullptr;
  const std::shared_ptr<INode> target = node ? node : NodeFactoryCreate(kArrayKind, "FLAGS");
  // One entry for each bit set. Encoding, video and runtime bits are added in that order and,
  // through ArrayAdd, read VIDEO, RUNTIME, ENCODING.
  for (const auto& [bit, name] : kOptionFlagNames)
    if (flags & bit) ArrayAdd(target, NvValue::FromString(name));
  return target;
}

std::shared_ptr<INode> OptionToNode(const AVOption* option, const void* object, const std::shared_ptr<INode>& node) {
  if (!option || (option->flags & AV_OPT_FLAG_DEPRECATED)) return nullptr;
  const std::shared_ptr<INode> target = node ? node : NodeFactoryCreate(kMapKind);
  target->NameSet(option->name, false);
  if (option->help && *option->help) target->ValueInsert(NvKey("description"), NvValue::FromCString(option->help));
  // The presence of an object also decides how zero defaults are treated: with one they are
  // dropped, without one they are kept.
  Set(target, "default", OptionDefaultToValue(option, object != nullptr));
  // Without an object the ranges cannot be queried, and the short form ends here with name,
  // description and default.
  if (!object) return target;
  OptionTypeToNode(option, target);
  // OptionFlagsToNode adds to the array it gets, so the old one has to go first on a reused node.
  target->ValueRemove(NvKey("FLAGS"));
  if (option->flags != 0) OptionFlagsToNode(ChildCreate(target, "FLAGS", kArrayKind), option->flags);
  OptionRangesToNode(option, object, target);
  return target;
}

std::shared_ptr<INode> OptionsToNode(const void* object, int requiredFlags, const std::shared_ptr<INode>& node) {
  if (!object) return nullptr;
  const std::shared_ptr<INode> target = node ? node : NodeFactoryCreate(kMapKind);
  // The object must start with its AVClass pointer, as FFmpeg's option calls require. The walk
  // covers its own options and does not enter child objects.
  for (const AVOption* option = av_opt_next(object, nullptr); option; option = av_opt_next(object, option)) {
    // The option must carry each required bit: asking for encoding and video skips an audio
    // encoding option. 0 lets every option through. Constants pass the same test.
    if ((option->flags & requiredFlags) != requiredFlags) continue;
    if (option->type == AV_OPT_TYPE_CONST) {
      // A constant is no option of its own; it is listed under its unit's entry, and one without a
      // unit has nowhere to go.
      if (option->unit && *option->unit) ConstantToNode(option, target);
      continue;
    }
    const NvKey name(std::string_view(option->name));
    // The first entry under a name wins: a value already there, whether from an earlier option,
    // from constants or from the caller's node, is not overwritten.
    if (!target->ValueGet(name).value.IsEmptyOrFalse()) continue;
    // Described apart and then stored, so a deprecated option leaves no empty entry behind.
    if (const std::shared_ptr<INode> described = OptionToNode(option, object))
      NodeChildAttach(target, described, true, name);
  }
  return target;
}

std::shared_ptr<INode> CodecParametersToNode(const AVCodecParameters* params, const std::shared_ptr<INode>& node) {
  if (!params) return node;
  const std::shared_ptr<INode> target = NodeEnsureKind(node, kMapKind, "av_codec_parameters");
  CommonParametersToNode(params, target);
  if (params->codec_type == AVMEDIA_TYPE_AUDIO) AudioParametersToNode(params, target);
  if (params->codec_type == AVMEDIA_TYPE_VIDEO) VideoParametersToNode(params, target);
  SetIfPositive(target, "seek_preroll", params->seek_preroll);
  SetIfPositive(target, "nb_coded_side_data", compat::CodecParamsCodedSideDataCount(params));
  return target;
}

std::shared_ptr<INode> CodecContextToNode(const AVCodecContext* context, const std::shared_ptr<INode>& node) {
  // Goes through a temporary copy of the parameters, so a context and a stream are described by
  // the same code. The copy is freed on return; if it cannot be made, the node is returned as it
  // came.
  const AVCodecParamsPtr params = CodecParamsFromContext(context);
  if (!params) return node;
  const std::shared_ptr<INode> target = CodecParametersToNode(params.get(), node);
  SetRational(target, "time_base", context->time_base);
  return target;
}

std::shared_ptr<INode> StreamParametersToNode(const AVFormatContext* context, int index,
                                              const std::shared_ptr<INode>& node) {
  AVStream* stream = StreamAt(context, index);
  if (!stream) return node;
  const std::shared_ptr<INode> target = CodecParametersToNode(stream->codecpar, node);
  // Null when the stream has no parameters and no node was passed, so it has to be checked before
  // the writes below.
  if (!target) return node;
  SetRational(target, "time_base", stream->time_base);
  // Replaces a rate written with the parameters by FFmpeg's own guess from container and codec.
  // The call takes a non-const context, hence the cast; no frame is at hand to refine the guess.
  SetRational(target, "frame_rate", av_guess_frame_rate(const_cast<AVFormatContext*>(context), stream, nullptr));
  return target;
}

std::shared_ptr<INode> StreamToNode(const AVStream* stream, const std::shared_ptr<INode>& node) {
  if (!stream) return node;
  const std::shared_ptr<INode> target = NodeEnsureKind(node, kMapKind, "av_stream");
  Set(target, "av_stream_idx", NvValue(static_cast<int64_t>(stream->index)));
  // The id's meaning depends on the container; in MPEG-TS it is the stream's PID.
  SetIfPositive(target, "av_stream_pid", stream->id);
  if (const AVCodecParameters* params = stream->codecpar) {
    SetText(target, "av_media_type", MediaTypeText(params->codec_type));
    SetIfPositive(target, "bit_rate", params->bit_rate);
    // Described in a fresh node, so keys of an earlier codec cannot linger among the new ones.
    // ProgramStreamsToNode reads "bit_rate" under this key.
    NodeChildAttach(target, CodecParametersToNode(params), true, NvKey("av_codec_parameters"));
  }
  SetRational(target, "time_base", stream->time_base);
  SetRational(target, "frame_rate", StreamFrameRate(stream));
  SetRational(target, "avg_frame_rate", stream->avg_frame_rate);
  SetRational(target, "r_frame_rate", stream->r_frame_rate);
  Set(target, "nb_frames", NvValue(static_cast<int64_t>(stream->nb_frames)));
  // Duration and start are raw counts in the stream's time base, and an unknown one is stored as
  // AV_NOPTS_VALUE, so readers have to test for it. FormatContextToNode instead writes seconds and
  // leaves unknown times out.
  Set(target, "duration", NvValue(static_cast<int64_t>(stream->duration)));
  Set(target, "start_time", NvValue(static_cast<int64_t>(stream->start_time)));
  if (stream->metadata) DictToNode(stream->metadata, ChildCreate(target, "av_metadata", kMapKind));
  return target;
}

std::shared_ptr<INode> ProgramToNode(const AVProgram* program, const std::shared_ptr<const INode>& streams,
                                     const std::shared_ptr<INode>& node) {
  if (!program) return node;
  const std::shared_ptr<INode> target = NodeEnsureKind(node, kMapKind, "av_program");
  Set(target, "av_program_id", NvValue(static_cast<int64_t>(program->id)));
  Set(target, "program_number", NvValue(static_cast<int64_t>(program->program_num)));
  Set(target, "nb_streams", NvValue(static_cast<uint64_t>(program->nb_stream_indexes)));
  // Takes pids and bit rates from the stream nodes, not from the program, so streams has to
  // describe the same context as the program.
  ProgramStreamsToNode(program, streams, target);
  Set(target, "pmt_pid", NvValue(static_cast<int64_t>(program->pmt_pid)));
  Set(target, "pcr_pid", NvValue(static_cast<int64_t>(program->pcr_pid)));
  SetIfPositive(target, "pmt_version", program->pmt_version);
  if (program->metadata) DictToNode(program->metadata, ChildCreate(target, "av_metadata", kMapKind));
  return target;
}

std::shared_ptr<INode> FormatContextToNode(const AVFormatContext* context, const std::shared_ptr<INode>& node) {
  if (!context) return node;
  const std::shared_ptr<INode> target = NodeEnsureKind(node, kMapKind, "av_context");
  Set(target, "av_open_url", NvValue::FromString(context->url ? context->url : ""));
  ContextFormatToNode(context, target);
  // Must come before ContextProgramsToNode, which looks up each program's streams in the nodes
  // written here.
  ContextStreamsToNode(context, target);
  Set(target, "nb_streams", NvValue(static_cast<uint64_t>(context->nb_streams)));
  Set(target, "nb_programs", NvValue(static_cast<uint64_t>(context->nb_programs)));
  ContextProgramsToNode(context, target);
  SetIfPositive(target, "bit_rate", context->bit_rate);
  // Container times are in microseconds and become seconds: 1400000 is stored as 1.4. A start of 0
  // or below is valid, so only the "no value" mark is excluded, while a duration has to be
  // positive.
  if (context->start_time != AV_NOPTS_VALUE)
    Set(target, "start_time", NvValue(static_cast<double>(context->start_time) / AV_TIME_BASE));
  if (context->duration > 0) Set(target, "duration", NvValue(static_cast<double>(context->duration) / AV_TIME_BASE));
  if (context->metadata) DictToNode(context->metadata, ChildCreate(target, "av_metadata", kMapKind));
  return target;
}

std::shared_ptr<INode> DictToNode(const AVDictionary* dictionary, const std::shared_ptr<INode>& node) {
  // A null dictionary counts 0 entries, so null and empty both return the node untouched and
  // create none.
  if (av_dict_count(dictionary) <= 0) return node;
  const std::shared_ptr<INode> target = NodeEnsureKind(node, kMapKind, {});
  const AVDictionaryEntry* entry = nullptr;
  // Passing the previous entry back makes the search continue after it; null ends the walk.
  while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)))
    target->ValueSet(NvKey(std::string_view(entry->key)), NvValue::FromCString(entry->value));
  return target;
}

std::shared_ptr<INode> NodeFromDictionary(const AVDictionary* dictionary) { return DictToNode(dictionary); }

std::shared_ptr<INode> PixelFormatsToNode(const AVPixelFormat* formats, const std::shared_ptr<INode>& node) {
  auto name = [](AVPixelFormat format) -> std::optional<std::string_view> {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    // An unknown format number has no descriptor and is skipped, whereas a descriptor without a
    // name still adds an empty text.
    if (!descriptor) return std::nullopt;
    return descriptor->name ? descriptor->name : "";
  };
  return FormatNamesToNode(formats, node, "av_pixel_formats", name);
}

std::shared_ptr<INode> SampleFormatsToNode(const AVSampleFormat* formats, const std::shared_ptr<INode>& node) {
  auto name = [](AVSampleFormat format) -> std::optional<std::string_view> {
    const char* text = av_get_sample_fmt_name(format);
    // Unlike the pixel formats, an empty name is skipped here as well as a missing one.
    if (!text || !*text) return std::nullopt;
    return text;
  };
  return FormatNamesToNode(formats, node, "av_sample_formats", name);
}

}  // namespace nvkit::av_lib
