// The recording statistics and the output timecode: the counters and lengths of stat::total and
// stat::last, the measured rate on the write-time clock, frames without a rate, and the output
// timecode of the queued frames from the back-end's metadata::timecode.
#include "LogCapture.h"
#include "WriterRecordTest.h"

namespace {
using namespace writer_test;

class WriterStatsTest : public RecordTest {
 protected:
  double Real(LPCWSTR key) { return std::stod(corvane::win::ToUtf8(Get(key))); }
  void PutFrames(int count, int first = 0, double rate = 25.0) {
    for (int i = first; i < first + count; ++i) Put(LONGLONG(i) * 400000, LONGLONG(i + 1) * 400000, 0, rate);
  }
};

LONGLONG g_clock = 0;

TEST_F(WriterStatsTest, HundredFramesGiveFourSecondsOfVideoAndAudioInBothNodesAndTheMeasuredRate) {
  g_clock = 0;
  WriterChannelState::ClockSet([] { return g_clock += 400000; });
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  PutFrames(100);
  ASSERT_HR(S_OK, writer_->ObjectClose());
  for (const char16_t* node : {u"stat::total::", u"stat::last::"}) {
    SCOPED_TRACE(corvane::win::ToUtf8(node));
    const std::u16string n(node);
    EXPECT_EQ(u"100", Get((n + u"frames").c_str()));
    EXPECT_DOUBLE_EQ(4.0, Real((n + u"video_len").c_str()));
    EXPECT_DOUBLE_EQ(4.0, Real((n + u"audio_time").c_str()));
    EXPECT_DOUBLE_EQ(4.0, Real((n + u"video_time").c_str()));
    EXPECT_EQ(u"192000", Get((n + u"samples").c_str()));
    EXPECT_DOUBLE_EQ(0.0, Real((n + u"av_sync_len").c_str()));
    EXPECT_DOUBLE_EQ(0.0, Real((n + u"av_sync_time").c_str()));
  }
  EXPECT_DOUBLE_EQ(25.0, Real(u"stat::total::fps"));
  EXPECT_DOUBLE_EQ(25.0, Real(u"stat::fps"));
  EXPECT_EQ(u"/rec/show.mp4", Get(u"stat::total::path"));
  EXPECT_FALSE(Get(u"stat::total::start_time").empty());
}

TEST_F(WriterStatsTest, AFrameWithoutARateAddsNoVideoLength) {
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  PutFrames(2);
  PutFrames(1, 2, 0.0);
  ASSERT_HR(S_OK, writer_->ObjectClose());
  EXPECT_EQ(u"3", Get(u"stat::total::frames"));
  EXPECT_DOUBLE_EQ(0.08, Real(u"stat::total::video_len"));
  EXPECT_DOUBLE_EQ(0.12, Real(u"stat::total::audio_time"));
}

// The output timecode's first field is the timecode text of that frame.
std::u16string TimecodeOf(const std::u16string& text) { return text.substr(0, text.find(u' ')); }

TEST_F(WriterStatsTest, TheOutputTimecodeStartsAtTheMetadataTimecodeAndCountsTheQueuedFrames) {
  struct Case {
    const char16_t* params;
    double rate;
    std::vector<std::u16string> expected;  // "timecode_out" after each of three frames
  };
  const Case cases[] = {
      {u"format=mp4 metadata::timecode=10:00:00:00", 25.0, {u"10:00:00:00", u"10:00:00:01", u"10:00:00:02"}},
      {u"format=mp4 metadata::timecode=00:00:59;28", 30000.0 / 1001, {u"00:00:59;28", u"00:00:59;29", u"00:01:00;02"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::win::ToUtf8(c.params));
    ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(u"/rec/show.mp4"), CComBSTR(c.params)));
    ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
    std::vector<std::u16string> got;
    for (int i = 0; i < 3; ++i) {
      Put(LONGLONG(i) * 400000, LONGLONG(i + 1) * 400000, 0, c.rate);
      got.push_back(TimecodeOf(Get(u"stat::timecode_out")));
    }
    EXPECT_EQ(c.expected, got);
    EXPECT_EQ(c.expected[0], Get(u"stat::start_timecode"));
    ASSERT_HR(S_OK, writer_->ObjectClose());
  }
}

TEST_F(WriterStatsTest, ADisabledOrDirectWriterKeepsNoOutputTimecode) {
  struct Case {
    const char16_t* params;
    const char16_t* buffers;
    const char16_t* startTimecode;
  };
  for (const Case& c : {Case{u"format=mp4 start_timecode=disabled", u"100", u"disabled"},
                        Case{u"format=mp4 metadata::timecode=10:00:00:00", u"0", u""}}) {
    SCOPED_TRACE(corvane::win::ToUtf8(c.params));
    writer_->PropsRoot().Peek()->NodeRemove(CComBSTR(u"stat"));
    Set(u"writer.buffers", c.buffers);
    ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(u"/rec/show.mp4"), CComBSTR(c.params)));
    ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
    PutFrames(3);
    EXPECT_EQ(u"", Get(u"stat::timecode_out"));
    EXPECT_EQ(c.startTimecode, Get(u"stat::start_timecode"));
    ASSERT_HR(S_OK, writer_->ObjectClose());
  }
}

// The extended statistics of the first channel are traced with each queued frame.
TEST_F(WriterStatsTest, TheFirstChannelsExtendedStatisticsAreTracedPerFrame) {
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  size_t traced = 0;
  {
    corvane::test::LogCapture log;
    PutFrames(3);
    for (const std::u16string& line : log.Matching(u"[STATEX]")) traced += line.rfind(u"[STATEX]<", 0) == 0;
  }
  ASSERT_HR(S_OK, writer_->ObjectClose());
  EXPECT_EQ(3u, traced);
}

// Without a start timecode the output timecode stays unset (not disabled): each queued frame tries
// again, and the statistics show that as "disabled" and "no".
TEST_F(WriterStatsTest, AWriterWithoutAStartTimecodeShowsItDisabledAndItsTimecodeUnset) {
  ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(u"/rec/show.mp4"), CComBSTR(u"format=mp4")));
  ASSERT_HR(S_OK, writer_->ObjectStart(Source()));
  PutFrames(2);
  EXPECT_EQ(u"disabled", Get(u"stat::start_timecode"));
  EXPECT_EQ(u"no", Get(u"stat::timecode_out"));
  ASSERT_HR(S_OK, writer_->ObjectClose());
}

}  // namespace
