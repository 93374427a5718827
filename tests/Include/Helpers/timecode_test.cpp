/*
 * Tests the VxTimecode conversions between frame counts, times, text and timecode fields, and
 * VxTCFiller, which stamps timecodes on frames. The conversions are compared with libavutil over a
 * long run of frame numbers and then with edge cases worked by hand. The filler tests replace the
 * wall clock with one they set themselves and read back what UpdateTC left on each frame. The
 * filler keeps its count between calls, so the order of stamps within a test matters.
 */
#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libavutil/timecode.h>
}

#include "../Audio/AudioTest.h"
#include "Base/VxText.h"
#include "Helpers/VxTimecode.h"
#include "XML/XMLProps.h"

namespace {

using corvane::test::audio::AudioFrame;

std::string Text(const VX_TIMECODE& tc) {
  WCHAR buffer[64];
  TimecodeToStr(&tc, buffer);
  std::string out;
  for (const WCHAR* p = buffer; *p; ++p) out += static_cast<char>(*p);
  return out;
}

// libavutil's text of a frame number ("hh:mm:ss;ff" for drop frame).
std::string AvText(AVRational rate, bool drop, int frame) {
  AVTimecode tc{};
  EXPECT_EQ(av_timecode_init(&tc, rate, drop ? AV_TIMECODE_FLAG_DROPFRAME : 0, 0, nullptr), 0);
  char buffer[AV_TIMECODE_STR_SIZE];
  return av_timecode_make_string(&tc, buffer, frame);
}

TEST(TimecodeTest, FramesAgreeWithLibavutil) {
  struct Case {
    double rate;
    AVRational avRate;
    bool drop;
  };
  const Case cases[] = {{25.0, {25, 1}, false}, {29.97, {30000, 1001}, true}, {59.94, {60000, 1001}, true}};
  for (const Case& c : cases) {
    // The first 40000 frames are tested one by one, which covers the minute and ten-minute drop
    // rules at both drop rates; steps of 997 then sample the rest. The limit is 24 hours at 60
    // frames a second and 57.6 hours at 25, so hours above 23 are compared too.
    for (int n = 0; n < 24 * 3600 * 60; n += (n < 40000 ? 1 : 997)) {
      const VX_TIMECODE tc = VxTimecode::FromFrames(n, c.rate, c.drop);
      std::string ours = Text(tc);
      if (c.rate > 45) {
        // Our fields count frame pairs; libavutil counts frames: FF.n is its frame 2 x FF + n.
        const int second = (tc.eTCFlags & VxTimecode::kPairSecond) == VxTimecode::kPairSecond ? 1 : 0;
        char frames[8];
        // At 59.94, frame 3 is the second of pair 1: 1 x 2 + 1 gives "03". The first nine
        // characters, up to and including the separator, are kept.
        snprintf(frames, sizeof frames, "%02d", tc.nFrames * 2 + second);
        ours = ours.substr(0, 9) + frames;
      }
      ASSERT_EQ(ours, AvText(c.avRate, c.drop, n)) << "rate " << c.rate << " frame " << n;
      ASSERT_EQ(VxTimecode::ToFrames(tc, c.rate, -1), n) << "rate " << c.rate << " frame " << n;
    }
  }
}

TEST(TimecodeTest, EdgeCases) {
  // Drop frame skips the labels ;00 and ;01 at each minute except every tenth, so frame 1800 is
  // ;02. Ten minutes hold 10 x 1800 - 9 x 2 = 17982 frames. At exactly 30.0 the drop request is
  // ignored.
  EXPECT_EQ(Text(VxTimecode::FromFrames(1800, 29.97, true)), "00:01:00;02");
  EXPECT_EQ(Text(VxTimecode::FromFrames(17982, 29.97, true)), "00:10:00;00");
  EXPECT_EQ(Text(VxTimecode::FromFrames(1800, 30.0, true)), "00:01:00:00");

  // At 50 fps, frame 101 is the second frame of the first pair in second 2. Its flags differ from
  // those of frame 100 by 0x200, the bit that marks the second of a pair.
  VX_TIMECODE odd = VxTimecode::FromFrames(101, 50.0, false);
  EXPECT_EQ(odd.nSeconds, 2);
  EXPECT_EQ(odd.nFrames, 0);
  EXPECT_EQ(static_cast<LONG>(odd.eTCFlags), 0x320);
  EXPECT_EQ(static_cast<LONG>(VxTimecode::FromFrames(100, 50.0, false).eTCFlags), 0x120);

  // A negative count or time yields a timecode with only 0x80000000 set, and converting that back
  // gives -1.
  const VX_TIMECODE none = VxTimecode::FromFrames(-5, 25.0, false);
  EXPECT_EQ(static_cast<DWORD>(none.eTCFlags), 0x80000000u);
  EXPECT_EQ(VxTimecode::ToFrames(none, 25.0, -1), -1);
  EXPECT_EQ(VxTimecode::ToTime(none, 25.0, -1), -1);
  EXPECT_EQ(static_cast<DWORD>(VxTimecode::FromTime(-1, 25.0, false).eTCFlags), 0x80000000u);

  // The 4 ms lead: a time just before a frame boundary counts as the next frame.
  EXPECT_EQ(VxTimecode::FromTime(399999, 25.0, false).nFrames, 1);
  // 359999 plus the lead of 40000 is 399999, one unit short of the 400000 that a frame lasts at 25
  // fps.
  EXPECT_EQ(VxTimecode::FromTime(359999, 25.0, false).nFrames, 0);

  // Drop frame has no label 00:01:00;00, yet it still converts: 1800 - 2 = 1798. At 30.0 nothing
  // is dropped, even when asked for.
  VX_TIMECODE minute{0, 1, 0, 0, static_cast<eVxTimecodeFlags>(eVxTCF_DropFrame), 0};
  EXPECT_EQ(VxTimecode::ToFrames(minute, 29.97, -1), 1798);
  EXPECT_EQ(VxTimecode::ToFrames(minute, 30.0, 1), 1800);
  VX_TIMECODE second{0, 0, 1, 0, static_cast<eVxTimecodeFlags>(0), 0};
  EXPECT_EQ(VxTimecode::ToFrames(second, 50.0, -1), 50);
  second.eTCFlags = static_cast<eVxTimecodeFlags>(0x300);
  EXPECT_EQ(VxTimecode::ToFrames(second, 50.0, -1), 51);

  // Times: one hour of 29.97 drop-frame timecode is 3600 s of real time within a frame.
  const VX_TIMECODE hour = VxTimecode::FromString(u"01:00:00;00", 29.97, -1);
  // The tolerance is one frame at 29.97, about 333667 units of 100 ns.
  EXPECT_NEAR(static_cast<double>(VxTimecode::ToTime(hour, 29.97, -1)), 36000000000.0, 333667.0);
  EXPECT_EQ(VxTimecode::ToTime(VxTimecode::FromFrames(50, 25.0, false), 25.0, -1), 20000000);

  // A duration rounded to whole units is put back to the exact 1001/30000 s, so the error does not
  // build up over many frames.
  double d = 333667;
  VxTimecode::SnapDuration(&d);
  EXPECT_DOUBLE_EQ(d, 333666.6666666667);

  // Frame 30 does not exist at 30 fps, so it carries into second 60, and that into minute 1.
  VX_TIMECODE carried{0, 0, 59, 30, static_cast<eVxTimecodeFlags>(eVxTCF_Rate_30), 0};
  VxTimecode::Normalize(&carried, 30.0);
  EXPECT_EQ(Text(carried), "00:01:00:00");
}

TEST(TimecodeTest, Parsing) {
  struct Case {
    const char16_t* text;
    double rate;
    int drop;
    const char* expected;
    bool dropBit;
  };
  // A drop argument of -1 lets the text decide, by its semicolon in the first two cases. Bare
  // digits fill the fields from the right. With rate 0.0 there is no frame limit, so 34 frames
  // stay; at 25 fps, 30 frames become 1 s and 5 frames.
  const Case cases[] = {
      {u"10:00:00;00", 29.97, -1, "10:00:00;00", true},
      {u"10:00:00:00", 29.97, -1, "10:00:00:00", false},
      {u"1234", 0.0, -1, "00:00:12;34", true},
      {u"12s", 0.0, -1, "00:00:12;00", true},
      {u"1h2m3s4f", 25.0, -1, "01:02:03:04", false},
      {u"00:00:00:30", 25.0, 0, "00:00:01:05", false},  // carried through the frame count
      {u"10:00:00;00", 25.0, -1, "10:00:00:00", false},  // 25 fps has no drop frame
      {u"01:00:00;00", 30.0, 1, "01:00:00:00", false},   // nor has 30.0
  };
  for (const Case& c : cases) {
    const VX_TIMECODE tc = VxTimecode::FromString(c.text, c.rate, c.drop);
    EXPECT_EQ(Text(tc), c.expected) << Text(tc);
    EXPECT_EQ((tc.eTCFlags & eVxTCF_DropFrame) != 0, c.dropBit) << c.expected;
  }
  // The ".1" selects the second frame of pair 2, which sets both bits of 0x300.
  const VX_TIMECODE pair = VxTimecode::FromString(u"2.1", 50.0, -1);
  EXPECT_EQ(pair.nFrames, 2);
  EXPECT_EQ(pair.eTCFlags & 0x300, 0x300);
  EXPECT_EQ(static_cast<DWORD>(VxTimecode::FromString(nullptr, 25.0, -1).eTCFlags), 0x80000000u);
  // A run of digits far longer than any field keeps its last nine.
  EXPECT_EQ(VxTimecode::FromString(u"123456789012345678901234567890:00", 0.0, -1).nSeconds, 234567890);
  EXPECT_EQ(VxTimecode::TimeFromString(u"00:00:02:00", 25.0), 20000000);
}

// ---- the filler, on an injected wall clock ----

SYSTEMTIME g_now{};
void TestClock(SYSTEMTIME* now) { *now = g_now; }

void ClockAt(int h, int m, int s, int ms) {
  g_now = SYSTEMTIME{};
  g_now.wHour = static_cast<WORD>(h);
  g_now.wMinute = static_cast<WORD>(m);
  g_now.wSecond = static_cast<WORD>(s);
  g_now.wMilliseconds = static_cast<WORD>(ms);
}

class TimecodeFillerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VxTimecode::LocalClockSet(&TestClock);
    ClockAt(10, 0, 0, 0);
    props = XMLParse::XMLNodeNew(u"props");
  }
  // The clock hook outlives the fixture, so it is reset here; otherwise later tests would read the
  // time left in g_now.
  void TearDown() override { VxTimecode::LocalClockSet(nullptr); }

  // A 25 fps frame starting at frame `index`, without a timecode unless one is given.
  VX_TIMECODE Stamp(LONGLONG index, const VX_TIMECODE* own = nullptr, int* result = nullptr) {
    // 1920 samples at 48000 Hz last 40 ms, the 400000 units of one frame at 25 fps.
    const VX_AUD_PROPS fmt{2, 48000, 16, 0};
    CComPtr<IQvFrame> frame = AudioFrame(fmt, 1920, nullptr, index * 400000, (index + 1) * 400000);
    VX_TIME time{};
    frame->QvTimeGet(&time);
    if (own)
      time.tcFrame = *own;
    else
      time.tcFrame.eTCFlags = static_cast<eVxTimecodeFlags>(0x80000000u);
    frame->QvTimeSet(&time);
    const int r = filler.UpdateTC(frame, props.Peek());
    if (result) *result = r;
    // UpdateTC writes the timecode into the frame, not into the local copy, so the time is fetched
    // again.
    frame->QvTimeGet(&time);
    return time.tcFrame;
  }
  void Set(LPCWSTR key, LPCWSTR value) { XMLParse::PropsStringSet(props, key, value, true, false); }

  XMLNodePtr props;
  VxTCFiller filler;
};

