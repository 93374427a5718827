// The plane resize with its cached set-up, and the plane rotation.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DSTL/ippMerge.h"
#include "LogCapture.h"

namespace {

// Fills a picture with repeatable noise: the seed is fixed, so equal sizes give equal bytes and a
// shorter pattern is the beginning of a longer one. The top byte is used because the low bits of
// such a generator repeat after a few steps. The first state is 5 * 1664525 + 1013904223 =
// 1022226848, whose top byte is 60.
std::vector<Ipp8u> Pattern(int32_t w, int32_t h, int32_t ch) {
  std::vector<Ipp8u> px(static_cast<size_t>(w) * h * ch);
  uint32_t seed = 5;
  for (auto& v : px) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<Ipp8u>(seed >> 24);
  }
  return px;
}

// One call without a context: the result a correct set-up gives.
std::vector<Ipp8u> Fresh(const std::vector<Ipp8u>& src, IppiSize srcSize, IppiRect roi, IppiSize dstSize,
                         int32_t interpolation, int32_t ch) {
  std::vector<Ipp8u> out(static_cast<size_t>(dstSize.width) * std::abs(dstSize.height) * ch, 0);
  // The null context at the end makes the call independent of anything cached. EXPECT is used
  // because ASSERT cannot stand in a function that returns a value.
  EXPECT_EQ(ippStsNoErr, IppResizePlane8u(src.data(), srcSize, srcSize.width * ch, roi, out.data(), dstSize.width * ch,
                                          dstSize, 0, 0, interpolation, ch, nullptr));
  return out;
}

// Replaces the cached set-up with one for a 1x1 target, so that a call that reuses it
// instead of setting up again fails with the library's size error.
void Spoil(IppResizeContext& c) {
  ASSERT_NE(nullptr, c.pSpec);
  // The source size and interpolation are passed on unchanged and the context's own fields are not
  // touched. The context therefore still claims the old target while its spec is made for 1x1, and
  // only a call that trusts the cache runs into the mismatch.
  ASSERT_EQ(ippStsNoErr, IppResizeInit(IppiSize{c.nSrcWidth, c.nSrcHeight}, IppiSize{1, 1}, c.nInterpolation, c.pSpec,
                                       c.initBuffer.Data()));
}

// Each test gets its own context, freed in TearDown even when an ASSERT ends the test early.
struct ResizePlaneTest : testing::Test {
  IppResizeContext context;
  void SetUp() override { IppResizeContextInit(&context); }
  void TearDown() override { IppResizeContextFree(&context); }

  IppStatus Resize(const std::vector<Ipp8u>& src, IppiSize srcSize, IppiRect roi, std::vector<Ipp8u>& out,
                   IppiSize dstSize, int32_t interpolation, int32_t ch) {
    // Zeroing the output before each call keeps pixels of an earlier call from passing as the new
    // result. The height may be negative, so its magnitude gives the size.
    out.assign(static_cast<size_t>(dstSize.width) * std::abs(dstSize.height) * ch, 0);
    return IppResizePlane8u(src.data(), srcSize, srcSize.width * ch, roi, out.data(), dstSize.width * ch, dstSize, 0,
                            0, interpolation, ch, &context);
  }
};

TEST_F(ResizePlaneTest, SameGeometryReusesTheSetUp) {
  const auto src = Pattern(24, 16, 3);
  std::vector<Ipp8u> out;
  ASSERT_EQ(ippStsNoErr, Resize(src, {24, 16}, {0, 0, 24, 16}, out, {10, 7}, ippLinear, 3));
  EXPECT_EQ(Fresh(src, {24, 16}, {0, 0, 24, 16}, {10, 7}, ippLinear, 3), out);
  EXPECT_EQ(24, context.nSrcWidth);
  EXPECT_EQ(7, context.nDstHeight);
  EXPECT_EQ(3, context.nChannels);
  Ipp8u* const work = context.workBuffer.Data();
  ASSERT_NE(nullptr, work);
  Spoil(context);
  // The error is the proof of reuse: a 10x7 target does not fit the spoiled 1x1 spec, while a new
  // set-up would have succeeded.
  EXPECT_EQ(ippStsSizeErr, Resize(src, {24, 16}, {0, 0, 24, 16}, out, {10, 7}, ippLinear, 3));
  // The work buffer is still the same memory, so the second call did not allocate it again.
  EXPECT_EQ(work, context.workBuffer.Data());
}

