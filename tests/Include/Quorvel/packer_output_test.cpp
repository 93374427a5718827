// The packer's output thread on the virtual clock: pacing, repetition, one-shot keys, sync start.
#include <gtest/gtest.h>

#include <memory>

#include "../Base/LogCapture.h"
#include "PackerTest.h"

namespace {

using namespace corvane::test::packer;

constexpr LONGLONG kFrame25 = 400000;

class PackerOutput : public ::testing::Test {
 protected:
  void SetUp() override { SideDataRemove(nullptr, u"packer.sync_point"); }
  void TearDown() override { SideDataRemove(nullptr, u"packer.sync_point"); }
  VirtualClock clock;
};

// A producer at the output rate: one new frame per output slot for the first `count` slots.
void FeedFor(TestOwner& owner, size_t count, LONGLONG* next) {
  owner.OnOutput([count, next](TestOwner& o, const Output&, size_t calls) {
    if (calls < count) {
      o.Put(TestOwner::Video(25.0, *next));
      *next += kFrame25;
    }
  });
}

TEST_F(PackerOutput, OneFramePerPeriodThenRepeatsWhenInputStops) {
  TestOwner owner(&clock);
  LONGLONG next = 7 * kFrame25;
  FeedFor(owner, 20, &next);
  const LONGLONG base = next;
  ASSERT_HR(S_OK, owner.Put(TestOwner::Video(25.0, next)));
  next += kFrame25;
  ASSERT_TRUE(owner.WaitOutputs(30));
  owner.Stop();
  const auto out = owner.Outputs();
  ASSERT_GE(out.size(), 30u);

  // Slot 0 goes out at once, slot 1 two periods later (phase 1.0 of buffer_max 100.0), then one
  // frame every 40 ms on the clock, stamped with its slot's times after the first frame's start.
  EXPECT_NEAR(2.0 * kFrame25, static_cast<double>(out[1].now - out[0].now), 16.0);
  for (size_t i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(out[i].frame);
    EXPECT_EQ(static_cast<LONGLONG>(i), out[i].value);
    EXPECT_EQ(base + static_cast<LONGLONG>(i) * kFrame25, out[i].time.rtStartTime);
    EXPECT_EQ(base + static_cast<LONGLONG>(i + 1) * kFrame25, out[i].time.rtEndTime);
    if (i >= 2) {
      EXPECT_NEAR(static_cast<double>(kFrame25), static_cast<double>(out[i].now - out[i - 1].now), 16.0);
    }
    const LONG flags = out[i].time.eFFlags;
    EXPECT_EQ(i == 0, (flags & eQvF_Break) != 0);
    EXPECT_EQ(0, flags & eQvF_SkippedFrame);
    // Input stopped after 20 frames: the rest repeat the last picture and are marked.
    EXPECT_EQ(i >= 20, (flags & eQvF_AddedFrame) != 0);
  }
  // The repeats carry the last fed picture.
  LONG cb20 = 0, cb25 = 0;
  LONGLONG v20 = 0, v25 = 0;
  out[19].frame->QvVideoGetBytes(&cb20, &v20);
  out[25].frame->QvVideoGetBytes(&cb25, &v25);
  EXPECT_EQ(v20, v25);
  EXPECT_GE(owner.DupOut(), 10);
  EXPECT_EQ(0, owner.SkipIn());
}

TEST_F(PackerOutput, WithoutDupFramesTheCallbackGetsNothingAndTheThreadWaitsForInput) {
  TestOwner owner(&clock);
  owner.Set(u"packer.dup_frames", u"false");
  ASSERT_HR(S_OK, owner.Put(TestOwner::Video()));
  ASSERT_TRUE(owner.WaitOutputs(1));
  // The next slot finds the queue empty: one call without frame, then the thread sleeps on input.
  for (int i = 0; i < 200 && owner.Outputs().size() < 2; ++i) Sleep(5);
  Sleep(20);
  auto out = owner.Outputs();
  ASSERT_EQ(2u, out.size());
  EXPECT_FALSE(out[1].frame);
  EXPECT_EQ(1, owner->DupOutGet());
  EXPECT_EQ(1, owner.GetInt(u"stat::packer.dup_out"));

  // Input after a pause of 10 periods: the next slot after the clock's position, marked skipped.
  clock.Advance(10 * kFrame25);
  ASSERT_HR(S_OK, owner.Put(TestOwner::Video()));
  ASSERT_TRUE(owner.WaitOutputs(2));
  owner.Stop();
  out = owner.Outputs();
  ASSERT_GE(out.size(), 3u);
  EXPECT_GT(out[2].value, 2);
  EXPECT_NE(0, out[2].time.eFFlags & eQvF_SkippedFrame);
  EXPECT_EQ(out[2].value - 1, owner.GetInt(u"stat::packer.missed_slots"));
}

TEST_F(PackerOutput, RepeatsStopAtTheirLimitUntilInputComesAgain) {
  // 200 ms at 25 fps: five repeats, then one call without frame and a thread that waits for input.
  TestOwner owner(&clock);
  owner.Set(u"packer.dup_frames.max_msec", u"200");
  ASSERT_HR(S_OK, owner.Put(TestOwner::Video()));
  ASSERT_TRUE(owner.WaitOutputs(6));
  for (int i = 0; i < 200 && owner.Outputs().size() < 7; ++i) Sleep(5);
  Sleep(20);
  auto out = owner.Outputs();
  ASSERT_EQ(7u, out.size());
  for (size_t i = 1; i < 6; ++i) EXPECT_NE(0, out[i].time.eFFlags & eQvF_AddedFrame) << i;
  EXPECT_FALSE(out[6].frame);

  // New input resets the count: a fresh frame, then five repeats again.
  clock.Advance(10 * kFrame25);
  ASSERT_HR(S_OK, owner.Put(TestOwner::Video()));
  ASSERT_TRUE(owner.WaitOutputs(12));
  for (int i = 0; i < 200 && owner.Outputs().size() < 14; ++i) Sleep(5);
  Sleep(20);
  owner.Stop();
  out = owner.Outputs();
  ASSERT_EQ(14u, out.size());
  EXPECT_EQ(0, out[7].time.eFFlags & eQvF_AddedFrame);
  EXPECT_NE(0, out[12].time.eFFlags & eQvF_AddedFrame);
  EXPECT_FALSE(out[13].frame);
}

TEST(PackerPhase, FirstSlotGapFollowsTheFractionOfBufferMax) {
  struct Case {
    LPCWSTR bufferMax;
    double gap;  // slot 1 after slot 0, in periods
  };
  for (const Case& c : {Case{u"100.0", 2.0}, Case{u"100.5", 1.5}, Case{u"100.95", 1.1}}) {
    SCOPED_TRACE(corvane::test::Narrow(c.bufferMax));
    VirtualClock clock;
    TestOwner owner(&clock, false);
    owner.Set(u"packer.buffer_max", c.bufferMax);
    owner.Init();
    ASSERT_HR(S_OK, owner.Put(TestOwner::Video()));
    ASSERT_TRUE(owner.WaitOutputs(3));
    owner.Stop();
    const auto out = owner.Outputs();
    EXPECT_NEAR(c.gap * kFrame25, static_cast<double>(out[1].now - out[0].now), 16.0);
    EXPECT_NEAR(static_cast<double>(kFrame25), static_cast<double>(out[2].now - out[1].now), 16.0);
  }
}

TEST_F(PackerOutput, OneShotKeysActOnceAndAreRemoved) {
  TestOwner owner(&clock);
  std::vector<CComPtr<IQvFrame>> fed;
  for (int i = 0; i < 3; ++i) fed.push_back(TestOwner::Video(25.0, i * kFrame25));
  owner.HoldAt(1);
  ASSERT_HR(S_OK, owner.Put(fed[0]));
  ASSERT_TRUE(owner.WaitOutputs(1));  // slot 0: frame 0, at once
  ASSERT_TRUE(clock.WaitSleepers(1));
  owner.Put(fed[1]);
  owner.Put(fed[2]);
  // Slot 1 sends frame 1 twice: a marked duplicate first.
  owner.Set(u"packer.sync_dup_frame", u"");
  ASSERT_TRUE(owner.Step(2));
  auto out = owner.Outputs();
  EXPECT_FALSE(owner.Has(u"packer.sync_dup_frame"));
  EXPECT_EQ(1, owner.GetInt(u"stat::packer.sync_dup"));
  EXPECT_NE(0, out[1].time.eFFlags & eQvF_AddedFrame);
  EXPECT_EQ(0, out[2].time.eFFlags & eQvF_AddedFrame);
  LONG cb = 0;
  LONGLONG a = 0, b = 0;
  out[1].frame->QvVideoGetBytes(&cb, &a);
  out[2].frame->QvVideoGetBytes(&cb, &b);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(out[2].frame.IsEqualObject(fed[1]));

  // sync_skip_frame with one frame queued: the key goes, nothing is dropped.
  owner.Set(u"packer.sync_skip_frame", u"1");
  ASSERT_TRUE(owner.Step(1));
  out = owner.Outputs();
  EXPECT_FALSE(owner.Has(u"packer.sync_skip_frame"));
  EXPECT_TRUE(out.back().frame.IsEqualObject(fed[2]));
  EXPECT_EQ(-1, owner.GetInt(u"stat::packer.sync_skip"));

  // With two queued it drops the front frame.
  CComPtr<IQvFrame> dropped = TestOwner::Video(), kept = TestOwner::Video();
  owner.Put(dropped);
  owner.Put(kept);
  owner.Set(u"packer.sync_skip_frame", u"1");
  ASSERT_TRUE(owner.Step(1));
  EXPECT_TRUE(owner.Outputs().back().frame.IsEqualObject(kept));
  EXPECT_EQ(1, owner.GetInt(u"stat::packer.sync_skip"));

  // packer.sync = 2 keeps a one-shot key in the node and idle.
  owner.Set(u"packer.sync", u"2");
  owner.Set(u"packer.flush_frames", u"");
  for (int i = 0; i < 3; ++i) owner.Put(TestOwner::Video());
  ASSERT_TRUE(owner.Step(1));
  EXPECT_TRUE(owner.Has(u"packer.flush_frames"));
  EXPECT_EQ(2u, owner->QueueSizeGet());

  // ... until it changes: the current slot still goes out, the rest of the queue is dropped.
  owner.Set(u"packer.sync", u"0");
  ASSERT_TRUE(owner.Step(1));
  owner.Stop();
  EXPECT_FALSE(owner.Has(u"packer.flush_frames"));
  EXPECT_EQ(1, owner.GetInt(u"stat::packer.flush_frames"));
  EXPECT_EQ(0u, owner->QueueSizeGet());
}

TEST_F(PackerOutput, TwoSyncedPackersStartOnOneFrameGrid) {
  TestOwner first(&clock, false);
  TestOwner second(&clock, false);
  for (TestOwner* o : {&first, &second}) {
    o->Set(u"packer.sync", u"true");
    o->Init();
  }
  ASSERT_HR(S_OK, first.Put(TestOwner::Video()));
  ASSERT_TRUE(first.WaitOutputs(3));
  // The first packer published the sync point: the system time of its start.
  LONG size = -1;
  const LONGLONG syncPoint =
      static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(SideDataDataGet(nullptr, u"packer.sync_point", &size)));
  ASSERT_GT(syncPoint, 0);
  EXPECT_NEAR(0.0, first.GetDouble(u"stat::packer.sync_offset"), 1e-9);

