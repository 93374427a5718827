// The generator's timecode: frame counts against libavutil's timecodes at 29.97 and 59.94 with
// drop-frame counting and at 25, the BCD and packed words, texts, times and odd frame durations.
#include <string>

extern "C" {
#include <libavutil/rational.h>
#include <libavutil/timecode.h>
}

#include "Items/CGTimecode.h"
#include "win/utf.h"
#include "support/Support.h"

namespace {

// Format's result goes through ToUtf8, so it can be compared with narrow literals and with
// libavutil's char strings.
std::string Text(const CgTimecode& tc) { return corvane::win::ToUtf8(tc.Format()); }

// Every frame from 0 to 200,000 reads as libavutil writes it (its ';' before drop-frame frames
// aside), and comes back to its count.
TEST(CgTimecodeCheck, FramesMatchLibavutil) {
  // The duration is one frame's length in 100 ns units and the rate is the same speed as an exact
  // fraction: 1001/30000 s is 333666.67 units, held as 333667.
  struct Case {
    const char* name;
    LONGLONG duration;
    AVRational rate;
    bool drop;
  };
  const Case cases[] = {{"29.97 drop-frame", 333667, {30000, 1001}, true},
                        {"59.94 drop-frame", 166833, {60000, 1001}, true},
                        {"25", 400000, {25, 1}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AVTimecode reference{};
    ASSERT_EQ(0, av_timecode_init(&reference, c.rate, c.drop ? AV_TIMECODE_FLAG_DROPFRAME : 0, 0, nullptr));
    int mismatches = 0;
    // The range crosses many minute and ten-minute boundaries, where drop-frame counting changes:
    // 200,000 frames are about 1 h 51 min at 29.97. The loop ends after five mismatches, so a
    // broken conversion doesn't flood the log.
    for (LONGLONG n = 0; n <= 200000 && mismatches < 5; ++n) {
      char expect[AV_TIMECODE_STR_SIZE];
      av_timecode_make_string(&reference, expect, static_cast<int>(n));
      std::string expected(expect);
      for (char& ch : expected)
        if (ch == ';') ch = ':';
      const CgTimecode tc = CgTimecode::FromFrames(n, c.duration, c.drop);
      const std::string got = Text(tc);
      const LONGLONG back = tc.ToFrames(c.duration, c.drop);
      if (got != expected || back != n) {
        ++mismatches;
        ADD_FAILURE() << "frame " << n << ": " << got << " (back " << back << "), libavutil " << expected;
      }
    }
  }
}

TEST(CgTimecodeCheck, WordsTextsAndCounts) {
  // BCD keeps two decimal digits a byte, hours first, so the hex digits read as the text.
  const CgTimecode bcd = CgTimecode::FromBCD(0x01023045);
  EXPECT_EQ("01:02:30:45", Text(bcd));
  EXPECT_EQ(0x01023045u, bcd.ToBCD());
  // The packed word holds plain binary bytes instead: 0x17 is 23, 0x3B is 59 and 0x1D is 29.
  EXPECT_EQ("23:59:59:29", Text(CgTimecode::FromPacked(0x173B3B1D)));
  EXPECT_FALSE(CgTimecode::FromBCD(CgTimecode::kNoTimecode).IsValid());
  EXPECT_FALSE(CgTimecode::FromPacked(CgTimecode::kNoTimecode).IsValid());
  EXPECT_EQ(CgTimecode::kNoTimecode, CgTimecode::Invalid().ToBCD());
  EXPECT_EQ(-1, CgTimecode::Invalid().ToFrames(400000, false));
  EXPECT_EQ(-1, CgTimecode::Invalid().ToTime(400000, false));
  EXPECT_FALSE(CgTimecode::FromFrames(-1, 400000, false).IsValid());
  EXPECT_FALSE(CgTimecode::FromTime(-1, 400000, false).IsValid());

  // Ten hours at 30 labels a second are 1,080,000; two are skipped in 540 of the 600 minutes,
  // which leaves 1,078,920.
  EXPECT_EQ(1078920, (CgTimecode{0, 10, 0, 0, 0}).ToFrames(333667, true));
  // Frame 1799 is 00:00:59:29; the labels :00 and :01 of the new minute are skipped, so 1800 lands
  // on :02. At 59.94 four labels go.
  EXPECT_EQ("00:01:00:02", Text(CgTimecode::FromFrames(1800, 333667, true)));
  const CgTimecode fifty = CgTimecode::FromFrames(3600, 166833, true);
  EXPECT_EQ("00:01:00:04", Text(fifty));
  EXPECT_EQ(4, fifty.nFrames);
  EXPECT_EQ("00:01:00:00", Text(CgTimecode::FromFrames(1800, 333667, false))) << "the flag off counts every frame";
  EXPECT_EQ("00:00:41:16", Text(CgTimecode::FromFrames(1000, 417083, true))) << "23.976 drops none";

  // Fields may overflow and carry (75s gives 1:15), eight bare digits split into pairs, and an
  // empty text gives a valid zero, not the invalid timecode.
  const struct {
    const char16_t* text;
    const char* expected;
  } parsed[] = {{u"01:02:03:04", "01:02:03:04"}, {u"01020304", "01:02:03:04"}, {u"1h2m3s4f", "01:02:03:04"},
                {u"75s", "00:01:15:00"},         {u"00001800", "00:00:18:00"}, {u"2H", "02:00:00:00"},
                {u"10:00:00;00", "10:00:00:00"}, {u"", "00:00:00:00"}};
  for (const auto& p : parsed) EXPECT_EQ(p.expected, Text(CgTimecode::Parse(p.text))) << corvane::win::ToUtf8(p.text);
}

// Times through the exact durations of the three special rates; a duration of more than two
// seconds still counts one frame a second instead of dividing by zero.
TEST(CgTimecodeCheck, TimesAndOddDurations) {
  // 1800 frames of 1001/30000 s last exactly 600,600,000 units; multiplying by the rounded 333667
  // would give 600 too many.
  const CgTimecode minute = CgTimecode::FromFrames(1800, 333667, true);
  EXPECT_EQ(600600000, minute.ToTime(333667, true));
  EXPECT_EQ("00:01:00:02", Text(CgTimecode::FromTime(600600000, 333667, true)));
  EXPECT_EQ("00:00:01:00", Text(CgTimecode::FromTime(10000000, 400000, false)));
  // Frame 25 starts at 10,000,000. A time 11 units short of it still belongs to frame 24, while
  // one 10 units short already counts as frame 25.
  EXPECT_EQ("00:00:00:24", Text(CgTimecode::FromTime(9999989, 400000, false)));
  EXPECT_EQ("00:00:01:00", Text(CgTimecode::FromTime(9999990, 400000, false))) << "10 units of slack";
  EXPECT_EQ("00:00:04:00", Text(CgTimecode::FromTime(40000000, 0, false))) << "no duration counts 25";
  EXPECT_EQ(1, CgTimecode::RateOf(30000000).fps);
  EXPECT_EQ("00:00:05:00", Text(CgTimecode::FromFrames(5, 30000000, false)));
  // With one label a second, five label seconds are five frames of three seconds each, so 15 s of
  // real time.
  EXPECT_EQ(150000000, (CgTimecode{0, 0, 0, 5, 0}).ToTime(30000000, false));
}

}  // namespace
