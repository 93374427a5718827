// The colour-converting copy over pairs of formats: plane swaps, 10-bit words, grey input, field
// re-ordering and edge rows, common areas, slices over threads and refused pairs.
#include <cstdint>
#include <cstring>
#include <vector>

#include "LogCapture.h"
#include "Picture.h"
#include "Video/VxConverter.h"
#include "Video/VxPackedKernels.h"
#include "dshow/errors.h"
#include "support/Support.h"

namespace {

using corvane::test::Picture;

void Pattern(Picture& p, uint32_t seed) {
  uint32_t x = seed * 2654435761u + 3;
  for (auto& b : p.buffer) x = x * 1664525u + 1013904223u, b = static_cast<BYTE>(x >> 24);
}
// Luma 16..235 and chroma 16..240 so that YUV sources stay in studio range.
void StudioPattern(Picture& p, uint32_t seed) {
  Pattern(p, seed);
  for (auto& b : p.buffer) b = static_cast<BYTE>(16 + b % 220);
}
HRESULT Copy(const Picture& in, Picture& out, INT colourSpace = 0, INT threads = 1) {
  return VxConverter::CopyFrameCC_VidPtr(&in.ptr, &out.ptr, &in.props, &out.props, colourSpace, threads);
}
DWORD WordAt(const Picture& p, int y, int x) {
  DWORD w;
  std::memcpy(&w, &p.At(0, y, 4 * x), 4);
  return w;
}

TEST(CopyFrameCC, PlaneCopiesExchangeChromaBetweenI420AndYV12) {
  Picture in(eQvCC_I420, 16, 8), out(eQvCC_YV12, 16, 8);
  Pattern(in, 1);
  ASSERT_HR(S_OK, Copy(in, out));
  for (int y = 0; y < 8; ++y) EXPECT_EQ(in.Row(0, y), out.Row(0, y));
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(in.Row(1, y), out.Row(2, y));  // U: I420 plane 1, YV12 plane 2
    EXPECT_EQ(in.Row(2, y), out.Row(1, y));
  }
}

TEST(CopyFrameCC, TenBitRgbWordsAndGreyInput) {
  Picture in(eQvCC_r210, 3, -1), out(eQvCC_ARGB32, 3, -1);
  const DWORD words[3] = {0x10040100u, 0xEB3ACEB0u, (502u << 22) | (502u << 12) | (502u << 2)};
  std::memcpy(in.Plane(0), words, sizeof(words));
  ASSERT_HR(S_OK, Copy(in, out, -1));
  EXPECT_EQ(0xFF000000u, WordAt(out, 0, 0));
  EXPECT_EQ(0xFFFFFFFFu, WordAt(out, 0, 1));
  EXPECT_EQ(0xFF808080u, WordAt(out, 0, 2));
  // 40 (below black) gives 0, 940 gives 255.
  EXPECT_EQ(0xFF0000FFu, R210WordToBgra((40u << 22) | (40u << 12) | (940u << 2)));

  // Back to r210: 128 becomes 128 * 3.435294 + 64 = 503.7 -> 504.
  Picture back(eQvCC_r210, 3, -1);
  ASSERT_HR(S_OK, Copy(out, back, -1));
  EXPECT_EQ(words[0], WordAt(back, 0, 0));
  EXPECT_EQ(words[1], WordAt(back, 0, 1));
  EXPECT_EQ((504u << 22) | (504u << 12) | (504u << 2), WordAt(back, 0, 2));

  Picture grey(eQvCC_RGB8, 8, -2), argb(eQvCC_ARGB32, 8, -2);
  for (int x = 0; x < 8; ++x) grey.At(0, 1, x) = static_cast<BYTE>(30 * x);
  ASSERT_HR(S_OK, Copy(grey, argb, -1));
  for (int x = 0; x < 8; ++x) EXPECT_EQ(0x01010101u * (30u * x), WordAt(argb, 1, x)) << x;
  Picture uyvy(eQvCC_UYVY, 8, 2);
  EXPECT_HR(E_NOTIMPL, Copy(grey, uyvy, -1));
}

TEST(CopyFrameCC, BottomUpRgbIsReadTopRowFirst) {
  // RGB24 with positive height stores the top row last; RGB32 with negative height stores it first.
  Picture in(eQvCC_RGB24, 4, 3), out(eQvCC_RGB32, 4, -3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 12; ++x) in.At(0, y, x) = static_cast<BYTE>(10 * y);
  ASSERT_HR(S_OK, Copy(in, out, -1));
  EXPECT_EQ(0xFF141414u, WordAt(out, 0, 0));  // displayed top row = memory row 2 of the input
  EXPECT_EQ(0xFF000000u, WordAt(out, 2, 3));
}

