/*
 * Checks the CPU frequency functions and the interval probe on the machine's own registry and
 * timers. CounterReads replaces the performance counter for the length of a scope and counts its
 * reads, so a test without one runs on the real counter. The probe tests read its public fields
 * directly and check them against the values that Start and Stop return.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "Base/VxTimeSpy.h"
#include "win/testhooks.h"
#include "win/utf.h"

namespace {

DWORD RegistryMHz() {
  // The size goes in as the room in value, so it must be set before the call. A failed read gives
  // 0, which the caller takes as a reason to skip.
  DWORD value = 0, size = sizeof(value);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, u"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", u"~MHz",
                   RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return 0;
  return value;
}

// Counts the reads of the performance counter while installed.
struct CounterReads {
  // The hook holds a raw pointer to this object, so it must outlive the hook; the destructor
  // unhooks even when an ASSERT leaves the test early.
  CounterReads() { CorvaneTestSetPerformanceCounter(&CounterReads::Read, this); }
  ~CounterReads() { CorvaneTestSetPerformanceCounter(nullptr, nullptr); }
  static LONGLONG Read(void* self) {
    auto* me = static_cast<CounterReads*>(self);
    ++me->reads;
    return me->value;
  }
  std::atomic<int> reads{0};
  LONGLONG value = 5000;  // a counter that stands still
};

TEST(CpuFrequency, RegistryValueIsUsedWithoutMeasuring) {
  const DWORD mhz = RegistryMHz();
  if (mhz == 0) GTEST_SKIP() << "no ~MHz value on this machine";
  CounterReads reads;
  EXPECT_TRUE(CpuFrequencyGet());
  EXPECT_EQ(0, reads.reads.load());  // no measurement, so no sleep
  EXPECT_EQ(mhz, CpuFrequencyMHz());
  VxTimeSpy probe(u"probe");
  EXPECT_EQ(mhz, CpuFrequencyMHz());
}

TEST(CpuFrequency, RealClockMeasurementFallsBackToTheMillisecondTimer) {
  CounterReads reads;  // the performance counter does not move: the 40 ms fallback measures
  DWORD mhz = 0;
  ASSERT_TRUE(CpuFrequencyMeasure(&mhz));
  // Both reads return 5000, a difference of 0, which gives no duration to divide by.
  EXPECT_EQ(2, reads.reads.load());
  EXPECT_GT(mhz, 100u);
  EXPECT_LT(mhz, 20000u);
}

TEST(CpuFrequency, RealClockMeasurementAgainstThePerformanceCounter) {
  DWORD mhz = 0;
  ASSERT_TRUE(CpuFrequencyMeasure(&mhz));
  EXPECT_GT(mhz, 100u);
  EXPECT_LT(mhz, 20000u);
}

TEST(TimeSpy, ProbeAddsEveryIntervalAndCountsThem) {
  VxTimeSpy probe(u"Decode");
  EXPECT_EQ(0, probe.m_nCount);
  EXPECT_EQ(0, probe.m_llTotal);
  LONGLONG sum = 0, first = 0;
  for (int i = 0; i < 3; ++i) {
    const LONGLONG start = probe.Start();
    if (i == 0) first = start;
    volatile int spin = 0;
    // The volatile counter keeps the loop from being optimised away; the three rounds spin 1000,
    // 2000 and 3000 times.
    for (int k = 0; k < 1000 * (i + 1); ++k) spin = spin + k;
    const LONGLONG interval = probe.Stop();
    EXPECT_GE(interval, 0);
    EXPECT_EQ(probe.m_llLast - start, interval);
    sum += interval;
  }
  EXPECT_EQ(3, probe.m_nCount);
  EXPECT_EQ(sum, probe.m_llTotal);
  EXPECT_EQ(first, probe.m_llFirst);
  EXPECT_STREQ("Decode", corvane::win::ToUtf8(probe.m_pszName).c_str());
  probe.Start(u"Renamed");
  EXPECT_EQ(first, probe.m_llFirst);  // stays that of the first interval
  EXPECT_STREQ("Renamed", corvane::win::ToUtf8(probe.m_pszName).c_str());
}

TEST(TimeSpy, ScopeGuardStopsOnEveryExitPath) {
  VxTimeSpy probe;
  EXPECT_STREQ("", corvane::win::ToUtf8(probe.m_pszName).c_str());
  auto work = [&](int n) -> int {
    VxTimeSpyScope scope(probe, n);
    EXPECT_EQ(n, scope.UserGet());
    // Inputs 1 and 3 leave here, 0 and 2 by the last return; the count of 4 below needs a stop on
    // both ways.
    if (n % 2) return 1;  // early exit
    return 0;
  };
  for (int i = 0; i < 4; ++i) work(i);
  EXPECT_EQ(4, probe.m_nCount);
  EXPECT_GE(probe.m_llTotal, 0);
  EXPECT_GE(probe.m_llLast, probe.m_llFirst);
}

}  // namespace
