/*
 * Sends made-up frames through Stat_OnFrame, mostly by way of Feed, and reads back the counters
 * and texts it writes as attributes of the node. A frame is judged against what the earlier ones
 * left behind, such as the last timecode, start time, format and audio, so the order of the frames
 * is part of each test. Starts normally advance by kFrame, 40 ms in units of 100 ns, so that only
 * the condition under test raises a counter. A format change or Stat_Update clears most of the
 * statistics, which is why tests that check totals keep the rate and sample rate constant.
 */
#include <cmath>
#include <cstring>

#include "StatsTest.h"

namespace {

using namespace corvane::test::stats;
using corvane::test::LogCapture;
namespace frames = corvane::test::frames;

class StatsFrame : public StatsTest {};

TEST_F(StatsFrame, RefusesWhatIsNotAFrameAndAnEmptyNode) {
  EXPECT_HR(E_NOINTERFACE, stats->Stat_OnFrame(nullptr, node, nullptr));
  EXPECT_HR(E_NOINTERFACE, stats->Stat_OnFrame(frames::PlainObject::Make(), node, nullptr));
  // A refused call must leave no trace: the node was usable here, yet it gets no attribute.
  EXPECT_EQ(0, node.Peek()->AttrCount());
  EXPECT_HR(E_INVALIDARG, stats->Stat_OnFrame(Frame(0), XMLNodePtr(), nullptr));
  EXPECT_EQ(0, node.Peek()->AttrCount());
}

TEST_F(StatsFrame, FormatChangesAndRequestsReset) {
  struct Step {
    double rate;
    LONG sampleRate;
    bool request;
    bool resets;
  };
  // The first frame resets (the stored rate is 0); 0.005 fps is no change, 0.01 is.
  // (Clock reads move on by one tick each, hence the 0.001 ms tolerances elsewhere.)
  const Step steps[] = {{25.0, 48000, false, true},  {25.0, 48000, false, false}, {25.005, 48000, false, false},
                        {25.0, 48000, false, false},   {25.01, 48000, false, true}, {25.01, 44100, false, true}, {25.01, 44100, false, false},
                        {25.01, 44100, true, true},  {25.01, 44100, false, false}};
  LogCapture log;
  LONGLONG start = 0;
  INT resets = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.rate << " " << s.sampleRate << " " << s.request);
    // A reset is requested by an attribute in the node itself, which the next frame takes away
    // again.
    if (s.request) XMLParse::PropsStringSet(node, u"reset", u"true", true, false);
    // The log collects lines over all steps, so the difference from this count tells whether the
    // current step alone has reset.
    const size_t before = log.Matching(u"[stat_ex] RESET STAT (change format)\n").size();
    ASSERT_EQ(S_OK, Feed(Frame(start, 0, NoTimecode(), AvProps(s.rate, 2, s.sampleRate), 480)));
    start += kFrame;
    const size_t lines = log.Matching(u"[stat_ex] RESET STAT (change format)\n").size() - before;
    EXPECT_EQ(s.resets ? 1u : 0u, lines);
    if (s.resets) ++resets;
    // The counter survives the resets it counts and ends at 4: the first frame, the rate 25.01,
    // the sample rate 44100 and the request.
    EXPECT_EQ(resets, Int(u"reset_counter"));
    EXPECT_FALSE(Has(u"reset"));  // a request is taken once
  }
}

