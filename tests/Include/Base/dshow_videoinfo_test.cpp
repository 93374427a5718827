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

namespace {

constexpr DWORD kUYVY = 0x59565955;

TEST(DShowVideoConvert, KeepsTheSourceTimingAndSetsCodeFormatAndAspect) {
  CDSMediaType source;
  ASSERT_HR(S_OK, VideoMediaTypeCreate(&source, kYUY2, FORMAT_VideoInfo, 1920, 1080, 0));
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(source.pbFormat);
  vih->AvgTimePerFrame = 400000;
  vih->dwBitRate = 123;
  vih->rcSource = vih->rcTarget = RECT{0, 0, 1920, 1080};
  struct Case {
    GUID format;
    DWORD code;
    LONG interlace, ax, ay;
    DWORD expectedCode, expectedInterlace, expectedAx, expectedAy;
  } cases[] = {
      {FORMAT_VideoInfo2, kUYVY, 0x21, 16, 9, kUYVY, 0x21, 16, 9},
      {FORMAT_VideoInfo2, 0, -1, 0, 9, kYUY2, 0, 16, 9},  // half an aspect: width : height reduced
  };
  for (const auto& c : cases) {
    CDSMediaType out;
    ASSERT_HR(S_OK, VideoMediaTypeConvert(&out, &source, c.format, c.code, c.interlace, c.ax, c.ay));
    EXPECT_TRUE(GuidEqual(out.formattype, FORMAT_VideoInfo2));
    EXPECT_EQ(c.expectedCode, out.subtype.Data1);
    const auto* v2 = reinterpret_cast<const VIDEOINFOHEADER2*>(out.pbFormat);
    EXPECT_EQ(400000, v2->AvgTimePerFrame);
    EXPECT_EQ(123u, v2->dwBitRate);
    EXPECT_EQ(1920, v2->rcSource.right);
    EXPECT_EQ(c.expectedInterlace, v2->dwInterlaceFlags);
    EXPECT_EQ(c.expectedAx, v2->dwPictAspectRatioX);
    EXPECT_EQ(c.expectedAy, v2->dwPictAspectRatioY);
  }
  // A VideoInfo2 source passes its aspect and flags on; an unknown wanted format keeps the source's.
  CDSMediaType wide;
  ASSERT_HR(S_OK, VideoMediaTypeConvert(&wide, &source, FORMAT_VideoInfo2, 0, 0x5, 4, 3));
  CDSMediaType again;
  ASSERT_HR(S_OK, VideoMediaTypeConvert(&again, &wide, GUID_NULL, kUYVY, -1, 0, 0));
  EXPECT_TRUE(GuidEqual(again.formattype, FORMAT_VideoInfo2));
  EXPECT_EQ(4u, reinterpret_cast<const VIDEOINFOHEADER2*>(again.pbFormat)->dwPictAspectRatioX);
  EXPECT_EQ(0x5u, reinterpret_cast<const VIDEOINFOHEADER2*>(again.pbFormat)->dwInterlaceFlags);
  CDSMediaType plain;
  ASSERT_HR(S_OK, VideoMediaTypeConvert(&plain, &wide, FORMAT_VideoInfo, 0, -1, 0, 0));
  EXPECT_TRUE(GuidEqual(plain.formattype, FORMAT_VideoInfo));
  EXPECT_EQ(400000, reinterpret_cast<const VIDEOINFOHEADER*>(plain.pbFormat)->AvgTimePerFrame);
}

TEST(DShowVideoConvert, RefusesUnusableSources) {
  CDSMediaType audio, out;
  MediaTypeInit(&audio, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  EXPECT_HR(VFW_E_INVALID_MEDIA_TYPE, VideoMediaTypeConvert(&out, &audio, FORMAT_VideoInfo, 0, -1, 0, 0));
  EXPECT_HR(VFW_E_INVALID_MEDIA_TYPE, VideoMediaTypeConvert(&out, nullptr, FORMAT_VideoInfo, 0, -1, 0, 0));
  CDSMediaType source;
  ASSERT_HR(S_OK, VideoMediaTypeCreate(&source, kYUY2, FORMAT_VideoInfo, 720, 576, 0));
  // A code outside the pixel-format table cannot be built.
  EXPECT_HR(E_INVALIDARG, VideoMediaTypeConvert(&out, &source, FORMAT_VideoInfo, 0x47504A4D /*MJPG*/, -1, 0, 0));
}

}  // namespace
