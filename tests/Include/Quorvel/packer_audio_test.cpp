// The packer's audio side: per-frame sample counts, buffer limits, puts, fills and flushes.
#include <gtest/gtest.h>

#include <numeric>

#include "../Base/LogCapture.h"
#include "PackerTest.h"

namespace {

using namespace corvane::test::packer;
using corvane::test::LogCapture;

constexpr VX_AUD_PROPS kStereo48{2, 48000, 16, 0};

// `ms` of 16-bit stereo at 48 kHz, every sample `value`.
std::vector<SHORT> Pcm(LONG samples, SHORT value = 1000) { return std::vector<SHORT>(2 * samples, value); }
HRESULT PutPcm(QvPacker2* packer, LONG samples, LONGLONG wait = 0, SHORT value = 1000) {
  std::vector<SHORT> pcm = Pcm(samples, value);
  VX_AUD_PROPS props = kStereo48;
  return packer->Audio_Put(wait, &props, reinterpret_cast<BYTE*>(pcm.data()),
                           static_cast<DWORD>(pcm.size() * sizeof(SHORT)));
}
bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

TEST(PackerAudioFill, At2997FramesPerSecondEveryFrameGetsItsExactShare) {
  VirtualClock clock;
  TestOwner owner(&clock);
  // Audio ahead of the video, then as much audio as one frame needs after every frame.
  ASSERT_HR(S_OK, PutPcm(owner.Packer(), 1602));
  ASSERT_HR(S_OK, PutPcm(owner.Packer(), 1602));
  EXPECT_EQ(0u, owner.Outputs().size());  // below the maximum: no audio-only frame
  owner.OnOutput([](TestOwner& o, const Output& out, size_t) {
    if (out.frame) PutPcm(o.Packer(), out.samples ? out.samples : 1602);
  });
  ASSERT_HR(S_OK, owner.Put(TestOwner::Video(29.97), 0));
  ASSERT_TRUE(owner.WaitOutputs(1000));
  owner.Stop();
  const auto out = owner.Outputs();
  LONGLONG total = 0, firstFive = 0;
  for (size_t i = 0; i < 1000; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(out[i].frame);
    EXPECT_TRUE(out[i].samples == 1601 || out[i].samples == 1602) << out[i].samples;
    EXPECT_EQ(2, out[i].audio.nChannels);
    EXPECT_EQ(48000, out[i].audio.nSamplesPerSec);
    total += out[i].samples;
    if (i < 5) firstFive += out[i].samples;
  }
  EXPECT_EQ(1601600, total);
  // Five frames span 1/5.994 s, 8008 samples, less what the 100-ns rounding of their times carries.
  EXPECT_GE(firstFive, 8007);
  EXPECT_LE(firstFive, 8008);
  // The frames carry the audio that was put, not silence.
  LONG cb = 0;
  LONGLONG address = 0;
  ASSERT_HR(S_OK, out[500].frame->QvAudioGetBytes(&cb, &address));
  ASSERT_GE(cb, 4);
  EXPECT_EQ(1000, reinterpret_cast<const SHORT*>(static_cast<uintptr_t>(address))[0]);
  EXPECT_EQ(-1, owner.GetInt(u"stat::packer.audio_not_enough"));
}

TEST(PackerAudioFill, SamplesForFrameJoinGapsOfTenMillisecondsOrLess) {
  TestOwner owner(nullptr);
  ASSERT_HR(S_OK, PutPcm(owner.Packer(), 480));
  struct Step {
    LONGLONG start, end;
    LONG samples;
  };
  // 40 ms frames; a gap of 10 ms is counted from the previous end, one of 11 ms from the start.
  const Step steps[] = {
      {0, 400000, 1920},
      {500000, 900000, 2400},   // gap 10 ms: from 400000
      {1010000, 1410000, 1920}, // gap 11 ms: from its own start
      {1410000, 1410000, 1920}, // no length: one frame at the video rate (25)
  };
  for (const Step& s : steps) {
    CComPtr<IQvFrame> frame = TestOwner::Video();
    VX_TIME time{};
    time.rtStartTime = s.start;
    time.rtEndTime = s.end;
    frame->QvTimeSet(&time);
    VX_AUD_PROPS props{};
    EXPECT_EQ(s.samples, owner->Audio_SamplesForFrame(frame, &props)) << s.start;
    EXPECT_EQ(48000, props.nSamplesPerSec);
  }
  TestOwner empty(nullptr);
  VX_AUD_PROPS props{};
  EXPECT_EQ(static_cast<LONG>(0x800710D2), empty->Audio_SamplesForFrame(TestOwner::Video(), &props));
}

TEST(PackerAudioLimits, BufferSizeSetEdges) {
  TestOwner owner(nullptr);
  // No buffer yet: not enough audio, room.
  owner->Audio_BufferSizeSet(-50000, -60000);
  EXPECT_EQ(0, owner->Audio_MinGet());
  EXPECT_EQ(0, owner->Audio_MaxGet());
  EXPECT_DOUBLE_EQ(-5.0, owner.GetDouble(u"stat::packer.audio_min"));
  EXPECT_DOUBLE_EQ(0.0, owner.GetDouble(u"stat::packer.audio_max"));
  EXPECT_FALSE(Signalled(owner->Audio_HaveAudioEvent()));
  EXPECT_TRUE(Signalled(owner->Audio_HaveBufferEvent()));
  owner->Audio_BufferSizeSet(200000, 200000);  // a maximum not above the minimum is none
  EXPECT_EQ(0, owner->Audio_MaxGet());
  // New limits wake the consumer only for more than the minimum: 10 ms held, a minimum of 10 ms.
  owner->Audio_BufferSizeSet(200000, 1300000);
  ASSERT_HR(S_OK, PutPcm(owner.Packer(), 480));
  ASSERT_FALSE(Signalled(owner->Audio_HaveAudioEvent()));
  owner->Audio_BufferSizeSet(100000, 1300000);
  EXPECT_FALSE(Signalled(owner->Audio_HaveAudioEvent()));
  owner->Audio_BufferSizeSet(99999, 1300000);
  EXPECT_TRUE(Signalled(owner->Audio_HaveAudioEvent()));
}

TEST(PackerAudioPut, FullBufferWaitsThenTrimsWithAVideoRate) {
  LogCapture log;
  TestOwner owner(nullptr);
  owner->SetFrameDuration(400000, false);
  for (int i = 1; i <= 13; ++i) {
    SCOPED_TRACE(i);
    ASSERT_HR(S_OK, PutPcm(owner.Packer(), 480));  // 10 ms each
    EXPECT_EQ(i >= 2, Signalled(owner->Audio_HaveAudioEvent()));
    EXPECT_EQ(i < 13, Signalled(owner->Audio_HaveBufferEvent()));
  }
  EXPECT_EQ(1300000, owner->Audio_BufferedGet());
  // The 14th waits its 10 ms, then the overflow rule trims to the minimum before appending.
  ASSERT_HR(S_OK, PutPcm(owner.Packer(), 480, 100000));
  EXPECT_EQ(300000, owner->Audio_BufferedGet());
  EXPECT_EQ(1u, log.Matching(u"FORCE REMOVE").size());
  EXPECT_EQ(1, owner.GetInt(u"stat::packer.audio_overflow"));
  EXPECT_DOUBLE_EQ(110.0, owner.GetDouble(u"stat::packer.audio_overflow_msec"));
  // A negative wait gives up instead.
  for (int i = 0; i < 10; ++i) PutPcm(owner.Packer(), 480);
  ASSERT_FALSE(Signalled(owner->Audio_HaveBufferEvent()));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_TIMEOUT), PutPcm(owner.Packer(), 480, -10000));
  // Bad input.
  VX_AUD_PROPS bad{2, 48000, 8, 0};
  BYTE* none = nullptr;
  EXPECT_HR(E_INVALIDARG, owner->Audio_PutEx(0, &bad, &none, 0));
  VX_AUD_PROPS good = kStereo48;
  EXPECT_HR(E_INVALIDARG, owner->Audio_PutEx(0, &good, nullptr, 0));
}

