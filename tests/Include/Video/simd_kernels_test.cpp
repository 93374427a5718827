// The compositing and merge kernels: byte results of their arithmetic, and every SIMD form against
// the scalar form on random rows.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "Base/VxSimdRows.h"
#include "support/Support.h"

namespace {

// Linear congruential generator whose top byte becomes the output, because the low bits of such a
// generator repeat after short periods. The same seed gives the same bytes on every run, so a
// failing width can be reproduced.
std::vector<BYTE> Random(size_t n, uint32_t seed) {
  std::vector<BYTE> v(n);
  uint32_t x = seed * 2654435761u + 7;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<BYTE>(x >> 24);
  }
  return v;
}

// Restores the start-up level when a test switches it.
struct LevelGuard {
  // Read when the guard is constructed, so the guard has to be declared before the first
  // VxSimdLevelSet of a test. The destructor also runs when a failed ASSERT returns early.
  eVxSimdLevel saved = VxSimdLevelGet();
  ~LevelGuard() { VxSimdLevelSet(saved); }
};

TEST(SimdKernels, ByteResultsOfTheEdgeCases) {
  BYTE out[64] = {};
  // MergeRows: 128 + 128 on 255 gives 65280 >> 8; 200 + 200 saturates at 65535.
  const std::vector<BYTE> full(32, 255), one(32, 1);
  MergeRows2(out, full.data(), full.data(), 16, 128, 128);
  EXPECT_EQ(255, out[0]);
  // 255 * 400 = 102000 does not fit 16 bits. Wrapped it would be 36464 >> 8 = 142, so 255 here
  // proves that the sum saturates.
  MergeRows2(out, full.data(), full.data(), 16, 200, 200);
  EXPECT_EQ(255, out[15]);
  // The N-row merge rounds up: weight 256 or 255 on 1 gives 1.
  const BYTE* rows[1] = {one.data()};
  for (WORD w : {WORD(256), WORD(255)}) {
    const WORD weights[1] = {w};
    // Plain truncation would turn weight 255 into 255 >> 8 = 0 and darken the row; adding 255
    // first gives 510 >> 8 = 1.
    MergeRowsN(1, out, rows, 16, weights);
    EXPECT_EQ(1, out[3]) << w;
  }

  // Unpremultiply: alpha 0 gives 0; alpha 128 and colour 64 gives f = 510 and 127.
  BYTE px[16] = {64, 64, 64, 128, 9, 9, 9, 0, 255, 0, 10, 255, 200, 100, 50, 200};
  Unpremultiply(out, px, 4);
  // The last pixel has alpha 200: f = 65280 / 200 = 326, so 200, 100 and 50 become 65200 >> 8 =
  // 254, 127 and 63. Full alpha gives f = 256 and leaves the colour as it was.
  EXPECT_EQ((std::vector<BYTE>{127, 127, 127, 128, 0, 0, 0, 0, 255, 0, 10, 255, 254, 127, 63, 200}),
            std::vector<BYTE>(out, out + 16));

  // BlendMask8 with mask 255 gives the source for every value.
  std::vector<BYTE> src(256), dst(256, 77), mask(256, 255);
  // The ramp covers all 256 byte values. A plain s * 255 >> 8 would come out one too low, for
  // example 199 for 200.
  for (int i = 0; i < 256; ++i) src[i] = static_cast<BYTE>(i);
  BlendMask8(dst.data(), src.data(), mask.data(), 256);
  EXPECT_EQ(src, dst);

  // BlendMaskUyvy with masks 255 and 0 in one pair: chroma weight 127.
  std::vector<BYTE> d16(16, 0), s16(16, 255), m8 = {255, 0, 255, 0, 255, 0, 255, 0};
  BlendMaskUyvy(d16.data(), s16.data(), m8.data(), 8);
  EXPECT_EQ((std::vector<BYTE>{127, 255, 127, 0}), std::vector<BYTE>(d16.begin(), d16.begin() + 4));
  // The kernel blends into its destination, so the result of the UYVY call has to be cleared
  // before the same masks are tried in the other byte order.
  std::fill(d16.begin(), d16.end(), 0);
  BlendMaskYuy2(d16.data(), s16.data(), m8.data(), 8);
  EXPECT_EQ((std::vector<BYTE>{255, 127, 0, 127}), std::vector<BYTE>(d16.begin(), d16.begin() + 4));

  // BgraToUyvy of black with the BT.709 table: U 128, Y 16, V 128, Y 16.
  const BYTE black[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  BgraToUyvy(out, black, 4, &g_BgraToYuv709);
  EXPECT_EQ((std::vector<BYTE>{128, 16, 128, 16, 128, 16, 128, 16}), std::vector<BYTE>(out, out + 8));

  // StreamCopy16 with 15 bytes copies nothing.
  alignas(16) BYTE aligned[16] = {};
  // The source holds 255 and the target 0, so a copied first byte would show.
  StreamCopy16(aligned, full.data(), 15);
  EXPECT_EQ(0, aligned[0]);
}

// Runs each kernel with one element less and one element more than a block. The first call must
// write nothing and the second exactly one block, which leaves any remainder to the caller.
TEST(SimdKernels, WholeBlocksOnlyAndTheirResults) {
  struct Case {
    const char* name;
    // Some kernels count pixels and others bytes. The block size in bytes is therefore block *
    // elementBytes, for example 16 * 4 = 64 for AlphaFromMask.
    INT block;  // elements of the count argument per block
    INT elementBytes;
    std::function<void(BYTE* out, INT count)> run;
    std::function<BYTE(INT i)> expect;  // byte i of the first block
  };
  const std::vector<BYTE> in(512, 100), mask(128, 64);
  // Weights are in 1/256 steps, so an input of 100 becomes 100, 50, 200 and 0.
  const WORD w4[4] = {256, 128, 512, 0};
  const SHORT off4[4] = {16, 128, 16, 128};
  const WORD lvl[4] = {128, 128, 128, 128};
  const Case cases[] = {
      {"AlphaFromMask", 16, 4, [&](BYTE* o, INT n) { AlphaFromMask(o, in.data(), mask.data(), n); },
       [](INT i) { return BYTE(i % 4 == 3 ? 64 : 100); }},
      {"ScaleByMask", 8, 4, [&](BYTE* o, INT n) { ScaleByMask(o, in.data(), mask.data(), n); },
       [](INT) { return BYTE(100 * 32 >> 7); }},
      {"ScaleChannels", 16, 1, [&](BYTE* o, INT n) { ScaleChannels(o, in.data(), n, w4); },
       [](INT i) { return BYTE(std::min(100 * (i % 4 == 0 ? 256 : i % 4 == 1 ? 128 : i % 4 == 2 ? 512 : 0), 65535) >> 8); }},
      {"ScaleAddOffset", 16, 1, [&](BYTE* o, INT n) { ScaleAddOffset(o, in.data(), n, w4, off4); },
       [](INT i) {
         // With the offsets added the four bytes are 116, 178, 216 and 128, so the clamp at 255 is
         // not reached.
         const int s[4] = {100, 50, 200, 0}, o[4] = {16, 128, 16, 128};
         return BYTE(std::min(s[i % 4] + o[i % 4], 255));
       }},
      {"ScaleAroundOffset", 16, 1, [&](BYTE* o, INT n) { ScaleAroundOffset(o, in.data(), n, w4, off4); },
       [](INT i) {
         // The same weights as w4, halved to 1/128 steps. The distance from the offset is scaled,
         // not the byte itself: (100 - 128) * 64 >> 7 = -14, and -14 + 128 = 114.
         const int w[4] = {128, 64, 256, 0}, o[4] = {16, 128, 16, 128};
         return BYTE(std::clamp((((100 - o[i % 4]) * w[i % 4]) >> 7) + o[i % 4], 0, 255));
       }},
      {"BlendMaskLevelBgra", 8, 4,
       [&](BYTE* o, INT n) { BlendMaskLevelBgra(o, in.data(), mask.data(), n, lvl); },
       [](INT) { return BYTE((50 * 191 + 100 * 128 + 255) >> 8); }},
      {"BlendMaskLevelOffset8", 16, 1,
       [&](BYTE* o, INT n) {
         // The offset is taken off both sides before blending and added back afterwards: 50 - 16 =
         // 34 and 100 - 16 = 84 blend to 17501 >> 8 = 68, and 68 + 16 = 84.
         const BYTE ob[4] = {16, 16, 16, 16};
         BlendMaskLevelOffset8(o, in.data(), mask.data(), n, lvl, ob);
       },
       [](INT) { return BYTE(((34 * 191 + 84 * 128 + 255) >> 8) + 16); }},
      {"WeightedSum2Centred", 16, 1,
       [&](BYTE* o, INT n) {
         // Signed weights on bytes centred at 128: 100 counts as -28. The four channels give 0,
         // -28, -42 and -56, hence 128, 100, 86 and 72.
         const SHORT wa[4] = {256, 256, 256, 256}, wb[4] = {-256, 0, 128, 256};
         WeightedSum2Centred(o, in.data(), in.data(), n, wa, wb);
       },
       [](INT i) {
         const int wb[4] = {-256, 0, 128, 256};
         return BYTE(std::clamp((((-28 * 256) + (-28 * wb[i % 4])) >> 8) + 128, 0, 255));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Room for four of the largest blocks. The fill value 7 is none of the expected results, so an
    // unwritten byte cannot pass for a right one.
    std::vector<BYTE> out(4 * 64, 7);
    // These two blend with what is already in the destination, and their expected values assume 50
    // there: (50 * 191 + 100 * 128 + 255) >> 8 = 88. The destination weight 191 is 255 minus the
    // mask 64, while the source is weighted by the level alone.
    if (c.name == std::string("BlendMaskLevelBgra") || c.name == std::string("BlendMaskLevelOffset8"))
      std::fill(out.begin(), out.end(), 50);
    const std::vector<BYTE> before = out;
    c.run(out.data(), c.block - 1);  // less than one block: nothing
    EXPECT_EQ(before, out);
    c.run(out.data(), c.block + 1);  // one block
    const INT blockBytes = c.block * c.elementBytes;
    for (INT i = 0; i < blockBytes; ++i) ASSERT_EQ(c.expect(i), out[i]) << i;
    // The first byte after the block belongs to the extra element and must keep its old value.
    EXPECT_EQ(before[blockBytes], out[blockBytes]);
  }
}

TEST(SimdKernels, WeightedSumsAndBoxSums) {
  const std::vector<BYTE> a(32, 200), b(32, 100);
  std::vector<BYTE> out(32, 0);
  // WeightedSum2 moves the pointers it is given, so it gets named copies while the vectors still
  // provide the start addresses.
  BYTE* o = out.data();
  const BYTE* pa = a.data();
  const BYTE* pb = b.data();
  const WORD wa[4] = {128, 400, 0, 256}, wb[4] = {128, 400, 0, 0};
  // A count of 20 holds one block of 16. The channels give 38400 >> 8 = 150, a sum of 120000 that
  // saturates to 255, then 0, and 200 * 256 >> 8 = 200.
  WeightedSum2(o, pa, pb, 20, wa, wb);
  EXPECT_EQ(out.data() + 16, o);  // pointers advance past the block
  EXPECT_EQ(a.data() + 16, pa);
  EXPECT_EQ((std::vector<BYTE>{150, 255, 0, 200}), std::vector<BYTE>(out.begin(), out.begin() + 4));
  EXPECT_EQ(0, out[16]);

  // Offsets 128: both odd weights give wa' = (3 >> 1) + 1 = 2, wb' = 1: ((72 * 2 + -28) >> 7) + 128.
  const WORD oa[4] = {3, 3, 3, 3}, ob[4] = {3, 3, 3, 3};
  const SHORT off[4] = {128, 128, 128, 128};
  // The weights are halved to 7 bits. Halving 3 and 3 separately would give 1 + 1 where half of
  // their sum is 3, so the first weight takes the lost one. Here 144 - 28 = 116, and 116 >> 7 = 0
  // leaves 128.
  WeightedSum2Offset(out.data(), a.data(), b.data(), 16, oa, ob, off);
  EXPECT_EQ(((72 * 2 - 28) >> 7) + 128, out[0]);

  alignas(16) INT in[16], sums[16];
  for (int i = 0; i < 16; ++i) in[i] = 1000 + i;
  // Moves a column window down one row: the first row leaves the sum and the second enters it, so
  // 1000 - 200 + 100 = 900. A count of 4 covers 16 sums, four per pixel.
  ColumnSumUpdate(sums, in, a.data(), b.data(), 4);
  EXPECT_EQ(900, sums[0]);
  EXPECT_EQ(915, sums[15]);

  // Three steps over a table whose entry i holds i * 10 in its low half (and junk above).
  std::vector<LONGLONG> table(64);
  // The high half is non-zero so that a lookup using more than the low 32 bits gives a wrong byte.
  for (int i = 0; i < 64; ++i) table[i] = (LONGLONG{7} << 32) | (i * 10);
  alignas(16) INT run[4] = {1, 2, 20, 30};
  alignas(16) INT enter[12], leave[12];
  for (int i = 0; i < 12; ++i) enter[i] = 3, leave[i] = 1;
  BYTE boxes[12] = {};
  // Each step looks up the current sums first and then adds enter minus leave, here +2. Channel 0
  // reads entries 1, 3 and 5 and ends at 7. Channel 3 reads 300, 320 and 340, which all clamp to
  // 255.
  BoxSumLookup(run, leave, enter, boxes, 3, table.data());
  EXPECT_EQ((std::vector<BYTE>{10, 20, 200, 255, 30, 40, 220, 255, 50, 60, 240, 255}),
            std::vector<BYTE>(boxes, boxes + 12));
  EXPECT_EQ(7, run[0]);
  EXPECT_EQ(36, run[3]);
}

TEST(SimdKernels, OverLevelKeepsTheDestinationUnderAClearMaskAndTakesAFullSource) {
  // Offsets go by byte position within a group of four, not by the meaning of the channel.
  const WORD off[4] = {128, 16, 128, 16};
  std::vector<BYTE> dst = Random(16, 3), src(16, 200), clear(8, 0), opaque(8, 255);
  const std::vector<BYTE> before = dst;
  const WORD none[4] = {0, 0, 0, 0};
  OverLevelUyvy(dst.data(), src.data(), opaque.data(), 8, none, off);  // level 0: source weight 0
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(before[i], dst[i], 1) << i;
  const WORD half[4] = {128, 128, 128, 128};
  dst = before;
  // Level 128 is full strength here. With the mask clear the destination keeps its whole weight
  // and the source adds its distance from the offset: +72 where the offset is 128, +184 where it
  // is 16, clamped to a byte.
  OverLevelYuy2(dst.data(), src.data(), clear.data(), 8, half, off);  // clear mask: d + s, premultiplied
  for (int i = 0; i < 16; ++i) EXPECT_EQ(std::clamp(before[i] + 200 - off[i % 4], 0, 255), dst[i]) << i;
  const WORD offYuy2[4] = {16, 128, 16, 128};
  dst = before;
  // An opaque mask removes the destination, so offset + (200 - offset) gives 200 whatever the
  // offsets are.
  OverLevelYuy2(dst.data(), src.data(), opaque.data(), 8, half, offYuy2);  // opaque at full level: source
  for (int i = 0; i < 16; ++i) EXPECT_EQ(200, dst[i]) << i;
}

// Runs one list of kernel calls at the scalar level, then at each SIMD level up to the best one,
// and compares the complete output buffers.
TEST(SimdKernels, EverySimdFormGivesTheScalarBytes) {
  LevelGuard guard;
  // Asks for the highest level and takes the returned one as the limit of this machine, so the
  // loop below does not request a level that cannot be set.
  const eVxSimdLevel best = VxSimdLevelSet(eVxSimd_AVX2);
  // Widths below, at and just above a 16-element block, and odd ones, so that the handling of row
  // ends is compared as well as the block loops.
  for (INT width : {1, 15, 16, 17, 33, 64, 100, 1920, 1923}) {
    SCOPED_TRACE(width);
    const auto a = Random(4 * width + 64, width), b = Random(4 * width + 64, width + 1);
    const auto c = Random(4 * width + 64, width + 2), m = Random(width + 64, width + 3);
    // 65535 is the largest WORD: it saturates for bytes of 2 and more and would turn negative if
    // treated as signed.
    const WORD w4[4] = {255, 300, 1, 65535};
    const WORD weights[5] = {60, 50, 40, 70, 36};
    // The last two rows start 3 and 1 bytes into their buffers, which makes them unaligned. The 64
    // spare bytes of each buffer cover the reads past 4 * width.
    const BYTE* rows[5] = {a.data(), b.data(), c.data(), c.data() + 3, a.data() + 1};
    // Holds 8064 sums, enough for widths up to 2016. A wider entry in the list above needs a
    // larger array.
    alignas(16) INT sumsIn[4 * 2000 + 64];
    for (INT i = 0; i < 4 * width; ++i) sumsIn[i] = i * 7 - 1000;

    auto runAll = [&](eVxSimdLevel level) {
      EXPECT_EQ(level, VxSimdLevelSet(level));
      std::vector<std::vector<BYTE>> outs;
      // The start buffer is passed by value, so each kernel works on its own copy and no result
      // depends on an earlier call.
      auto add = [&](std::function<void(BYTE*)> f, std::vector<BYTE> start) {
        f(start.data());
        outs.push_back(std::move(start));
      };
      // Larger than the rows written into it. The whole buffer is compared, so a SIMD form that
      // writes past the end of a row is noticed too.
      const std::vector<BYTE> blank(8 * width + 64, 0);
      add([&](BYTE* o) { RowsBlend2(o, a.data(), b.data(), 4 * width, 200, 90); }, blank);
      add([&](BYTE* o) { RowsBlend2(o, a.data(), b.data(), 4 * width, 300, 300); }, blank);
      add([&](BYTE* o) { RowsBlend3(o, a.data(), b.data(), c.data(), 4 * width, 100, 100, 56); }, blank);
      add([&](BYTE* o) { MergeRowsN(5, o, rows, 4 * width, weights); }, blank);
      const INT lines[4] = {0, 1, 2, 3};
      // The first set adds up to 255 and stays in range; three lines at 200 add up to 600.
      const BYTE lineWeights[4] = {100, 90, 50, 15}, heavy[4] = {200, 200, 200, 200};  // the second saturates
      add([&](BYTE* o) { LinesWeightedSum(4, o, a.data(), lines, width, lineWeights, width); }, blank);
      add([&](BYTE* o) { LinesWeightedSum(3, o, a.data(), lines, width, heavy, width); }, blank);
      add([&](BYTE* o) { YuvToBgraRow(o, a.data(), width, &g_YuvToBgra709); }, blank);
      add([&](BYTE* o) { BgraToYuvRow(o, a.data(), width, &g_BgraToYuv709); }, blank);
      add([&](BYTE* o) { BlendMask8(o, b.data(), m.data(), width); }, a);
      add([&](BYTE* o) { BlendMaskBgra(o, b.data(), m.data(), width); }, a);
      add([&](BYTE* o) { AlphaFromMask(o, b.data(), m.data(), width); }, blank);
      add([&](BYTE* o) { ScaleChannels(o, b.data(), 4 * width, w4); }, blank);
      const WORD levels[4] = {200, 256, 40, 300};
      add([&](BYTE* o) { BlendMaskLevel8(o, b.data(), m.data(), width, levels); }, a);
      add([&](BYTE* o) { BlendMaskLevelBgra(o, b.data(), m.data(), width, levels); }, a);
      add([&](BYTE* o) { ScaleByMask(o, b.data(), m.data(), width); }, blank);
      add([&](BYTE* o) { BlendMaskUyvy(o, b.data(), m.data(), width); }, a);
      add([&](BYTE* o) { BlendMaskYuy2(o, b.data(), m.data(), width); }, a);
      add([&](BYTE* o) { BlendMaskLevelUyvy(o, b.data(), m.data(), width, levels); }, a);
      add([&](BYTE* o) { BlendMaskLevelYuy2(o, b.data(), m.data(), width, levels); }, a);
      add([&](BYTE* o) {
            const BYTE* pa = a.data();
            const BYTE* pb = b.data();
            WeightedSum2(o, pa, pb, 4 * width, w4, levels);
          }, blank);
      add([&](BYTE* o) { RowsHalvePacked422(o, a.data(), b.data(), width, true); }, blank);
      add([&](BYTE* o) { RowsHalvePacked422(o, a.data(), b.data(), width, false); }, blank);
      std::vector<INT> sums(4 * width + 16, 0);
      ColumnSumUpdate(sums.data(), sumsIn, a.data(), b.data(), width);
      // The integer sums are stored as bytes so that they go through the same comparison as the
      // pixel rows.
      outs.emplace_back(reinterpret_cast<BYTE*>(sums.data()), reinterpret_cast<BYTE*>(sums.data() + sums.size()));
      return outs;
    };
    const auto scalar = runAll(eVxSimd_Scalar);
    for (INT level = eVxSimd_SSE2; level <= best; ++level) {
      const auto simd = runAll(static_cast<eVxSimdLevel>(level));
      // The kernel number is the position of the call in runAll, counted from 0, so inserting a
      // call shifts the numbers after it.
      for (size_t k = 0; k < scalar.size(); ++k) EXPECT_EQ(scalar[k], simd[k]) << "kernel " << k << " level " << level;
    }
  }
}

}  // namespace