  // The second starts 0.3 frame after a slot of the first (which sleeps until its next slot).
  clock.Hold(true);
  ASSERT_TRUE(clock.WaitSleepers(1));
  clock.Advance(kFrame25 * 3 / 10);
  clock.ExpectSleepers(2);
  const size_t sleepsBefore = clock.Sleeps().size();
  const size_t firstBefore = first.Outputs().size();
  ASSERT_HR(S_OK, second.Put(TestOwner::Video()));
  clock.Hold(false);
  ASSERT_TRUE(second.WaitOutputs(4));
  ASSERT_TRUE(first.WaitOutputs(firstBefore + 6));
  clock.Free();
  first.Stop();
  second.Stop();

  // It slept 0.7 frame before its first slot.
  const auto sleeps = clock.Sleeps();
  bool slept = false;
  for (size_t i = sleepsBefore; i < sleeps.size(); ++i) slept |= std::llabs(sleeps[i] - kFrame25 * 7 / 10) <= 16;
  EXPECT_TRUE(slept);
  EXPECT_NEAR(0.3, second.GetDouble(u"stat::packer.sync_offset") -
                       static_cast<LONGLONG>(second.GetDouble(u"stat::packer.sync_offset")), 1e-3);

  // Every frame of both goes out on the grid of the sync point.
  for (TestOwner* o : {&first, &second}) {
    const auto out = o->Outputs();
    for (size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      const LONGLONG phase = (out[i].now + VirtualClock::kSystemBase - syncPoint) % kFrame25;
      EXPECT_TRUE(phase <= 16 || phase >= kFrame25 - 16) << phase;
      EXPECT_NEAR(0, out[i].syncIdx % 1000, 1) << out[i].syncIdx;
    }
  }
}

}  // namespace

