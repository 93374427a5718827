#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "../Base/FramesTest.h"
#include "../Base/LogCapture.h"
#include "Base/VxRateTimer.h"
#include "support/Support.h"
#include "win/testhooks.h"

namespace {

using corvane::test::LogCapture;
namespace frames = corvane::test::frames;

constexpr LONGLONG kFrame = 400000;

// The counter and the timer's waits under the test's control: a wait records its handles and
// time-out and moves the counter on by `advance`.
class RateTimer : public ::testing::Test {
 protected:
  void SetUp() override {
    CorvaneTestSetPerformanceCounter(&RateTimer::Read, this);
    VzUzaroTimerTestSetWait(&RateTimer::Wait, this);
    timer = std::make_unique<VxRateTimer>();
  }
  void TearDown() override {
    timer.reset();
    VzUzaroTimerTestSetWait(nullptr, nullptr);
    CorvaneTestSetPerformanceCounter(nullptr, nullptr);
  }
  static LONGLONG Read(void* self) { return static_cast<RateTimer*>(self)->counter.load(); }
  static DWORD Wait(void* context, DWORD count, const HANDLE* handles, DWORD timeoutMs) {
    auto* self = static_cast<RateTimer*>(context);
    self->waits.push_back({std::vector<HANDLE>(handles, handles + count), timeoutMs});
    self->counter += self->advance;
    return count ? count - 1 : WAIT_TIMEOUT;  // the timer, appended last, fires
  }
  // The wait length a time-out stands for, in whole milliseconds (time-out = 2 x ms + 1000).
  static LONGLONG WaitMs(DWORD timeoutMs) { return (static_cast<LONGLONG>(timeoutMs) - 1000) / 2; }

  VX_TIME Time(LONGLONG start, LONGLONG duration, LONG flags = 0) {
    VX_TIME t{};
    t.rtStartTime = start;
    t.rtEndTime = start + duration;
    t.tcFrame.eTCFlags = static_cast<eVxTimecodeFlags>(0x80000000u);
    t.eFFlags = static_cast<eVxFrameFlags>(flags);
    return t;
  }
  static VX_AV_PROPS Props25() {
    VX_AV_PROPS p = frames::AVProps(eQvCC_UYVY, 16, 8, 2);
    return p;
  }

