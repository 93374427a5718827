// Text pictures: coloured lines and evenly spaced cells drawn into transparent ARGB32 frames sized
// to the text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FramesTest.h"
#include "Video/VxTextPicture.h"

namespace {

namespace frames = corvane::test::frames;

struct Picture {
  LONG width = 0, height = 0;
  const BYTE* bits = nullptr;
  LONG stride = 0;
  const BYTE* At(LONG x, LONG y) const { return bits + y * stride + 4 * x; }
};

Picture Read(IQvFrame* frame) {
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  QV_VID_PTR vp{};
  frame->QvVideoGetBytesEx(&vp);
  EXPECT_EQ(props.vidProps.fccType, eQvCC_ARGB32);
  EXPECT_LT(props.vidProps.nHeight, 0);  // top row first
  return {props.vidProps.nWidth, std::abs(props.vidProps.nHeight), frames::Ptr(vp.lpVideoPlanes[0]), vp.cbVideoRowBytes[0]};
}

// Counts of clearly inked pixels that are mostly red and mostly green in a region.
struct Ink {
  int red = 0, green = 0, other = 0;
};
Ink InkIn(const Picture& p, LONG x0, LONG x1, LONG y0, LONG y1) {
  Ink ink;
  for (LONG y = y0; y < y1; ++y)
    for (LONG x = x0; x < x1; ++x) {
      const BYTE* px = p.At(x, y);
      if (px[3] < 128) continue;
      if (px[2] > 200 && px[1] < 60) ++ink.red;
      else if (px[1] > 200 && px[2] < 60) ++ink.green;
      else ++ink.other;
    }
  return ink;
}

TEST(TextPicture, LinesStackInTheirOwnColours) {
  CComPtr<IQvFrame> one, two;
  ASSERT_HR(S_OK, VxTextPicture::Create(u"<text color=Red>Ch.01:</text>", 40, u"padding=0", &one));
  ASSERT_HR(S_OK, VxTextPicture::Create(u"<text color=Red>Ch.01:</text>\n<text color='Lime'>Ch.02:</text>", 40,
                                        u"padding=0", &two));
  const Picture a = Read(one), b = Read(two);
  EXPECT_EQ(b.height, 2 * a.height);
  EXPECT_EQ(b.width, a.width);
  EXPECT_GE(a.height, 40);
  const Ink top = InkIn(b, 0, b.width, 0, b.height / 2), bottom = InkIn(b, 0, b.width, b.height / 2, b.height);
  EXPECT_GT(top.red, 30);
  EXPECT_EQ(top.green, 0);
  EXPECT_GT(bottom.green, 30);
  EXPECT_EQ(bottom.red, 0);
  EXPECT_EQ(top.other + bottom.other, 0);
  // Pixels without ink stay transparent: the corners.
  EXPECT_EQ(b.At(0, 0)[3], 0);
  EXPECT_EQ(b.At(b.width - 1, b.height - 1)[3], 0);
}

TEST(TextPicture, PaddingAndCells) {
  CComPtr<IQvFrame> tight, padded;
  ASSERT_HR(S_OK, VxTextPicture::Create(u"<text color=Red>Ch.01</text>", 32, u"padding=0", &tight));
  ASSERT_HR(S_OK, VxTextPicture::Create(u"<text color=Red>Ch.01</text>", 32, nullptr, &padded));
  EXPECT_EQ(Read(padded).width, Read(tight).width + 8);  // an eighth of the size on each side
  EXPECT_EQ(Read(padded).height, Read(tight).height + 8);

  // Three cells of equal width: each cell's ink lies in its own third, whatever its text's width.
  CComPtr<IQvFrame> row;
  ASSERT_HR(S_OK, VxTextPicture::Create(u"<text color=Red>Ch.01</text>\t<text color=Lime>i</text>\t"
                                        u"<text color=Red>Ch.03</text>",
                                        32, u"padding=0", &row));
  const Picture p = Read(row);
  EXPECT_EQ(p.width, 3 * Read(tight).width);
  const LONG third = p.width / 3;
  const Ink first = InkIn(p, 0, third, 0, p.height), middle = InkIn(p, third, 2 * third, 0, p.height),
            last = InkIn(p, 2 * third, p.width, 0, p.height);
  EXPECT_GT(first.red, 20);
  EXPECT_EQ(first.green, 0);
  EXPECT_GT(middle.green, 3);
  EXPECT_EQ(middle.red, 0);
  EXPECT_GT(last.red, 20);
  // The narrow middle text is centred in its cell.
  LONG minX = p.width, maxX = 0;
  for (LONG y = 0; y < p.height; ++y)
    for (LONG x = third; x < 2 * third; ++x)
      if (p.At(x, y)[3] > 0) minX = std::min(minX, x), maxX = std::max(maxX, x);
  EXPECT_NEAR((minX + maxX) / 2.0, third * 1.5, 4);
}

TEST(TextPicture, Refusals) {
  CComPtr<IQvFrame> out;
  EXPECT_HR(E_INVALIDARG, VxTextPicture::Create(nullptr, 20, nullptr, &out));
  EXPECT_HR(E_INVALIDARG, VxTextPicture::Create(u"x", 0, nullptr, &out));
  EXPECT_HR(E_POINTER, VxTextPicture::Create(u"x", 20, nullptr, nullptr));
  EXPECT_EQ(out.p, nullptr);
}

}  // namespace
