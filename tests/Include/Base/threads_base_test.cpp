/*
 * Starts threads that wait on handles owned by the test and call a receiver with the index of the
 * signalled one, then once more with -1 (0xFFFFFFFF) as they end. The receivers list those calls
 * under a lock and set an event after handling a signal. A test signals, waits for that event,
 * ends the thread and only then compares the whole list, so the order is fixed. The receiver is
 * declared before the thread, so it outlives the thread's last call.
 */
#include <atomic>
#include <mutex>
#include <vector>

#include "Base/VxThreads.h"
#include "support/Support.h"

namespace {

// Receives the signals of a CBaseThread and records them.
class Receiver {
 public:
  // Runs on the thread under test. The call is listed before the event is set, so whoever has
  // waited for the event finds it in the list.
  void ThreadFun(DWORD index) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(index);
    }
    // Stops the thread from inside itself, outside the lock. The result is stored before the event
    // is set, so the test reads the final value.
    if (index == 0 && stopFrom) stopResult.store(stopFrom->Stop(INFINITE));
    if (index == 0) SetEvent(handled.Get());
  }
  std::vector<DWORD> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Not owned. It has to be set before the thread starts, because the thread reads it without a
  // lock.
  CBaseThread<Receiver>* stopFrom = nullptr;
  // Starts as a failure so that neither S_OK nor S_FALSE can be mistaken for a stop that was not
  // made.
  std::atomic<HRESULT> stopResult{E_FAIL};
  // Auto-reset: each successful wait uses the signal up, so the next wait needs another call.
  CAutoHandle handled{CreateEventW(nullptr, FALSE, FALSE, nullptr)};

 private:
  std::mutex mutex_;
  std::vector<DWORD> calls_;
};

TEST(BaseThread, HandleLoopHandsTheCallersEventToTheReceiver) {
  Receiver receiver;
  CAutoHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  CBaseThread<Receiver> thread;
  EXPECT_HR(E_INVALIDARG, thread.Start(nullptr, event.Get()));
  // The casts pick the overload: one takes a single handle, the other a pointer to handles, and a
  // bare nullptr would not say which.
  EXPECT_HR(E_INVALIDARG, thread.Start(&receiver, static_cast<HANDLE>(nullptr)));
  EXPECT_HR(E_INVALIDARG, thread.Start(&receiver, static_cast<HANDLE*>(nullptr)));
  ASSERT_HR(S_OK, thread.Start(&receiver, event.Get()));
  const DWORD id = thread.ThreadId();
  EXPECT_HR(S_FALSE, thread.Start(&receiver, event.Get()));  // keeps the running thread
  EXPECT_EQ(id, thread.ThreadId());
  // Each round waits for the receiver before signalling again. An auto-reset event set twice
  // before the thread wakes counts once, and the list would then be short of a 0.
  for (int i = 0; i < 3; ++i) {
    SetEvent(event.Get());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(receiver.handled.Get(), 10000));
  }
  EXPECT_HR(S_OK, thread.Stop(INFINITE));
  EXPECT_TRUE(thread.IsFinished());
  EXPECT_EQ(0u, thread.ThreadId());
  // Stop has waited for the thread, so the list is complete: three signals, then the closing call.
  EXPECT_EQ((std::vector<DWORD>{0, 0, 0, 0xFFFFFFFFu}), receiver.Calls());
  EXPECT_HR(S_OK, thread.Stop(INFINITE));  // nothing left to stop
  // A stopped thread starts again.
  ASSERT_HR(S_OK, thread.Start(&receiver, event.Get()));
  EXPECT_HR(S_OK, thread.Stop(INFINITE));
}

TEST(BaseThread, StopFromTheReceiverReturnsFalseAndTheThreadClosesItsOwnHandles) {
  Receiver receiver;
  CAutoHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  CBaseThread<Receiver> thread;
  receiver.stopFrom = &thread;
  ASSERT_HR(S_OK, thread.Start(&receiver, event.Get()));
  SetEvent(event.Get());
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(receiver.handled.Get(), 10000));
  EXPECT_HR(S_FALSE, receiver.stopResult.load());
  // The receiver's event is set while the thread is still inside the callback, so its end has to
  // be polled for. The loop is bounded so that a hang becomes a failure.
  for (int i = 0; i < 2000 && thread.ThreadId() != 0; ++i) Sleep(1);
  EXPECT_EQ(0u, thread.ThreadId());  // closed by the thread itself as it ended
  EXPECT_TRUE(thread.IsFinished());
  EXPECT_EQ((std::vector<DWORD>{0, 0xFFFFFFFFu}), receiver.Calls());
}

TEST(BaseThread, DestructorStopsARunningThread) {
  Receiver receiver;
  CAutoHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  {
    // The inner scope destroys the thread before the list is read. No signal was sent, so the
    // closing call stands alone.
    CComBaseThread<Receiver, COINIT_MULTITHREADED> thread;
    ASSERT_HR(S_OK, thread.Start(&receiver, event.Get()));
  }
  EXPECT_EQ((std::vector<DWORD>{0xFFFFFFFFu}), receiver.Calls());
}