  struct Call {
    std::vector<HANDLE> handles;
    DWORD timeoutMs;
  };
  std::atomic<LONGLONG> counter{5000000000ll};
  std::vector<Call> waits;
  LONGLONG advance = 0;
  std::unique_ptr<VxRateTimer> timer;
};

TEST_F(RateTimer, ResetState) {
  LogCapture log;
  timer->Reset();
  EXPECT_EQ(-1, timer->SlotNextGet());
  EXPECT_EQ(0.0, timer->PeriodGet());
  EXPECT_EQ(0, timer->SlotOriginGet());
  EXPECT_EQ(-86400000000000ll, timer->LastWaitEndGet());
  EXPECT_NEAR(2147483648.0, static_cast<double>(timer->OutputClock().TimeGet()), 2);
  EXPECT_EQ(1u, log.Matching(u"VxRateTimer:Reset(214.748'3648)\n").size());
  EXPECT_EQ(16, timer->DelayAverages().SizeGet());
}

TEST_F(RateTimer, SlotPacingAnchorsThenWaitsForTheNextSlot) {
  EXPECT_HR(S_FALSE, timer->_WaitTimeSlotEx(kFrame, -2));  // first call: the grid starts now
  EXPECT_TRUE(waits.empty());
  const LONGLONG origin = timer->SlotOriginGet();
  EXPECT_EQ(1, timer->SlotNextGet());

  counter += 100000;  // 10 ms later: 30 ms to wait
  advance = 300000;
  EXPECT_HR(S_OK, timer->_WaitTimeSlotEx(kFrame, -2));
  ASSERT_EQ(1u, waits.size());
  ASSERT_EQ(2u, waits[0].handles.size());  // the timer's event, then the waitable timer
  EXPECT_NEAR(29.0, WaitMs(waits[0].timeoutMs), 1.0);
  EXPECT_EQ(2, timer->SlotNextGet());
  EXPECT_EQ(origin, timer->SlotOriginGet());

  // Keeping up: each call waits for origin + k periods.
  advance = 0;
  for (int k = 2; k <= 5; ++k) {
    counter += 50000;  // 5 ms after the previous release
    EXPECT_HR(S_OK, timer->_WaitTimeSlotEx(kFrame, -2));
    EXPECT_NEAR(35.0, WaitMs(waits.back().timeoutMs), 1.0);
    counter = counter + 350000;  // released at the slot
    EXPECT_EQ(k + 1, timer->SlotNextGet());
  }

  // Due within 0.5 ms: no wait.
  const size_t before = waits.size();
  counter += 396000;
  EXPECT_HR(S_OK, timer->_WaitTimeSlotEx(kFrame, -2));
  EXPECT_EQ(before, waits.size());
  EXPECT_EQ(7, timer->SlotNextGet());
}

TEST_F(RateTimer, SlotPacingReanchorsLateCallers) {
  struct Case {
    LONGLONG late;          // after the due time of slot 1
    LONGLONG originShift;   // new origin minus the due time; -1: the present moment
    bool averaged;
  };
  const Case cases[] = {{100000, 50000, true}, {390000, 195000, true}, {500000, -1, false}, {1200000, -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.late);
    timer->Reset();
    ASSERT_HR(S_FALSE, timer->_WaitTimeSlotEx(kFrame, -2));
    const LONGLONG due = timer->SlotOriginGet() + kFrame;
    counter += kFrame + c.late;
    const size_t before = waits.size();
    EXPECT_HR(S_FALSE, timer->_WaitTimeSlotEx(kFrame, -2));
    EXPECT_EQ(before, waits.size());  // no wait
    EXPECT_EQ(1, timer->SlotNextGet());
    if (c.originShift >= 0) {
      EXPECT_NEAR(static_cast<double>(due + c.originShift), static_cast<double>(timer->SlotOriginGet()), 2);
    } else {
      EXPECT_NEAR(static_cast<double>(due + c.late), static_cast<double>(timer->SlotOriginGet()), 4);
    }
    double last = 0;
    EXPECT_EQ(c.averaged ? 1u : 0u, timer->DelayAverages().FirstLast(nullptr, &last));
    if (c.averaged) {
      EXPECT_NEAR(c.late / 10000.0, last, 0.001);
    }
  }
  // After a 10 ms late call the next release lies 45 ms after the missed due time.
  timer->Reset();
  ASSERT_HR(S_FALSE, timer->_WaitTimeSlotEx(kFrame, -2));
  const LONGLONG due = timer->SlotOriginGet() + kFrame;
  counter += kFrame + 100000;
  ASSERT_HR(S_FALSE, timer->_WaitTimeSlotEx(kFrame, -2));
  EXPECT_NEAR(static_cast<double>(due + 50000), static_cast<double>(timer->SlotOriginGet()), 2);
  EXPECT_HR(S_OK, timer->_WaitTimeSlotEx(kFrame, -2));
  EXPECT_NEAR(35.0, WaitMs(waits.back().timeoutMs), 1.0);  // from due + 10 ms to due + 45 ms
}

TEST_F(RateTimer, SlotPacingNewAndBadPeriods) {
  ASSERT_HR(S_FALSE, timer->_WaitTimeSlotEx(kFrame, -2));
  counter += 100000;
  const LONGLONG now = timer->OutputClock().TimeGet();
  EXPECT_HR(S_FALSE, timer->_WaitTimeSlotEx(333333.33, -2));  // a new rate: slot 1 one new period on
  EXPECT_EQ(333333.33, timer->PeriodGet());
  EXPECT_EQ(1, timer->SlotNextGet());
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(timer->SlotOriginGet()), 3);
  advance = 333333;
  EXPECT_HR(S_OK, timer->_WaitTimeSlotEx(333333.33, -2));
  EXPECT_NEAR(33.0, WaitMs(waits.back().timeoutMs), 1.0);

