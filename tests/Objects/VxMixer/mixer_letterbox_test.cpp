// The letter-box of an input: the new frame's size by the ratio, where the input lands, the
// background colour, the ratio texts, and the input's audio carried once.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Base/VxFourCC.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxModule.h"
#include "VxLetterBox.h"
#include "XML/XMLProps.h"
#include "atlbase.h"
#include "support/Support.h"

namespace {

// Builds both the output format handed to LetterBoxFrame, 16:9 by default, and the video half of
// Input's frames, which declare 4:3 instead.
VX_VID_PROPS Props(LONG width, LONG height, SHORT ax = 16, SHORT ay = 9) {
  VX_VID_PROPS p{};
  p.eVideoFormat = eVxVF_Custom;
  p.fccType = eQvCC_UYVY;
  p.nWidth = width;
  p.nHeight = height;
  p.nRowBytes = FourCCRowBytes(static_cast<DWORD>(eQvCC_UYVY), width);
  p.nAspectX = ax;
  p.nAspectY = ay;
  p.dblRate = 25;
  return p;
}

// A UYVY frame of mid grey (luma 180) with 1920 samples of 16-bit stereo audio.
CComPtr<IUnknown> Input(LONG width, LONG height, std::vector<short>* audio = nullptr) {
  // The frame declares 4:3 whatever its pixel size, so the cases show that the box is sized from
  // width and height: 1920x1080 already counts as 16:9.
  VX_AV_PROPS av{};
  av.vidProps = Props(width, height, 4, 3);
  av.audProps = {2, 48000, 16, 0};
  std::vector<short> samples(2 * 1920);
  // The ramp peaks at 3839 * 7 = 26873, which fits a short, so no value wraps and a shifted or
  // doubled copy would not compare equal.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>(i * 7);
  if (audio) *audio = samples;
  CComPtr<IUnknown> made;
  EXPECT_EQ(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&av, 0, 1920, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(samples.data())),
                                                       &made, nullptr));
  QV_VID_PTR vp{};
  FrameVidPtrGet(&vp, made);
  for (int y = 0; y < height; ++y) {
    // Rows are stepped by the frame's own stride, which need not equal 2 * width.
    BYTE* row = reinterpret_cast<BYTE*>(vp.lpVideoPlanes[0]) + static_cast<ptrdiff_t>(y) * vp.cbVideoRowBytes[0];
    // UYVY keeps chroma in the even bytes and luma in the odd ones; chroma 128 is neutral, hence
    // grey.
    for (int x = 0; x < width; ++x) row[2 * x] = 128, row[2 * x + 1] = 180;
  }
  return made;
}

// Holds raw pointers and takes no reference, so the frame must outlive it.
struct Boxed {
  VX_AV_PROPS av{};
  QV_VID_PTR vp{};
  LONG samples = 0;
  BYTE* audio = nullptr;
  explicit Boxed(IUnknown* frame) {
    FrameInfoGet(&av, frame, &samples, nullptr, &audio);
    FrameVidPtrGet(&vp, frame);
  }
  // Pass an even x: two pixels share four bytes, so [0] is U, [1] this pixel's luma, [2] V and [3]
  // the next pixel's luma.
  const BYTE* Pixel(int x, int y) const {
    return reinterpret_cast<const BYTE*>(vp.lpVideoPlanes[0]) + static_cast<ptrdiff_t>(y) * vp.cbVideoRowBytes[0] + 2 * x;
  }
};

class LetterBox : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(nullptr, QvFactory_Get()); }
  XMLNodePtr node_ = XMLParse::XMLNodeNew(u"input");
  void Set(LPCWSTR key, LPCWSTR value) { XMLParse::PropsStringSet(node_.Peek(), key, value, true, false); }
};

