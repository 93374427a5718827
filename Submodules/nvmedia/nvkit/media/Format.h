// NvFormat: what a stream of media units carries (an optional audio, video and subtitle part), with
// the codec description a part may carry, validity and emptiness, the total order that tells formats
// apart, the pattern match, the audio byte/sample/time arithmetic, the video aspect operations, the
// property-tree form (FromNode/ToNode, in FormatNode.cpp) and the rectangle record of cropping.
// Names of sample formats, pixel formats, codecs and hardware devices are FFmpeg's own.
// Other pieces' names: AudioFormatToNode/VideoFormatToNode are ToNode, AudioFormatFromNode/
// VideoFormatFromNode are FromNode, FormatFromNodes is FromNodes, RegionToCrop is NvRect::Margins,
// NvRational::Reduced is NvVideoFormat::SampleAspect, FormatBytesToSamples/FormatSamplesToBytes are
// SamplesFromBytes/BytesFromSamples, PackedPcmInfo/AudioFormatPcmPacking are PcmPackingGet,
// IndentedDump is NvFormat::ToText, NvFormat::ToString (of an audio part) is NvAudioFormat::ToString.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nvkit/base/Enums.h"
#include "nvkit/media/DataRef.h"
#include "nvkit/runtime/Utils.h"

namespace nvkit {

class INode;
class IMediaOutput;

namespace av_lib {
class HWFramesContext;
}

struct NvAudioCodecParams {
  int32_t block_align = 0;
  int32_t bits_per_coded_sample = 0;
  int32_t bits_per_raw_sample = 0;
  int32_t frame_size = 0;
  int32_t initial_padding = 0;
  int32_t trailing_padding = 0;
  int32_t seek_preroll = 0;
};

// The coded form of one part, from FFmpeg's codec parameters of a stream.
struct NvCodecInfo {
  NvObjectType media_type = NvObjectType::None;
  std::string name;
  int32_t profile = 0;
  int32_t level = 0;
  std::optional<std::string> tag;
  std::optional<int64_t> bit_rate;
  std::shared_ptr<const std::vector<uint8_t>> extradata;
  std::vector<NvSideData> side_data;
  std::optional<NvAudioCodecParams> audio;

  // 0 when equal, else the sign of the first differing field (profile, level and seek preroll are
  // not compared).
  static int32_t Compare(const NvCodecInfo* a, const NvCodecInfo* b);
};

struct NvAudioFormat {
  std::string sample_format;
  int32_t channels = 0;
  int32_t sample_rate = 0;
  std::optional<std::string> channel_layout;
  std::optional<NvCodecInfo> codec;

  static bool IsValid(const NvAudioFormat* part);
  static bool IsEmpty(const NvAudioFormat* part);
  static int32_t Compare(const NvAudioFormat* a, const NvAudioFormat* b);
  // The pattern's set fields (name, rate, channels, layout, codec presence) equal the candidate's.
  static bool Matches(const NvAudioFormat* pattern, const NvAudioFormat* candidate);
  // What a conversion of the base to the override gives: the override's sample format, rate and
  // channel count where set (a new count drops the base's layout), and its layout text (with the
  // layout's count when the override's count differs); the base's codec part stays.
  static void Merge(NvAudioFormat* result, const NvAudioFormat* base, const NvAudioFormat* override);

  // "fmt_a:2(stereo):48000:fltp codec:aac"; "fmt_a:null" for null (the text forms are in FormatText.cpp).
  static std::string ToString(const NvAudioFormat* part);
  // Whole samples in `bytes` (per plane when asked and the part is planar); 0 for an invalid part.
  static uint64_t SamplesFromBytes(uint64_t bytes, const NvAudioFormat* part, bool perPlane);
  static uint64_t BytesFromSamples(uint64_t samples, const NvAudioFormat* part, bool perPlane);
  // 100-ns time of a sample count (kNoTime without a rate), and back (0 without a rate).
  static int64_t SamplesToTime(int64_t samples, const NvAudioFormat* part);
  static int64_t TimeToSamples(int64_t time, const NvAudioFormat* part);

