// The put side of the pull source: the flush and end-of-stream states, the waits for a full
// synchronous reader and for a first reader, and the "stat::pull.*" statistics.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../Base/LogCapture.h"
#include "source_objects.h"
#include "support/Support.h"
#include "win/testhooks.h"

using namespace source_test;
using corvane::test::LogCapture;

namespace {

constexpr HRESULT kHrWrongState = static_cast<HRESULT>(0x80040227);

// Stands in for the timed waits of the transport's clocks: records each wait and answers the
// handle chosen by `answer` (counted from the end of the list: 1 the timer, 2 the handle before).
struct FakeWait {
  std::vector<DWORD> counts;
  DWORD answer = 1;
  static DWORD Wait(void* context, DWORD count, const HANDLE*, DWORD) {
    auto* self = static_cast<FakeWait*>(context);
    self->counts.push_back(count);
    return WAIT_OBJECT_0 + count - self->answer;
  }
};

class SourcePut : public ::testing::Test {
 protected:
  void SetUp() override {
    CorvaneTestSetPerformanceCounter(&SourcePut::Counter, this);
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    frequency = f.QuadPart;
  }
  void TearDown() override {
    VzUzaroTimerTestSetWait(nullptr, nullptr);
    CorvaneTestSetPerformanceCounter(nullptr, nullptr);
  }
  static LONGLONG Counter(void* self) { return static_cast<SourcePut*>(self)->counter.load(); }
  void AdvanceMs(double ms) { counter += static_cast<LONGLONG>(ms * static_cast<double>(frequency) / 1000.0); }
  void FakeWaits() { VzUzaroTimerTestSetWait(&FakeWait::Wait, &wait); }

  // A synchronous reader of one place that already holds a frame (taken once, so no break is due).
  LONGLONG FullSyncReader() {
    LONGLONG id = 0;
    source.Source_FrameGetEx_I(&id, nullptr, 0, eFGT_Sync, 1);
    auto reader = source.ReaderGet(id);
    reader.Peek()->m_nDropsSinceTake = 0;
    reader.Peek()->PutFrame(MakeFrame(), nullptr);
    return id;
  }

  std::atomic<LONGLONG> counter{1000000000};
  LONGLONG frequency = 1;
  FakeWait wait;
  TestSource source;
};

}  // namespace

TEST_F(SourcePut, BreakFramesEndTheFlushAndEndOfStreamStatesOtherFramesAreRefused) {
  LogCapture log;
  source.Set(u"pull_mode.put_wait", u"0");
  source.Set(u"pull_mode.cycles_before_disconnect", u"0");
  LONGLONG id = 0;
  source.Source_FrameGetEx_I(&id, nullptr, 0, 0, 8);
  struct Case {
    bool eos;  // else flush
    LONG flags;
    HRESULT result;
  };
  const Case cases[] = {
      {false, 0, kHrWrongState},
      {false, eQvF_Dup, kHrWrongState},
      {false, eQvF_Pause, kHrWrongState},
      {false, eQvF_Break, S_OK},
      {true, 0, kHrWrongState},
      {true, eQvF_Live, kHrWrongState},
      {true, eQvF_Break | eQvF_Live, S_OK},
  };
  INT refused = 0, breaks = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "eos " << c.eos << " flags " << c.flags);
    if (c.eos)
      source.Source_EOS();
    else
      source.Source_Flush();
    const INT queued = source.ReaderGet(id).Peek()->QueueSize();
    EXPECT_HR(c.result, source.Source_PutFrame(MakeFrame(0, 400000, c.flags), 0));
    if (c.result == S_OK) {
      ++breaks;
      EXPECT_FALSE(source.FlushStateGet());
      EXPECT_FALSE(source.EOSStateGet());
      EXPECT_EQ(source.ReaderGet(id).Peek()->QueueSize(), queued + 1);
    } else {
      ++refused;
      EXPECT_EQ(source.ReaderGet(id).Peek()->QueueSize(), queued);
    }
    EXPECT_EQ(PropsIntGet(source.root, u"stat::pull.skipped_flush_eos", 0), refused);
    EXPECT_EQ(PropsIntGet(source.root, u"stat::pull.breaks_in", 0), breaks);
  }
  EXPECT_EQ(log.Matching(u"FLUSH/EOS state -> frame SKIPPED").size(), static_cast<size_t>(refused));
  EXPECT_EQ(log.Matching(u"Reset FLUSH, EOS").size(), static_cast<size_t>(breaks));
}

