// The generated picture of a movie without video, against values worked out by hand from the
// formula its header documents.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Flash/GeneratedPicture.h"
#include "Flash/GeneratedTone.h"

namespace {

using corvane::flash::GeneratedPictureAt;
using corvane::flash::GeneratedPictureDraw;

TEST(FlashGeneratedPicture, PixelsFollowTheFormula) {
  struct Case {
    int frame, x, y;
    uint8_t b, g, r, a;
  } cases[] = {
      // A = 128: colours roughly halve; (0 * 128 + 127) / 255 = 0.
      {0, 0, 0, 0, 0, 0, 128},
      // x 100, y 27: A = 128 + 127 = 255, straight colours kept; B = 100 ^ 27 = 127.
      {0, 100, 27, 127, 27, 100, 255},
      // frame 300: A = 128 + ((1 + 2 + 300) mod 128 = 47) = 175; R = 301 mod 256 = 45 -> (45 * 175 + 127) / 255 = 31;
      // G = 602 mod 256 = 90 -> 62; B = ((1 ^ 2) + 900) mod 256 = 135 -> 93.
      {300, 1, 2, 93, 62, 31, 175},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frame << " " << c.x << "," << c.y);
    const auto p = GeneratedPictureAt(c.frame, c.x, c.y);
    EXPECT_EQ(c.b, p.b);
    EXPECT_EQ(c.g, p.g);
    EXPECT_EQ(c.r, p.r);
    EXPECT_EQ(c.a, p.a);
  }
}

TEST(FlashGeneratedPicture, DrawFillsOnlyTheRectangle) {
  constexpr int w = 8, h = 6, stride = w * 4 + 4;
  std::vector<uint8_t> bits(stride * h, 0xEE);
  GeneratedPictureDraw(5, 2, 1, 6, 4, bits.data(), stride);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < stride / 4; ++x) {
      const uint8_t* px = bits.data() + y * stride + x * 4;
      const bool inside = x >= 2 && x < 6 && y >= 1 && y < 4;
      const auto p = GeneratedPictureAt(5, x, y);
      const std::vector<uint8_t> want = inside ? std::vector<uint8_t>{p.b, p.g, p.r, p.a}
                                               : std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0xEE};
      EXPECT_EQ(want, std::vector<uint8_t>(px, px + 4)) << x << "," << y;
    }
  }
}

}  // namespace

namespace {

TEST(FlashGeneratedTone, SamplesFollowTheFormulaOnEveryChannel) {
  using corvane::flash::GeneratedToneFill;
  // 1000 Hz at 48000: a period of 48 samples, a quarter of 12.
  struct Case {
    int64_t sample;
    int16_t value;
  } cases[] = {{0, 0}, {12, 8192}, {24, 0}, {36, -8192}, {4, 4096}, {48 * 1000000LL + 12, 8192}};
  for (const Case& c : cases) {
    int16_t out[3] = {1, 1, 1};
    GeneratedToneFill(1000, 48000, 3, c.sample, 1, out);
    for (int16_t v : out) EXPECT_EQ(c.value, v) << c.sample;
  }
  // A run starting mid-way equals the same samples of a run from the start.
  std::vector<int16_t> whole(2 * 300), part(2 * 100);
  GeneratedToneFill(440, 44100, 2, 0, 300, whole.data());
  GeneratedToneFill(440, 44100, 2, 200, 100, part.data());
  EXPECT_EQ(std::vector<int16_t>(whole.begin() + 400, whole.end()), part);
}

}  // namespace
