// Converting between pixel formats: ARGB32 to the YUV formats and back held against libswscale
// with the same matrix and range on one 1080p picture; alpha of RGB targets; the pairs without a
// conversion or without a way; bottom-up sources with and without keeping the source.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Image/ImgRoutines.h"
#include "ImgTestPicture.h"
#include "support/Support.h"

namespace {

// Runs Img_Convert2 on small synthetic pictures and on one 1920 x 1080 frame. For the large frame
// the fixture has ffmpeg write a BGRA file once; the test converts it, has ffmpeg do the same
// conversion, and compares the two plane by plane as PSNR. The small tests need no outside program
// and check exact bytes, result codes and which rows are touched. ffmpeg has to be on the path for
// the fixture's tests.
constexpr LONG kW = 1920, kH = 1080;

std::vector<BYTE> ReadAll(const std::filesystem::path& file) {
  // A file that cannot be opened gives an empty vector, which the callers' size checks then catch.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::filesystem::path& file, const std::vector<BYTE>& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// PSNR of the bytes at offset + k x stride, k < count, of two buffers.
double Psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b, size_t offset, size_t stride, size_t count) {
  double sum = 0;
  for (size_t k = 0; k < count; ++k) {
    const double d = double(a[offset + k * stride]) - double(b[offset + k * stride]);
    sum += d * d;
  }
  // Equal buffers would divide by zero, so they get 99, above any threshold used here.
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * count / sum);
}

// The component planes of a picture of the format as (offset, stride, count).
struct Plane {
  const char* name;
  size_t offset, stride, count;
};
// Packed 4:2:2 keeps two pixels in four bytes, so luma has stride 2 and each chroma stride 4 with
// half the samples. The planar offsets follow from n = 2073600 pixels: in I420, U starts at
// 2073600 and V at n * 5 / 4 = 2592000.
std::vector<Plane> PlanesOf(eQvCC fcc) {
  const size_t n = size_t(kW) * kH;
  switch (fcc) {
    case eQvCC_UYVY:
    case eQvCC_HDYC: return {{"Y", 1, 2, n}, {"U", 0, 4, n / 2}, {"V", 2, 4, n / 2}};
    case eQvCC_YUY2: return {{"Y", 0, 2, n}, {"U", 1, 4, n / 2}, {"V", 3, 4, n / 2}};
    case eQvCC_I420: return {{"Y", 0, 1, n}, {"U", n, 1, n / 4}, {"V", n * 5 / 4, 1, n / 4}};
    case eQvCC_I422: return {{"Y", 0, 1, n}, {"U", n, 1, n / 2}, {"V", n * 3 / 2, 1, n / 2}};
    // The RGB case leaves out the alpha byte at offset 3, which the test checks on its own.
    default: return {{"B", 0, 4, n}, {"G", 1, 4, n}, {"R", 2, 4, n}};
  }
}

class ImgConvertOutside : public testing::Test {
 protected:
  // Runs once for the whole suite; the tests share the directory and the picture in it.
  static void SetUpTestSuite() {
    dir_ = corvane::test::MakeTempDir("convert");
    // A picture with smooth gradients and sharp edges: the test pattern over moving gradients.
    ASSERT_TRUE(
        corvane::test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i gradients=s=1920x1080:seed=7 -f lavfi "
                                  "-i testsrc2=s=1920x1080 -filter_complex '[0][1]blend=all_mode=average,"
                                  "format=bgra' -frames:v 1 -f rawvideo '" +
                                  (dir_ / "in.bgra").string() + "'"));
  }
  // ffmpeg's conversion of a raw picture between two of its pixel formats with the matrix.
  static std::vector<BYTE> Swscale(const std::string& in, const char* inFmt, const char* outFmt, const char* matrix,
                                   bool toYuv) {
    // The matrix is part of the name because uyvy422 is produced with both bt601 and bt709, and
    // the second would otherwise overwrite the first.
    const std::string out = (dir_ / (std::string(inFmt) + "-" + outFmt + "-" + matrix)).string();
    // The matrix and the limited range describe the YUV side, so they are output options on the
    // way to YUV and input options on the way back.
    const std::string scale = toYuv ? std::string("out_color_matrix=") + matrix + ":out_range=tv"
                                    : std::string("in_color_matrix=") + matrix + ":in_range=tv";
    // The scaler flags differ by direction: into YUV chroma is averaged with bilinear filtering,
    // while on the way back neighbor repeats each chroma sample instead of interpolating. Other
    // flags would move the reference and lower the PSNR at sharp edges.
    EXPECT_TRUE(corvane::test::RunCommand(
        "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt " + std::string(inFmt) + " -s 1920x1080 -i '" + in +
        "' -vf scale=" + scale +
        std::string(toYuv ? ":flags=bilinear+accurate_rnd+full_chroma_int" : ":flags=neighbor+accurate_rnd") +
        " -f rawvideo -pix_fmt " + outFmt + " '" + out + "'"));
    return ReadAll(out);
  }
  static inline std::filesystem::path dir_;
};

