#include <chrono>
#include <gtest/gtest.h>

#include <atomic>

#include "Base/CpuTickProbe.h"
#include "win/testhooks.h"
#include "win/utf.h"

namespace {

DWORD RegistryMHz() {
  DWORD value = 0, size = sizeof(value);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", u"~MHz",
                   RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return 0;
  return value;
}

// Counts the reads of the performance counter while installed; each read adds `step`.
struct CounterReads {
  CounterReads() { CorvaneTestSetPerformanceCounter(&CounterReads::Read, this); }
  ~CounterReads() { CorvaneTestSetPerformanceCounter(nullptr, nullptr); }
  static LONGLONG Read(void* self) {
    auto* me = static_cast<CounterReads*>(self);
    ++me->reads;
    return me->value += me->step;
  }
  std::atomic<int> reads{0};
  LONGLONG value = 5000;
  LONGLONG step = 0;  // a counter that stands still
};

// A tick source that the test moves by hand (each read optionally adds `step`).
struct FakeTicks {
  FakeTicks() { CpuTickProbeTestSetTicks(&FakeTicks::Read, this); }
  ~FakeTicks() { CpuTickProbeTestSetTicks(nullptr, nullptr); }
  static LONGLONG Read(void* self) {
    auto* me = static_cast<FakeTicks*>(self);
    ++me->reads;
    return me->now += me->step;
  }
  int reads = 0;
  LONGLONG now = 1000;
  LONGLONG step = 0;
};

TEST(CpuFrequency, RegistryValueIsUsedWithoutMeasuring) {
  const DWORD mhz = RegistryMHz();
  if (mhz == 0) GTEST_SKIP() << "no ~MHz value on this machine";
  CounterReads reads;
  EXPECT_TRUE(CpuFrequencyGet());
  EXPECT_EQ(0, reads.reads.load());  // no measurement, so no sleep
  EXPECT_EQ(mhz, CpuFrequencyMHz());
  CpuTickProbe probe(u"probe");
  EXPECT_EQ(mhz, CpuFrequencyMHz());
}

TEST(CpuFrequency, MeasuredFromTicksAgainstTheInjectedCounter) {
  CounterReads counter;
  counter.step = 100000;  // 10 ms of the 10 MHz counter between the two reads
  FakeTicks ticks;
  ticks.step = 30000000;  // 30,000,000 ticks between the two tick reads
  DWORD mhz = 0;
  ASSERT_TRUE(CpuFrequencyMeasure(&mhz));
  EXPECT_EQ(2, counter.reads.load());
  EXPECT_EQ(2, ticks.reads);
  EXPECT_EQ(3000u, mhz);  // 30e6 ticks in 10 ms
}

// A counter that stands still for its first two reads (the 10 ms measurement), then follows the
// steady clock: the millisecond timer reads the same counter, so the 40 ms fallback needs it moving.
struct StillThenMovingCounter {
  StillThenMovingCounter() { CorvaneTestSetPerformanceCounter(&StillThenMovingCounter::Read, this); }
  ~StillThenMovingCounter() { CorvaneTestSetPerformanceCounter(nullptr, nullptr); }
  static LONGLONG Read(void* self) {
    auto* me = static_cast<StillThenMovingCounter*>(self);
    if (++me->reads <= 2) return 5000;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;  // 10 MHz
  }
  std::atomic<int> reads{0};
};

TEST(CpuFrequency, RealClockMeasurementFallsBackToTheMillisecondTimer) {
  StillThenMovingCounter reads;  // the 10 ms measurement sees no movement: the 40 ms fallback measures
  DWORD mhz = 0;
  ASSERT_TRUE(CpuFrequencyMeasure(&mhz));
  EXPECT_EQ(4, reads.reads.load()) << "two counter reads, then two of the millisecond timer";
  EXPECT_GT(mhz, 100u);
  EXPECT_LT(mhz, 20000u);
}

TEST(CpuFrequency, RealClockMeasurementAgainstThePerformanceCounter) {
  DWORD mhz = 0;
  ASSERT_TRUE(CpuFrequencyMeasure(&mhz));
  EXPECT_GT(mhz, 100u);
  EXPECT_LT(mhz, 20000u);
}

TEST(CpuTickProbe, NewProbeIsEmpty) {
  CpuTickProbe first;  // the frequency is known from here on, so the next probe measures nothing
  EXPECT_NE(0u, CpuFrequencyMHz());
  FakeTicks ticks;
  CpuTickProbe probe;
  EXPECT_STREQ("", corvane::win::ToUtf8(probe.m_pszName).c_str());
  EXPECT_EQ(0, ticks.reads);  // not started by construction
  EXPECT_EQ(0, probe.m_nCount);
  EXPECT_EQ(0, probe.m_llTotal);
  EXPECT_EQ(0, probe.m_llStart);
  EXPECT_EQ(0, probe.m_llFirst);
  EXPECT_EQ(0, probe.m_llLast);
}

TEST(CpuTickProbe, AccumulatesTicksAndCountsOfInjectedIntervals) {
  FakeTicks ticks;
  CpuTickProbe probe(u"Decode");
  struct Interval {
    LONGLONG start, stop;
  };
  const Interval intervals[] = {{1000, 1250}, {5000, 5001}, {9000, 9700}};
  LONGLONG sum = 0;
  for (const Interval& iv : intervals) {
    ticks.now = iv.start;
    EXPECT_EQ(iv.start, probe.Start());
    ticks.now = iv.stop;
    EXPECT_EQ(iv.stop - iv.start, probe.Stop());
    sum += iv.stop - iv.start;
    EXPECT_EQ(iv.stop, probe.m_llLast);
  }
  EXPECT_EQ(3, probe.m_nCount);
  EXPECT_EQ(sum, probe.m_llTotal);
  EXPECT_EQ(951, probe.m_llTotal);
  EXPECT_EQ(1000, probe.m_llFirst);  // the first start's tick
  EXPECT_STREQ("Decode", corvane::win::ToUtf8(probe.m_pszName).c_str());
  ticks.now = 20000;
  probe.Start(u"Renamed");
  EXPECT_EQ(1000, probe.m_llFirst);  // stays that of the first interval
  EXPECT_EQ(20000, probe.m_llStart);
  EXPECT_STREQ("Renamed", corvane::win::ToUtf8(probe.m_pszName).c_str());
}

TEST(CpuTickProbe, StartAgainBeforeAnyStopMovesTheFirstTick) {
  FakeTicks ticks;
  CpuTickProbe probe;
  ticks.now = 10;
  probe.Start();
  ticks.now = 40;
  probe.Start();  // restarted before the first measurement was completed
  ticks.now = 50;
  probe.Stop();
  EXPECT_EQ(40, probe.m_llFirst);
  EXPECT_EQ(10, probe.m_llTotal);
  EXPECT_EQ(1, probe.m_nCount);
}

TEST(CpuTickProbe, ScopeGuardStopsOnEveryExitPath) {
  FakeTicks ticks;
  ticks.step = 7;  // every read moves the ticks on by 7
  CpuTickProbe probe;
  auto work = [&](int n) -> int {
    CpuTickProbeScope scope(probe, n);
    EXPECT_EQ(n, scope.UserGet());
    if (n % 2) return 1;  // early exit
    return 0;
  };
  for (int i = 0; i < 4; ++i) work(i);
  EXPECT_EQ(4, probe.m_nCount);
  EXPECT_EQ(4 * 7, probe.m_llTotal);
  EXPECT_EQ(probe.m_llFirst + 7 * 7, probe.m_llLast);
}

TEST(CpuTickProbe, RealTicksMoveForward) {
  CpuTickProbe probe;
  probe.Start();
  volatile int spin = 0;
  for (int k = 0; k < 10000; ++k) spin = spin + k;
  EXPECT_GE(probe.Stop(), 0);
  EXPECT_GE(probe.m_llLast, probe.m_llFirst);
}

}  // namespace