TEST_F(TimecodeFillerTest, ModeZeroCountsFramesWithoutTimecodeAndKeepsOwn) {
  EXPECT_EQ(Text(Stamp(100)), "00:00:04:00");  // counted from the frame times
  EXPECT_EQ(Text(Stamp(101)), "00:00:04:01");
  const VX_TIMECODE own = VxTimecode::FromFrames(90000, 25.0, false);
  int result = 0;
  EXPECT_EQ(Text(Stamp(102, &own, &result)), "01:00:00:00");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(filler.UpdateTC(nullptr, props.Peek()), -1);
}

TEST_F(TimecodeFillerTest, ModeOneStartsFromTheClockThenCounts) {
  Set(u"timecode.time_sync", u"1");
  EXPECT_EQ(Text(Stamp(7)), "10:00:00:00");
  ClockAt(11, 0, 0, 0);                     // the clock no longer matters
  EXPECT_EQ(Text(Stamp(500)), "10:00:00:01");  // nor do the frame times
  // A restart works once: the filler takes the clock again and removes the attribute, or each
  // later frame would restart as well.
  Set(u"timecode.restart", u"");
  EXPECT_EQ(Text(Stamp(501)), "11:00:00:00");
  EXPECT_FALSE(XMLParse::PropsAttrHas(props, u"timecode.restart"));
}

