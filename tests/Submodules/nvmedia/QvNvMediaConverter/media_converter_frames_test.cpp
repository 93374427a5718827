// The converter object's frame path on the caller's thread: targets of video, audio or both, the
// time base, flags, lines, resets, the per-call property list, the converters' pixel formats and
// sample counts, and the statistics that property reads gather.
#include <thread>
#include <vector>

#include "MediaConverterTestKit.h"
#include "QvNvMediaConverterImpl.h"
#include "win/utf.h"

namespace corvane::test::mediaconv {
namespace {

constexpr LONGLONG kFrame = 400000;  // 40 ms
// The pictures are twice as wide and high as the usual 32x16 target, so a reported width tells a
// converted frame (32) from one passed through (64).
const VX_AV_PROPS kUyvy = frames::AVProps(eQvCC_UYVY, 64, 32);
const VX_AV_PROPS kUyvyStereo = frames::AVProps(eQvCC_UYVY, 64, 32, 2);

class MediaConverterFramesTest : public MediaConverterTest {
 protected:
  // Frame `index` of a 25 fps stream starting at `base`.
  static CComPtr<IQvFrame> Nth(const VX_AV_PROPS& props, int index, LONGLONG base = 0, INT flags = 0) {
    // 1920 samples are 40 ms at 48 kHz, so the sound of a frame lasts exactly as long as its
    // picture. Properties without channels get none.
    const LONG samples = props.audProps.nChannels > 0 ? 1920 : 0;
    return Frame(props, base + index * kFrame, base + (index + 1) * kFrame, flags, samples);
  }
};

TEST_F(MediaConverterFramesTest, VideoOnlyConvertsOnTheCallersThreadAndRestoresTheTimes) {
  const VX_AV_PROPS target = VideoTarget(eQvCC_UYVY, 32, 16);
  // The second frame shows that the base belongs to the stream and not to the single frame: it
  // must leave at 5400000 to 5800000.
  for (int i = 0; i < 2; ++i) {
    Converted out = Convert(converter_, Nth(kUyvy, i, 5000000), &target);
    ASSERT_HR(S_OK, out.hr) << "frame " << i;
    EXPECT_EQ(0, out.rest);
    const VX_AV_PROPS props = PropsOf(out.frame);
    EXPECT_EQ(eQvCC_UYVY, props.vidProps.fccType);
    EXPECT_EQ(32, props.vidProps.nWidth);
    // The sign of nHeight isn't part of the check, only the number of rows.
    EXPECT_EQ(16, std::abs(props.vidProps.nHeight));
    EXPECT_EQ(0, SamplesOf(out.frame)) << "no audio part";
    EXPECT_EQ(5000000 + i * kFrame, TimeOf(out.frame).rtStartTime) << "the time base is added back";
    EXPECT_EQ(5000000 + (i + 1) * kFrame, TimeOf(out.frame).rtEndTime);
  }
  EXPECT_EQ(u"32", Stat(u"video::width"));
  EXPECT_EQ(u"UYVY", Stat(u"video::pixel_format"));
  EXPECT_EQ(u"0", Stat(u"video::out_buffer_size"));
}

TEST_F(MediaConverterFramesTest, FramesMadeBeyondOneAPictureLeaveWithTheNextCalls) {
  // 25 to 50 fps: two pictures for every input, one handed out a call, the rest waiting in order.
  VX_AV_PROPS target = VideoTarget(eQvCC_UYVY, 32, 16);
  // Pictures of 50 fps last 200000 units, so the expected starts are 0, 200000, 400000 and so on.
  target.vidProps.dblRate = 50.0;
  std::vector<LONGLONG> starts;
  for (int i = 0; i < 6; ++i) {
    Converted out = Convert(converter_, Nth(kUyvy, i), &target);
    // A call that has no picture ready yet is passed over, which is why four results out of six
    // calls are enough below.
    if (out.hr == S_OK) starts.push_back(TimeOf(out.frame).rtStartTime);
  }
  ASSERT_GE(starts.size(), 4u);
  for (size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(static_cast<LONGLONG>(i) * kFrame / 2, starts[i]) << i;
  // Six inputs make up to twelve pictures but six calls hand out at most six, so a backlog must
  // remain.
  EXPECT_NE(u"0", Stat(u"video::out_buffer_size")) << "the second pictures wait in the video converter";
}

TEST_F(MediaConverterFramesTest, TargetPixelFormatsAsTheFramesReportThem) {
  const struct {
    eQvCC source, target, reported;
  } cases[] = {
      {eQvCC_UYVY, eQvCC_HDYC, eQvCC_HDYC},  // the bridge's UYVY renamed to the request
      {eQvCC_UYVY, eQvCC_I420, eQvCC_YV12},  // three planes always leave as YV12, V second
      {eQvCC_UYVY, eQvCC_YV12, eQvCC_YV12},
      {eQvCC_I420, eQvCC_UYVY, eQvCC_UYVY},
  };
  for (const auto& c : cases) {
    // A new object for each case, so that no case meets converters set up for the target before
    // it.
    CComPtr<IQvConverter> converter = NewConverter();
    const VX_AV_PROPS target = VideoTarget(c.target, 32, 16);
    Converted out = Convert(converter, Nth(frames::AVProps(c.source, 64, 32), 0), &target);
    ASSERT_HR(S_OK, out.hr);
    EXPECT_EQ(c.reported, PropsOf(out.frame).vidProps.fccType) << std::hex << c.target;
  }
}

TEST_F(MediaConverterFramesTest, AnUnknownTargetFormatPassesTheFrameUnconverted) {
  const VX_AV_PROPS target = VideoTarget(eQvCC_v210, 32, 16);  // no framework format
  // The second frame shows that the line stays usable and keeps passing frames after the first one
  // found no format.
  for (int i = 0; i < 2; ++i) {
    Converted out = Convert(converter_, Nth(kUyvy, i), &target);
    ASSERT_HR(S_OK, out.hr);
    EXPECT_EQ(64, PropsOf(out.frame).vidProps.nWidth) << "the input's picture";
    EXPECT_EQ(eQvCC_UYVY, PropsOf(out.frame).vidProps.fccType);
  }
  EXPECT_EQ(u"<none>", Get(converter_, u"stat::video::width")) << "an uninitialised converter writes no target";
}

TEST_F(MediaConverterFramesTest, VideoAndAudioFillEachPictureWithItsDurationsSamples) {
  // 25 fps pictures receive 1920 samples; 30000/1001 ones (333667 units) 1602 (1601.6 rounded).
  const struct {
    double rate;
    LONGLONG duration;
    LONG samples;
  } cases[] = {{25.0, 400000, 1920}, {30000.0 / 1001, 333667, 1602}};
  for (const auto& c : cases) {
    CComPtr<IQvConverter> converter = NewConverter();
    VX_AV_PROPS source = kUyvyStereo, target = VideoTarget(eQvCC_UYVY, 32, 16);
    // Source and target share the rate, so one picture goes in and one comes out, and the sample
    // count depends on the picture's duration alone.
    source.vidProps.dblRate = target.vidProps.dblRate = c.rate;
    target.audProps = {2, 48000, 16, 0};
    for (int i = 0; i < 3; ++i) {
      // The input carries 1920 samples even where the picture needs 1602. In that case 5760
      // samples go in over three calls and 4806 come out, so the count must follow the duration
      // and not the size of the input block.
      Converted out = Convert(converter, Frame(source, i * c.duration, (i + 1) * c.duration, 0, 1920), &target);
      ASSERT_HR(S_OK, out.hr);
      EXPECT_EQ(32, PropsOf(out.frame).vidProps.nWidth);
      EXPECT_EQ(2, PropsOf(out.frame).audProps.nChannels);
      EXPECT_EQ(c.samples, SamplesOf(out.frame)) << "picture " << i << " of " << c.duration;
    }
    // The statistic adds up over the calls: 5760 samples at 25 fps and 4806 at the other rate.
    EXPECT_EQ(std::to_string(3 * c.samples), Narrow(Get(converter, u"stat::audio::samples_out")));
    EXPECT_EQ(u"48000", Get(converter, u"stat::audio::rate"));
  }
}

TEST_F(MediaConverterFramesTest, AudioOnlyHandsOutEverythingBufferedFromTimeZeroOn) {
  const VX_AV_PROPS target = AudioTarget(2, 48000, 16);
  for (int i = 0; i < 3; ++i) {
    Converted out = Convert(converter_, Nth(kUyvyStereo, i, 5000000), &target);
    ASSERT_HR(S_OK, out.hr);
    const VX_AV_PROPS props = PropsOf(out.frame);
    EXPECT_EQ(0, props.vidProps.nWidth) << "no picture";
    EXPECT_EQ(1920, SamplesOf(out.frame));
    const VX_TIME time = TimeOf(out.frame);
    // Without a picture to set the time, the block's start must still follow the source: 5000000,
    // 5400000, 5800000.
    EXPECT_EQ(5000000 + i * kFrame, time.rtStartTime);
    // The mask leaves the other flags out of the comparison; the later blocks must not carry the
    // break again.
    EXPECT_EQ(i == 0 ? eQvF_Break : 0, time.eFFlags & eQvF_Break) << "the stream's first block is a break";
  }
  // After the last frame everything left leaves, marked last.
  Converted last = Convert(converter_, Nth(kUyvyStereo, 3, 5000000, eQvF_Last), &target);
  ASSERT_HR(S_OK, last.hr);
  EXPECT_EQ(eQvF_Last, TimeOf(last.frame).eFFlags & eQvF_Last);
  EXPECT_EQ(u"1", Stat(u"audio::is_eos_received"));
  // Nothing may stay in the stream once the last frame is out, since no later call would fetch it.
  EXPECT_EQ(u"0", Stat(u"audio::available_samples"));
}

TEST_F(MediaConverterFramesTest, ZeroRequestsTakeTheInputsFormats) {
  VX_AV_PROPS target{};  // video of all zeros and 0 channels: the input's formats
  Converted out = Convert(converter_, Nth(kUyvyStereo, 0), &target);
  ASSERT_HR(S_OK, out.hr);
  const VX_AV_PROPS props = PropsOf(out.frame);
  EXPECT_EQ(64, props.vidProps.nWidth);
  EXPECT_EQ(eQvCC_UYVY, props.vidProps.fccType);
  EXPECT_EQ(2, props.audProps.nChannels);
  EXPECT_EQ(48000, props.audProps.nSamplesPerSec);
  EXPECT_EQ(1920, SamplesOf(out.frame));
  // A null target is tried on a new object, so the formats can't come from the zeroed request
  // before it.
  Converted none = Convert(CComPtr<IQvConverter>(NewConverter()), Nth(kUyvyStereo, 0), nullptr);
  ASSERT_HR(S_OK, none.hr) << "no target record: the input's own format";
  EXPECT_EQ(1920, SamplesOf(none.frame));
}

TEST_F(MediaConverterFramesTest, WhatGivesNoOutput) {
  const VX_AV_PROPS video = VideoTarget(eQvCC_UYVY, 32, 16);
  // -1 channels refuses the audio, unlike 0, which asks for the input's channels. Together with
  // the missing video part this leaves nothing to convert.
  VX_AV_PROPS nothing = AudioTarget(-1, 0, 0);
  // A skipped frame converts nothing; a target of neither video nor audio neither.
  Converted skipped = Convert(converter_, Nth(kUyvy, 0, 0, eQvF_SkippedFrame), &video);
  EXPECT_HR(S_FALSE, skipped.hr);
  EXPECT_EQ(0, skipped.rest);
  EXPECT_EQ(u"32", Stat(u"video::width")) << "the skipped frame still set up the line's converters";
  Converted neither = Convert(converter_, Nth(kUyvy, 1), &nothing);
  EXPECT_HR(S_FALSE, neither.hr);
  EXPECT_FALSE(neither.frame);
  // A call without a frame: S_FALSE, no count, the caller's frame left alone.
  Converted converted = Convert(converter_, Nth(kUyvy, 2), &video);
  ASSERT_HR(S_OK, converted.hr);
  // A borrowed pointer: converted keeps the reference, so held stays valid as long as converted
  // lives.
  IQvFrame* held = converted.frame;
  // A value the call can't leave behind by chance: it must be overwritten with 0, while held must
  // come back untouched.
  LONG rest = 7;
  EXPECT_HR(S_FALSE, converter_->ConverterFrameConvert(nullptr, nullptr, nullptr, &held, &rest, nullptr));
  EXPECT_EQ(static_cast<IQvFrame*>(converted.frame), held);
  EXPECT_EQ(0, rest);
}

// What one conversion answers: a target of neither video nor audio is refused before a skipped
// frame is passed over.
TEST_F(MediaConverterFramesTest, FramePutAnswers) {
  const VX_AV_PROPS video = VideoTarget(eQvCC_UYVY, 32, 16);
  const VX_AV_PROPS nothing = AudioTarget(-1, 0, 0);
  const struct {
    const char* name;
    INT flags;
    const VX_AV_PROPS* target;
    HRESULT hr;
  } cases[] = {
      {"converted", 0, &video, S_OK},
      {"skipped", eQvF_SkippedFrame, &video, S_FALSE},
      {"no target part", 0, &nothing, E_NOTIMPL},
      {"skipped, no target part", eQvF_SkippedFrame, &nothing, E_NOTIMPL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so the answers don't depend on a line set up by an earlier one.
    nvmediaconv::QvNvMediaConverterImpl impl;
    EXPECT_HR(c.hr, impl.FramePut(u"a", Nth(kUyvy, 0, 0, c.flags), c.target, XMLNodePtr()));
  }
}

TEST_F(MediaConverterFramesTest, AResetInThePropertyListRestartsTheLineEvenWithoutAFrame) {
  const VX_AV_PROPS target = AudioTarget(2, 48000, 16);
  ASSERT_HR(S_OK, Convert(converter_, Nth(kUyvyStereo, 0, 1000000), &target).hr);
  // S_FALSE only says that there was no frame to convert; the reset in the list is carried out all
  // the same, as the break on the next output shows.
  EXPECT_HR(S_FALSE, Convert(converter_, nullptr, &target, u"main", u"reset=true").hr);
  EXPECT_EQ(u"<none>", Get(converter_, u"reset")) << "never kept";
  // The new stream starts again with a break, its time base the new first frame.
  Converted out = Convert(converter_, Nth(kUyvyStereo, 5, 1000000), &target);
  ASSERT_HR(S_OK, out.hr);
  // The break flag is the evidence of the restart, because a running audio stream sets it on its
  // first block and not on later ones. The start is 1000000 + 5 * 400000 = 3000000.
  EXPECT_EQ(eQvF_Break, TimeOf(out.frame).eFFlags & eQvF_Break);
  EXPECT_EQ(1000000 + 5 * kFrame, TimeOf(out.frame).rtStartTime);
  // Other attributes of the list stay in the tree, dotted paths as nodes.
  ASSERT_HR(S_OK, Convert(converter_, Nth(kUyvyStereo, 6, 1000000), &target, u"main",
                          u"custom.key=7 video::put_frame_hints='{}'")
                      .hr);
  EXPECT_EQ(u"7", Get(converter_, u"custom.key"));
  EXPECT_EQ(u"{}", Get(converter_, u"video::put_frame_hints"));
}

TEST_F(MediaConverterFramesTest, LinesKeepTheirOwnConvertersAndResetsEmptyTheOutputForAll) {
  const VX_AV_PROPS target = VideoTarget(eQvCC_UYVY, 32, 16);
  // The ids are kept because a call without a line name uses the calling thread's id as the name,
  // and the statistics below are looked up under it.
  std::vector<DWORD> threads(2);
  for (int t = 0; t < 2; ++t)
    std::thread([&, t] {
      // COM is initialised per thread, so each new thread has to do this itself before it uses the
      // converter.
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      threads[t] = GetCurrentThreadId();
      EXPECT_HR(S_OK, Convert(converter_, Nth(kUyvy, t), &target, nullptr).hr);
      CoUninitialize();
    }).join();
  for (DWORD id : threads)
    EXPECT_EQ(u"32", Get(converter_, (u"stat::" + corvane::win::ToUtf16(std::to_string(id)) + u"::video::width").c_str()))
        << "a pair for thread " << id;
  // "-1" must clear the lines of both threads: the last check of this test finds a single line's
  // statistics at the top, which holds only if those lines are gone.
  EXPECT_HR(S_OK, converter_->ConverterReset(CComBSTR(u"-1")));
  ASSERT_HR(S_OK, Convert(converter_, Nth(kUyvy, 0), &target, u"a").hr);
  ASSERT_HR(S_OK, Convert(converter_, Nth(kUyvy, 0), &target, u"b").hr);
  // With two lines the path carries the line's name; with one line left the name drops out of it.
  EXPECT_EQ(u"32", Stat(u"a::video::width"));
  EXPECT_HR(S_OK, converter_->ConverterReset(CComBSTR(u"a")));
  // The new size makes the last check conclusive: 48 can only come from line b's conversion after
  // the reset, whereas both lines had 32 before.
  const VX_AV_PROPS other = VideoTarget(eQvCC_UYVY, 48, 24);
  ASSERT_HR(S_OK, Convert(converter_, Nth(kUyvy, 1), &other, u"b").hr);
  EXPECT_EQ(u"48", Stat(u"video::width")) << "one line left: its statistics at the top";
}

TEST_F(MediaConverterFramesTest, StatisticsNameTheTargetsFields) {
  VX_AV_PROPS target = VideoTarget(eQvCC_UYVY, 32, 16);
  target.vidProps.nAspectX = 16;
  target.vidProps.nAspectY = 9;
  // The statistics give the scale type as a word, and the value 3 has to read "crop".
  target.vidProps.eScaleType = static_cast<eVxScaleType>(3);
  ASSERT_HR(S_OK, Convert(converter_, Nth(kUyvy, 0), &target).hr);
  EXPECT_EQ(u"16:9", Stat(u"video::aspect_ratio"));
  EXPECT_EQ(u"crop", Stat(u"video::scale_type"));
  EXPECT_EQ(u"progressive", Stat(u"video::interlace"));
  // The sign of the bit depth is part of the format and must come back in the statistics as -32,
  // not 32.
  const VX_AV_PROPS audio = AudioTarget(2, 48000, -32);
  // A separate object keeps the video line above out of these statistics.
  CComPtr<IQvConverter> floats = NewConverter();
  ASSERT_HR(S_OK, Convert(floats, Nth(kUyvyStereo, 0), &audio).hr);
  EXPECT_EQ(u"-32", Get(floats, u"stat::audio::bits"));
  EXPECT_NE(u"<none>", Get(floats, u"stat::audio::stream_format"));
  EXPECT_EQ(u"0", Get(floats, u"stat::audio::delayed_samples"));
  EXPECT_NE(u"<none>", Get(floats, u"stat::audio::head_timestamp"));
}

TEST_F(MediaConverterFramesTest, AudioTargetsOutsideTheRulesHaveNoAudioPart) {
  // One broken rule a row: no channels, too many channels, too low a rate, and two sample sizes
  // that aren't accepted.
  const VX_AUD_PROPS refused[] = {{0, 48000, 16, 0}, {129, 48000, 16, 0}, {2, 800, 16, 0}, {2, 48000, 8, 0},
                                  {2, 48000, 12, 0}};
  for (const VX_AUD_PROPS& audio : refused) {
    CComPtr<IQvConverter> converter = NewConverter();
    VX_AV_PROPS target = VideoTarget(eQvCC_UYVY, 32, 16);
    target.audProps = audio;
    // 0 channels means the input's; the input here has no audio, so that target has none either.
    Converted out = Convert(converter, Nth(kUyvy, 0), &target);
    // A refused audio part doesn't fail the call, because the video part of the same target is
    // still converted.
    ASSERT_HR(S_OK, out.hr) << audio.nChannels << "/" << audio.nSamplesPerSec << "/" << audio.nBitsPerSample;
    EXPECT_EQ(u"<none>", Get(converter, u"stat::audio::samples_out"));
  }
}

TEST_F(MediaConverterFramesTest, VideoTargetsOutsideTheRulesHaveNoVideoPart) {
  const struct {
    LONG format;
    eQvCC fcc;
    bool video;
  } cases[] = {{eVxVF_Disabled, eQvCC_UYVY, false},
               {0, static_cast<eQvCC>(0), true},  // the FourCC is completed from the input first
               {0, eQvCC_UYVY, true}};
  for (const auto& c : cases) {
    CComPtr<IQvConverter> converter = NewConverter();
    // The audio part is valid in all three cases, so the call succeeds even where the video is
    // refused and the picture alone decides the outcome.
    VX_AV_PROPS target = AudioTarget(2, 48000, 16);
    target.vidProps = VideoTarget(c.fcc, 1920, 1080).vidProps;
    // Set after vidProps is copied, because the copy would overwrite it.
    target.vidProps.eVideoFormat = static_cast<eVxVideoFormat>(c.format);
    Converted out = Convert(converter, Nth(kUyvyStereo, 0), &target);
    ASSERT_HR(S_OK, out.hr);
    // The source is 64 wide, so a width of 1920 can only come from a conversion. The zero FourCC
    // must reach it too, after taking UYVY from the input.
    EXPECT_EQ(c.video, PropsOf(out.frame).vidProps.nWidth == 1920) << c.format << "/" << c.fcc;
  }
}

}  // namespace
}  // namespace corvane::test::mediaconv
