/*
 * Small pictures are built byte by byte, or written by FFmpeg, saved to a temporary directory and
 * loaded through CTga, and the pixels, alpha plane and logged lines are compared with known
 * values. The byte helpers make a header, a body and a footer; the fixture stores the result and
 * runs loading and conversion as one step, in that order, because the output sizes come from the
 * loaded picture. The last tests go through TgaBmpConv and TgaToBmpFile, which take a path and
 * hand back a bitmap in memory or a BMP file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Video/TgaBmp/Tga.h"
#include "Video/TgaBmp/TgaBmp.h"
#include "objbase.h"
#include "support/Support.h"

namespace fs = std::filesystem;
using corvane::test::LogCapture;
using Bytes = std::vector<BYTE>;

namespace {

using corvane::test::RunCommand;


// A file that cannot be opened gives an empty vector, not an error.
Bytes ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// An existing file is truncated, so a loop can write the same name for every case. The stream
// closes on return, which flushes the data before the file is loaded.
void WriteAll(const fs::path& file, const Bytes& data) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// An 18-byte header followed by `body`.
Bytes Tga(BYTE type, uint16_t width, uint16_t height, BYTE depth, BYTE desc, const Bytes& body, BYTE colMapType = 0,
          uint16_t mapStart = 0, uint16_t mapEntries = 0, BYTE mapEntrySize = 0) {
  // Two-byte fields go in low byte first: a width of 16000 (0x3E80) is stored as 0x80, 0x3E at
  // offsets 12 and 13. The descriptor is the last byte, at offset 17. The first byte, the length
  // of the image ID, is zero, so the body follows the header directly.
  Bytes b{0, colMapType, type, BYTE(mapStart), BYTE(mapStart >> 8), BYTE(mapEntries), BYTE(mapEntries >> 8),
          mapEntrySize, 0, 0, 0, 0, BYTE(width), BYTE(width >> 8), BYTE(height), BYTE(height >> 8), depth, desc};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Builds 26 bytes: the extension offset low byte first, four zero bytes and the 18-byte signature.
// Footer(40) starts with 0x28, 0, 0, 0. The offset counts from the start of the file.
Bytes Footer(uint32_t extension) {
  Bytes f{BYTE(extension), BYTE(extension >> 8), BYTE(extension >> 16), BYTE(extension >> 24), 0, 0, 0, 0};
  // The explicit length keeps the zero byte that ends the signature; without it the string would
  // stop at 17 characters.
  static const std::string sig("TRUEVISION-XFILE.\0", 18);
  for (char c : sig) f.push_back(static_cast<BYTE>(c));
  return f;
}

class TgaTest : public ::testing::Test {
 protected:
  // Set up when the fixture is constructed, which GoogleTest does anew for each test.
  fs::path dir_ = corvane::test::MakeTempDir("tga");

  fs::path Write(const std::string& name, const Bytes& data) {
    const fs::path file = dir_ / name;
    WriteAll(file, data);
    return file;
  }
  // Loads and converts with an alpha plane; the BGRA pixels, or empty on failure.
  HRESULT Convert(const fs::path& file, Bytes* bgra, Bytes* alpha = nullptr, CTga* keep = nullptr) {
    CTga local;
    // A caller that passes `keep` can still inspect the object after the conversion has failed.
    CTga& tga = keep ? *keep : local;
    HRESULT hr = tga.LoadFile(file.u16string().c_str());
    // A load failure returns before the vectors are touched.
    if (FAILED(hr)) return hr;
    bgra->assign(size_t{tga.Columns()} * tga.Rows() * 4, 0);
    // Rows of the alpha plane are padded to a multiple of four bytes: 37 columns take (37 + 3) &
    // ~3 = 40. The 0x11 filling differs from 0x00 and 0xFF, so a byte that was not written does
    // not pass for either.
    Bytes plane(size_t{(tga.Columns() + 3) & ~3u} * tga.Rows(), 0x11);
    hr = tga.ConvertToBmp(bgra->data(), plane.data());
    if (alpha) *alpha = plane;
    return hr;
  }
};

// ---- files of FFmpeg's targa encoder ----

struct EncodedCase {
  // Goes to the encoder as it is and also decides whether the decoded alpha must match the PNG or
  // be 0xFF.
  const char* pixFmt;
  int rle;
  bool bottomLeft;  // rewritten by the test with rows reversed and descriptor bit 5 cleared
};

TEST_F(TgaTest, EncoderFilesDecodeToThePngPixels) {
  // 37 is not a multiple of four, so the alpha plane has three bytes of padding per row.
  const int w = 37, h = 21;
  const fs::path png = dir_ / "pic.png";
  // Halving the alpha gives the PNG values other than 255, so an alpha plane that is merely opaque
  // would fail the 32-bit cases.
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=38x22 -frames:v 1 -vf "
                  "format=rgba,crop=37:21:0:0,colorchannelmixer=aa=0.5 '" + png.string() + "'"));
  // The PNG's pixels as BGRA, bottom row first (the bitmap's order).
  std::string ref;
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -i '" + png.string() + "' -vf vflip -f rawvideo -pix_fmt bgra -", &ref));
  ASSERT_EQ(size_t(w * h * 4), ref.size());

  // The bottom-left cases are uncompressed because the rewrite below moves rows of a fixed byte
  // length, which run-length data does not have.
  const EncodedCase cases[] = {{"bgr24", 0, false}, {"bgr24", 1, false}, {"bgra", 0, false},
                               {"bgra", 1, false},  {"bgr24", 0, true},  {"bgra", 0, true}};
  for (const EncodedCase& c : cases) {
    SCOPED_TRACE(std::string(c.pixFmt) + " rle=" + std::to_string(c.rle) + (c.bottomLeft ? " bottom-left" : ""));
    const fs::path tga = dir_ / (std::string(c.pixFmt) + std::to_string(c.rle) + ".tga");
    ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -i '" + png.string() + "' -pix_fmt " + c.pixFmt + " -rle " +
                    std::to_string(c.rle) + " '" + tga.string() + "'"));
    const bool has32 = std::string(c.pixFmt) == "bgra";
    if (c.bottomLeft) {
      Bytes file = ReadAll(tga);
      ASSERT_TRUE(file[17] & 0x20) << "the encoder writes top-left pictures";
      // A row is 37 * 3 = 111 or 37 * 4 = 148 bytes. The first header byte is the length of an ID
      // field between header and pixels, which has to be skipped too.
      const size_t depth = has32 ? 4 : 3, row = w * depth, start = 18 + file[0];
      Bytes flipped(file.begin(), file.begin() + start);
      for (int y = h - 1; y >= 0; --y)
        flipped.insert(flipped.end(), file.begin() + start + y * row, file.begin() + start + (y + 1) * row);
      // Whatever follows the pixels is carried over unchanged.
      flipped.insert(flipped.end(), file.begin() + start + h * row, file.end());
      // With bit 5 clear the first stored row is the bottom one. Reversed rows and cleared bit
      // cancel out, so the same reference pixels apply.
      flipped[17] &= ~0x20;
      WriteAll(tga, flipped);
    }
    LogCapture log;
    Bytes bgra, alpha;
    ASSERT_HR(S_OK, Convert(tga, &bgra, &alpha));
    EXPECT_TRUE(log.Matching(u"###Err###").empty());
    EXPECT_TRUE(log.Matching(u"WARNING").empty());
    for (int i = 0; i < w * h; ++i) {
      for (int k = 0; k < 3; ++k) ASSERT_EQ(BYTE(ref[i * 4 + k]), bgra[i * 4 + k]) << "pixel " << i;
      ASSERT_EQ(has32 ? BYTE(ref[i * 4 + 3]) : 0xFF, bgra[i * 4 + 3]) << "pixel " << i;
      // The pixels are packed but the plane has rows of 40 bytes: pixel 37 is row 1, column 0, and
      // its alpha lies at index 40.
      const int y = i / w, x = i % w;
      ASSERT_EQ(has32 ? BYTE(ref[i * 4 + 3]) : 0xFF, alpha[y * 40 + x]) << "alpha of pixel " << i;
    }
  }
}

// ---- the reader's rules on small files ----

TEST_F(TgaTest, RunLengthPacketsEndOnTheLastPixelOrFail) {
  // 3x1, 24 bits: a run of two and a raw packet of one.
  const Bytes exact = Tga(10, 3, 1, 24, 0, {0x81, 1, 2, 3, 0x00, 7, 8, 9});
  // In a packet's first byte the top bit marks a run and the low seven bits hold the count less
  // one: 0x81 repeats one pixel twice, 0x00 is followed by a single raw pixel.
  Bytes bgra;
  EXPECT_HR(S_OK, Convert(Write("exact.tga", exact), &bgra));
  EXPECT_EQ((Bytes{1, 2, 3, 255, 1, 2, 3, 255, 7, 8, 9, 255}), bgra);

  // The second run asks for two pixels when 3 - 2 = 1 is left. The zero bytes bring the body to 14
  // bytes, more than the 9 of three raw pixels, so the file is not simply too short.
  const Bytes overrun = Tga(10, 3, 1, 24, 0, {0x81, 1, 2, 3, 0x81, 7, 8, 9, 0, 0, 0, 0, 0, 0});
  LogCapture log;
  CTga tga;
  EXPECT_HR(E_FAIL, tga.LoadFile(Write("overrun.tga", overrun).u16string().c_str()));
  EXPECT_EQ(1u, log.Matching(u"###Err### CTga::ReadRLEImage(): Invalid image: nCount=2 > nRest=1\n").size());
  EXPECT_EQ(nullptr, tga.Image()) << "a failed load leaves the object empty";
  EXPECT_EQ(0u, tga.Columns());
}

// The stored words are 0x7FFF and 0xFFFF. Each channel is 31, and 31 * 8 = 0xF8; the top bit alone
// tells the two pixels apart and becomes 0x00 or 0xFF. Descriptor 0x01 declares one alpha bit.
TEST_F(TgaTest, SixteenBitPixelsScaleFiveBitChannelsAndTakeTheTopBitAsAlpha) {
  Bytes bgra, alpha;
  ASSERT_HR(S_OK, Convert(Write("p16.tga", Tga(2, 2, 1, 16, 0x01, {0xFF, 0x7F, 0xFF, 0xFF})), &bgra, &alpha));
  EXPECT_EQ((Bytes{0xF8, 0xF8, 0xF8, 0x00, 0xF8, 0xF8, 0xF8, 0xFF}), bgra);
  EXPECT_EQ(0x00, alpha[0]);
  EXPECT_EQ(0xFF, alpha[1]);
}

TEST_F(TgaTest, ThirtyTwoBitsWithoutAlphaBitsGetAnOpaquePlaneButKeepTheirFourthBytes) {
  Bytes bgra, alpha;
  ASSERT_HR(S_OK, Convert(Write("p32.tga", Tga(2, 1, 2, 32, 0, {1, 2, 3, 4, 5, 6, 7, 8})), &bgra, &alpha));
  EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8}), bgra) << "bottom-left: the first stored row is output row 0";
  EXPECT_EQ(0xFF, alpha[0]);
  // The picture is one column wide and the plane's rows are padded to four bytes, so the second
  // row starts at index 4.
  EXPECT_EQ(0xFF, alpha[4]);
}

TEST_F(TgaTest, ColourMapIsIndexedFromEntryZeroWhateverItsStart) {
  // Two 24-bit entries, first index 1 declared; 8-bit indexes 1, 0, 5 (5 lies outside the map).
  const Bytes map{10, 20, 30, 40, 50, 60};
  Bytes body = map;
  body.insert(body.end(), {1, 0, 5});
  Bytes bgra;
  LogCapture log;
  ASSERT_HR(S_OK, Convert(Write("cm.tga", Tga(1, 3, 1, 8, 0, body, 1, 1, 2, 24)), &bgra));
  // Index 1 gives the second entry although the header declares 1 as the first index. Index 5 does
  // not fail the load: it becomes opaque black and logs one line.
  EXPECT_EQ((Bytes{40, 50, 60, 255, 10, 20, 30, 255, 0, 0, 0, 255}), bgra);
  EXPECT_EQ(1u, log.Matching(u"idx < m_header.nColMapEntries").size());
}

// The 3 pixel bytes end at offset 21. In the extension case 30 bytes follow, at offsets 21 to 50,
// and the footer's offset 40 points among them, so they raise no warning. In the gap case the
// footer declares no extension and its 5 bytes are reported. Stray bytes lead to a warning at
// most; the load still succeeds.
TEST_F(TgaTest, TrailingBytesAndFooters) {
  const Bytes pixel{1, 2, 3};
  struct Case {
    const char* name;
    Bytes tail;
    const char16_t* warning;  // null: nothing is logged
  } cases[] = {
      {"ten", Bytes(10, 0), u"WARNING. CTga::ReadFile(): Unknown 10 bytes after image data\n"},
      {"footer", Footer(0), nullptr},
      {"extension", [] { Bytes t(30, 0); Bytes f = Footer(40); t.insert(t.end(), f.begin(), f.end()); return t; }(),
       nullptr},
      {"gap", [] { Bytes t(5, 0); Bytes f = Footer(0); t.insert(t.end(), f.begin(), f.end()); return t; }(),
       u"WARNING. CTga::ReadFile(): Unknown 5 bytes between image data and TGA FILE FOOTER\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes body = pixel;
    body.insert(body.end(), c.tail.begin(), c.tail.end());
    LogCapture log;
    Bytes bgra;
    ASSERT_HR(S_OK, Convert(Write(std::string(c.name) + ".tga", Tga(2, 1, 1, 24, 0, body)), &bgra));
    if (c.warning)
      EXPECT_EQ(1u, log.Matching(c.warning).size());
    else
      EXPECT_TRUE(log.Lines().empty());
  }
}

TEST_F(TgaTest, RefusedFiles) {
  struct Case {
    const char* name;
    Bytes file;
    // Some entries hold just the start of the message.
    const char16_t* line;
  } cases[] = {
      {"type 2 with a map", Tga(2, 1, 1, 24, 0, {0, 0, 0, 1, 2, 3}, 1, 0, 1, 24),
       u"###Err### CTga::ReadFile(): Invalid image type 2: color map was defined\n"},
      {"type 1 without a map", Tga(1, 1, 1, 8, 0, {0}),
       u"###Err### CTga::ReadFile(): Invalid image type 1: color map not defined\n"},
      {"type 4", Tga(4, 1, 1, 24, 0, {1, 2, 3}), u"###Err### CTga::ReadFile(): Unknown image type: 4\n"},
      {"zero width", Tga(2, 0, 1, 24, 0, {}),
       u"###Err### CTga::ReadFile(): Invalid parameters of image: width=0, height=1\n"},
      {"depth 33", Tga(2, 1, 1, 33, 0, {1, 2, 3, 4, 5}),
       u"###Err### CTga::ReadFile(): Invalid depth of image: nBitDepth=33\n"},
      {"huge declared size", Tga(2, 16000, 16000, 32, 0, {1, 2, 3, 4}),
       u"###Err### CTga::ReadFile(): Image data does not fit"},
      {"huge run-length picture", Tga(10, 16000, 16000, 32, 0, {0xFF, 1, 2, 3, 4}),
       u"###Err### CTga::ReadFile(): Image data does not fit"},
      {"beyond the side cap", Tga(2, 65535, 65535, 32, 0, {1, 2, 3, 4}),
       u"###Err### CTga::ReadFile(): Image too large: width=65535, height=65535\n"},
      {"short image", Tga(2, 2, 1, 24, 0, {1, 2, 3}), u"###Err### CTga::ReadFile(): Image data does not fit"},
  };
  // The 16000 x 16000 pictures declare 1,024,000,000 bytes of pixels. The run-length one has a
  // single packet, 0xFF, good for 128 pixels. For 65535 x 65535 at four bytes the size is
  // 17,179,344,900, more than 32 bits can hold, and the side limit is what gets reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    CTga tga;
    EXPECT_HR(E_FAIL, tga.LoadFile(Write("bad.tga", c.file).u16string().c_str()));
    EXPECT_EQ(1u, log.Matching(c.line).size());
    // A refusal logs two lines: the reason from ReadFile and one from LoadFile that names the
    // file.
    EXPECT_EQ(1u, log.Matching(u"###Err### CTga::LoadFile( '").size());
  }
}

TEST_F(TgaTest, DepthsThatCannotBeConvertedAreRefused) {
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"black and white", Tga(3, 1, 1, 8, 0, {7})},
      {"run-length black and white", Tga(11, 2, 1, 8, 0, {0x81, 7})},
      {"8-bit true colour", Tga(2, 1, 1, 8, 0, {7})},
      {"8-bit map entries", Tga(1, 1, 1, 8, 0, {9, 0}, 1, 0, 1, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bgra;
    CTga tga;
    // E_FAIL could come from loading or from converting. The image that is still present
    // afterwards shows it was the conversion, since a failed load leaves none.
    EXPECT_HR(E_FAIL, Convert(Write("depth.tga", c.file), &bgra, nullptr, &tga));
    EXPECT_NE(nullptr, tga.Image()) << "the file itself loads";
  }
}

TEST_F(TgaTest, MissingFileGivesTheSystemError) {
  CTga tga;
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), tga.LoadFile((dir_ / "none.tga").u16string().c_str()));
  EXPECT_HR(E_INVALIDARG, tga.LoadFile(nullptr));
}

// ---- bitmaps and BMP files ----

TEST_F(TgaTest, BitmapConversionMakesAnAlphaPlaneOnlyWhenAskedOrCarried) {
  const fs::path file = Write("rgb.tga", Tga(2, 2, 1, 24, 0, {1, 2, 3, 4, 5, 6}));
  BITMAPINFOHEADER bmi{};
  BYTE* bmp = nullptr;
  // A value other than null, so the check below shows that the call itself cleared the pointer.
  BYTE* alpha = reinterpret_cast<BYTE*>(1);
  ASSERT_HR(S_OK, TgaBmpConv(file.u16string().c_str(), &bmi, &bmp, &alpha, false));
  EXPECT_EQ(nullptr, alpha);
  EXPECT_EQ(40u, bmi.biSize);
  EXPECT_EQ(2, bmi.biWidth);
  EXPECT_EQ(1, bmi.biHeight);
  EXPECT_EQ(32, bmi.biBitCount);
  EXPECT_EQ(8u, bmi.biSizeImage);
  EXPECT_EQ((Bytes{1, 2, 3, 255, 4, 5, 6, 255}), Bytes(bmp, bmp + 8));
  // The caller owns the returned buffers and frees them with CoTaskMemFree.
  CoTaskMemFree(bmp);

  ASSERT_HR(S_OK, TgaBmpConv(file.u16string().c_str(), &bmi, &bmp, &alpha, true));
  ASSERT_NE(nullptr, alpha);
  EXPECT_EQ(0xFF, alpha[0]);
  EXPECT_EQ(0xFF, alpha[1]);
  CoTaskMemFree(bmp);
  CoTaskMemFree(alpha);

  // Both pointers still hold the addresses freed above, so the null checks prove that a failing
  // call resets them.
  EXPECT_HR(E_FAIL, TgaBmpConv(Write("bw.tga", Tga(3, 1, 1, 8, 0, {7})).u16string().c_str(), &bmi, &bmp, &alpha,
                               true));
  EXPECT_EQ(nullptr, bmp);
  EXPECT_EQ(nullptr, alpha);
}

TEST_F(TgaTest, BmpFilesReadBackThroughFfmpeg) {
  const int w = 5, h = 3;
  Bytes body;
  // The largest values, at i = 14, are 42 for red and 238 for alpha, so nothing wraps and every
  // pixel has its own alpha.
  for (int i = 0; i < w * h; ++i) body.insert(body.end(), {BYTE(i), BYTE(2 * i), BYTE(3 * i), BYTE(17 * i)});
  const fs::path tga = Write("a32.tga", Tga(2, w, h, 32, 0x08, body));
  const fs::path bmp = dir_ / "out.bmp", grey = dir_ / "alpha.bmp";
  ASSERT_HR(S_OK, TgaToBmpFile(tga.u16string().c_str(), bmp.u16string().c_str(), nullptr));
  // 14 bytes of file header, 40 of info header and 60 of pixels make 114. Rows of 32-bit pixels
  // need no padding.
  EXPECT_EQ(size_t(54 + 4 * w * h), fs::file_size(bmp));
  EXPECT_FALSE(fs::exists(grey));
  std::string probe;
  ASSERT_TRUE(RunCommand("ffprobe -v error -show_entries stream=width,height,pix_fmt -of csv=p=0 '" + bmp.string() + "'",
                  &probe));
  EXPECT_EQ("5,3,bgra\n", probe);
  // FFmpeg reads the pixels back top row first.
  std::string raw;
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -i '" + bmp.string() + "' -vf vflip -f rawvideo -pix_fmt bgra -", &raw));
  EXPECT_EQ(std::string(body.begin(), body.end()), raw);

  ASSERT_HR(S_OK, TgaToBmpFile(tga.u16string().c_str(), bmp.u16string().c_str(), grey.u16string().c_str()));
  const Bytes g = ReadAll(grey);
  ASSERT_EQ(size_t(54 + 4 * w * h), g.size());
  // The alpha file is also a 32-bit bitmap, with the alpha value in all four bytes: pixel 3 has 51
  // at offsets 66 to 69.
  for (int i = 0; i < w * h; ++i)
    for (int k = 0; k < 4; ++k) ASSERT_EQ(BYTE(17 * i), g[54 + i * 4 + k]) << "pixel " << i;

  // The directory is absent, so the error is about the path and not about the file.
  const fs::path nowhere = dir_ / "missing" / "out.bmp";
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
            TgaToBmpFile(tga.u16string().c_str(), nowhere.u16string().c_str(), nullptr));
  EXPECT_FALSE(fs::exists(nowhere));
}

}  // namespace
