#include <atomic>

#include "Base/VxThreads.h"
#include "LogCapture.h"
#include "support/Support.h"

namespace {

// A worker owner: the routine loops while the running flag is set, waiting on the wake event.
class Worker : public CSimpleThreadBase<Worker> {
 public:
  DWORD RunThread() {
    runs.fetch_add(1);
    SetEvent(started.Get());
    if (stopSelf) selfStop.store(StopThread());
    while (IsRunning()) {
      WaitForSingleObject(WakeEvent(), INFINITE);
      wakes.fetch_add(1);
      if (ignoreStop) {
        SetEvent(holding.Get());
        WaitForSingleObject(release.Get(), INFINITE);
        break;
      }
    }
    return exitCode;
  }
  std::atomic<int> runs{0};
  std::atomic<int> wakes{0};
  std::atomic<HRESULT> selfStop{S_OK};
  bool stopSelf = false;
  bool ignoreStop = false;  // keeps running after a stop request until `release` is set
  CAutoHandle release{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  CAutoHandle started{CreateEventW(nullptr, FALSE, FALSE, nullptr)};  // the routine has begun
  CAutoHandle holding{CreateEventW(nullptr, FALSE, FALSE, nullptr)};  // it now ignores the stop
  DWORD exitCode = 5;

  bool Began() { return WaitForSingleObject(started.Get(), 10000) == WAIT_OBJECT_0; }
};

// Waits (bounded by iterations) until the record reports `state`.
bool WaitForState(Worker& w, INT state) {
  for (int i = 0; i < 2000; ++i) {
    if (w.ThreadState() == state) return true;
    Sleep(1);
  }
  return false;
}

TEST(SimpleThread, StartStopAndRestartGivesAFreshThread) {
  Worker w;
  EXPECT_EQ(0, w.ThreadState());
  EXPECT_HR(S_FALSE, w.StopThread());
  EXPECT_HR(E_INVALIDARG, w.StartThread(nullptr));
  ASSERT_HR(S_OK, w.StartThread(&w));
  ASSERT_TRUE(w.Began());
  EXPECT_EQ(1, w.ThreadState());
  const DWORD firstId = w.ThreadId();
  EXPECT_NE(0u, firstId);
  w.WakeThread();  // wakes without stopping
  HANDLE thread = nullptr;
  EXPECT_TRUE(w.SignalThread(&thread, -1));
  EXPECT_NE(nullptr, thread);
  EXPECT_EQ(1, w.ThreadState());
  ASSERT_HR(S_OK, w.StartThread(&w));  // stops the first thread, waiting for it
  ASSERT_TRUE(w.Began());
  EXPECT_NE(firstId, w.ThreadId());
  EXPECT_EQ(2, w.runs.load());
  EXPECT_HR(S_OK, w.StopThread());
  EXPECT_EQ(0, w.ThreadState());
  EXPECT_EQ(0u, w.ThreadId());
  EXPECT_FALSE(w.SignalThread(nullptr, 0));
}

TEST(SimpleThread, SignalWithAStopModeEndsTheRoutineAndTheStateClosesTheHandles) {
  Worker w;
  ASSERT_HR(S_OK, w.StartThread(&w));
  HANDLE thread = nullptr;
  ASSERT_TRUE(w.SignalThread(&thread, 0));
  HANDLE watch = nullptr;  // a handle of our own to see the thread end and its exit code
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &watch, 0, FALSE, DUPLICATE_SAME_ACCESS));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(watch, 10000));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(watch, &code));
  EXPECT_EQ(5u, code);
  CloseHandle(watch);
  EXPECT_EQ(0, w.ThreadState());  // ended: closed here
  EXPECT_FALSE(w.SignalThread(nullptr, -1));
  EXPECT_HR(S_FALSE, w.StopThread());
}

TEST(SimpleThread, StopFromTheRoutineItselfIsRefusedAndClearsTheFlag) {
  Worker w;
  w.stopSelf = true;
  ASSERT_HR(S_OK, w.StartThread(&w));
  ASSERT_TRUE(WaitForState(w, 0));  // the routine saw the cleared flag and returned
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK), w.selfStop.load());
  EXPECT_EQ(0, w.wakes.load());  // the wake event was not set
}