TEST_F(TimecodeFillerTest, ModeTwoFollowsFrameTimesAbsorbingOneFrame) {
  Set(u"timecode.time_sync", u"2");
  EXPECT_EQ(Text(Stamp(0)), "10:00:00:00");
  EXPECT_EQ(Text(Stamp(2)), "10:00:00:01");  // one off: the expected count
  // After count 1 the filler expects 2; frame 5 is three away, too far to absorb.
  EXPECT_EQ(Text(Stamp(5)), "10:00:00:05");  // a jump of more: the frame's own count
}

TEST_F(TimecodeFillerTest, ModeThreeLocksToTheClock) {
  Set(u"timecode.time_sync", u"3");
  ClockAt(10, 0, 0, 0);
  const VX_TIMECODE first = Stamp(0);
  EXPECT_EQ(Text(first), "10:00:00:00");
  EXPECT_EQ(first.eTCFlags & eVxTCF_LocalTimeSyncTC, eVxTCF_LocalTimeSyncTC);
  EXPECT_EQ(Text(Stamp(1)), "10:00:00:01");  // clock still at 0: within 3 frames, keeps counting
  ClockAt(10, 0, 1, 0);                        // 25 frames ahead: snaps to the clock
  EXPECT_EQ(Text(Stamp(2)), "10:00:01:00");
  ClockAt(10, 0, 0, 0);                        // far behind: steps back one frame only
  // The next count would be 10:00:01:01; one step back repeats the previous timecode, so it pauses
  // instead of jumping to the clock.
  EXPECT_EQ(Text(Stamp(3)), "10:00:01:00");
}