TEST_F(ImgConvertOutside, ARGB32ToYUVAndBackMatchLibswscale) {
  // HDYC has the byte order of UYVY and differs in its matrix, so it shares the pixel format
  // uyvy422 but is paired with bt709.
  struct Case {
    eQvCC fcc;
    const char* ffmpeg;
    const char* matrix;
  } cases[] = {{eQvCC_UYVY, "uyvy422", "bt601"},
               {eQvCC_YUY2, "yuyv422", "bt601"},
               {eQvCC_I420, "yuv420p", "bt601"},
               {eQvCC_I422, "yuv422p", "bt601"},
               {eQvCC_HDYC, "uyvy422", "bt709"}};
  const std::vector<BYTE> bgra = ReadAll(dir_ / "in.bgra");
  ASSERT_EQ(bgra.size(), size_t(kW) * kH * 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ffmpeg << " " << c.matrix);
    // The negative height makes the ARGB32 picture top-down, as ffmpeg's raw rows are.
    TestPicture src(eQvCC_ARGB32, kW, -kH, 0, 0), yuv(c.fcc, kW, kH, 0, 0);
    src.bytes = bgra;
    ASSERT_EQ(Img_Convert2(src.Data(), yuv.Data(), &src.props, &yuv.props, nullptr, nullptr, true, nullptr), S_OK);
    const std::vector<BYTE> expected = Swscale((dir_ / "in.bgra").string(), "bgra", c.ffmpeg, c.matrix, true);
    // Psnr indexes both buffers without a check, so equal sizes have to be asserted first.
    ASSERT_EQ(expected.size(), yuv.bytes.size());
    // 40 dB allows a mean squared error of about 6.5 (255 * 255 / 10000), roughly 2.5 levels per
    // sample.
    for (const Plane& p : PlanesOf(c.fcc))
      EXPECT_GE(Psnr(yuv.bytes, expected, p.offset, p.stride, p.count), 40.0) << "to " << p.name;
    // Back from libswscale's picture, against its own way back.
    const std::filesystem::path yuvFile = dir_ / (std::string(c.ffmpeg) + "-" + c.matrix + ".yuv");
    WriteAll(yuvFile, expected);
    TestPicture in(c.fcc, kW, kH, 0, 0), rgb(eQvCC_ARGB32, kW, -kH, 0, 0);
    // Starting from ffmpeg's YUV rather than our own keeps an error on the way there from showing
    // up again on the way back.
    in.bytes = expected;
    ASSERT_EQ(Img_Convert2(in.Data(), rgb.Data(), &in.props, &rgb.props, nullptr, nullptr, true, nullptr), S_OK);
    const std::vector<BYTE> back = Swscale(yuvFile.string(), c.ffmpeg, "bgra", c.matrix, false);
    ASSERT_EQ(back.size(), rgb.bytes.size());
    for (const Plane& p : PlanesOf(eQvCC_ARGB32))
      EXPECT_GE(Psnr(rgb.bytes, back, p.offset, p.stride, p.count), 40.0) << "back " << p.name;
    EXPECT_EQ(rgb.bytes[3], 255);
  }
}

