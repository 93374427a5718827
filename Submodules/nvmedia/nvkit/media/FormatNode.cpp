// The property-tree form of media formats: a part as a map node of its fields, a whole format as
// "video" -> "video_format" and "audio" -> "audio_format" below a map node.
#include <cstdlib>
#include <string>
#include <string_view>

#include "nvkit/media/Format.h"
#include "nvkit/node/Node.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"

namespace nvkit {

namespace {

// The node kind that this file asks NodeEnsureKind and NodeAtPathCreate for.
constexpr int32_t kMapKind = 1;
// White space and both kinds of quote, cut from each side of an aspect piece, so a quoted "16:9"
// still gives 16 and 9.
constexpr std::string_view kAspectTrim = " \f\v\r\n\t\"'";


// One part's reading: each field is read only when the override flag is set or it is still unset.
class PartReader {
 public:
  // Dereferences the node at once, so the caller must have ruled out null; both FromNode methods
  // do that first.
  PartReader(const std::shared_ptr<const INode>& node, bool override) : node_(*node), override_(override) {}

  NvValue Value(std::string_view key) const { return node_.ValueGetConst(NvKey(key)).value; }

  // For plain text, empty means unset. The current text goes to ToString as the fallback.
  void Text(std::string_view key, std::string& field) const {
    if (!override_ && !field.empty()) return;
    field = Value(key).ToString(field);
  }

  // Counts, rates and sizes: `unset` tells the field that may be read without the override flag.
  void Count(std::string_view key, int32_t& field, bool unset) const {
    if (!override_ && !unset) return;
    // The field is its own fallback. A negative field wraps when cast, such as -1 to 4294967295,
    // and coming back it fails the INT32_MAX test below, so the field stays -1. A node value above
    // 2147483647 is dropped the same way.
    const uint32_t value = Value(key).ToUint32(static_cast<uint32_t>(field), static_cast<uint32_t>(field));
    if (value <= static_cast<uint32_t>(INT32_MAX)) field = static_cast<int32_t>(value);
  }

  // A value that gives no string leaves the field as it was, even with the override flag.
  void String(std::string_view key, std::optional<std::string>& field) const {
    if (!override_ && field) return;
    if (auto text = Value(key).GetString()) field = std::move(text);
  }

  // An enum by its exact name; an unknown name (or a reflector gone at exit) leaves the field.
  template <class E>
  void Enum(std::string_view key, std::optional<E>& field) const {
    if (!override_ && field) return;
    const auto text = Value(key).GetStringView();
    if (!text) return;
    if (auto value = NvEnumReflector::FromName<E>(*text)) field = value;
  }

  void FrameRate(std::string_view key, std::optional<nvutils::Rational>& field) const {
    if (!override_ && field) return;
    const auto rate = Value(key).GetDouble();
    // A rate of zero, below zero or NaN fails the comparison and leaves the field. Others go to
    // dbl2rat together with the standard rates and the tolerance.
    if (rate && *rate > 0) field = nvutils::dbl2rat(*rate, StandardFrameRates(), kFrameRateTolerance);
  }

  // Text that AspectParse rejects leaves the field alone, so a malformed ratio never clears a good
  // one.
  void Aspect(std::string_view key, std::optional<nvutils::Rational>& field) const {
    if (!override_ && field) return;
    const auto text = Value(key).GetStringView();
    if (!text) return;
    if (auto ratio = AspectParse(*text)) field = ratio;
  }

  // Whether the node's "type" names the media type.
  bool TypeIs(NvObjectType type) const {
    const std::string text = Value("type").ToString({});
    // The empty check comes first because unknown text falls back to None; without it a node with
    // no "type" would match a question for None.
    return !text.empty() && NvEnumReflector::FromText(text, NvObjectType::None) == type;
  }

 private:
  // "num:den", each piece trimmed and read as a decimal number truncated to an integer above 0.
  static std::optional<nvutils::Rational> AspectParse(std::string_view text) {
    const size_t colon = text.find(':');
    // Exactly one colon is accepted: "16:9" passes, while "16" and "4:3:1" are rejected.
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
    const auto num = AspectPiece(text.substr(0, colon));
    const auto den = AspectPiece(text.substr(colon + 1));
    if (!num || !den) return std::nullopt;
    return nvutils::Rational{*num, *den};
  }

