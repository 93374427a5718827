// One picture file into a picture holder: the first frame, straight or premultiplied, the
// holder's old block replaced, 24-bit BMP rows, and the failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "DSTL/Old/GDIPlusHelpers.h"
#include "support/Support.h"

namespace {

namespace fs = std::filesystem;
using corvane::test::RunCommand;

// A failed command is reported with its arguments but does not stop the test, since EXPECT_TRUE
// lets the caller go on. With `out` set, the command's standard output is handed back, which is
// how raw pixels are fetched below.
void Ffmpeg(const std::string& args, std::string* out = nullptr) {
  EXPECT_TRUE(RunCommand("ffmpeg -nostdin -v error -y " + args, out)) << args;
}

TEST(GdiHelperImageFile, TheFirstPictureStraightOrPremultiplied) {
  const fs::path dir = corvane::test::MakeTempDir("imgfile");
  const fs::path gif = dir / "two.gif", png = dir / "half.png";
  // Two frames: the first red, the second blue; only the first is read.
  Ffmpeg("-f lavfi -i color=c=red:s=4x2:d=0.08:r=25 -f lavfi -i color=c=blue:s=4x2:d=0.08:r=25 -filter_complex "
         "concat=n=2:v=1 '" + gif.string() + "'");
  Ffmpeg("-f lavfi -i testsrc2=s=6x4 -frames:v 1 -vf format=rgba,colorchannelmixer=aa=0.5 -c:v png '" + png.string() +
         "'");
  std::string straight;
  // The reference pixels come from the same PNG: flipped, because the holder has the bottom row
  // first, and as BGRA to match its byte order. 6 x 4 pixels of 4 bytes give 96 bytes.
  Ffmpeg("-i '" + png.string() + "' -vf vflip -f rawvideo -pix_fmt bgra -", &straight);

  CBLOBHolder<CCoTaskAlloc> holder;
  ASSERT_HR(S_OK, holder.SizeSet(1000));  // replaced, not leaked
  PIC_PROPS props{};
  ASSERT_HR(S_OK, GDIHelper::LoadImageFile(gif.u16string().c_str(), false, holder, &props));
  EXPECT_EQ(0x773C9AC0u, props.fccType);
  EXPECT_EQ(4, props.nWidth);
  EXPECT_EQ(2, props.nHeight) << "bottom row first";
  EXPECT_EQ(4, props.nRowWidth);
  ASSERT_EQ(4u * 2 * 4, holder.Size());
  EXPECT_GT(holder.Data()[2], 200) << "red";
  EXPECT_LT(holder.Data()[0], 50);

  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "straight" : "premultiplied");
    ASSERT_HR(S_OK, GDIHelper::LoadImageFile(png.u16string().c_str(), keep, holder, &props));
    ASSERT_EQ(straight.size(), holder.Size());
    for (size_t i = 0; i < straight.size(); i += 4) {
      // The cast keeps bytes above 127 from turning negative where char is signed.
      const unsigned a = static_cast<BYTE>(straight[i + 3]);
      ASSERT_EQ(a, holder.Data()[i + 3]);
      for (int c = 0; c < 3; ++c) {
        const unsigned s = static_cast<BYTE>(straight[i + c]);
        // Premultiplied colour is s * a / 255 rounded to nearest: s = 200 with a = 128 gives
        // (25600 + 127) / 255 = 100. The tolerance of 1 allows for another way of rounding.
        ASSERT_NEAR(keep ? s : (s * a + 127) / 255, holder.Data()[i + c], 1) << "pixel " << i / 4;
      }
    }
  }

  // A 24-bit BMP file of whole 4-byte rows is read as it stands.
  const fs::path bmp = dir / "rgb.bmp";
  // 8 pixels of 3 bytes make a 24-byte row, already a multiple of 4, so the size expected below
  // contains no padding. A width of 6 would need 18 bytes padded to 20.
  Ffmpeg("-f lavfi -i color=c=blue:s=8x2 -frames:v 1 -pix_fmt bgr24 '" + bmp.string() + "'");
  ASSERT_HR(S_OK, GDIHelper::LoadImageFile(bmp.u16string().c_str(), false, holder, &props));
  EXPECT_EQ(0xE436EB7Du, props.fccType);
  EXPECT_EQ(8u * 2 * 3, holder.Size());
  EXPECT_GT(holder.Data()[0], 200) << "blue";

  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            GDIHelper::LoadImageFile((dir / "none.png").u16string().c_str(), false, holder, &props));
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // load. A file that exists but cannot be decoded gives E_FAIL, unlike the missing one above.
  std::ofstream(dir / "junk.png") << "not a picture";
  EXPECT_HR(E_FAIL, GDIHelper::LoadImageFile((dir / "junk.png").u16string().c_str(), false, holder, &props));
  fs::remove_all(dir);
}

}  // namespace
