// Scaling conversions: scaler choice, NTSC line counts, 3D halves, field outputs, RGB8 masks and
// the size correction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>

#include "Picture.h"
#include "Video/VxConverter.h"

namespace {

using corvane::test::Picture;
namespace VC = VxConverter;

// UYVY luma of each row from a function of the row (chroma 128).
void FillRowsUYVY(Picture& p, const std::function<BYTE(int)>& luma) {
  for (int y = 0; y < std::abs(p.props.nHeight); ++y)
    for (int x = 0; x < p.props.nWidth; ++x) p.At(0, y, 2 * x) = 128, p.At(0, y, 2 * x + 1) = luma(y);
}
BYTE LumaUYVY(const Picture& p, int y, int x) { return p.At(0, y, 2 * x + 1); }

VX_VID_PROPS Props(eQvCC fcc, LONG w, LONG h, eVxInterlace il) {
  VX_VID_PROPS p{};
  p.eVideoFormat = eVxVF_Custom, p.fccType = fcc, p.nWidth = w, p.nHeight = h, p.eInterlace = il;
  return p;
}

TEST(ConvertFrameFormat, ScalerChoice) {
  struct Case {
    eQvCC in, out;
    LONG hin, hout;
    eVxInterlace ilIn, ilOut;
    INT quality;
    VC::eVxConvScaler want;
  } cases[] = {
      {eQvCC_UYVY, eQvCC_UYVY, 1080, 1080, eVxI_Progressive, eVxI_Progressive, 13, VC::eVxCS_Kernels},  // 13 = linear, forced
      {eQvCC_UYVY, eQvCC_UYVY, 1080, 720, eVxI_Progressive, eVxI_Progressive, 3, VC::eVxCS_Images},
      {eQvCC_UYVY, eQvCC_UYVY, 1080, 576, eVxI_Field1First, eVxI_Field1First, 5, VC::eVxCS_Kernels},   // cubic reduction
      {eQvCC_UYVY, eQvCC_UYVY, 1080, 576, eVxI_Field1First, eVxI_Field1First, 3, VC::eVxCS_Images},    // linear
      {eQvCC_UYVY, eQvCC_UYVY, 576, 1080, eVxI_Field1First, eVxI_Field1First, 9, VC::eVxCS_Images},    // enlargement
      {eQvCC_UYVY, eQvCC_UYVY, 1080, 576, eVxI_Field1First, eVxI_Progressive, 9, VC::eVxCS_Images},
      {eQvCC_NV12, eQvCC_UYVY, 1080, 576, eVxI_Field1First, eVxI_Field1First, 13, VC::eVxCS_Images},
      {eQvCC_UYVY, eQvCC_v210, 1080, 576, eVxI_Field1First, eVxI_Field1First, 13, VC::eVxCS_Images},
  };
  for (const Case& c : cases) {
    const VX_VID_PROPS a = Props(c.in, 1920, c.hin, c.ilIn), b = Props(c.out, 1920, c.hout, c.ilOut);
    EXPECT_EQ(c.want, VC::ScalerChoose(&a, &b, c.quality)) << c.hin << "->" << c.hout << " q" << c.quality;
  }
}

TEST(ConvertFrameFormat, NtscPicturesOf486And480Lines) {
  auto ntsc = [](LONG height) {
    Picture p(eQvCC_UYVY, 720, height, eVxI_Field2First);
    p.props.eVideoFormat = eVxVF_NTSC;
    return p;
  };
  const auto rowValue = [](int y) { return static_cast<BYTE>(20 + y % 200); };
  {
    // 486 into 480: the six top lines of the input are dropped.
    Picture in = ntsc(486), out = ntsc(480);
    FillRowsUYVY(in, rowValue);
    ASSERT_EQ(S_OK, VC::ConvertFrame_Format(nullptr, &in.ptr, &out.ptr, nullptr, nullptr, &in.props, &out.props, 3, 0,
                                            VC::eVxCE_Both, 1));
    for (int y : {0, 1, 200, 479}) EXPECT_EQ(rowValue(y + 6), LumaUYVY(out, y, 360)) << y;
  }
  {
    // 480 into 486: six black lines on top, then the picture.
    Picture in = ntsc(480), out = ntsc(486);
    FillRowsUYVY(in, rowValue);
    ASSERT_EQ(S_OK, VC::ConvertFrame_Format(nullptr, &in.ptr, &out.ptr, nullptr, nullptr, &in.props, &out.props, 3, 0,
                                            VC::eVxCE_Both, 1));
    for (int y = 0; y < 6; ++y) EXPECT_EQ(16, LumaUYVY(out, y, 100)) << y;
    for (int y : {6, 7, 300, 485}) EXPECT_EQ(rowValue(y - 6), LumaUYVY(out, y, 100)) << y;
  }
  {
    // The same into the two field records of the output: three black lines on top of each field.
    Picture in = ntsc(480), out = ntsc(486);
    FillRowsUYVY(in, rowValue);
    std::fill(out.buffer.begin(), out.buffer.end(), BYTE{0x55});
    QV_VID_PTR f1 = out.ptr, f2 = out.ptr;
    VC::FieldPropsGet(&out.props, 0, &f1);
    VC::FieldPropsGet(&out.props, 1, &f2);
    ASSERT_EQ(S_OK, VC::ConvertFrame_Format(nullptr, &in.ptr, nullptr, &f1, &f2, &in.props, &out.props, 3, 0,
                                            VC::eVxCE_Both, 1));
    for (int y = 0; y < 6; ++y) EXPECT_EQ(16, LumaUYVY(out, y, 100)) << y;
    EXPECT_EQ(rowValue(0), LumaUYVY(out, 6, 100));
    EXPECT_EQ(rowValue(1), LumaUYVY(out, 7, 100));
  }
}

TEST(ConvertFrameFormat, SizeCorrection) {
  struct Case {
    LONG formatIn, hin, formatOut, hout;
    LONG wantIn, wantOut;
    INT cutIn, cutOut;
  } cases[] = {
      {eVxVF_NTSC, 486, eVxVF_NTSC, 480, 480, 480, 6, 0},
      {eVxVF_NTSC, 480, eVxVF_NTSC_16x9, 486, 480, 480, 0, 6},
      {eVxVF_NTSC, 486, eVxVF_Custom, 480, 486, 480, 0, 0},
      {eVxVF_NTSC, 490, eVxVF_Custom, 480, 486, 480, 4, 0},  // above the standard height
      {eVxVF_NTSC, -486, eVxVF_NTSC, 480, -480, 480, 0, 0},  // cut counted for positive heights only
  };
  for (const Case& c : cases) {
    VX_VID_PROPS a = Props(eQvCC_UYVY, 721, c.hin, eVxI_Default), b = Props(eQvCC_RGB32, 721, c.hout, eVxI_Default);
    a.eVideoFormat = static_cast<eVxVideoFormat>(c.formatIn), b.eVideoFormat = static_cast<eVxVideoFormat>(c.formatOut);
    VX_VID_PROPS ca{}, cb{};
    INT ci = -1, co = -1;
    VC::SizeCorrect(&a, &b, &ca, &cb, &ci, &co);
    EXPECT_EQ(c.wantIn, ca.nHeight) << c.hin;
    EXPECT_EQ(c.wantOut, cb.nHeight) << c.hin;
    EXPECT_EQ(c.cutIn, ci) << c.hin;
    EXPECT_EQ(c.cutOut, co) << c.hin;
    EXPECT_EQ(720, ca.nWidth);  // one side is YUV: even widths
    EXPECT_EQ(720, cb.nWidth);
  }
}

TEST(ConvertFrameFormat, SizeCorrectVidPtrCutsRowsAndClearsTheOddColumn) {
  Picture out(eQvCC_I420, 720, 486), rgb(eQvCC_RGB32, 721, -480, eVxI_Progressive, 0x77);
  VX_VID_PROPS in = out.props;
  in.eVideoFormat = out.props.eVideoFormat = eVxVF_NTSC;
  in.nHeight = 480;
  QV_VID_PTR vp{};
  ASSERT_EQ(S_OK, VC::SizeCorrectVidPtr(&vp, &out.ptr, &in, &out.props));
  EXPECT_EQ(out.ptr.lpVideoPlanes[0] + 6 * 720, vp.lpVideoPlanes[0]);
  EXPECT_EQ(480, vp.szVideoPlanes[0].cy);
  EXPECT_EQ(out.ptr.lpVideoPlanes[1] + 3 * 360, vp.lpVideoPlanes[1]);
  EXPECT_EQ(240, vp.szVideoPlanes[1].cy);
  // A YUV input into an RGB32 output of odd width: the last column is cleared, the rest kept.
  const VX_VID_PROPS yuv = Props(eQvCC_UYVY, 721, -480, eVxI_Progressive);
  QV_VID_PTR rp = rgb.ptr;
  ASSERT_EQ(S_OK, VC::SizeCorrectVidPtr(&rp, nullptr, &yuv, &rgb.props));
  for (int b = 0; b < 4; ++b) EXPECT_EQ(0, rgb.At(0, 10, 720 * 4 + b));
  EXPECT_EQ(0x77, rgb.At(0, 10, 719 * 4));
}

TEST(ConvertFrameFormat, SideBySideInputIntoTopAndBottomOutputInTwoPasses) {
  Picture in(eQvCC_UYVY, 128, 32), out(eQvCC_UYVY, 64, 64);
  in.props.eVideoFormat = static_cast<eVxVideoFormat>(VC::kVxVF_3D_SideBySide);
  out.props.eVideoFormat = static_cast<eVxVideoFormat>(VC::kVxVF_3D_TopBottom);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 128; ++x) in.At(0, y, 2 * x) = 128, in.At(0, y, 2 * x + 1) = x < 64 ? 50 : 200;
  ASSERT_EQ(S_OK, VC::ConvertFrame_Format(nullptr, &in.ptr, &out.ptr, nullptr, nullptr, &in.props, &out.props, 3, 0,
                                          VC::eVxCE_Both, 1));
  for (int y : {0, 31}) EXPECT_EQ(50, LumaUYVY(out, y, 10)) << y;   // left eye on top
  for (int y : {32, 63}) EXPECT_EQ(200, LumaUYVY(out, y, 10)) << y;  // right eye below
  // One eye alone: the right half of the input fills the top half of the output.
  Picture one(eQvCC_UYVY, 64, 64);
  one.props.eVideoFormat = out.props.eVideoFormat;
  ASSERT_EQ(S_OK, VC::ConvertFrame_Format(nullptr, &in.ptr, &one.ptr, nullptr, nullptr, &in.props, &one.props, 3, 0,
                                          VC::eVxCE_Second, 1));
  EXPECT_EQ(200, LumaUYVY(one, 40, 10));
  EXPECT_EQ(0, LumaUYVY(one, 0, 10));  // the other half untouched
}