TEST(PackerAudioPut, WithoutVideoRateTheBufferGoesOutAsAudioOnlyFrames) {
  TestOwner owner(nullptr);
  for (int i = 0; i < 26; ++i) ASSERT_HR(S_OK, PutPcm(owner.Packer(), 480));
  const auto out = owner.Outputs();
  ASSERT_EQ(2u, out.size());
  EXPECT_EQ(0, out[0].value);
  EXPECT_EQ(6240, out[0].samples);
  EXPECT_EQ(0, out[0].time.rtStartTime);
  EXPECT_EQ(1300000, out[0].time.rtEndTime);
  EXPECT_NE(0, out[0].time.eFFlags & eQvF_Break);
  EXPECT_EQ(6240, out[1].value);
  EXPECT_EQ(1300000, out[1].time.rtStartTime);
  EXPECT_EQ(2600000, out[1].time.rtEndTime);
  EXPECT_EQ(0, out[1].time.eFFlags & eQvF_Break);
  EXPECT_EQ(0, owner->Audio_BufferedGet());
}

TEST(PackerAudioFlush, WholeFramesAndMargins) {
  TestOwner owner(nullptr);
  EXPECT_EQ(3, owner->Audio_FlushByFrames(3, 400000));  // no buffer: as asked
  EXPECT_EQ(-1, owner->Audio_Flush(0));
  owner->SetFrameDuration(400000, false);
  ASSERT_HR(S_OK, PutPcm(owner.Packer(), 4800));  // 100 ms
  EXPECT_EQ(2, owner->Audio_FlushByFrames(3, 400000));
  EXPECT_EQ(200000, owner->Audio_BufferedGet());
  EXPECT_EQ(1, owner.GetInt(u"stat::packer.audio_flush"));
  ASSERT_HR(S_OK, PutPcm(owner.Packer(), 4800));
  // Keeps the minimum (20 ms) and 30 ms more.
  EXPECT_EQ(3360, owner->Audio_Flush(300000));  // 120 ms held: 70 ms go
  EXPECT_EQ(500000, owner->Audio_BufferedGet());
}

