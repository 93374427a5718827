/*
 * Checks the helpers that work on video property records: normalising, comparing, validating,
 * sizing, reading geometry and deriving a byte mask. Records start out zeroed in Props, so a field
 * that a case leaves alone counts as unspecified, and the helpers must fill it in, ignore it or
 * fall back to the format table. VidPropsRowBytesFix rewrites the record it is given, which is why
 * loops hand it copies. Tests that expect asserts create a LogCapture before the calls in question
 * and then count the matching lines.
 */
#include <cstring>
#include <limits>

#include "Base/VxPlanes.h"
#include "Base/VxVideoFormat.h"
#include "LogCapture.h"
#include "support/Support.h"

namespace {

// The row bytes, aspect, scale type and GPU flags stay 0 until a test sets them. Format 0 stands
// for a custom record and interlace 0 for an unknown one. Both come in as LONG so that cases can
// pass values without an enumerator, such as format 200.
VX_VID_PROPS Props(eQvCC fcc, LONG width, LONG height, double rate, LONG format = 0, LONG interlace = 0) {
  VX_VID_PROPS p{};
  p.eVideoFormat = static_cast<eVxVideoFormat>(format);
  p.fccType = fcc;
  p.nWidth = width;
  p.nHeight = height;
  p.dblRate = rate;
  p.eInterlace = static_cast<eVxInterlace>(interlace);
  return p;
}

// This mirrors the asserted condition as text, so a change to that condition in the normaliser has
// to be repeated here or the count of matching lines drops to 0.
constexpr const char16_t* kRowBytesAssert =
    u"ASSERT( \"_pVidProps->nRowBytes == 0 || ( ((_pVidProps->nRowBytes) >= 0)? (_pVidProps->nRowBytes) : "
    u"-(_pVidProps->nRowBytes) ) >= (int)Img_RowSizeM( _pVidProps )\" )";

TEST(VidPropsRowBytesFix, NormalisesSizesSignsAndRowBytes) {
  struct Case {
    const char* what;
    VX_VID_PROPS in;
    // Without conform the record's own size is kept and only tidied. With it the format table
    // takes over: width 1000 becomes 1920 and height 1200 is cut to 1080, though 1100 lines are
    // still accepted as picture plus blanking.
    bool conform;
    // Expected both as the return value and in the record. It can differ from the format passed
    // in: 1920x1080 progressive at rate 50 labelled 11 comes back as 17, because the size, rate
    // and interlace decide.
    LONG format;
    eQvCC fcc;
    // The sign of the height is the row direction, negative meaning top-down. RGB keeps its sign,
    // YUV loses it and r210 is forced negative. A height of 1 asks for the table's height with a
    // positive sign, so 0x1 with format 11 becomes 1920x1080.
    LONG width, height, rowBytes, interlace;
  } cases[] = {
      {"RGB keeps its top-down sign", Props(eQvCC_RGB32, 1920, -1080, 25, 11, 3), false, 11, eQvCC_RGB32, 1920, -1080,
       7680, 3},
      {"RGB height 1 only sets the sign", Props(eQvCC_RGB32, 0, 1, 0, 11), false, 11, eQvCC_RGB32, 1920, 1080, 7680,
       3},
      {"YUV made positive and even", Props(eQvCC_YUY2, 1921, -1080, 25, 0, 3), false, 0, eQvCC_YUY2, 1920, 1080,
       3840, 3},
      {"r210 always top-down", Props(eQvCC_r210, 1920, 1080, 25, 0, 3), false, 11, eQvCC_r210, 1920, -1080, 7680, 3},
      {"4:2:0 height made even", Props(eQvCC_I420, 1280, 721, 50, 0, 3), false, 0, eQvCC_I420, 1280, 720, 1280, 3},
      {"interlaced height made even", Props(eQvCC_UYVY, 1920, 1085, 25, 0, 1), false, 0, eQvCC_UYVY, 1920, 1084,
       3840, 1},
      {"unknown interlace detects 50i", Props(eQvCC_UYVY, 1920, 1080, 25, 11), false, 14, eQvCC_UYVY, 1920, 1080,
       3840, 3},
      {"record size detects another format", Props(eQvCC_UYVY, 1920, 1080, 50, 11, 3), false, 17, eQvCC_UYVY, 1920,
       1080, 3840, 3},
      {"conform keeps blanking lines", Props(eQvCC_UYVY, 1920, 1100, 25, 11), true, 11, eQvCC_UYVY, 1920, 1100, 3840,
       3},
      {"conform cuts to the table height", Props(eQvCC_UYVY, 1920, 1200, 25, 11), true, 11, eQvCC_UYVY, 1920, 1080,
       3840, 3},
      {"conform takes the table width", Props(eQvCC_UYVY, 1000, 1080, 25, 11), true, 11, eQvCC_UYVY, 1920, 1080,
       3840, 3},
      {"conform keeps NTSC at 480", Props(eQvCC_UYVY, 720, 480, 0, 1), true, 1, eQvCC_UYVY, 720, 480, 1440, 2},
      {"conform picks the default FourCC", Props(eQvCC_Default, 1920, 1080, 25, 11), true, 11, eQvCC_HDYC, 1920,
       1080, 3840, 3},
      {"conform of a custom SD record", Props(eQvCC_Default, 720, 576, 25), true, 4, eQvCC_UYVY, 720, 576, 1440, 3},
      {"conform of a custom HD record", Props(eQvCC_Default, 1280, 720, 50), true, 6, eQvCC_HDYC, 1280, 720, 2560,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VX_VID_PROPS p = c.in;
    EXPECT_EQ(c.format, VidPropsRowBytesFix(&p, c.conform, true));
    EXPECT_EQ(c.format, p.eVideoFormat);
    EXPECT_EQ(c.fcc, p.fccType);
    EXPECT_EQ(c.width, p.nWidth);
    EXPECT_EQ(c.height, p.nHeight);
    EXPECT_EQ(c.rowBytes, p.nRowBytes);
    EXPECT_EQ(c.interlace, p.eInterlace);
  }
}

TEST(VidPropsRowBytesFix, RowBytesKeepTheirSignAndNeverFallBelowTheMinimum) {
  // The smallest LONG has no positive counterpart, so taking its magnitude by plain negation would
  // overflow. It has to come through unchanged and without an assert.
  constexpr LONG kMin = std::numeric_limits<LONG>::min();
  const std::pair<LONG, LONG> cases[] = {{-5000, -5000}, {5000, 5000}, {-100, -3840},
                                         {100, 3840},    {0, 3840},    {kMin, kMin}};
  corvane::test::LogCapture capture;
  for (const auto& [in, out] : cases) {
    // A YUY2 row of 1920 pixels needs 1920 * 2 = 3840 bytes. The limit applies to the magnitude,
    // so -100 becomes -3840, while -5000 is long enough and stays. A value of 0 means not set and
    // is filled in silently.
    VX_VID_PROPS p = Props(eQvCC_YUY2, 1920, 1080, 25);
    p.nRowBytes = in;
    VidPropsRowBytesFix(&p, false, true);
    EXPECT_EQ(out, p.nRowBytes) << in;
  }
  // Only the two values below the minimum are reported.
  const auto lines = capture.Matching(kRowBytesAssert);
  EXPECT_EQ(2u, lines.size());
  // The total matches the count above, which proves that no other message was logged during the
  // six calls.
  EXPECT_EQ(2u, capture.Lines().size());
}

TEST(VidPropsRowBytesFix, KeepsWhatItCannotNormalise) {
  corvane::test::LogCapture capture;
  EXPECT_EQ(0, VidPropsRowBytesFix(nullptr, true, true));
  EXPECT_EQ(1u, capture.Matching(u"ASSERT( \"_pVidProps\" )").size());

  VX_VID_PROPS disabled = Props(eQvCC_UYVY, 7, 0, 0, eVxVF_Disabled);
  disabled.nAspectX = 4;
  // The snapshot allows a byte compare, which also catches changes to fields this test never
  // names. A disabled record returns its own format code and keeps even its odd width and
  // half-filled aspect.
  const VX_VID_PROPS disabledBefore = disabled;
  EXPECT_EQ(eVxVF_Disabled, VidPropsRowBytesFix(&disabled, false, true));
  EXPECT_EQ(0, std::memcmp(&disabledBefore, &disabled, sizeof(disabled)));

  // Format 200 has no table row, so the call returns 0 and changes nothing, not even with conform
  // on; 1921x1081 isn't made even as it would be for a usable UYVY record.
  VX_VID_PROPS noRow = Props(eQvCC_UYVY, 1921, 1081, 25, 200);
  const VX_VID_PROPS noRowBefore = noRow;
  EXPECT_EQ(0, VidPropsRowBytesFix(&noRow, true, true));
  EXPECT_EQ(0, std::memcmp(&noRowBefore, &noRow, sizeof(noRow)));
}

TEST(VidPropsRowBytesFix, KeepsScaleGpuFlagsDirectionAndCompleteAspect) {
  // A negative rate means backwards playback. The format is found from the rate's magnitude, and
  // the sign must survive.
  VX_VID_PROPS p = Props(eQvCC_UYVY, 1920, 1080, -25, 11);
  p.eScaleType = eVxST_IgnoreAR;
  p.eGPUFlags = static_cast<eGPUTextureFormat>(3);
  p.nAspectX = 4;
  p.nAspectY = 3;
  VidPropsRowBytesFix(&p, false, true);
  EXPECT_EQ(-25.0, p.dblRate);
  EXPECT_EQ(eVxST_IgnoreAR, p.eScaleType);
  EXPECT_EQ(3, p.eGPUFlags);
  EXPECT_EQ(4, p.nAspectX);
  EXPECT_EQ(3, p.nAspectY);

  // An incomplete aspect is unknown: the table's takes its place.
  VX_VID_PROPS half = Props(eQvCC_UYVY, 1920, 1080, 25, 11);
  half.nAspectX = 4;
  VidPropsRowBytesFix(&half, false, true);
  EXPECT_EQ(16, half.nAspectX);
  EXPECT_EQ(9, half.nAspectY);
  // No table row fits 1000x1000, so there is no aspect to borrow and the lone 3 is cleared to 0:0
  // instead of being left half set.
  VX_VID_PROPS custom = Props(eQvCC_UYVY, 1000, 1000, 25);
  custom.nAspectY = 3;
  VidPropsRowBytesFix(&custom, false, true);
  EXPECT_EQ(0, custom.nAspectX);
  EXPECT_EQ(0, custom.nAspectY);
}

TEST(VidPropsEqual, ComparesNormalisedRecordsByMode) {
  VX_VID_PROPS hd = Props(eQvCC_YUY2, 1920, 1080, 25);
  VX_VID_PROPS nearRate = Props(eQvCC_YUY2, 1920, 1080, 25.005);
  VX_VID_PROPS uyvy = Props(eQvCC_UYVY, 1920, 1080, 25);
  VX_VID_PROPS progressive = Props(eQvCC_YUY2, 1920, 1080, 25, 0, 3);
  VX_VID_PROPS hd50p = Props(eQvCC_YUY2, 1920, 1080, 50);
  VX_VID_PROPS wideRows = hd;
  // This is above the 3840-byte minimum, so normalising keeps it and the records really differ in
  // row bytes when they are compared.
  wideRows.nRowBytes = 4096;
  VX_VID_PROPS rgbDown = Props(eQvCC_RGB32, 1920, -1080, 25);
  VX_VID_PROPS rgbUp = Props(eQvCC_RGB32, 1920, 1080, 25);
  VX_VID_PROPS a169 = hd, a3218 = hd, a3218Ignore = hd;
  a169.nAspectX = 16;
  a169.nAspectY = 9;
  a3218.nAspectX = 32;
  // The ratio equals 16:9 but the terms don't, and the comparison goes by the terms. It is skipped
  // when either record ignores the aspect or has none.
  a3218.nAspectY = 18;
  a3218Ignore = a3218;
  a3218Ignore.eScaleType = eVxST_IgnoreAR;
  // A custom size has no table rate to snap to, so the 0.02 between these rates stays and exceeds
  // the tolerance of 0.01.
  VX_VID_PROPS custom30 = Props(eQvCC_YUY2, 1000, 1000, 30), custom3005 = Props(eQvCC_YUY2, 1000, 1000, 30.02);

  struct Case {
    const char* what;
    const VX_VID_PROPS* a;
    const VX_VID_PROPS* b;
    // Modes 0, 2 and 3 compare the FourCC, while 1 and 4 ignore it along with the sign of the
    // height. Row bytes make a difference in mode 3 but not in mode 2.
    INT mode;
    bool equal;
  } cases[] = {
      {"nulls", nullptr, nullptr, 0, true},
      {"one null", &hd, nullptr, 0, false},
      {"one null", nullptr, &hd, 1, false},
      {"rates within 0.01", &hd, &nearRate, 0, true},
      {"FourCC counts in mode 0", &hd, &uyvy, 0, false},
      {"FourCC ignored in mode 1", &hd, &uyvy, 1, true},
      {"FourCC counts in mode 2", &hd, &uyvy, 2, false},
      {"FourCC ignored in mode 4", &hd, &uyvy, 4, true},
      {"row bytes ignored in mode 2", &hd, &wideRows, 2, true},
      {"row bytes count in mode 3", &hd, &wideRows, 3, false},
      {"height sign counts in mode 0", &rgbDown, &rgbUp, 0, false},
      {"height sign ignored in mode 1", &rgbDown, &rgbUp, 1, true},
      {"height sign ignored in mode 4", &rgbDown, &rgbUp, 4, true},
      {"interlace", &hd, &progressive, 1, false},
      {"frame rate", &hd, &hd50p, 1, false},
      {"16:9 against 32:18", &a169, &a3218, 0, false},
      {"aspect ignored by one side", &a169, &a3218Ignore, 0, true},
      {"unknown aspect", &hd, &a3218, 0, true},
      {"custom rates too far apart", &custom30, &custom3005, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << " mode " << c.mode);
    EXPECT_EQ(c.equal, VidPropsEqual(c.a, c.b, c.mode));
    // Swapping the arguments must not change the answer, so a rule that looks at just one record's
    // scale type or null pointer fails here.
    EXPECT_EQ(c.equal, VidPropsEqual(c.b, c.a, c.mode));
  }
}

TEST(AVPropsCompare, TellsWhichHalfDiffers) {
  VX_AV_PROPS a{}, b{};
  a.vidProps = b.vidProps = Props(eQvCC_UYVY, 1920, 1080, 25);
  a.audProps = b.audProps = {2, 48000, 16, 0};
  b.audProps.nTrackSplitBits = 1;  // not compared
  // Equal records give 1, not 0, so the result can't be read like that of memcmp. A video
  // difference gives -1, an audio difference -2, and both together or a null record -3.
  EXPECT_EQ(1, AVPropsCompare(&a, &b));
  b.vidProps.nWidth = 1280;
  EXPECT_EQ(-1, AVPropsCompare(&a, &b));
  // Restoring the video half first leaves the audio as the one difference, which separates -2 from
  // -3.
  b.vidProps = a.vidProps;
  b.audProps.nBitsPerSample = 24;
  EXPECT_EQ(-2, AVPropsCompare(&a, &b));
  b.vidProps.fccType = eQvCC_YUY2;
  EXPECT_EQ(-3, AVPropsCompare(&a, &b));
  EXPECT_EQ(-3, AVPropsCompare(&a, nullptr));
}

TEST(VidPropsIsValid, StrictAndTolerantForms) {
  VX_VID_PROPS custom = Props(eQvCC_UYVY, 1920, -1080, 0);
  VX_VID_PROPS noFcc = Props(eQvCC_Default, 1920, 1080, 0);
  VX_VID_PROPS noWidth = Props(eQvCC_UYVY, 0, 1080, 0);
  VX_VID_PROPS standard = Props(eQvCC_Default, 0, 0, 0, 11);
  VX_VID_PROPS disabled = Props(eQvCC_Default, 0, 0, 0, eVxVF_Disabled);
  VX_VID_PROPS empty{};
  VX_VID_PROPS rateOnly = Props(eQvCC_Default, 0, 0, 25);
  VX_VID_PROPS backwards = Props(eQvCC_Default, 0, 0, -25);
  VX_VID_PROPS interlaceOnly = Props(eQvCC_Default, 0, 0, 0, 0, 3);
  VX_VID_PROPS aspectOnly = empty, halfAspect = empty;
  aspectOnly.nAspectX = 4;
  aspectOnly.nAspectY = 3;
  halfAspect.nAspectX = 4;
  VX_VID_PROPS widthOnly = Props(eQvCC_Default, 10, 0, 0);
  struct Case {
    const char* what;
    const VX_VID_PROPS* p;
    // The strict form wants a standard format, or a custom record with width, height and FourCC; a
    // rate of 0 is fine. The tolerant form accepts a single usable hint, such as a positive rate,
    // an interlace mode or a complete aspect. Half a hint, like width without height or an aspect
    // of 4:0, doesn't count.
    bool strict, tolerant;
  } cases[] = {
      {"null", nullptr, false, false},
      {"custom size and FourCC", &custom, true, true},
      {"custom without FourCC", &noFcc, false, true},
      {"custom without width", &noWidth, false, true},
      {"standard format", &standard, true, true},
      {"disabled", &disabled, false, true},
      {"empty", &empty, false, false},
      {"rate only", &rateOnly, false, true},
      {"backwards rate only", &backwards, false, false},
      {"interlace only", &interlaceOnly, false, true},
      {"aspect only", &aspectOnly, false, true},
      {"half an aspect", &halfAspect, false, false},
      {"width without height", &widthOnly, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.strict, VidPropsIsValid(c.p, true));
    EXPECT_EQ(c.tolerant, VidPropsIsValid(c.p, false));
    EXPECT_EQ(c.tolerant, VidPropsIsSpecified(c.p));
  }
}

TEST(VidPropsImageSize, SizesEachLayoutWithoutWrapping) {
  struct Case {
    // The last member is the row length in pixels, not bytes, and 0 means that the width is used.
    // RGB24 with 1920 there takes 1920 * 3 = 5760 bytes a row although the picture is 1918 wide.
    VX_PICTURE_SIZE size;
    ULONGLONG bytes;
  } cases[] = {
      {{eQvCC_v210, 1920, 1080, 0}, 1080ull * 40 * 128},
      {{eQvCC_v210, 1, 1, 0}, 128},
      {{eQvCC_I420, 1920, 1080, 0}, 3110400},
      {{eQvCC_YV12, 1920, -1080, 2048}, 1080ull * 2048 * 12 / 8},
      {{eQvCC_Y444, 1920, 1080, 0}, 1920ull * 1080 * 3},
      {{eQvCC_YUY2, 1921, -1080, 0}, 3844ull * 1080},  // rows padded to 4 bytes
      {{eQvCC_RGB24, 1918, 1080, 1920}, 5760ull * 1080},
      {{eQvCC_RGB32, 8192, 4320, 0}, 8192ull * 4320 * 4},
      {{eQvCC_RGB32, 100000, 100000, 0}, 40000000000ull},  // beyond 32 bits, not wrapped
      {{eQvCC_MJPG, 1920, 1080, 0}, 0},
      {{eQvCC_UYVY, -1920, 1080, 0}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.bytes, VidPropsImageSize(&c.size)) << std::hex << c.size.fccType << std::dec << " " << c.size.nWidth;
  }
  EXPECT_EQ(0u, VidPropsImageSize(nullptr));
}

TEST(VidPropsVideoSize, CountsEveryPlaneAtTheRecordsRowBytes) {
  struct Case {
    eQvCC fcc;
    LONG width, height, rowBytes;
    ULONGLONG bytes;
  } cases[] = {
      {eQvCC_UYVY, 1920, 1080, 3840, 4147200},
      {eQvCC_UYVY, 1920, 1080, 4096, 4096ull * 1080},  // padded rows count whole
      {eQvCC_I420, 1920, 1080, 0, 3110400},            // the chroma planes too (the format's row bytes)
      {eQvCC_NV12, 1920, 1080, 0, 3110400},            // the interleaved chroma plane at half height
      {eQvCC_RGB32, 720, -576, 2880, 2880ull * 576},   // top-down: |height| rows
  };
  for (const auto& c : cases) {
    VX_VID_PROPS props{};
    props.fccType = c.fcc;
    props.nWidth = c.width;
    props.nHeight = c.height;
    // The FourCC and width must be set before this line, since the default row size is computed
    // from them. For I420 it is the luma row of 1920 bytes; the total is then 1920 * 1080 plus two
    // planes of 960 * 540, or 3110400.
    props.nRowBytes = c.rowBytes ? c.rowBytes : VidPropsRowBytes(&props);
    EXPECT_EQ(c.bytes, VidPropsVideoSize(&props)) << std::hex << c.fcc << std::dec << " " << c.rowBytes;
  }
  EXPECT_EQ(0u, VidPropsVideoSize(nullptr));
}

TEST(VideoFormatTable, HoldsEveryFormatsRowInOrder) {
  const VX_VIDEO_FORMAT_ROW* table = VideoFormatTable();
  // Comparing addresses shows that the lookup returns the table's own row at that index, not a
  // copy, so the format number can be used directly as a subscript.
  for (int i = 0; i < kVideoFormatRows; ++i) EXPECT_EQ(VideoFormatRow(i), &table[i]);
  EXPECT_EQ(eVxI_Field1First, table[eVxVF_HD1080_50i].eInterlace);
}

TEST(VidPropsGeometry, AspectAndPixelAspect) {
  VX_VID_PROPS pal = Props(eQvCC_UYVY, 720, 576, 25, 4);
  pal.nAspectX = 4;
  pal.nAspectY = 3;
  VX_VID_PROPS wide = pal;
  wide.nAspectX = 16;
  wide.nAspectY = 9;
  VX_VID_PROPS square = Props(eQvCC_RGB32, 1920, -1080, 25);
  VX_VID_PROPS negativeAspect = square;
  negativeAspect.nAspectX = -4;
  negativeAspect.nAspectY = 3;
  VX_VID_PROPS noHeight = Props(eQvCC_RGB32, 1920, 0, 25);
  VX_VID_PROPS noWidth = Props(eQvCC_RGB32, 0, 1080, 25);
  struct Case {
    const char* what;
    const VX_VID_PROPS* p;
    // PAL 4:3 shows 576 lines at a width of 576 * 4 / 3 = 768 square pixels but stores 720, so
    // each pixel is 768 / 720, about 1.067, wide. Without a usable aspect the pixels count as
    // square and the picture aspect is width over height. A height of 0 falls back to 16:9.
    double aspect, pixelAspect;
  } cases[] = {
      {"PAL 4:3", &pal, 4.0 / 3, 576 * 4.0 / 3 / 720},
      {"PAL 16:9", &wide, 16.0 / 9, 576 * 16.0 / 9 / 720},
      {"square pixels", &square, 1920.0 / 1080, 1.0},
      {"negative aspect terms are unknown", &negativeAspect, 1920.0 / 1080, 1.0},
      {"no height", &noHeight, 16.0 / 9, 1.0},
      {"no width", &noWidth, 0.0, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DOUBLE_EQ(c.aspect, VidPropsAspect(c.p));
    EXPECT_DOUBLE_EQ(c.pixelAspect, VidPropsPixelAspect(c.p));
  }
  corvane::test::LogCapture capture;
  EXPECT_EQ(1.0, VidPropsAspect(nullptr));
  EXPECT_EQ(1.0, VidPropsPixelAspect(nullptr));
  // The two null calls together log a single line.
  EXPECT_EQ(1u, capture.Matching(u"ASSERT( \"_pVidProps\" )").size());
}

TEST(VidPropsGeometry, FieldOrderFromRecordOrTable) {
  struct Case {
    LONG interlace, format;
    // The order is 1 when the first field leads, -1 when the second does and 0 for progressive or
    // unknown. A nonzero interlace in the record wins over the table, so 3 with a 50i format gives
    // 0. Flag bits above the format number, such as 0x200, don't stop the table lookup.
    INT order;
  } cases[] = {
      {3, eVxVF_HD1080_50i, 0}, {0, eVxVF_HD1080_25p, 0}, {1, 0, 1},   {0, eVxVF_HD1080_50i, 1},
      {2, eVxVF_PAL, -1},       {0, eVxVF_NTSC, -1},      {0, 0, 0},   {4, eVxVF_HD1080_50i, 0},
      {5, 0, 0},                {0, 200, 0},              {256, 0, 0}, {0, 0x200 | eVxVF_NTSC, -1},
  };
  for (const auto& c : cases) {
    VX_VID_PROPS p = Props(eQvCC_UYVY, 1920, 1080, 25, c.format, c.interlace);
    EXPECT_EQ(c.order, VidPropsFieldOrder(&p)) << c.interlace << " / " << c.format;
  }
  EXPECT_EQ(0, VidPropsFieldOrder(nullptr));
}

TEST(VidPropsGeometry, HighDefinitionAndBottomUp) {
  struct Case {
    VX_VID_PROPS p;
    LONG rowBytes;
    // HDYC counts as HD at any size in these cases, while UYVY at width 720 does so from 626
    // lines. Bottom-up needs an RGB layout with a positive height, and negative row bytes cancel
    // it; RGB8 with a positive height still isn't bottom-up.
    bool hd, bottomUp;
  } cases[] = {
      {Props(eQvCC_HDYC, 720, 576, 25), 1440, true, false},
      {Props(eQvCC_UYVY, 720, 625, 25), 1440, false, false},
      {Props(eQvCC_UYVY, 720, 626, 25), 1440, true, false},
      {Props(eQvCC_RGB32, 1920, 1080, 25), 7680, true, true},
      {Props(eQvCC_RGB32, 1920, -1080, 25), 7680, true, false},
      {Props(eQvCC_RGB32, 1920, 1080, 25), -7680, true, false},
      {Props(eQvCC_RGB24, 720, 576, 25), 0, false, true},
      {Props(eQvCC_r210, 720, 576, 25), 2880, false, true},
      {Props(eQvCC_RGB8, 720, 576, 25), 720, false, false},
      {Props(eQvCC_YUY2, 720, 576, 25), 1440, false, false},
  };
  // Each case is copied because the row bytes, which Props leaves at 0, are written into its
  // record below.
  for (auto c : cases) {
    c.p.nRowBytes = c.rowBytes;
    SCOPED_TRACE(testing::Message() << std::hex << c.p.fccType << std::dec << " " << c.p.nHeight);
    EXPECT_EQ(c.hd, VidPropsIsHD(&c.p));
    EXPECT_EQ(c.bottomUp, VidPropsIsBottomUp(&c.p));
  }
  EXPECT_FALSE(VidPropsIsHD(nullptr));
  EXPECT_FALSE(VidPropsIsBottomUp(nullptr));
}

TEST(VidPropsGeometry, FrameDurationSnapsToStandardDurations) {
  // Durations are in units of 100 ns: rate 25 gives 10000000 / 25 = 400000, and the sign is
  // dropped. A rate of 0 or a null record yields 166666, about one frame at 60 per second, so
  // there is no division by zero.
  const std::pair<double, LONGLONG> cases[] = {
      {25, 400000},       {-25, 400000}, {30000.0 / 1001, 333667}, {60000.0 / 1001, 166833},
      {50, 200000},       {24, 416667},  {0, 166666},
  };
  for (const auto& [rate, duration] : cases) {
    VX_VID_PROPS p = Props(eQvCC_UYVY, 1920, 1080, rate);
    EXPECT_EQ(duration, FrameDurationFromProps(&p)) << rate;
  }
  EXPECT_EQ(166666, FrameDurationFromProps(nullptr));
}

TEST(VidPropsToMask8, MakesATopDownByteMaskOfTheSameRows) {
  struct Case {
    VX_VID_PROPS in;
    // The mask's row comes from the source's row bytes, not its width: 3842 bytes of UYVY hold
    // 1921 pixels, which round up to 1928. The direction lies in the negative height alone, so a
    // source row of -7680 still gives a positive 1920. Unset row bytes stay 0.
    LONG inRowBytes, width, height, rowBytes;
  } cases[] = {
      {Props(eQvCC_UYVY, 1921, 1080, 25), 3842, 1920, -1080, 1928},  // 1921 pixels, rounded up to 8
      {Props(eQvCC_RGB24, 1921, 1080, 25), 5764, 1921, -1080, 1928},  // RGB keeps an odd width
      {Props(eQvCC_v210, 1920, 1080, 25), 5120, 1920, -1080, 1920},
      {Props(eQvCC_RGB32, 1920, -1080, 25), -7680, 1920, -1080, 1920},
      {Props(eQvCC_UYVY, 720, 576, 25), 0, 720, -576, 0},
  };
  for (auto c : cases) {
    c.in.nRowBytes = c.inRowBytes;
    c.in.nAspectX = 16;
    c.in.nAspectY = 9;
    SCOPED_TRACE(testing::Message() << std::hex << c.in.fccType);
    VX_VID_PROPS out;
    // The output starts as garbage so that a field the helper forgets to write can't pass by
    // happening to be zero.
    std::memset(&out, 0x5A, sizeof(out));
    VidPropsToMask8(&out, &c.in);
    EXPECT_EQ(eQvCC_RGB8, out.fccType);
    EXPECT_EQ(c.width, out.nWidth);
    EXPECT_EQ(c.height, out.nHeight);
    EXPECT_EQ(c.rowBytes, out.nRowBytes);
    EXPECT_EQ(16, out.nAspectX);
    EXPECT_EQ(25.0, out.dblRate);
  }
  corvane::test::LogCapture capture;
  VX_VID_PROPS out;
  std::memset(&out, 0x5A, sizeof(out));
  VidPropsToMask8(&out, nullptr);
  const VX_VID_PROPS zero{};
  // For a null source the whole output record has to be cleared, so callers never see the bytes
  // that were there before.
  EXPECT_EQ(0, std::memcmp(&zero, &out, sizeof(out)));
  EXPECT_EQ(1u, capture.Matching(u"ASSERT( \"_pVidProps\" )").size());
  EXPECT_EQ(0, VidPropsRowPixels(nullptr));
}

}  // namespace