TEST_F(StatsFrame, ResetRemovesFormatKeysAndZeroesCounters) {
  LONGLONG next = 0;
  FeedRun(3, next);
  // The flags 0x11 count as a dup and the skipped frame time as a time break, so the reset below
  // has counters other than zero to clear.
  ASSERT_EQ(S_OK, Feed(Frame(next + kFrame, 0x11)));  // a dup after a gap
  ASSERT_EQ(1, Int(u"dups"));
  ASSERT_EQ(1, Int(u"time_breaks"));
  // These keys are planted by hand because the frames fed here need not produce them; the reset
  // has to remove them all the same.
  for (LPCWSTR key : {u"v_transfer", u"v_matrix", u"video.missed"}) XMLParse::PropsStringSet(node, key, u"x", true, false);
  const INT before = Int(u"reset_counter");

  // Called directly, this makes the same reset as a format change, without a frame. It raises
  // reset_counter instead of clearing it.
  stats->Stat_Update(node);
  EXPECT_EQ(before + 1, Int(u"reset_counter"));
  for (LPCWSTR key : {u"video", u"audio", u"vt_sync", u"video_time", u"video_frames", u"v_transfer", u"v_matrix",
                      u"video.missed"})
    EXPECT_FALSE(Has(key)) << corvane::win::ToUtf8(key);
  // This key is not removed but goes back to its resting value.
  EXPECT_EQ(u"false", Str(u"live"));
  for (LPCWSTR key : {u"breaks", u"dups", u"pauses", u"skipped", u"added", u"tc_breaks", u"audio_breaks",
                      u"time_breaks", u"time_over_200", u"time_over_166", u"time_over_133", u"time_less_50"})
    EXPECT_EQ(0, Int(key)) << corvane::win::ToUtf8(key);
  EXPECT_FALSE(Has(u"buffer.overflow"));  // zeroed only when present
  XMLParse::PropsStringSet(node, u"buffer.overflow", u"7", true, false);
  stats->Stat_Update(node);
  EXPECT_EQ(0, Int(u"buffer.overflow"));
  // The totals held in the stats object are cleared too, not only the attributes in the node.
  EXPECT_EQ(0, stats->VideoFramesGet());
  EXPECT_EQ(0u, stats->HistorySize());
  // Video totals start again.
  FeedRun(2, next);
  // Only the two frames since the reset count, not the earlier ones.
  EXPECT_EQ(2, Int(u"video_frames"));
}

TEST_F(StatsFrame, FlagsClassifyFrames) {
  struct Case {
    LONG flags;
    LPCWSTR counter;  // null: none
  };
  // A frame raises at most one counter. Where several bits are set, 0x31 goes to dups before
  // pauses, 0x23 to pauses before breaks, and 0xC0 to skipped before added. 0x10 needs 0x01 beside
  // it to count as a dup.
  const Case cases[] = {{0x01, u"breaks"},  {0x03, u"breaks"},  {0x11, u"dups"},   {0x21, u"pauses"},
                        {0x23, u"pauses"},  {0x80, u"skipped"}, {0x40, u"added"},  {0xC0, u"skipped"},
                        {0x100, nullptr},   {0x10, nullptr},    {0x00, nullptr},   {0x31, u"dups"}};
  const LPCWSTR all[] = {u"breaks", u"dups", u"pauses", u"skipped", u"added"};
  LONGLONG start = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags);
    std::vector<INT> before;
    for (LPCWSTR key : all) before.push_back(Int(key, 0));
    // The very first frame also resets the statistics, yet its break must show as 1, so the flags
    // have to be counted after the reset.
    ASSERT_EQ(S_OK, Feed(Frame(start, c.flags)));
    start += kFrame;
    // All five counters are compared, so one raised by mistake beside the right one is noticed.
    for (size_t i = 0; i < 5; ++i) {
      const bool counted = c.counter && std::u16string(c.counter) == all[i];
      EXPECT_EQ(before[i] + (counted ? 1 : 0), Int(all[i], 0)) << "key " << i;
    }
  }
  // A break names the time it happened and the frame's timecode.
  ASSERT_EQ(S_OK, Feed(Frame(start, eQvF_Break, Timecode(10, 0, 0, 5))));
  const std::u16string latest = Str(u"break.latest_time");
  EXPECT_NE(std::u16string::npos, latest.find(u" (TC:10:00:00:05)")) << corvane::win::ToUtf8(latest);
}

