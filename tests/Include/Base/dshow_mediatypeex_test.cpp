// The sink pin's connection type and the values derived from it.
#include <gtest/gtest.h>

#include "Base/VxFourCC.h"
#include "DSTL/DSMediaTypeEx.h"
#include "DSTL/DSVideoType.h"
#include "support/Support.h"

namespace {

constexpr DWORD kYUY2 = 0x32595559;
constexpr DWORD kRGB32 = static_cast<DWORD>(eQvCC_RGB32);

TEST(DShowMediaTypeEx, StartsWithFixedSizeSamplesOfOneByte) {
  CMediaTypeEx mt;
  EXPECT_TRUE(mt.bFixedSizeSamples);
  EXPECT_EQ(1u, mt.lSampleSize);
  EXPECT_EQ(0u, mt.PixelFormat());
}

// The sign of the height is kept only where it carries meaning. For YUY2, -1080 becomes 1080,
// while for RGB32 it stays -1080 and tells the reader that the top row comes first.
TEST(DShowMediaTypeEx, VideoTypesDeriveTheirGeometryFromThePixelFormatTable) {
  struct Case {
    DWORD code;
    GUID format;
    LONG width, height;
    DWORD expectedCode;
    LONG expectedHeight;
  } cases[] = {
      {kYUY2, FORMAT_VideoInfo2, 1920, -1080, kYUY2, 1080},   // YUV rows count a negative height as positive
      {kRGB32, FORMAT_VideoInfo, 1920, -1080, kRGB32, -1080},  // RGB keeps it: top-down rows
      {kYUY2, FORMAT_VideoInfo, 1920, 1080, kYUY2, 1080},
  };
  for (const auto& c : cases) {
    CDSMediaType source;
    ASSERT_HR(S_OK, VideoMediaTypeCreate(&source, c.code, c.format, c.width, c.height, 0));
    // AvgTimePerFrame sits at the same offset in both header structures, so this cast works for
    // either format. The unit is 100 ns: 400000 is 40 ms, or 25 frames per second.
    reinterpret_cast<VIDEOINFOHEADER*>(source.pbFormat)->AvgTimePerFrame = 400000;
    // Only VIDEOINFOHEADER2 has this field. In the shorter header the write would land in the
    // bitmap header.
    if (GuidEqual(c.format, FORMAT_VideoInfo2))
      reinterpret_cast<VIDEOINFOHEADER2*>(source.pbFormat)->dwInterlaceFlags = 0x21;
    CMediaTypeEx mt;
    ASSERT_HR(S_OK, mt.Set(&source));
    EXPECT_EQ(c.expectedCode, mt.PixelFormat());
    EXPECT_EQ(c.width, mt.Width());
    EXPECT_EQ(c.expectedHeight, mt.Height());
    // The stride counts pixels, not bytes: RGB32 also gives 1920, though its rows take 7680 bytes.
    EXPECT_EQ(c.width, mt.Stride());
    EXPECT_EQ(400000, mt.FrameDuration());
    EXPECT_EQ(GuidEqual(c.format, FORMAT_VideoInfo2) ? 0x21u : 0u, mt.InterlaceFlags());
    EXPECT_NE(source.pbFormat, mt.pbFormat);  // the block is duplicated
  }
}

TEST(DShowMediaTypeEx, AFailedLookupKeepsTheTypeWithoutDerivedValues) {
  CDSMediaType source;
  ASSERT_HR(S_OK, VideoMediaTypeCreate(&source, kYUY2, FORMAT_VideoInfo, 1920, 1080, 0));
  // The width is changed after creation, as 1921 is odd and YUY2 stores its pixels in pairs.
  reinterpret_cast<VIDEOINFOHEADER*>(source.pbFormat)->bmiHeader.biWidth = 1921;
  reinterpret_cast<VIDEOINFOHEADER*>(source.pbFormat)->rcSource = RECT{};
  CMediaTypeEx mt;
  // Set succeeds even though nothing could be derived, so callers must check PixelFormat() for 0
  // before using the geometry. The frame duration is 0 as well.
  ASSERT_HR(S_OK, mt.Set(&source));
  EXPECT_TRUE(GuidEqual(mt.subtype, source.subtype));
  EXPECT_EQ(0u, mt.PixelFormat());
  EXPECT_EQ(0, mt.Width());
  EXPECT_EQ(0, mt.FrameDuration());
}

TEST(DShowMediaTypeEx, AudioTypesKeepTheWaveFormatPrefix) {
  // The numbers agree with each other: 2 channels of 32 bits make 8 bytes per block, and 48000
  // blocks make 384000 bytes per second.
  WAVEFORMATEX wfx{3, 2, 48000, 384000, 8, 32, 22};
  CDSMediaType source;
  MediaTypeInit(&source, MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT);
  ASSERT_HR(S_OK, MediaTypeFormatSet(&source, sizeof(wfx), &wfx));
  source.formattype = FORMAT_WaveFormatEx;
  CMediaTypeEx mt;
  ASSERT_HR(S_OK, mt.Set(&source));
  EXPECT_EQ(3, mt.WaveFormat().wFormatTag);
  EXPECT_EQ(48000u, mt.WaveFormat().nSamplesPerSec);
  EXPECT_EQ(32, mt.WaveFormat().wBitsPerSample);
  // The source says 22 extra bytes, but the kept copy holds the fixed part alone. Its cbSize is 0,
  // so nobody looks for more behind it.
  EXPECT_EQ(0, mt.WaveFormat().cbSize);
  // A second type clears what the first derived.
  CDSMediaType other;
  MediaTypeInit(&other, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  // This type has no format block at all. Set still succeeds, and the earlier 48000 must not
  // remain.
  ASSERT_HR(S_OK, mt.Set(&other));
  EXPECT_EQ(0u, mt.WaveFormat().nSamplesPerSec);
}

TEST(DShowMediaTypeEx, ABlockCountWithoutABlockIsRefused) {
  CDSMediaType source;
  MediaTypeInit(&source, MEDIATYPE_Video, MEDIASUBTYPE_YUY2);
  source.cbFormat = 88;  // no block behind it
  CMediaTypeEx mt;
  EXPECT_HR(E_UNEXPECTED, mt.Set(&source));
  // Makes the count agree with the null pointer again before the holder is destroyed.
  source.cbFormat = 0;
}

}  // namespace
