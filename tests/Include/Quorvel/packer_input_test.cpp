// The packer's video input: queue limits, SKIP-IN, output rate choice, start of output, reset.
#include <gtest/gtest.h>

#include "PackerTest.h"

namespace {

using namespace corvane::test::packer;

constexpr LONGLONG kFrame25 = 400000;

TEST(PackerLimits, FramesFollowTheBufferTimes) {
  struct Case {
    LPCWSTR min;  // null: absent
    LPCWSTR max;
    double duration;
    INT minFrames, maxFrames;
  };
  const Case cases[] = {
      {u"10", u"100", 400000.0, 0, 3},        // 2.5 rounds away from zero
      {u"10", u"100", 333666.6667, 0, 3},
      {nullptr, nullptr, 400000.0, 0, 1},     // no settings: one frame above the minimum
      {u"50", u"100", 400000.0, 1, 3},
      {u"60", u"100", 400000.0, 2, 3},        // 1.5 -> 2
      {u"100", u"100", 400000.0, 3, 4},       // the maximum stays one frame above the minimum
      {u"10", u"100", 200000.0, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    TestOwner owner(nullptr);
    XMLParse::PropsRemove(owner.Props(), u"packer.buffer_min");
    XMLParse::PropsRemove(owner.Props(), u"packer.buffer_max");
    if (c.min) owner.Set(u"packer.buffer_min", c.min);
    if (c.max) owner.Set(u"packer.buffer_max", c.max);
    INT lo = -1, hi = -1;
    owner->BufferLimitsGet(c.duration, &lo, &hi);
    EXPECT_EQ(c.minFrames, lo);
    EXPECT_EQ(c.maxFrames, hi);
  }
}

TEST(PackerInit, WritesDefaultsAndAudioLimits) {
  TestOwner owner(nullptr);
  EXPECT_DOUBLE_EQ(10.0, owner.GetDouble(u"packer.buffer_min"));
  EXPECT_DOUBLE_EQ(100.0, owner.GetDouble(u"packer.buffer_max"));
  EXPECT_EQ(200000, owner->Audio_MinGet());  // the larger of 20 ms and the video minimum
  EXPECT_EQ(1300000, owner->Audio_MaxGet());
  EXPECT_DOUBLE_EQ(20.0, owner.GetDouble(u"stat::packer.audio_min"));
  EXPECT_DOUBLE_EQ(130.0, owner.GetDouble(u"stat::packer.audio_max"));
  EXPECT_EQ(-1, owner->LastSlotGet());
  EXPECT_EQ(0.0, owner->FrameDurationGet());
}

TEST(PackerInput, RejectsWhatCannotBeQueued) {
  VirtualClock clock;
  TestOwner owner(&clock);
  EXPECT_HR(E_POINTER, owner.Put(nullptr));
  EXPECT_HR(E_POINTER, owner->QvPacker_PutVideo(corvane::test::frames::PlainObject::Make(), 25));
  // A frame without video properties.
  VX_AV_PROPS none{};
  none.audProps.nChannels = 2;
  none.audProps.nSamplesPerSec = 48000;
  none.audProps.nBitsPerSample = 16;
  EXPECT_HR(static_cast<HRESULT>(0x80040248), owner.Put(corvane::test::frames::MakeFrame(none, 100)));
  // Follow the input (0) at 5 fps without an output rate yet.
  EXPECT_HR(E_INVALIDARG, owner.Put(TestOwner::Video(5.0), 0));
  EXPECT_EQ(0u, owner->QueueSizeGet());
  EXPECT_EQ(0, owner->ThreadStateGet());
}

TEST(PackerInput, SkipInDropsTheNewestDownToTheMinimum) {
  VirtualClock clock;
  TestOwner owner(&clock);
  owner.HoldAt(1);
  std::vector<CComPtr<IQvFrame>> fed;
  for (int i = 0; i < 8; ++i) fed.push_back(TestOwner::Video(25.0, 5 * kFrame25 + i * kFrame25));
  // The first frame starts output at once (the queue is above its minimum of 0 frames).
  ASSERT_HR(S_OK, owner.Put(fed[0]));
  ASSERT_TRUE(owner.WaitOutputs(1));
  ASSERT_TRUE(clock.WaitSleepers(1));
  EXPECT_EQ(5 * kFrame25, owner->TimeBaseGet());
  EXPECT_EQ(400000.0, owner->FrameDurationGet());

  // While the output thread waits for slot 1, the queue fills to its maximum of 3 frames.
  for (int i = 1; i <= 3; ++i) ASSERT_HR(S_OK, owner.Put(fed[i]));
  EXPECT_EQ(3u, owner->QueueSizeGet());
  EXPECT_EQ(0, owner->SkipInGet());
  EXPECT_EQ(3, owner.GetInt(u"stat::packer.video_max"));
  EXPECT_EQ(0, owner.GetInt(u"stat::packer.video_min"));
  EXPECT_EQ(2, owner.GetInt(u"stat::packer.vid_frames"));

  // The fourth: all three are dropped, newest first; the new one is queued marked as skipped.
  ASSERT_HR(S_OK, owner.Put(fed[4]));
  EXPECT_EQ(1u, owner->QueueSizeGet());
  EXPECT_EQ(3, owner->SkipInGet());
  EXPECT_EQ(3, owner.GetInt(u"stat::packer.skip_in"));
  VX_TIME time{};
  fed[4]->QvTimeGet(&time);
  EXPECT_NE(0, time.eFFlags & eQvF_SkippedFrame);
  for (int i = 5; i <= 6; ++i) ASSERT_HR(S_OK, owner.Put(fed[i]));
  EXPECT_EQ(3u, owner->QueueSizeGet());
  ASSERT_HR(S_OK, owner.Put(fed[7]));
  EXPECT_EQ(6, owner->SkipInGet());
  EXPECT_EQ(1u, owner->QueueSizeGet());

  // The output keeps its pace and sends what survived, in order.
  ASSERT_TRUE(owner.Step(3));
  owner.Stop();
  const auto out = owner.Outputs();
  ASSERT_GE(out.size(), 3u);
  EXPECT_TRUE(out[0].frame.IsEqualObject(fed[0]));
  EXPECT_TRUE(out[1].frame.IsEqualObject(fed[7]));
  EXPECT_NE(0, out[1].time.eFFlags & eQvF_SkippedFrame);
  EXPECT_NE(0, out[2].time.eFFlags & eQvF_AddedFrame);
  EXPECT_EQ(5 * kFrame25 + kFrame25, out[1].time.rtStartTime);
}

TEST(PackerInput, OutputRateChangesOfAHundredthResetThePacker) {
  VirtualClock clock;
  TestOwner owner(&clock);
  owner.HoldAt(1);
  ASSERT_HR(S_OK, owner.Put(TestOwner::Video(), 25.0));
  ASSERT_TRUE(owner.WaitOutputs(1));
  ASSERT_TRUE(clock.WaitSleepers(1));
  ASSERT_HR(S_OK, owner.Put(TestOwner::Video(), 25.005));
  EXPECT_EQ(400000.0, owner->FrameDurationGet());
  EXPECT_EQ(1u, owner->QueueSizeGet());
  EXPECT_EQ(1, owner->ThreadStateGet());
  EXPECT_TRUE(owner.Has(u"stat::packer.video_input"));

  // 25.01 fps: the running output stops, queue and statistics go, and output starts anew.
  clock.Free();
  ASSERT_HR(S_OK, owner.Put(TestOwner::Video(), 25.01));
  EXPECT_NEAR(10000000.0 / 25.01, owner->FrameDurationGet(), 0.01);
  owner.Stop();
  EXPECT_EQ(0u, owner->QueueSizeGet());
  EXPECT_EQ(0.0, owner->FrameDurationGet());
  // The reset took the packer's statistics away (read the live tree, not the snapshot).
  EXPECT_FALSE(XMLParse::PropsAttrHas(owner.Props(), u"stat::packer.video_input"));
  EXPECT_FALSE(XMLParse::PropsAttrHas(owner.Props(), u"stat::packer.video_max"));
  EXPECT_DOUBLE_EQ(100.0, XMLParse::PropsDoubleGet(owner.Props(), u"packer.buffer_max", 0));
}

TEST(PackerInput, FollowingTheInputTakesTheFrameRate) {
  VirtualClock clock;
  TestOwner owner(&clock);
  owner.HoldAt(1);
  ASSERT_HR(S_OK, owner.Put(TestOwner::Video(29.97), 0));
  ASSERT_TRUE(owner.WaitOutputs(1));
  EXPECT_NEAR(333666.67, owner->FrameDurationGet(), 0.01);
  // A 5 fps frame after that keeps the output rate.
  ASSERT_HR(S_OK, owner.Put(TestOwner::Video(5.0), 0));
  EXPECT_NEAR(333666.67, owner->FrameDurationGet(), 0.01);
  owner.Stop();
}

TEST(PackerInput, FlushFramesKeepsOneAndDropsAudioWithVideo) {
  VirtualClock clock;
  TestOwner owner(&clock);
  owner.HoldAt(1);
  ASSERT_HR(S_OK, owner.Put(TestOwner::Video()));
  ASSERT_TRUE(owner.WaitOutputs(1));
  ASSERT_TRUE(clock.WaitSleepers(1));
  for (int i = 0; i < 3; ++i) owner.Put(TestOwner::Video());
  // 200 ms of audio: 5 frames of 40 ms.
  std::vector<SHORT> audio(2 * 9600, 1000);
  VX_AUD_PROPS props{2, 48000, 16, 0};
  ASSERT_HR(S_OK, owner->Audio_Put(0, &props, reinterpret_cast<BYTE*>(audio.data()),
                                   static_cast<DWORD>(audio.size() * sizeof(SHORT))));
  // The buffer was empty, so nothing was trimmed: all 200 ms are kept.
  EXPECT_EQ(2000000, owner->Audio_BufferedGet());
  EXPECT_EQ(2, owner->_FlushFrames(0));
  EXPECT_EQ(1u, owner->QueueSizeGet());
  EXPECT_EQ(1200000, owner->Audio_BufferedGet());
  EXPECT_EQ(2, owner.GetInt(u"stat::packer.ld_skip"));
  EXPECT_EQ(0, owner->_FlushFrames(0));
  owner.Stop();
}

}  // namespace
