// Picture sequences: every frame of an animated picture with its delay and start time, the first
// only when asked, straight or premultiplied alpha, and pictures from bitmap handles.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestGif.h"
#include "Video/GDIPlusHelpersM.h"
#include "support/Support.h"
#include "wingdi.h"

namespace fs = std::filesystem;

namespace {

using Images = CSimpleArray<CComPtr<CImageSeqItem>>;
using corvane::test::RunCommand;
using corvane::test::GifOfFrames;

// The index counts pixels, not bytes, and must lie inside the picture. Read as a little-endian
// DWORD, the stored B, G, R, A bytes give 0xAARRGGBB.
DWORD Pixel(const CImageSeqItem& item, size_t i = 0) {
  DWORD p = 0;
  std::memcpy(&p, item.Data() + 4 * i, 4);
  return p;
}

// c x a / 255, rounded.
BYTE Premultiplied(BYTE c, BYTE a) { return static_cast<BYTE>((c * a + 127) / 255); }

class ImageSeqTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = corvane::test::MakeTempDir("seq"); }
  std::u16string Write(const char* name, const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before a test hands its path on. Writing the same name again replaces the old
    // contents.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).u16string();
  }
  fs::path dir_;
};

TEST_F(ImageSeqTest, EveryFrameWithItsDelayAndStart) {
  // Each pair is a delay in hundredths of a second and a colour choice, 0 red and 1 blue. Times
  // come back in units of 100 ns: a delay of 2 becomes 20 hundredths, 2000000, and the third frame
  // starts at 400000 + 2000000 = 2400000.
  const std::u16string gif = Write("delays.gif", GifOfFrames({{0, 0}, {2, 1}, {10, 0}}));
  Images images;
  ASSERT_HR(S_OK, GDIHelper::LoadImageSeq(gif.c_str(), nullptr, true, images, false));
  ASSERT_EQ(3, images.GetSize());
  const struct {
    LONGLONG duration, start;
    DWORD colour;
  } expected[] = {
      {0, 0, 0xFFFF0000},                   // no delay: the next starts 40 ms later
      {2000000, 400000, 0xFF0000FF},        // under 3 hundredths: ten times
      {1000000, 2400000, 0xFFFF0000},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].duration, images[i]->m_llDuration);
    EXPECT_EQ(expected[i].start, images[i]->m_llStartTime);
    EXPECT_EQ(eQvCC_ARGB32, images[i]->m_desc.fcc);
    EXPECT_EQ(1, images[i]->m_desc.nWidth);
    EXPECT_EQ(1, images[i]->m_desc.nHeight);
    EXPECT_EQ(expected[i].colour, Pixel(*images[i]));
  }
  // the first only, appended after what the list held
  ASSERT_HR(S_OK, GDIHelper::LoadImageSeq(gif.c_str(), nullptr, false, images, true));
  // The append flag keeps the three items already held, so one more frame makes four.
  EXPECT_EQ(4, images.GetSize());
  // the still form keeps its one frame
  Images still;
  ASSERT_HR(S_OK, GDIHelper::LoadImageSeq(gif.c_str(), still));
  EXPECT_EQ(1, still.GetSize());
}

TEST_F(ImageSeqTest, TheStillFormKeepsTheFirstFramesOwnDelay) {
  // A still picture's duration is its delay in hundredths, short delays included.
  for (const auto& [delay, duration] : {std::pair{2, 200000LL}, std::pair{10, 1000000LL}, std::pair{0, 0LL}}) {
    SCOPED_TRACE(delay);
    // The second frame's delay would give 500000, so a duration taken from the wrong frame shows.
    // A delay of 2 stays 200000 here, whereas loading the whole sequence stretches it to 2000000.
    const std::u16string gif = Write("first.gif", GifOfFrames({{delay, 0}, {5, 1}}));
    Images still;
    ASSERT_HR(S_OK, GDIHelper::LoadImageSeq(gif.c_str(), still));
    ASSERT_EQ(1, still.GetSize());
    EXPECT_EQ(duration, still[0]->m_llDuration);
  }
}