TEST(ImgConvert, AlphaOfRGBTargets) {
  // The fourth byte of the RGB32 source is 7 as well, so the 255 expected in the target shows that
  // this byte is not taken for alpha.
  TestPicture rgb32(eQvCC_RGB32, 8, 2, 0, 7), argb(eQvCC_ARGB32, 8, 2, 0, 0);
  ASSERT_EQ(Img_Convert2(rgb32.Data(), argb.Data(), &rgb32.props, &argb.props, nullptr, nullptr, true, nullptr), S_OK);
  for (size_t i = 0; i < argb.bytes.size(); ++i) ASSERT_EQ(argb.bytes[i], i % 4 == 3 ? 255 : 7) << i;
  TestPicture a(eQvCC_ARGB32, 8, 2, 0, 0), b(eQvCC_ARGB32, 8, 2, 0, 0);
  // Distinct bytes 0 to 63, alpha included, show that ARGB32 to ARGB32 copies alpha as it is.
  for (size_t i = 0; i < a.bytes.size(); ++i) a.bytes[i] = BYTE(i);
  ASSERT_EQ(Img_Convert2(a.Data(), b.Data(), &a.props, &b.props, nullptr, nullptr, true, nullptr), S_OK);
  EXPECT_EQ(a.bytes, b.bytes);
  TestPicture bgr(eQvCC_RGB24, 8, 2, 0, 9), over(eQvCC_ARGB32, 8, 2, 0, 0);
  ASSERT_EQ(Img_Convert2(bgr.Data(), over.Data(), &bgr.props, &over.props, nullptr, nullptr, true, nullptr), S_OK);
  for (size_t i = 0; i < over.bytes.size(); ++i) ASSERT_EQ(over.bytes[i], i % 4 == 3 ? 255 : 9) << i;
}

TEST(ImgConvert, PairsWithoutAConversionOrAWay) {
  struct Case {
    eQvCC from, to;
    HRESULT hr;
  } cases[] = {{eQvCC_UYVY, eQvCC_YVYU, E_NOTIMPL},  {eQvCC_YVYU, eQvCC_YUY2, E_NOTIMPL},
               {eQvCC_YVYU, eQvCC_UYVY, E_NOTIMPL},  {eQvCC_YVYU, eQvCC_RGB24, E_NOTIMPL},
               {eQvCC_RGB24, eQvCC_YVYU, E_NOTIMPL}, {eQvCC_I422, eQvCC_RGB565, S_OK},
               {eQvCC_UYVY, eQvCC_RGB555, S_OK},     {eQvCC_ARGB32, eQvCC_RGB565, S_OK},
               {eQvCC_RGB8, eQvCC_ARGB32, S_OK},     {eQvCC_RGB565, eQvCC_I420, S_OK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << DWORD(c.from) << " " << DWORD(c.to));
    TestPicture s(c.from, 8, 4, 0, 90), d(c.to, 8, 4, 0, 33);
    EXPECT_EQ(Img_Convert2(s.Data(), d.Data(), &s.props, &d.props, nullptr, nullptr, true, nullptr), c.hr);
    // Holds for the S_OK pairs too: there success does not mean that the target was written.
    for (BYTE v : d.bytes) ASSERT_EQ(v, 33);
  }
  // Packed 4:2:2 shares U and V between two pixels, so a width of 7 is refused.
  TestPicture odd(eQvCC_UYVY, 7, 4, 0, 0), d(eQvCC_ARGB32, 8, 4, 0, 0);
  EXPECT_EQ(Img_Convert2(odd.Data(), d.Data(), &odd.props, &d.props, nullptr, nullptr, true, nullptr), E_INVALIDARG);
}

// An odd height into 4:2:0 is a warning of the imaging library, not a failure: the even rows are
// converted and nothing is written past the picture.
TEST(ImgConvert, OddHeightInto420ConvertsTheEvenRows) {
  constexpr size_t kPicture = 8 * 3 * 3 / 2, kGuard = 16;  // the planes of an 8 x 3 picture: 24 + 6 + 6
  for (const eQvCC from : {eQvCC_ARGB32, eQvCC_RGB24})
    for (const eQvCC to : {eQvCC_I420, eQvCC_YV12}) {
      SCOPED_TRACE(testing::Message() << std::hex << DWORD(from) << " " << DWORD(to));
      TestPicture s(from, 8, 3, 0, 255);
      std::vector<BYTE> target(kPicture + kGuard, 0xCD);
      // The record is built by hand instead of with TestPicture so that the target buffer can be
      // longer than the picture.
      const PIC_PROPS props{static_cast<DWORD>(to), 8, 3, 8};
      ASSERT_EQ(Img_Convert2(s.Data(), target.data(), &s.props, &props, nullptr, nullptr, true, nullptr), S_OK);
      // White is 235 in limited range. Only rows 0 and 1 are checked; the third has no partner to
      // share chroma with.
      for (size_t i = 0; i < 8 * 2; ++i) ASSERT_EQ(target[i], 235) << "white luma, row " << i / 8;
      for (size_t i = kPicture; i < target.size(); ++i) ASSERT_EQ(target[i], 0xCD) << "past the picture, " << i;
    }
}