TEST(PackerAudioFill, NotEnoughAudioGivesSilenceAndKeepsTheBuffer) {
  TestOwner owner(nullptr);
  owner->SetFrameDuration(400000, false);
  ASSERT_HR(S_OK, PutPcm(owner.Packer(), 1000));  // ~20.8 ms: enough to signal, not for 1920
  ASSERT_TRUE(Signalled(owner->Audio_HaveAudioEvent()));
  CComPtr<IQvFrame> frame = TestOwner::Video();
  VX_AUD_PROPS props = kStereo48;
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_TIMEOUT), owner->Audio_Fill(10000, &props, -1920, frame, true));
  VX_AV_PROPS av{};
  LONG samples = 0;
  frame->QvAVPropsGet(&av, &samples);
  EXPECT_EQ(1920, samples);
  LONG cb = 0;
  LONGLONG address = 0;
  frame->QvAudioGetBytes(&cb, &address);
  const SHORT* pcm = reinterpret_cast<const SHORT*>(static_cast<uintptr_t>(address));
  EXPECT_EQ(0, pcm[0]);
  EXPECT_EQ(0, pcm[2 * 1920 - 1]);
  EXPECT_EQ(1, owner.GetInt(u"stat::packer.audio_not_enough"));
  EXPECT_EQ(1000 * 10000000ll / 48000, owner->Audio_BufferedGet());
  // With enough audio the fill takes it and consumes it.
  ASSERT_HR(S_OK, PutPcm(owner.Packer(), 1000));
  EXPECT_HR(S_FALSE, owner->Audio_Fill(10000, &props, -1920, frame, true));
  frame->QvAudioGetBytes(&cb, &address);
  EXPECT_EQ(1000, reinterpret_cast<const SHORT*>(static_cast<uintptr_t>(address))[0]);
  EXPECT_EQ(16667, owner->Audio_BufferedGet());  // 80 samples
  // A reset cancels: no buffer, E_ABORT... and the fill of a closed buffer.
  owner->Reset();
  EXPECT_FALSE(owner->Audio_HasBuffer());
  EXPECT_HR(E_ABORT, owner->Audio_Fill(10000, &props, -1920, frame, true));
}

}  // namespace
