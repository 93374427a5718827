// Still pictures: TGA, BMP and the GDI+ path over FFmpeg's image decoders.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Video/GDIPlusHelpersM.h"
#include "Video/TgaBmp/TgaBmp.h"
#include "support/Support.h"

namespace fs = std::filesystem;

namespace {

using corvane::test::RunCommand;


// Makes one small translucent PNG per test with the ffmpeg program and keeps ffmpeg's own decoding
// of it as the expected pixels. Tests derive other formats with Make and read them back through
// Load.
class StillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = corvane::test::MakeTempDir("still");
    png_ = dir_ / "pic.png";
    // Both sides are odd, so rows of 24-bit formats need padding, and the alpha is partial, so
    // straight and premultiplied colours differ. If the command fails, the test body does not run.
    ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=38x22 -frames:v 1 -vf "
                     "format=rgba,crop=37:21:0:0,colorchannelmixer=aa=0.5 '" + png_.string() + "'"));
    // Flipped because the loader returns the bottom row first. The result is 37 * 21 * 4 = 3108
    // bytes without row padding.
    ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -i '" + png_.string() + "' -vf vflip -f rawvideo -pix_fmt bgra -", &ref_));
  }
  fs::path Make(const std::string& name, const std::string& args) {
    const fs::path out = dir_ / name;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
    // After a failure the path is still returned and the load that follows fails as well.
    EXPECT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -i '" + png_.string() + "' " + args + " '" + out.string() + "'"));
    return out;
  }
  HRESULT Load(const fs::path& file, std::string* pixels, GDI_IMAGE_DESC* desc) {
    CBLOBHolder<CCoTaskAlloc> buffer;
    const HRESULT hr = GDIHelper::LoadOneImage(file.u16string().c_str(), buffer, desc);
    // Copies the pixels out because the holder goes out of scope on return. After a failed load
    // the string keeps its previous content.
    if (SUCCEEDED(hr)) pixels->assign(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
    return hr;
  }
  static constexpr int kW = 37, kH = 21;
  fs::path dir_, png_;
  std::string ref_;  // the PNG as BGRA, bottom row first
};

TEST_F(StillTest, PngKeepsItsAlphaAndIsMarkedByTheExactExtension) {
  std::string pixels;
  GDI_IMAGE_DESC desc{};
  ASSERT_HR(S_OK, Load(png_, &pixels, &desc));
  EXPECT_EQ(eQvCC_ARGB32, desc.fcc);
  EXPECT_EQ(kW, desc.nWidth);
  EXPECT_EQ(kH, desc.nHeight);
  // The line width counts pixels, not bytes.
  EXPECT_EQ(kW, desc.nLineWidth);
  EXPECT_EQ(ref_, pixels) << "not premultiplied";

  const fs::path upper = dir_ / "PIC.PNG";
  fs::copy_file(png_, upper);
  ASSERT_HR(S_OK, Load(upper, &pixels, &desc));
  // Only the format label changes with the upper-case extension; the alpha bytes are still in the
  // data, as the next check shows.
  EXPECT_EQ(eQvCC_RGB32, desc.fcc);
  EXPECT_EQ(ref_, pixels);

  // A dotted folder and a file without extension go to the decoders directly.
  fs::create_directories(dir_ / "a.folder");
  // The only dot is in the folder name, so looking for the last dot of the whole path would take
  // the wrong part as an extension.
  const fs::path plain = dir_ / "a.folder" / "picture";
  fs::copy_file(png_, plain);
  ASSERT_HR(S_OK, Load(plain, &pixels, &desc));
  EXPECT_EQ(eQvCC_RGB32, desc.fcc);
  EXPECT_EQ(ref_, pixels);
}

