// The timer service and OLE timer a Flash control runs on, and the reference clock of the item's own
// clock mode, stepped through the layer's test counter.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "Flash/FlashObject.h"
#include "Flash/FlashRefClock.h"
#include "Flash/FlashTimer.h"
#include "com/refcounted.h"
#include "FlashTestObjects.h"
#include "support/Support.h"
#include "win/testhooks.h"

namespace {

// The timer takes its times as signed VT_I4 values but gives them back as VT_UI4, which is why
// TimerMs and TestSink read ulVal instead of lVal.
VARIANT Ms(LONG ms) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = ms;
  return v;
}

DWORD TimerMs(ITimer* timer) {
  VARIANT now;
  VariantInit(&now);
  EXPECT_HR(S_OK, timer->GetTime(&now));
  EXPECT_EQ(VT_UI4, now.vt);
  return now.ulVal;
}

// What the control does with a tick: here, the times it was called with, in order, shared with the
// sound listener's record.
class TestSink : public CRefCounted<TestSink, ITimerSink> {
 public:
  // The log is borrowed, not owned, and the timer holds the sink until the advise ends. The log
  // must therefore stay alive as long as a tick can still arrive.
  explicit TestSink(std::vector<std::string>* log) : m_log(log) {}
  STDMETHOD(OnTimer)(VARIANT time) override {
    m_log->push_back("tick " + std::to_string(time.ulVal));
    return S_OK;
  }

 private:
  std::vector<std::string>* m_log;
};

