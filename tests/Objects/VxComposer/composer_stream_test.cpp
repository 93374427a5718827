// The composer stream on its own: the start it needs, the pause gate, the end of stream until a
// break, and the input's sound: an audio-only input paced by its buffered sound until a flush, a
// video input whose sound runs ahead handing its picture on first.
#include <chrono>
#include <future>
#include <vector>

#include "LogCapture.h"
#include "SmallFrames.h"
#include "VxComposerStream.h"
#include "support/Support.h"

namespace {
using namespace composer_test;

// A put before Stream_Start fails with this code, while a started stream that does not take a
// frame answers S_FALSE, which still counts as success for SUCCEEDED().
constexpr HRESULT kNotRunning = static_cast<HRESULT>(0x80040226);
constexpr LONG kFrameSamples = 1920;  // 40 ms at 48 kHz

VX_AV_PROPS Output() {
  VX_AV_PROPS out{};
  out.vidProps = SmallProps();
  // Two 16-bit channels make 4 bytes a sample, so a frame of 1920 samples is the 7680 bytes that
  // the log lines below name.
  out.audProps = VX_AUD_PROPS{2, 48000, 16, 0};
  return out;
}

// A frame `n` with `samples` of sound, a picture unless `audioOnly`.
CComPtr<IUnknown> Frame(LONGLONG n, bool audioOnly, LONG samples, LONG flags = 0) {
  return SmallFrame(n, {flags, samples, !audioOnly});
}

LONG Buffered(VxComposerStream& stream) {
  // The count is read before the lock's destructor runs, so it is a consistent value even while a
  // put runs on another thread.
  CComCritSecLock<CComAutoCriticalSection> lock(stream.AudioLock());
  return stream.AudioBuffer().SamplesGet();
}

TEST(ComposerStream, FramesNeedAStartAndAnEndHoldsUntilABreak) {
  CAutoObj<VxComposerStream> stream(new VxComposerStream);
  EXPECT_EQ(kNotRunning, stream.Peek()->Mix_PutMedia(u"s", Frame(0, true, kFrameSamples), Output()));
  stream.Peek()->Stream_Start();
  eVxState state = eVxS_Error;
  stream.Peek()->StateGet(&state, nullptr);
  EXPECT_EQ(eVxS_Running, state);
  EXPECT_EQ(S_OK, stream.Peek()->Mix_PutMedia(u"s", Frame(0, true, kFrameSamples, eQvF_Break), Output()));
  stream.Peek()->Stream_EOS();
  // After the end of stream a plain frame is turned away with S_FALSE; frame 2 gets in because its
  // break flag starts the stream anew.
  EXPECT_EQ(S_FALSE, stream.Peek()->Mix_PutMedia(u"s", Frame(1, true, kFrameSamples), Output()));
  EXPECT_EQ(S_OK, stream.Peek()->Mix_PutMedia(u"s", Frame(2, true, kFrameSamples, eQvF_Break), Output()));
  stream.Peek()->Stream_PlayPause(1.5);
  double seconds = 0;
  stream.Peek()->StateGet(&state, &seconds);
  EXPECT_EQ(eVxS_Paused, state);
  EXPECT_DOUBLE_EQ(1.5, seconds);
  // Nothing here resumes the stream, so a frame held at the pause gate would block this single
  // thread; the live flag makes the put return at once.
  EXPECT_EQ(S_FALSE, stream.Peek()->Mix_PutMedia(u"s", Frame(3, true, kFrameSamples, eQvF_Live), Output()))
      << "a live frame is not held at the gate";
  stream.Peek()->Stream_Stop();
  stream.Peek()->StateGet(&state, nullptr);
  EXPECT_EQ(eVxS_Stopped, state);
}

TEST(ComposerStream, AnAudioOnlyInputWaitsWhileMoreThanTwoFramesAreBufferedUntilAFlush) {
  CAutoObj<VxComposerStream> stream(new VxComposerStream);
  stream.Peek()->Stream_Start();
  ASSERT_EQ(S_OK, stream.Peek()->Mix_PutMedia(u"a", Frame(0, true, kFrameSamples, eQvF_Break), Output()));
  ASSERT_EQ(S_OK, stream.Peek()->Mix_PutMedia(u"a", Frame(1, true, kFrameSamples), Output()));
  ASSERT_EQ(S_OK, stream.Peek()->Mix_PutMedia(u"a", Frame(2, true, kFrameSamples), Output()));
  // The puts found 0, 1 and 2 frames buffered, none of them more than two, so all three went in
  // without a wait: 5760 samples.
  EXPECT_EQ(3 * kFrameSamples, Buffered(*stream.Peek())) << "nobody drains the sound here";
  // Three frames were buffered before this one: it waits out the one frame above two.
  const auto paced = std::chrono::steady_clock::now();
  {
    // The capture lives only in this block, so the count covers the one put inside it.
    corvane::test::LogCapture log;
    // The wait comes from what is already buffered, 5760 - 2 x 1920 = 1920 samples or 0.040 s, and
    // not from the 192000 samples this frame brings.
    ASSERT_EQ(S_OK, stream.Peek()->Mix_PutMedia(u"a", Frame(3, true, 100 * kFrameSamples), Output()));
    EXPECT_EQ(1u, log.Matching(u"[MIX] TOO MANY AUDIO(ONLY) Wait:0.040 DONE Res:0").size());
  }
  // The limit lies 10 ms under the 40 ms wait, which leaves room for a coarse timer.
  EXPECT_GE(std::chrono::steady_clock::now() - paced, std::chrono::milliseconds(30));
  // Now about a hundred frames above two: only the flush ends the wait soon.
  const auto start = std::chrono::steady_clock::now();
  // The put blocks, so it needs its own thread. The lambda holds the stream by reference; that
  // works because the future is declared after the stream, and its destructor joins the task
  // before the stream goes.
  auto flushed = std::async(std::launch::async, [&] {
    return stream.Peek()->Mix_PutMedia(u"a", Frame(5, true, kFrameSamples), Output());
  });
  stream.Peek()->Stream_Flush(true);
  // The 20 s only bound a failing run. The real check is the 2 s below: about 101 frames above two
  // would otherwise take some 4 s to wait out.
  EXPECT_EQ(std::future_status::ready, flushed.wait_for(std::chrono::seconds(20)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "the flush ends the wait";
}

TEST(ComposerStream, SoundAheadOfThePictureHandsThePictureOnFirstThenDropsTheSound) {
  CAutoObj<VxComposerStream> stream(new VxComposerStream);
  stream.Peek()->Stream_Start();
  corvane::test::LogCapture log;
  // Far more sound than two frames and 32 samples: the first frame's sound goes in (empty buffer).
  ASSERT_EQ(S_OK, stream.Peek()->Mix_PutMedia(u"v", Frame(0, false, 10 * kFrameSamples, eQvF_Break | eQvF_Live), Output()));
  // Kept to show later that the second put adds nothing: 10 x 1920 = 19200 samples, 0.4 s.
  const LONG before = Buffered(*stream.Peek());
  EXPECT_EQ(10 * kFrameSamples, before);
  EXPECT_EQ(1u, log.Matching(u"[MIX] Put Audio:19200 0.400 (76800 bytes) Buffer:19200 (max:").size());
  // The slot is still full (no draw side): the live picture gives up, then the sound is dropped.
  EXPECT_EQ(S_FALSE, stream.Peek()->Mix_PutMedia(u"v", Frame(1, false, kFrameSamples, eQvF_Live), Output()));
  EXPECT_EQ(before, Buffered(*stream.Peek())) << "SKIP(SKIP): the sound found no room";
  // Log lines are walked in order and each match is appended, so the vector shows the order of the
  // steps and would also show a repeated one.
  std::vector<std::u16string> steps;
  for (const auto& line : log.Lines())
    for (const char16_t* step : {u"[MIX] WAIT VIDEO", u"PutVideo() - FLUSHED/TIMEOUT", u"[MIX] SKIP(SKIP)"})
      if (line.text.find(step) != std::u16string::npos) steps.push_back(step);
  EXPECT_EQ((std::vector<std::u16string>{u"[MIX] WAIT VIDEO", u"PutVideo() - FLUSHED/TIMEOUT", u"[MIX] SKIP(SKIP)"}), steps)
      << "the picture is handed on between the two";
  for (const char16_t* line : {u"[MIX] WAIT VIDEO Audio:1920 0.040 (7680 bytes) Buffer:19200 (max:",
                               u"[MIX] SKIP(SKIP) Audio:1920 0.040 (7680 bytes) Buffer:19200 (max:"})
    EXPECT_EQ(1u, log.Matching(line).size()) << corvane::test::Narrow(line);
}

// Each case uses a fresh stream, so the buffer holds just the sound of its one frame. The
// duplicate flag leaves the samples at 1000; the pause flag turns them to 0 but keeps their
// number.
TEST(ComposerStream, APauseFramesSoundGoesInAsSilenceAndADuplicatesAsItIs) {
  struct Case {
    const char* label;
    LONG flags;
    short sample;
  } cases[] = {
      {"a frame", 0, 1000},
      {"a duplicate", eQvF_Dup, 1000},
      {"a pause frame", eQvF_Pause, 0},
  };
  for (const Case& c : cases) {
    CAutoObj<VxComposerStream> stream(new VxComposerStream);
    stream.Peek()->Stream_Start();
    ASSERT_EQ(S_OK, stream.Peek()->Mix_PutMedia(u"s", Frame(0, false, kFrameSamples, c.flags), Output())) << c.label;
    CComCritSecLock<CComAutoCriticalSection> lock(stream.Peek()->AudioLock());
    // The fill of -1 is neither expected value, so a sample that CopyAudio left unwritten would
    // fail the comparison. The size is doubled for the two channels.
    std::vector<short> got(2 * kFrameSamples, -1);
    ASSERT_EQ(kFrameSamples, stream.Peek()->AudioBuffer().CopyAudio(got.data(), kFrameSamples)) << c.label;
    EXPECT_EQ(std::vector<short>(2 * kFrameSamples, c.sample), got) << c.label;
  }
}

}  // namespace

namespace {
using namespace composer_test;

// Interleaved 16-bit samples: channel k holds 1000 x (k + 1).
std::vector<short> Channels(int channels, LONG samples) {
  std::vector<short> data(static_cast<size_t>(channels * samples));
  // The remainder picks the channel: with 4 channels, i = 5 is channel 1 of the second sample and
  // gets 2000.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<short>(1000 * (i % channels + 1));
  return data;
}

TEST(ComposerStream, TracksMixIntoTheOutputsTracksOfTheSameNumber) {
  CAutoObj<VxComposerStream> stream(new VxComposerStream);
  stream.Peek()->Stream_Start();
  constexpr LONG n = 480;
  // A set bit marks the last channel of a track: bits 1 and 3 give channels 0-1 and 2-3.
  const VX_AUD_PROPS twoStereo{4, 48000, 16, 0b1010};  // tracks of 2 and 2 channels
  {
    CComCritSecLock<CComAutoCriticalSection> lock(stream.Peek()->AudioLock());
    // The 100 samples beyond n must stay behind after the mix, which shows that AudioMix takes
    // only what it adds.
    const std::vector<short> in = Channels(4, n + 100);
    stream.Peek()->AudioBuffer().PutAudio(&twoStereo, in.data(), static_cast<LONG>(in.size() * sizeof(short)));
  }
  // At a gain of 1.0 the mixed samples equal the input, so they can be compared exactly.
  stream.Peek()->m_dblGain = 1.0;

  std::vector<INT> layout{6, 1};
  // Without an output buffer AudioMix only merges its track sizes into the layout and takes no
  // sound: max(6, 2) = 6 and max(1, 2) = 2.
  EXPECT_EQ(0, stream.Peek()->AudioMix(layout, nullptr, nullptr, nullptr));
  EXPECT_EQ((std::vector<INT>{6, 2}), layout) << "each track the larger count";
  std::vector<INT> none;
  stream.Peek()->AudioMix(none, nullptr, nullptr, nullptr);
  EXPECT_EQ((std::vector<INT>{2, 2}), none) << "tracks appended";

  CAutoObj<VxAudioBuffer2> out(new VxAudioBuffer2);
  // Bits 5 and 7 end tracks of 6 and 2 channels, the layout merged above.
  const VX_AUD_PROPS sixAndTwo{8, 48000, 16, (1 << 5) | (1 << 7)};
  const std::vector<short> silence(static_cast<size_t>(8 * n), 0);
  // The silence gives the output its format and its length; the stream's sound is added onto these
  // 480 samples, so the result is the stream's share alone.
  out.Peek()->PutAudio(&sixAndTwo, silence.data(), static_cast<LONG>(silence.size() * sizeof(short)));
  double gainSum = 0;
  LONG rest = -1;
  ASSERT_EQ(n, stream.Peek()->AudioMix(layout, out.Peek(), &gainSum, &rest));
  EXPECT_EQ(100, rest) << "what it added left the stream";
  std::vector<short> mixed(static_cast<size_t>(8 * n));
  ASSERT_EQ(n, out.Peek()->CopyAudio(mixed.data(), n));
  // A stereo track fills the first two channels of the six-channel one and the other four stay
  // silent.
  const std::vector<short> expected{1000, 2000, 0, 0, 0, 0, 3000, 4000};
  EXPECT_EQ(expected, std::vector<short>(mixed.begin(), mixed.begin() + 8)) << "track 0 on 0-1, track 1 on 6-7";
  // The last sample is compared as well, so the mix must reach the end of the output.
  EXPECT_EQ(expected, std::vector<short>(mixed.end() - 8, mixed.end()));

  // 100 samples were still left in the stream, so the 0 below comes from the stop and not from a
  // lack of sound.
  stream.Peek()->Stream_Stop();
  EXPECT_EQ(0, stream.Peek()->AudioMix(layout, out.Peek(), &gainSum, &rest)) << "a stopped stream adds nothing";
}

}  // namespace