TEST_F(StatsFrame, TimecodeBreaks) {
  struct Step {
    VX_TIMECODE tc;
    INT breaks;
  };
  // The first frame has nothing to follow; repeats and +1 continue; +2 breaks; unset timecodes
  // are not compared.
  const Step steps[] = {{Timecode(10, 0, 0, 5), 0}, {Timecode(10, 0, 0, 6), 0}, {Timecode(10, 0, 0, 6), 0},
                        {Timecode(10, 0, 0, 8), 1}, {NoTimecode(), 1},          {Timecode(9, 0, 0, 0), 1},
                        {Timecode(9, 0, 0, 24), 2}, {Timecode(9, 0, 1, 0), 2}};
  LONGLONG start = 0;
  for (const Step& s : steps) {
    // The unset timecode also clears what the next one is compared with: 09:00:00:00 comes after
    // 10:00:00:08 but adds no break. From there :24 is a jump, and 09:00:01:00 follows it because
    // 25 frames fill the second.
    ASSERT_EQ(S_OK, Feed(Frame(start, 0, s.tc)));
    start += kFrame;
    EXPECT_EQ(s.breaks, Int(u"tc_breaks", 0)) << s.tc.nHours << ":" << s.tc.nSeconds << ":" << s.tc.nFrames;
    // Only the step that ends in frame 8 matches here, the one that has just made the first break.
    // The text names the last timecode before it and the one that broke the run.
    if (s.breaks == 1 && s.tc.nFrames == 8) {
      EXPECT_EQ(u"10:00:00:06 -> 10:00:00:08", Str(u"tc_break"));
    }
  }
  // The number in brackets is the frame count since midnight: 9 hours and 1 second are 32401
  // seconds, times 25 gives 810025.
  EXPECT_EQ(u"09:00:01:00 (810025) 25NDF ExtCnt:0", Str(u"timecode"));
}

TEST_F(StatsFrame, DropFrameTimecodeContinuesOverTheDroppedNumbers) {
  const LONG df = eVxTCF_Rate_30 | eVxTCF_DropFrame;
  // Drop-frame counting skips numbers 00 and 01 at the start of each minute except every tenth, so
  // 01:01:00:02 is the direct successor of this timecode.
  ASSERT_EQ(S_OK, Feed(Frame(0, 0, Timecode(1, 0, 59, 29, df))));
  ASSERT_EQ(S_OK, Feed(Frame(kFrame, 0, Timecode(1, 1, 0, 2, df))));  // 00 and 01 do not exist
  EXPECT_EQ(0, Int(u"tc_breaks", 0));
  // Minute 10 drops nothing, so frame 00 is a valid number here and the break comes from the jump
  // alone.
  ASSERT_EQ(S_OK, Feed(Frame(2 * kFrame, 0, Timecode(1, 10, 0, 0, df))));  // a jump
  EXPECT_EQ(1, Int(u"tc_breaks", 0));
}

TEST_F(StatsFrame, TimeBreaksAndVideoTimeSync) {
  // The start is deliberately not 0: the sync is measured from the first frame's own start, not
  // from zero.
  ASSERT_EQ(S_OK, Feed(Frame(5 * kFrame)));
  EXPECT_NEAR(0.0, Dbl(u"vt_sync"), 0.001);  // the video-time clock starts at the first frame
  ASSERT_EQ(S_OK, Feed(Frame(6 * kFrame)));  // continues
  EXPECT_EQ(0, Int(u"time_breaks"));
  EXPECT_NEAR(0.0, Dbl(u"vt_sync"), 0.001);
  // The second argument is how far the clock moves for this frame. Start and clock both advance by
  // 80 ms, so the gap counts as a time break while vt_sync stays at 0.
  ASSERT_EQ(S_OK, Feed(Frame(8 * kFrame), 2 * kFrame));  // a gap of one frame, arriving late
  EXPECT_EQ(1, Int(u"time_breaks"));
  EXPECT_NEAR(0.0, Dbl(u"vt_sync"), 0.001);
  ASSERT_EQ(S_OK, Feed(Frame(9 * kFrame), kFrame / 2));  // 20 ms early
  // The start advanced by 40 ms but the clock by only 20 ms; the sync is positive when video runs
  // ahead of the clock.
  EXPECT_NEAR(20.0, Dbl(u"vt_sync"), 0.001);
  // A break starts the video-time line again at its own start: no time break.
  ASSERT_EQ(S_OK, Feed(Frame(100 * kFrame, eQvF_Break)));
  EXPECT_EQ(1, Int(u"time_breaks"));
  // The 20 ms lead from the previous frame is gone, since the break sets a new zero point for both
  // start and clock.
  EXPECT_NEAR(0.0, Dbl(u"vt_sync"), 0.001);
  // Only the frames that arrived are counted, not the ones missing in the gaps.
  EXPECT_EQ(5, Int(u"video_frames"));
}

