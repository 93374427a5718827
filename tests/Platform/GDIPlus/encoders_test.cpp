// Saving bitmaps: the five encoders are listed with their MIME types, each writes a file that the
// decoder reads back at the bitmap's size, lossless formats with the same pixels (PNG, TIFF and
// BMP with alpha), and an unknown encoder or a folder that does not exist writes nothing.
#include <gdiplus.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "win/utf.h"

namespace {

using namespace Gdiplus;

// Saves a small known picture through each listed encoder, loads the file again and measures the
// largest difference in any compared byte. Encoders are looked up by MIME type, and the class id
// found that way is what Save takes. The picture is then saved from premultiplied memory, and last
// come two saves that must fail. All files go into one temporary folder, removed at the end.
std::vector<ImageCodecInfo> Encoders() {
  UINT count = 0, size = 0;
  EXPECT_EQ(Ok, GetImageEncodersSize(&count, &size));
  std::vector<ImageCodecInfo> list(count);
  EXPECT_EQ(Ok, GetImageEncoders(count, size, list.data()));
  return list;
}

// The result points into the caller's list, so the list must outlive it; null means that no
// encoder has this type. Entries with a null MimeType are passed over, because a string view
// cannot be compared with a null pointer.
const ImageCodecInfo* ByMime(const std::vector<ImageCodecInfo>& list, std::u16string_view mime) {
  for (const ImageCodecInfo& info : list)
    if (info.MimeType && mime == info.MimeType) return &info;
  return nullptr;
}

// A 6 x 3 picture: a colour per column, the last column half transparent.
std::vector<BYTE> Picture() {
  std::vector<BYTE> bgra(6 * 3 * 4);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) {
      BYTE* p = &bgra[(y * 6 + x) * 4];
      // Blue follows the column and green the row, so shifted or flipped pixels show up. At x = 5,
      // y = 2 the bytes are 200, 140, 90 and 128; no value leaves the range of a byte.
      p[0] = static_cast<BYTE>(40 * x), p[1] = static_cast<BYTE>(200 - 30 * y), p[2] = 90;
      p[3] = x == 5 ? 128 : 255;
    }
  return bgra;
}

TEST(GdiplusEncoders, EachEncoderWritesAFileTheDecoderReads) {
  struct Case {
    const char16_t* mime;
    const char* file;
    bool exact;      // the pixels come back as they were
    bool keepsAlpha;
  };
  const Case cases[] = {
      {u"image/png", "p.png", true, true},   {u"image/tiff", "p.tif", true, true}, {u"image/bmp", "p.bmp", true, true},
      {u"image/jpeg", "p.jpg", false, false}, {u"image/gif", "p.gif", false, false},
  };
  const std::vector<ImageCodecInfo> list = Encoders();
  EXPECT_EQ(5u, list.size());
  // The test seed and the process id in the name keep runs at the same time out of each other's
  // folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("gdip_enc_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                     "_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::vector<BYTE> pixels = Picture();
  // A row is 6 pixels of 4 bytes, hence the stride of 24. The bitmap works on the caller's memory,
  // so pixels must stay alive and unchanged while it is in use.
  Bitmap bitmap(6, 3, 24, PixelFormat32bppARGB, pixels.data());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ImageCodecInfo* info = ByMime(list, c.mime);
    ASSERT_TRUE(info);
    const std::u16string path = corvane::win::ToUtf16((dir / c.file).string());
    ASSERT_EQ(Ok, bitmap.Save(path.c_str(), &info->Clsid));
    std::unique_ptr<Bitmap> back(Bitmap::FromFile(path.c_str()));
    ASSERT_EQ(Ok, back->GetLastStatus());
    ASSERT_EQ(6u, back->GetWidth());
    ASSERT_EQ(3u, back->GetHeight());
    BitmapData data{};
    const Rect all{0, 0, 6, 3};
    ASSERT_EQ(Ok, back->LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &data));
    int worst = 0;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 6; ++x)
        for (int i = 0; i < 4; ++i) {
          const int got = static_cast<const BYTE*>(data.Scan0)[y * data.Stride + x * 4 + i];
          const int want = i == 3 && !c.keepsAlpha ? 255 : pixels[(y * 6 + x) * 4 + i];
          // For formats that drop alpha, the colours of the half-transparent last column are left
          // out, but its alpha is still compared and must come back as 255.
          if (i == 3 || x < 5 || c.keepsAlpha) worst = std::max(worst, std::abs(got - want));
        }
    back->UnlockBits(&data);
    if (c.exact)
      EXPECT_EQ(0, worst);
    else
      EXPECT_LT(worst, 64) << "a lossy format stays near the picture";
  }
  // The same picture premultiplied in memory saves as the straight one (to rounding).
  std::vector<BYTE> premultiplied = Picture();
  // Adding 127 before dividing by 255 rounds to the nearest value. In the last column blue 200 at
  // alpha 128 becomes 100; opaque pixels stay as they are.
  for (size_t i = 0; i < premultiplied.size(); i += 4)
    for (int c = 0; c < 3; ++c) premultiplied[i + c] = static_cast<BYTE>((premultiplied[i + c] * premultiplied[i + 3] + 127) / 255);
  Bitmap pargb(6, 3, 24, PixelFormat32bppPARGB, premultiplied.data());
  const std::u16string pargbPath = corvane::win::ToUtf16((dir / "pargb.png").string());
  ASSERT_EQ(Ok, pargb.Save(pargbPath.c_str(), &ByMime(list, u"image/png")->Clsid));
  std::unique_ptr<Bitmap> back(Bitmap::FromFile(pargbPath.c_str()));
  BitmapData data{};
  const Rect all{0, 0, 6, 3};
  ASSERT_EQ(Ok, back->LockBits(&all, ImageLockModeRead, PixelFormat32bppARGB, &data));
  int worst = 0;
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < 24; ++i)
      worst = std::max(worst, std::abs(static_cast<const BYTE*>(data.Scan0)[y * data.Stride + i] - pixels[y * 24 + i]));
  back->UnlockBits(&data);
  // Undoing the premultiplied 100 at alpha 128 gives 100 * 255 / 128, about 199.2, instead of 200,
  // so a difference of one is allowed.
  EXPECT_LE(worst, 1) << "half-transparent colours straight again";
  const CLSID unknown{};
  EXPECT_EQ(InvalidParameter, bitmap.Save(corvane::win::ToUtf16((dir / "x.png").string()).c_str(), &unknown));
  EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));
  // The encoder is a valid one here, so the failure can only come from the folder that was not
  // created.
  EXPECT_NE(Ok, bitmap.Save(corvane::win::ToUtf16((dir / "missing" / "x.png").string()).c_str(),
                            &ByMime(list, u"image/png")->Clsid));
  std::filesystem::remove_all(dir);
}

}  // namespace