TEST(CopyFrameCC, YvyuIsCarriedAsUyvyWithItsBytesReordered) {
  Picture in(eQvCC_YVYU, 4, 2), mid(eQvCC_UYVY, 4, 2), out(eQvCC_YVYU, 4, 2);
  const BYTE yvyu[8] = {1, 2, 3, 4, 5, 6, 7, 8};  // Y0 V Y1 U
  std::memcpy(in.Plane(0), yvyu, 8);
  ASSERT_HR(S_OK, Copy(in, mid));
  EXPECT_EQ((std::vector<BYTE>{4, 1, 2, 3, 8, 5, 6, 7}), mid.Row(0, 0));
  ASSERT_HR(S_OK, Copy(mid, out));
  EXPECT_EQ(in.Row(0, 0), out.Row(0, 0));
}

TEST(CopyFrameCC, OnlyTheCommonTopLeftAreaIsWritten) {
  Picture in(eQvCC_UYVY, 4, 2, eVxI_Progressive, 50), out(eQvCC_YUY2, 8, 4, eVxI_Progressive, 7);
  ASSERT_HR(S_OK, Copy(in, out));
  EXPECT_EQ((std::vector<BYTE>{50, 50, 50, 50, 50, 50, 50, 50, 7, 7, 7, 7, 7, 7, 7, 7}), out.Row(0, 1));
  EXPECT_EQ((std::vector<BYTE>(16, 7)), out.Row(0, 2));
}

TEST(CopyFrameCC, OppositeFieldOrdersShiftByOneLineAndRepeatTheEdgeRow) {
  Picture in(eQvCC_YUY2, 64, 1080, eVxI_Field1First), out(eQvCC_UYVY, 64, 1080, eVxI_Field2First);
  for (int y = 0; y < 1080; ++y) std::memset(&in.At(0, y, 0), y % 200 + 16, static_cast<size_t>(in.Step(0)));
  ASSERT_HR(S_OK, Copy(in, out, 0, 6));  // never split: the field orders are opposite
  // Top-first into bottom-first: the input starts one line later and the last row repeats the one
  // above, so that each field keeps its place in time.
  EXPECT_EQ(17, out.At(0, 0, 1));
  EXPECT_EQ(18, out.At(0, 1, 1));
  EXPECT_EQ(1079 % 200 + 16, out.At(0, 1078, 1));
  EXPECT_EQ(out.Row(0, 1078), out.Row(0, 1079));

  // Bottom-first into top-first: the output is written one line lower and row 0 repeats row 1.
  Picture back(eQvCC_YUY2, 64, 1080, eVxI_Field1First);
  ASSERT_HR(S_OK, Copy(out, back));
  EXPECT_EQ(17, back.At(0, 1, 0));
  EXPECT_EQ(back.Row(0, 0), back.Row(0, 1));
}

TEST(CopyFrameCC, InterlacedFourTwoZeroFixUpRows) {
  // 486 lines into interlaced I420: 484 rows converted, rows 484 and 485 repeat row 483, chroma
  // row 242 repeats chroma row 240.
  Picture in(eQvCC_UYVY, 720, 486, eVxI_Field2First), out(eQvCC_I420, 720, 486, eVxI_Field2First, 1);
  StudioPattern(in, 5);
  ASSERT_HR(S_OK, Copy(in, out));
  EXPECT_EQ(out.Row(0, 483), out.Row(0, 484));
  EXPECT_EQ(out.Row(0, 483), out.Row(0, 485));
  EXPECT_NE(out.Row(0, 482), out.Row(0, 483));
  for (int p = 1; p <= 2; ++p) EXPECT_EQ(out.Row(p, 240), out.Row(p, 242)) << p;
  // Each field's chroma comes from its own rows: rows 1 and 3 give chroma row 1.
  EXPECT_EQ((in.At(0, 1, 0) + in.At(0, 3, 0) + 1) / 2, out.At(1, 1, 0));

  // I420 into UYVY with an odd height (only the planar entry keeps one; the copy's own entry makes
  // 4:2:0 heights even): the last row repeats the one above.
  Picture odd(eQvCC_I420, 16, 7), packed(eQvCC_UYVY, 16, 7, eVxI_Progressive, 1);
  StudioPattern(odd, 6);
  ASSERT_HR(S_OK, PlanarCopyCC(&odd.ptr, &packed.ptr, &odd.props, &packed.props, 0));
  EXPECT_EQ(packed.Row(0, 5), packed.Row(0, 6));
}

