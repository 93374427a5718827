/*
 * Tests the helpers that build, check and read DirectShow video media types. Most cases create a
 * type from a pixel format code, size and stride, alter single fields of its format block, and
 * then compare what the checking and reading functions report. Two kinds of result recur:
 * HRESULTs, and an index into the table of uncompressed formats with -1 for a type that does not
 * qualify. The later tests derive picture properties such as interlacing, aspect ratio and frame
 * rate, which partly have to be inferred from the size because the simpler format block does not
 * store them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Base/VxFourCC.h"
#include "DSTL/DSVideoType.h"
#include "LogCapture.h"
#include "support/Support.h"

namespace {

// The codes hold their first letter in the lowest byte, as FourCC values do in memory on a
// little-endian machine.
constexpr DWORD kYUY2 = 0x32595559, kYV12 = 0x32315659, kNV12 = 0x3231564E, kMJPG = 0x47504A4D;
constexpr DWORD kRGB32 = static_cast<DWORD>(eQvCC_RGB32), kRGB24 = static_cast<DWORD>(eQvCC_RGB24);

// Views the format block without checking type or length. It also serves VIDEOINFOHEADER2 blocks
// for the leading fields up to AvgTimePerFrame, which both records share. The bitmap header does
// not: it starts at offset 48 here and at 72 there.
VIDEOINFOHEADER* VI(AM_MEDIA_TYPE& mt) { return reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat); }
// Needs a block of at least 112 bytes that was created as FORMAT_VideoInfo2.
VIDEOINFOHEADER2* VI2(AM_MEDIA_TYPE& mt) { return reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat); }

TEST(DShowVideoType, SizesMustFitTheLayout) {
  // Strides are in pixels, with 0 for none. YUY2 needs an even width and stride, and a stride no
  // smaller than the width: 1922 passes for 1920, while 1921 and 1918 fail. YV12 also needs an
  // even height. The sign of the height does not matter, a zero size is refused, and MJPG has no
  // uncompressed layout at all.
  struct Case {
    DWORD code;
    LONG width, height, stride;
    bool fits;
  } cases[] = {
      {kYUY2, 1920, 1080, 0, true},     {kYUY2, 1919, 1080, 0, false},  {kYUY2, 1920, 1080, 1922, true},
      {kYUY2, 1920, 1080, 1921, false}, {kYUY2, 1920, 1080, 1918, false}, {kYV12, 721, 576, 0, false},
      {kYV12, 720, 575, 0, false},      {kNV12, 720, -576, 0, true},    {kRGB24, 1, 1, 0, true},
      {kRGB32, 0, 1080, 0, false},      {kRGB32, 1920, 0, 0, false},    {kMJPG, 1920, 1080, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << std::dec << " " << c.width << "x" << c.height << "/"
                                    << c.stride);
    const INT row = DibSizeCheck(c.code, c.width, c.height, c.stride);
    EXPECT_EQ(c.fits ? DibSubtypeIndex(c.code) : -1, row);
    if (c.fits) {
      // Stops before the table would be indexed with -1.
      ASSERT_GE(row, 0);
      // Checks that the index leads to the row of this very format, not just to some valid row.
      EXPECT_EQ(c.code, DibFormatTable()[row].subtype.Data1);
    }
  }
  EXPECT_EQ(DibSubtypeIndex(kRGB32), DibSubtypeIndexByGuid(MEDIASUBTYPE_RGB32));
  // The full subtype counts: a FourCC subtype with the RGB32 code is not the RGB32 subtype.
  EXPECT_EQ(-1, DibSubtypeIndexByGuid(corvane::dshow::FourCCSubtype(kRGB32)));
  EXPECT_EQ(-1, DibSubtypeIndex(kMJPG));
}

TEST(DShowVideoType, SubtypesOfPixelFormats) {
  // RGB formats have subtypes of their own, which the FourCC scheme would miss.
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_ARGB32, FourCCToSubtype(static_cast<DWORD>(eQvCC_ARGB32))));
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_RGB32, FourCCToSubtype(kRGB32)));
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_RGB565, FourCCToSubtype(static_cast<DWORD>(eQvCC_RGB565))));
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_RGB8, FourCCToSubtype(static_cast<DWORD>(eQvCC_RGB8))));
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_YUY2, FourCCToSubtype(kYUY2)));
  // A code without a row in the format table still gets a subtype, built by the FourCC scheme.
  EXPECT_TRUE(IsEqualGUID(corvane::dshow::FourCCSubtype(kMJPG), FourCCToSubtype(kMJPG)));
}

TEST(DShowVideoType, CreateTopDownRgbWithStride) {
  CDSMediaType mt;
  ASSERT_HR(S_OK, VideoMediaTypeCreate(&mt, kRGB32, FORMAT_VideoInfo, 1920, -1080, 2048));
  EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Video, mt.majortype));
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_RGB32, mt.subtype));
  EXPECT_TRUE(IsEqualGUID(FORMAT_VideoInfo, mt.formattype));
  ASSERT_EQ(88u, mt.cbFormat);
  const VIDEOINFOHEADER* vih = VI(mt);
  // The stride is stored as the bitmap width, and the visible width of 1920 survives only in the
  // rectangles. The negative height marks rows stored from the top down, while the rectangles keep
  // positive values.
  EXPECT_EQ(2048, vih->bmiHeader.biWidth);
  EXPECT_EQ(-1080, vih->bmiHeader.biHeight);
  EXPECT_EQ(BI_RGB, vih->bmiHeader.biCompression);
  EXPECT_EQ(32, vih->bmiHeader.biBitCount);
  for (const RECT& rc : {vih->rcSource, vih->rcTarget}) {
    EXPECT_EQ(0, rc.left);
    EXPECT_EQ(0, rc.top);
    EXPECT_EQ(1920, rc.right);
    EXPECT_EQ(1080, rc.bottom);
  }
  // The size counts whole rows including the padding: 2048 * 1080 * 4 = 8847360 bytes.
  EXPECT_EQ(2048u * 1080 * 4, mt.lSampleSize);
  EXPECT_EQ(mt.lSampleSize, vih->bmiHeader.biSizeImage);
}

TEST(DShowVideoType, CreateYuvVideoInfo2) {
  CDSMediaType mt;
  ASSERT_HR(S_OK, VideoMediaTypeCreate(&mt, kYUY2, FORMAT_VideoInfo2, 720, 576, 0));
  ASSERT_EQ(112u, mt.cbFormat);
  const VIDEOINFOHEADER2* vih = VI2(mt);
  // The picture ratio is 4:3, not the 5:4 that 720 by 576 pixels would give.
  EXPECT_EQ(4u, vih->dwPictAspectRatioX);
  EXPECT_EQ(3u, vih->dwPictAspectRatioY);
  EXPECT_EQ(kYUY2, vih->bmiHeader.biCompression);
  EXPECT_EQ(16, vih->bmiHeader.biBitCount);
  EXPECT_EQ(0, vih->rcTarget.right);  // no stride: the rectangles stay empty
  EXPECT_EQ(720u * 576 * 2, mt.lSampleSize);

  // Remembers the block's address, so that a freed or replaced block would be noticed after the
  // refused calls.
  BYTE* const before = mt.pbFormat;
  // The first call fails on the odd width for YV12. The second has a valid size but a format block
  // kind that cannot be created.
  EXPECT_HR(E_INVALIDARG, VideoMediaTypeCreate(&mt, kYV12, FORMAT_VideoInfo, 719, 576, 0));
  EXPECT_HR(E_INVALIDARG, VideoMediaTypeCreate(&mt, kYUY2, FORMAT_MPEG2Video, 720, 576, 0));
  EXPECT_EQ(before, mt.pbFormat);  // refused calls leave the record alone
}

TEST(DShowVideoType, ChecksNeedTheWholeFormatRecord) {
  // One zeroed block, as large as the longest record, serves every row, and only cbFormat tells
  // the checks how much of it counts. Rows expected to pass do so with zero picture sizes, so
  // these checks judge the identifiers and the length, not the picture.
  std::vector<BYTE> block(136);
  constexpr HRESULT kBad = VFW_E_INVALIDMEDIATYPE;
  // The two results differ for the MPEG formats: the general check accepts them once the record is
  // complete, 104 or 136 bytes, while the VI check takes only the two VideoInfo formats. A null
  // subtype has its own error code.
  struct Case {
    GUID major, subtype, format;
    ULONG cb;
    bool hasBlock;
    HRESULT check, checkVI;
  } cases[] = {
      {MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo2, 112, true, S_OK, S_OK},
      {MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo2, 100, true, kBad, kBad},
      {MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 88, true, S_OK, S_OK},
      {MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 87, true, kBad, kBad},
      {MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_MPEGVideo, 104, true, S_OK, kBad},
      {MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_MPEG2Video, 135, true, kBad, kBad},
      {MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_MPEG2Video, 136, true, S_OK, kBad},
      {MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_WaveFormatEx, 136, true, kBad, kBad},
      {MEDIATYPE_Video, GUID_NULL, FORMAT_VideoInfo, 88, true, VFW_E_INVALIDSUBTYPE, VFW_E_INVALIDSUBTYPE},
      {MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 88, false, kBad, kBad},
      {MEDIATYPE_Audio, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 88, true, kBad, kBad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format.Data1 << std::dec << " " << c.cb);
    AM_MEDIA_TYPE mt{};
    mt.majortype = c.major;
    mt.subtype = c.subtype;
    mt.formattype = c.format;
    mt.cbFormat = c.cb;
    // The row without a block keeps its length of 88, so it is the null pointer that gets refused.
    mt.pbFormat = c.hasBlock ? block.data() : nullptr;
    EXPECT_HR(c.check, VideoMediaTypeCheck(&mt));
    EXPECT_HR(c.checkVI, VideoMediaTypeCheckVI(&mt));
  }
  EXPECT_HR(E_POINTER, VideoMediaTypeCheck(nullptr));
}

TEST(DShowVideoType, SizeOfUncompressedTypes) {
  struct Case {
    DWORD code;
    GUID format;
    LONG width, height, stride;
    LONG targetWidth;  // overrides the rectangle's width when not -1
    // With a stride, the picture width comes from the target rectangle and the bitmap width from
    // the header, 1920 against 2048. Without one the rectangles are empty, and the bitmap width
    // serves for both.
    INT expectWidth, expectHeight, expectBitmapWidth;  // -1 width: does not qualify
  } cases[] = {
      {kYUY2, FORMAT_VideoInfo, 1920, 1080, 0, -1, 1920, 1080, 1920},
      {kYUY2, FORMAT_VideoInfo2, 1920, -1080, 0, -1, 1920, 1080, 1920},  // YUV heights are positive
      {kRGB32, FORMAT_VideoInfo, 1920, -1080, 2048, -1, 1920, -1080, 2048},
      {kRGB32, FORMAT_VideoInfo, 1920, 1080, 2048, 2050, -1, 0, 0},  // target wider than the bitmap
      {kYUY2, FORMAT_VideoInfo, 1920, 1080, 1922, 1921, -1, 0, 0},   // odd target width
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << std::dec << " " << c.width << "x" << c.height);
    CDSMediaType mt;
    ASSERT_HR(S_OK, VideoMediaTypeCreate(&mt, c.code, c.format, c.width, c.height, c.stride));
    // Writing through VI fits here because both rows that set a target width use FORMAT_VideoInfo.
    // 2050 exceeds the bitmap's 2048, and 1921 would fit into 1922 but is odd.
    if (c.targetWidth >= 0) VI(mt)->rcTarget.right = c.targetWidth;
    DS_VIDEO_SIZE size{};
    const INT row = VideoMediaTypeSizeGet(&mt, &size);
    if (c.expectWidth < 0) {
      EXPECT_EQ(-1, row);
      continue;
    }
    EXPECT_EQ(DibSubtypeIndex(c.code), row);
    EXPECT_EQ(c.code, size.fcc);
    EXPECT_EQ(c.expectWidth, size.nWidth);
    EXPECT_EQ(c.expectHeight, size.nHeight);
    EXPECT_EQ(c.expectBitmapWidth, size.nBitmapWidth);
  }

  CDSMediaType mt;
  ASSERT_HR(S_OK, VideoMediaTypeCreate(&mt, kYUY2, FORMAT_VideoInfo2, 720, 576, 0));
  // The error code comes back through the index result. It is negative too, but not -1, so callers
  // should test for less than 0.
  EXPECT_EQ(E_POINTER, VideoMediaTypeSizeGet(&mt, nullptr));
  mt.cbFormat = 88;  // a VideoInfo2 block must hold the whole record
  EXPECT_EQ(-1, VideoMediaTypeSize(&mt, nullptr, nullptr, nullptr));
  // The full length is restored, which leaves the zero height as the only reason for the refusal.
  mt.cbFormat = 112;
  VI2(mt)->bmiHeader.biHeight = 0;
  EXPECT_EQ(-1, VideoMediaTypeSize(&mt, nullptr, nullptr, nullptr));
}

TEST(DShowVideoType, InfoOfAnyCheckedType) {
  // An MPEG-1 record begins with a VIDEOINFOHEADER, so the pointer below can fill its common part.
  std::vector<BYTE> block(sizeof(MPEG1VIDEOINFO));
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block.data());
  vih->bmiHeader.biWidth = 1920;
  vih->bmiHeader.biHeight = 1088;
  // The target is deliberately lower than the coded picture. The height expected below is 1088, so
  // this function reports the bitmap header and not the rectangle.
  vih->rcTarget = RECT{0, 0, 1920, 1080};
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = FourCCToSubtype(0x3147504D);  // 'MPG1'
  mt.formattype = FORMAT_MPEGVideo;
  mt.cbFormat = static_cast<ULONG>(block.size());
  mt.pbFormat = block.data();
  DS_VIDEO_SIZE size{};
  ASSERT_HR(S_OK, VideoMediaTypeInfo(&mt, &size));
  EXPECT_EQ(0x3147504Du, size.fcc);
  EXPECT_EQ(1920, size.nWidth);
  EXPECT_EQ(1088, size.nHeight);
  EXPECT_EQ(1920, size.nBitmapWidth);

  const DS_VIDEO_SIZE yuy2{kYUY2, 1920, 1080, 0};
  // The bitmap width was given as 0, so the picture width counts: 1920 pixels of 2 bytes.
  EXPECT_EQ(3840, VideoInfoRowBytes(&yuy2));
  EXPECT_EQ(0, VideoInfoRowBytes(nullptr));

  // 90 bytes would be enough for a VIDEOINFOHEADER, but the format identifier promises 104.
  mt.cbFormat = 90;  // too short for an MPEG-1 record: refused, the out zeroed
  // A leftover value makes it visible that the failed call clears the result.
  size.nWidth = 5;
  EXPECT_HR(VFW_E_INVALIDMEDIATYPE, VideoMediaTypeInfo(&mt, &size));
  EXPECT_EQ(0, size.nWidth);
}

// Creates a type without a stride in the caller's record, sets the frame duration and returns that
// same record, which stays the caller's. The duration is written through VI for both format kinds,
// as it has the same offset in each. EXPECT is used because ASSERT needs a function that returns
// void.
AM_MEDIA_TYPE* MakeVideo(CDSMediaType& mt, const GUID& format, DWORD code, LONG w, LONG h, REFERENCE_TIME frame) {
  EXPECT_HR(S_OK, VideoMediaTypeCreate(&mt, code, format, w, h, 0));
  VI(mt)->AvgTimePerFrame = frame;
  return &mt;
}

TEST(DShowVideoType, PropsOfVideoInfoTypes) {
  // This block has no interlace or aspect fields, so both are inferred. 720 by 576 is interlaced
  // at 25 frames but progressive at 50. 1440 by 1080 and 960 by 720 count as 16:9 although their
  // pixel counts reduce to 4:3. The rate is 10000000 / duration, so 400000 gives 25, and a
  // duration of 0 gives rate 0.
  struct Case {
    LONG width, height;
    REFERENCE_TIME frame;
    eVxInterlace interlace;
    SHORT ax, ay;
    double rate;
  } cases[] = {
      {720, 576, 400000, eVxI_Field1First, 4, 3, 25.0},
      {720, 576, 333667, eVxI_Field2First, 4, 3, 30000.0 / 1001},
      {720, 576, 200000, eVxI_Progressive, 4, 3, 50.0},
      {720, 486, 333667, eVxI_Field2First, 4, 3, 30000.0 / 1001},
      {1920, 1080, 400000, eVxI_Progressive, 16, 9, 25.0},
      {1440, 1080, 400000, eVxI_Progressive, 16, 9, 25.0},
      {960, 720, 0, eVxI_Progressive, 16, 9, 0.0},
      {640, 480, 333667, eVxI_Progressive, 4, 3, 30000.0 / 1001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " @" << c.frame);
    CDSMediaType mt;
    VX_VID_PROPS props{};
    ASSERT_HR(S_OK, VidPropsFromMediaType(MakeVideo(mt, FORMAT_VideoInfo, kYUY2, c.width, c.height, c.frame), &props));
    EXPECT_EQ(static_cast<eQvCC>(kYUY2), props.fccType);
    EXPECT_EQ(c.width, props.nWidth);
    EXPECT_EQ(c.height, props.nHeight);
    EXPECT_EQ(2 * c.width, props.nRowBytes);
    EXPECT_EQ(c.interlace, props.eInterlace);
    EXPECT_EQ(c.ax, props.nAspectX);
    EXPECT_EQ(c.ay, props.nAspectY);
    // 10000000 / 333667 misses 30000/1001 by about 0.00003, far more than this tolerance. The rate
    // therefore has to be the exact fraction.
    EXPECT_NEAR(c.rate, props.dblRate, 1e-9);
  }
}

TEST(DShowVideoType, PropsOfVideoInfo2Types) {
  // Here the block's own fields count, with corrections. Field1First means nothing without
  // IsInterlaced, and IsInterlaced alone means that the second field comes first. Ratios are
  // reduced, so 32:18 becomes 16:9, and 720:576 becomes 5:4 after division by 144.
  struct Case {
    LONG width, height;
    DWORD ax, ay, flags;
    eVxInterlace interlace;
    SHORT expectX, expectY;
  } cases[] = {
      {1920, 1080, 4, 3, 0, eVxI_Progressive, 16, 9},  // 4:3 on an HD picture: from the pixel size
      {720, 576, 16, 9, AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First, eVxI_Field1First, 16, 9},
      {720, 576, 4, 3, AMINTERLACE_IsInterlaced, eVxI_Field2First, 4, 3},
      {720, 576, 720, 576, 0, eVxI_Progressive, 5, 4},  // the pixel size, reduced
      {1280, 720, 32, 18, AMINTERLACE_Field1First, eVxI_Progressive, 16, 9},
      {720, 480, 100000, 3, 0, eVxI_Progressive, 32767, 3},  // clamped to 16 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.ax << ":" << c.ay);
    CDSMediaType mt;
    MakeVideo(mt, FORMAT_VideoInfo2, kYUY2, c.width, c.height, 400000);
    // These fields are set after creation, which fills in an aspect ratio of its own.
    VI2(mt)->dwPictAspectRatioX = c.ax;
    VI2(mt)->dwPictAspectRatioY = c.ay;
    VI2(mt)->dwInterlaceFlags = c.flags;
    VX_VID_PROPS props{};
    ASSERT_HR(S_OK, VidPropsFromMediaType(&mt, &props));
    EXPECT_EQ(c.interlace, props.eInterlace);
    EXPECT_EQ(c.expectX, props.nAspectX);
    EXPECT_EQ(c.expectY, props.nAspectY);
  }
}

TEST(DShowVideoType, PropsOfShortOrForeignTypes) {
  VX_VID_PROPS props{};
  CDSMediaType mt;
  EXPECT_HR(E_INVALIDARG, VidPropsFromMediaType(nullptr, &props));
  EXPECT_HR(E_INVALIDARG, VidPropsFromMediaType(&mt, nullptr));

  MakeVideo(mt, FORMAT_VideoInfo2, kYUY2, 720, 576, 400000);
  // 100 bytes would cover the smaller record but not the 112 bytes that the format identifier
  // calls for.
  mt.cbFormat = 100;
  corvane::test::LogCapture capture;
  EXPECT_HR(E_UNEXPECTED, VidPropsFromMediaType(&mt, &props));
  const auto lines = capture.Matching(u"_pMT->cbFormat >= sizeof(VIDEOINFOHEADER2)");
  EXPECT_EQ(1u, lines.size());

  // A compressed type still gives its code and size.
  std::vector<BYTE> block(sizeof(VIDEOINFOHEADER));
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block.data());
  // The rectangles stay empty, so the size has to come from the bitmap header.
  vih->bmiHeader.biWidth = 1280;
  vih->bmiHeader.biHeight = 720;
  vih->AvgTimePerFrame = 200000;
  AM_MEDIA_TYPE mjpg{};
  mjpg.majortype = MEDIATYPE_Video;
  mjpg.subtype = FourCCToSubtype(kMJPG);
  mjpg.formattype = FORMAT_VideoInfo;
  mjpg.cbFormat = static_cast<ULONG>(block.size());
  mjpg.pbFormat = block.data();
  // Cleared so that nothing from the refused calls above can pass for a result.
  props = VX_VID_PROPS{};
  ASSERT_HR(S_OK, VidPropsFromMediaType(&mjpg, &props));
  EXPECT_EQ(static_cast<eQvCC>(kMJPG), props.fccType);
  EXPECT_EQ(1280, props.nWidth);
  EXPECT_EQ(720, props.nHeight);
  EXPECT_EQ(16, props.nAspectX);
  EXPECT_EQ(9, props.nAspectY);
  EXPECT_NEAR(50.0, props.dblRate, 1e-9);
}

TEST(DShowVideoType, StandardDefinition) {
  // With format 0 the size decides, and the sign of the height is ignored: 720 by -480 qualifies,
  // 720 by 720 does not. A nonzero format decides by itself, as those rows pass with a size of 0
  // by 0. 0x204 is judged the same as 4.
  struct Case {
    LONG format, width, height;
    bool sd;
  } cases[] = {
      {0, 720, 576, true},  {0, 720, -480, true}, {0, 720, 486, true}, {0, 720, 720, false},
      {4, 0, 0, true},      {11, 0, 0, false},    {0, 0, 0, false},    {0x204, 0, 0, true},
      {95, 0, 0, false},    {94, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " " << c.width << "x" << c.height);
    VX_VID_PROPS props{};
    props.eVideoFormat = static_cast<eVxVideoFormat>(c.format);
    props.nWidth = c.width;
    props.nHeight = c.height;
    EXPECT_EQ(c.sd, VidPropsIsSD(&props));
  }
  EXPECT_FALSE(VidPropsIsSD(nullptr));
}

TEST(DShowVideoType, GreatestCommonDivisor) {
  // The result is always positive here, even for 0 and 0, so a ratio can be divided by it without
  // a check. INT64_MIN is included because its absolute value does not fit into a LONGLONG, and
  // simply negating it would overflow.
  struct Case {
    LONGLONG a, b, d;
  } cases[] = {{1920, 1080, 120}, {0, 0, 1}, {0, 7, 7}, {-12, 18, 6}, {7, 13, 1}, {INT64_MIN, 2, 2}};
  for (const auto& c : cases) EXPECT_EQ(c.d, gcd(c.a, c.b)) << c.a << " " << c.b;
}

}  // namespace