TEST_F(LetterBox, SizesAndPlacesByTheRatio) {
  struct Case {
    const char* label;
    LPCWSTR ratio;  // null: not set
    LONG width, height;
    HRESULT result;
    // For 16:9, 1440x1080 widens to 1080 * 16 / 9 = 1920, leaving (1920 - 1440) / 2 = 240 columns
    // each side. For "2", read as 2:9, 640 wide needs 640 * 9 / 2 = 2880 rows, so y = (2880 - 360)
    // / 2 = 1260.
    LONG outWidth, outHeight, x, y;
  } cases[] = {
      {"pillar-box 16:9", u"16:9", 1440, 1080, S_OK, 1920, 1080, 240, 0},
      {"already 16:9", u"16:9", 1920, 1080, S_FALSE, 0, 0, 0, 0},
      {"under 8 columns", u"16:9", 1916, 1080, S_FALSE, 0, 0, 0, 0},
      {"letter-box 4:3", u"4:3", 1920, 1080, S_OK, 1920, 1440, 0, 180},
      {"no digits: the output's 16:9", u"abc", 1440, 1080, S_OK, 1920, 1080, 240, 0},
      {"not set: the output's 16:9", nullptr, 1440, 1080, S_OK, 1920, 1080, 240, 0},
      {"2 keeps the output's 9", u"2", 640, 360, S_OK, 640, 2880, 0, 1260},
      {"no height", u"16:0", 1440, 1080, S_FALSE, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh node per case keeps the previous ratio from leaking into the case that sets none.
    node_ = XMLParse::XMLNodeNew(u"input");
    if (c.ratio) Set(u"letter-box-ar", c.ratio);
    CComPtr<IUnknown> in = Input(c.width, c.height), out;
    ASSERT_EQ(c.result, LetterBoxFrame(in, &out, node_.Peek(), Props(1920, 1080))) << c.label;
    if (c.result != S_OK) {
      EXPECT_EQ(nullptr, out.p) << c.label;
      continue;
    }
    const Boxed b(out);
    EXPECT_EQ(c.outWidth, b.av.vidProps.nWidth) << c.label;
    EXPECT_EQ(c.outHeight, b.av.vidProps.nHeight) << c.label;
    // The input's first and last pixels land at (x, y) and (x + W - 1, y + H - 1); black around.
    EXPECT_EQ(180, b.Pixel(c.x, c.y)[1]) << c.label;
    // Starts one pixel early to stay on an even column; [3] is then the last pixel's luma.
    EXPECT_EQ(180, b.Pixel(c.x + c.width - 2, c.y + c.height - 1)[3]) << c.label;
    if (c.x > 0) {
      EXPECT_EQ(16, b.Pixel(c.x - 2, c.y)[1]) << c.label;
    }
    if (c.y > 0) {
      EXPECT_EQ(16, b.Pixel(c.x, c.y - 1)[1]) << c.label;
    }
  }
  EXPECT_EQ(E_INVALIDARG, LetterBoxFrame(nullptr, nullptr, node_.Peek(), Props(1920, 1080)));
  CComPtr<IUnknown> in = Input(64, 64), out;
  EXPECT_EQ(E_INVALIDARG, LetterBoxFrame(in, &out, nullptr, Props(1920, 1080)));
}

TEST_F(LetterBox, FillsTheBackgroundColourAndCarriesTheAudioOnce) {
  Set(u"letter-box-ar", u"16:9");
  Set(u"letter-box-bg", u"Red");
  std::vector<short> audio;
  CComPtr<IUnknown> in = Input(1440, 1080, &audio), out;
  ASSERT_EQ(S_OK, LetterBoxFrame(in, &out, node_.Peek(), Props(1920, 1080)));
  const Boxed b(out);
  // Red in studio-range YUV (either matrix): luma 63 to 82, V well above the centre, U below it.
  const BYTE* px = b.Pixel(0, 500);
  EXPECT_GE(px[1], 60);
  EXPECT_LE(px[1], 85);
  EXPECT_GT(px[2], 200);
  EXPECT_LT(px[0], 128);
  ASSERT_EQ(1920, b.samples);
  ASSERT_NE(nullptr, b.audio);
  // Compares all 3840 shorts; together with the count of 1920 this rules out audio that is
  // repeated, mixed twice or cut.
  EXPECT_EQ(0, std::memcmp(b.audio, audio.data(), audio.size() * sizeof(short)));
}

}  // namespace