TEST_F(StatsFrame, HardwareTimeBreaks) {
  // Times in units of 100 ns. The steps between them are 40, 80, 40, 76 and 76.0001 ms, so the
  // limit is tested exactly on it and one unit above.
  const LONGLONG hw[] = {0, 400000, 1200000, 1600000, 2360000, 3120001};
  const INT breaks[] = {0, 0, 1, 1, 1, 2};  // 80 ms > 76 ms; 76 ms is not; 76.0001 ms is
  LONGLONG start = 10 * kFrame;
  for (size_t i = 0; i < std::size(hw); ++i) {
    CComPtr<IQvFrame> frame = Frame(start);
    // With size 0 the third argument carries the time itself, not the address of a buffer.
    ASSERT_HR(S_OK, frames::Side(frame)->QvDataSet(CComBSTR(u"hwtm"), 0, hw[i]));
    ASSERT_EQ(S_OK, Feed(frame));
    EXPECT_EQ(breaks[i], Int(u"hw_breaks", 0)) << i;
    // Frame start minus hardware time, in milliseconds: the first frame starts at 4000000 with
    // hardware time 0, which gives 400.
    EXPECT_DOUBLE_EQ((start - hw[i]) / 10000.0, Dbl(u"vh_sync")) << i;
    start += kFrame;
  }
  // A negative hardware time is not used.
  CComPtr<IQvFrame> frame = Frame(start);
  ASSERT_HR(S_OK, frames::Side(frame)->QvDataSet(CComBSTR(u"hwtm"), 0, -5));
  ASSERT_EQ(S_OK, Feed(frame));
  // The key still holds the value of the last frame with a usable time. The loop has moved start
  // on once more, hence the kFrame taken off again: (6000000 - 3120001) / 10000 = 287.9999.
  EXPECT_DOUBLE_EQ((start - kFrame - hw[5]) / 10000.0, Dbl(u"vh_sync"));
}

TEST_F(StatsFrame, LiveVideoAndColourKeys) {
  VX_AV_PROPS locked = VideoProps();
  // The lock shows only together with the live flag here: live and locked gives "locked", live
  // alone "true", and a frame without the flag "false".
  locked.bLocked = 1;
  ASSERT_EQ(S_OK, Feed(Frame(0, eQvF_Live, NoTimecode(), locked)));
  EXPECT_EQ(u"locked", Str(u"live"));
  ASSERT_EQ(S_OK, Feed(Frame(kFrame, eQvF_Live)));
  EXPECT_EQ(u"true", Str(u"live"));
  WCHAR text[256];
  VX_AV_PROPS props = VideoProps();
  CComPtr<IQvFrame> frame = Frame(2 * kFrame);
  frames::StrSet(frame, u"v_colors", u"BT709");
  frames::StrSet(frame, u"v_hdr", u"PQ");
  ASSERT_EQ(S_OK, Feed(frame));
  EXPECT_EQ(u"false", Str(u"live"));
  // The expected text is made from the properties the finished frame reports, not from those it
  // was requested with.
  VX_AV_PROPS actual{};
  FrameInfoGet(&actual, frame);
  EXPECT_EQ(std::u16string(VidPropsToStr(&actual.vidProps, text)), Str(u"video"));
  EXPECT_EQ(u"BT709", Str(u"v_colors"));
  EXPECT_FALSE(Has(u"v_hdr"));  // not an HDR pixel format

  props.vidProps.fccType = static_cast<eQvCC>(0x30313276);  // v210
  frame = Frame(3 * kFrame, 0, NoTimecode(), props);
  frames::StrSet(frame, u"v_hdr", u"PQ");
  ASSERT_EQ(S_OK, Feed(frame));
  EXPECT_EQ(u"PQ", Str(u"v_hdr"));
  // The previous frame's colours must not linger: this frame carries none, so the key is removed.
  EXPECT_FALSE(Has(u"v_colors"));

  props.vidProps = VX_VID_PROPS{};
  props.vidProps.eVideoFormat = eVxVF_Disabled;
  // The rate stays the same although the video is gone. A changed rate would reset the statistics
  // and lose the video_frames total checked below.
  props.vidProps.dblRate = 25.0;
  ASSERT_EQ(S_OK, Feed(Frame(4 * kFrame, 0, NoTimecode(), props)));
  EXPECT_EQ(u"no_video", Str(u"video"));
  EXPECT_EQ(4, Int(u"video_frames"));  // frames without video are not counted
}

