// One channel of 4-byte pixels copied out to a plane and back, with row steps wider than the rows.
#include <ipp.h>

#include <vector>

#include "support/Support.h"

namespace {

TEST(IppChannel, FourthByteToAPlaneAndBackLeavesTheOtherChannels) {
  // 3 x 2 pixels in rows of 16 bytes (4 bytes of padding), the plane in rows of 5 bytes.
  std::vector<Ipp8u> pixels(32, 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 4; ++c) pixels[y * 16 + x * 4 + c] = static_cast<Ipp8u>(y * 100 + x * 10 + c);
  std::vector<Ipp8u> plane(10, 0xEE);
  ASSERT_EQ(ippStsNoErr, ippiCopy_8u_C4C1R(pixels.data() + 3, 16, plane.data(), 5, {3, 2}));
  EXPECT_EQ((std::vector<Ipp8u>{3, 13, 23, 0xEE, 0xEE, 103, 113, 123, 0xEE, 0xEE}), plane);

  const std::vector<Ipp8u> before = pixels;
  for (int i = 0; i < 32; i += 4) pixels[i + 3] = 0;  // the channel is overwritten meanwhile
  pixels[12] = 0x55;                                   // padding
  ASSERT_EQ(ippStsNoErr, ippiCopy_8u_C1C4R(plane.data(), 5, pixels.data() + 3, 16, {3, 2}));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(before[y * 16 + x * 4 + c], pixels[y * 16 + x * 4 + c]) << x << y << c;
  EXPECT_EQ(0x55, pixels[12]);
  EXPECT_EQ(0, pixels[15]);  // padding past the row stays as it was

  EXPECT_EQ(ippStsNullPtrErr, ippiCopy_8u_C4C1R(nullptr, 16, plane.data(), 5, {3, 2}));
  EXPECT_EQ(ippStsNullPtrErr, ippiCopy_8u_C1C4R(plane.data(), 5, nullptr, 16, {3, 2}));
  EXPECT_EQ(ippStsSizeErr, ippiCopy_8u_C4C1R(pixels.data(), 16, plane.data(), 5, {0, 2}));
}

}  // namespace