TEST(SimpleThread, RealClockStopThatTimesOutLeavesTheThreadInStateTwo) {
  for (const bool terminate : {false, true}) {
    SCOPED_TRACE(terminate ? "terminate allowed" : "no termination");
    Worker w;
    w.ignoreStop = true;
    ASSERT_HR(S_OK, w.StartThread(&w));
    HANDLE thread = nullptr;
    ASSERT_TRUE(w.Began());
    ASSERT_TRUE(w.SignalThread(&thread, -1));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(w.holding.Get(), 10000));
    HANDLE watch = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &watch, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_TIMEOUT), w.StopThread(20, terminate));
    EXPECT_EQ(2, w.ThreadState());  // the handle is kept while the thread runs
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(watch, 0));
    SetEvent(w.release.Get());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(watch, 10000));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(watch, &code));
    EXPECT_EQ(terminate ? 0xFFFFFFFFu : 5u, code);  // an abandoned thread ends as a terminated one
    CloseHandle(watch);
    EXPECT_EQ(0, w.ThreadState());
    EXPECT_HR(S_FALSE, w.StopThread());
  }
}

// An owner that holds its record as its last member, so the record stops the thread first.
struct Holder {
  DWORD RunThread() {
    started.store(true);
    while (thread.IsRunning()) WaitForSingleObject(thread.WakeEvent(), INFINITE);
    ended->store(true);
    return 0;
  }
  std::atomic<bool> started{false};
  std::atomic<bool>* ended = nullptr;
  CSimpleThreadBase<Holder> thread;
};

TEST(SimpleThread, DestroyingARunningRecordWarnsAndStopsIt) {
  corvane::test::LogCapture capture;
  std::atomic<bool> ended{false};
  {
    Holder holder;
    holder.ended = &ended;
    ASSERT_HR(S_OK, holder.thread.StartThread(&holder));
    for (int i = 0; i < 2000 && !holder.started.load(); ++i) Sleep(1);
  }
  EXPECT_TRUE(ended.load());
  const auto lines = capture.Matching(u"NOT STOPPED before destroying");
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::u16string::npos, lines[0].find(u"CSimpleThreadBase<class {anonymous}::Holder>::~CSimpleThreadBase"))
      << corvane::test::Narrow(lines[0]);
}

// Indexed workers read owner and index from their record.
struct Pair {
  static DWORD WorkerThread(CSimpleThreadBase<Pair>* record) {
    record->Owner()->seen[record->Index()].store(record->Index() + 10);
    while (record->IsRunning()) WaitForSingleObject(record->WakeEvent(), INFINITE);
    return 0;
  }
  std::atomic<INT> seen[2] = {0, 0};
  CSimpleThreadBase<Pair> workers[2];
};

TEST(SimpleThread, IndexedWorkersGetTheirRecord) {
  Pair pair;
  EXPECT_HR(E_INVALIDARG, pair.workers[0].StartThread(nullptr, 0));
  for (INT i = 0; i < 2; ++i) ASSERT_HR(S_OK, pair.workers[i].StartThread(&pair, i));
  for (INT i = 0; i < 2; ++i) EXPECT_HR(S_OK, pair.workers[i].StopThread());
  EXPECT_EQ(10, pair.seen[0].load());
  EXPECT_EQ(11, pair.seen[1].load());
}

}  // namespace

namespace {

TEST(SimpleThread, StartOnceRefusesASecondThreadAndKeepsTheFirst) {
  Pair pair;
  ASSERT_HR(S_OK, pair.workers[0].StartThreadOnce(&pair, 0));
  const DWORD first = pair.workers[0].ThreadId();
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), pair.workers[0].StartThreadOnce(&pair, 1));
  EXPECT_EQ(first, pair.workers[0].ThreadId());
  EXPECT_EQ(0, pair.workers[0].Index());
  // A thread that has only just started may see the cleared running flag and end before the stop
  // looks for it: the stop then answers S_FALSE (no thread left).
  EXPECT_TRUE(SUCCEEDED(pair.workers[0].StopThread()));
  // After a stop a new thread may start again.
  EXPECT_HR(S_OK, pair.workers[0].StartThreadOnce(&pair, 0));
  EXPECT_TRUE(SUCCEEDED(pair.workers[0].StopThread()));
  EXPECT_EQ(eVxTS_None, pair.workers[0].ThreadState());
}

}  // namespace
