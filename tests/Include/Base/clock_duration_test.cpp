#include <gtest/gtest.h>

#include <cmath>

#include "Base/VxClock.h"

namespace {

TEST(FrameDuration, NormalizeSnapsNearStandardDurations) {
  struct Case {
    double rate, duration, expected;
  } cases[] = {
      {59.94, 0, 166833.33333333334},
      {25, 0, 400000},
      {0, 0, 0},
      {0, 170000, 170000},
      {60.2, 0, 10000000 / 60.2},  // no row: unrounded
      {60, 0, 166666.66666666666},
      {23.976, 0, 417083.3333333333},
      {0, 166600, 166666.66666666666},  // both ends of a row count
      {0, 166700.4, 166666.66666666666},
      {0, 166599.4, 166599.4},
      {0, 200050, 200000},
      {-25, 0, 0},  // only a positive rate gives the duration
      {-25, 399990, 400000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.duration);
    EXPECT_DOUBLE_EQ(c.expected, FrameDurationNormalize(c.rate, c.duration));
  }
}

TEST(FrameDuration, RoundGivesTheIntegerStandardDuration) {
  struct Case {
    double rate;
    LONGLONG duration, expected;
  } cases[] = {
      {0, 166650, 166667}, {-25, 0, 400000},   {29.97, 0, 333667},  {0, 417200, 417083},
      {0, 417201, 417201}, {0, 170000, 170000}, {60.2, 0, 166113},  {0, -400000, -400000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " " << c.duration);
    EXPECT_EQ(c.expected, FrameDurationRound(c.rate, c.duration));
  }
}

TEST(FrameDuration, SnapWritesTheIntegerDurationAndTellsWhetherItMatched) {
  struct Case {
    LONGLONG in;
    double result;
    LONGLONG out;
    bool matched;
  } cases[] = {
      {333667, 333666.6666666667, 333667, true},
      {166650, 166666.66666666666, 166667, true},
      {400010, 400000, 400000, true},
      {170000, 170000, 170000, false},
      {-400000, -400000, -400000, false},  // negative durations never match
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    LONGLONG d = c.in;
    bool matched = !c.matched;
    EXPECT_DOUBLE_EQ(c.result, FrameDurationSnap(&d, &matched));
    EXPECT_EQ(c.out, d);
    EXPECT_EQ(c.matched, matched);
  }
}

TEST(FrameDuration, RateFromDurationAndVideoProps) {
  EXPECT_DOUBLE_EQ(10000000 / 333666.6666666667, FrameRateFromDuration(333667, true, 25));
  EXPECT_DOUBLE_EQ(10000000 / 333667.0, FrameRateFromDuration(333667, false, 25));
  EXPECT_DOUBLE_EQ(25, FrameRateFromDuration(0, true, 25));
  EXPECT_DOUBLE_EQ(25, FrameRateFromDuration(-400000, false, 0));

  VX_VID_PROPS props{};
  EXPECT_DOUBLE_EQ(123, VidPropsFrameDuration(nullptr, 123));
  EXPECT_DOUBLE_EQ(123, VidPropsFrameDuration(&props, 123));  // no rate
  props.dblRate = 50;
  EXPECT_DOUBLE_EQ(200000, VidPropsFrameDuration(&props, 123));
}

// Seconds from outside are held to -1e7 .. 1e7, what 100-ns units and 32-bit frame counts hold;
// in 100-ns units they stop at the ends of the 64-bit range.
TEST(Seconds, HeldToWhatTheTimeUnitsHold) {
  const struct {
    double seconds;
    bool held;
    LONGLONG time;
  } cases[] = {{0.0, true, 0},
               {2.5, true, 25000000},
               {-0.00000005, true, -1},
               {1e7, true, 100000000000000},
               {-1e7, true, -100000000000000},
               {10000000.5, false, 100000005000000},
               {1e300, false, VX_TIME_INFINITE},
               {-1e308, false, VX_TIME_NONE},
               {INFINITY, false, VX_TIME_INFINITE},
               {-INFINITY, false, VX_TIME_NONE},
               {NAN, false, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.held, VxSecondsHeld(c.seconds)) << c.seconds;
    EXPECT_EQ(c.time, VxSecondsToTime(c.seconds)) << c.seconds;
  }
}

// Times a document gives are held to the same seconds, NaN to 0.
TEST(Seconds, HoldKeepsTimesWithinTheHeldSeconds) {
  const struct {
    double seconds, held;
  } cases[] = {{0.0, 0.0},   {-2.5, -2.5},      {1e7, 1e7},         {-1e7, -1e7},    {1e7 + 1, 1e7},
               {1e308, 1e7}, {-1e308, -1e7},    {INFINITY, 1e7},    {-INFINITY, -1e7}, {NAN, 0.0}};
  for (const auto& c : cases) EXPECT_EQ(c.held, VxSecondsHold(c.seconds)) << c.seconds;
}

// Sums of times stop at the ends of the range, and a sum at an end stays there whatever follows.
TEST(TimeSums, SaturateAndStaySaturated) {
  constexpr LONGLONG kMax = VX_TIME_INFINITE, kNone = VX_TIME_NONE;
  const struct {
    LONGLONG a, b, sum, difference;
  } cases[] = {
      {5, 3, 8, 2},
      {-5, 3, -2, -8},
      {kMax - 1, 1, kMax, kMax - 2},    // lands on the end: saturated from there on
      {kMax - 1, 2, kMax, kMax - 3},    // overflows
      {kNone + 1, -2, kNone, kNone + 3},
      {kNone + 1, 2, kNone + 3, kNone},
      {kMax, -5, kMax, kMax},           // an end stays
      {kNone, 5, kNone, kNone},
      {7, kMax, kMax, kNone},           // a time and an end: the end, turned for a difference
      {7, kNone, kNone, kMax},
      {kMax, kNone, kMax, kMax},        // two ends: the first operand's
      {kNone, kMax, kNone, kNone},
      {kMax, kMax, kMax, kMax},
      {kNone, kNone, kNone, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
    EXPECT_EQ(c.sum, VxTimeAdd(c.a, c.b));
    EXPECT_EQ(c.difference, VxTimeSub(c.a, c.b));
  }
  // A running total that saturated keeps its end while further lengths, of any sign, come.
  const LONGLONG lengths[] = {-30, 5, kNone, -kMax};
  LONGLONG total = VxTimeAdd(kMax - 10, 20);
  for (const LONGLONG length : lengths) total = VxTimeAdd(total, length);
  EXPECT_EQ(kMax, total);
}

TEST(Rounding, HalfAwayFromZeroAndSaturating) {
  EXPECT_EQ(3, VxRound(2.5));
  EXPECT_EQ(-3, VxRound(-2.5));
  EXPECT_EQ(2, VxRound(2.49));
  EXPECT_EQ(VX_TIME_INFINITE, VxRound(1e30));
  EXPECT_EQ(VX_TIME_NONE, VxRound(-1e30));
  EXPECT_EQ(0, VxRound(NAN));
  EXPECT_EQ(-2, VxTrunc(-2.9));
  EXPECT_EQ(3, VxMulDivRound(5, 1, 2));
  EXPECT_EQ(-3, VxMulDivRound(-5, 1, 2));
  EXPECT_EQ(-3, VxMulDivRound(5, 1, -2));
  EXPECT_EQ(2, VxMulDivRound(7, 1, 3));
  EXPECT_EQ(2000000000000000000ll, VxMulDivRound(2000000000000000000ll, 10000000, 10000000));
  EXPECT_EQ(0, VxMulDivRound(1, 2, 0));
}

}  // namespace
