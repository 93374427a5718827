/*
 * Orders, matches, merges and measures descriptions of audio, video and subtitle streams. The
 * whole-format comparison works down through the parts to their codecs and single fields, where
 * small helpers settle a missing side first and values second, and the first non-zero answer
 * travels back up unchanged. Matching follows the same path but treats an unset pattern field as a
 * wildcard. Merging lays a request over a base in a local copy before storing the result. The size
 * and time arithmetic draws on one table of sample format names and one list of packed PCM codecs,
 * both fixed constants.
 */
#include "nvkit/media/Format.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nvkit/media/HWFrames.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/runtime/Time.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

namespace nvkit {

namespace {

// The largest difference in value at which two rationals still count as the same. So 30000/1001
// (29.97003) equals 2997/100 (29.97), while 24/1 and 24000/1001 (23.976) stay apart.
constexpr double kRationalTolerance = 0.001;
constexpr int64_t kTimeUnitsPerSecond = 10000000;

// The order of presence: equal when both are present or both absent (`decided` false), else the
// absent side first (+1 when the left one is absent).
template <class A, class B>
int32_t PresenceOrder(const A& a, const B& b, bool& decided) {
  // The explicit conversion lets one template serve raw pointers, shared pointers and optionals. A
  // return of 0 covers both present and both absent, so callers must still test one side before
  // dereferencing.
  const bool hasA = static_cast<bool>(a), hasB = static_cast<bool>(b);
  decided = hasA != hasB;
  return decided ? (hasA ? -1 : 1) : 0;
}

// Numbers: +1 when the left value is smaller.
template <class T>
int32_t NumberOrder(const T& a, const T& b) {
  return a < b ? 1 : (b < a ? -1 : 0);
}

// Once presence is undecided, a and b are either both set or both unset, so testing a alone is
// enough to make both dereferences valid.
template <class T>
int32_t OptionalOrder(const std::optional<T>& a, const std::optional<T>& b) {
  bool decided = false;
  const int32_t presence = PresenceOrder(a, b, decided);
  if (decided || !a) return presence;
  return NumberOrder(*a, *b);
}

// Sample and pixel format names, as zero-terminated byte strings: -1 when the left is smaller.
int32_t NameOrder(const std::string& a, const std::string& b) {
  const int c = std::strcmp(a.c_str(), b.c_str());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Whole texts: +1 when the left is smaller.
int32_t TextOrder(const std::string& a, const std::string& b) {
  const int c = a.compare(b);
  return c < 0 ? 1 : (c > 0 ? -1 : 0);
}

int32_t OptionalTextOrder(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  bool decided = false;
  const int32_t presence = PresenceOrder(a, b, decided);
  if (decided || !a) return presence;
  return TextOrder(*a, *b);
}

// Byte blocks: a missing one first, then the shorter first (+1 for the left), then the sign of the
// byte comparison (negative when the left bytes are smaller).
int32_t BytesOrder(const uint8_t* a, uint64_t sizeA, const uint8_t* b, uint64_t sizeB) {
  if (sizeA != sizeB) return sizeA < sizeB ? 1 : -1;
  // Empty blocks may come with a null data pointer, which memcmp must not receive even for a
  // length of zero.
  if (sizeA == 0) return 0;
  const int c = std::memcmp(a, b, sizeA);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int32_t ExtradataOrder(const std::shared_ptr<const std::vector<uint8_t>>& a,
                       const std::shared_ptr<const std::vector<uint8_t>>& b) {
  bool decided = false;
  const int32_t presence = PresenceOrder(a, b, decided);
  // Two parts sharing one extradata buffer are equal without reading the bytes; presence is 0 at
  // that point.
  if (decided || !a || a == b) return presence;
  return BytesOrder(a->data(), a->size(), b->data(), b->size());
}

// Compares the payload bytes of the entries position by position, so the same entries in another
// order count as different. A shorter list comes first, whatever its contents.
int32_t SideDataOrder(const std::vector<NvSideData>& a, const std::vector<NvSideData>& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? 1 : -1;
  for (size_t i = 0; i < a.size(); ++i) {
    bool decided = false;
    const NvDataRef::View* viewA = a[i].data.ViewGet();
    const NvDataRef::View* viewB = b[i].data.ViewGet();
    // An entry can have no view at all. Presence is settled on the view pointers, and the bytes
    // are read only when both exist.
    int32_t order = PresenceOrder(viewA, viewB, decided);
    if (!decided && viewA) order = BytesOrder(viewA->data, viewA->size, viewB->data, viewB->size);
    if (order != 0) return order;
  }
  return 0;
}

int32_t AudioParamsOrder(const NvAudioCodecParams& a, const NvAudioCodecParams& b) {
  // The list order is the comparison priority. The fields share one member pointer type, so a
  // field of another type cannot simply be added here.
  for (auto field : {&NvAudioCodecParams::frame_size, &NvAudioCodecParams::block_align,
                     &NvAudioCodecParams::bits_per_raw_sample, &NvAudioCodecParams::bits_per_coded_sample,
                     &NvAudioCodecParams::initial_padding, &NvAudioCodecParams::trailing_padding})
    if (const int32_t order = NumberOrder(a.*field, b.*field)) return order;
  return 0;
}

// A rational's value, a zero numerator allowed, 0.0 for a zero denominator.
double RationalValue(const nvutils::Rational& r) {
  // Converting the numerator first keeps the division from being an integer one. Since a zero
  // denominator gives 0.0, 0:0 and 0:1 have the same value and compare as near.
  return r.den == 0 ? 0.0 : static_cast<double>(r.num) / r.den;
}

bool RationalsNear(const nvutils::Rational& a, const nvutils::Rational& b) {
  return std::fabs(RationalValue(a) - RationalValue(b)) < kRationalTolerance;
}

int32_t RationalOrder(const std::optional<nvutils::Rational>& a, const std::optional<nvutils::Rational>& b) {
  bool decided = false;
  const int32_t presence = PresenceOrder(a, b, decided);
  if (decided || !a || RationalsNear(*a, *b)) return presence;
  return RationalValue(*a) < RationalValue(*b) ? 1 : -1;
}

// A format without hardware info and one whose hardware info has no frames both give null here, so
// HwFramesOrder treats them as equal.
const void* FramesContextOf(const NvVideoFormat& part) {
  if (!part.hw || !part.hw->frames) return nullptr;
  return part.hw->frames->FramesContext();
}

// The same frames context, or none on both sides, is equal; else by the contexts' addresses.
int32_t HwFramesOrder(const NvVideoFormat& a, const NvVideoFormat& b) {
  const void* contextA = FramesContextOf(a);
  const void* contextB = FramesContextOf(b);
  bool decided = false;
  const int32_t presence = PresenceOrder(contextA, contextB, decided);
  if (decided || contextA == contextB) return presence;
  // std::less gives a consistent order for pointers to unrelated objects, which the built-in
  // operator does not promise. The order depends on addresses, so it must not be stored or
  // expected to repeat between runs.
  return std::less<const void*>()(contextA, contextB) ? 1 : -1;
}

template <class T>
int32_t CodecOrder(const std::optional<T>& a, const std::optional<T>& b) {
  bool decided = false;
  const int32_t presence = PresenceOrder(a, b, decided);
  if (decided || !a) return presence;
  return NvCodecInfo::Compare(&*a, &*b);
}

// A part's samples: bytes per sample and planarity, from the packed PCM codecs or the name.
struct SampleLayout {
  // 0 means the size is unknown. The byte and sample conversions check for it before they divide
  // or multiply.
  int32_t bytes = 0;
  bool planar = false;
};

SampleLayout SampleLayoutOf(const NvAudioFormat& part) {
  const PcmPacking packing = PcmPackingGet(&part);
  // The packed codec takes priority over the sample format name. Its bits are rounded up to whole
  // bytes, so 20 bits give (20 + 7) / 8 = 3 bytes, as do 24 bits.
  if (packing.packed) return {(packing.bits + 7) / 8, packing.planar};
  return {SampleFormatBytes(part.sample_format), SampleFormatIsPlanar(part.sample_format)};
}

struct SampleFormatEntry {
  std::string_view name;
  int32_t bytes;
  bool planar;
};

// Names are matched exactly, and a trailing "p" marks the planar variant of the same size. A name
// not listed here has size 0 and counts as not planar.
constexpr SampleFormatEntry kSampleFormats[] = {
    {"u8", 1, false},  {"u8p", 1, true},  {"s16", 2, false}, {"s16p", 2, true}, {"s32", 4, false},
    {"s32p", 4, true}, {"flt", 4, false}, {"fltp", 4, true}, {"dbl", 8, false}, {"dblp", 8, true},
};

const SampleFormatEntry* SampleFormatFind(std::string_view name) {
  for (const SampleFormatEntry& entry : kSampleFormats)
    if (entry.name == name) return &entry;
  return nullptr;
}

// Fields not set here keep their defaults, and NvCodecInfo::Compare includes most of them. A codec
// that carries a tag, bit rate, extradata or side data therefore does not equal one of these
// descriptions.
NvCodecInfo PackedPcmDescription(const char* name, int32_t rawBits) {
  NvCodecInfo codec;
  codec.name = name;
  NvAudioCodecParams params;
  params.block_align = 24;
  params.bits_per_coded_sample = 24;
  params.bits_per_raw_sample = rawBits;
  codec.audio = params;
  return codec;
}

struct PackedPcm {
  NvCodecInfo codec;
  PcmPacking packing;
};

const std::vector<PackedPcm>& PackedPcmCodecs() {
  // Built on the first call and then shared. PcmPackingCodec and PcmPackingGet search this same
  // list in opposite directions, so a description handed out by the first is recognised by the
  // second.
  static const std::vector<PackedPcm> codecs = {
      {PackedPcmDescription("pcm_s20le", 20), {true, 20, false}},
      {PackedPcmDescription("pcm_s24le", 24), {true, 24, false}},
      {PackedPcmDescription("pcm_s20le_planar", 20), {true, 20, true}},
      {PackedPcmDescription("pcm_s24le_planar", 24), {true, 24, true}},
  };
  return codecs;
}

// The video size from one side and the display aspect x, truncated toward zero.
void MergeSize(NvVideoFormat& result, const NvVideoFormat& base, const NvVideoFormat& request) {
  // The aspect comes from the base, so an aspect in the request does not affect the derived side.
  // With a 1920x1080 base without its own aspect, a requested width of 1000 gives height 562
  // (562.5 truncated), and a requested height of 480 gives width 853.
  const nvutils::Rational aspect = NvVideoFormat::DisplayAspect(&base);
  double x = RationalValue(aspect);
  // Without a usable aspect the missing side equals the given one, which also avoids a division by
  // zero: a width of 640 alone gives 640x640.
  if (aspect.num == 0 || aspect.den == 0) x = 1.0;
  if (request.width > 0) {
    result.width = request.width;
    result.height = request.height > 0 ? request.height : static_cast<int32_t>(request.width / x);
  } else if (request.height > 0) {
    result.height = request.height;
    result.width = static_cast<int32_t>(request.height * x);
  }
}

}  // namespace

// ---- codec ----

int32_t NvCodecInfo::Compare(const NvCodecInfo* a, const NvCodecInfo* b) {
  // This also catches two null pointers, so once presence is undecided below, both pointers can be
  // dereferenced.
  if (a == b) return 0;
  bool decided = false;
  const int32_t presence = PresenceOrder(a, b, decided);
  if (decided) return presence;
  // Each test returns on the first non-zero order, so the sequence of these lines is the sort
  // priority. Moving one changes how differing codecs are ordered, though not which ones are
  // equal.
  if (const int32_t order = NumberOrder(static_cast<int32_t>(a->media_type), static_cast<int32_t>(b->media_type)))
    return order;
  if (const int32_t order = TextOrder(a->name, b->name)) return order;
  if (const int32_t order = OptionalTextOrder(a->tag, b->tag)) return order;
  if (const int32_t order = OptionalOrder(a->bit_rate, b->bit_rate)) return order;
  if (const int32_t order = ExtradataOrder(a->extradata, b->extradata)) return order;
  if (const int32_t order = SideDataOrder(a->side_data, b->side_data)) return order;
  // Audio parameters count only when both sides have them. A codec without them can equal one that
  // has them, so a bare packed PCM name with otherwise default fields is still recognised by
  // PcmPackingGet.
  if (a->audio && b->audio) return AudioParamsOrder(*a->audio, *b->audio);
  return 0;
}

// ---- audio ----

bool NvAudioFormat::IsValid(const NvAudioFormat* part) {
  // Raw audio qualifies through its sample format and coded audio through a named codec; a channel
  // count and a rate are needed either way.
  return part && part->channels > 0 && part->sample_rate > 0 &&
         (!part->sample_format.empty() || (part->codec && !part->codec->name.empty()));
}

bool NvAudioFormat::IsEmpty(const NvAudioFormat* part) {
  // Not the opposite of IsValid: a part with just a channel count is neither empty nor valid. The
  // channel layout is not looked at.
  return !part || (part->channels <= 0 && part->sample_rate <= 0 && part->sample_format.empty() && !part->codec);
}

int32_t NvAudioFormat::Compare(const NvAudioFormat* a, const NvAudioFormat* b) {
  if (a == b) return 0;
  bool decided = false;
  const int32_t presence = PresenceOrder(a, b, decided);
  if (decided) return presence;
  // Names and numbers have opposite signs: "fltp" against "s16" gives -1, while 2 channels against
  // 6 gives +1. Read the sign as a consistent order, not as smaller or larger.
  if (const int32_t order = NameOrder(a->sample_format, b->sample_format)) return order;
  if (const int32_t order = NumberOrder(a->channels, b->channels)) return order;
  if (const int32_t order = NumberOrder(a->sample_rate, b->sample_rate)) return order;
  if (const int32_t order = OptionalTextOrder(a->channel_layout, b->channel_layout)) return order;
  return CodecOrder(a->codec, b->codec);
}

bool NvAudioFormat::Matches(const NvAudioFormat* pattern, const NvAudioFormat* candidate) {
  // A null pattern accepts everything, even a null candidate, so this test has to come before the
  // next one.
  if (!pattern) return true;
  if (!candidate) return false;
  if (!pattern->sample_format.empty() && pattern->sample_format != candidate->sample_format) return false;
  if (pattern->sample_rate != 0 && pattern->sample_rate != candidate->sample_rate) return false;
  if (pattern->channels != 0 && pattern->channels != candidate->channels) return false;
  if (pattern->channel_layout && pattern->channel_layout != candidate->channel_layout) return false;
  // Only the presence of a codec is required. A pattern with one codec accepts a candidate with a
  // different one.
  return !pattern->codec || candidate->codec;
}

uint64_t NvAudioFormat::SamplesFromBytes(uint64_t bytes, const NvAudioFormat* part, bool perPlane) {
  if (!IsValid(part)) return 0;
  const SampleLayout layout = SampleLayoutOf(*part);
  if (layout.bytes == 0) return 0;
  // A plane of planar audio holds one channel, so the channel count drops out of the divisor. For
  // stereo fltp, 8192 bytes are 2048 samples when they are one plane, but 1024 when they cover
  // both channels. An incomplete last sample is dropped.
  const uint64_t divisor = static_cast<uint64_t>(layout.bytes) * (perPlane && layout.planar ? 1u : part->channels);
  return bytes / divisor;
}

uint64_t NvAudioFormat::BytesFromSamples(uint64_t samples, const NvAudioFormat* part, bool perPlane) {
  if (!IsValid(part)) return 0;
  const SampleLayout layout = SampleLayoutOf(*part);
  // A part can be valid through its codec alone and still have no known sample size; the answer is
  // then 0 bytes.
  if (layout.bytes == 0) return 0;
  return samples * static_cast<uint64_t>(layout.bytes) * (perPlane && layout.planar ? 1u : part->channels);
}

void NvAudioFormat::Merge(NvAudioFormat* result, const NvAudioFormat* base, const NvAudioFormat* override) {
  if (!result) return;
  // The result is assembled in a local and stored last, so result may point to the same object as
  // base or override.
  NvAudioFormat merged = base ? *base : NvAudioFormat();
  if (override) {
    if (!override->sample_format.empty()) merged.sample_format = override->sample_format;
    if (override->sample_rate >= 1) merged.sample_rate = override->sample_rate;
    if (override->channels > 0) {
      merged.channels = override->channels;
      // The old layout describes the old count, so it goes even if the new count happens to be
      // equal. A layout in the override can set it again below.
      merged.channel_layout.reset();
    }
    if (override->channel_layout && !override->channel_layout->empty()) {
      // A positive count in the override has already been copied to merged, so the two are equal
      // here and the layout text is taken without parsing.
      if (override->channels == merged.channels) {
        merged.channel_layout = override->channel_layout;
      } else {
        AVChannelLayout layout{};
        // The override names a layout without a count of its own, so the count comes from the
        // text: "5.1" over a stereo base gives 6 channels. Text that libavutil cannot parse leaves
        // the base's count and layout in place.
        if (av_channel_layout_from_string(&layout, override->channel_layout->c_str()) == 0) {
          merged.channels = layout.nb_channels;
          merged.channel_layout = override->channel_layout;
        }
        // A parsed layout can own allocated memory. Releasing it is also valid for the
        // zero-initialised layout left when parsing fails.
        av_channel_layout_uninit(&layout);
      }
    }
  }
  *result = std::move(merged);
}

int64_t NvAudioFormat::SamplesToTime(int64_t samples, const NvAudioFormat* part) {
  // A missing rate gives the special kNoTime here, whereas TimeToSamples returns a plain 0, which
  // callers cannot tell from a real zero count.
  if (!part || part->sample_rate <= 0) return kNoTime;
  return RescaleSamplesToTime(samples, part->sample_rate);
}

int64_t NvAudioFormat::TimeToSamples(int64_t time, const NvAudioFormat* part) {
  if (!part || part->sample_rate <= 0) return 0;
  return RescaleTimeToSamples(time, part->sample_rate);
}

int32_t SampleFormatBytes(std::string_view name) {
  const SampleFormatEntry* entry = SampleFormatFind(name);
  return entry ? entry->bytes : 0;
}

bool SampleFormatIsPlanar(std::string_view name) {
  const SampleFormatEntry* entry = SampleFormatFind(name);
  return entry && entry->planar;
}

// av_rescale rounds to the nearest value and protects the intermediate product from overflow. At
// 48000 Hz, 1024 samples become 213333 units, and converting back gives 1023.998, rounded to 1024.
// The rate must be positive, which the callers above check.
int64_t RescaleSamplesToTime(int64_t samples, int64_t rate) { return av_rescale(samples, kTimeUnitsPerSecond, rate); }

int64_t RescaleTimeToSamples(int64_t time, int64_t rate) { return av_rescale(time, rate, kTimeUnitsPerSecond); }

std::optional<NvCodecInfo> PcmPackingCodec(int32_t bits, bool planar) {
  for (const PackedPcm& known : PackedPcmCodecs())
    if (known.packing.bits == bits && known.packing.planar == planar) return known.codec;
  return std::nullopt;
}

PcmPacking PcmPackingGet(const NvAudioFormat* part) {
  if (!part || !part->codec) return {};
  // The whole description is compared, not just the name, and the packing comes from the entry
  // rather than from the part's own fields.
  for (const PackedPcm& known : PackedPcmCodecs())
    if (NvCodecInfo::Compare(&*part->codec, &known.codec) == 0) return known.packing;
  return {};
}

// ---- video ----

bool NvVideoFormat::IsValid(const NvVideoFormat* part) {
  return part && part->width > 0 && part->height > 0 &&
         (!part->pixel_format.empty() || (part->codec && !part->codec->name.empty()));
}

bool NvVideoFormat::IsEmpty(const NvVideoFormat* part) {
  // Hardware info and the extra values are not consulted, so a part holding nothing else still
  // counts as empty. Sizes are tested against exactly 0, so a negative one makes the part
  // non-empty, unlike in the audio test.
  return !part || (part->width == 0 && part->height == 0 && part->pixel_format.empty() && !part->frame_rate &&
                   !part->field_order && !part->picture_aspect_ratio && !part->chroma_location &&
                   !part->color_range && !part->color_space && !part->color_primaries && !part->color_trc &&
                   !part->codec);
}

int32_t NvVideoFormat::Compare(const NvVideoFormat* a, const NvVideoFormat* b) {
  if (a == b) return 0;
  bool decided = false;
  const int32_t presence = PresenceOrder(a, b, decided);
  if (decided) return presence;
  // The first difference decides, as in the audio comparison. The extra values take no part, and
  // hardware info counts only through its frames context, so a differing device type alone goes
  // unnoticed.
  if (const int32_t order = NameOrder(a->pixel_format, b->pixel_format)) return order;
  if (const int32_t order = NumberOrder(a->width, b->width)) return order;
  if (const int32_t order = NumberOrder(a->height, b->height)) return order;
  if (const int32_t order = OptionalOrder(a->field_order, b->field_order)) return order;
  if (const int32_t order = RationalOrder(a->frame_rate, b->frame_rate)) return order;
  if (const int32_t order = RationalOrder(a->picture_aspect_ratio, b->picture_aspect_ratio)) return order;
  if (const int32_t order = OptionalOrder(a->color_range, b->color_range)) return order;
  if (const int32_t order = OptionalOrder(a->color_primaries, b->color_primaries)) return order;
  if (const int32_t order = OptionalOrder(a->color_trc, b->color_trc)) return order;
  if (const int32_t order = OptionalOrder(a->color_space, b->color_space)) return order;
  if (const int32_t order = OptionalOrder(a->chroma_location, b->chroma_location)) return order;
  if (const int32_t order = HwFramesOrder(*a, *b)) return order;
  return CodecOrder(a->codec, b->codec);
}

namespace {

// A usable pattern rational (non-zero numerator) needs a candidate value within the tolerance.
bool RationalMatches(const std::optional<nvutils::Rational>& pattern, const std::optional<nvutils::Rational>& candidate) {
  // A zero numerator in the pattern works like an unset field. A pattern of 30000/1001 accepts
  // 2997/100 but rejects 30/1, and it rejects a candidate without a value.
  if (!pattern || pattern->num == 0) return true;
  return candidate && RationalsNear(*pattern, *candidate);
}

template <class T>
bool FieldMatches(const std::optional<T>& pattern, const std::optional<T>& candidate) {
  // Comparing the optionals themselves makes a candidate with the field unset fail against a set
  // pattern, without a separate check.
  return !pattern || pattern == candidate;
}

}  // namespace

bool NvVideoFormat::Matches(const NvVideoFormat* pattern, const NvVideoFormat* candidate) {
  if (!pattern) return true;
  if (!candidate) return false;
  if (!pattern->pixel_format.empty() && pattern->pixel_format != candidate->pixel_format) return false;
  if (pattern->width != 0 && pattern->width != candidate->width) return false;
  if (pattern->height != 0 && pattern->height != candidate->height) return false;
  return FieldMatches(pattern->field_order, candidate->field_order) &&
         RationalMatches(pattern->frame_rate, candidate->frame_rate) &&
         RationalMatches(pattern->picture_aspect_ratio, candidate->picture_aspect_ratio) &&
         FieldMatches(pattern->color_range, candidate->color_range) &&
         FieldMatches(pattern->color_primaries, candidate->color_primaries) &&
         FieldMatches(pattern->color_trc, candidate->color_trc) &&
         FieldMatches(pattern->color_space, candidate->color_space) &&
         FieldMatches(pattern->chroma_location, candidate->chroma_location) && (!pattern->codec || candidate->codec);
}

void NvVideoFormat::Merge(NvVideoFormat* result, const NvVideoFormat* base, const NvVideoFormat* request) {
  if (!result) return;
  // Color fields, chroma location, codec and hardware info come from the base alone; values for
  // them in the request are ignored. As in the audio merge, working on a local lets result be one
  // of the inputs.
  NvVideoFormat merged = base ? *base : NvVideoFormat();
  if (request) {
    if (!request->pixel_format.empty()) merged.pixel_format = request->pixel_format;
    if (RateIsValid(request->picture_aspect_ratio)) merged.picture_aspect_ratio = request->picture_aspect_ratio;
    if (RateIsValid(request->frame_rate)) merged.frame_rate = request->frame_rate;
    if (request->field_order) merged.field_order = request->field_order;
    // The original base is passed rather than merged, because merged may already hold the
    // request's aspect.
    MergeSize(merged, base ? *base : NvVideoFormat(), *request);
  }
  *result = std::move(merged);
}

int32_t NvVideoFormat::FillUnset(NvVideoFormat* target, const NvVideoFormat* source) {
  if (!target) return -1;
  if (!source) return 0;
  int32_t filled = 0;
  // The counter rises for each unset target field, even if the source has no value either. Two
  // parts with all eight fields unset therefore give 8 while nothing changes.
  auto fill = [&filled](auto& field, const auto& from) {
    if (field) return;
    field = from;
    ++filled;
  };
  fill(target->field_order, source->field_order);
  fill(target->frame_rate, source->frame_rate);
  fill(target->picture_aspect_ratio, source->picture_aspect_ratio);
  fill(target->color_range, source->color_range);
  fill(target->color_primaries, source->color_primaries);
  fill(target->color_trc, source->color_trc);
  fill(target->color_space, source->color_space);
  fill(target->chroma_location, source->chroma_location);
  return filled;
}

nvutils::Rational NvVideoFormat::DisplayAspect(const NvVideoFormat* part) {
  if (!part) return nvutils::reduce(0, 0).first;
  // A stored aspect such as 0:0 has the value 0 and is passed over in favour of the size, so
  // 1920x1080 then gives 16:9.
  if (part->picture_aspect_ratio && RationalValue(*part->picture_aspect_ratio) > 0) return *part->picture_aspect_ratio;
  return nvutils::reduce(part->width, part->height).first;
}

nvutils::Rational NvVideoFormat::SampleAspect(const NvVideoFormat* part) {
  if (!part || !part->picture_aspect_ratio || part->width == 0 || part->height == 0) return {1, 1};
  const nvutils::Rational& aspect = *part->picture_aspect_ratio;
  // A picture aspect of 0:0 (a frame-level record without one) is unknown, not 0/0.
  if (aspect.num <= 0 || aspect.den <= 0) return {1, 1};
  // Pixel shape is the display aspect divided by width over height. For 720x576 shown at 16:9 this
  // is 576 * 16 : 720 * 9 = 9216:6480, reduced to 64:45. The sides are widened to 64 bits before
  // multiplying so that large sizes do not overflow.
  return nvutils::reduce(static_cast<int64_t>(part->height) * aspect.num, static_cast<int64_t>(part->width) * aspect.den)
      .first;
}

std::optional<int32_t> NvVideoFormat::HwDeviceType(const NvVideoFormat* part) {
  // An empty result tells a format without hardware info apart from one whose device type is 0.
  if (!part || !part->hw) return std::nullopt;
  return part->hw->device_type;
}

// ---- subtitle and whole formats ----

int32_t NvSubtitleFormat::Compare(const NvSubtitleFormat* a, const NvSubtitleFormat* b) {
  if (a == b) return 0;
  bool decided = false;
  const int32_t presence = PresenceOrder(a, b, decided);
  if (decided) return presence;
  return CodecOrder(a->codec, b->codec);
}

NvObjectType NvFormat::MediaTypes() const {
  // The parts are collected as bits in a plain integer; a format without parts gives 0.
  int32_t types = 0;
  if (audio) types |= static_cast<int32_t>(NvObjectType::Audio);
  if (video) types |= static_cast<int32_t>(NvObjectType::Video);
  if (subtitle) types |= static_cast<int32_t>(NvObjectType::Subtitle);
  return static_cast<NvObjectType>(types);
}

const NvCodecInfo* NvFormat::Codec() const {
  // The pointer refers into this format, so it is valid only until that part is replaced, reset or
  // destroyed.
  if (video && video->codec) return &*video->codec;
  if (audio && audio->codec) return &*audio->codec;
  if (subtitle && subtitle->codec) return &*subtitle->codec;
  return nullptr;
}

void NvFormat::Reset() {
  audio.reset();
  video.reset();
  subtitle.reset();
}

NvFormat& NvFormat::AudioSet(const NvAudioFormat* part) {
  std::optional<NvAudioFormat> copy;
  if (part) copy = *part;  // the part may live in this format
  Reset();
  audio = std::move(copy);
  return *this;
}

NvFormat& NvFormat::VideoSet(const NvVideoFormat* part) {
  // As in AudioSet, the copy is made before Reset, which would otherwise destroy a part that
  // belongs to this format. The other kinds of part are dropped.
  std::optional<NvVideoFormat> copy;
  if (part) copy = *part;
  Reset();
  video = std::move(copy);
  return *this;
}

NvFormat& NvFormat::SubtitleSet(const std::optional<NvSubtitleFormat>& part) {
  std::optional<NvSubtitleFormat> copy = part;
  Reset();
  subtitle = std::move(copy);
  return *this;
}

// The setter returns a reference to the temporary format, and the return value is copied from it
// before the temporary ends.
NvFormat NvFormat::FromAudio(const NvAudioFormat* part) { return NvFormat().AudioSet(part); }

NvFormat NvFormat::FromVideo(const NvVideoFormat* part) { return NvFormat().VideoSet(part); }

bool NvFormat::IsValid(const NvFormat* format) {
  // One valid part is enough, and a subtitle counts by being present, with or without a codec.
  return format && (NvAudioFormat::IsValid(format->AudioConst()) || NvVideoFormat::IsValid(format->VideoConst()) ||
                    format->subtitle);
}

bool NvFormat::IsEmpty(const NvFormat* format) {
  // Only audio and video are considered, so a format with just a subtitle is reported as empty.
  return !format || (NvVideoFormat::IsEmpty(format->VideoConst()) && NvAudioFormat::IsEmpty(format->AudioConst()));
}

int32_t NvFormat::Compare(const NvFormat* a, const NvFormat* b) {
  if (a == b) return 0;
  bool decided = false;
  const int32_t presence = PresenceOrder(a, b, decided);
  if (decided) return presence;
  // Absent parts are passed on as null, so each part's own comparison decides between present and
  // absent. Audio differences outrank video ones, and video outranks subtitle.
  if (const int32_t order = NvAudioFormat::Compare(a->AudioConst(), b->AudioConst())) return order;
  if (const int32_t order = NvVideoFormat::Compare(a->VideoConst(), b->VideoConst())) return order;
  return NvSubtitleFormat::Compare(a->Subtitle(), b->Subtitle());
}

int32_t NvFormat::ComparePtr(const std::shared_ptr<const NvFormat>& a, const std::shared_ptr<const NvFormat>& b) {
  // The formats are compared, not the pointers, so two separate objects with equal content give 0.
  return Compare(a.get(), b.get());
}

bool NvFormat::Matches(const NvFormat* pattern, const NvFormat* candidate) {
  if (!pattern) return true;
  if (!candidate) return false;
  const NvObjectType types = pattern->MediaTypes();
  // The sets of parts must be identical: an audio-only pattern rejects a candidate that also has
  // video. A pattern without parts therefore matches only a candidate without parts, unlike a null
  // pattern.
  if (types != candidate->MediaTypes()) return false;
  if ((types == NvObjectType::Audio || types == NvObjectType::AV) &&
      !NvAudioFormat::Matches(pattern->AudioConst(), candidate->AudioConst()))
    return false;
  if ((types == NvObjectType::Video || types == NvObjectType::AV) &&
      !NvVideoFormat::Matches(pattern->VideoConst(), candidate->VideoConst()))
    return false;
  return true;
}

// ---- rectangles and rationals ----

bool NvRect::IsEmpty(const NvRect* rect) {
  // Both directions must be empty: {0, 0, 0, 10} has no width but a height of 10, so it is not
  // empty.
  return !rect || (rect->left >= rect->right && rect->top >= rect->bottom);
}

bool NvRect::IsZero(const NvRect* rect, bool positiveOnly) {
  if (!rect) return true;
  if (positiveOnly) return rect->left <= 0 && rect->top <= 0 && rect->right <= 0 && rect->bottom <= 0;
  return rect->left == 0 && rect->top == 0 && rect->right == 0 && rect->bottom == 0;
}

std::pair<int32_t, int32_t> NvRect::Size(const NvRect& rect) {
  return {rect.right - rect.left, rect.bottom - rect.top};
}

NvRect NvRect::Margins(const NvRect* rect, std::pair<int32_t, int32_t> picture, bool clamp) {
  // A null or all-zero rectangle gives zero margins. Without this check, all zeros would yield the
  // full picture size as right and bottom margins.
  if (IsZero(rect, false) || picture.first == 0 || picture.second == 0) return {};
  auto edge = [clamp](int32_t value) { return clamp && value < 0 ? 0 : value; };
  // In a 1920x1080 picture, {10, 20, 1910, 1060} becomes margins {10, 20, 10, 20}, and a second
  // pass restores the rectangle. With clamp, a right edge of 1930 gives 0 instead of -10, and that
  // edge can no longer be restored.
  return {edge(rect->left), edge(rect->top), edge(picture.first - rect->right), edge(picture.second - rect->bottom)};
}

int64_t NvRational::Gcd(int64_t a, int64_t b) {
  // Magnitudes as unsigned values, so that INT64_MIN has one.
  uint64_t u = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
  uint64_t v = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
  // The zero cases must return first, because counting the trailing zero bits of 0 is undefined.
  if (u == 0) return static_cast<int64_t>(v);
  if (v == 0) return static_cast<int64_t>(u);
  // The power of two shared by both values is set aside here and multiplied back in at the end.
  // For 48 and 18 the shift is 1, the odd parts are 3 and 9, the loop ends with u = 3, and the
  // result is 3 << 1 = 6.
  const int shift = __builtin_ctzll(u | v);
  u >>= __builtin_ctzll(u);
  while (v != 0) {
    // Both values are odd after this shift, so their difference is even and the next pass can
    // shift again. Swapping first keeps the unsigned subtraction from wrapping, and v reaches 0
    // once the two are equal.
    v >>= __builtin_ctzll(v);
    if (u > v) std::swap(u, v);
    v -= u;
  }
  return static_cast<int64_t>(u << shift);
}

}  // namespace nvkit
