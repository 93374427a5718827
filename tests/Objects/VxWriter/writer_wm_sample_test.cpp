// The Windows Media output's sample extensions and its memory guard.
#include <gtest/gtest.h>

#include "Base/VxVideoFormat.h"
#include "CoVxStreamWMSample.h"
#include "win/testhooks.h"

namespace {
// Checks the data the Windows Media output attaches to its samples, a packed timecode and a pixel
// aspect in two bytes, and the guard that drops pictures when the process grows too large. The
// extension functions are called directly with hand-made times and formats. The guard measures
// memory through a hook that returns g_workingSet, so a test changes the reported size by setting
// a variable.
VX_VID_PROPS Pal() {
  VX_VID_PROPS v{};
  VidPropsInit(&v, eVxVF_PAL, 0, 0, true);
  return v;
}

std::array<BYTE, 4> Bytes(DWORD timecode) {
  return {BYTE(timecode >> 24), BYTE(timecode >> 16), BYTE(timecode >> 8), BYTE(timecode)};
}

TEST(WMSampleExtensions, TimecodeFromTheFrameOrItsStart) {
  VX_TIME time{};
  time.rtStartTime = 37255000000;  // 3725.5 s
  time.tcFrame.eTCFlags = eVxTCF_Invalid;
  // 3725.5 s is 1 h 2 min 5 s and a half, and 0.5 * 25 = 12.5 is cut to frame 12. These bytes are
  // plain numbers, 12 being 0x0C, while the valid frame timecode further down is packed with one
  // decimal digit in each half byte.
  EXPECT_EQ((std::array<BYTE, 4>{1, 2, 5, 12}), Bytes(WMTimecodeExtension(time, Pal()).dwTimecode));
  VX_VID_PROPS noRate = Pal();
  noRate.dblRate = 0;
  EXPECT_EQ((std::array<BYTE, 4>{1, 2, 5, 0}), Bytes(WMTimecodeExtension(time, noRate).dwTimecode));
  time.rtStartTime = (86400LL + 61) * 10000000;  // past a day: the time of day
  EXPECT_EQ((std::array<BYTE, 4>{0, 1, 1, 0}), Bytes(WMTimecodeExtension(time, Pal()).dwTimecode));
  time.tcFrame = VX_TIMECODE{10, 59, 30, 24, static_cast<eVxTimecodeFlags>(0), 0};
  EXPECT_EQ((std::array<BYTE, 4>{0x10, 0x59, 0x30, 0x24}), Bytes(WMTimecodeExtension(time, Pal()).dwTimecode));
  const WMT_TIMECODE_EXTENSION_DATA data = WMTimecodeExtension(time, Pal());
  EXPECT_EQ(0, static_cast<WORD>(data.wRange));  // copies: the packed fields are not aligned
  EXPECT_EQ(0u, static_cast<DWORD>(data.dwUserbits));
  EXPECT_EQ(0u, static_cast<DWORD>(data.dwAmFlags));
}

TEST(WMSampleExtensions, PixelAspectReducedToOneByteEach) {
  // The pixel aspect is x * height to y * width, reduced: 16 * 576 to 9 * 720 is 9216 to 6480, or
  // 64 to 45. 1000 to 3 does not fit a byte, so 1000 becomes 255 and 0.77 rounds up to 1.
  struct Case {
    const char* what;
    SHORT x, y;
    LONG width, height;
    bool written;
    std::array<BYTE, 2> expected;
  } cases[] = {
      {"16:9 PAL", 16, 9, 720, 576, true, {64, 45}},
      {"4:3 PAL", 4, 3, 720, 576, true, {16, 15}},
      {"square", 16, 9, 1920, 1080, true, {1, 1}},
      {"bottom-up height", 16, 9, 720, -576, true, {64, 45}},
      {"above one byte: scaled, rounded", 255, 1, 1, 2, true, {255, 1}},
      {"far above", 1000, 1, 3, 1, true, {255, 1}},
      {"empty picture", 16, 9, 0, 576, true, {1, 1}},
      {"no aspect", 0, 9, 720, 576, false, {0, 0}},
  };
  for (const Case& c : cases) {
    VX_VID_PROPS v{};
    v.nAspectX = c.x;
    v.nAspectY = c.y;
    v.nWidth = c.width;
    v.nHeight = c.height;
    std::array<BYTE, 2> out{0, 0};
    EXPECT_EQ(c.written, WMPixelAspectExtension(v, out)) << c.what;
    EXPECT_EQ(c.expected, out) << c.what;
  }
}

// The working set the test reports to the guard.
SIZE_T g_workingSet = 0;
SIZE_T Reported(void*) { return g_workingSet; }

TEST(WMMemoryGuard, AboveTheLimitEverySecondFrameIsDropped) {
  CorvaneTestSetWorkingSet(&Reported, nullptr);
  g_workingSet = SIZE_T{1} << 30;
  WMMemoryGuard guard;
  guard.Start();
  EXPECT_EQ(WMMemoryGuard::eVerdict::Ok, guard.Check(200).verdict);
  g_workingSet += 201u << 20;
  const auto first = guard.Check(200);
  EXPECT_EQ(WMMemoryGuard::eVerdict::Drop, first.verdict);
  EXPECT_EQ(SIZE_T{1} << 30, first.start);
  EXPECT_EQ((SIZE_T{1} << 30) + (200u << 20), first.limit);
  EXPECT_EQ(WMMemoryGuard::eVerdict::Pass, guard.Check(200).verdict);
  EXPECT_EQ(WMMemoryGuard::eVerdict::Drop, guard.Check(200).verdict);
  g_workingSet -= 2u << 20;  // under the limit again: the turn ends
  EXPECT_EQ(WMMemoryGuard::eVerdict::Ok, guard.Check(200).verdict);
  g_workingSet += 2u << 20;
  // A Drop and not the Pass that would have come next, so falling below the limit restarted the
  // alternation.
  EXPECT_EQ(WMMemoryGuard::eVerdict::Drop, guard.Check(200).verdict);
  // 4096 MB is computed in 64 bits: 4 GiB above the start is still under it.
  g_workingSet = (SIZE_T{1} << 30) + (SIZE_T{4096} << 20) - 1;
  EXPECT_EQ(WMMemoryGuard::eVerdict::Ok, guard.Check(4096).verdict);
  // The hook is set outside the guard and would outlast this test, so it is taken out again.
  CorvaneTestSetWorkingSet(nullptr, nullptr);
}

TEST(WMMemoryGuard, NumbersInDigitGroups) {
  EXPECT_EQ(u"0", WMDigitGroups(0));
  EXPECT_EQ(u"999", WMDigitGroups(999));
  EXPECT_EQ(u"1,000", WMDigitGroups(1000));
  // 2^32 does not fit 32 bits, so the number must be taken in 64.
  EXPECT_EQ(u"4,294,967,296", WMDigitGroups(4294967296ull));
}
}  // namespace
