// Text printed on frames: the text's box lands where the rectangle and the alignment say, in the
// grid, relative and pixel units, and no pixel outside the box changes, in packed, planar and RGB
// pictures; a missing face is replaced by a monospace one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "RuntimeTest.h"

namespace {

using namespace corvane::test;

// A frame whose every byte holds a mid-grey level, so that a black box changes each of its pixels.
CComPtr<IQvFrame> GreyFrame(eQvCC fcc, LONG width, LONG height) {
  CComPtr<IQvFrame> frame = MakeFrame(AVProps(fcc, width, height));
  if (!frame) return frame;
  const QV_FRAME_INFO info = Info(frame);
  std::fill(Ptr(info.lpVideo), Ptr(info.lpVideo) + info.cbVideo, BYTE{128});
  return frame;
}

std::vector<BYTE> Bytes(IQvFrame* frame) {
  const QV_FRAME_INFO info = Info(frame);
  return std::vector<BYTE>(Ptr(info.lpVideo), Ptr(info.lpVideo) + info.cbVideo);
}

// The pixels whose bytes changed, as a mask of width x height: a luma byte marks its pixel, a
// chroma byte all the pixels it stands for.
struct Changes {
  LONG width = 0, height = 0;
  std::vector<bool> at;
  Changes(IQvFrame* frame, const std::vector<BYTE>& before) {
    VX_AV_PROPS props{};
    frame->QvAVPropsGet(&props, nullptr);
    width = props.vidProps.nWidth, height = std::abs(props.vidProps.nHeight);
    at.assign(static_cast<size_t>(width) * height, false);
    QV_VID_PTR planes{};
    frame->QvVideoGetBytesEx(&planes);
    const QV_FRAME_INFO info = Info(frame);
    const BYTE* base = Ptr(info.lpVideo);
    const auto changed = [&](const BYTE* p) { return *p != before[p - base]; };
    const auto mark = [&](LONG x0, LONG y0, LONG w, LONG h) {
      for (LONG y = y0; y < std::min(y0 + h, height); ++y)
        for (LONG x = x0; x < std::min(x0 + w, width); ++x) at[static_cast<size_t>(y) * width + x] = true;
    };
    const eQvCC fcc = props.vidProps.fccType;
    for (int p = 0; p < (fcc == eQvCC_I420 ? 3 : 1); ++p) {
      const int sub = p == 0 ? 1 : 2;  // 4:2:0 chroma stands for 2 x 2 pixels
      for (LONG y = 0; y < height / sub; ++y) {
        const BYTE* row = Ptr(planes.lpVideoPlanes[p]) + static_cast<ptrdiff_t>(y) * planes.cbVideoRowBytes[p];
        for (LONG b = 0; b < std::abs(planes.cbVideoRowBytes[p]); ++b) {
          if (!changed(row + b)) continue;
          if (fcc == eQvCC_UYVY) (b & 1) ? mark(b / 2, y, 1, 1) : mark(b / 4 * 2, y, 2, 1);
          else if (fcc == eQvCC_RGB32) mark(b / 4, y, 1, 1);
          else mark(b * sub, y * sub, sub, sub);
        }
      }
    }
  }
  bool At(LONG x, LONG y) const { return at[static_cast<size_t>(y) * width + x]; }
  RECT Box() const {
    RECT r{width, height, 0, 0};
    for (LONG y = 0; y < height; ++y)
      for (LONG x = 0; x < width; ++x)
        if (At(x, y)) r = {std::min(r.left, x), std::min(r.top, y), std::max(r.right, x + 1), std::max(r.bottom, y + 1)};
    return r;
  }
  // Every pixel of the rectangle's margin changed (a filled box: its edges hold no letters, which
  // may happen to leave a pixel at its old value).
  bool Filled(RECT r) const {
    for (LONG y = r.top; y < r.bottom; ++y)
      for (LONG x = r.left; x < r.right; ++x) {
        const bool edge = y < r.top + 2 || y >= r.bottom - 2 || x < r.left + 2 || x >= r.right - 2;
        if (edge && !At(x, y)) return false;
      }
    return true;
  }
};

HRESULT Print(IQvFrame* frame, const char16_t* text, double size, const QV_RECT* rect, eQvTextFlags flags,
              const char16_t* params) {
  return frame->QvPrint(CComBSTR(text), size, const_cast<QV_RECT*>(rect), flags, CComBSTR(params));
}

std::string Text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// The pixels that printing changes on a new grey frame.
Changes Printed(eQvCC fcc, LONG width, LONG height, const char16_t* text, double size, const QV_RECT* rect,
                eQvTextFlags flags, const char16_t* params) {
  CComPtr<IQvFrame> frame = GreyFrame(fcc, width, height);
  const std::vector<BYTE> before = Bytes(frame);
  EXPECT_HR(S_OK, Print(frame, text, size, rect, flags, params));
  return Changes(frame, before);
}

TEST(FramePrint, TheTextBoxLandsWhereAskedAndNothingOutsideChanges) {
  struct Case {
    const char* name;
    eQvCC fcc;
    LONG width, height;
    QV_RECT rect;
    eQvTextFlags flags;
    double size;
    double left, top;  // where the box starts (pixels)
  } cases[] = {
      // The plug-in pass's timecode: one grid row from the top-left corner.
      {"timecode", eQvCC_UYVY, 1920, 1080, {1.0, 1.0, 0, 0, eQvRT_Fixed20}, eQvTF_TopLeft, 1.0, 54, 54},
      {"relative", eQvCC_UYVY, 1920, 1080, {0.25, 0.5, 0.5, 0.2, eQvRT_Relative}, eQvTF_TopLeft, 1.0, 480, 540},
      {"pixels", eQvCC_RGB32, 640, 360, {101, 33, 0, 0, eQvRT_Absolute}, eQvTF_TopLeft, 2.0, 100, 32},
      {"planar", eQvCC_I420, 720, 576, {1.0, 2.0, 0, 0, eQvRT_Fixed20}, eQvTF_TopLeft, 1.0, 28, 58},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Changes changes =
        Printed(c.fcc, c.width, c.height, u"10:00:00:00", c.size, &c.rect, c.flags, u"bg-color=black(100)");
    const RECT box = changes.Box();
    EXPECT_EQ(box.left, c.left);
    EXPECT_EQ(box.top, c.top);
    // About one grid row a unit of size high, eleven characters wide.
    const double row = c.height / 20.0 * c.size;
    EXPECT_GT(box.bottom - box.top, 0.8 * row);
    EXPECT_LT(box.bottom - box.top, 1.6 * row);
    EXPECT_GT(box.right - box.left, 3 * row);
    EXPECT_LT(box.right - box.left, 11 * row);
    // The changed pixels are exactly the box: all inside it changed, none outside it (Box bounds them).
    EXPECT_TRUE(changes.Filled(box));
  }
}

TEST(FramePrint, CentredTextAndARectangleThatClipsIt) {
  // Centred in the whole picture (the image generator's caption).
  RECT box = Printed(eQvCC_UYVY, 1920, 1080, u"Caption", 2.0, nullptr, eQvTF_Center,
                     u"face='Consolas' bg-color='black(128)'")
                 .Box();
  EXPECT_NEAR((box.left + box.right) / 2.0, 960, 2);
  EXPECT_NEAR((box.top + box.bottom) / 2.0, 540, 2);

  // A rectangle smaller than the text keeps the box inside it.
  const QV_RECT small{0, 0.2, 0.05, 0.02, eQvRT_Relative};  // 96 x 22 pixels at (0, 216)
  const Changes clipped = Printed(eQvCC_UYVY, 1920, 1080, u"Rendered time code: 00:00:00:00", 1.0, &small,
                                  eQvTF_TopLeft, u"bg-color=black");
  box = clipped.Box();
  EXPECT_EQ(Text(box), "0,216-96,238");
  EXPECT_TRUE(clipped.Filled(box));

  // Without a background only the letters change, all of them inside the rectangle.
  const QV_RECT half{0, 0.2, 0.5, 0.2, eQvRT_Relative};
  const Changes letters =
      Printed(eQvCC_UYVY, 1920, 1080, u"Captured time code: 01:02:03:04", 1.0, &half, eQvTF_TopLeft, u"");
  box = letters.Box();
  EXPECT_TRUE(box.left >= 0 && box.top >= 216 && box.right <= 960 && box.bottom <= 432) << Text(box);
  EXPECT_FALSE(letters.Filled(box));
}

TEST(FramePrint, AMissingFaceIsReplacedByAMonospaceOne) {
  // The box of a text is as wide as its advance: equal for "iiii" and "MMMM" in a fixed-width face.
  const auto width = [](const char16_t* text, const char16_t* params) {
    const QV_RECT at{10, 10, 0, 0, eQvRT_Absolute};
    const RECT box = Printed(eQvCC_RGB32, 640, 360, text, 2.0, &at, eQvTF_TopLeft, params).Box();
    return box.right - box.left;
  };
  const char16_t* missing = u"face='No Such Face Anywhere' bg-color=black";
  EXPECT_EQ(width(u"iiii", missing), width(u"MMMM", missing));
  // A face named in quotes with a blank in its name.
  const char16_t* proportional = u"face='DejaVu Sans' bg-color=black";
  EXPECT_LT(width(u"iiii", proportional), width(u"MMMM", proportional));
}

TEST(FramePrint, RefusalsAndNothingToPrint) {
  CComPtr<IQvFrame> frame = GreyFrame(eQvCC_UYVY, 64, 32);
  const std::vector<BYTE> before = Bytes(frame);
  EXPECT_HR(S_FALSE, Print(frame, u"", 1.0, nullptr, eQvTF_TopLeft, nullptr));
  EXPECT_HR(E_INVALIDARG, Print(frame, u"x", 0.0, nullptr, eQvTF_TopLeft, nullptr));
  const QV_RECT outside{100, 100, 0, 0, eQvRT_Absolute};
  EXPECT_HR(S_FALSE, Print(frame, u"x", 1.0, &outside, eQvTF_TopLeft, nullptr));
  EXPECT_EQ(Bytes(frame), before);
  // A picture format that is not drawn on.
  CComPtr<IQvFrame> v210 = MakeFrame(AVProps(eQvCC_v210, 64, 32));
  EXPECT_TRUE(FAILED(v210->QvPrint(CComBSTR(u"x"), 1.0, nullptr, eQvTF_TopLeft, nullptr)));
}

}  // namespace