TEST(CopyFrameCC, SlicesOverThreadsGiveTheBytesOfOneThread) {
  struct Pair {
    eQvCC in, out;
  } pairs[] = {{eQvCC_UYVY, eQvCC_YUY2},  {eQvCC_HDYC, eQvCC_ARGB32}, {eQvCC_RGB32, eQvCC_UYVY},
               {eQvCC_NV12, eQvCC_YUY2},  {eQvCC_I420, eQvCC_UYVY},   {eQvCC_YUY2, eQvCC_I422},
               {eQvCC_RGB24, eQvCC_RGB32}, {eQvCC_v210, eQvCC_UYVY}};
  for (const Pair& p : pairs) {
    SCOPED_TRACE(testing::Message() << std::hex << p.in << "->" << p.out);
    Picture in(p.in, 96, 102), one(p.out, 96, 102), six(p.out, 96, 102);
    StudioPattern(in, 9);
    ASSERT_HR(S_OK, Copy(in, one, 1, 1));
    ASSERT_HR(S_OK, Copy(in, six, 1, 6));
    EXPECT_EQ(one.buffer, six.buffer);
  }
  // 4:2:0 pictures are cut into blocks of whole row groups: interlaced, bottom-up and planar sides.
  struct Case {
    eQvCC in, out;
    LONG inHeight, outHeight;
    eVxInterlace interlace;
  } blocks[] = {{eQvCC_I420, eQvCC_UYVY, 102, 102, eVxI_Field1First}, {eQvCC_NV12, eQvCC_ARGB32, 100, -100, eVxI_Progressive},
                {eQvCC_RGB24, eQvCC_I420, 100, 100, eVxI_Progressive}, {eQvCC_UYVY, eQvCC_NV12, 98, 98, eVxI_Field2First},
                {eQvCC_I422, eQvCC_I420, 100, 100, eVxI_Field1First}};
  for (const Case& c : blocks) {
    SCOPED_TRACE(testing::Message() << std::hex << c.in << "->" << c.out);
    Picture in(c.in, 64, c.inHeight, c.interlace), one(c.out, 64, c.outHeight, c.interlace), six(c.out, 64, c.outHeight, c.interlace);
    StudioPattern(in, 10);
    ASSERT_HR(S_OK, Copy(in, one, 0, 1));
    ASSERT_HR(S_OK, Copy(in, six, 0, 6));
    EXPECT_EQ(one.buffer, six.buffer);
  }
}

TEST(CopyFrameCC, RefusedPairsAndBadRecords) {
  Picture rgb565(eQvCC_RGB565, 8, 2), uyvy(eQvCC_UYVY, 8, 2), v210(eQvCC_v210, 48, 2), argb(eQvCC_ARGB32, 48, 2);
  rgb565.props.nRowBytes = 16;  // no row-bytes rule of its own
  FramePlanesSetup(&rgb565.ptr, &rgb565.props, rgb565.buffer.data(), false);
  EXPECT_HR(VFW_E_INVALIDSUBTYPE, Copy(rgb565, uyvy));
  EXPECT_HR(VFW_E_INVALIDSUBTYPE, Copy(uyvy, rgb565));
  {
    corvane::test::LogCapture capture;
    EXPECT_HR(E_FAIL, Copy(argb, v210));  // no RGB to v210 kernel
    EXPECT_EQ(1u, capture.Matching(u"FAILED res=-14").size());
  }
  // Split over threads, the failure of the slices is the call's result.
  EXPECT_HR(E_FAIL, Copy(argb, v210, 0, 4));
  Picture y444(eQvCC_Y444, 8, 2), i420(eQvCC_I420, 8, 2);
  EXPECT_HR(E_FAIL, Copy(y444, i420));

  EXPECT_HR(E_POINTER, VxConverter::CopyFrameCC_VidPtr(&uyvy.ptr, &uyvy.ptr, nullptr, &uyvy.props, 0, 1));
  QV_VID_PTR empty{};
  EXPECT_HR(E_INVALIDARG, VxConverter::CopyFrameCC_VidPtr(&empty, &uyvy.ptr, &uyvy.props, &uyvy.props, 0, 1));
  Picture yuy2(eQvCC_YUY2, 8, 2);
  EXPECT_HR(S_OK, VxConverter::CopyFrameCC(uyvy.buffer.data(), yuy2.buffer.data(), &uyvy.props, &yuy2.props));
}