  // The part in a map node's form; `base` gives the fields the node does not set (all of them
  // without the override flag when they are set already).
  static std::optional<NvAudioFormat> FromNode(const std::shared_ptr<const INode>& node, const NvAudioFormat* base,
                                               bool override);
  // Writes the part into the target (a new map "Audio" when the target is no map); the node written.
  static std::shared_ptr<INode> ToNode(const NvAudioFormat* part, const std::shared_ptr<INode>& target);
};

// Video held in the frames of a hardware pool.
struct NvVideoHwInfo {
  int32_t device_type = 0;  // FFmpeg's AVHWDeviceType
  std::string hw_pixel_format;
  std::shared_ptr<av_lib::HWFramesContext> frames;
};

struct NvVideoFormat {
  std::string pixel_format;
  int32_t width = 0;
  int32_t height = 0;
  std::optional<eNvFieldsOrder> field_order;
  std::optional<nvutils::Rational> frame_rate;
  std::optional<nvutils::Rational> picture_aspect_ratio;
  std::optional<ColorRange> color_range;
  std::optional<ColorPrimaries> color_primaries;
  std::optional<ColorTransferCharacteristic> color_trc;
  std::optional<ColorSpace> color_space;
  std::optional<ChromaLocation> chroma_location;
  // Four values of a producer, carried along with copies; nothing here reads them.
  std::optional<std::array<int32_t, 4>> extra;
  std::optional<NvCodecInfo> codec;
  std::optional<NvVideoHwInfo> hw;

  static bool IsValid(const NvVideoFormat* part);
  // "fmt_v:1920x1080@25.00 ar:16:9 pf:yuv420p ..."; "fmt_v:null" for null.
  static std::string ToString(const NvVideoFormat* part);
  static bool IsEmpty(const NvVideoFormat* part);
  static int32_t Compare(const NvVideoFormat* a, const NvVideoFormat* b);
  static bool Matches(const NvVideoFormat* pattern, const NvVideoFormat* candidate);

  // The base with the request's pixel format, aspect, rate and field order, sized by the request
  // (a missing side from the base's display aspect); a copy of the base without a request.
  static void Merge(NvVideoFormat* result, const NvVideoFormat* base, const NvVideoFormat* request);
  // Copies the source's optional fields into the unset ones of the target; how many were unset
  // (-1 for a null target).
  static int32_t FillUnset(NvVideoFormat* target, const NvVideoFormat* source);
  // The picture aspect when usable, else width:height reduced.
  static nvutils::Rational DisplayAspect(const NvVideoFormat* part);
  // The shape of one pixel; 1:1 without an aspect or a size.
  static nvutils::Rational SampleAspect(const NvVideoFormat* part);
  static std::optional<int32_t> HwDeviceType(const NvVideoFormat* part);

  static std::optional<NvVideoFormat> FromNode(const std::shared_ptr<const INode>& node, const NvVideoFormat* base,
                                               bool override);
  static std::shared_ptr<INode> ToNode(const NvVideoFormat* part, const std::shared_ptr<INode>& target);
};

struct NvSubtitleFormat {
  std::optional<NvCodecInfo> codec;

  static int32_t Compare(const NvSubtitleFormat* a, const NvSubtitleFormat* b);
  // "fmt_s" with the codec's name; "fmt_s:null" for null.
  static std::string ToString(const NvSubtitleFormat* part);
};

class NvFormat {
 public:
  std::optional<NvAudioFormat> audio;
  std::optional<NvVideoFormat> video;
  std::optional<NvSubtitleFormat> subtitle;

  NvAudioFormat* Audio() { return audio ? &*audio : nullptr; }
  const NvAudioFormat* AudioConst() const { return audio ? &*audio : nullptr; }
  NvVideoFormat* Video() { return video ? &*video : nullptr; }
  const NvVideoFormat* VideoConst() const { return video ? &*video : nullptr; }
  const NvSubtitleFormat* Subtitle() const { return subtitle ? &*subtitle : nullptr; }
  // Audio 0x100, Video 0x200, Subtitle 0x400 of the parts present.
  NvObjectType MediaTypes() const;
  // The video part's codec, else the audio part's, else the subtitle part's.
  const NvCodecInfo* Codec() const;
  void Reset();
  // Only a copy of the given part (no part for null).
  NvFormat& AudioSet(const NvAudioFormat* part);
  NvFormat& VideoSet(const NvVideoFormat* part);
  NvFormat& SubtitleSet(const std::optional<NvSubtitleFormat>& part);
  static NvFormat FromAudio(const NvAudioFormat* part);
  static NvFormat FromVideo(const NvVideoFormat* part);

