#include <cstring>

#include "Base/VxVideoFormat.h"
#include "LogCapture.h"
#include "support/Support.h"

namespace {

using ::corvane::test::U16Eq;

constexpr double kNtscRate = 30000.0 / 1001;

TEST(VideoFormatTable, RowsHoldTheStandardFormats) {
  struct Case {
    LONG format;
    const char16_t* name;
    const char16_t* enumName;
    double rate;
    LONG interlace, width, height;
    SHORT ax, ay;
    INT sizeClass, blanking;
  } cases[] = {
      {0, u"Custom", u"eVxVF_Custom", 0.0, 0, 0, 0, 0, 0, -1, 0},
      {1, u"NTSC", u"eVxVF_NTSC", kNtscRate, 2, 720, 486, 4, 3, 0, 39},
      {2, u"NTSC-23p", u"eVxVF_NTSC_2398p", 24000.0 / 1001, 3, 720, 486, 4, 3, 0, 39},
      {5, u"PAL-16x9", u"eVxVF_PAL_16x9", 25.0, 1, 720, 576, 16, 9, 0, 49},
      {7, u"HD720-59p", u"eVxVF_HD720_5994p", 60000.0 / 1001, 3, 1280, 720, 16, 9, 1, 30},
      {14, u"HD1080-50i", u"eVxVF_HD1080_50i", 25.0, 1, 1920, 1080, 16, 9, 1, 45},
      {23, u"HD1080-119p", u"eVxVF_HD1080_11988p", 120000.0 / 1001, 3, 1920, 1080, 16, 9, 1, 45},
      {30, u"2K-DCI-47p", u"eVxVF_2K_DCI_4795p", 48000.0 / 1001, 3, 2048, 1080, 256, 135, 2, 0},
      {42, u"2K-25p", u"eVxVF_2K_25p", 25.0, 3, 2048, 1556, 239, 100, 2, 0},
      {44, u"4K-UHD-59i", u"eVxVF_4K_UHD_5994i", kNtscRate, 1, 3840, 2160, 16, 9, 4, 0},
      {57, u"4K-DCI-48p", u"eVxVF_4K_DCI_48p", 48.0, 3, 4096, 2160, 256, 135, 4, 0},
      {65, u"4K-UHD-120p", u"eVxVF_4K_UHD_120p", 120.0, 3, 3840, 2160, 16, 9, 8, 0},
      {69, u"4K-DCI-95p", u"eVxVF_4K_DCI_9590p", 96000.0 / 1001, 3, 4096, 2160, 256, 135, 8, 0},
      {82, u"8K-UHD-5994p", u"eVxVF_8K_UHD_5994p", 60000.0 / 1001, 3, 7680, 4320, 16, 9, 16, 0},
      {93, u"8K-DCI-60p", u"eVxVF_8K_DCI_60p", 60.0, 3, 8192, 4320, 256, 135, 32, 0},
      {94, u"Disabled", u"eVxVF_Disabled", 0.0, 0, 0, 0, 0, 0, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const VX_VIDEO_FORMAT_ROW* row = VideoFormatRow(c.format);
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(c.format, row->eFormat);
    EXPECT_THAT(row->pszName, U16Eq(c.name));
    EXPECT_THAT(row->pszEnumName, U16Eq(c.enumName));
    EXPECT_DOUBLE_EQ(c.rate, FrameRateFromFormat(c.format));
    EXPECT_EQ(c.interlace, VideoFormatInterlace(c.format));
    EXPECT_EQ((std::pair<LONG, LONG>{c.width, c.height}), VideoFormatSize(c.format));
    EXPECT_EQ((std::pair<SHORT, SHORT>{c.ax, c.ay}), VideoFormatAspect(c.format));
    EXPECT_EQ(c.sizeClass, VideoFormatClass(c.format));
    EXPECT_EQ(c.blanking, VideoFormatBlanking(c.format));
  }
}

TEST(VideoFormatTable, LowByteSelectsTheRowAndHigherBitsPack3D) {
  // A low byte above 94 has no row: every accessor gives its fallback.
  for (LONG format : {95, 0xFF, 0x1FF, 0x12FF}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(nullptr, VideoFormatRow(format));
    EXPECT_EQ(0.0, FrameRateFromFormat(format));
    EXPECT_EQ(-1, VideoFormatClass(format));
    EXPECT_EQ((std::pair<LONG, LONG>{0, 0}), VideoFormatSize(format));
    EXPECT_EQ((std::pair<SHORT, SHORT>{0, 0}), VideoFormatAspect(format));
    EXPECT_EQ(0, VideoFormatBlanking(format));
    EXPECT_EQ(0, VideoFormatInterlace(format));
  }
  struct Case {
    LONG format, width, height;
  } sizes[] = {
      {0x206, 1280, 720},   // half-size side by side keeps the row's size
      {0x1206, 2560, 720},  // full-size side by side doubles the width
      {0x406, 1280, 720},
      {0x1406, 1280, 1440},  // full-size top and bottom doubles the height
      {0x1006, 1280, 720},   // full size without a packing changes nothing
  };
  for (const auto& c : sizes) {
    EXPECT_EQ((std::pair<LONG, LONG>{c.width, c.height}), VideoFormatSize(c.format)) << std::hex << c.format;
    EXPECT_EQ(VideoFormatRow(6), VideoFormatRow(c.format));
  }
}

TEST(VideoFormatTable, InterlaceNormalizeKeepsOnlyFieldOrders) {
  const std::pair<LONG, LONG> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {5, 0}, {256, 0}, {257, 0}, {-1, 0}};
  for (const auto& [in, out] : cases) EXPECT_EQ(out, InterlaceNormalize(in)) << in;
}

TEST(VidPropsInit, FillsTheRecordFromTheTable) {
  struct Case {
    LONG format;
    DWORD fcc;
    LONG interlace;
    bool defaultFcc;
    eQvCC wantFcc;
    LONG width, height, rowBytes, wantInterlace;
    SHORT ax, ay;
    double rate;
  } cases[] = {
      {4, 0, 0, true, eQvCC_UYVY, 720, 576, 1440, 1, 4, 3, 25.0},
      {11, 0, 0, true, eQvCC_HDYC, 1920, 1080, 3840, 3, 16, 9, 25.0},
      {11, 0, 0, false, eQvCC_Default, 1920, 1080, 0, 3, 16, 9, 25.0},
      {1, 0, 0, true, eQvCC_UYVY, 720, 486, 1440, 2, 4, 3, kNtscRate},
      {14, 0, 3, true, eQvCC_HDYC, 1920, 1080, 3840, 3, 16, 9, 25.0},  // explicit interlace wins
      {11, static_cast<DWORD>(eQvCC_RGB32), 0, true, eQvCC_RGB32, 1920, -1080, 7680, 3, 16, 9, 25.0},
      {11, static_cast<DWORD>(eQvCC_v210), 0, true, eQvCC_v210, 1920, 1080, 5120, 3, 16, 9, 25.0},
      {0x1206, 0, 0, true, eQvCC_HDYC, 2560, 720, 5120, 3, 16, 9, 50.0},
      {0x1406, static_cast<DWORD>(eQvCC_ARGB32), 0, true, eQvCC_ARGB32, 1280, -1440, 5120, 3, 16, 9, 50.0},
      {200, 0, 0, true, eQvCC_HDYC, 0, 0, 0, 0, 0, 0, 0.0},  // no row: HDYC, nothing else
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format << "/" << c.fcc);
    VX_VID_PROPS p;
    std::memset(&p, 0x5A, sizeof(p));
    VidPropsInit(&p, c.format, c.fcc, c.interlace, c.defaultFcc);
    EXPECT_EQ(c.format, p.eVideoFormat);
    EXPECT_EQ(c.wantFcc, p.fccType);
    EXPECT_EQ(c.width, p.nWidth);
    EXPECT_EQ(c.height, p.nHeight);
    EXPECT_EQ(c.rowBytes, p.nRowBytes);
    EXPECT_EQ(c.wantInterlace, p.eInterlace);
    EXPECT_EQ(c.ax, p.nAspectX);
    EXPECT_EQ(c.ay, p.nAspectY);
    EXPECT_DOUBLE_EQ(c.rate, p.dblRate);
    EXPECT_EQ(0, p.eScaleType);
    EXPECT_EQ(0, p.eGPUFlags);
  }
  VX_VID_PROPS p;
  std::memset(&p, 0x5A, sizeof(p));
  VidPropsInit(&p, 0, static_cast<DWORD>(eQvCC_UYVY), 1, true);
  const VX_VID_PROPS zero{};
  EXPECT_EQ(0, std::memcmp(&zero, &p, sizeof(p)));  // format 0: all zero
  VidPropsInit(nullptr, 4, 0, 0, true);              // tolerated
}