// An interlaced picture whose first field is 60 and second 180: a reduction that kept the fields
// apart leaves them at their values; one that blended them gives about 120.
TEST(ConvertFrameFormat, InterlacedReductionsKeepTheFieldsApart) {
  for (INT quality : {3, 5, 13}) {
    Picture in(eQvCC_UYVY, 64, 128, eVxI_Field1First), out(eQvCC_UYVY, 32, 64, eVxI_Field1First);
    FillRowsUYVY(in, [](int y) { return static_cast<BYTE>(y % 2 ? 180 : 60); });
    ASSERT_EQ(S_OK, VC::ConvertFrame_Format(nullptr, &in.ptr, &out.ptr, nullptr, nullptr, &in.props, &out.props, quality,
                                            0, VC::eVxCE_Both, 1));
    for (int y : {10, 30}) {
      EXPECT_NEAR(60, LumaUYVY(out, y, 16), 2) << quality;
      EXPECT_NEAR(180, LumaUYVY(out, y + 1, 16), 2) << quality;
    }
  }
}

TEST(ConvertFrameFormat, SeparateFieldRecords) {
  Picture in(eQvCC_UYVY, 64, 128, eVxI_Field1First), out(eQvCC_I420, 32, 64, eVxI_Field1First);
  FillRowsUYVY(in, [](int y) { return static_cast<BYTE>(y % 2 ? 180 : 60); });
  QV_VID_PTR f1 = out.ptr, f2 = out.ptr;
  VC::FieldPropsGet(&out.props, 0, &f1);
  VC::FieldPropsGet(&out.props, 1, &f2);
  for (INT quality : {3, 13}) {
    std::fill(out.buffer.begin(), out.buffer.end(), 0);
    // Only the second field: the first field's rows stay as they were.
    ASSERT_EQ(S_OK, VC::ConvertFrame_Format(nullptr, &in.ptr, nullptr, nullptr, &f2, &in.props, &out.props, quality, 0,
                                            VC::eVxCE_Both, 1));
    EXPECT_EQ(0, out.At(0, 20, 16)) << quality;
    EXPECT_NEAR(180, out.At(0, 21, 16), 2) << quality;
    ASSERT_EQ(S_OK, VC::ConvertFrame_Format(nullptr, &in.ptr, nullptr, &f1, &f2, &in.props, &out.props, quality, 0,
                                            VC::eVxCE_Both, 1));
    EXPECT_NEAR(60, out.At(0, 20, 16), 2) << quality;
    EXPECT_NEAR(180, out.At(0, 21, 16), 2) << quality;
  }
}