TEST_F(SourcePut, TheStatisticsListEveryReaderInIdOrder) {
  source.Set(u"pull_mode.put_wait", u"0");
  source.Set(u"pull_mode.cycles_before_disconnect", u"0");
  LONGLONG a = 0, b = 0;
  source.Source_FrameGetEx_I(&a, nullptr, 0, 0, 8);
  source.Source_FrameGetEx_I(&b, nullptr, 0, 0, 8);
  const std::vector<LONGLONG> ids = source.ReaderIds();
  ASSERT_EQ(ids.size(), 2u);
  auto first = source.ReaderGet(ids[0]);
  for (INT i = 0; i < 3; ++i) first.Peek()->PutFrame(MakeFrame(), nullptr);

  AdvanceMs(12.5);
  EXPECT_HR(S_OK, source.Source_PutFrame(nullptr, 0));
  EXPECT_EQ(source.Get(u"stat::pull.buffers"), u"3, 0");
  EXPECT_EQ(source.Get(u"stat::pull.delay"), u"12.5, -1.0");
  EXPECT_EQ(source.Get(u"stat::pull.dropped"), u"0, 0");
  EXPECT_EQ(source.Int(u"stat::pull.readers"), 2);
  EXPECT_EQ(source.Int(u"stat::pull.sync_readers"), 0);

  AdvanceMs(0.125);
  EXPECT_HR(S_OK, source.Source_PutFrame(MakeFrame(), 0));
  EXPECT_EQ(source.Get(u"stat::pull.buffers"), u"4, 1");
  EXPECT_EQ(source.Get(u"stat::pull.delay"), u"12.625, 0.0");

  // A full reader drops and is counted once per put and reader.
  for (INT i = 0; i < 5; ++i) source.Source_PutFrame(MakeFrame(), 0);
  EXPECT_EQ(source.Get(u"stat::pull.buffers"), u"8, 6");
  for (INT i = 0; i < 3; ++i) source.Source_PutFrame(MakeFrame(), 0);
  EXPECT_EQ(source.Get(u"stat::pull.buffers"), u"8, 8");
  EXPECT_EQ(source.Int(u"stat::pull.frames_dropped"), 1 + 3 + 1);
  EXPECT_EQ(source.Get(u"stat::pull.dropped"), u"4, 1");

  source.Source_ReaderRemove_(a);
  source.Source_ReaderRemove_(b);
  EXPECT_HR(S_FALSE, source.Source_PutFrame(MakeFrame(), 0));
  EXPECT_EQ(source.Int(u"stat::pull.readers"), 0);
  EXPECT_EQ(source.Get(u"stat::pull.buffers"), u"(absent)");
  EXPECT_EQ(source.Get(u"stat::pull.delay"), u"(absent)");
  EXPECT_EQ(source.Get(u"stat::pull.dropped"), u"(absent)");
}

TEST_F(SourcePut, AFullSynchronousReaderIsWaitedForTwoThirdsOfAFramePlusTheMargin) {
  LogCapture log;
  FakeWaits();
  FullSyncReader();
  EXPECT_HR(S_OK, source.Source_PutFrame(MakeFrame(0, 400000), 1));  // put_wait 1 from the caller
  ASSERT_EQ(wait.counts.size(), 1u);
  EXPECT_EQ(wait.counts[0], 2u) << "the space event and the timer: the flush event takes no part";
  EXPECT_EQ(log.Matching(u"WAIT PREV (Failed:0/0 Max Cycles:15) - FILE/Live WAIT(1)").size(), 1u);
  WCHAR timeout[64];
  RefTimeToStr(266667 + 2000000, timeout);
  const auto lines = log.Matching(u"WAIT PREV - FILE WAIT:");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(std::u16string(u"/") + timeout + u" (dwRes:258)"), std::u16string::npos)
      << corvane::test::Narrow(lines[0]);
  EXPECT_EQ(source.Int(u"stat::pull.sync_readers"), 1);
  EXPECT_EQ(source.Int(u"stat::pull.sync_timeout"), 1);
  EXPECT_EQ(source.Int(u"stat::pull.sync_failed"), -999);
  EXPECT_EQ(source.Int(u"stat::pull.frames_dropped"), 1) << "the timed-out put still drops";
}