  LogCapture log;
  for (double bad : {0.0, -400000.0, std::nan("")}) {
    EXPECT_HR(E_INVALIDARG, timer->_WaitTimeSlotEx(bad, -2));
    EXPECT_EQ(333333.33, timer->PeriodGet());
  }
  EXPECT_EQ(3u, log.Matching(u"ASSERT( \"_dblWaitPeriodRT > 0\" )").size());
}

TEST_F(RateTimer, FrameSlotUsesTheFrameDuration) {
  CComPtr<IQvFrame> frame = frames::MakeFrame();
  ASSERT_TRUE(frame);
  EXPECT_HR(S_FALSE, timer->WaitFrameSlot(frame));
  EXPECT_NEAR(400000.0, timer->PeriodGet(), 1.0);
}

// Slot waits by mode on a grid whose due slot is 1: the slot waited for, the wait and the due slot
// after it. Position in slots since slot 0 began.
TEST_F(RateTimer, SlotModesPickTheirSlot) {
  struct Case {
    double position;
    VxSlotMode mode;
    LONGLONG slot;  // the slot whose start is waited for
  };
  const Case cases[] = {
      {0.25, VxSlotMode::NextFree(), 1},   {2.5, VxSlotMode::NextFree(), 3},  {2.5, VxSlotMode::Within(1), 1},
      {2.5, VxSlotMode::Within(2), 2},     {2.5, VxSlotMode::Within(5), 3},   {0.25, VxSlotMode::Within(3), 1},
      {0.25, VxSlotMode::Within(-7), 1},   {4.5, VxSlotMode::NextFree(), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << " mode " << c.mode.Value());
    timer->Reset();
    EXPECT_EQ(-1.0, timer->SlotPositionGet());
    EXPECT_EQ(0, timer->SlotDueGet());
    ASSERT_HR(S_FALSE, timer->_WaitTimeSlotEx(kFrame, c.mode));  // a new grid: no wait
    const LONGLONG origin = timer->SlotOriginGet();
    counter += static_cast<LONGLONG>(c.position * kFrame);
    EXPECT_NEAR(c.position, timer->SlotPositionGet(), 0.001);
    EXPECT_EQ(1, timer->SlotDueGet());
    const size_t before = waits.size();
    EXPECT_HR(S_OK, timer->_WaitTimeSlotEx(kFrame, c.mode));
    const double waitMs = (static_cast<double>(c.slot) - c.position) * kFrame / 10000.0;
    if (waitMs > 0.5) {
      ASSERT_EQ(before + 1, waits.size());
      EXPECT_NEAR(waitMs, static_cast<double>(WaitMs(waits.back().timeoutMs)), 1.0);
    } else {
      EXPECT_EQ(before, waits.size());  // the slot has begun: nothing to wait for
    }
    EXPECT_EQ(c.slot + 1, timer->SlotDueGet());
    EXPECT_EQ(origin, timer->SlotOriginGet());  // a mode wait never moves the grid
  }
}