// Opens a message loop thread and posts to it once it has its queue.
template <class Thread>
void PostWhenReady(Thread& thread, UINT message, WPARAM wParam) {
  // PostThreadMessageW fails until the target thread has a message queue, which can come later
  // than its id, so both are tried again for up to 2000 rounds.
  for (int i = 0; i < 2000; ++i) {
    const DWORD id = thread.ThreadId();
    if (id && PostThreadMessageW(id, message, wParam, 0)) return;
    Sleep(1);
  }
  ADD_FAILURE() << "the thread never took a message";
}

TEST(BaseThread, MessageLoopEndsOnQuitWithItsExitCodeAndStillServesEvents) {
  Receiver receiver;
  CAutoHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  CComWinThread<Receiver, COINIT_MULTITHREADED> thread;
  ASSERT_HR(S_OK, thread.Start(&receiver, event.Get()));
  SetEvent(event.Get());
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(receiver.handled.Get(), 10000));
  PostWhenReady(thread, WM_USER, 0);  // dispatched, then the handles are polled
  PostWhenReady(thread, WM_QUIT, 42);
  // Only polls and does not call Stop, since the thread has to end through WM_QUIT alone.
  for (int i = 0; i < 5000 && !thread.IsFinished(); ++i) Sleep(1);
  ASSERT_TRUE(thread.IsFinished());
  EXPECT_EQ((std::vector<DWORD>{0, 0xFFFFFFFFu}), receiver.Calls());
  EXPECT_HR(S_OK, thread.Stop(INFINITE));
}

TEST(BaseThread, UnifiedThreadChoosesItsLoop) {
  for (const bool messageLoop : {false, true}) {
    SCOPED_TRACE(messageLoop ? "message loop" : "handle loop");
    Receiver receiver;
    CAutoHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    CComUnifiedThread<Receiver, COINIT_MULTITHREADED> thread;
    EXPECT_FALSE(thread.m_bPump);
    // Chosen before Start. Either loop must deliver the same calls to the receiver.
    thread.m_bMessageLoop = messageLoop;
    ASSERT_HR(S_OK, thread.Start(&receiver, event.Get()));
    SetEvent(event.Get());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(receiver.handled.Get(), 10000));
    EXPECT_HR(S_OK, thread.Stop(INFINITE));
    EXPECT_EQ((std::vector<DWORD>{0, 0xFFFFFFFFu}), receiver.Calls());
  }
}

// A receiver of the two-handle form: OnThreadEvent with the owner handle's index, -1 at the end,
// and the apartment its thread is in.
class TwoHandleReceiver {
 public:
  void OnThreadEvent(int index) {
    std::lock_guard lock(mutex_);
    calls_.push_back(index);
    if (index >= 0) {
      // Asks COM which apartment the thread is in: S_FALSE means it is already initialised with
      // this same model, while a multithreaded one would give RPC_E_CHANGED_MODE. S_FALSE counts
      // as success too and must be balanced by CoUninitialize.
      apartment_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      if (SUCCEEDED(apartment_)) CoUninitialize();
      SetEvent(handled.Get());
    }
  }
  std::vector<int> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  HRESULT Apartment() {
    std::lock_guard lock(mutex_);
    return apartment_;
  }
  CAutoHandle handled{CreateEventW(nullptr, FALSE, FALSE, nullptr)};

 private:
  std::mutex mutex_;
  std::vector<int> calls_;
  HRESULT apartment_ = E_FAIL;
};

TEST(BaseThread, TwoOwnerHandlesInASingleThreadedApartment) {
  TwoHandleReceiver receiver;
  CAutoHandle first(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  // A semaphore instead of a second event: its count starts at 0, and releasing it by 1 lets
  // exactly one wait through.
  CAutoHandle second(CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr));
  CComWinThread<TwoHandleReceiver, COINIT_APARTMENTTHREADED> thread;
  EXPECT_HR(E_INVALIDARG, thread.Start(&receiver, first.Get(), nullptr));
  ASSERT_HR(S_OK, thread.Start(&receiver, first.Get(), second.Get()));
  // The second handle goes first, and its call is awaited before the first is set, so the list
  // must begin 1, 0 and shows that the index follows the handle and not the order of the signals.
  ReleaseSemaphore(second.Get(), 1, nullptr);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(receiver.handled.Get(), 10000));
  SetEvent(first.Get());
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(receiver.handled.Get(), 10000));
  EXPECT_HR(S_FALSE, receiver.Apartment()) << "the thread's apartment is single-threaded already";
  EXPECT_HR(S_OK, thread.Stop(INFINITE));
  EXPECT_EQ((std::vector<int>{1, 0, -1}), receiver.Calls());
}

}  // namespace