TEST_F(ImageSeqTest, StraightOrPremultipliedAlpha) {
  const fs::path png = dir_ / "half.PNG";
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=8x4 -frames:v 1 -vf "
                         "format=rgba,colorchannelmixer=aa=0.5 -f image2 -c:v png '" + png.string() + "'"));
  const fs::path tga = dir_ / "half.tga";
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -i '" + png.string() + "' -pix_fmt bgra '" + tga.string() + "'"));
  std::string straight;
  // vflip puts the bottom row first, the order in which the loaded pixels are compared below.
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -i '" + png.string() + "' -vf vflip -f rawvideo -pix_fmt bgra -",
                         &straight));
  ASSERT_EQ(8u * 4 * 4, straight.size());
  for (const fs::path& file : {png, tga}) {
    SCOPED_TRACE(file.filename().string());
    for (const bool keep : {true, false}) {
      Images images;
      ASSERT_HR(S_OK, GDIHelper::LoadImageSeq(file.u16string().c_str(), nullptr, keep, images, false));
      ASSERT_EQ(1, images.GetSize());
      EXPECT_EQ(eQvCC_ARGB32, images[0]->m_desc.fcc);  // whatever the extension's case
      ASSERT_EQ(straight.size(), images[0]->Size());
      const BYTE* got = images[0]->Data();
      for (size_t i = 0; i < straight.size(); i += 4) {
        const BYTE a = BYTE(straight[i + 3]);
        // Alpha must match exactly in both forms; only the colours may be off by 1 through
        // rounding. With alpha 128, a colour of 200 stays 200 when kept straight and becomes
        // (25600 + 127) / 255 = 100 when premultiplied.
        ASSERT_EQ(a, got[i + 3]) << i / 4;
        for (int k = 0; k < 3; ++k)
          ASSERT_NEAR(keep ? BYTE(straight[i + k]) : Premultiplied(BYTE(straight[i + k]), a), got[i + k], 1)
              << "pixel " << i / 4 << (keep ? " straight" : " premultiplied");
      }
    }
  }
}

TEST_F(ImageSeqTest, BitmapHandlesAndMissingFiles) {
  // a premultiplied top-down 2 x 1 section: half-alpha grey, then opaque green
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, -1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(nullptr, section);
  // Grey 0x40 at alpha 0x80 is already premultiplied: straightened it is 64 x 255 / 128 = 127.5,
  // so 0x80 within 1. The opaque green pixel is the same in both forms.
  const DWORD pixels[2] = {0x80404040u, 0xFF00FF00u};
  std::memcpy(bits, pixels, sizeof pixels);
  for (const bool keep : {false, true}) {
    Images images;
    // With a bitmap handle given, a file name that does not exist is no error: the picture comes
    // from the handle.
    ASSERT_HR(S_OK, GDIHelper::LoadImageSeq(u"not-a-file.png", section, keep, images, false)) << keep;
    ASSERT_EQ(1, images.GetSize());
    EXPECT_EQ(eQvCC_ARGB32, images[0]->m_desc.fcc);
    EXPECT_EQ(2, images[0]->m_desc.nWidth);
    EXPECT_EQ(0xFF00FF00u, Pixel(*images[0], 1));
    const DWORD grey = Pixel(*images[0], 0);
    EXPECT_EQ(0x80u, grey >> 24);
    EXPECT_NEAR(keep ? 0x80 : 0x40, static_cast<int>(grey & 0xFF), 1) << "straightened only when asked";
  }
  // Both loads read the same section, so it may be deleted only after the loop; the test still
  // owns it.
  DeleteObject(section);

  Images images;
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            GDIHelper::LoadImageSeq((dir_ / "none.gif").u16string().c_str(), nullptr, false, images, false));
  EXPECT_HR(E_FAIL, GDIHelper::LoadImageSeq(Write("junk.gif", "not a picture").c_str(), nullptr, false, images, false));
  EXPECT_EQ(0, images.GetSize());
}

TEST(PremultiplyAlphaARGB, ScalesColoursAndKeepsRowPadding) {
  // two rows of one pixel, eight bytes a row: the padding stays
  BYTE rows[16] = {200, 100, 255, 128, 9, 9, 9, 9, 10, 20, 30, 0, 9, 9, 9, 9};
  // The height of -2 still means two rows. In the first, alpha 128 turns 200, 100, 255 into 100,
  // 50, 128; in the second, alpha 0 clears the colours.
  PremultiplyAlphaARGB(rows, 8, 1, -2);
  const BYTE expected[16] = {100, 50, 128, 128, 9, 9, 9, 9, 0, 0, 0, 0, 9, 9, 9, 9};
  EXPECT_EQ(0, std::memcmp(expected, rows, sizeof rows));
}

}  // namespace
