/*
 * Checks how many pixels a row of a given byte count holds for each pixel layout, and the bits per
 * pixel of one known and one unsized code.
 */
#include "Base/VxFourCC.h"
#include "support/Support.h"

namespace {

TEST(FourCC, RowPixelsFollowTheLayoutOfEachCode) {
  struct Case {
    DWORD fcc;
    INT rowBytes;
    // For v210, 5120 bytes are 40 groups of 128 bytes with 48 pixels each, so 1920; one byte fewer
    // leaves 39 whole groups, so 1872.
    INT pixels;
  } cases[] = {
      {0, 3840, 0},
      {static_cast<DWORD>(eQvCC_v210), 5120, 1920},
      {static_cast<DWORD>(eQvCC_v210), 5119, 1872},  // whole 128-byte groups only
      {static_cast<DWORD>(eQvCC_UYVY), 3840, 1920},
      {static_cast<DWORD>(eQvCC_I420), 1920, 1920},
      {static_cast<DWORD>(eQvCC_Y444), 1920, 1920},
      {static_cast<DWORD>(eQvCC_RGB32), 7680, 1920},
      {static_cast<DWORD>(eQvCC_RGB24), 5760, 1920},
      {static_cast<DWORD>(eQvCC_r210), 7680, 1920},
      {static_cast<DWORD>(eQvCC_RGB8), 1920, 1920},
      {0x47504A4D /* MJPG: no size */, 1000, 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(c.pixels, FourCCRowPixels(c.fcc, c.rowBytes)) << std::hex << c.fcc;
  EXPECT_EQ(12, FourCCBitsPerPixel(static_cast<DWORD>(eQvCC_YV12)));
  EXPECT_EQ(0, FourCCBitsPerPixel(0x47504A4D));
}

}  // namespace