TEST_F(RateTimer, SlotModeAnchorMovesTheGridWithoutWaiting) {
  ASSERT_HR(S_FALSE, timer->_WaitTimeSlotEx(kFrame, VxSlotMode::Anchor()));
  const LONGLONG due = timer->SlotOriginGet() + kFrame;
  // 10 ms after the due slot began: slot 0 moves half-way, to 5 ms after that start.
  counter += kFrame + 100000;
  EXPECT_HR(S_FALSE, timer->_WaitTimeSlotEx(kFrame, VxSlotMode::Anchor()));
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(1, timer->SlotDueGet());
  EXPECT_NEAR(static_cast<double>(due + 50000), static_cast<double>(timer->SlotOriginGet()), 2);
  // Early by more than a period: slot 0 is now.
  counter += 1000;
  const LONGLONG now = timer->OutputClock().TimeGet();
  timer->_WaitTimeSlotEx(kFrame, VxSlotMode::Within(1));  // due slot 2
  EXPECT_HR(S_FALSE, timer->_WaitTimeSlotEx(kFrame, VxSlotMode::Anchor()));
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(timer->SlotOriginGet()), 3);
}

TEST_F(RateTimer, FrameSlotByModeNeedsADuration) {
  CComPtr<IQvFrame> frame = frames::MakeFrame();
  ASSERT_TRUE(frame);
  VX_TIME none{};
  ASSERT_HR(S_OK, frame->QvTimeSet(&none));
  EXPECT_HR(E_INVALIDARG, timer->WaitTimeSlotFrame(frame, VxSlotMode::NextFree()));
  EXPECT_HR(E_INVALIDARG, timer->WaitTimeSlotFrame(nullptr, VxSlotMode::NextFree()));
  EXPECT_EQ(0.0, timer->PeriodGet());
  VX_TIME t = Time(0, kFrame);
  ASSERT_HR(S_OK, frame->QvTimeSet(&t));
  EXPECT_HR(S_FALSE, timer->WaitTimeSlotFrame(frame, VxSlotMode::NextFree()));
  EXPECT_NEAR(400000.0, timer->PeriodGet(), 0.01);
}

TEST_F(RateTimer, SampleTimeResetsTheClockToTheStream) {
  EXPECT_HR(E_INVALIDARG, timer->WaitSampleTime(nullptr, nullptr, nullptr, 0, -1));
  const VX_AV_PROPS props = Props25();
  LogCapture log;
  // First frame after Reset: the clock takes its start and the frame waits its duration.
  advance = kFrame;
  VX_TIME t = Time(0, kFrame);
  EXPECT_HR(S_OK, timer->WaitSampleTime(&props, &t, nullptr, 0, -1));
  ASSERT_EQ(1u, waits.size());
  EXPECT_EQ(40, WaitMs(waits[0].timeoutMs));
  EXPECT_EQ(1u, log.Matching(u"- RESET clock:").size());
  EXPECT_NEAR(static_cast<double>(kFrame), static_cast<double>(timer->OutputClock().TimeGet()), 10);

  // The next frame is due now: no wait.
  advance = 0;
  t = Time(kFrame, kFrame);
  EXPECT_HR(S_OK, timer->WaitSampleTime(&props, &t, nullptr, 0, -1));
  EXPECT_EQ(1u, waits.size());
  EXPECT_EQ(1u, log.Matching(u"- WAIT SKIP clock:").size());

  // A frame one frame ahead waits for it on the caller's handle.
  HANDLE mine = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  t = Time(2 * kFrame, kFrame);
  EXPECT_HR(S_OK, timer->WaitSampleTime(&props, &t, &mine, 0, -1));
  ASSERT_EQ(2u, waits.size());
  EXPECT_NEAR(40.0, WaitMs(waits[1].timeoutMs), 1.0);
  ASSERT_EQ(2u, waits[1].handles.size());
  EXPECT_EQ(mine, waits[1].handles[0]);
  CloseHandle(mine);
  EXPECT_EQ(1u, log.Matching(u"- RESET clock:").size());
}