// A packed 4:2:2 picture halved in both directions (linear or super-sampling) into its own format:
// every byte is the rounded mean of its channel's 2 x 2 box, (a + b + c + d + 2) >> 2, the rows of an
// interlaced pair taken from the same field; whole frames, field records and widths that end in a
// part of a SIMD block, on random bytes.
TEST(ConvertFrameFormat, PackedHalvingIsTheBoxOfEachChannel) {
  struct Case {
    eQvCC fcc;
    LONG width, height;
    eVxInterlace in, out;
    INT interpolation;
    bool fieldRecords;
  } cases[] = {
      {eQvCC_UYVY, 1920, 1080, eVxI_Field1First, eVxI_Field1First, 2, false},  // the mixer's quadrant
      {eQvCC_UYVY, 1920, 1080, eVxI_Field1First, eVxI_Field1First, 8, false},
      {eQvCC_HDYC, 1928, 1080, eVxI_Field2First, eVxI_Field2First, 2, false},
      {eQvCC_YUY2, 1920, 1080, eVxI_Field1First, eVxI_Field1First, 2, false},
      {eQvCC_YVYU, 104, 36, eVxI_Field1First, eVxI_Field1First, 2, true},
      {eQvCC_UYVY, 104, 36, eVxI_Field1First, eVxI_Field1First, 8, true},
      {eQvCC_UYVY, 1960, 1084, eVxI_Progressive, eVxI_Progressive, 2, false},
      {eQvCC_YUY2, 72, 20, eVxI_Progressive, eVxI_Progressive, 8, false},
      {eQvCC_UYVY, 100, 40, eVxI_Field1First, eVxI_Progressive, 2, false},  // whole frame: the fields mix
      {eQvCC_UYVY, 8, 4, eVxI_Progressive, eVxI_Progressive, 2, false},
  };
  std::mt19937 random(86);
  for (const Case& c : cases) {
    Picture in(c.fcc, c.width, c.height, c.in), out(c.fcc, c.width / 2, c.height / 2, c.out);
    in.props.eScaleType = out.props.eScaleType = eVxST_IgnoreAR;
    for (BYTE& b : in.buffer) b = static_cast<BYTE>(random());
    const bool split = c.in != eVxI_Progressive && c.out != eVxI_Progressive;
    if (c.fieldRecords) {
      QV_VID_PTR f1 = out.ptr, f2 = out.ptr;
      VC::FieldPropsGet(&out.props, 0, &f1);
      VC::FieldPropsGet(&out.props, 1, &f2);
      ASSERT_EQ(S_OK, VC::ConvertFrame2(nullptr, &in.ptr, nullptr, &f1, &f2, &in.props, &out.props, 1, c.interpolation, 1));
    } else {
      ASSERT_EQ(S_OK, VC::ConvertFrame2(nullptr, &in.ptr, &out.ptr, nullptr, nullptr, &in.props, &out.props, 1,
                                        c.interpolation, 1));
    }
    // Source byte offsets of the two bytes of each output byte's channel, chroma first or luma first.
    const bool chromaFirst = c.fcc == eQvCC_UYVY || c.fcc == eQvCC_HDYC;
    static const int kChromaFirst[4][2] = {{0, 4}, {1, 3}, {2, 6}, {5, 7}}, kLumaFirst[4][2] = {{0, 2}, {1, 5}, {4, 6}, {3, 7}};
    const auto& pairs = chromaFirst ? kChromaFirst : kLumaFirst;
    int wrong = 0;
    for (int y = 0; y < std::abs(out.props.nHeight) && wrong < 3; ++y) {
      const int parity = split ? y % 2 : 0;
      const int r0 = split ? 2 * y - parity : 2 * y, r1 = split ? r0 + 2 : r0 + 1;
      for (int x = 0; x < out.props.nWidth * 2 && wrong < 3; ++x) {
        const int g = x / 4 * 8, a = g + pairs[x % 4][0], b = g + pairs[x % 4][1];
        const int want = (in.At(0, r0, a) + in.At(0, r0, b) + in.At(0, r1, a) + in.At(0, r1, b) + 2) >> 2;
        if (out.At(0, y, x) != want) {
          ++wrong;
          ADD_FAILURE() << "case " << (&c - cases) << " (" << c.width << "x" << c.height << ")"
                        << ": row " << y << " byte " << x << " is " << int(out.At(0, y, x)) << ", want " << want;
        }
      }
    }
  }
}