TEST_F(StatsFrame, AudioTotalsLevelsAndNoAudio) {
  VX_AV_PROPS props = AvProps();
  // A value other than zero in the input loudness is what switches the level keys on; the rest are
  // samples from the input and output sets.
  props.ancData.audOriginal.lufs.fM = -23.0f;
  props.ancData.audOriginal.lufs.fMaxTPL = -1.5f;
  props.ancData.audOriginal.arrRMS[0] = -20.0f;
  props.ancData.audOutput.lufs.fI = -24.0f;
  props.ancData.audOutput.arrVUPeaks[0] = -3.0f;
  // 1920 samples at 48 kHz last 40 ms, exactly one frame, so audio and video advance together.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(S_OK, Feed(Frame(i * kFrame, 0, NoTimecode(), props, 1920)));
  EXPECT_EQ(u"2,48000,16i:", Str(u"audio"));
  // 3 * 1920 samples, and 5760 / 48000 gives the 0.12 seconds below.
  EXPECT_EQ(5760, Int(u"audio_samples"));
  EXPECT_DOUBLE_EQ(0.12, Dbl(u"audio_time"));
  EXPECT_DOUBLE_EQ(0.0, Dbl(u"av_sync"));  // 120 ms of audio, video up to 120 ms
  EXPECT_EQ(u"Avg:1920.000 Min:1920.000 Max:1920.000 Jitter:0.000", Str(u"audio.samples_count"));
  EXPECT_DOUBLE_EQ(-1.5, Dbl(u"audio.lufs_input_TP"));
  EXPECT_DOUBLE_EQ(-20.0, Dbl(u"audio.input_rms_ch0"));
  EXPECT_DOUBLE_EQ(-24.0, Dbl(u"audio.lufs_output_I"));
  EXPECT_DOUBLE_EQ(-3.0, Dbl(u"audio.output_vu_peak_ch0"));
  // Never set above, yet written as 0: once the levels are on, fields left at zero get their keys
  // as well.
  EXPECT_DOUBLE_EQ(0.0, Dbl(u"audio.lufs_output_M"));

  // Audio with 0 channels: "no_audio" and no level keys; the totals stay.
  ASSERT_EQ(S_OK, Feed(Frame(3 * kFrame, 0, NoTimecode(), AvProps(25.0, 0, 48000, 16))));
  EXPECT_EQ(u"no_audio", Str(u"audio"));
  // The earlier frames wrote these keys, so they have to be removed actively or old levels would
  // be shown for a stream without sound.
  for (LPCWSTR key : {u"audio.lufs_output_M", u"audio.lufs_input_TP", u"audio.input_rms_ch0",
                      u"audio.output_vu_peak_ch0", u"audio.lufs_input_LRA_high"})
    EXPECT_FALSE(Has(key)) << corvane::win::ToUtf8(key);
}

