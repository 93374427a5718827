// RGB to YUV colour values, the colour fill and the row slices of a conversion job.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "LogCapture.h"
#include "Picture.h"
#include "Video/VxConverter.h"
#include "support/Support.h"

namespace {

using corvane::test::Picture;

DWORD Code(eQvCC fcc) { return static_cast<DWORD>(fcc); }

TEST(RGB2YUV, WhiteBlackAndRedInEveryFamily) {
  struct Case {
    eQvCC fcc;
    INT colour;
    DWORD expected;
  } cases[] = {
      {eQvCC_I420, 0x00FFFFFF, 0x008080EB}, {eQvCC_I420, 0, 0x00808010},   {eQvCC_NV12, 0, 0x00808010},
      {eQvCC_I422, 0x000000FF, 0x00F05A52}, {eQvCC_YV12, 0x000000FF, 0x005AF052}, {eQvCC_YV16, 0x00FFFFFF, 0x008080EB},
      {eQvCC_YUY2, 0, 0x80108010},          {eQvCC_YUY2, 0x000000FF, 0xF0525A52}, {eQvCC_UYVY, 0, 0x10801080},
      {eQvCC_UYVY, 0x000000FF, 0x52F0525A}, {eQvCC_HDYC, 0x000000FF, 0x3FF03F66}, {eQvCC_HDYC, 0x00FFFFFF, 0xEB80EB80},
      {eQvCC_YVYU, 0x000000FF, 0x5A52F052}, {eQvCC_YVYU, 0, 0x80108010},
      // The top byte of the colour is ignored.
      {eQvCC_I420, static_cast<INT>(0xFF000000), 0x00808010},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, static_cast<DWORD>(VxConverter::RGB2YUV(Code(c.fcc), c.colour)))
        << std::hex << c.fcc << " " << c.colour;
}

TEST(RGB2YUV, OtherFormatsAreRefusedWithTheirLine) {
  corvane::test::LogCapture capture;
  for (eQvCC fcc : {eQvCC_RGB24, eQvCC_RGB32, eQvCC_v210, eQvCC_Y444})
    EXPECT_EQ(-1, VxConverter::RGB2YUV(Code(fcc), 0x00FFFFFF));
  const auto lines = capture.Lines();
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ(u"Unsupported format!", lines[0].text);
  EXPECT_EQ("VxConverter::RGB2YUV", lines[0].function);
  EXPECT_EQ("Include\\Video\\VxConverter", lines[0].source);
  EXPECT_EQ(eVxLL_Error, lines[0].level);
}

TEST(ColorFill, OpaqueFillsEveryPlaneWithItsBytes) {
  {
    Picture p(eQvCC_I420, 8, 6, eVxI_Progressive, 0x55);
    EXPECT_HR(S_OK, VxConverter::ColorFill(&p.props, &p.ptr, static_cast<INT>(0xFF000000), 1.0));
    EXPECT_EQ(16, p.At(0, 5, 7));
    EXPECT_EQ(128, p.At(1, 2, 3));
    EXPECT_EQ(128, p.At(2, 0, 0));
  }
  {
    Picture p(eQvCC_YV12, 8, 6);
    EXPECT_HR(S_OK, VxConverter::ColorFill(&p.props, &p.ptr, 0x000000FF, 2.0));
    EXPECT_EQ(82, p.At(0, 0, 0));
    EXPECT_EQ(240, p.At(1, 0, 0));  // YV12 stores V first
    EXPECT_EQ(90, p.At(2, 2, 3));
  }
  {
    Picture p(eQvCC_NV12, 8, 4);
    EXPECT_HR(S_OK, VxConverter::ColorFill(&p.props, &p.ptr, 0x000000FF, 1.0));
    EXPECT_EQ((std::vector<BYTE>{90, 240, 90, 240, 90, 240, 90, 240}), p.Row(1, 1));
  }
  {
    // HDYC pictures take the BT.709 values of the colour.
    Picture p(eQvCC_HDYC, 2, 1);
    EXPECT_HR(S_OK, VxConverter::ColorFill(&p.props, &p.ptr, 0x000000FF, 1.0));
    EXPECT_EQ((std::vector<BYTE>{102, 63, 240, 63}), p.Row(0, 0));
  }
  {
    Picture p(eQvCC_UYVY, 6, 2);
    EXPECT_HR(S_OK, VxConverter::ColorFill(&p.props, &p.ptr, 0x000000FF, 1.0));
    EXPECT_EQ((std::vector<BYTE>{90, 82, 240, 82, 90, 82, 240, 82, 90, 82, 240, 82}), p.Row(0, 1));
  }
  {
    Picture p(eQvCC_ARGB32, 3, 2);
    EXPECT_HR(S_OK, VxConverter::ColorFill(&p.props, &p.ptr, static_cast<INT>(0xFF000000), 1.0));
    EXPECT_EQ((std::vector<BYTE>{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}), p.Row(0, 0));
  }
  {
    Picture p(eQvCC_RGB24, 3, 2);
    EXPECT_HR(S_OK, VxConverter::ColorFill(&p.props, &p.ptr, 0x00302010, 1.0));
    const auto row = p.Row(0, 1);
    EXPECT_EQ((std::vector<BYTE>{0x30, 0x20, 0x10, 0x30, 0x20, 0x10, 0x30, 0x20, 0x10}), std::vector<BYTE>(row.begin(), row.begin() + 9));
  }
  {
    Picture p(eQvCC_RGB8, 8, 2);
    EXPECT_HR(S_OK, VxConverter::ColorFill(&p.props, &p.ptr, 0x00302010, 1.0));
    EXPECT_EQ(0x30, p.At(0, 1, 7));  // the blue component
  }
}

TEST(ColorFill, TranslucentBlendsAndTooLowAnOpacityPaintsNothing) {
  Picture p(eQvCC_RGB32, 4, 2, eVxI_Progressive, 200);
  // u = 64: 200 * 64 / 128 + 100 * 64 / 128 = 100 + 50.
  EXPECT_HR(S_OK, VxConverter::ColorFill(&p.props, &p.ptr, 0x64646464, 0.5));
  EXPECT_EQ((std::vector<BYTE>(16, 150)), p.Row(0, 1));

  Picture q(eQvCC_YUY2, 4, 2, eVxI_Progressive, 100);
  for (double opacity : {0.0, 1.0 / 256, -1.0}) EXPECT_HR(S_FALSE, VxConverter::ColorFill(&q.props, &q.ptr, 0, opacity));
  EXPECT_EQ((std::vector<BYTE>(8, 100)), q.Row(0, 0));
  // Black at u = 64 on YUY2: 100 / 2 + (Y 16 | chroma 128) / 2.
  EXPECT_HR(S_OK, VxConverter::ColorFill(&q.props, &q.ptr, 0, 0.5));
  EXPECT_EQ((std::vector<BYTE>{58, 114, 58, 114, 58, 114, 58, 114}), q.Row(0, 1));

  // NV12 is not painted translucently; the call still succeeds.
  Picture n(eQvCC_NV12, 4, 2, eVxI_Progressive, 100);
  corvane::test::LogCapture capture;
  EXPECT_HR(S_OK, VxConverter::ColorFill(&n.props, &n.ptr, 0, 0.5));
  EXPECT_EQ(100, n.At(0, 0, 0));
  EXPECT_EQ(1u, capture.Matching(u"ColorFill - NOT IMPL FCC").size());
}

TEST(ColorFill, TranslucentBlendsRoundToNearest) {
  // Each case fills a whole I420 picture holding studio black (or one grey) with a colour and
  // reads back the luma and U of the first pixel.
  struct Case {
    BYTE y, chroma;  // the picture before
    DWORD colour;
    double opacity;
    int wantY, wantU;
  } cases[] = {
      {16, 128, 0xFF000000, 0.3, 16, 128},    // black over black stays studio black
      {235, 128, 0xFFFFFFFF, 0.3, 235, 128},  // white over white stays white
      {16, 128, 0xFF000000, 0.5, 16, 128},    {235, 128, 0xFFFFFFFF, 0.5, 235, 128},
      {16, 128, 0xFF000000, 1.0 / 128, 16, 128}, {235, 128, 0xFFFFFFFF, 0.99, 235, 128},
      {16, 128, 0xFF000000, 1.0, 16, 128},    {235, 128, 0xFFFFFFFF, 1.0, 235, 128},
      {235, 128, 0xFF000000, 0.3, 170, 128},  // (235 * 90 + 16 * 38) / 128 = 169.98
      {16, 128, 0xFFFFFFFF, 0.3, 81, 128},    // (16 * 90 + 235 * 38) / 128 = 81.02
      {235, 128, 0xFF000000, 0.0, 235, 128},  // nothing painted
  };
  for (const Case& c : cases) {
    Picture p(eQvCC_I420, 4, 2, eVxI_Progressive, c.y);
    std::fill(p.Plane(1), p.Plane(1) + 2 * p.Step(1), c.chroma);
    std::fill(p.Plane(2), p.Plane(2) + 2 * p.Step(2), c.chroma);
    VxConverter::ColorFill(&p.props, &p.ptr, static_cast<INT>(c.colour), c.opacity);
    EXPECT_EQ(c.wantY, p.At(0, 1, 3)) << &c - cases;
    EXPECT_EQ(c.wantU, p.At(1, 0, 1)) << &c - cases;
  }
  // A value blended with itself comes back unchanged for every byte and weight, odd values at
  // opacity 0.5 (where both halves are exact ties) included.
  for (int value = 0; value < 256; ++value) {
    for (int u = 1; u < 128; ++u) {
      Picture p(eQvCC_RGB8, 2, 1, eVxI_Progressive, static_cast<BYTE>(value));
      VxConverter::ColorFill(&p.props, &p.ptr, value << 16, u / 128.0);
      ASSERT_EQ(value, p.At(0, 0, 1)) << "value " << value << " weight " << u;
    }
  }
}

TEST(ColorFill, AnAreaRecordStillPaintsTheWholePictureAndBadRecordsAreRefused) {
  Picture p(eQvCC_UYVY, 4, 8, eVxI_Progressive, 1);
  const INT area[4] = {0, 0, 4, 6};
  EXPECT_HR(S_OK, VxConverter::ColorFill(&p.props, &p.ptr, 0, 1.0, area));
  EXPECT_EQ(16, p.At(0, 7, 1));

  QV_VID_PTR wrongStep = p.ptr;
  wrongStep.cbVideoRowBytes[0] += 4;
  EXPECT_HR(E_INVALIDARG, VxConverter::ColorFill(&p.props, &wrongStep, 0, 1.0));
  EXPECT_HR(E_INVALIDARG, VxConverter::ColorFill(nullptr, &p.ptr, 0, 1.0));
  Picture i(eQvCC_I420, 4, 4);
  QV_VID_PTR noChroma = i.ptr;
  noChroma.lpVideoPlanes[2] = 0;
  EXPECT_HR(E_INVALIDARG, VxConverter::ColorFill(&i.props, &noChroma, 0, 1.0));
  EXPECT_HR(E_INVALIDARG, VxConverter::ColorFillBuffer(&i.props, nullptr, 0, 1.0));
  EXPECT_HR(S_OK, VxConverter::ColorFillBuffer(&i.props, i.buffer.data(), 0, 1.0));
  EXPECT_EQ(128, i.At(2, 1, 1));
}

// Rows of plane 0 that slice t of n covers, as memory rows.
std::vector<INT> SliceRows(const VX_CONV_JOB& whole, const VX_CONV_JOB& slice) {
  std::vector<INT> rows;
  const LONGLONG base = whole.ptrIn.lpVideoPlanes[0], step = whole.ptrIn.cbVideoRowBytes[0];
  for (INT r = 0; r < slice.ptrIn.szVideoPlanes[0].cy; ++r)
    rows.push_back(static_cast<INT>((slice.ptrIn.lpVideoPlanes[0] + r * slice.ptrIn.cbVideoRowBytes[0] - base) / step));
  return rows;
}

TEST(ConvJobSlice, InterleavedRowsWithTheRemainderOnTheFirstSlices) {
  Picture in(eQvCC_UYVY, 16, 10), out(eQvCC_YUY2, 16, 10);
  VX_CONV_JOB job{in.props, out.props, in.ptr, out.ptr, 1, nullptr};
  VX_CONV_JOB s[3];
  for (int t = 0; t < 3; ++t) ConvJobSlice(&s[t], &job, t, 3);
  EXPECT_EQ((std::vector<INT>{0, 3, 6, 9}), SliceRows(job, s[0]));
  EXPECT_EQ((std::vector<INT>{1, 4, 7}), SliceRows(job, s[1]));
  EXPECT_EQ((std::vector<INT>{2, 5, 8}), SliceRows(job, s[2]));
  EXPECT_EQ(4, s[0].propsIn.nHeight);
  EXPECT_EQ(3, s[2].propsOut.nHeight);
  EXPECT_EQ(3 * in.props.nRowBytes, s[1].propsIn.nRowBytes);
  EXPECT_EQ(eVxI_Progressive, s[1].propsOut.eInterlace);
  EXPECT_EQ(1, s[2].colourSpace);

  // Bottom-up RGB24: memory row k = (rem - t - 1 + N) mod N holds displayed row t.
  Picture rgb(eQvCC_RGB24, 4, 10);
  VX_CONV_JOB up{rgb.props, rgb.props, rgb.ptr, rgb.ptr, 0, nullptr};
  for (int t = 0; t < 3; ++t) ConvJobSlice(&s[t], &up, t, 3);
  EXPECT_EQ((std::vector<INT>{0, 3, 6, 9}), SliceRows(up, s[0]));
  EXPECT_EQ((std::vector<INT>{2, 5, 8}), SliceRows(up, s[1]));  // displayed rows 1, 4, 7
  EXPECT_EQ((std::vector<INT>{1, 4, 7}), SliceRows(up, s[2]));

  // N = 2 on 1080 rows; a plane without an address stays untouched.
  Picture hd(eQvCC_UYVY, 8, 1080);
  VX_CONV_JOB big{hd.props, hd.props, hd.ptr, hd.ptr, 0, nullptr};
  big.ptrOut.lpVideoPlanes[1] = 0;
  big.ptrOut.cbVideoRowBytes[1] = 7;
  ConvJobSlice(&s[1], &big, 1, 2);
  EXPECT_EQ(540, s[1].propsIn.nHeight);
  EXPECT_EQ(hd.ptr.lpVideoPlanes[0] + hd.Step(0), s[1].ptrIn.lpVideoPlanes[0]);
  EXPECT_EQ(7, s[1].ptrOut.cbVideoRowBytes[1]);

  // A planar side keeps the extra row of a slice with a remainder row (all three planes counted).
  Picture i422(eQvCC_I422, 16, 10);
  VX_CONV_JOB planar{in.props, i422.props, in.ptr, i422.ptr, 0, nullptr};
  ConvJobSlice(&s[0], &planar, 0, 3);
  EXPECT_EQ(4, s[0].propsOut.nHeight);
  EXPECT_EQ(4, s[0].ptrOut.szVideoPlanes[2].cy);
  EXPECT_EQ(i422.ptr.lpVideoPlanes[2], s[0].ptrOut.lpVideoPlanes[2]);

  VX_CONV_JOB zero;
  ConvJobSlice(&zero, nullptr, 0, 2);
  EXPECT_EQ(0, zero.ptrIn.lpVideoPlanes[0]);
}

}  // namespace
