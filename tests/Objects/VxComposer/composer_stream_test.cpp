// The composer stream on its own: the start it needs, the pause gate, the end of stream until a
// break, and the input's sound: an audio-only input paced by its buffered sound until a flush, a
// video input whose sound runs ahead handing its picture on first.
#include <chrono>
#include <future>
#include <vector>

#include "SmallFrames.h"
#include "VxComposerStream.h"
#include "support/Support.h"

namespace {
using namespace composer_test;

constexpr HRESULT kNotRunning = static_cast<HRESULT>(0x80040226);
constexpr LONG kFrameSamples = 1920;  // 40 ms at 48 kHz

VX_AV_PROPS Output() {
  VX_AV_PROPS out{};
  out.vidProps = SmallProps();
  out.audProps = VX_AUD_PROPS{2, 48000, 16, 0};
  return out;
}

// A frame `n` with `samples` of sound, a picture unless `audioOnly`.
CComPtr<IUnknown> Frame(LONGLONG n, bool audioOnly, LONG samples, LONG flags = 0) {
  return SmallFrame(n, {flags, samples, !audioOnly});
}

LONG Buffered(VxComposerStream& stream) {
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
  EXPECT_EQ(S_FALSE, stream.Peek()->Mix_PutMedia(u"s", Frame(1, true, kFrameSamples), Output()));
  EXPECT_EQ(S_OK, stream.Peek()->Mix_PutMedia(u"s", Frame(2, true, kFrameSamples, eQvF_Break), Output()));
  stream.Peek()->Stream_PlayPause(1.5);
  double seconds = 0;
  stream.Peek()->StateGet(&state, &seconds);
  EXPECT_EQ(eVxS_Paused, state);
  EXPECT_DOUBLE_EQ(1.5, seconds);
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
  EXPECT_EQ(3 * kFrameSamples, Buffered(*stream.Peek())) << "nobody drains the sound here";
  // Three frames were buffered before this one: it waits out the one frame above two.
  const auto paced = std::chrono::steady_clock::now();
  ASSERT_EQ(S_OK, stream.Peek()->Mix_PutMedia(u"a", Frame(3, true, 100 * kFrameSamples), Output()));
  EXPECT_GE(std::chrono::steady_clock::now() - paced, std::chrono::milliseconds(30));
  // Now about a hundred frames above two: only the flush ends the wait soon.
  const auto start = std::chrono::steady_clock::now();
  auto flushed = std::async(std::launch::async, [&] {
    return stream.Peek()->Mix_PutMedia(u"a", Frame(5, true, kFrameSamples), Output());
  });
  stream.Peek()->Stream_Flush(true);
  EXPECT_EQ(std::future_status::ready, flushed.wait_for(std::chrono::seconds(20)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "the flush ends the wait";
}

TEST(ComposerStream, SoundAheadOfThePictureHandsThePictureOnFirstThenDropsTheSound) {
  CAutoObj<VxComposerStream> stream(new VxComposerStream);
  stream.Peek()->Stream_Start();
  // Far more sound than two frames and 32 samples: the first frame's sound goes in (empty buffer).
  ASSERT_EQ(S_OK, stream.Peek()->Mix_PutMedia(u"v", Frame(0, false, 10 * kFrameSamples, eQvF_Break | eQvF_Live), Output()));
  const LONG before = Buffered(*stream.Peek());
  EXPECT_EQ(10 * kFrameSamples, before);
  // The slot is still full (no draw side): the live picture gives up, then the sound is dropped.
  EXPECT_EQ(S_FALSE, stream.Peek()->Mix_PutMedia(u"v", Frame(1, false, kFrameSamples, eQvF_Live), Output()));
  EXPECT_EQ(before, Buffered(*stream.Peek())) << "SKIP(SKIP): the sound found no room";
}

}  // namespace