TEST(PackedKernels, TenBitRows) {
  // A v210 row of 1920 pixels copies 5120 bytes.
  std::vector<BYTE> a(5200, 9), b(5200, 0);
  EXPECT_EQ(ippStsNoErr, V210ToV210(a.data(), 5120, b.data(), 5120, {1920, 1}));
  EXPECT_EQ(9, b[5119]);
  EXPECT_EQ(0, b[5120]);

  // A UYVY row of 722 pixels becomes 121 groups of 16 bytes (the last one padded from the row's
  // own last pair) and reads nothing past its 1444 bytes.
  std::vector<BYTE> uyvy(1444), out(2048, 0xEE);
  for (size_t i = 0; i < uyvy.size(); ++i) uyvy[i] = static_cast<BYTE>(i);
  EXPECT_EQ(ippStsNoErr, UyvyToV210(uyvy.data(), 1444, out.data(), 2048, {722, 1}));
  EXPECT_EQ(0xEE, out[121 * 16]);
  EXPECT_NE(0xEE, out[121 * 16 - 1]);
  std::vector<BYTE> round(1456, 0);
  EXPECT_EQ(ippStsNoErr, V210ToUyvy(out.data(), 2048, round.data(), 1456, {722, 1}));
  EXPECT_EQ(0, std::memcmp(round.data(), uyvy.data(), 1444));
}

}  // namespace

namespace {

TEST(CopyFrameCC, BgraToNv12StraightGivesTheBytesOfTheTwoSteps) {
  Picture in(eQvCC_ARGB32, 64, -16), i420(eQvCC_I420, 64, 16), twoSteps(eQvCC_NV12, 64, 16), straight(eQvCC_NV12, 64, 16);
  Pattern(in, 11);
  ASSERT_HR(S_OK, Copy(in, i420));
  ASSERT_HR(S_OK, Copy(i420, twoSteps));
  ASSERT_HR(S_OK, Copy(in, straight));
  EXPECT_EQ(twoSteps.buffer, straight.buffer);
}

}  // namespace

namespace {

TEST(MaskGet, StudioLumaStretchedAlphaAndGrey) {
  // Into RGB8 output the copy builds a grey mask: luma 16 gives 0, 235 gives 255, 126 gives 128.
  Picture i420(eQvCC_I420, 8, 2), mask(eQvCC_RGB8, 8, -2, eVxI_Progressive, 9);
  const BYTE luma[3] = {16, 235, 126};
  for (int x = 0; x < 8; ++x) i420.At(0, 0, x) = luma[x % 3];
  ASSERT_HR(S_OK, Copy(i420, mask));
  EXPECT_EQ((std::vector<BYTE>{0, 255, 128, 0, 255, 128, 0, 255}), mask.Row(0, 0));

  Picture argb(eQvCC_ARGB32, 8, -2), alpha(eQvCC_RGB8, 8, -2);
  for (int x = 0; x < 8; ++x) argb.At(0, 1, 4 * x + 3) = static_cast<BYTE>(x * 30), argb.At(0, 1, 4 * x) = 90;
  ASSERT_HR(S_OK, VxConverter::MaskGet(&argb.ptr, &argb.props, &alpha.props, &alpha.ptr));
  EXPECT_EQ((std::vector<BYTE>{0, 30, 60, 90, 120, 150, 180, 210}), alpha.Row(0, 1));
  // The copy's own RGB32 mask is the grey of the colour bytes: 90 * 0.333 = 30.
  ASSERT_HR(S_OK, Copy(argb, alpha));
  EXPECT_EQ(30, alpha.At(0, 1, 5));

  // A mask of another size is scaled; a format without a mask is refused.
  Picture uyvy(eQvCC_UYVY, 16, 4, eVxI_Progressive, 235), small(eQvCC_RGB8, 8, -2);
  ASSERT_HR(S_OK, VxConverter::MaskGet(&uyvy.ptr, &uyvy.props, &small.props, &small.ptr));
  EXPECT_EQ((std::vector<BYTE>(8, 255)), small.Row(0, 1));
  Picture v210(eQvCC_v210, 48, 2);
  EXPECT_HR(VFW_E_INVALIDMEDIATYPE, VxConverter::MaskGet(&v210.ptr, &v210.props, &small.props, &small.ptr));
}

}  // namespace

namespace {

TEST(CopyFrameCC, Bt709FourTwoZeroToBgraKeepsEachFieldsChroma) {
  // Interlaced I420 with chroma rows 0 (first field) and 1 (second field) of opposite colours: with
  // BT.709 every output row takes its own field's chroma, also into an interlaced output.
  Picture in(eQvCC_I420, 16, 8, eVxI_Field1First, 128), out(eQvCC_ARGB32, 16, -8, eVxI_Field1First);
  for (int c = 0; c < 4; ++c) std::memset(&in.At(2, c, 0), c % 2 ? 60 : 200, 8);  // V: red, then cyan
  ASSERT_HR(S_OK, Copy(in, out, 1));
  for (int y = 0; y < 8; y += 2) EXPECT_GT(out.At(0, y, 2), out.At(0, y + 1, 2)) << y;  // more red in field 1
}

}  // namespace