TEST_F(StillTest, BmpFilesByDepth) {
  std::string pixels;
  GDI_IMAGE_DESC desc{};
  // 24 bits: through the decoders, opaque.
  ASSERT_HR(S_OK, Load(Make("rgb.bmp", "-pix_fmt bgr24"), &pixels, &desc));
  EXPECT_EQ(eQvCC_RGB32, desc.fcc);
  ASSERT_EQ(ref_.size(), pixels.size());
  // Colour and alpha are checked apart: the reference still has the PNG's partial alpha, while a
  // 24-bit file has none and must come out as 255.
  for (size_t i = 0; i < pixels.size(); i += 4) {
    ASSERT_EQ(ref_.substr(i, 3), pixels.substr(i, 3)) << "pixel " << i / 4;
    ASSERT_EQ(char(0xFF), pixels[i + 3]) << "pixel " << i / 4;
  }
  // 32 bits: the BMP reader, bytes unchanged.
  const fs::path tga = Make("a.tga", "-pix_fmt bgra");
  const fs::path bmp = dir_ / "argb.bmp";
  // The 32-bit BMP is made from a TGA by the converter under test. Colours must stay straight
  // through both steps, unlike a TGA that is loaded directly.
  ASSERT_HR(S_OK, TgaToBmpFile(tga.u16string().c_str(), bmp.u16string().c_str(), nullptr));
  ASSERT_HR(S_OK, Load(bmp, &pixels, &desc));
  EXPECT_EQ(eQvCC_ARGB32, desc.fcc);
  EXPECT_EQ(kH, desc.nHeight);
  EXPECT_EQ(ref_, pixels);
}

// 58 bytes: a 2 x 1 YUY2 picture (4 bytes) whose header claims 32 bits per pixel. Taken as 32-bit
// BGRA it would hand out 8 bytes from a 4-byte buffer; no reader knows the layout, so it is refused.
TEST_F(StillTest, ABmpNamingAFourCCWithAnotherDepthIsRefused) {
  // 14 bytes of file header and 40 of picture header put the pixels at offset 54.
  const unsigned char bytes[58] = {
      'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                    // file header
      40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 32, 0, 'Y', 'U', 'Y', '2',  // size, 2 x 1, 32 bits, YUY2
      4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,          // image size, unused fields
      0x10, 0x80, 0x20, 0x80};
  const fs::path bmp = dir_ / "fourcc.bmp";
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is loaded.
  std::ofstream(bmp, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  std::string pixels;
  GDI_IMAGE_DESC desc{};
  EXPECT_HR(E_FAIL, Load(bmp, &pixels, &desc));
}

TEST_F(StillTest, TgaWithAlphaComesOutPremultiplied) {
  std::string pixels;
  GDI_IMAGE_DESC desc{};
  ASSERT_HR(S_OK, Load(Make("a.tga", "-pix_fmt bgra"), &pixels, &desc));
  EXPECT_EQ(eQvCC_ARGB32, desc.fcc);
  ASSERT_EQ(ref_.size(), pixels.size());
  for (size_t i = 0; i < pixels.size(); i += 4) {
    // The cast is needed because char may be signed, and alpha values from 128 up would turn
    // negative.
    const unsigned a = BYTE(ref_[i + 3]);
    for (int k = 0; k < 3; ++k) {
      // Rounded division by 255 without dividing: colour 255 with alpha 128 gives t = 32768, then
      // (32768 + 128) >> 8 = 128.
      const unsigned t = BYTE(ref_[i + k]) * a + 128;
      ASSERT_EQ((t + (t >> 8)) >> 8, BYTE(pixels[i + k])) << "pixel " << i / 4;
    }
    ASSERT_EQ(a, BYTE(pixels[i + 3]));
  }
}

TEST_F(StillTest, AnimatedGifGivesItsFirstFrameWithItsDelay) {
  const fs::path gif = dir_ / "anim.gif";
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=32x16:r=10 -frames:v 3 '" + gif.string() + "'"));
  std::string first;
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -i '" + gif.string() + "' -frames:v 1 -vf vflip -f rawvideo -pix_fmt bgra -",
                   &first));
  CSimpleArray<CComPtr<CImageSeqItem>> images;
  ASSERT_HR(S_OK, GDIHelper::LoadImageSeq(gif.u16string().c_str(), images));
  // The file has three frames, but the sequence holds just the first.
  ASSERT_EQ(1, images.GetSize());
  // 10 frames per second make 100 ms a frame, which is 1000000 units of 100 ns.
  EXPECT_EQ(1000000, images[0]->m_llDuration);
  EXPECT_EQ(eQvCC_RGB32, images[0]->m_desc.fcc);
  EXPECT_EQ(first, std::string(reinterpret_cast<const char*>(images[0]->Data()), images[0]->Size()));
}

TEST_F(StillTest, MissingAndUnreadableFiles) {
  std::string pixels;
  GDI_IMAGE_DESC desc{};
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), Load(dir_ / "none.png", &pixels, &desc));
  const fs::path junk = dir_ / "junk.tga";
  std::ofstream(junk) << "not a picture at all";
  // The extension selects a picture type but the content has no valid header, so the error differs
  // from that of a missing file.
  EXPECT_HR(E_FAIL, Load(junk, &pixels, &desc));
}

}  // namespace