TEST_F(StatsFrame, LevelsNeedInputLoudness) {
  VX_AV_PROPS props = AvProps();
  props.ancData.audOutput.lufs.fM = -23.0f;  // output only: the meters did not run on the input
  ASSERT_EQ(S_OK, Feed(Frame(0, 0, NoTimecode(), props, 1920)));
  // The output loudness alone does not bring the keys, not even its own.
  EXPECT_FALSE(Has(u"audio.lufs_output_M"));
}

TEST_F(StatsFrame, AttachedFramesAndPackets) {
  CComPtr<IQvFrame> frame = Frame(0);
  CComPtr<IQvFrame> fill = frames::MakeFrame(AvProps(50.0), 960);
  ASSERT_TRUE(fill);
  // The name an attached frame is stored under becomes the prefix of its keys, here key.video and
  // key.audio. Its 50 fps are described there and do not count as a format change of the main
  // frame.
  ASSERT_HR(S_OK, frames::Side(frame)->QvObjSet(CComBSTR(u"key"), fill));
  CComQIPtr<IQvBuffersAllocator> allocator(frames::Factory());
  ASSERT_TRUE(allocator);
  VX_STREAM_INFO stream{};
  stream.eMediaType = static_cast<eQvMediaType>(1);
  CComBSTR tag(u"h264");
  stream.bsCodecNameOrTag = tag;
  VX_PACKET_INFO info{};
  std::vector<BYTE> data(1000, 7);
  info.cbData = 1000;
  info.lpData = frames::Addr(data.data());
  CComPtr<IQvPacket> packet;
  ASSERT_HR(S_OK, allocator->QvBufferAllocPacket(&stream, &info, &packet));
  ASSERT_HR(S_OK, frames::Side(frame)->QvObjSet(CComBSTR(u"pkt"), packet));
  ASSERT_EQ(S_OK, Feed(frame));
  // The same frame a second time: its packet counts again, so the totals are 2 packets and 2 *
  // 1000 bytes.
  ASSERT_EQ(S_OK, Feed(frame));

  WCHAR text[256];
  VX_AV_PROPS sub{};
  FrameInfoGet(&sub, fill);
  EXPECT_EQ(std::u16string(VidPropsToStr(&sub.vidProps, text)), Str(u"key.video"));
  EXPECT_EQ(u"2,48000,16i:", Str(u"key.audio"));
  EXPECT_EQ(2, Int(u"packets.video"));
  EXPECT_EQ(u"2000", Str(u"packets.bytes_video"));
  EXPECT_EQ(u"h264", Str(u"packets.tag_video"));
}

TEST_F(StatsFrame, AudioBreaksInDebugMode) {
  XMLParse::PropsStringSet(root, u"object::stat.debug", u"true", true, false);
  // Samples per channel; the buffers hold twice as many values because the two channels alternate.
  const LONG samples = 100;
  auto feed = [&](const std::vector<SHORT>& audio, LONGLONG start) {
    return Feed(Frame(start, 0, NoTimecode(), AvProps(), samples, audio.data()));
  };
  std::vector<SHORT> loud(2 * samples, 1000);
  std::vector<SHORT> endsSilent = loud;
  std::fill(endsSilent.end() - 8, endsSilent.end(), 0);  // its last four samples
  std::vector<SHORT> silent(2 * samples, 0);
  std::vector<SHORT> gapInside = loud;
  // Values 20 to 27 are samples 10 to 13 on both channels, a short silence with sound on either
  // side.
  std::fill(gapInside.begin() + 20, gapInside.begin() + 28, 0);

  ASSERT_EQ(S_OK, feed(endsSilent, 0));
  // Sound that falls silent before the end of the frame is already a break. It is recorded on the
  // first frame, with no earlier audio to compare.
  EXPECT_EQ(1, Int(u"audio_breaks", 0));
  ASSERT_EQ(S_OK, feed(silent, kFrame));
  ASSERT_EQ(S_OK, feed(silent, 2 * kFrame));
  EXPECT_EQ(1, Int(u"audio_breaks", 0));  // the silence goes on
  ASSERT_EQ(S_OK, feed(loud, 3 * kFrame));
  ASSERT_EQ(S_OK, feed(gapInside, 4 * kFrame));
  // The return from silence to full sound adds nothing; the second break comes from the gap inside
  // the last frame.
  EXPECT_EQ(2, Int(u"audio_breaks", 0));

  // Off without debug mode, and for frames of another process.
  XMLParse::PropsStringSet(root, u"object::stat.debug", u"false", true, false);
  ASSERT_EQ(S_OK, feed(loud, 5 * kFrame));
  ASSERT_EQ(S_OK, feed(gapInside, 6 * kFrame));
  EXPECT_EQ(2, Int(u"audio_breaks", 0));
  XMLParse::PropsStringSet(root, u"object::stat.debug", u"true", true, false);
  {
    // Frames count as another process's until the end of this block. Debug mode is on again, so
    // the process alone explains why the gap is not counted.
    frames::ForeignPid foreign;
    ASSERT_EQ(S_OK, feed(loud, 7 * kFrame));
    ASSERT_EQ(S_OK, feed(gapInside, 8 * kFrame));
  }
  EXPECT_EQ(2, Int(u"audio_breaks", 0));
}

