// The box blur: every byte against the window average that the test computes with its own
// summed-area table (edges repeated), for odd and even windows and anchors on ARGB32 and UYVY,
// windows larger than the picture, and the formats it refuses.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "ImgTransform/Blur.h"
#include "support/Support.h"

namespace {

constexpr DWORD Code(eQvCC c) { return static_cast<DWORD>(c); }

// The expected output: unit (x, y), byte c of a picture of `units` x `rows` 4-byte units is the
// floor of the mean over the window [x - ax, x - ax + w) x [y - ay, y - ay + h), coordinates
// clamped to the picture.
std::vector<uint8_t> BoxAverage(const std::vector<uint8_t>& src, int units, int rows, int w, int h, int ax, int ay) {
  // Repeated edges: pad the picture by the window on every side, then a summed-area table.
  const int pw = units + 2 * w, ph = rows + 2 * h;
  std::vector<uint64_t> table(size_t(pw + 1) * (ph + 1) * 4, 0);
  const auto at = [&](int x, int y, int c) -> uint64_t& { return table[(size_t(y) * (pw + 1) + x) * 4 + c]; };
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x)
      for (int c = 0; c < 4; ++c) {
        const int sx = std::clamp(x - w, 0, units - 1), sy = std::clamp(y - h, 0, rows - 1);
        at(x + 1, y + 1, c) = src[(size_t(sy) * units + sx) * 4 + c] + at(x, y + 1, c) + at(x + 1, y, c) - at(x, y, c);
      }
  std::vector<uint8_t> out(src.size());
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < units; ++x)
      for (int c = 0; c < 4; ++c) {
        const int x0 = x - ax + w, y0 = y - ay + h, x1 = x0 + w, y1 = y0 + h;
        const uint64_t sum = at(x1, y1, c) - at(x0, y1, c) - at(x1, y0, c) + at(x0, y0, c);
        out[(size_t(y) * units + x) * 4 + c] = static_cast<uint8_t>(sum / (uint64_t(w) * h));
      }
  return out;
}

std::vector<uint8_t> Noise(size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> out(bytes);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

TEST(CGBlur, EqualsTheBoxAverage) {
  struct Case {
    const char* name;
    DWORD fcc;
    LONG width, height;  // pixels
    INT ww, wh;          // the window asked for, in pixels
    bool anchored;
    POINT anchor;        // in pixels
    int units, w, h, ax, ay;  // what the test expects the blur to use, in units
  };
  const Case cases[] = {
      {"odd window, centred", Code(eQvCC_ARGB32), 23, 17, 5, 3, false, {}, 23, 5, 3, 2, 1},
      {"even window, centred", Code(eQvCC_ARGB32), 23, 17, 4, 6, false, {}, 23, 4, 6, 2, 3},
      {"anchor at the top left", Code(eQvCC_RGB32), 23, 17, 5, 5, true, {0, 0}, 23, 5, 5, 1, 1},
      {"anchor at the bottom right", Code(eQvCC_ARGB32), 23, 17, 6, 4, true, {5, 3}, 23, 6, 4, 5, 3},
      {"anchor past the window", Code(eQvCC_ARGB32), 23, 17, 3, 3, true, {9, -4}, 23, 3, 3, 2, 1},
      {"window wider than the picture", Code(eQvCC_ARGB32), 7, 5, 40, 30, false, {}, 7, 7, 5, 3, 2},
      {"window of one", Code(eQvCC_ARGB32), 9, 9, 1, 1, false, {}, 9, 2, 2, 1, 1},
      {"a large window", Code(eQvCC_ARGB32), 300, 200, 240, 150, false, {}, 300, 240, 150, 120, 75},
      {"UYVY, the width halved", Code(eQvCC_UYVY), 30, 11, 6, 5, false, {}, 15, 3, 5, 1, 2},
      {"YUY2 with an anchor", Code(eQvCC_YUY2), 30, 11, 8, 4, true, {6, 0}, 15, 4, 4, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t bytes = size_t(c.units) * c.height * 4;
    const std::vector<uint8_t> src = Noise(bytes, static_cast<unsigned>(c.width * 31 + c.ww));
    std::vector<uint8_t> dst(bytes, 0xEE);
    const PIC_PROPS props{c.fcc, c.width, c.fcc == Code(eQvCC_ARGB32) || c.fcc == Code(eQvCC_RGB32) ? -c.height : c.height,
                          c.width};
    CBlur blur;
    ASSERT_EQ(S_OK, blur.Blur(src.data(), dst.data(), &props, &props, c.ww, c.wh, c.anchored ? &c.anchor : nullptr));
    const std::vector<uint8_t> expected = BoxAverage(src, c.units, c.height, c.w, c.h, c.ax, c.ay);
    size_t wrong = 0;
    for (size_t i = 0; i < bytes && wrong < 5; ++i)
      if (dst[i] != expected[i]) {
        ++wrong;
        ADD_FAILURE() << "byte " << i << " (unit " << i / 4 % c.units << ", row " << i / 4 / c.units << "): " << int(dst[i])
                      << ", the average " << int(expected[i]);
      }
  }
}

// A picture stored bottom-up blurs as displayed into a top-down one: rows keep their places.
TEST(CGBlur, RowOrderAsDisplayed) {
  const LONG w = 12, h = 9;
  std::vector<uint8_t> topDown = Noise(size_t(w) * h * 4, 7), bottomUp(topDown.size());
  for (LONG y = 0; y < h; ++y)
    std::copy_n(topDown.begin() + y * w * 4, w * 4, bottomUp.begin() + (h - 1 - y) * w * 4);
  const PIC_PROPS down{Code(eQvCC_ARGB32), w, -h, w}, up{Code(eQvCC_ARGB32), w, h, w};
  std::vector<uint8_t> a(topDown.size()), b(topDown.size());
  CBlur blur;
  ASSERT_EQ(S_OK, blur.Blur(topDown.data(), a.data(), &down, &down, 3, 5));
  ASSERT_EQ(S_OK, blur.Blur(bottomUp.data(), b.data(), &up, &down, 3, 5));
  EXPECT_EQ(a, b);
}

TEST(CGBlur, RefusedFormatsLeaveTheTarget) {
  std::vector<uint8_t> src(16 * 4 * 4, 100), dst(src.size(), 0x5A);
  const PIC_PROPS rgb24{Code(eQvCC_RGB24), 16, 4, 16}, argb{Code(eQvCC_ARGB32), 16, -4, 16};
  const PIC_PROPS nv12{Code(eQvCC_NV12), 16, 4, 16};
  CBlur blur;
  EXPECT_EQ(E_NOTIMPL, blur.Blur(src.data(), dst.data(), &rgb24, &rgb24, 3, 3));
  EXPECT_EQ(E_NOTIMPL, blur.Blur(src.data(), dst.data(), &nv12, &nv12, 3, 3));
  EXPECT_EQ(E_INVALIDARG, blur.Blur(src.data(), dst.data(), &argb, &rgb24, 3, 3));
  EXPECT_EQ(E_INVALIDARG, blur.Blur(src.data(), dst.data(), nullptr, &argb, 3, 3));
  EXPECT_EQ(S_FALSE, blur.Blur(nullptr, dst.data(), &argb, &argb, 3, 3));
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == 0x5A; }));
  EXPECT_EQ(1024u * 2, CBlur::WorkSize(PIC_PROPS{Code(eQvCC_ARGB32), 10, -4, 16}));
}

}  // namespace