// Each change of the key sets the library up again, and the result is that of a fresh set-up.
TEST_F(ResizePlaneTest, ChangeOfGeometryInterpolationOrChannelsSetsUpAgain) {
  struct Call {
    const char* what;
    IppiSize src;
    IppiRect roi;
    IppiSize dst;
    int32_t interpolation, ch;
  };
  // Rows build on the one before, and nearly all change a single part of the key. "source height
  // by region" keeps the 20x16 picture and changes only the region, so the key must hold the
  // region's size. "super" also changes the target to 8x5, because super sampling can only shrink.
  const Call calls[] = {
      {"first", {24, 16}, {0, 0, 24, 16}, {10, 7}, ippCubic, 1},
      {"channels", {24, 16}, {0, 0, 24, 16}, {10, 7}, ippCubic, 4},
      {"channels again", {24, 16}, {0, 0, 24, 16}, {10, 7}, ippCubic, 3},
      {"source width", {20, 16}, {0, 0, 20, 16}, {10, 7}, ippCubic, 3},
      {"source height by region", {20, 16}, {0, 2, 20, 9}, {10, 7}, ippCubic, 3},
      {"target width", {20, 16}, {0, 2, 20, 9}, {31, 7}, ippCubic, 3},
      {"target height sign", {20, 16}, {0, 2, 20, 9}, {31, -7}, ippCubic, 3},
      {"interpolation", {20, 16}, {0, 2, 20, 9}, {31, -7}, ippLanczos, 3},
      {"super", {20, 16}, {0, 2, 20, 9}, {8, 5}, ippSuper, 3},
      {"nearest", {20, 16}, {0, 2, 20, 9}, {8, 5}, ippNearest, 3},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.what);
    const auto src = Pattern(c.src.width, c.src.height, c.ch);
    std::vector<Ipp8u> out;
    // Skipped for the first call, which has no set-up yet. From then on a wrongly reused set-up
    // returns an error instead of a picture.
    if (context.pSpec) Spoil(context);
    ASSERT_EQ(ippStsNoErr, Resize(src, c.src, c.roi, out, c.dst, c.interpolation, c.ch));
    EXPECT_EQ(Fresh(src, c.src, c.roi, c.dst, c.interpolation, c.ch), out);
    EXPECT_EQ(c.ch, context.nChannels);
    EXPECT_EQ(c.dst.height, context.nDstHeight);  // kept as given
    EXPECT_EQ(c.interpolation, context.nInterpolation);
  }
}

// The region is cut to the source: a region larger than the source resizes the whole source, and
// one that starts inside but reaches past the edge resizes only the part inside.
TEST_F(ResizePlaneTest, RegionIsCutToTheSource) {
  const auto src = Pattern(20, 12, 4);
  std::vector<Ipp8u> out;
  ASSERT_EQ(ippStsNoErr, Resize(src, {20, 12}, {0, 0, 40, 30}, out, {9, 5}, ippLinear, 4));
  EXPECT_EQ(20, context.nSrcWidth);
  EXPECT_EQ(12, context.nSrcHeight);
  EXPECT_EQ(Fresh(src, {20, 12}, {0, 0, 20, 12}, {9, 5}, ippLinear, 4), out);

  // The region starts at (6, 4), so 20 - 6 = 14 columns and 12 - 4 = 8 rows are left inside the
  // source.
  ASSERT_EQ(ippStsNoErr, Resize(src, {20, 12}, {6, 4, 20, 12}, out, {9, 5}, ippLinear, 4));
  EXPECT_EQ(14, context.nSrcWidth);
  EXPECT_EQ(8, context.nSrcHeight);
  EXPECT_EQ(Fresh(src, {20, 12}, {6, 4, 14, 8}, {9, 5}, ippLinear, 4), out);

  // The same part, resized from a copy of just that part.
  std::vector<Ipp8u> part;
  // Copies columns 6 to 19 of rows 4 to 11, at four bytes a pixel. Row 4 runs from byte 344 to
  // byte 400, which is 14 pixels. An equal result shows that the resize takes no pixels from
  // outside the region, even though the source has some there.
  for (int32_t y = 4; y < 12; ++y) part.insert(part.end(), src.begin() + (y * 20 + 6) * 4, src.begin() + (y * 20 + 20) * 4);
  EXPECT_EQ(Fresh(part, {14, 8}, {0, 0, 14, 8}, {9, 5}, ippLinear, 4), out);

  // A region that starts at the right edge has nothing left after the cut, and a negative start is
  // refused instead of being moved to 0.
  EXPECT_EQ(ippStsSizeErr, Resize(src, {20, 12}, {20, 0, 4, 4}, out, {9, 5}, ippLinear, 4));
  EXPECT_EQ(ippStsSizeErr, Resize(src, {20, 12}, {-1, 0, 4, 4}, out, {9, 5}, ippLinear, 4));
}