TEST_F(SourcePut, WithoutPutWaitTheFlushTakesPartAndEndsTheWaitAsAFailure) {
  FakeWaits();
  const LONGLONG id = FullSyncReader();
  wait.answer = 2;  // the space event: the reader took a frame
  source.Source_PutFrame(MakeFrame(0, 400000), 0);
  ASSERT_EQ(wait.counts.size(), 1u);
  EXPECT_EQ(wait.counts[0], 3u) << "flush, space event, timer";
  EXPECT_EQ(source.Int(u"stat::pull.sync_failed"), -999) << "a wait that got its frame is no failure";

  source.ReaderGet(id).Peek()->m_nDropsSinceTake = 0;
  wait.answer = 3;  // the flush event
  source.Source_PutFrame(MakeFrame(0, 400000), 0);
  EXPECT_EQ(source.Int(u"stat::pull.sync_failed"), 1);
  EXPECT_EQ(source.Int(u"stat::pull.sync_timeout"), -999);
}

TEST_F(SourcePut, WhoIsWaitedFor) {
  struct Case {
    const char16_t* putWait;
    const char16_t* cycles;
    LONG flags;
    LONG dropsSinceTake;
    bool waited;
  };
  const Case cases[] = {
      {u"0", u"0", 0, 0, false},            // no waiting at all
      {u"1", u"15", eQvF_Live, 0, false},   // live frames are not held back with put_wait 1
      {u"2", u"15", eQvF_Live, 0, true},    // ... but with 2
      {u"1", u"15", 0, 15, false},          // drops reached the cycles: no longer waited for
      {u"1", u"15", eQvF_Pause, 15, true},  // a pause frame is waited for all the same
      {u"0", u"15", 0, 14, true},
  };
  FakeWaits();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    TestSource src;
    src.Set(u"pull_mode.put_wait", c.putWait);
    src.Set(u"pull_mode.cycles_before_disconnect", c.cycles);
    LONGLONG id = 0;
    src.Source_FrameGetEx_I(&id, nullptr, 0, eFGT_Sync, 1);
    src.ReaderGet(id).Peek()->PutFrame(MakeFrame(), nullptr);
    src.ReaderGet(id).Peek()->m_nDropsSinceTake = c.dropsSinceTake;
    wait.counts.clear();
    src.Source_PutFrame(MakeFrame(0, 400000, c.flags), 0);
    EXPECT_EQ(!wait.counts.empty(), c.waited);
    EXPECT_EQ(src.Int(u"stat::pull.sync_readers"), c.waited ? 1 : 0);
    EXPECT_EQ(src.Int(u"stat::pull.frames_dropped"), 1);
  }
}

TEST_F(SourcePut, WithoutReadersThePutWaitsForTheFirstReaderUnlessBit4IsSet) {
  LogCapture log;
  // put_wait 5 has the value bit 4: no wait.
  EXPECT_HR(S_FALSE, source.Source_PutFrame(MakeFrame(), 5));
  EXPECT_EQ(log.Matching(u"NO READERS - WAIT START").size(), 0u);
  // A live frame with put_wait 1: waiting is off.
  EXPECT_HR(S_FALSE, source.Source_PutFrame(MakeFrame(0, 400000, eQvF_Live), 1));

  // put_wait 1: blocks until a reader comes, then delivers to it.
  std::atomic<bool> done{false};
  HRESULT hr = E_FAIL;
  std::thread putter([&] {
    hr = source.Source_PutFrame(MakeFrame(800000, 1200000), 1);
    done = true;
  });
  for (INT i = 0; i < 2000 && log.Matching(u"NO READERS - WAIT START").empty(); ++i) Sleep(5);
  ASSERT_EQ(log.Matching(u"NO READERS - WAIT START").size(), 1u);
  EXPECT_FALSE(done.load());
  LONGLONG id = 0;
  source.Source_FrameGetEx_I(&id, nullptr, 0, 0, 4);
  putter.join();
  EXPECT_HR(S_OK, hr);
  EXPECT_EQ(log.Matching(u"NO READERS - WAIT DONE:").size(), 1u);
  EXPECT_NE(log.Matching(u"(dwRes:2)").size(), 0u);
  EXPECT_EQ(source.ReaderGet(id).Peek()->QueueSize(), 1);

  // A flush also ends the wait.
  source.Source_ReaderRemove_(id);
  std::thread second([&] { source.Source_PutFrame(MakeFrame(0, 400000, eQvF_Break), 1); });
  for (INT i = 0; i < 2000 && log.Matching(u"NO READERS - WAIT START").size() < 2; ++i) Sleep(5);
  source.Source_Flush();
  second.join();
}

