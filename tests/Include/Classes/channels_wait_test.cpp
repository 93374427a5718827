// WaitForAllHandles and VxWaitClock::WaitHandlesOrTimer.
#include <chrono>
#include <thread>
#include <vector>

#include "Base/VxHandles.h"
#include "DirectX/DXHelpers.h"
#include "support/Support.h"

namespace {

// Manual-reset events, optionally signalled.
class Events {
 public:
  explicit Events(int count, bool signalled = false) {
    for (int i = 0; i < count; ++i) m_handles.push_back(CreateEventW(nullptr, TRUE, signalled, nullptr));
  }
  ~Events() {
    for (HANDLE h : m_handles) CloseHandle(h);
  }
  const HANDLE* data() const { return m_handles.data(); }
  LONG count() const { return static_cast<LONG>(m_handles.size()); }
  HANDLE operator[](size_t i) const { return m_handles[i]; }

 private:
  std::vector<HANDLE> m_handles;
};

// Signals each handle after its delay (milliseconds from the start), on a thread of its own.
class Signaller {
 public:
  Signaller(std::vector<std::pair<HANDLE, int>> plan)
      : m_thread([plan] {
          const auto start = std::chrono::steady_clock::now();
          for (const auto& [handle, ms] : plan) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
            SetEvent(handle);
          }
        }) {}
  ~Signaller() { m_thread.join(); }

 private:
  std::thread m_thread;
};

TEST(ChannelsWait, CountOfZeroOrLessReturnsMinusOneWithoutWaiting) {
  Events extra(1);
  VxWaitClock clock;
  for (LONG count : {0, -3}) {
    EXPECT_EQ(-1, WaitForAllHandles(count, nullptr, 1, extra.data(), INFINITE));
    EXPECT_EQ(-1, WaitForAllHandles(count, nullptr, 0, nullptr, INFINITE));
    EXPECT_EQ(-1, clock.WaitHandlesOrTimer(count, nullptr, 1, extra.data(), -1));
    EXPECT_EQ(-1, clock.WaitHandlesOrTimer(count, nullptr, 0, nullptr, 500000));
  }
  EXPECT_EQ(nullptr, clock.TimerGet());  // no timer was armed for nothing
}

// Results that do not depend on timing: every handle is set (or not) before the call.
TEST(ChannelsWait, ResultsByCase) {
  struct Case {
    const char* name;
    int mains;
    bool mainsSet;
    int extras;
    int extraSet;  // index of a set extra handle, -1 none
    LONGLONG delay;  // for WaitHandlesOrTimer
    LONG expectAll;    // WaitForAllHandles with time-out 0
    LONG expectTimer;  // WaitHandlesOrTimer
  };
  const Case cases[] = {
      {"no extras, all set", 3, true, 0, -1, 0, 0, 0},
      {"no extras, none set (poll)", 3, false, 0, -1, 0, (LONG)WAIT_TIMEOUT, (LONG)WAIT_TIMEOUT},
      {"extra set first", 2, false, 2, 0, 0, 0, 0},
      {"second extra set", 2, true, 2, 1, 0, 1, 1},
      {"all mains with one extra", 3, true, 1, -1, 0, 1, 1},
      {"all mains with a delay", 3, true, 1, -1, 500000, 1, 2},
      {"all mains, delay, no extras", 2, true, 0, -1, 500000, 0, 1},
      {"extra with a delay", 2, false, 1, 0, 500000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Events mains(c.mains, c.mainsSet);
    Events extras(c.extras);
    if (c.extraSet >= 0) SetEvent(extras[c.extraSet]);
    EXPECT_EQ(c.expectAll, WaitForAllHandles(mains.count(), mains.data(), extras.count(), extras.data(), 0));
    VxWaitClock clock;
    LONGLONG spent = -1;
    EXPECT_EQ(c.expectTimer,
              clock.WaitHandlesOrTimer(mains.count(), mains.data(), extras.count(), extras.data(), c.delay, &spent));
    EXPECT_GE(spent, 0);
  }
}

TEST(ChannelsWait, MainHandlesSignalledOneAfterAnother) {
  Events mains(3);
  Events extra(1);
  {
    Signaller s({{mains[2], 2}, {mains[0], 4}, {mains[1], 6}});
    EXPECT_EQ(1, WaitForAllHandles(mains.count(), mains.data(), extra.count(), extra.data(), INFINITE));
  }
  // The same through the clock without a limit, and with a limit the handles beat.
  for (LONGLONG delay : {-1LL, 100000000LL}) {
    Events m(3);
    VxWaitClock clock;
    Signaller s({{m[1], 2}, {m[2], 4}, {m[0], 6}});
    EXPECT_EQ(delay > 0 ? 2 : 1, clock.WaitHandlesOrTimer(m.count(), m.data(), extra.count(), extra.data(), delay));
  }
}

TEST(ChannelsWait, ExtraHandleEndsAWaitForMainHandles) {
  Events mains(2);
  Events extras(2);
  Signaller s({{mains[0], 1}, {extras[1], 3}});
  EXPECT_EQ(1, WaitForAllHandles(mains.count(), mains.data(), extras.count(), extras.data(), INFINITE));
}

TEST(ChannelsWait, TimerIsMadeOnceAndKept) {
  Events mains(1, true);
  VxWaitClock clock;
  clock.WaitHandlesOrTimer(1, mains.data(), 0, nullptr, 10000);
  const HANDLE timer = clock.TimerGet();
  ASSERT_NE(nullptr, timer);
  clock.WaitHandlesOrTimer(1, mains.data(), 0, nullptr, 10000);
  EXPECT_EQ(timer, clock.TimerGet());
  clock.WaitHandlesOrTimer(1, mains.data(), 0, nullptr, 0);
  EXPECT_EQ(timer, clock.TimerGet());
}

// ---- on the real clock (wide bounds, run serially) ----

TEST(ChannelsWaitRealClock, DelayEndsThroughTheTimer) {
  Events mains(2);
  Events extra(1);
  VxWaitClock clock;
  const DWORD start = GetTickCount();
  LONGLONG spent = 0;
  // 50 ms; the guarding time-out would be 1100 ms.
  EXPECT_EQ((LONG)WAIT_TIMEOUT, clock.WaitHandlesOrTimer(mains.count(), mains.data(), 1, extra.data(), 500000, &spent));
  const DWORD elapsed = GetTickCount() - start;
  EXPECT_GE(elapsed, 40u);
  EXPECT_LT(elapsed, 1000u);
  EXPECT_GE(spent, 400000);
  EXPECT_LT(spent, 10000000);
  EXPECT_EQ((LONG)WAIT_TIMEOUT, clock.WaitHandlesOrTimer(mains.count(), mains.data(), 0, nullptr, 500000));
}

TEST(ChannelsWaitRealClock, TimeOutCountsFromTheStartAcrossSignals) {
  Events mains(2);
  Events extra(1);
  const DWORD start = GetTickCount();
  Signaller s({{mains[0], 450}, {mains[1], 1600}});
  // A wait that restarted its time-out after the first signal would end near 950 ms; the bound leaves
  // 400 ms for a loaded machine on either side.
  EXPECT_EQ((LONG)WAIT_TIMEOUT, WaitForAllHandles(mains.count(), mains.data(), extra.count(), extra.data(), 500));
  const DWORD elapsed = GetTickCount() - start;
  EXPECT_GE(elapsed, 450u);
  EXPECT_LT(elapsed, 900u);
}

}  // namespace