// The result equals that of height 5, so the sign does not flip the picture. The context keeps -5
// all the same, which is why a change of sign alone counts as a new geometry.
TEST_F(ResizePlaneTest, NegativeTargetHeightIsSetUpWithItsMagnitude) {
  const auto src = Pattern(16, 16, 1);
  std::vector<Ipp8u> up, down;
  ASSERT_EQ(ippStsNoErr, Resize(src, {16, 16}, {0, 0, 16, 16}, down, {6, -5}, ippLanczos, 1));
  EXPECT_EQ(-5, context.nDstHeight);
  EXPECT_EQ(Fresh(src, {16, 16}, {0, 0, 16, 16}, {6, 5}, ippLanczos, 1), down);
}

TEST_F(ResizePlaneTest, CubicVariantsAndUnknownInterpolation) {
  const auto src = Pattern(12, 10, 3);
  const auto cubic = Fresh(src, {12, 10}, {0, 0, 12, 10}, {17, 13}, ippCubic, 3);
  // Has to exist before the calls, since the counts below include every line logged from here on.
  corvane::test::LogCapture capture;
  // The cubic variants are reported as codes outside the five before they are resized as cubic.
  for (int32_t variant : {4, 5, 7}) {
    SCOPED_TRACE(variant);
    std::vector<Ipp8u> out;
    ASSERT_EQ(ippStsNoErr, Resize(src, {12, 10}, {0, 0, 12, 10}, out, {17, 13}, variant, 3));
    EXPECT_EQ(cubic, out);
    // The key holds the mapped code and not the variant that was passed in.
    EXPECT_EQ(ippCubic, context.nInterpolation);
  }
  std::vector<Ipp8u> plain;
  ASSERT_EQ(ippStsNoErr, Resize(src, {12, 10}, {0, 0, 12, 10}, plain, {17, 13}, ippCubic, 3));
  // One line for each of the three variants; the plain cubic call adds none.
  EXPECT_EQ(3u, capture.Lines().size());  // cubic itself is not reported

  std::vector<Ipp8u> out;
  EXPECT_EQ(ippStsInterpolationErr, Resize(src, {12, 10}, {0, 0, 12, 10}, out, {17, 13}, 3, 3));
  // A refused code leaves no spec and a cleared key, so the next call cannot take the context for
  // a valid one.
  EXPECT_EQ(nullptr, context.pSpec);
  EXPECT_EQ(0, context.nInterpolation);
  const auto lines = capture.Lines();
  ASSERT_EQ(4u, lines.size());
  for (const auto& line : lines) {
    // The text is checked in two pieces because the source line number between them is not
    // compared.
    EXPECT_EQ(0u, line.text.find(u"###Err###\nInclude\\DSTL\\ippMerge("));
    EXPECT_NE(std::u16string::npos,
              line.text.find(u"): ASSERT( \"interpolation == ippNearest || interpolation == ippLinear || "
                             u"interpolation == ippCubic || interpolation == ippLanczos || interpolation == "
                             u"ippSuper\" )"));
  }

  // The two halves of the set-up answer -14 for a code outside the five.
  int32_t specSize = 0, initSize = 0;
  ASSERT_EQ(ippStsNoErr, ippiResizeGetSize_8u({12, 10}, {17, 13}, ippLinear, 0, &specSize, &initSize));
  std::vector<Ipp8u> spec(specSize);
  auto* pSpec = reinterpret_cast<IppiResizeSpec_32f*>(spec.data());
  EXPECT_EQ(-14, IppResizeInit({12, 10}, {17, 13}, 3, pSpec, nullptr));
  ASSERT_EQ(ippStsNoErr, IppResizeInit({12, 10}, {17, 13}, ippLinear, pSpec, nullptr));
  int32_t workSize = 0;
  ASSERT_EQ(ippStsNoErr, ippiResizeGetBufferSize_8u(pSpec, {17, 13}, 3, &workSize));
  std::vector<Ipp8u> work(workSize), dst(17 * 13 * 3);
  // The steps are 12 * 3 = 36 and 17 * 3 = 51 bytes. The spec and buffers are valid for linear, so
  // the code 9 is the only thing wrong, as the same call with ippLinear shows below.
  EXPECT_EQ(-14, IppResizeRun(src.data(), 36, dst.data(), 51, {17, 13}, 9, 3, pSpec, work.data()));
  // Four lines from the plane calls and one from IppResizeRun; the failed IppResizeInit above logs
  // nothing.
  EXPECT_EQ(5u, capture.Lines().size());  // IppResizeRun reports the code it does not know
  EXPECT_EQ(ippStsNoErr, IppResizeRun(src.data(), 36, dst.data(), 51, {17, 13}, ippLinear, 3, pSpec, work.data()));
  EXPECT_EQ(cubic.size(), dst.size());
}

