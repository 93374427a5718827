// The image layer's primitives of the mixing rules: scaled vector multiply and add, the four-channel
// scaled multiply, the masked copy, composition with constant alphas and "over", the 16-bit mirror.
#include <ipp.h>

#include <cstdint>
#include <vector>

#include "support/Support.h"

namespace {

// The last argument is a scale factor: the exact result is divided by 2 to that power, rounded
// with ties going to the even number, and only then clamped to the pixel or sample type.
TEST(IppSignal, ScaledMultiplyAndAddRoundHalfToEvenAndSaturate) {
  const std::vector<Ipp8u> in = {0, 1, 3, 128, 255};
  std::vector<Ipp8u> out(5);
  ASSERT_EQ(ippStsNoErr, ippsMulC_8u_Sfs(in.data(), 128, out.data(), 5, 8));
  // x * 128 / 256: 0.5 -> 0, 1.5 -> 2, 64, 127.5 -> 128.
  EXPECT_EQ((std::vector<Ipp8u>{0, 0, 2, 64, 128}), out);
  // With scale 0 nothing is divided, so 128 * 2 = 256 and 255 * 2 = 510 both clamp to 255.
  ASSERT_EQ(ippStsNoErr, ippsMulC_8u_Sfs(in.data(), 2, out.data(), 5, 0));
  EXPECT_EQ((std::vector<Ipp8u>{0, 2, 6, 255, 255}), out);

  const std::vector<Ipp16u> add = {128, 384, 65535, 100};
  std::vector<Ipp16u> acc = {0, 0, 65535, 156};
  // acc is both an addend and the destination. The sum has to be held in more than 16 bits until
  // it is scaled: clamping 131070 to 65535 first would give 256 in the third element, not 512.
  ASSERT_EQ(ippStsNoErr, ippsAdd_16u_ISfs(add.data(), acc.data(), 4, 8));
  // 0.5 -> 0, 1.5 -> 2, 131070 / 256 = 511.99 -> 512, 256 / 256 = 1.
  EXPECT_EQ((std::vector<Ipp16u>{0, 2, 512, 1}), acc);
  std::vector<Ipp16u> sat = {65000};
  ippsAdd_16u_ISfs(add.data() + 2, sat.data(), 1, 0);
  EXPECT_EQ(65535, sat[0]);

  EXPECT_EQ(ippStsNullPtrErr, ippsMulC_8u_Sfs(nullptr, 1, out.data(), 1, 0));
  EXPECT_EQ(ippStsSizeErr, ippsAdd_16u_ISfs(add.data(), acc.data(), 0, 0));
}

TEST(IppPlane, FourChannelMultiplyAndMaskedCopy) {
  const std::vector<Ipp8u> px = {200, 100, 50, 255, 10, 20, 30, 40};
  const Ipp8u half[4] = {128, 128, 128, 128};
  std::vector<Ipp8u> out(8);
  // The fourth channel is scaled like the other three, so an alpha of 255 comes out as 128 here.
  ASSERT_EQ(ippStsNoErr, ippiMulC_8u_C4RSfs(px.data(), 8, half, out.data(), 8, {2, 1}, 8));
  EXPECT_EQ((std::vector<Ipp8u>{100, 50, 25, 128, 5, 10, 15, 20}), out);  // 127.5 -> 128

  // A 2 x 2 picture: only the pixels under a non-zero mask byte are copied.
  const std::vector<Ipp8u> src(16, 9);
  std::vector<Ipp8u> dst(16, 0);
  // One mask byte stands for a whole 4-byte pixel, hence the mask step of 2 beside picture steps
  // of 8. 1 and 255 select equally; the value is no blend weight.
  const std::vector<Ipp8u> mask = {0, 1, 255, 0};
  ASSERT_EQ(ippStsNoErr, ippiCopy_8u_C4MR(src.data(), 8, dst.data(), 8, {2, 2}, mask.data(), 2));
  EXPECT_EQ((std::vector<Ipp8u>{0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 0}), dst);
  EXPECT_EQ(ippStsNullPtrErr, ippiCopy_8u_C4MR(src.data(), 8, dst.data(), 8, {2, 2}, nullptr, 2));
}

TEST(IppPlane, ConstantAlphaAndStraightOverComposition) {
  const std::vector<Ipp8u> a = {255, 0, 100, 255};
  const std::vector<Ipp8u> b = {0, 255, 200, 255};
  std::vector<Ipp8u> out(4);
  // Plus with complementary alphas is the cross-fade: 100 * 0.6 + 200 * 0.4 = 140.
  ASSERT_EQ(ippStsNoErr, ippiAlphaCompC_8u_C4R(a.data(), 4, 153, b.data(), 4, 102, out.data(), 4, {1, 1}, ippAlphaPlus));
  // The alphas add up to 255, so a channel that is 255 in both pictures stays 255: 153 + 102.
  EXPECT_EQ((std::vector<Ipp8u>{153, 102, 140, 255}), out);
  // Plus saturates.
  ippiAlphaCompC_8u_C4R(a.data(), 4, 255, b.data(), 4, 255, out.data(), 4, {1, 1}, ippAlphaPlus);
  EXPECT_EQ((std::vector<Ipp8u>{255, 255, 255, 255}), out);
  EXPECT_EQ(ippStsBadArgErr, ippiAlphaCompC_8u_C4R(a.data(), 4, 1, b.data(), 4, 1, out.data(), 4, {1, 1}, ippAlphaOverPremul));

  // Straight "over": a half-transparent upper pixel on an opaque lower one.
  const std::vector<Ipp8u> top = {200, 0, 0, 128}, bottom = {0, 200, 100, 255};
  // Here the colours are not premultiplied, so the top is weighted too: 200 * 128 / 255 = 100.4,
  // 200 * 127 / 255 = 99.6 and 100 * 127 / 255 = 49.8.
  ASSERT_EQ(ippStsNoErr, ippiAlphaComp_8u_AC4R(top.data(), 4, bottom.data(), 4, out.data(), 4, {1, 1}, ippAlphaOver));
  EXPECT_EQ((std::vector<Ipp8u>{100, 100, 50, 255}), out);
}

TEST(IppPlane, SixteenBitMirrorKeepsEachWord) {
  std::vector<Ipp16u> m = {0x0102, 0x0304, 0x0506, 0x0708, 0x090A, 0x0B0C};  // 3 x 2
  // The step is in bytes, 3 words * 2 = 6. Whole words trade places, so 0x0102 must not turn into
  // 0x0201.
  ASSERT_EQ(ippStsNoErr, ippiMirror_16u_C1IR(m.data(), 6, {3, 2}, ippAxsVertical));
  EXPECT_EQ((std::vector<Ipp16u>{0x0506, 0x0304, 0x0102, 0x0B0C, 0x090A, 0x0708}), m);
  // This runs on the already mirrored picture, so the two flips together reverse the order of all
  // six words.
  ASSERT_EQ(ippStsNoErr, ippiMirror_16u_C1IR(m.data(), 6, {3, 2}, ippAxsHorizontal));
  EXPECT_EQ((std::vector<Ipp16u>{0x0B0C, 0x090A, 0x0708, 0x0506, 0x0304, 0x0102}), m);
}

}  // namespace
