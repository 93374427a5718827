// Code and geometry of a video media type as the sink reads them.
#include <gtest/gtest.h>

#include <vector>

#include "DSTL/DSMediaType.h"
#include "DSTL/DSVideoType.h"
#include "LogCapture.h"
#include "support/Support.h"

namespace {

constexpr DWORD kYUY2 = 0x32595559;

// A YUY2 type with the given bitmap and source rectangle sizes.
void MakeType(AM_MEDIA_TYPE& mt, REFGUID format, LONG bitmapWidth, LONG height, LONG sourceWidth) {
  ASSERT_HR(S_OK, VideoMediaTypeCreate(&mt, kYUY2, format, 720, 576, 0));
  BITMAPINFOHEADER& bmi = GuidEqual(format, FORMAT_VideoInfo2)
                              ? reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader
                              : reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  RECT& source = GuidEqual(format, FORMAT_VideoInfo2) ? reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat)->rcSource
                                                      : reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->rcSource;
  bmi.biWidth = bitmapWidth;
  bmi.biHeight = height;
  source = RECT{0, 0, sourceWidth, sourceWidth ? 10 : 0};
}

TEST(DShowVideoInfo, ReadsCodeWidthHeightAndStride) {
  struct Case {
    GUID format;
    LONG bitmapWidth, height, sourceWidth;
    HRESULT hr;
    LONG width;
  } cases[] = {
      {FORMAT_VideoInfo, 768, 576, 720, S_OK, 720},
      {FORMAT_VideoInfo2, 768, -576, 0, S_OK, 768},  // empty rectangle: the bitmap width
      {FORMAT_VideoInfo, 720, 576, 768, VFW_E_INVALID_MEDIA_TYPE, 0},  // wider than the stride
      {FORMAT_VideoInfo, 0, 576, 0, VFW_E_INVALID_MEDIA_TYPE, 0},
      {FORMAT_VideoInfo2, 720, 0, 0, VFW_E_INVALID_MEDIA_TYPE, 0},
  };
  for (const auto& c : cases) {
    CDSMediaType mt;
    MakeType(mt, c.format, c.bitmapWidth, c.height, c.sourceWidth);
    DS_VIDEO_SIZE size{};
    EXPECT_HR(c.hr, VideoInfoFromMediaType(&mt, &size)) << c.bitmapWidth << "x" << c.height;
    if (c.hr != S_OK) continue;
    EXPECT_EQ(kYUY2, size.fcc);
    EXPECT_EQ(c.width, size.nWidth);
    EXPECT_EQ(c.height, size.nHeight);
    EXPECT_EQ(c.bitmapWidth, size.nBitmapWidth);
  }
}

TEST(DShowVideoInfo, RefusesOtherTypesAndShortBlocks) {
  DS_VIDEO_SIZE size{};
  CDSMediaType mt;
  MakeType(mt, FORMAT_VideoInfo, 720, 576, 0);
  EXPECT_HR(E_POINTER, VideoInfoFromMediaType(nullptr, &size));
  EXPECT_HR(E_POINTER, VideoInfoFromMediaType(&mt, nullptr));
  mt.majortype = MEDIATYPE_Audio;
  EXPECT_HR(VFW_E_INVALID_MEDIA_TYPE, VideoInfoFromMediaType(&mt, &size));
  mt.majortype = MEDIATYPE_Video;
  mt.formattype = FORMAT_WaveFormatEx;
  EXPECT_HR(VFW_E_INVALID_MEDIA_TYPE, VideoInfoFromMediaType(&mt, &size));
  mt.formattype = FORMAT_VideoInfo;
  corvane::test::LogCapture capture;
  mt.cbFormat = 87;
  EXPECT_HR(static_cast<HRESULT>(-1), VideoInfoFromMediaType(&mt, &size));
  EXPECT_EQ(1u, capture.Matching(u"pmt->cbFormat >= sizeof(VIDEOINFOHEADER)").size());
  mt.cbFormat = sizeof(VIDEOINFOHEADER);
  mt.formattype = FORMAT_VideoInfo2;  // the same block is too short for the second record
  EXPECT_HR(static_cast<HRESULT>(-1), VideoInfoFromMediaType(&mt, &size));
  EXPECT_EQ(1u, capture.Matching(u"pmt->cbFormat >= sizeof(VIDEOINFOHEADER2)").size());
  mt.formattype = FORMAT_VideoInfo;
}

}  // namespace