VX_VID_PROPS Props(LONG width, LONG height, double rate, LONG interlace = 0, SHORT ax = 0, SHORT ay = 0) {
  VX_VID_PROPS p{};
  p.fccType = eQvCC_UYVY;
  p.nWidth = width;
  p.nHeight = height;
  p.dblRate = rate;
  p.eInterlace = static_cast<eVxInterlace>(interlace);
  p.nAspectX = ax;
  p.nAspectY = ay;
  return p;
}

TEST(VideoFormatDetect, MatchesSizeAspectRateAndInterlace) {
  struct Case {
    VX_VID_PROPS props;
    bool strict;
    LONG want;
  } cases[] = {
      {Props(1920, 1080, 25), true, eVxVF_HD1080_50i},  // unknown interlace: 50i comes first
      {Props(1920, 1080, 25, 3), true, eVxVF_HD1080_25p},
      {Props(1920, -1080, 25.005), true, eVxVF_HD1080_50i},
      {Props(1920, 1080, kNtscRate), true, eVxVF_HD1080_5994i},
      {Props(1920, 1080, kNtscRate, 3), true, eVxVF_HD1080_2997p},
      {Props(1920, 1080, 50), true, eVxVF_HD1080_50p},
      {Props(1920, 1080, 120000.0 / 1001), true, eVxVF_HD1080_11988p},
      {Props(1920, 1080, 25, 2), true, 0},  // no 25 fps format with the second field first
      {Props(1920, 1080, 27), true, 0},
      {Props(1920, 1125, kNtscRate), true, 0},
      {Props(1920, 1125, kNtscRate), false, eVxVF_HD1080_5994i},
      {Props(1920, 1126, kNtscRate), false, 0},
      {Props(1280, 720, 60000.0 / 1001), true, eVxVF_HD720_5994p},
      {Props(1280, 750, 50), true, 0},
      {Props(1280, 750, 50), false, eVxVF_HD720_50p},
      {Props(720, 576, 25), true, eVxVF_PAL},  // 720 / 576 = 1.25
      {Props(720, 576, 25, 0, 16, 9), true, eVxVF_PAL_16x9},
      {Props(720, 608, 25), true, 0},
      {Props(720, 608, 25), false, eVxVF_PAL},
      {Props(720, 486, kNtscRate, 0, 4, 3), true, eVxVF_NTSC},
      {Props(720, 486, kNtscRate, 0, 16, 9), true, eVxVF_NTSC_16x9},
      {Props(720, 486, kNtscRate), true, eVxVF_NTSC_16x9},  // unknown aspect: 720 / 486 is above 1.4
      {Props(720, 480, 24000.0 / 1001), true, eVxVF_NTSC_2398p},
      {Props(720, 525, kNtscRate, 0, 4, 3), false, eVxVF_NTSC},
      {Props(720, 526, kNtscRate), false, 0},
      {Props(720, 470, kNtscRate), false, 0},
      {Props(720, 576, 50), true, 0},
      {Props(2048, 1080, 48000.0 / 1001), true, eVxVF_2K_DCI_4795p},
      {Props(2048, 1556, 24), true, eVxVF_2K_24p},
      {Props(2048, 1100, 24), false, 0},  // 2K sizes are exact
      {Props(3840, 2160, 25), true, eVxVF_4K_UHD_25p},  // progressive 25 comes before 50i
      {Props(3840, 2160, kNtscRate, 1), true, eVxVF_4K_UHD_5994i},
      {Props(3840, 2160, 50), true, eVxVF_4K_UHD_50p},
      {Props(4096, 2160, 48), true, eVxVF_4K_DCI_48p},
      {Props(4096, 2160, 60), true, eVxVF_4K_DCI_60p},
      {Props(7680, 4320, 24), true, eVxVF_8K_UHD_24p},
      {Props(7680, 4320, 24000.0 / 1001), true, eVxVF_8K_UHD_2398p},
      {Props(8192, 4320, 60000.0 / 1001), true, eVxVF_8K_DCI_5994p},
      {Props(8192, 4321, 60), false, 0},
      {Props(1000, 1000, 25), true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.props.nWidth << "x" << c.props.nHeight << "@" << c.props.dblRate
                                    << " i" << c.props.eInterlace << (c.strict ? " strict" : " tolerant"));
    EXPECT_EQ(c.want, VideoFormatDetect(&c.props, c.strict));
  }
}

TEST(VideoFormatDetect, NullRecordIsReportedAndGivesCustom) {
  corvane::test::LogCapture capture;
  EXPECT_EQ(0, VideoFormatDetect(nullptr, true));
  const auto lines = capture.Matching(u"ASSERT( \"_pVidProps\" )");
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(0u, lines[0].find(u"###Err###\nInclude\\Base\\VxHelpers("));
}

TEST(VidPropsIsDisabled, OnlyTheDisabledFormat) {
  VX_VID_PROPS p{};
  EXPECT_FALSE(VidPropsIsDisabled(nullptr));
  EXPECT_FALSE(VidPropsIsDisabled(&p));
  p.eVideoFormat = eVxVF_Disabled;
  EXPECT_TRUE(VidPropsIsDisabled(&p));
  p.eVideoFormat = static_cast<eVxVideoFormat>(0x200 | eVxVF_Disabled);
  EXPECT_FALSE(VidPropsIsDisabled(&p));
}

}  // namespace