  static std::optional<int32_t> AspectPiece(std::string_view piece) {
    const size_t begin = piece.find_first_not_of(kAspectTrim);
    // A piece made only of trimmed characters has no number, as the right side of "16:" has none.
    if (begin == std::string_view::npos) return std::nullopt;
    // The last kept character exists because the first one was found. In " '16' " the first is at
    // 2 and the last at 3, so two characters are copied. The copy also gives strtod the terminated
    // string it needs.
    const std::string number(piece.substr(begin, piece.find_last_not_of(kAspectTrim) - begin + 1));
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // The whole piece must be consumed, so "16x" fails. The negated comparison also rejects NaN,
    // and the upper bound keeps the cast below within int32_t. "1.85" passes and becomes 1, while
    // "0.5" fails.
    if (end != number.c_str() + number.size() || !(value >= 1.0) || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
  }

  // Borrowed, not owned: the reader must not outlive the shared pointer it was made from.
  const INode& node_;
  bool override_;
};

// The map node that a part is written into: the target itself when it is a map.
std::shared_ptr<INode> PartNode(const std::shared_ptr<INode>& target, NvObjectType type) {
  // Callers must write to the returned node, since a target that is no map is not the one that
  // comes back.
  return NodeEnsureKind(target, kMapKind, NvEnumReflector::ToText(type));
}

void TextSet(INode& node, std::string_view key, std::string_view text) {
  node.ValueSet(NvKey(key), NvValue::FromString(text));
}

template <class E>
void EnumSet(INode& node, std::string_view key, const std::optional<E>& value) {
  // An unset value writes nothing, so whatever the node already has under the key, for instance
  // from a template, stays.
  if (value) TextSet(node, key, NvEnumReflector::ToText(*value));
}

void CountSet(INode& node, std::string_view key, int32_t value) {
  // Zero and negative counts stand for unset and are not written.
  if (value > 0) node.ValueSet(NvKey(key), NvValue(int64_t{value}));
}

// Below the result (made a map), the part's node at the path, over the template's child when given.
std::shared_ptr<INode> FormatPartNode(std::shared_ptr<INode>& result, const std::shared_ptr<const INode>& templ,
                                      std::string_view partKey, std::string_view formatKey) {
  // The caller's pointer is updated, so the second part of a format lands in the same map as the
  // first.
  result = NodeEnsureKind(result, kMapKind, "conversion_props");
  NvKeyPath path = NvKeyPath2(NvKey(partKey), NvKey(formatKey));
  std::shared_ptr<INode> node = NodeAtPathCreate(result, path, kMapKind, false);
  if (templ && node) {
    std::shared_ptr<const INode> source = NodeChildConstAt(templ, NvKey(partKey));
    // The merge runs before the part's ToNode writes, so fields set in the format replace those of
    // the template. A template without the part's child is itself merged as the source.
    NodeMergeInto(source ? source : templ, node, true, false, UINT64_MAX);
  }
  return node;
}

}  // namespace

// The list FrameRate hands to dbl2rat. The 1001 denominators are the fractional rates: 30000/1001
// is about 29.97, next to the exact 30/1.
std::vector<nvutils::Rational> StandardFrameRates() {
  return {{24000, 1001}, {24, 1}, {25, 1},  {30000, 1001},  {30, 1},  {48000, 1001}, {48, 1},
          {50, 1},       {60000, 1001}, {60, 1}, {100, 1}, {120000, 1001}, {120, 1}};
}

std::optional<NvAudioFormat> NvAudioFormat::FromNode(const std::shared_ptr<const INode>& node, const NvAudioFormat* base,
                                                     bool override) {
  // With no node to read, a base that holds something is returned as a copy.
  if (!node) return IsEmpty(base) ? std::nullopt : std::optional<NvAudioFormat>(*base);
  // Reading starts from the base, so without the override flag the node only fills gaps. With a
  // base rate of 48000 and a node rate of 44100, the result is 48000 without the flag and 44100
  // with it.
  NvAudioFormat part = base ? *base : NvAudioFormat();
  const PartReader reader(node, override);
  reader.Text("sample_format", part.sample_format);
  reader.Count("sample_rate", part.sample_rate, part.sample_rate <= 0);
  reader.Count("channels", part.channels, part.channels <= 0);
  reader.String("channel_layout", part.channel_layout);
  // A part with no fields still counts when the node says it is audio; otherwise the node has
  // nothing for this part.
  if (IsEmpty(&part) && !reader.TypeIs(NvObjectType::Audio)) return std::nullopt;
  return part;
}

std::optional<NvVideoFormat> NvVideoFormat::FromNode(const std::shared_ptr<const INode>& node, const NvVideoFormat* base,
                                                     bool override) {
  if (!node) return IsEmpty(base) ? std::nullopt : std::optional<NvVideoFormat>(*base);
  NvVideoFormat part = base ? *base : NvVideoFormat();
  const PartReader reader(node, override);
  reader.Text("pixel_format", part.pixel_format);
  // Only 0 counts as unset here, whereas the audio counts also treat negative values as unset.
  reader.Count("width", part.width, part.width == 0);
  reader.Count("height", part.height, part.height == 0);
  reader.Enum("field_order", part.field_order);
  reader.FrameRate("frame_rate", part.frame_rate);
  reader.Aspect("picture_aspect_ratio", part.picture_aspect_ratio);
  reader.Enum("color_range", part.color_range);
  reader.Enum("color_space", part.color_space);
  reader.Enum("color_trc", part.color_trc);
  reader.Enum("color_primaries", part.color_primaries);
  reader.Enum("chroma_location", part.chroma_location);
  if (IsEmpty(&part) && !reader.TypeIs(NvObjectType::Video)) return std::nullopt;
  return part;
}

NvFormat NvFormat::FromNodes(const std::vector<std::shared_ptr<const INode>>& nodes, const NvFormat* base,
                             bool override) {
  NvFormat format;
  const NvVideoFormat* baseVideo = base ? base->VideoConst() : nullptr;
  const NvAudioFormat* baseAudio = base ? base->AudioConst() : nullptr;
  for (const auto& node : nodes) {
    if (!node) continue;
    // A part already found is not read again, so the earliest node that yields it decides.
    if (!format.video)
      if (auto video = NvVideoFormat::FromNode(node, baseVideo, override)) format.video = std::move(video);
    if (!format.audio)
      if (auto audio = NvAudioFormat::FromNode(node, baseAudio, override)) format.audio = std::move(audio);
    if (format.video && format.audio) break;
  }
  return format;
}

NvFormat NvFormat::FromNode(const std::shared_ptr<const INode>& node, const NvFormat* base, bool override) {
  NvKeyPath videoPath = NvKeyPath2(NvKey("video"), NvKey("video_format"));
  NvKeyPath audioPath = NvKeyPath2(NvKey("audio"), NvKey("audio_format"));
  // Each node in the list may be tried for both parts, with the video node first.
  return FromNodes({NodeAtPath(node, videoPath), NodeAtPath(node, audioPath)}, base, override);
}

std::shared_ptr<INode> NvAudioFormat::ToNode(const NvAudioFormat* part, const std::shared_ptr<INode>& target) {
  if (!part) return target;
  std::shared_ptr<INode> node = PartNode(target, NvObjectType::Audio);
  // Written even for a part without fields, so that FromNode can recognise the node by its type
  // and return an empty part.
  TextSet(*node, "type", NvEnumReflector::ToText(NvObjectType::Audio));
  if (!part->sample_format.empty()) TextSet(*node, "sample_format", part->sample_format);
  CountSet(*node, "channels", part->channels);
  CountSet(*node, "sample_rate", part->sample_rate);
  if (part->channel_layout) TextSet(*node, "channel_layout", *part->channel_layout);
  return node;
}

std::shared_ptr<INode> NvVideoFormat::ToNode(const NvVideoFormat* part, const std::shared_ptr<INode>& target) {
  if (!part) return target;
  std::shared_ptr<INode> node = PartNode(target, NvObjectType::Video);
  TextSet(*node, "type", NvEnumReflector::ToText(NvObjectType::Video));
  if (!part->pixel_format.empty()) TextSet(*node, "pixel_format", part->pixel_format);
  CountSet(*node, "width", part->width);
  CountSet(*node, "height", part->height);
  // A zero denominator is written as 0.0 to avoid the division; FrameRate ignores 0 on reading, so
  // the rate then counts as not given.
  if (const auto& rate = part->frame_rate)
    node->ValueSet(NvKey("frame_rate"), NvValue(rate->den == 0 ? 0.0 : static_cast<double>(rate->num) / rate->den));
  EnumSet(*node, "field_order", part->field_order);
  // Written in the form AspectParse reads back: {16, 9} becomes "16:9".
  if (const auto& aspect = part->picture_aspect_ratio)
    TextSet(*node, "picture_aspect_ratio", std::to_string(aspect->num) + ":" + std::to_string(aspect->den));
  EnumSet(*node, "color_range", part->color_range);
  EnumSet(*node, "color_primaries", part->color_primaries);
  EnumSet(*node, "color_trc", part->color_trc);
  EnumSet(*node, "color_space", part->color_space);
  EnumSet(*node, "chroma_location", part->chroma_location);
  return node;
}

std::shared_ptr<INode> NvFormat::ToNode(const NvFormat* format, const std::shared_ptr<const INode>& templ,
                                        const std::shared_ptr<INode>& target) {
  std::shared_ptr<INode> result = target;
  if (!format) return result;
  // The part's node is already a map inside the result tree, so ToNode fills it in place and its
  // return value is not needed. A format with neither part returns the target untouched and never
  // uses the template.
  if (const NvVideoFormat* video = format->VideoConst())
    NvVideoFormat::ToNode(video, FormatPartNode(result, templ, "video", "video_format"));
  if (const NvAudioFormat* audio = format->AudioConst())
    NvAudioFormat::ToNode(audio, FormatPartNode(result, templ, "audio", "audio_format"));
  return result;
}

std::shared_ptr<INode> NvFormat::PartToNode(const NvFormat* format, const std::shared_ptr<INode>& target) {
  if (!format) return target;
  // Audio wins: for a format with both parts only the audio part is written, straight into the
  // target without the "audio" path.
  if (const NvAudioFormat* audio = format->AudioConst()) return NvAudioFormat::ToNode(audio, target);
  if (const NvVideoFormat* video = format->VideoConst()) return NvVideoFormat::ToNode(video, target);
  return target;
}

}  // namespace nvkit