// An RGB picture into a YUV frame of its size converts with the frame's matrix (BT.709 for HDYC,
// BT.601 for UYVY), also when only the field structure changes (a progressive picture into an
// interlaced frame, and back): every pixel of opaque red has the matrix's studio-range codes (within the rounding of one code).
TEST(ConvertFrameFormat, UnscaledRgbIntoYuvKeepsTheColourSpaceAcrossFieldOrders) {
  struct Case {
    eVxInterlace in, out;
  } orders[] = {{eVxI_Progressive, eVxI_Progressive},
                {eVxI_Progressive, eVxI_Field1First},
                {eVxI_Progressive, eVxI_Field2First},
                {eVxI_Field1First, eVxI_Progressive}};
  struct Matrix {
    eQvCC fcc;
    INT colourSpace;
    BYTE y, cb, cr;
  } matrices[] = {{eQvCC_UYVY, 0, 81, 90, 240}, {eQvCC_HDYC, 1, 63, 102, 240}};
  for (const Case& c : orders)
    for (const Matrix& m : matrices) {
      SCOPED_TRACE(testing::Message() << "interlace " << c.in << "->" << c.out << ", colour space " << m.colourSpace);
      Picture in(eQvCC_RGB32, 64, -16, c.in), out(m.fcc, 64, 16, c.out);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) in.At(0, y, 4 * x + 2) = 255, in.At(0, y, 4 * x + 3) = 255;
      ASSERT_EQ(S_OK, VC::ConvertFrame_Format(nullptr, &in.ptr, &out.ptr, nullptr, nullptr, &in.props, &out.props, 6,
                                              m.colourSpace, VC::eVxCE_Both, 1));
      const BYTE want[4] = {m.cb, m.y, m.cr, m.y};
      int off = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 128; ++x) off += std::abs(out.At(0, y, x) - want[x % 4]) > 1;
      EXPECT_EQ(0, off) << "first pixel " << int(out.At(0, 0, 1)) << "/" << int(out.At(0, 0, 0)) << "/"
                        << int(out.At(0, 0, 2));
    }
}