TEST(ImgConvert, SixteenBitTargets) {
  // Red (Y 82, U 90, V 240) from 4:2:0 planes and from YUY2 into 565 and 555 words.
  struct Case {
    eQvCC from, to;
    int redShift, greenMask;
  } cases[] = {{eQvCC_I420, eQvCC_RGB565, 11, 63},
               {eQvCC_I420, eQvCC_RGB555, 10, 31},
               {eQvCC_YUY2, eQvCC_RGB565, 11, 63},
               {eQvCC_YUY2, eQvCC_RGB555, 10, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << DWORD(c.from) << " " << DWORD(c.to));
    TestPicture s(c.from, 8, 4, 0, 0), d(c.to, 8, 4, 0, 0);
    // Colours carry red in the low byte, so 0x000000FF is red.
    ASSERT_EQ(Img_FillColor(s.Data(), &s.props, 0x000000FF, nullptr, 255, -1), S_OK);
    ASSERT_EQ(Img_Convert2(s.Data(), d.Data(), &s.props, &d.props, nullptr, nullptr, true, nullptr), S_OK);
    for (size_t i = 0; i < d.bytes.size(); i += 2) {
      // Words are little-endian: red in 565 is 0xF800, stored as 00 F8.
      const unsigned w = d.bytes[i] | d.bytes[i + 1] << 8;
      ASSERT_EQ((w >> c.redShift) & 31, 31u) << i;
      // Green starts at bit 5 in both layouts and only its width differs, 6 bits or 5. One step of
      // rounding is allowed in green and blue, none in red.
      ASSERT_LE((w >> 5) & c.greenMask, 1u) << i;
      ASSERT_LE(w & 31, 1u) << i;
    }
  }
}

TEST(ImgConvert, BottomUpSourceConvertsUpright) {
  // Rows hold their displayed index; with keep-source the caller's picture stays, else it is turned.
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    // The source is bottom-up with six rows and the target top-down with four, so only the upper
    // four displayed rows are converted.
    TestPicture src(eQvCC_RGB24, 4, 6, 0, 0), dst(eQvCC_ARGB32, 4, -4, 0, 0);
    for (LONG y = 0; y < 6; ++y)
      for (LONG x = 0; x < 12; ++x) src.DisplayedRow(y)[x] = BYTE(10 * y);
    const std::vector<BYTE> before = src.bytes;
    ASSERT_EQ(Img_Convert2(src.Data(), dst.Data(), &src.props, &dst.props, nullptr, nullptr, keep, nullptr), S_OK);
    for (LONG y = 0; y < 4; ++y) EXPECT_EQ(dst.DisplayedRow(y)[0], 10 * y) << y;
    if (keep) {
      EXPECT_EQ(src.bytes, before);
    } else {
      // Without keep-source the rows are reversed in the caller's buffer: stored row 0 held 50
      // before and holds 0 after.
      for (LONG y = 0; y < 6; ++y) EXPECT_EQ(src.StoredRow(y)[0], 10 * y) << y;
    }
  }
  // Into a bottom-up target the rows land upright too.
  TestPicture top(eQvCC_UYVY, 4, 4, 0, 0), up(eQvCC_ARGB32, 4, 6, 0, 0);
  // Neutral chroma with luma 16, 36, 56 and 76 gives grays that brighten downwards, so a flipped
  // result would fail the comparison below.
  for (LONG y = 0; y < 4; ++y)
    for (LONG x = 0; x < 8; ++x) top.StoredRow(y)[x] = x % 2 ? BYTE(16 + 20 * y) : 128;
  ASSERT_EQ(Img_Convert2(top.Data(), up.Data(), &top.props, &up.props, nullptr, nullptr, true, nullptr), S_OK);
  for (LONG y = 1; y < 4; ++y) EXPECT_GT(up.DisplayedRow(y)[0], up.DisplayedRow(y - 1)[0]) << y;
  // The target has two rows more than the source. Alpha still 0 in the last one shows it was not
  // written, as a converted pixel would have 255.
  EXPECT_EQ(up.DisplayedRow(5)[3], 0);
}

}  // namespace