// A clock that reads a set time and records the periodic advises asked of it.
class TestClock : public CRefCounted<TestClock, IReferenceClock> {
 public:
  REFERENCE_TIME now = 0;
  std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> periodic;  // start, period
  int unadvised = 0;
  STDMETHOD(GetTime)(REFERENCE_TIME* time) override {
    *time = now;
    return S_OK;
  }
  // Refusing one-shot advises means that a timer has to come through AdvisePeriodic, even when it
  // wants a single tick.
  STDMETHOD(AdviseTime)(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
  STDMETHOD(AdvisePeriodic)(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE, DWORD_PTR* cookie) override {
    periodic.emplace_back(start, period);
    *cookie = 77;
    return S_OK;
  }
  STDMETHOD(Unadvise)(DWORD_PTR cookie) override {
    // Counts a cancellation only when the cookie is the 77 that AdvisePeriodic gave out, so a
    // wrong cookie shows up as a missing count.
    unadvised += cookie == 77;
    return S_OK;
  }
};

TEST(FlashTimerService, HandsOutOneSharedTimer) {
  CComPtr<CComObject<CTimerService>> service = corvane::test::NewFlashObject<CTimerService>();
  // The timer does not exist until the first CreateTimer call, and later calls return that same
  // object.
  EXPECT_EQ(nullptr, service->Timer().p);
  CComPtr<ITimer> first, second;
  ASSERT_HR(S_OK, service->CreateTimer(nullptr, &first));
  ASSERT_HR(S_OK, service->CreateTimer(nullptr, &second));
  EXPECT_EQ(first.p, second.p);
  EXPECT_EQ(static_cast<ITimer*>(service->Timer().p), first.p);
  CComPtr<ITimer> refused;
  // The first argument is a reference timer. Anything but null is refused, and the output pointer
  // stays null.
  EXPECT_HR(E_NOTIMPL, service->CreateTimer(first, &refused));
  EXPECT_EQ(nullptr, refused.p);
  EXPECT_HR(E_POINTER, service->CreateTimer(nullptr, nullptr));
  EXPECT_HR(E_NOTIMPL, service->GetNamedTimer(GUID_NULL, &refused));
  EXPECT_HR(E_NOTIMPL, service->SetNamedTimerReference(GUID_NULL, first));
  EXPECT_EQ(nullptr, CComQIPtr<IReferenceClock>(service).p);  // the timer service only
}

TEST(FlashOleTimer, TimeStepsByTheAdvisedIntervalPerTick) {
  struct Case {
    const char* name;
    LONG interval;
    int ticks;
    bool reset;  // elapsed zeroed after the ticks
    // The expected time is ticks * interval, so three ticks of 40 ms give 120. An interval of 0
    // still moves the time, by 10 ms a tick.
    DWORD ms;
  } cases[] = {
      {"right after creation", 40, 0, false, 0},
      {"three ticks of 40 ms", 40, 3, false, 120},
      {"reset after three ticks", 40, 3, true, 0},
      {"one tick of a one-shot advise", 0, 1, false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<CComObject<COleTimer>> timer = corvane::test::NewFlashObject<COleTimer>();
    std::vector<std::string> log;
    DWORD cookie = 0;
    ASSERT_HR(S_OK, timer->Advise(Ms(0), Ms(0), Ms(c.interval), 0, TestSink::Make(&log), &cookie));
    EXPECT_EQ(1u, cookie);
    EXPECT_EQ(static_cast<DWORD>(c.interval), timer->GetInterval());
    // Time moves by calls to Tick and not by the system clock, so the results are exact however
    // slowly the test runs.
    for (int i = 0; i < c.ticks; ++i) timer->Tick();
    if (c.reset) timer->ResetElapsed();
    EXPECT_EQ(c.ms, TimerMs(timer));
    EXPECT_EQ(static_cast<size_t>(c.ticks), log.size());
  }
}

TEST(FlashOleTimer, RefusalsAndTheOneAdviseAtATime) {
  CComPtr<CComObject<COleTimer>> timer = corvane::test::NewFlashObject<COleTimer>();
  std::vector<std::string> log;
  CComPtr<TestSink> sink = TestSink::Make(&log);
  DWORD cookie = 0;
  EXPECT_HR(E_INVALIDARG, timer->Advise(Ms(0), Ms(0), Ms(40), 0, nullptr, &cookie));
  EXPECT_HR(E_INVALIDARG, timer->Advise(Ms(0), Ms(0), Ms(40), 0, sink, nullptr));
  ASSERT_HR(S_OK, timer->Advise(Ms(0), Ms(0), Ms(40), 0, sink, &cookie));
  // A second advise is refused while a sink is held. It must be ended with Unadvise, or by
  // StopIfDone, before a new one is taken.
  EXPECT_HR(E_FAIL, timer->Advise(Ms(0), Ms(0), Ms(80), 0, sink, &cookie));
  EXPECT_EQ(40u, timer->GetInterval());  // the first advise stays
  // The advise has cookie 1. An unknown cookie gives S_FALSE, which still counts as success, and
  // leaves the sink in place.
  EXPECT_HR(S_FALSE, timer->Unadvise(2));
  EXPECT_TRUE(timer->HasSink());
  EXPECT_HR(E_NOTIMPL, timer->Freeze(TRUE));
  EXPECT_HR(E_INVALIDARG, timer->GetTime(nullptr));
  EXPECT_HR(S_OK, timer->Unadvise(1));
  EXPECT_FALSE(timer->HasSink());
  timer->Tick();  // nothing advised: no call
  EXPECT_TRUE(log.empty());
  // Without a sink, Tick does not move the time either.
  EXPECT_EQ(0u, TimerMs(timer));
}

TEST(FlashOleTimer, TicksUpToTheEndThenTheSinkIsReleased) {
  CComPtr<CComObject<COleTimer>> timer = corvane::test::NewFlashObject<COleTimer>();
  std::vector<std::string> log;
  // The listener and the sink write to the same log, so the comparison below checks their order
  // within each tick as well as their values.
  timer->SetListener(corvane::test::TestListener::Make(&log));
  DWORD cookie = 0;
  ASSERT_HR(S_OK, timer->Advise(Ms(0), Ms(200), Ms(40), 0, TestSink::Make(&log), &cookie));
  // The end time is inclusive. After the tick at 160 the time is 200, which is not past the end,
  // so one more tick follows; after that the time is 240 and StopIfDone lets the sink go. The
  // limit of 10 just keeps a timer that never ends from hanging the test.
  for (int step = 0; step < 10 && timer->HasSink(); ++step) {  // as the site's render step does
    timer->Tick();
    timer->StopIfDone();
  }
  EXPECT_FALSE(timer->HasSink());
  // The listener hears the time before each tick.
  EXPECT_EQ((std::vector<std::string>{"time 0", "tick 0", "time 40", "tick 40", "time 80", "tick 80", "time 120",
                                      "tick 120", "time 160", "tick 160", "time 200", "tick 200"}),
            log);
  // A one-shot advise ends after its first tick.
  log.clear();
  ASSERT_HR(S_OK, timer->Advise(Ms(0), Ms(0), Ms(0), 0, TestSink::Make(&log), &cookie));
  timer->StopIfDone();  // not yet ticked: it ends all the same, as the render step only asks after a tick
  EXPECT_FALSE(timer->HasSink());
}

TEST(FlashOleTimer, AdvisesItsClockAtTheIntervalAfterTheStart) {
  CComPtr<CComObject<COleTimer>> timer = corvane::test::NewFlashObject<COleTimer>();
  CComPtr<TestClock> clock = TestClock::Make();
  // Reference times count units of 100 ns, so 10'000 make a millisecond and T is 500 seconds. A
  // large start shows that the advise is relative to the clock's present time.
  const REFERENCE_TIME T = 5'000'000'000;
  clock->now = T;
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 100, nullptr);
  timer->AttachClock(clock, semaphore);
  std::vector<std::string> log;
  DWORD cookie = 0;
  ASSERT_HR(S_OK, timer->Advise(Ms(100), Ms(0), Ms(40), 0, TestSink::Make(&log), &cookie));
  EXPECT_TRUE(clock->periodic.empty());  // not enabled yet
  timer->SetEnabled(true);
  ASSERT_EQ(1u, clock->periodic.size());
  // The first advise is due after the start of 100 ms plus one interval of 40 ms, which is 140 ms
  // after the clock's present time.
  EXPECT_EQ(T + 140 * 10'000, clock->periodic[0].first);
  EXPECT_EQ(40 * 10'000, clock->periodic[0].second);
  EXPECT_TRUE(timer->AdvisedOnClock());
  EXPECT_EQ(std::vector<std::string>{"tick 0"}, log);  // enabling ticks once at once

  // Once the time has passed the start, the first advise is one interval away.
  timer->Tick();
  // With the tick made on enabling, this is the third, so the time is now 120 ms and past the
  // start of 100 ms.
  timer->Tick();
  EXPECT_HR(S_OK, timer->Unadvise(1));
  EXPECT_EQ(1, clock->unadvised);
  EXPECT_FALSE(timer->AdvisedOnClock());
  // The timer is still enabled, so this advise goes to the clock at once, without another
  // SetEnabled. The elapsed time was not reset by Unadvise.
  ASSERT_HR(S_OK, timer->Advise(Ms(100), Ms(0), Ms(40), 0, TestSink::Make(&log), &cookie));
  ASSERT_EQ(2u, clock->periodic.size());
  EXPECT_EQ(T + 40 * 10'000, clock->periodic[1].first);

  // Without a clock the enabling step ticks at once; a one-shot advise asks a period of "never".
  timer->AttachClock(nullptr, nullptr);
  // Detaching the clock cancels the advise that was pending on it.
  EXPECT_EQ(2, clock->unadvised);
  log.clear();
  timer->SetEnabled(false);
  // SetEnabled ticks here even when passed false. The value 120 is the three earlier ticks of 40
  // ms, so neither the new advise nor the detached clock has moved the time.
  EXPECT_EQ(std::vector<std::string>{"tick 120"}, log);
  CComPtr<CComObject<COleTimer>> oneShot = corvane::test::NewFlashObject<COleTimer>();
  oneShot->AttachClock(clock, semaphore);
  oneShot->SetEnabled(true);
  ASSERT_HR(S_OK, oneShot->Advise(Ms(0), Ms(0), Ms(0), 0, TestSink::Make(&log), &cookie));
  ASSERT_EQ(3u, clock->periodic.size());
  // The largest possible period means that the periodic advise comes due once and never again in
  // practice.
  EXPECT_EQ(0x7FFFFFFFFFFFFFFF, clock->periodic[2].second);
  oneShot.Release();  // its advise is cancelled as it goes
  EXPECT_EQ(3, clock->unadvised);
  // The timer was given the semaphore, so it is released before the handle is closed.
  timer.Release();
  CloseHandle(semaphore);
}

// The layer's performance counter, stepped by the test (100-ns units).
std::atomic<LONGLONG> g_counter{0};
// The clock signals its advises while the test thread is blocked in a wait, so the counter is also
// read from another thread. That is why it is atomic.
LONGLONG TestCounter(void*) { return g_counter.load(); }

class FlashRefClock : public testing::Test {
 protected:
  void SetUp() override {
    // The counter is set and installed before the clock is created, so the clock never sees the
    // real counter. The start is far from zero, which shows that the clock subtracts its own first
    // reading.
    g_counter = 1'000'000'000'000;
    CorvaneTestSetPerformanceCounter(&TestCounter, nullptr);
    clock = corvane::test::NewFlashObject<CRefClock>();
    ASSERT_TRUE(clock);
  }
  void TearDown() override {
    // The fixture's member would otherwise outlive TearDown. Releasing it first keeps the clock
    // from seeing the jump from the test counter to the real one.
    clock.Release();
    CorvaneTestSetPerformanceCounter(nullptr, nullptr);
  }
  static void StepMs(LONGLONG ms) { g_counter += ms * 10'000; }
  CComPtr<CComObject<CRefClock>> clock;
};

TEST_F(FlashRefClock, CountsFromItsFirstReadingAndNeverGoesBack) {
  REFERENCE_TIME t = -1;
  // S_FALSE means that the time has not advanced since the last reading, and the first reading
  // counts as such. The time is written all the same, as the -1 turning into 0 shows.
  EXPECT_HR(S_FALSE, clock->GetTime(&t));
  EXPECT_EQ(0, t);
  EXPECT_HR(S_FALSE, clock->GetTime(&t));  // the same millisecond
  EXPECT_EQ(0, t);
  StepMs(5);
  EXPECT_HR(S_OK, clock->GetTime(&t));
  // 5 ms * 10'000 units = 50'000.
  EXPECT_EQ(50'000, t);
  EXPECT_HR(E_POINTER, clock->GetTime(nullptr));
  EXPECT_TRUE(CComQIPtr<IMarshal>(clock));
}

TEST_F(FlashRefClock, RefusedAdvises) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // One event handle serves for the semaphore cases too, since both handle types are plain
  // integers and each of these calls is refused before anything could be signalled.
  const auto h = reinterpret_cast<HEVENT>(event);
  DWORD_PTR cookie = 0;
  // A one-shot advise is due at the sum of its two times. 0 + 0 is refused as not being in the
  // future, and the largest time plus 5 would overflow 64 bits. The cases that use 10 have an
  // acceptable time, so their refusal comes from the missing handle, period or cookie.
  struct Case {
    const char* name;
    std::function<HRESULT()> call;
    HRESULT hr;
  } cases[] = {
      {"one-shot at 0", [&] { return clock->AdviseTime(0, 0, h, &cookie); }, E_INVALIDARG},
      {"one-shot at the largest time", [&] { return clock->AdviseTime(0x7FFFFFFFFFFFFFFF, 0, h, &cookie); }, E_INVALIDARG},
      {"one-shot past the largest time", [&] { return clock->AdviseTime(0x7FFFFFFFFFFFFFFF, 5, h, &cookie); }, E_INVALIDARG},
      {"one-shot without an event", [&] { return clock->AdviseTime(10, 0, 0, &cookie); }, E_INVALIDARG},
      {"one-shot without a cookie", [&] { return clock->AdviseTime(10, 0, h, nullptr); }, E_POINTER},
      {"periodic of period 0", [&] { return clock->AdvisePeriodic(10, 0, h, &cookie); }, E_INVALIDARG},
      {"periodic starting at 0", [&] { return clock->AdvisePeriodic(0, 10, h, &cookie); }, E_INVALIDARG},
      {"periodic without a semaphore", [&] { return clock->AdvisePeriodic(10, 10, 0, &cookie); }, E_INVALIDARG},
      {"unadvise of an unknown cookie", [&] { return clock->Unadvise(12345); }, S_FALSE},
  };
  for (const Case& c : cases) EXPECT_HR(c.hr, c.call()) << c.name;
  CloseHandle(event);
}

TEST_F(FlashRefClock, FiresOneShotAndPeriodicAdvisesAsTheCounterSteps) {
  REFERENCE_TIME t = 0;
  // The first reading fixes the clock's zero. Without it the step of 500 ms would not count, and
  // the periods below would not yet be due.
  clock->GetTime(&t);
  StepMs(500);
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD_PTR periodic = 0, oneShot = 0;
  // Started five periods ago: released once for each passed period in the next pass.
  ASSERT_HR(S_OK, clock->AdvisePeriodic(1'000'000, 1'000'000, reinterpret_cast<HSEMAPHORE>(semaphore), &periodic));
  // With start and period both 100 ms and the clock at 500 ms, the periods at 100, 200, 300, 400
  // and 500 ms have passed, which makes five releases.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 10'000)) << i;
  // The 150 ms here are real time, which does not move the clock; it advances when StepMs is
  // called.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(semaphore, 150));  // the sixth is due at 600 ms

  // Due at 600 + 50 = 650 ms.
  ASSERT_HR(S_OK, clock->AdviseTime(6'000'000, 500'000, reinterpret_cast<HEVENT>(event), &oneShot));
  // Unadvise gets nothing but the cookie, so both kinds of advise must draw theirs from one set of
  // numbers.
  EXPECT_NE(periodic, oneShot);
  StepMs(100);  // 600 ms: the sixth period
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 10'000));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event, 0));
  StepMs(49);  // 649 ms: the one-shot advise is due up to 1 ms early
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 10'000));
  EXPECT_HR(S_FALSE, clock->Unadvise(oneShot));  // fired and gone
  EXPECT_HR(S_OK, clock->Unadvise(periodic));
  // By 1649 ms ten more periods would have passed, from 700 to 1600 ms, so a periodic advise that
  // was still alive would release the semaphore.
  StepMs(1000);
  clock->GetTime(&t);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(semaphore, 150));
  CloseHandle(event);
  CloseHandle(semaphore);
}

TEST_F(FlashRefClock, TheTimerMakesItsOwnClockForASemaphore) {
  CComPtr<CComObject<COleTimer>> timer = corvane::test::NewFlashObject<COleTimer>();
  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1000, nullptr);
  // A semaphore without a clock makes the timer create its own clock. It reads the fixture's test
  // counter, so StepMs drives it too.
  timer->AttachClock(nullptr, semaphore);
  timer->SetEnabled(true);
  std::vector<std::string> log;
  DWORD cookie = 0;
  ASSERT_HR(S_OK, timer->Advise(Ms(0), Ms(0), Ms(40), 0, TestSink::Make(&log), &cookie));
  EXPECT_TRUE(timer->AdvisedOnClock());
  // The first release is due one interval after the advise. Nothing may come until the counter has
  // moved by 40 ms, however much real time passes.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(semaphore, 100));
  StepMs(40);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 10'000));
  timer.Release();
  CloseHandle(semaphore);
}

}  // namespace
