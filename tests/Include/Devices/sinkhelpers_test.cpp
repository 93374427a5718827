// Times in units of a rational and the statistics text of timecodes.
#include <gtest/gtest.h>

#include "Devices/VxSinkHelpers.h"
#include "support/Support.h"

namespace {

using corvane::test::U16Eq;
using VxSinkHelpers::Rational;

TEST(SinkHelpers, TimeFromRationalRoundsHalfAwayAndKeepsWhatItCannotScale) {
  const Rational pal{1, 25}, ms{1, 1000}, third{1, 30000000}, zeroNum{0, 25}, zeroDen{1, 0};
  struct Case {
    LONGLONG time;
    const Rational* rate;
    LONGLONG expected;
  } cases[] = {
      {3, &pal, 1200000},
      {-3, &pal, -1200000},
      {1, &third, 0},   // 1/3 of 100 ns
      {2, &third, 1},   // 2/3 rounds up
      {-2, &third, -1}, // away from zero
      {3, &ms, 30000},
      {7, nullptr, 7},
      {7, &zeroNum, 7},
      {7, &zeroDen, 7},
      {VxSinkHelpers::kNoTime, &pal, VxSinkHelpers::kNoTime},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, VxSinkHelpers::TimeFromRational(c.time, c.rate)) << c.time;
  const Rational half{1, 20000000};  // 0.5 of 100 ns
  EXPECT_EQ(1, VxSinkHelpers::TimeFromRational(1, &half));
  EXPECT_EQ(-1, VxSinkHelpers::TimeFromRational(-1, &half));
}

TEST(SinkHelpers, TimecodeRateFromFlags) {
  EXPECT_EQ(30, VxSinkHelpers::TimecodeRateFromFlags(eVxTCF_Rate_30 | eVxTCF_Rate_25));
  EXPECT_EQ(25, VxSinkHelpers::TimecodeRateFromFlags(eVxTCF_Rate_50));
  EXPECT_EQ(24, VxSinkHelpers::TimecodeRateFromFlags(eVxTCF_Rate_24));
  EXPECT_EQ(0, VxSinkHelpers::TimecodeRateFromFlags(eVxTCF_DropFrame));
}

TEST(SinkHelpers, TimecodeStatTextDescribesRateKindAndExtraCounter) {
  EXPECT_THAT(VxSinkHelpers::TimecodeStatText(nullptr), U16Eq(u"NULL"));
  VX_TIMECODE invalid{1, 2, 3, 4, eVxTCF_Invalid, 0};
  EXPECT_THAT(VxSinkHelpers::TimecodeStatText(&invalid), U16Eq(u"no"));
  VX_TIMECODE pal{0, 0, 1, 0, static_cast<eVxTimecodeFlags>(eVxTCF_Rate_25 | eVxTCF_SrcTC), 25};
  EXPECT_THAT(VxSinkHelpers::TimecodeStatText(&pal), U16Eq(u"00:00:01:00 (25) 25NDF SRC "));
  VX_TIMECODE ntsc{0, 1, 0, 2, static_cast<eVxTimecodeFlags>(eVxTCF_Rate_30 | eVxTCF_DropFrame | eVxTCF_UserTC), 7};
  const std::u16string text = VxSinkHelpers::TimecodeStatText(&ntsc);
  EXPECT_NE(std::u16string::npos, text.find(u" (1800) 30DF USER ExtCnt:7")) << corvane::test::Narrow(text);
  VX_TIMECODE fifty{0, 0, 1, 0, static_cast<eVxTimecodeFlags>(eVxTCF_Rate_50 | eVxTCF_LocalTimeTC), 0};
  const std::u16string pairs = VxSinkHelpers::TimecodeStatText(&fifty);
  EXPECT_NE(std::u16string::npos, pairs.find(u"50NDF TIME ExtCnt:0")) << corvane::test::Narrow(pairs);
}

}  // namespace
