// Small helpers of the media path kept with the GPU code.
#include <gtest/gtest.h>

#include "DirectX/DXHelpers.h"

TEST(DXSmallHelpers, TimeInRateUnits) {
  // Times count 100 ns, so 20000000 is two seconds: 59.94 units at 1001/30000 round to 60. Half a
  // unit rounds away from zero, as with 200000 at 1/25. A null, zero or negative rate returns the
  // time unchanged.
  const LONG pal[2] = {1, 25}, ntsc[2] = {1001, 30000}, broken[2] = {0, 25}, negative[2] = {1, -25};
  struct Case {
    LONGLONG time;
    const LONG* rate;
    LONGLONG units;
  } cases[] = {
      {20000000, pal, 50},         {20000000, ntsc, 60},       {-20000000, ntsc, -60},
      {20000000, broken, 20000000}, {20000000, negative, 20000000}, {20000000, nullptr, 20000000},
      {VX_TIME_NONE, pal, VX_TIME_NONE}, {200000, pal, 1}, {-200000, pal, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(TimeToRateUnits(c.time, c.rate), c.units) << c.time;
}

TEST(DXSmallHelpers, BufferOfNoFrame) {
  IQvBuffer* buffer = nullptr;
  EXPECT_EQ(Frame_BufferGetLocal(nullptr, &buffer), E_INVALIDARG);
}