TEST_F(StatsFrame, ToneWindowInDebugMode) {
  const LONG samples = 1920;  // 40 ms at 48 kHz
  std::vector<SHORT> tone(2 * samples);
  // One period takes 48 samples, which is 1000 Hz at 48 kHz. A frame holds 40 whole periods, so
  // the tone runs on across frames without a jump.
  for (LONG i = 0; i < samples; ++i) tone[2 * i] = tone[2 * i + 1] = static_cast<SHORT>(8000 * std::sin(i * 2 * M_PI / 48));
  auto feed = [&](int i) { return Feed(Frame(i * kFrame, 0, NoTimecode(), AvProps(), samples, tone.data())); };
  ASSERT_EQ(S_OK, feed(0));
  XMLParse::PropsStringSet(root, u"object::stat.debug", u"true", true, false);
  ASSERT_EQ(S_OK, feed(1));
  // Debug mode alone does not start the measurement; the frequency has to be set as well.
  EXPECT_FALSE(Has(u"debug_tone.count"));  // no tone asked for
  XMLParse::PropsStringSet(root, u"object::stat.debug_tone", u"1000", true, false);
  for (int i = 2; i < 6; ++i) ASSERT_EQ(S_OK, feed(i));
  // Only the relations between the results are checked, not exact levels.
  EXPECT_GT(Int(u"debug_tone.count"), 0);
  EXPECT_GT(Dbl(u"debug_tone.max"), 0.0);
  EXPECT_LE(Dbl(u"debug_tone.min"), Dbl(u"debug_tone.max"));
}

TEST_F(StatsFrame, DelayElapsedAndCost) {
  CComPtr<IQvFrame> frame = Frame(0);
  ASSERT_EQ(S_OK, Feed(frame));
  EXPECT_NE(std::u16string::npos, Str(u"delay").find(u"Avg:")) << corvane::win::ToUtf8(Str(u"delay"));
  // Index 1 is the second attribute: the test fixes the position of elapsed in the node, not only
  // its presence.
  const LPCWSTR second = node.Peek()->AttrNameGetByIndex(1);
  ASSERT_TRUE(second);
  EXPECT_EQ(u"elapsed", std::u16string(second));
  XMLParse::XMLAttrPtr attr;
  ASSERT_TRUE(XMLParse::PropsAttrLookup(node, u"elapsed", attr));
  // The attribute has a type of its own for elapsed time and is not stored as plain text.
  EXPECT_EQ(XMLParse::eXAT_Elapsed, attr.Peek()->TypeGet());
  EXPECT_TRUE(Has(u"stat_perf"));
  EXPECT_TRUE(Has(u"local"));
  EXPECT_EQ(u"no", Str(u"timecode"));  // an unset timecode carries the invalid flag
}

}  // namespace