TEST(ConvertFrameFormat, MissingRecordsAreRefused) {
  Picture in(eQvCC_UYVY, 64, 32), out(eQvCC_UYVY, 32, 16);
  EXPECT_EQ(E_POINTER, VC::ConvertFrame_Format(nullptr, &in.ptr, nullptr, nullptr, nullptr, &in.props, &out.props, 3, 0,
                                               VC::eVxCE_Both, 1));
  VX_VID_PROPS wrongStep = in.props;
  wrongStep.nRowBytes += 2;
  EXPECT_EQ(E_POINTER, VC::ConvertFrame_Format(nullptr, &in.ptr, &out.ptr, nullptr, nullptr, &wrongStep, &out.props, 3,
                                               0, VC::eVxCE_Both, 1));
  EXPECT_EQ(E_POINTER, VC::ConvertFrame_Format(nullptr, &in.ptr, &out.ptr, nullptr, nullptr, nullptr, &out.props, 3, 0,
                                               VC::eVxCE_Both, 1));
}

TEST(ConvertFrame8, CopiesAndScalesMasks) {
  Picture in(eQvCC_RGB8, 16, 8), same(eQvCC_RGB8, 16, 8), small(eQvCC_RGB8, 8, 4);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) in.At(0, y, x) = static_cast<BYTE>(y * 16 + x);
  ASSERT_EQ(S_OK, VC::ConvertFrame8(in.Plane(0), same.Plane(0), &in.props, &same.props, 3));
  for (int y = 0; y < 8; ++y) EXPECT_EQ(in.Row(0, y), same.Row(0, y));
  ASSERT_EQ(S_OK, VC::ConvertFrame8(in.Plane(0), small.Plane(0), &in.props, &small.props, 3));
  EXPECT_NEAR((in.At(0, 2, 4) + in.At(0, 3, 5)) / 2, small.At(0, 1, 2), 9);
  // Interlaced: each field is scaled on its own.
  Picture fields(eQvCC_RGB8, 16, 16, eVxI_Field1First), half(eQvCC_RGB8, 16, 8, eVxI_Field1First);
  for (int y = 0; y < 16; ++y) std::fill_n(&fields.At(0, y, 0), 16, static_cast<BYTE>(y % 2 ? 250 : 10));
  ASSERT_EQ(S_OK, VC::ConvertFrame8(fields.Plane(0), half.Plane(0), &fields.props, &half.props, 3));
  EXPECT_EQ(10, half.At(0, 2, 5));
  EXPECT_EQ(250, half.At(0, 3, 5));
  // Pictures other than RGB8 are refused.
  Picture uyvy(eQvCC_UYVY, 16, 8);
  EXPECT_EQ(VC::kConvNotRGB8, VC::ConvertFrame8(uyvy.Plane(0), same.Plane(0), &uyvy.props, &same.props, 3));
  EXPECT_EQ(E_POINTER, VC::ConvertFrame8(nullptr, same.Plane(0), &in.props, &same.props, 3));
}

TEST(ConvertFrameFormat, EngineKeepsBuffersAcrossCallsAndFreesThem) {
  Picture in(eQvCC_YUY2, 64, 32), out(eQvCC_NV12, 48, 24);
  FillRowsUYVY(in, [](int) { return BYTE{128}; });
  VC::CVxConvEngine engine;
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(S_OK, VC::ConvertFrame_Format(&engine, &in.ptr, &out.ptr, nullptr, nullptr, &in.props, &out.props, 3, 0,
                                            VC::eVxCE_Both, 1));
  EXPECT_GT(engine.Buffer(VC::CVxConvEngine::eBuf_Dest).Capacity(), 0u);
  engine.Free();
  EXPECT_EQ(0u, engine.Buffer(VC::CVxConvEngine::eBuf_Dest).Capacity());
  EXPECT_EQ(S_OK, VC::ConvertFrame_Format(&engine, &in.ptr, &out.ptr, nullptr, nullptr, &in.props, &out.props, 3, 0,
                                          VC::eVxCE_Both, 1));
}

}  // namespace
