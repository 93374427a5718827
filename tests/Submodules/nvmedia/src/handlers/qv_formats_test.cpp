// The frame-level format mapping: the pixel-format and sample-format tables both ways, the video and
// audio descriptions both ways (sizes, heights of the RGB codes, field orders, rates, aspects and the
// colour texts), and FFmpeg's own view of every pair the tables keep: its plane count, and rows that
// fit inside the rows of a frame-level frame of the code.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cstdlib>
#include <string>

#include "Base/VxPlanes.h"
#include "src/handlers/qv_bridge.win/qv_formats.h"

namespace nvkit::testing {
namespace {

using nvutils::Rational;

// The two directions are checked with separate tables because they are not inverses: several codes
// share one name, so the code table has more rows than there are names with a code. eQvCC_Default
// with 0 planes is the expected answer for a name without a code.
TEST(QvFormats, PixelFormatTables) {
  struct ToCase {
    std::string_view name;
    eQvCC fcc;
    int64_t planes;
  };
  // The 10-bit names and "ya8" have no code; nor has an unknown or empty name, or a name in the
  // wrong case.
  for (const ToCase& c : {ToCase{"yuv420p", eQvCC_I420, 3}, {"nv12", eQvCC_NV12, 2}, {"yuyv422", eQvCC_YUY2, 1},
                          {"yvyu422", eQvCC_YVYU, 1}, {"uyvy422", eQvCC_UYVY, 1}, {"yuv422p", eQvCC_I422, 3},
                          {"bgr24", eQvCC_RGB24, 1}, {"bgr0", eQvCC_RGB32, 1}, {"bgra", eQvCC_ARGB32, 1},
                          {"ya8", eQvCC_Default, 0}, {"gray", eQvCC_Default, 0}, {"p210le", eQvCC_Default, 0},
                          {"x2bgr10le", eQvCC_Default, 0}, {"YUV420P", eQvCC_Default, 0}, {"", eQvCC_Default, 0}}) {
    const FourccInfo info = FourccFromPixelFormat(c.name);
    EXPECT_EQ(info.fcc, c.fcc) << c.name;
    EXPECT_EQ(info.planes, c.planes) << c.name;
  }

  struct FromCase {
    eQvCC fcc;
    std::string_view name;
    int64_t planes;
    // True for the codes whose second plane holds V instead of U. The name is the same as for the
    // unswapped code, so this flag is the only thing that tells I420 from YV12, or I422 from YV16,
    // after the mapping.
    bool swap_uv;
  };
  // HDYC and UYVY both read as "uyvy422", and RGB8 reads as "gray". Codes without an entry must
  // come back with an empty name, 0 planes and no swap, so a caller can test the name or the plane
  // count.
  for (const FromCase& c : {FromCase{eQvCC_I420, "yuv420p", 3, false}, {eQvCC_YV12, "yuv420p", 3, true},
                            {eQvCC_NV12, "nv12", 2, false}, {eQvCC_I422, "yuv422p", 3, false},
                            {eQvCC_YV16, "yuv422p", 3, true}, {eQvCC_YUY2, "yuyv422", 1, false},
                            {eQvCC_YVYU, "yvyu422", 1, false}, {eQvCC_UYVY, "uyvy422", 1, false},
                            {eQvCC_HDYC, "uyvy422", 1, false}, {eQvCC_RGB24, "bgr24", 1, false},
                            {eQvCC_RGB32, "bgr0", 1, false}, {eQvCC_ARGB32, "bgra", 1, false},
                            {eQvCC_RGB8, "gray", 1, false}, {eQvCC_r210, "", 0, false}, {eQvCC_v210, "", 0, false},
                            {eQvCC_MJPG, "", 0, false}, {eQvCC_Default, "", 0, false}}) {
    const PixelFormatInfo info = PixelFormatFromFourcc(c.fcc);
    EXPECT_EQ(info.name, c.name) << std::hex << c.fcc;
    EXPECT_EQ(info.planes, c.planes) << std::hex << c.fcc;
    EXPECT_EQ(info.swap_uv, c.swap_uv) << std::hex << c.fcc;
  }
  // The ways back of the codes that share a layout.
  EXPECT_EQ(FourccFromPixelFormat(PixelFormatFromFourcc(eQvCC_HDYC).name).fcc, eQvCC_UYVY);
  // Going through the name drops swap_uv: YV16 becomes "yuv422p", which leads to I422. Code that
  // converts back this way has to handle the chroma order itself.
  EXPECT_EQ(FourccFromPixelFormat(PixelFormatFromFourcc(eQvCC_YV16).name).fcc, eQvCC_I422);
  // RGB8 is readable only: it gives "gray", but "gray" has no code.
  EXPECT_EQ(FourccFromPixelFormat(PixelFormatFromFourcc(eQvCC_RGB8).name).fcc, eQvCC_Default);
}

// The sign of the bit count separates the number types: positive for integers, negative for
// floating point, so "s32" is 32 and "flt" is -32. 0 means the name is unknown. Names are matched
// with their case, hence "FLT" gives 0.
TEST(QvFormats, SampleFormatTables) {
  struct Case {
    std::string_view name;
    int32_t bits;
    bool planar;
  };
  for (const Case& c : {Case{"u8", 8, false}, {"u8p", 8, true}, {"s16", 16, false}, {"s16p", 16, true},
                        {"s32", 32, false}, {"s32p", 32, true}, {"flt", -32, false}, {"fltp", -32, true},
                        {"dbl", -64, false}, {"dblp", -64, true}, {"s64", 0, false}, {"FLT", 0, false}}) {
    const SampleFormatInfo info = BitsFromSampleFormat(c.name);
    EXPECT_EQ(info.bits, c.bits) << c.name;
    EXPECT_EQ(info.planar, c.planar) << c.name;
  }
  struct BitsCase {
    int32_t bits;
    std::string_view name;
  };
  // The way back yields interleaved names only, as a bit count says nothing of planes. It is also
  // narrower: "dbl" gives -64, but -64 gives no name. For 20 and 24 there is no name either;
  // AudioBothWays shows them carried by the codec part.
  for (const BitsCase& c : {BitsCase{8, "u8"}, {16, "s16"}, {32, "s32"}, {-32, "flt"}, {20, ""}, {24, ""},
                            {-64, ""}, {0, ""}, {64, ""}})
    EXPECT_EQ(SampleFormatFromBits(c.bits), c.name) << c.bits;
}

// Sets only the name and the size. Rate, aspect, field order and colour fields keep their
// defaults, which the tests below rely on when they expect unset values to come out as 0,
// eVxI_Default or an empty text.
NvVideoFormat Video(std::string pixelFormat, int32_t width, int32_t height) {
  NvVideoFormat format;
  format.pixel_format = std::move(pixelFormat);
  format.width = width;
  format.height = height;
  return format;
}

TEST(QvFormats, VideoToQv) {
  NvVideoFormat format = Video("bgra", 1920, 1080);
  format.frame_rate = Rational{30000, 1001};
  format.picture_aspect_ratio = Rational{16, 9};
  format.color_range = ColorRange::MPEG;
  format.color_primaries = ColorPrimaries::BT709;
  format.color_trc = ColorTransferCharacteristic::ARIB_STD_B67;
  format.color_space = ColorSpace::ICTCP;
  const QvVideoResult result = VideoFormatToQv(&format);
  ASSERT_TRUE(result.valid);
  EXPECT_EQ(result.planes, 1);
  const VX_VID_PROPS& props = result.description.props;
  // Marked custom even for a common size and rate such as 1920x1080 at 30000/1001; the explicit
  // fields describe the picture.
  EXPECT_EQ(props.eVideoFormat, eVxVF_Custom);
  EXPECT_EQ(props.fccType, eQvCC_ARGB32);
  EXPECT_EQ(props.nWidth, 1920);
  // "bgra" maps to one of the RGB codes, so the height 1080 leaves as -1080. Readers of nHeight
  // must take its absolute value for the size, as VideoFormatFromQv does on the way back.
  EXPECT_EQ(props.nHeight, -1080);
  // The description fixes no row length. FramePlanesSetup in PairsFitFfmpegLayouts also gets this
  // field as 0 and still has to report the row bytes of each plane.
  EXPECT_EQ(props.nRowBytes, 0);
  // The rate is the quotient itself, about 29.97003, and not the rounded 29.97.
  EXPECT_DOUBLE_EQ(props.dblRate, 30000.0 / 1001);
  EXPECT_EQ(props.nAspectX, 16);
  EXPECT_EQ(props.nAspectY, 9);
  // No field order was set, and that must stay distinct from progressive.
  EXPECT_EQ(props.eInterlace, eVxI_Default);
  EXPECT_EQ(result.description.color_range, "mpeg");
  EXPECT_EQ(result.description.colors, "BT709");
  EXPECT_EQ(result.description.transfer, "HLG");
  EXPECT_EQ(result.description.matrix, "BT2100");

  // Only the three RGB codes carry a negative height; without rate or aspect both stay 0.
  for (const char* name : {"bgr24", "bgr0"}) {
    // A named variable, because the function takes the address of the format.
    const NvVideoFormat rgb = Video(name, 8, 6);
    EXPECT_EQ(VideoFormatToQv(&rgb).description.props.nHeight, -6) << name;
  }
  const NvVideoFormat yuv = Video("uyvy422", 8, 6);
  const QvVideoResult plain = VideoFormatToQv(&yuv);
  EXPECT_EQ(plain.description.props.nHeight, 6);
  EXPECT_EQ(plain.description.props.dblRate, 0);
  EXPECT_EQ(plain.description.props.nAspectX, 0);
  EXPECT_TRUE(plain.description.color_range.empty());

  // An absent format and a name without a code give an all-zero, invalid result.
  const NvVideoFormat noCode = Video("ya8", 8, 6);
  // The cast gives the braced list one element type, since nullptr and &noCode alone would not
  // deduce to the same type.
  for (const NvVideoFormat* none : {static_cast<const NvVideoFormat*>(nullptr), &noCode}) {
    const QvVideoResult invalid = VideoFormatToQv(none);
    EXPECT_FALSE(invalid.valid);
    EXPECT_EQ(invalid.planes, 0);
    EXPECT_EQ(invalid.description.props.nWidth, 0);
    EXPECT_EQ(invalid.description.props.fccType, eQvCC_Default);
  }
}

TEST(QvFormats, FieldOrdersBothWays) {
  struct ToCase {
    std::optional<eNvFieldsOrder> order;
    eVxInterlace interlace;
  };
  // For the two orders that code one field first and display the other, the displayed field
  // decides: TopCoded_BottomDisplay becomes Field2First. Only an absent order gives eVxI_Default;
  // the raw value 9 falls to progressive.
  for (const ToCase& c : {ToCase{std::nullopt, eVxI_Default}, {eNvFieldsOrder::Progressive, eVxI_Progressive},
                          {eNvFieldsOrder::TopFirst, eVxI_Field1First}, {eNvFieldsOrder::BottomFirst, eVxI_Field2First},
                          {eNvFieldsOrder::TopCoded_BottomDisplay, eVxI_Field2First},
                          {eNvFieldsOrder::BottomCoded_TopDisplay, eVxI_Field1First},
                          {static_cast<eNvFieldsOrder>(9), eVxI_Progressive}}) {
    NvVideoFormat format = Video("yuv420p", 16, 16);
    format.field_order = c.order;
    EXPECT_EQ(VideoFormatToQv(&format).description.props.eInterlace, c.interlace);
  }
  struct FromCase {
    LONG interlace;
    std::optional<eNvFieldsOrder> order;
  };
  // Plain numbers are used so that values beyond the usual ones can be tried too. Only 0 reads as
  // no order, and 1 and 2 as the field orders; the other values tried read as progressive. The
  // coded and displayed variants do not come back from here, so a round trip can lose them.
  for (const FromCase& c : {FromCase{0, std::nullopt}, {1, eNvFieldsOrder::TopFirst}, {2, eNvFieldsOrder::BottomFirst},
                            {3, eNvFieldsOrder::Progressive}, {4, eNvFieldsOrder::Progressive},
                            {5, eNvFieldsOrder::Progressive}, {256, eNvFieldsOrder::Progressive},
                            {512, eNvFieldsOrder::Progressive}}) {
    QvVideoDescription description;
    description.props.eInterlace = static_cast<eVxInterlace>(c.interlace);
    EXPECT_EQ(VideoFormatFromQv(description).format.field_order, c.order) << c.interlace;
  }
}

TEST(QvFormats, VideoFromQv) {
  QvVideoDescription description;
  // The values are positional and picked to differ from what should come out: a swapped code, a
  // negative height, a row length of 2048 wider than the picture, a negative aspect and a rounded
  // rate.
  description.props = {eVxVF_HD1080_5994i, eQvCC_YV12, 1920, -1080, 2048, eVxI_Default, -16, 9, 59.94,
                       static_cast<eVxScaleType>(0), static_cast<eGPUTextureFormat>(0)};
  const QvVideoFormat result = VideoFormatFromQv(description);
  EXPECT_TRUE(result.swap_uv);
  EXPECT_EQ(result.planes, 3);
  EXPECT_EQ(result.format.pixel_format, "yuv420p");
  EXPECT_EQ(result.format.width, 1920);
  EXPECT_EQ(result.format.height, 1080);
  // Only the height loses its sign; the aspect is passed on as it stands, -16 included.
  EXPECT_EQ(result.format.picture_aspect_ratio, (Rational{-16, 9}));
  // 59.94 is not exactly 60000/1001, which is about 59.94006, so the result shows that the rate
  // was matched to a standard one rather than turned into the fraction 2997/50.
  EXPECT_EQ(result.format.frame_rate, (Rational{60000, 1001}));
  // The colour texts of the description were left empty, and an empty text must leave its field
  // unset instead of setting an unspecified value.
  EXPECT_FALSE(result.format.color_range || result.format.color_primaries || result.format.color_trc ||
               result.format.color_space || result.format.chroma_location || result.format.hw);

  // Rates read with the standard rates as candidates; a rate and an aspect are always set.
  struct RateCase {
    double rate;
    Rational expected;
  };
  // 12.5 is matched to no standard rate and comes out as the exact fraction 25/2. A rate of 0
  // gives 0/1, not an empty field.
  for (const RateCase& c : {RateCase{29.97, {30000, 1001}}, {59.94, {60000, 1001}}, {23.976, {24000, 1001}},
                            {25, {25, 1}}, {0, {0, 1}}, {12.5, {25, 2}}}) {
    QvVideoDescription rated;
    rated.props.dblRate = c.rate;
    const QvVideoFormat back = VideoFormatFromQv(rated);
    EXPECT_EQ(back.format.frame_rate, c.expected) << c.rate;
    // An aspect that was never given comes back as a set value of 0/0. Callers must therefore look
    // at the numbers before dividing, as has_value alone does not show that an aspect is known.
    EXPECT_EQ(back.format.picture_aspect_ratio, (Rational{0, 0}));
  }

  // A code not in the table: no name, no planes, no swap.
  QvVideoDescription mjpg;
  mjpg.props.fccType = eQvCC_MJPG;
  const QvVideoFormat unknown = VideoFormatFromQv(mjpg);
  EXPECT_TRUE(unknown.format.pixel_format.empty());
  EXPECT_EQ(unknown.planes, 0);
  EXPECT_FALSE(unknown.swap_uv);
}

TEST(QvFormats, ColourTextsBothWays) {
  // Codes to texts: codes not listed (BT470BG primaries, BT2020_12 transfer, FCC matrix) give none.
  struct ToCase {
    std::optional<ColorRange> range;
    std::optional<ColorPrimaries> primaries;
    std::optional<ColorTransferCharacteristic> transfer;
    std::optional<ColorSpace> matrix;
    // Expected texts in the order range, primaries, transfer, matrix; an empty text means that the
    // code has none.
    const char* texts[4];
  };
  // The list type is spelled out because rows made of nothing but braces give the compiler no
  // element type to deduce.
  for (const ToCase& c : std::initializer_list<ToCase>{
           {ColorRange::UNSPECIFIED, ColorPrimaries::SMPTE170M, ColorTransferCharacteristic::SMPTE240M,
            ColorSpace::SMPTE240M, {"unspecified", "BT601", "BT601", "BT601"}},
           {ColorRange::JPEG, ColorPrimaries::BT2020, ColorTransferCharacteristic::BT2020_10, ColorSpace::BT2020_NCL,
            {"jpeg", "BT2020", "BT2020", "BT2020"}},
           {std::nullopt, ColorPrimaries::BT470BG, ColorTransferCharacteristic::BT2020_12, ColorSpace::FCC,
            {"", "", "", ""}},
           {std::nullopt, std::nullopt, ColorTransferCharacteristic::SMPTE2084, std::nullopt, {"", "", "PQ", ""}}}) {
    // The pixel format must be one that has a code: without it the whole result would be invalid
    // and the texts would be empty for the wrong reason.
    NvVideoFormat format = Video("nv12", 16, 16);
    format.color_range = c.range;
    format.color_primaries = c.primaries;
    format.color_trc = c.transfer;
    format.color_space = c.matrix;
    const QvVideoDescription d = VideoFormatToQv(&format).description;
    EXPECT_EQ(d.color_range, c.texts[0]);
    EXPECT_EQ(d.colors, c.texts[1]);
    EXPECT_EQ(d.transfer, c.texts[2]);
    EXPECT_EQ(d.matrix, c.texts[3]);
  }

  // Texts to codes: each text in its own column only ("BT601" as transfer is 7, as primaries 6);
  // texts in another case, or of another column, set nothing.
  struct FromCase {
    const char* texts[4];
    std::optional<ColorRange> range;
    std::optional<ColorPrimaries> primaries;
    std::optional<ColorTransferCharacteristic> transfer;
    std::optional<ColorSpace> matrix;
  };
  // The row with "PQ" in three columns shows the separation: only the transfer accepts it, so
  // primaries and matrix stay unset. In the last row "BT2100" is a matrix text placed as transfer
  // and "HLG" a transfer text placed as matrix, and neither is taken.
  for (const FromCase& c : std::initializer_list<FromCase>{
           {{"mpeg", "BT601", "BT601", "BT601"}, ColorRange::MPEG, ColorPrimaries::SMPTE170M,
            ColorTransferCharacteristic::SMPTE240M, ColorSpace::SMPTE240M},
           {{"jpeg", "BT709", "BT709", "BT709"}, ColorRange::JPEG, ColorPrimaries::BT709,
            ColorTransferCharacteristic::BT709, ColorSpace::BT709},
           {{"unspecified", "BT2020", "BT2020", "BT2020"}, ColorRange::UNSPECIFIED, ColorPrimaries::BT2020,
            ColorTransferCharacteristic::BT2020_10, ColorSpace::BT2020_NCL},
           {{"", "", "HLG", "BT2100"}, std::nullopt, std::nullopt, ColorTransferCharacteristic::ARIB_STD_B67,
            ColorSpace::ICTCP},
           {{"", "PQ", "PQ", "PQ"}, std::nullopt, std::nullopt, ColorTransferCharacteristic::SMPTE2084, std::nullopt},
           {{"MPEG", "bt709", "BT2100", "HLG"}, std::nullopt, std::nullopt, std::nullopt, std::nullopt}}) {
    QvVideoDescription description;
    description.color_range = c.texts[0];
    description.colors = c.texts[1];
    description.transfer = c.texts[2];
    description.matrix = c.texts[3];
    const NvVideoFormat format = VideoFormatFromQv(description).format;
    EXPECT_EQ(format.color_range, c.range) << c.texts[0];
    EXPECT_EQ(format.color_primaries, c.primaries) << c.texts[1];
    EXPECT_EQ(format.color_trc, c.transfer) << c.texts[2];
    EXPECT_EQ(format.color_space, c.matrix) << c.texts[3];
  }
}

TEST(QvFormats, AudioBothWays) {
  struct ToCase {
    std::string sampleFormat;
    std::optional<NvCodecInfo> codec;
    int32_t bits;
    bool planar;
  };
  // When a codec part is present it wins over the sample format: "s32" with a 24-bit planar
  // packing gives 24 and planar, not 32 and interleaved. With an empty name the codec is the only
  // source of both values.
  for (const ToCase& c : {ToCase{"s16p", std::nullopt, 16, true}, {"dblp", std::nullopt, -64, true},
                          {"flt", std::nullopt, -32, false}, {"s64", std::nullopt, 0, false},
                          {"", PcmPackingCodec(24, false), 24, false}, {"", PcmPackingCodec(20, true), 20, true},
                          {"s32", PcmPackingCodec(24, true), 24, true}}) {
    NvAudioFormat format;
    format.sample_format = c.sampleFormat;
    format.channels = 6;
    format.sample_rate = 48000;
    format.codec = c.codec;
    const QvAudioResult result = AudioFormatToQv(&format);
    EXPECT_EQ(result.props.nChannels, 6);
    EXPECT_EQ(result.props.nSamplesPerSec, 48000);
    EXPECT_EQ(result.props.nBitsPerSample, c.bits) << c.sampleFormat;
    EXPECT_EQ(result.props.nTrackSplitBits, 0);
    EXPECT_EQ(result.planar, c.planar) << c.sampleFormat;
  }
  // An absent format gives zeros rather than an error, so the caller has to tell it by the channel
  // count or the bits.
  const QvAudioResult none = AudioFormatToQv(nullptr);
  EXPECT_EQ(none.props.nChannels, 0);
  EXPECT_EQ(none.props.nBitsPerSample, 0);
  EXPECT_FALSE(none.planar);

  // 20 and 24 bits are told by the codec part alone; the track split is not carried.
  struct FromCase {
    int32_t bits;
    std::string_view sampleFormat;
    std::optional<NvCodecInfo> codec;
  };
  // -64 has neither a name nor a codec here, so 64-bit floating point is lost in this direction
  // although "dblp" can be sent out as -64.
  for (const FromCase& c : {FromCase{16, "s16", std::nullopt}, {-32, "flt", std::nullopt},
                            {-64, "", std::nullopt}, {24, "", PcmPackingCodec(24, false)},
                            {20, "", PcmPackingCodec(20, false)}}) {
    const NvAudioFormat format = AudioFormatFromQv(VX_AUD_PROPS{2, 44100, c.bits, 0x3});
    EXPECT_EQ(format.sample_format, c.sampleFormat) << c.bits;
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.sample_rate, 44100);
    EXPECT_FALSE(format.channel_layout);
    // Must stop the test on a mismatch, since the comparison below dereferences both codecs.
    ASSERT_EQ(format.codec.has_value(), c.codec.has_value()) << c.bits;
    if (c.codec) {
      EXPECT_EQ(NvCodecInfo::Compare(&*format.codec, &*c.codec), 0);
      // Sends the format out again with its empty sample format: 24 bits become a codec part and
      // then 24 bits once more, still interleaved.
      const QvAudioResult back = AudioFormatToQv(&format);
      EXPECT_EQ(back.props.nBitsPerSample, c.bits);
      EXPECT_FALSE(back.planar);
    }
  }
}

// FFmpeg's view of every pair the tables keep: the name is FFmpeg's with the table's plane count,
// and no plane's row of a 1920x1080 picture is longer than that plane's row in a frame-level frame
// of the code, so a conversion never reads past the frame.
TEST(QvFormats, PairsFitFfmpegLayouts) {
  for (const eQvCC fcc : {eQvCC_I420, eQvCC_YV12, eQvCC_NV12, eQvCC_I422, eQvCC_YV16, eQvCC_YUY2, eQvCC_YVYU,
                          eQvCC_UYVY, eQvCC_HDYC, eQvCC_RGB24, eQvCC_RGB32, eQvCC_ARGB32, eQvCC_RGB8}) {
    const PixelFormatInfo info = PixelFormatFromFourcc(fcc);
    // The table's name is a string_view, while FFmpeg needs a terminated C string, hence the copy.
    const std::string name(info.name);
    const AVPixelFormat pixelFormat = av_get_pix_fmt(name.c_str());
    // Stops here on an unknown name, because the FFmpeg calls below need a valid format.
    ASSERT_NE(pixelFormat, AV_PIX_FMT_NONE) << name;
    EXPECT_EQ(av_pix_fmt_count_planes(pixelFormat), info.planes) << name;
    int linesizes[4] = {};
    // Fills the bytes per row that the width needs in each plane, without padding: "yuv420p" at
    // 1920 gives 1920, 960 and 960, and "bgr24" gives 5760.
    ASSERT_GE(av_image_fill_linesizes(linesizes, pixelFormat, 1920), 0) << name;
    VX_VID_PROPS props{};
    props.fccType = fcc;
    props.nWidth = 1920;
    props.nHeight = 1080;
    QV_VID_PTR planes{};
    // Only a non-null address is wanted here; there is no picture memory behind it, and the test
    // reads back nothing but the row bytes, never the planes.
    FramePlanesSetup(&planes, &props, reinterpret_cast<LPBYTE>(-1), false);
    for (int plane = 0; plane < info.planes; ++plane) {
      // Tells a plane that was not set up at all from one whose rows are too short.
      ASSERT_NE(planes.cbVideoRowBytes[plane], 0) << name << " plane " << plane;
      // Row bytes may be negative, so their size is compared. Plane numbers are matched directly
      // even for YV12 and YV16, which works because U and V rows are equally long in FFmpeg's
      // layout.
      EXPECT_LE(linesizes[plane], std::abs(planes.cbVideoRowBytes[plane])) << name << " plane " << plane;
    }
  }
  for (const char* name : {"yuv420p", "nv12", "yuyv422", "yvyu422", "uyvy422", "yuv422p", "bgr24", "bgr0", "bgra"}) {
    const FourccInfo info = FourccFromPixelFormat(name);
    EXPECT_EQ(av_pix_fmt_count_planes(av_get_pix_fmt(name)), info.planes) << name;
    // Starting from a name, the trip to the code and back must return the same name. This holds
    // for names only; starting from a code it fails for those that share a name, such as HDYC.
    EXPECT_EQ(PixelFormatFromFourcc(info.fcc).name, name);
  }
}

}  // namespace
}  // namespace nvkit::testing