// While the host closes, no put waits for a first reader: break frames are refused too (they would
// end the close's flush), and a put already waiting ends when the close begins.
TEST_F(SourcePut, DuringTheHostsCloseNoPutWaitsForAFirstReader) {
  LogCapture log;
  source.Source_BeginShut();
  EXPECT_HR(kHrWrongState, source.Source_PutFrame(MakeFrame(0, 400000, eQvF_Break), 1));
  EXPECT_HR(kHrWrongState, source.Source_PutFrame(MakeFrame(), 1));  // the close's flush refuses it
  EXPECT_TRUE(source.FlushStateGet());
  EXPECT_EQ(log.Matching(u"CLOSING -> frame SKIPPED").size(), 1u);
  source.Source_EndShut();

  HRESULT hr = S_OK;
  std::thread putter([&] { hr = source.Source_PutFrame(MakeFrame(400000, 800000, eQvF_Break), 1); });
  for (INT i = 0; i < 2000 && log.Matching(u"NO READERS - WAIT START").empty(); ++i) Sleep(5);
  ASSERT_EQ(log.Matching(u"NO READERS - WAIT START").size(), 1u);
  source.Source_BeginShut();
  putter.join();
  EXPECT_HR(S_FALSE, hr);  // woken by the close's flush, no reader had it
  source.Source_EndShut();

  // After the close a break frame starts the stream again.
  LONGLONG id = 0;
  source.Source_FrameGetEx_I(&id, nullptr, 0, 0, 4);
  EXPECT_HR(S_OK, source.Source_PutFrame(MakeFrame(800000, 1200000, eQvF_Break), 1));
}

// A putting thread makes what its readers' takers wait for: each put leaves it at the highest
// priority of the threads that asked the readers for frames, and gives it its own back once no
// such thread asks for more. A thread raised on its own is not lowered by its takers.
TEST_F(SourcePut, ThePutterWorksAtThePriorityOfItsReadersTakers) {
  source.Set(u"pull_mode.put_wait", u"0");
  source.Set(u"pull_mode.cycles_before_disconnect", u"0");
  // Each reader is asked by a thread of its own priority (a get that finds nothing).
  const auto asked = [&](INT priority) {
    LONGLONG id = 0;
    std::thread([&] {
      SetThreadPriority(GetCurrentThread(), priority);
      CComPtr<IUnknown> none;
      source.Source_FrameGetEx_I(&id, &none, 0, 0, 8);
    }).join();
    return id;
  };
  // Puts `frames` on a thread that starts at `own` and answers the priority it ends at.
  const auto putAt = [&](INT own, int frames) {
    INT after = THREAD_PRIORITY_ERROR_RETURN;
    std::thread([&] {
      SetThreadPriority(GetCurrentThread(), own);
      for (int i = 0; i < frames; ++i) source.Source_PutFrame(MakeFrame(i * 400000, (i + 1) * 400000), 0);
      after = GetThreadPriority(GetCurrentThread());
    }).join();
    return after;
  };
  const LONGLONG normal = asked(THREAD_PRIORITY_NORMAL);
  EXPECT_EQ(THREAD_PRIORITY_NORMAL, putAt(THREAD_PRIORITY_NORMAL, 1));
  EXPECT_EQ(THREAD_PRIORITY_HIGHEST, putAt(THREAD_PRIORITY_HIGHEST, 1));
  const LONGLONG raised = asked(THREAD_PRIORITY_TIME_CRITICAL);
  EXPECT_EQ(THREAD_PRIORITY_TIME_CRITICAL, putAt(THREAD_PRIORITY_NORMAL, 2));

  // One thread puts on while the raised taker goes: its next put gives it its own priority back.
  std::vector<INT> seen;
  std::thread([&] {
    for (int i = 0; i < 2; ++i) {
      source.Source_PutFrame(MakeFrame(), 0);
      seen.push_back(GetThreadPriority(GetCurrentThread()));
      if (i == 0) source.Source_ReaderRemove_(raised);
    }
  }).join();
  EXPECT_EQ((std::vector<INT>{THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_NORMAL}), seen);
  source.Source_ReaderRemove_(normal);
}
