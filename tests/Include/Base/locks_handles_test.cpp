/*
 * Checks the owners of Win32 handles and modules and the waits that can pump messages. The holder
 * tests follow raw handle values from outside, probing them with a zero wait to see whether an
 * assignment, copy or close really closed them. The message tests run on a thread of their own, so
 * that posted and quit messages cannot leak into another test. Helper threads that post or signal
 * are joined before the handles and counters they use go out of scope.
 */
#include <atomic>
#include <thread>

#include "Base/VxHandles.h"
#include "Base/VxWaitable.h"
#include "support/Support.h"

namespace {

// Unnamed, so every call makes a separate object, and manual-reset, so a successful wait does not
// use up the signal. The caller owns the handle.
HANDLE NewEvent(BOOL signalled = FALSE) { return CreateEventW(nullptr, TRUE, signalled, nullptr); }

// True while `h` is a handle of this process (a closed handle fails the zero wait).
bool IsOpen(HANDLE h) { return WaitForSingleObject(h, 0) != WAIT_FAILED; }

TEST(AutoHandle, AssignTakesOverClosesTheOldAndRefusesItsOwnHandle) {
  CAutoHandle holder;
  // Both values that mean no handle leave an empty holder unchanged.
  for (HANDLE none : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    EXPECT_HR(S_OK, holder.Assign(none));
    EXPECT_FALSE(holder.IsValid());
    EXPECT_EQ(nullptr, holder.Get());
  }
  const HANDLE first = NewEvent();
  EXPECT_HR(S_OK, holder.Assign(first));
  EXPECT_EQ(first, holder.Get());
  // Taking the held handle again is refused: closing the old one first would leave the holder with
  // a dead value.
  EXPECT_HR(E_INVALIDARG, holder.Assign(first));
  EXPECT_TRUE(IsOpen(first));
  // Created while `first` is still open, so the two values must differ. No handle is created
  // between the assignment and the check, which keeps the closed value from being reused and
  // looking open.
  const HANDLE second = NewEvent();
  EXPECT_HR(S_OK, holder.Assign(second));
  EXPECT_FALSE(IsOpen(first));
  EXPECT_EQ(second, holder.Get());
  EXPECT_HR(S_OK, holder.Assign(nullptr));  // a valid handle and then none: closed
  EXPECT_FALSE(IsOpen(second));
  EXPECT_FALSE(holder.IsValid());
}

TEST(AutoHandle, CloseReportsAFailedCloseAndClearsInEveryCase) {
  CAutoHandle empty;
  EXPECT_HR(S_OK, empty.Close());
  CAutoHandle holder(NewEvent());
  // Kept aside because Close clears the holder, and the bare value is needed to look at the handle
  // afterwards.
  const HANDLE raw = holder.Get();
  EXPECT_HR(S_OK, holder.Close());
  EXPECT_FALSE(IsOpen(raw));
  EXPECT_FALSE(holder.IsValid());
  CAutoHandle stale(raw);  // already closed: the close fails with the last error
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), stale.Close());
  // The holder forgets the value even when the close failed, so its destructor does not try again.
  EXPECT_FALSE(stale.IsValid());
}

TEST(AutoHandle, CopiesDuplicateAndCompareAsTheHandleValues) {
  CAutoHandle original(NewEvent());
  CAutoHandle copy(original);
  ASSERT_TRUE(copy.IsValid());
  EXPECT_NE(original.Get(), copy.Get());
  // Equality looks at the values, not at the object behind them, so a duplicate is not equal to
  // its source.
  EXPECT_FALSE(copy.Equals(original));
  SetEvent(original.Get());  // one object behind both handles
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(copy.Get(), 0));

  CAutoHandle assigned(NewEvent());
  const HANDLE replaced = assigned.Get();
  assigned = original;
  EXPECT_FALSE(IsOpen(replaced));
  ASSERT_TRUE(assigned.IsValid());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(assigned.Get(), 0));
  assigned = assigned;  // self-assignment keeps the handle
  EXPECT_TRUE(IsOpen(assigned.Get()));

  CAutoHandle none, invalid(INVALID_HANDLE_VALUE);
  // Null and INVALID_HANDLE_VALUE both mean no handle and compare as equal although their bits
  // differ.
  EXPECT_TRUE(none.Equals(invalid));
  CAutoHandle copyOfNone(invalid);
  EXPECT_FALSE(copyOfNone.IsValid());
  assigned = invalid;
  EXPECT_FALSE(assigned.IsValid());

  HANDLE target = INVALID_HANDLE_VALUE;
  EXPECT_TRUE(original.DuplicateTo(&target));
  EXPECT_TRUE(IsOpen(target));
  // The duplicate went to a bare variable that nothing else owns, so it is closed by hand.
  CloseHandle(target);
  // A failed duplication overwrites the output with null, so the closed value from before does not
  // linger.
  EXPECT_FALSE(none.DuplicateTo(&target));
  EXPECT_EQ(nullptr, target);
  (void)invalid.Close();
}