namespace {

// With the log open every trace line is built: the first slot is sent at once ("NO WAIT"), the
// others after their wait, and the statistics of the log-only paths (node "stat") are written.
TEST(PackerLog, LinesOfAStartWithAudio) {
  corvane::test::LogCapture log;
  VirtualClock clock;
  TestOwner owner(&clock);
  std::vector<SHORT> pcm(2 * 1920, 7);
  VX_AUD_PROPS props{2, 48000, 16, 0};
  owner.OnOutput([&](TestOwner& o, const Output&, size_t calls) {
    if (calls < 10) o.Put(TestOwner::Video());
    o->Audio_Put(0, &props, reinterpret_cast<BYTE*>(pcm.data()), static_cast<DWORD>(pcm.size() * sizeof(SHORT)));
  });
  owner->Audio_Put(0, &props, reinterpret_cast<BYTE*>(pcm.data()), static_cast<DWORD>(pcm.size() * sizeof(SHORT)));
  ASSERT_HR(S_OK, owner.Put(TestOwner::Video()));
  owner.Put(TestOwner::Video());
  ASSERT_TRUE(owner.WaitOutputs(15));
  owner.Stop();
  const auto lines = log.Lines();
  size_t noWait = 0, waits = 0, outs = 0, fills = 0;
  for (const auto& l : lines) {
    if (l.function == "QvPacker2::RunThread") {
      noWait += l.text.find(u"NO WAIT") != std::u16string::npos;
      waits += l.text.find(u"RunThread() - WAIT") != std::u16string::npos;
      outs += l.text.find(u" OUT [") != std::u16string::npos;
    }
    if (l.function == "VxAudioFill<class QvPacker2>::Audio_Fill") fills += l.text.find(u"FILL (") != std::u16string::npos;
    if (l.function.rfind("QvPacker2::", 0) == 0 || l.function.rfind("VxAudioFill<", 0) == 0) {
      EXPECT_EQ("Include\\Quorvel\\QvPacker2", l.source);
    }
  }
  EXPECT_EQ(1u, noWait);
  EXPECT_GE(waits, 14u);
  EXPECT_GE(outs, 15u);
  EXPECT_GE(fills, 14u);
  EXPECT_EQ(1u, log.Matching(u"RESET AUDIO: Keep 1920").size());
  EXPECT_FALSE(log.Matching(u"--FIRST--").empty());
  EXPECT_TRUE(owner.Has(u"stat::packer.vid_delay"));
  EXPECT_TRUE(owner.Has(u"stat::packer.output"));
  EXPECT_TRUE(owner.Has(u"stat::packer.av_sync"));
  EXPECT_TRUE(owner.Has(u"stat::packer.audio_jitter"));
}

}  // namespace
