// The field-aware vertical scaler: its weight tables and the rows it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Video/InterlaceScalerM.h"

namespace {

struct Geometry {
  INT src, dst, mode, taps;
  double sigma;
};

// A plane of `rows` rows of 32 bytes whose row k holds values[k].
std::vector<BYTE> Plane(const std::vector<BYTE>& values) {
  std::vector<BYTE> plane(values.size() * 32);
  for (size_t k = 0; k < values.size(); ++k) std::fill_n(plane.begin() + static_cast<long>(k * 32), 32, values[k]);
  return plane;
}
std::vector<BYTE> Column(const std::vector<BYTE>& plane) {
  std::vector<BYTE> col;
  for (size_t k = 0; k < plane.size(); k += 32) col.push_back(plane[k + 31]);
  return col;
}

TEST(InterlaceScaler, EveryPointsWeightsSumTo255) {
  const Geometry cases[] = {{1080, 540, 1, 6, 1.5}, {1080, 576, 0, 5, 1.0}, {576, 1080, 3, 3, 0.8},
                            {720, 486, 0, 4, 0.5},  {486, 480, 2, 2, 0.0},  {2160, 480, 3, 12, 1.0}};
  for (const Geometry& g : cases) {
    CInterlaceScalerM scaler;
    ASSERT_EQ(S_OK, scaler.WeightsInit(g.src, g.dst, g.mode, g.taps, g.sigma));
    for (INT t = 0; t < (g.mode == 3 ? 1 : 2); ++t) {
      const CLineWeights& w = scaler.Table(t);
      for (INT p = 0; p < w.Points(); ++p) {
        INT sum = 0;
        for (INT k = 0; k < w.Slots(); ++k) sum += w.WeightNorm(p)[k];
        EXPECT_EQ(255, sum) << g.src << "->" << g.dst << " mode " << g.mode << " table " << t << " point " << p;
        for (INT k = 0; k < w.UsedLines(p); ++k) {
          EXPECT_GE(w.Lines(p)[k], 0);
          EXPECT_LT(w.Lines(p)[k], g.src);
          if (g.mode != 3) {
            EXPECT_EQ(t, w.Lines(p)[k] % 2) << "a field's table taps only its own lines";
          }
        }
      }
    }
  }
}

TEST(InterlaceScaler, GeometryIsCachedAndCountsAreChecked) {
  CInterlaceScalerM scaler;
  EXPECT_EQ(S_OK, scaler.WeightsInit(1080, 540, 1, 6, 1.5));
  EXPECT_EQ(S_FALSE, scaler.WeightsInit(1080, 540, 1, 6, 1.5));
  EXPECT_EQ(S_OK, scaler.WeightsInit(1080, 540, 1, 6, 1.25));
  scaler.Reset();
  EXPECT_EQ(S_OK, scaler.WeightsInit(1080, 540, 1, 6, 1.25));
  EXPECT_EQ(E_INVALIDARG, scaler.WeightsInit(0, 540, 1, 6, 1.0));

  std::vector<BYTE> src = Plane({1, 2, 3, 4}), dst(4 * 32, 99);
  EXPECT_EQ(E_INVALIDARG, scaler.Resize(src.data(), dst.data(), 4, 0, 32, 32, 32, 1.0, 3));
  EXPECT_EQ(std::vector<BYTE>(4 * 32, 99), dst);
}

struct RowCase {
  const char* name;
  std::vector<BYTE> src;
  INT dstLines;
  double sigma;
  INT flags;
  std::vector<BYTE> expected;
};

TEST(InterlaceScaler, RowsComeFromTheRightLines) {
  const std::vector<BYTE> ramp = {10, 20, 30, 40, 50, 60, 70, 80};
  const RowCase cases[] = {
      // equal heights, progressive: one tap, a copy of every line including the last
      {"copy", ramp, 8, 1.0, 3, ramp},
      // the same with a negative sigma (nearest line)
      {"nearest", ramp, 8, -1.0, 3, ramp},
      // equal field heights, fields swapped: even rows from field 2, odd rows from field 1
      {"swap", {50, 200, 50, 200}, 4, 1.0, 0x10, {200, 50, 200, 50}},
      // written one row lower: rows 1..3 take points 0..2, row 0 repeats row 1
      {"down", {10, 20, 30, 40}, 4, 1.0, 0x23, {10, 10, 20, 30}},
      // written one row higher: the last row repeats the one above it
      {"up", {10, 20, 30, 40}, 4, 1.0, 0x43, {20, 30, 40, 40}},
      // field 1 only at half height: the even lines
      {"field1", ramp, 4, -1.0, 1, {10, 30, 50, 70}},
      {"field2", ramp, 4, -1.0, 2, {20, 40, 60, 80}},
  };
  for (const RowCase& c : cases) {
    CInterlaceScalerM scaler;
    std::vector<BYTE> src = Plane(c.src), dst(static_cast<size_t>(c.dstLines) * 32, 0);
    ASSERT_EQ(S_OK, scaler.Resize(src.data(), dst.data(), static_cast<INT>(c.src.size()), c.dstLines, 32, 32, 32,
                                  c.sigma, c.flags))
        << c.name;
    EXPECT_EQ(c.expected, Column(dst)) << c.name;
  }
}

TEST(InterlaceScaler, TentKernelInterpolatesLinearlyWithinTheFrameOrTheField) {
  // sigma 0: two taps, the two nearest lines of the frame (mode 3) or of the field (mode 0)
  CInterlaceScalerM scaler;
  std::vector<BYTE> src = Plane({0, 40, 80, 120}), dst(7 * 32);
  ASSERT_EQ(S_OK, scaler.Resize(src.data(), dst.data(), 4, 7, 32, 32, 32, 0.0, 3));
  const std::vector<BYTE> got = Column(dst);
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(std::min(i * 4.0 / 7 * 40, 120.0), got[i], 2.0) << i;

  // fields: field 1 holds 0, 80; field 2 holds 40, 120; 4 to 8 lines keeps each output row in its field
  std::vector<BYTE> dst8(8 * 32);
  ASSERT_EQ(S_OK, scaler.Resize(src.data(), dst8.data(), 4, 8, 32, 32, 32, 0.0, 0));
  const std::vector<BYTE> rows = Column(dst8);
  for (int i = 0; i < 8; i += 2) EXPECT_LE(rows[i], 80) << "field 1 row " << i;
  for (int i = 1; i < 8; i += 2) EXPECT_GE(rows[i], 40) << "field 2 row " << i;
}

// A flat plane keeps its level on every row, in every mode, growing and shrinking, through the
// SIMD blocks and the byte tail of a row alike (black 16 must not turn 15, nor white 235 turn 234).
TEST(InterlaceScaler, AFlatPlaneKeepsItsLevel) {
  struct Case {
    INT src, dst, flags;
    double sigma;
  };
  const Case cases[] = {{486, 1080, 0, 1.0}, {486, 1080, 0, 0.5}, {486, 576, 0, 0.85}, {486, 720, 3, 1.0},
                        {576, 1080, 0, 0.75}, {1080, 576, 0, 1.0},  {1080, 540, 1, 1.0}, {486, 1080, 0, 0.0}};
  constexpr INT kW = 40;  // two 16-byte blocks and an 8-byte tail
  for (const Case& c : cases) {
    for (const BYTE level : {BYTE(0), BYTE(1), BYTE(16), BYTE(127), BYTE(128), BYTE(235), BYTE(254), BYTE(255)}) {
      std::vector<BYTE> src(static_cast<size_t>(c.src) * kW, level), dst(static_cast<size_t>(c.dst) * kW, 99);
      CInterlaceScalerM scaler;
      ASSERT_EQ(S_OK, scaler.Resize(src.data(), dst.data(), c.src, c.dst, kW, kW, kW, c.sigma, c.flags));
      const auto off = std::count_if(dst.begin(), dst.end(), [&](BYTE b) { return b != level; });
      EXPECT_EQ(0, off) << c.src << "->" << c.dst << " flags " << c.flags << " sigma " << c.sigma << " level "
                        << int(level) << ": first row " << int(dst[0]) << ", row 1 " << int(dst[kW]);
    }
  }
}

TEST(InterlaceScaler, NegativeCountsRunInDisplayOrder) {
  // Stored last line first: memory rows 40, 30, 20, 10 display as 10, 20, 30, 40.
  CInterlaceScalerM scaler;
  std::vector<BYTE> src = Plane({40, 30, 20, 10}), dst(4 * 32);
  ASSERT_EQ(S_OK, scaler.Resize(src.data(), dst.data(), -4, 4, 32, 32, 32, 1.0, 0x23));
  EXPECT_EQ((std::vector<BYTE>{10, 10, 20, 30}), Column(dst));
}

TEST(InterlaceScaler, LargePlaneSplitBetweenTwoThreadsMatchesOneRowAtATime) {
  constexpr INT kS = 1080, kT = 576, kW = 1920;
  std::vector<BYTE> src(static_cast<size_t>(kS) * kW), dst(static_cast<size_t>(kT) * kW);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<BYTE>((i * 2654435761u) >> 24);
  CInterlaceScalerM scaler;
  ASSERT_EQ(S_OK, scaler.Resize(src.data(), dst.data(), kS, kT, kW, kW, kW, 1.0, 0));
  // Rebuild row 300 and row 301 one at a time from the same tables.
  for (INT row : {0, 300, 301, kT - 1}) {
    const CLineWeights& w = scaler.Table(row % 2);
    const INT p = row / 2;
    for (INT x : {0, 17, kW - 1}) {
      unsigned sum = 0;
      for (INT k = 0; k < w.UsedLines(p); ++k) sum += w.WeightNorm(p)[k] * src[static_cast<size_t>(w.Lines(p)[k]) * kW + x];
      // The weights sum to 255: the sum over 255, rounded.
      const unsigned expected =
          w.UsedLines(p) <= 1 ? src[static_cast<size_t>(w.Lines(p)[0]) * kW + x] : (2 * sum + 255) / 510;
      EXPECT_EQ(expected, dst[static_cast<size_t>(row) * kW + x]) << row << "," << x;
    }
  }
}

}  // namespace