TEST(AutoModule, AssignOfTheHeldValue) {
  CAutoModule module;
  // The held value is null already, yet assigning it again is S_OK; an empty holder has nothing to
  // refuse.
  EXPECT_HR(S_OK, module.Assign(nullptr));
  EXPECT_HR(S_OK, module.Close());
  EXPECT_EQ(nullptr, module.Get());
}

TEST(WaitableObj, PlainWaitResults) {
  CWaitableObj waiter;
  waiter.m_bPump = false;
  CAutoHandle signalled(NewEvent(TRUE)), idle(NewEvent());
  EXPECT_HR(S_OK, waiter.Wait(signalled.Get(), 0));
  // A time-out is S_FALSE, which still counts as success, so callers have to compare with S_OK to
  // know that the handle was signalled.
  EXPECT_HR(S_FALSE, waiter.Wait(idle.Get(), 0));
  EXPECT_HR(E_INVALIDARG, waiter.Wait(nullptr, 0));
  EXPECT_HR(E_INVALIDARG, WaitHandleWithMessages(nullptr, 0, true));
  waiter.m_bPump = true;
  EXPECT_HR(S_OK, waiter.Wait(signalled.Get(), 0));
  EXPECT_HR(S_FALSE, waiter.Wait(idle.Get(), 0));
}

// Runs `fn` on a fresh thread that has a message queue, with its thread id.
template <class F>
void OnQueueThread(F fn) {
  std::thread([&] {
    MSG msg;
    // A thread gets its queue with its first message call; before that PostThreadMessageW to it
    // would fail.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // creates the queue
    fn(GetCurrentThreadId());
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }).join();
}

TEST(WaitHandleWithMessages, AQuitMessageEndsTheWaitAndStaysQueued) {
  OnQueueThread([](DWORD self) {
    CAutoHandle idle(NewEvent());
    // Posted ahead of the quit so that the wait has an ordinary message to remove. The first
    // message found afterwards is WM_QUIT, which shows that this one was consumed.
    ASSERT_TRUE(PostThreadMessageW(self, WM_USER, 0, 0));
    PostQuitMessage(7);
    EXPECT_HR(S_FALSE, WaitHandleWithMessages(idle.Get(), INFINITE, true));
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_QUIT, msg.message);
    EXPECT_EQ(7u, msg.wParam);
  });
}

TEST(WaitHandleWithMessages, WithoutTheQuitFlagTheQuitMessageIsDispatchedAndTheHandleWins) {
  OnQueueThread([](DWORD self) {
    CAutoHandle event(NewEvent());
    PostQuitMessage(3);
    std::thread setter([&] {
      Sleep(20);
      SetEvent(event.Get());
    });
    // The quit is pending from the start and the event comes about 20 ms later, so S_OK proves
    // that the wait went on past the quit.
    EXPECT_HR(S_OK, WaitHandleWithMessages(event.Get(), INFINITE, false));
    setter.join();
  });
}

TEST(WaitHandleWithMessages, RealClockFiniteTimeOutWhileMessagesKeepArriving) {
  OnQueueThread([](DWORD self) {
    CAutoHandle idle(NewEvent());
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::thread poster([&] {
      while (!stop.load()) {
        if (PostThreadMessageW(self, WM_USER + 1, 0, 0)) posted.fetch_add(1);
        Sleep(1);
      }
    });
    const ULONGLONG start = GetTickCount64();
    // A message arrives about every millisecond. A wait that began its 100 ms anew after each one
    // would never time out, so the time already spent has to be deducted.
    const HRESULT hr = WaitHandleWithMessages(idle.Get(), 100, true);
    const ULONGLONG elapsed = GetTickCount64() - start;
    stop.store(true);
    poster.join();
    EXPECT_HR(S_FALSE, hr);
    // The tick count advances in coarse steps, so a full wait can measure slightly under 100 ms.
    // The upper bound is wide to allow for a busy machine.
    EXPECT_GE(elapsed, 90u);
    EXPECT_LT(elapsed, 2000u);
    EXPECT_GT(posted.load(), 0);
  });
}

}  // namespace