TEST_F(ResizePlaneTest, ResetKeepsBuffersAndFreeReleasesThem) {
  const auto src = Pattern(30, 20, 4);
  std::vector<Ipp8u> out;
  ASSERT_EQ(ippStsNoErr, Resize(src, {30, 20}, {0, 0, 30, 20}, out, {40, 25}, ippLanczos, 4));
  ASSERT_GT(context.initBuffer.Capacity(), 0u);
  ASSERT_GT(context.workBuffer.Capacity(), 0u);
  // Reset drops the spec and the key but keeps the memory, so the next call must set up again and
  // can do so in the buffers it already has.
  IppResizeContextReset(&context);
  EXPECT_EQ(nullptr, context.pSpec);
  EXPECT_EQ(0, context.nSrcWidth);
  EXPECT_GT(context.workBuffer.Capacity(), 0u);
  EXPECT_GT(context.initBuffer.Capacity(), 0u);
  ASSERT_EQ(ippStsNoErr, Resize(src, {30, 20}, {0, 0, 30, 20}, out, {40, 25}, ippLanczos, 4));
  EXPECT_EQ(Fresh(src, {30, 20}, {0, 0, 30, 20}, {40, 25}, ippLanczos, 4), out);
  // TearDown frees the same context once more, so a second free must be harmless.
  IppResizeContextFree(&context);
  EXPECT_EQ(nullptr, context.pSpec);
  EXPECT_EQ(0u, context.workBuffer.Capacity());
  EXPECT_EQ(0u, context.initBuffer.Capacity());
  EXPECT_EQ(0, context.nChannels);
}

TEST_F(ResizePlaneTest, ChannelWrappersFixTheCount) {
  const auto src = Pattern(8, 6, 4);
  // One four-channel pattern of 192 bytes serves all three counts; with one channel only its first
  // 48 bytes are read, with three the first 144.
  for (int32_t ch : {1, 3, 4}) {
    SCOPED_TRACE(ch);
    std::vector<Ipp8u> out(5 * 4 * ch);
    const auto wrapper = ch == 1 ? IppResizePlane8uC1 : ch == 3 ? IppResizePlane8uC3 : IppResizePlane8uC4;
    ASSERT_EQ(ippStsNoErr, wrapper(src.data(), {8, 6}, 8 * ch, {0, 0, 8, 6}, out.data(), 5 * ch, {5, 4}, 0, 0,
                                   ippSuper, &context));
    EXPECT_EQ(ch, context.nChannels);
    EXPECT_EQ(Fresh(std::vector<Ipp8u>(src.begin(), src.begin() + 8 * 6 * ch), {8, 6}, {0, 0, 8, 6}, {5, 4}, ippSuper, ch), out);
  }
}