TEST_F(TimecodeFillerTest, Offsets) {
  struct Case {
    const char16_t* offset;
    const char* start;
    const char* expected;
  };
  // Without a plus sign the sum wraps at 24 hours: 25 h becomes 01, and 00:30 less one hour
  // becomes 23:30. A leading plus lets the hours run past 24.
  const Case cases[] = {{u"-01:00:00:00", "00:30:00:00", "23:30:00:00"},
                        {u"+25:00:00:00", "00:00:00:00", "25:00:00:00"},
                        {u"-+01:00:00:00", "02:00:00:00", "01:00:00:00"},  // a "+" after "-" keeps no hours
                        {u"25:00:00:00", "00:00:00:00", "01:00:00:00"},
                        {u"00:00:01:00", "00:00:00:10", "00:00:01:10"}};
  for (const Case& c : cases) {
    Set(u"timecode.offset", c.offset);
    std::u16string start(c.start, c.start + strlen(c.start));
    const VX_TIMECODE own = VxTimecode::FromString(start.c_str(), 25.0, 0);
    int result = 0;
    EXPECT_EQ(Text(Stamp(0, &own, &result)), c.expected) << c.start;
    // UpdateTC returns 4 when an offset was applied, against 0 for a frame that keeps its own
    // timecode.
    EXPECT_EQ(result, 4);
  }
}

}  // namespace
