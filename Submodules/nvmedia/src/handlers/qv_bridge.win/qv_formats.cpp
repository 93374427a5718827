/*
 * Translates video and audio descriptions between the framework's formats and the frame-level
 * structures, in both directions. Constant tables pair pixel formats, sample formats and colour
 * codes, and small lookups scan them from the top. VideoFormatToQv and VideoFormatFromQv combine
 * those lookups with size, rate, aspect and field order; the audio pair does the same with
 * channels, sample rate and bits. The two directions are not exact inverses, because several codes
 * share one pixel format and some distinctions are dropped. Nothing here keeps state.
 */
#include "src/handlers/qv_bridge.win/qv_formats.h"

#include <cstdlib>
#include <optional>

namespace nvkit {

namespace {

struct FourccEntry {
  std::string_view name;
  eQvCC fcc;
  int64_t planes;
};

// Framework to frame level. The 10-bit codes are left out: r210 is big-endian packed RGB and v210 a
// codec packing, neither a layout of any pixel format FFmpeg's scaler reads, and the rows of a
// frame of either code are shorter than such a format reads; they take the unknown-code road.
constexpr FourccEntry kToFourcc[] = {
    {"yuv420p", eQvCC_I420, 3}, {"nv12", eQvCC_NV12, 2},     {"yuyv422", eQvCC_YUY2, 1},
    {"yvyu422", eQvCC_YVYU, 1}, {"uyvy422", eQvCC_UYVY, 1},  {"yuv422p", eQvCC_I422, 3},
    {"bgr24", eQvCC_RGB24, 1},  {"bgr0", eQvCC_RGB32, 1},    {"bgra", eQvCC_ARGB32, 1},
};

// Several codes may lead to one name, and swap_uv keeps the difference where the chroma planes are
// in the other order. YV12 reads as yuv420p with swap_uv true, but yuv420p goes back as I420, so a
// caller that ignores the flag gets U and V exchanged.
struct PixelFormatEntry {
  eQvCC fcc;
  std::string_view name;
  int64_t planes;
  bool swap_uv;
};

// Frame level to framework. RGB8 is one byte a pixel: it reads as grey, with no way back.
constexpr PixelFormatEntry kFromFourcc[] = {
    {eQvCC_I420, "yuv420p", 3, false}, {eQvCC_YV12, "yuv420p", 3, true},  {eQvCC_NV12, "nv12", 2, false},
    {eQvCC_I422, "yuv422p", 3, false}, {eQvCC_YV16, "yuv422p", 3, true},  {eQvCC_YUY2, "yuyv422", 1, false},
    {eQvCC_YVYU, "yvyu422", 1, false}, {eQvCC_UYVY, "uyvy422", 1, false}, {eQvCC_HDYC, "uyvy422", 1, false},
    {eQvCC_RGB24, "bgr24", 1, false},  {eQvCC_RGB32, "bgr0", 1, false},   {eQvCC_ARGB32, "bgra", 1, false},
    {eQvCC_RGB8, "gray", 1, false},
};

// The sign of the bit count tells floating point from integer: s32 is 32 and flt is -32. The
// second value marks planar layout.
constexpr struct {
  std::string_view name;
  SampleFormatInfo info;
} kSampleFormats[] = {
    {"u8", {8, false}},    {"u8p", {8, true}},     {"s16", {16, false}}, {"s16p", {16, true}},
    {"s32", {32, false}},  {"s32p", {32, true}},   {"flt", {-32, false}}, {"fltp", {-32, true}},
    {"dbl", {-64, false}}, {"dblp", {-64, true}},
};

// One colour field's codes and texts; the same text may stand for another code in another field.
struct ColourEntry {
  int32_t code;
  std::string_view text;
};

constexpr ColourEntry kRanges[] = {{0, "unspecified"}, {1, "mpeg"}, {2, "jpeg"}};
constexpr ColourEntry kPrimaries[] = {{1, "BT709"}, {6, "BT601"}, {9, "BT2020"}};
constexpr ColourEntry kTransfers[] = {{1, "BT709"}, {7, "BT601"}, {14, "BT2020"}, {16, "PQ"}, {18, "HLG"}};
constexpr ColourEntry kMatrices[] = {{1, "BT709"}, {7, "BT601"}, {9, "BT2020"}, {14, "BT2100"}};

// An unset field and a code without a row both give an empty text. Code 7 is BT601 among the
// transfers but has no row among the primaries, where BT601 is 6, so each field must be used with
// its own table.
template <class E, size_t N>
std::string ColourText(const ColourEntry (&table)[N], const std::optional<E>& field) {
  if (!field) return {};
  for (const ColourEntry& entry : table)
    if (entry.code == static_cast<int32_t>(*field)) return std::string(entry.text);
  return {};
}

// An empty text matches no row and gives nullopt, so an unset field stays unset on the way there
// and back. The range text "unspecified" is different: it gives code 0, a set value.
template <class E, size_t N>
std::optional<E> ColourCode(const ColourEntry (&table)[N], std::string_view text) {
  for (const ColourEntry& entry : table)
    if (entry.text == text) return static_cast<E>(entry.code);
  return std::nullopt;
}

bool IsRgbCode(eQvCC fcc) { return fcc == eQvCC_ARGB32 || fcc == eQvCC_RGB24 || fcc == eQvCC_RGB32; }

// An unset order becomes eVxI_Default and stays distinct from progressive. The coded and displayed
// orders are folded by the field displayed first: BottomCoded_TopDisplay gives eVxI_Field1First,
// which reads back as plain TopFirst.
eVxInterlace InterlaceFromFieldOrder(const std::optional<eNvFieldsOrder>& order) {
  if (!order) return eVxI_Default;
  switch (*order) {
    case eNvFieldsOrder::TopFirst:
    case eNvFieldsOrder::BottomCoded_TopDisplay:
      return eVxI_Field1First;
    case eNvFieldsOrder::BottomFirst:
    case eNvFieldsOrder::TopCoded_BottomDisplay:
      return eVxI_Field2First;
    default:
      return eVxI_Progressive;
  }
}

eNvFieldsOrder FieldOrderFromInterlace(eVxInterlace interlace) {
  switch (interlace) {
    case eVxI_Field1First:
      return eNvFieldsOrder::TopFirst;
    case eVxI_Field2First:
      return eNvFieldsOrder::BottomFirst;
    default:
      return eNvFieldsOrder::Progressive;
  }
}

void ColoursToQv(const NvVideoFormat& format, QvVideoDescription& description) {
  description.color_range = ColourText(kRanges, format.color_range);
  description.colors = ColourText(kPrimaries, format.color_primaries);
  description.transfer = ColourText(kTransfers, format.color_trc);
  description.matrix = ColourText(kMatrices, format.color_space);
}

void ColoursFromQv(const QvVideoDescription& description, NvVideoFormat& format) {
  format.color_range = ColourCode<ColorRange>(kRanges, description.color_range);
  format.color_primaries = ColourCode<ColorPrimaries>(kPrimaries, description.colors);
  format.color_trc = ColourCode<ColorTransferCharacteristic>(kTransfers, description.transfer);
  format.color_space = ColourCode<ColorSpace>(kMatrices, description.matrix);
}

}  // namespace

FourccInfo FourccFromPixelFormat(std::string_view name) {
  for (const FourccEntry& entry : kToFourcc)
    if (entry.name == name) return {entry.fcc, entry.planes};
  return {};
}

PixelFormatInfo PixelFormatFromFourcc(eQvCC fcc) {
  // The first matching row wins, so a code should have one row. A code without a row gives a
  // default PixelFormatInfo.
  for (const PixelFormatEntry& entry : kFromFourcc)
    if (entry.fcc == fcc) return {entry.swap_uv, entry.planes, entry.name};
  return {};
}

SampleFormatInfo BitsFromSampleFormat(std::string_view name) {
  for (const auto& entry : kSampleFormats)
    if (entry.name == name) return entry.info;
  return {};
}

// Names are the packed ones, as the bit count does not carry the layout: fltp goes out as -32 and
// returns as flt. Depths without a case, -64 among them, give an empty name.
std::string_view SampleFormatFromBits(int32_t bits) {
  switch (bits) {
    case 8:
      return "u8";
    case 16:
      return "s16";
    case 32:
      return "s32";
    case -32:
      return "flt";
    default:
      return {};
  }
}

QvVideoResult VideoFormatToQv(const NvVideoFormat* format) {
  if (!format) return {};
  const FourccInfo code = FourccFromPixelFormat(format->pixel_format);
  // eQvCC_Default stands for a pixel format without a row; the result is returned before valid is
  // set, so callers must check valid before using the description.
  if (code.fcc == eQvCC_Default) return {};
  QvVideoResult result;
  result.valid = true;
  result.planes = code.planes;
  VX_VID_PROPS& props = result.description.props;
  props.fccType = code.fcc;
  props.nWidth = format->width;
  // RGB frames carry a negative height: 1080 lines of bgra give -1080, and of nv12 give 1080.
  // VideoFormatFromQv drops the sign again with abs.
  props.nHeight = IsRgbCode(code.fcc) ? -format->height : format->height;
  // A missing rate or a zero denominator leaves dblRate at its default. The numerator is cast
  // first so that the division is not an integer one: 30000/1001 gives about 29.97, not 29.
  if (format->frame_rate && format->frame_rate->den != 0)
    props.dblRate = static_cast<double>(format->frame_rate->num) / format->frame_rate->den;
  if (format->picture_aspect_ratio) {
    props.nAspectX = static_cast<SHORT>(format->picture_aspect_ratio->num);
    props.nAspectY = static_cast<SHORT>(format->picture_aspect_ratio->den);
  }
  props.eInterlace = InterlaceFromFieldOrder(format->field_order);
  ColoursToQv(*format, result.description);
  return result;
}

// There is no valid flag in this direction: for an unlisted code the layout is the default one,
// and size, rate and colours are filled in all the same.
QvVideoFormat VideoFormatFromQv(const QvVideoDescription& description) {
  const VX_VID_PROPS& props = description.props;
  const PixelFormatInfo layout = PixelFormatFromFourcc(props.fccType);
  QvVideoFormat result;
  result.swap_uv = layout.swap_uv;
  result.planes = layout.planes;
  NvVideoFormat& format = result.format;
  format.pixel_format = std::string(layout.name);
  format.width = props.nWidth;
  format.height = std::abs(props.nHeight);
  // Left unset for eVxI_Default, mirroring InterlaceFromFieldOrder; FieldOrderFromInterlace would
  // otherwise turn it into Progressive.
  if (props.eInterlace != eVxI_Default) format.field_order = FieldOrderFromInterlace(props.eInterlace);
  // A double cannot hold a rate such as 30000/1001 exactly, so the fraction is recovered with the
  // help of the standard rates and a tolerance.
  format.frame_rate = nvutils::dbl2rat(props.dblRate, StandardFrameRates(), kFrameRateTolerance);
  format.picture_aspect_ratio = nvutils::Rational{props.nAspectX, props.nAspectY};
  ColoursFromQv(description, format);
  return result;
}

QvAudioResult AudioFormatToQv(const NvAudioFormat* format) {
  if (!format) return {};
  QvAudioResult result;
  result.props.nChannels = format->channels;
  result.props.nSamplesPerSec = format->sample_rate;
  // A packed PCM format takes its bits and layout from the packing, and the sample format name is
  // then not looked at. Otherwise the name decides: s16p gives 16 bits and planar true, flt gives
  // -32 and false.
  const PcmPacking packing = PcmPackingGet(format);
  const SampleFormatInfo sample =
      packing.packed ? SampleFormatInfo{packing.bits, packing.planar} : BitsFromSampleFormat(format->sample_format);
  result.props.nBitsPerSample = sample.bits;
  result.planar = sample.planar;
  return result;
}

NvAudioFormat AudioFormatFromQv(const VX_AUD_PROPS& props) {
  NvAudioFormat format;
  format.sample_format = std::string(SampleFormatFromBits(props.nBitsPerSample));
  format.channels = props.nChannels;
  format.sample_rate = props.nSamplesPerSec;
  // Sample format and codec both come from the same signed bit count, so the two are to be kept in
  // step when a depth is added.
  format.codec = PcmPackingCodec(props.nBitsPerSample, false);
  return format;
}

}  // namespace nvkit