// A right turn of a picture into its target (x' = y, y' = -x + shift), by every channel form.
TEST(RotatePlane, QuarterTurnsAndRegion) {
  constexpr int32_t W = 6, H = 4;
  for (int32_t ch : {1, 3, 4}) {
    SCOPED_TRACE(ch);
    const auto src = Pattern(W, H, ch);
    // The fill value makes a pixel that was never written stand out from one that was rotated.
    std::vector<Ipp8u> dst(H * W * ch, 0x55);  // H wide, W high
    IppStatus st;
    if (ch == 4)
      st = IppRotatePlane8uC4Nearest(src.data(), W * ch, {W, H}, {0, 0, W, H}, dst.data(), H * ch, {0, 0, H, W}, 90, 0, W - 1);
    else if (ch == 3)
      st = IppRotatePlane8uC3Nearest(src.data(), W * ch, {W, H}, {0, 0, W, H}, dst.data(), H * ch, {0, 0, H, W}, 90, 0, W - 1);
    else
      st = IppRotatePlane8uC1(src.data(), W * ch, {W, H}, {0, 0, W, H}, dst.data(), H * ch, {0, 0, H, W}, 90, 0, W - 1,
                              ippNearest);
    ASSERT_EQ(ippStsNoErr, st);
    // Reads the mapping backwards: x' = y gives the source row x, and y' = -x + 5 gives the source
    // column 5 - y. The target pixel (0, 0) thus comes from column 5 of row 0.
    for (int32_t y = 0; y < W; ++y)
      for (int32_t x = 0; x < H; ++x)
        for (int32_t k = 0; k < ch; ++k)
          ASSERT_EQ(src[((x * W) + (W - 1 - y)) * ch + k], dst[(y * H + x) * ch + k]) << x << "," << y;
  }
  // A left turn into a region of a larger target writes only the region.
  const auto src = Pattern(W, H, 1);
  constexpr int32_t TW = 9, TH = 10;
  std::vector<Ipp8u> dst(TW * TH, 0x55);
  ASSERT_EQ(ippStsNoErr, IppRotatePlane8u(src.data(), W, {W, H}, {0, 0, W, H}, dst.data(), TW, {2, 3, H, W}, -90, 2 + H - 1,
                                          3, ippLinear, 1));  // x' = -y + 5, y' = x + 3
  for (int32_t y = 0; y < TH; ++y)
    for (int32_t x = 0; x < TW; ++x) {
      // The region covers columns 2 to 5 and rows 3 to 8, with a margin on every side that must
      // keep the fill value.
      const bool inRegion = x >= 2 && x < 2 + H && y >= 3 && y < 3 + W;
      // Backwards again: the source row is 5 - x and the column y - 3, so the target pixel (2, 3)
      // takes row 3, column 0, which is src[18].
      const Ipp8u want = inRegion ? src[(2 + H - 1 - x) * W + (y - 3)] : 0x55;
      EXPECT_EQ(want, dst[y * TW + x]) << x << "," << y;
    }
}

TEST(RotatePlane, StatusCodes) {
  const auto src = Pattern(4, 4, 1);
  std::vector<Ipp8u> dst(16);
  for (int32_t interpolation : {0, 8, 16}) {
    SCOPED_TRACE(interpolation);
    EXPECT_EQ(-14, IppRotatePlane8uC1(src.data(), 4, {4, 4}, {0, 0, 4, 4}, dst.data(), 4, {0, 0, 4, 4}, 10, 0, 0,
                                      interpolation));
  }
  EXPECT_EQ(ippStsSizeErr,  // an empty source region has no bound
            IppRotatePlane8uC1(src.data(), 4, {4, 4}, {0, 0, 0, 4}, dst.data(), 4, {0, 0, 4, 4}, 10, 0, 0, ippCubic));
  // Needs the general function, since the wrappers leave no way to pass a channel count of 2.
  EXPECT_EQ(ippStsBadArgErr,
            IppRotatePlane8u(src.data(), 4, {4, 4}, {0, 0, 4, 4}, dst.data(), 4, {0, 0, 4, 4}, 10, 0, 0, ippLinear, 2));
  EXPECT_EQ(ippStsNullPtrErr,
            IppRotatePlane8uC1(nullptr, 4, {4, 4}, {0, 0, 4, 4}, dst.data(), 4, {0, 0, 4, 4}, 10, 0, 0, ippCubic));
  EXPECT_EQ(ippStsNoErr,
            IppRotatePlane8uC1(src.data(), 4, {4, 4}, {0, 0, 4, 4}, dst.data(), 4, {0, 0, 4, 4}, 0, 0, 0, ippCubic));
  // An angle of 0 without shifts must give an exact copy, even with cubic interpolation.
  EXPECT_EQ(src, dst);
}

}  // namespace