  static bool IsValid(const NvFormat* format);
  // The texts of the parts present, each followed by a space but the subtitle's; "fmt:empty" without
  // parts, "fmt:null" for null.
  static std::string ToText(const NvFormat* format);
  static bool IsEmpty(const NvFormat* format);
  static int32_t Compare(const NvFormat* a, const NvFormat* b);
  static int32_t ComparePtr(const std::shared_ptr<const NvFormat>& a, const std::shared_ptr<const NvFormat>& b);
  static bool Matches(const NvFormat* pattern, const NvFormat* candidate);

  // The parts at "video" -> "video_format" and "audio" -> "audio_format" below the node.
  static NvFormat FromNode(const std::shared_ptr<const INode>& node, const NvFormat* base, bool override);
  // The first node of the list that gives a part gives it.
  static NvFormat FromNodes(const std::vector<std::shared_ptr<const INode>>& nodes, const NvFormat* base,
                            bool override);
  // The inverse of FromNode: the parts written below the target (a new "conversion_props" map when
  // the target is no map), each over a merged copy of the template's "video"/"audio" child.
  static std::shared_ptr<INode> ToNode(const NvFormat* format, const std::shared_ptr<const INode>& templ,
                                       const std::shared_ptr<INode>& target);
  // The audio part when present, else the video part, into the target itself.
  static std::shared_ptr<INode> PartToNode(const NvFormat* format, const std::shared_ptr<INode>& target);
  // The video and audio parts of the output's stream units, the last qualifying one of each kind
  // (with `validOnly` only valid parts); no part for a null output (in UnitHelpers.cpp).
  static NvFormat FromStreams(const IMediaOutput* output, bool validOnly);
};

// The standard rates, so that 29.97, 59.94 and 23.976 (and the doubles written for the NTSC-family
// rationals) read as the rates they name instead of nearby continued fractions: the candidates of
// nvutils::dbl2rat for a frame rate given as a number, within kFrameRateTolerance.
std::vector<nvutils::Rational> StandardFrameRates();
inline constexpr double kFrameRateTolerance = 0.004;

// Bytes of one sample of FFmpeg's basic sample formats ("u8" ... "dblp"); 0 for other names.
int32_t SampleFormatBytes(std::string_view name);
bool SampleFormatIsPlanar(std::string_view name);
// samples * 10^7 / rate and time * rate / 10^7, rounded as av_rescale does.
int64_t RescaleSamplesToTime(int64_t samples, int64_t rate);
int64_t RescaleTimeToSamples(int64_t time, int64_t rate);

// The packed 20- and 24-bit PCM codecs: whether the part's codec is one of the four built-in
// descriptions (by NvCodecInfo::Compare), its bits and whether it is planar.
struct PcmPacking {
  bool packed = false;
  int32_t bits = 0;
  bool planar = false;
};
PcmPacking PcmPackingGet(const NvAudioFormat* part);
// The description of packed PCM of 20 or 24 bits, interleaved or planar; none for other bits.
std::optional<NvCodecInfo> PcmPackingCodec(int32_t bits, bool planar);

// A rectangle (coordinates) or crop margins (distances from each edge).
struct NvRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  // Null, or empty in both directions.
  static bool IsEmpty(const NvRect* rect);
  // Null; with positiveOnly no value above 0, else all four 0.
  static bool IsZero(const NvRect* rect, bool positiveOnly);
  // Width and height.
  static std::pair<int32_t, int32_t> Size(const NvRect& rect);
  // A rectangle inside a picture of the size as crop margins, and back (its own inverse).
  static NvRect Margins(const NvRect* rect, std::pair<int32_t, int32_t> picture, bool clamp);
};

namespace NvRational {
// The greatest common divisor of |a| and |b|; the other value when one is 0.
int64_t Gcd(int64_t a, int64_t b);
}  // namespace NvRational

}  // namespace nvkit