TEST_F(RateTimer, SampleTimeResetsOnlyBeyondItsLimits) {
  const VX_AV_PROPS props = Props25();
  LogCapture log;
  // Tiny frames arriving 0.9 s apart: the stream falls behind the clock by 0.9 s a call. Down to
  // 5 s behind the clock keeps its time (the previous call ended less than a second ago).
  const LONGLONG d = 10000;
  LONGLONG start = 0;
  VX_TIME t = Time(start, d);
  ASSERT_HR(S_OK, timer->WaitSampleTime(&props, &t, nullptr, 0, -1));
  ASSERT_EQ(1u, log.Matching(u"- RESET clock:").size());
  for (int i = 1; i <= 5; ++i) {
    counter += 9000000;
    start += d;
    t = Time(start, d);
    ASSERT_HR(S_OK, timer->WaitSampleTime(&props, &t, nullptr, 0, -1));
    EXPECT_EQ(1u, log.Matching(u"- RESET clock:").size()) << i;
    EXPECT_EQ(static_cast<size_t>(i), log.Matching(u"- WAIT SKIP clock:").size());
  }
  counter += 9000000;  // 5.4 s behind
  t = Time(start + d, d);
  ASSERT_HR(S_OK, timer->WaitSampleTime(&props, &t, nullptr, 0, -1));
  EXPECT_EQ(2u, log.Matching(u"- RESET clock:").size());

  // A stall of more than a second resets even with the stream on time.
  counter += 15000000;
  t = Time(start + 2 * d, d);
  ASSERT_HR(S_OK, timer->WaitSampleTime(&props, &t, nullptr, 0, -1));
  EXPECT_EQ(3u, log.Matching(u"- RESET clock:").size());

  // A frame more than a second ahead: the clock jumps to it; the wait is capped at one second.
  timer->Reset();
  waits.clear();
  t = Time(0, kFrame);
  ASSERT_HR(S_OK, timer->WaitSampleTime(&props, &t, nullptr, 0, -1));
  t = Time(kFrame, 40000000);  // 4 s long
  // The clock lags 3 s behind the stream.
  timer->OutputClock().TimeSet(timer->OutputClock().TimeGet() - 30000000);
  ASSERT_HR(S_OK, timer->WaitSampleTime(&props, &t, nullptr, 0, -1));
  ASSERT_EQ(2u, waits.size());
  EXPECT_EQ(1000, WaitMs(waits[1].timeoutMs));
}

TEST_F(RateTimer, AudioGivesZeroLengthTimesTheirDuration) {
  VX_AV_PROPS props = Props25();  // stereo 16-bit 48 kHz
  VX_TIME t = Time(0, 0);
  ASSERT_HR(S_OK, timer->WaitSampleTime(&props, &t, nullptr, 1920, -1));
  ASSERT_EQ(1u, waits.size());
  EXPECT_EQ(10, WaitMs(waits[0].timeoutMs));  // 1920 bytes: 10 ms

  // 8-bit audio (which the factory does not make) has no usable size: a zero-length time then
  // takes the frame duration of the video rate instead.
  struct Bytes {
    LONG channels, rate, bits, samples;
    INT bytes;
  };
  const Bytes sizes[] = {{2, 48000, 16, 480, 1920}, {2, 48000, 8, 480, 0},     {2, 48000, -32, 10, 80},
                         {6, 48000, 24, 10, 180},    {0, 48000, 16, 480, 0},    {2, 800, 16, 480, 0},
                         {129, 48000, 16, 1, 0},     {2, 48000, 16, 0, 0}};
  for (const Bytes& b : sizes) {
    VX_AV_PROPS p = props;
    p.audProps.nChannels = b.channels;
    p.audProps.nSamplesPerSec = b.rate;
    p.audProps.nBitsPerSample = b.bits;
    EXPECT_EQ(b.bytes, VxRateTimerAudioBytes(&p, b.samples)) << b.channels << " " << b.rate << " " << b.bits;
  }
  EXPECT_EQ(0, VxRateTimerAudioBytes(nullptr, 480));
  VX_TIME zero = Time(0, 0);
  VX_AV_PROPS eight = props;
  eight.audProps.nBitsPerSample = 8;
  timer->Reset();
  ASSERT_HR(S_OK, timer->WaitSampleTime(&eight, &zero, nullptr, VxRateTimerAudioBytes(&eight, 480), -1));
  ASSERT_EQ(2u, waits.size());
  EXPECT_EQ(40, WaitMs(waits[1].timeoutMs));

  CComPtr<IQvFrame> frame;
  timer->Reset();
  frame = frames::MakeFrame(props, 480);  // 10 ms of 16-bit audio
  frame->QvTimeSet(&zero);
  ASSERT_HR(S_OK, timer->WaitFrame(frame, nullptr));
  ASSERT_EQ(3u, waits.size());
  EXPECT_EQ(10, WaitMs(waits[2].timeoutMs));

  EXPECT_HR(E_POINTER, timer->WaitFrame(frames::PlainObject::Make(), nullptr));
  EXPECT_HR(E_POINTER, timer->WaitFrame(nullptr, nullptr));
}

TEST_F(RateTimer, SpeedUpFollowsTheBufferPosition) {
  struct Case {
    LONG position;
    double buffer;
    double rate;
  };
  const Case cases[] = {{126, 1.0, 1.2},        {127, 63.0 / 62, 1.2},   {80, 16.0 / 62, 1.0 + (16.0 / 62 - 0.1) * 0.5},
                        {70, 6.0 / 62, 1.0},    {64, 0.0, 1.0},          {40, -24.0 / 63, 1.0},
                        {20, -44.0 / 63, 0.95}, {1, -1.0, 0.95},         {96, 32.0 / 62, 1.2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    double buffer = 9, rate = 9;
    ASSERT_TRUE(VxRateTimerSpeedUp(c.position << 24, &buffer, &rate));
    EXPECT_NEAR(c.buffer, buffer, 1e-12);
    EXPECT_NEAR(c.rate, rate, 1e-12);
  }
  EXPECT_NEAR(1.079, 1.0 + (16.0 / 62 - 0.1) * 0.5, 0.0005);
  EXPECT_FALSE(VxRateTimerSpeedUp(eQvF_Live | eQvF_Break, nullptr, nullptr));

  // The output clock runs at the asked rate; a frame without a position leaves it.
  const VX_AV_PROPS props = Props25();
  VX_TIME t = Time(0, kFrame, 126 << 24);
  ASSERT_HR(S_OK, timer->WaitSampleTime(&props, &t, nullptr, 0, -1));
  EXPECT_DOUBLE_EQ(1.2, timer->OutputClock().RateGet());
  t = Time(kFrame, kFrame, 0);
  ASSERT_HR(S_OK, timer->WaitSampleTime(&props, &t, nullptr, 0, -1));
  EXPECT_DOUBLE_EQ(1.2, timer->OutputClock().RateGet());
  t = Time(2 * kFrame, kFrame, 20 << 24);
  ASSERT_HR(S_OK, timer->WaitSampleTime(&props, &t, nullptr, 0, -1));
  EXPECT_DOUBLE_EQ(0.95, timer->OutputClock().RateGet());
}

// On the real clock and wait: a Reset from another thread cuts a wait on the timer's own event.
TEST(RateTimerRealClock, ResetReleasesAWaiter) {
  VxRateTimer timer;
  VX_AV_PROPS props{};
  VX_TIME t{};
  t.rtStartTime = 0;
  t.rtEndTime = 10000000;  // the first call waits its duration: 1 s
  t.tcFrame.eTCFlags = static_cast<eVxTimecodeFlags>(0x80000000u);
  std::atomic<bool> done{false};
  const auto begin = std::chrono::steady_clock::now();
  std::thread waiter([&] {
    timer.WaitSampleTime(&props, &t, nullptr, 0, -1);
    done = true;
  });
  // The pulse reaches only a waiter already waiting: pulse until it returns.
  for (int i = 0; i < 400 && !done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    timer.Reset();
  }
  waiter.join();
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(took, std::chrono::milliseconds(900));
}

}  // namespace
