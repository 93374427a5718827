// Thread message queues and minimal windows: posting, peeking, message loops, the waits that
// wake on input, window creation and destruction, cross-thread sends and timers.
#include <atomic>
#include <thread>
#include <vector>

#include "kernel_test_support.h"
#include "support/Support.h"
#include "windows.h"

using kernel_test::Handle;
using kernel_test::MsSince;

namespace {

// What a test window saw; reached through GWLP_USERDATA, set from the creation parameter.
struct Recorder {
  // In order of arrival. WM_NCCREATE can be the first entry because the recorder is attached while
  // that message is handled.
  std::vector<UINT> messages;
  // The thread that ran the procedure for the latest message; a refused WM_NCCREATE does not set
  // it.
  DWORD thread = 0;
  LPVOID createParams = nullptr;
  // The pointer as passed on, not a copy of the text; a test compares it with kClass by address.
  const char16_t* createClass = nullptr;
  HWND peer = nullptr;  // a window to send to while handling WM_APP + 1
  int timers = 0;
  // Has to be set before the window is created, as it is read in WM_NCCREATE.
  BOOL failCreate = FALSE;
};

// Null until WM_NCCREATE has stored the pointer.
Recorder* RecorderOf(HWND hwnd) { return reinterpret_cast<Recorder*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

// Attaches the Recorder, notes each message and then answers it. The Recorder must outlive the
// window, because WM_DESTROY and WM_NCDESTROY still write to it.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    auto* r = static_cast<Recorder*>(cs->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(r));
    r->createParams = cs->lpCreateParams;
    r->createClass = cs->lpszClass;
    // Returning FALSE makes the creation fail. The message is noted here because the common path
    // below is not reached, and the recorder is already attached, so the WM_NCDESTROY that follows
    // is noted as well.
    if (r->failCreate) {
      r->messages.push_back(message);
      return FALSE;
    }
  }
  Recorder* r = RecorderOf(hwnd);
  // Messages that come before WM_NCCREATE have no recorder to go to.
  if (!r) return DefWindowProcW(hwnd, message, wParam, lParam);
  r->messages.push_back(message);
  r->thread = GetCurrentThreadId();
  switch (message) {
    // The answer depends on both parameters, so 40 and 2 must come back as 42.
    case WM_APP: return static_cast<LRESULT>(wParam + static_cast<WPARAM>(lParam));
    // Blocks until the peer's procedure has answered 7, then returns 8. The peer must be set
    // before this message is sent.
    case WM_APP + 1: return SendMessageW(r->peer, WM_APP + 2, 0, 0) + 1;
    case WM_APP + 2: return 7;
    case WM_TIMER: ++r->timers; return 0;
    // Destroying any window of this class leaves a WM_QUIT with code 3 in its thread's queue.
    // Tests that do so on the main thread empty the queue afterwards, or a later loop there would
    // end early.
    case WM_DESTROY: PostQuitMessage(3); return 0;
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// Answers WM_APP with -5, which RecordingProc would not return for the same parameters, so the
// result shows which procedure ran.
LRESULT CALLBACK OtherProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_APP ? -5 : 0; }

const char16_t* const kClass = u"CorvaneKernelTestWindow";

// Registers the test class once for the whole program.
void EnsureClass() {
  // The initializer of a local static runs once, even with several threads calling. A second
  // registration would fail because the class exists.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &RecordingProc;
    wc.lpszClassName = kClass;
    return RegisterClassExW(&wc);
  }();
  ASSERT_NE(0, atom);
}

// The window belongs to the calling thread and is message-only unless a parent is given. The
// recorder travels as the creation parameter and must not be null, since WM_NCCREATE writes
// through it.
HWND MakeWindow(Recorder* r, HWND parent = HWND_MESSAGE) {
  return CreateWindowExW(0, kClass, u"test", 0, 0, 0, 0, 0, parent, nullptr, nullptr, r);
}

// Pumps messages the way the system's worker loops do, until WM_QUIT.
WPARAM PumpWithMsgWait() {
  for (;;) {
    // With no handles, WAIT_OBJECT_0 means input. MWMO_INPUTAVAILABLE makes messages that an
    // earlier call has already seen end the wait too.
    const DWORD r = MsgWaitForMultipleObjectsEx(0, nullptr, 10000, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    // A timeout or failure gives -1, which no quit code used here equals.
    if (r != WAIT_OBJECT_0) return static_cast<WPARAM>(-1);
    MSG msg;
    // Empties the queue before waiting again. Messages sent by other threads are run inside this
    // call and not returned by it.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return msg.wParam;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

}  // namespace

TEST(KernelMessage, PostThreadMessageNeedsAQueueAndWmQuitEndsTheLoop) {
  Handle go(CreateEventW(nullptr, FALSE, FALSE, nullptr)), hasQueue(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  std::atomic<DWORD> tid{0};
  std::vector<MSG> got;
  // GetMessageW does not return -2, so the final 0 must come from the loop.
  BOOL lastResult = -2;
  WPARAM quitCode = 0;
  std::thread loop([&] {
    tid = GetCurrentThreadId();
    // Keeps the thread alive but without a queue until the main thread has seen its post refused.
    WaitForSingleObject(go, 10000);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the first message call makes the queue
    SetEvent(hasQueue);
    while ((lastResult = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
      got.push_back(msg);
      // An inner loop that sees WM_QUIT posts it again so that the outer loop ends too.
      if (msg.message == WM_APP + 3) {
        // WM_APP + 2 posts quit code 9, which ends this inner loop with msg holding the WM_QUIT.
        // The line after it posts 9 + 1 = 10 for the outer loop. The inner loop's messages are not
        // added to got, so three remain there.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
          if (msg.message == WM_APP + 2) PostQuitMessage(9);
        PostQuitMessage(static_cast<INT>(msg.wParam) + 1);
      }
    }
    quitCode = msg.wParam;
  });
  ASSERT_TRUE(kernel_test::Eventually([&] { return tid.load() != 0; }));
  EXPECT_FALSE(PostThreadMessageW(tid, WM_APP, 0, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_THREAD_ID), GetLastError());
  // An id that belongs to no thread fails with the same error as a thread without a queue.
  EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_APP, 0, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_THREAD_ID), GetLastError());

  SetEvent(go);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hasQueue, 10000));
  EXPECT_TRUE(PostThreadMessageW(tid, WM_APP, 1, 2));
  EXPECT_TRUE(PostThreadMessageW(tid, WM_APP + 1, 3, 4));
  EXPECT_TRUE(PostThreadMessageW(tid, WM_APP + 3, 0, 0));
  EXPECT_TRUE(PostThreadMessageW(tid, WM_APP + 2, 0, 0));  // read by the inner loop
  loop.join();
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(WM_APP, got[0].message);
  EXPECT_EQ(1u, got[0].wParam);
  EXPECT_EQ(2, got[0].lParam);
  EXPECT_EQ(nullptr, got[0].hwnd);
  EXPECT_EQ(WM_APP + 1, got[1].message);
  EXPECT_EQ(WM_APP + 3, got[2].message);
  EXPECT_EQ(0, lastResult);
  EXPECT_EQ(10u, quitCode) << "9 from the handler, re-posted as 10 by the inner loop";
  EXPECT_FALSE(PostThreadMessageW(tid, WM_APP, 0, 0)) << "the thread has ended";
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_THREAD_ID), GetLastError());
}

TEST(KernelMessage, PostedMessageWakesMsgWaitForMultipleObjectsRealClock) {
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr)), ready(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  std::atomic<DWORD> tid{0};
  std::vector<DWORD> results;
  std::thread worker([&] {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    tid = GetCurrentThreadId();
    HANDLE handles[1] = {event};
    SetEvent(ready);
    // One handle takes index 0, so input is reported as WAIT_OBJECT_0 + 1.
    results.push_back(MsgWaitForMultipleObjects(1, handles, FALSE, 10000, QS_ALLINPUT));
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    // The same auto-reset event is used twice: first to say that the queue exists, now to say that
    // the first wait is over.
    SetEvent(ready);
    results.push_back(MsgWaitForMultipleObjects(1, handles, FALSE, 10000, QS_ALLINPUT));
    // The wait before this one reset the event and the queue is empty, so nothing is left to end
    // this wait but its 30 ms.
    results.push_back(MsgWaitForMultipleObjects(1, handles, FALSE, 30, QS_ALLINPUT));
  });
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 10000));
  // Gives the worker time to block, so that the post wakes a waiting thread. If it comes earlier,
  // the message is still new input and the result is the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(PostThreadMessageW(tid, WM_APP, 0, 0));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 10000));
  // Far below the 10 second timeout, so it was the post that ended the wait.
  EXPECT_LT(MsSince(start), 2000.0);
  SetEvent(event);
  worker.join();
  ASSERT_EQ(3u, results.size());
  EXPECT_EQ(WAIT_OBJECT_0 + 1, results[0]) << "input: the index after the handles";
  EXPECT_EQ(WAIT_OBJECT_0, results[1]);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), results[2]);
}

TEST(KernelMessage, OnlyNewInputWakesUnlessInputAvailableIsAskedRealClock) {
  // A fresh thread starts with an empty queue, which the exact status checks below depend on.
  std::thread([] {
    MSG msg;
    EXPECT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0));
    EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0)) << "new input";
    EXPECT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP + 1, 0, 0));
    // The filter picks one message, but the look marks all posted input as seen, WM_APP included.
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_APP + 1, WM_APP + 1, PM_NOREMOVE));  // looks at the queue
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), MsgWaitForMultipleObjectsEx(0, nullptr, 30, QS_ALLINPUT, 0))
        << "seen input does not wake";
    // Slightly under the 30 ms asked for, to allow for the clock's coarseness.
    EXPECT_GE(MsSince(start), 25.0);
    EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjectsEx(0, nullptr, 30, QS_ALLINPUT, MWMO_INPUTAVAILABLE));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_TIMER, MWMO_INPUTAVAILABLE))
        << "only the kinds in the mask count";

    // The high word tells which kinds are in the queue, the low word which have arrived since the
    // last look. Both messages are seen by now, so the low word is 0 until the next post.
    EXPECT_EQ(static_cast<DWORD>(QS_POSTMESSAGE) << 16, GetQueueStatus(QS_POSTMESSAGE));
    EXPECT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP + 2, 0, 0));
    EXPECT_EQ((static_cast<DWORD>(QS_POSTMESSAGE) << 16) | QS_POSTMESSAGE, GetQueueStatus(QS_POSTMESSAGE));
    EXPECT_EQ(static_cast<DWORD>(QS_POSTMESSAGE) << 16, GetQueueStatus(QS_POSTMESSAGE)) << "told once";
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    EXPECT_EQ(0u, GetQueueStatus(QS_ALLINPUT));
  }).join();
}

TEST(KernelMessage, WaitForAllNeedsTheObjectsAndNewInputTogether) {
  Handle sem(CreateSemaphoreW(nullptr, 0, 2, nullptr)), ready(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  HANDLE handles[1] = {sem};
  std::atomic<DWORD> tid{0};
  std::vector<DWORD> results;
  std::thread worker([&] {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    // MWMO_INPUTAVAILABLE is left out on purpose of the test: the input must be new at the moment
    // the semaphore is free.
    const auto waitBoth = [&](DWORD ms) { return MsgWaitForMultipleObjectsEx(1, handles, ms, QS_POSTMESSAGE, MWMO_WAITALL); };
    results.push_back(waitBoth(0));  // neither
    EXPECT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0));
    // The failed wait must leave the input marked as new, or the next one could not succeed with
    // the same message.
    results.push_back(waitBoth(0));  // the input alone
    EXPECT_TRUE(ReleaseSemaphore(sem, 1, nullptr));
    results.push_back(waitBoth(0));  // both: the semaphore is taken and the input seen
    // The semaphore is back at 0 and the message, though still queued, has been seen.
    results.push_back(waitBoth(0));
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    tid = GetCurrentThreadId();
    // Blocked with the semaphore there: the other thread's post ends the wait. Then blocked with
    // neither: its post alone does not, its release then does.
    EXPECT_TRUE(ReleaseSemaphore(sem, 1, nullptr));
    SetEvent(ready);
    results.push_back(waitBoth(10000));
    SetEvent(ready);
    results.push_back(waitBoth(10000));
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  });
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 10000));
  ASSERT_TRUE(PostThreadMessageW(tid, WM_APP, 0, 0));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 10000));
  ASSERT_TRUE(PostThreadMessageW(tid, WM_APP + 1, 0, 0));
  LONG previous = -1;
  // Raises the count from 0 to 1, the last thing the second blocked wait needs. A previous count
  // of 1 would mean that the first had returned without taking the semaphore.
  ASSERT_TRUE(ReleaseSemaphore(sem, 1, &previous));
  EXPECT_EQ(0, previous) << "the first blocked wait took the semaphore";
  worker.join();
  const DWORD timeout = WAIT_TIMEOUT;
  EXPECT_EQ((std::vector<DWORD>{timeout, timeout, WAIT_OBJECT_0, timeout, WAIT_OBJECT_0, WAIT_OBJECT_0}), results);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(sem, 0)) << "the second took it too";
}

TEST(KernelMessage, PeekFiltersByWindowAndRangeAndQuitComesLast) {
  EnsureClass();
  std::thread([] {
    Recorder r;
    HWND hwnd = MakeWindow(&r);
    ASSERT_NE(nullptr, hwnd);
    const DWORD self = GetCurrentThreadId();
    // The wParam values 1 to 4 number the posts, so each case below can tell which message it got.
    PostThreadMessageW(self, WM_APP, 1, 0);
    PostMessageW(hwnd, WM_USER, 2, 0);
    PostMessageW(hwnd, WM_APP + 5, 3, 0);
    PostMessageW(nullptr, WM_APP + 6, 4, 0);  // no window: a thread message
    PostQuitMessage(8);
    // As a window filter, -1 selects the messages that belong to no window.
    const HWND threadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
    struct Case {
      const char* what;
      HWND filter;
      UINT first, last;
      UINT flags;
      UINT message;
      WPARAM wParam;
    } cases[] = {
        {"window and range, kept", hwnd, WM_APP, WM_APP + 10, PM_NOREMOVE, WM_APP + 5, 3},
        {"window and range", hwnd, WM_APP, WM_APP + 10, PM_REMOVE, WM_APP + 5, 3},
        {"thread messages only", threadOnly, 0, 0, PM_REMOVE, WM_APP, 1},
        {"any, oldest first", nullptr, 0, 0, PM_REMOVE, WM_USER, 2},
        {"any", nullptr, 0, 0, PM_REMOVE, WM_APP + 6, 4},
        {"quit comes whatever the filter, kept", hwnd, WM_USER, WM_USER, PM_NOREMOVE, WM_QUIT, 8},
        {"quit", nullptr, 0, 0, PM_REMOVE, WM_QUIT, 8},
    };
    // The cases run on one queue, so their order matters. Removals take 3, then 1, 2 and 4, and a
    // kept message is met again by the next case. WM_QUIT shows up once no posted message matches
    // the filter, even with a range that excludes it.
    for (const auto& c : cases) {
      MSG msg{};
      ASSERT_TRUE(PeekMessageW(&msg, c.filter, c.first, c.last, c.flags)) << c.what;
      EXPECT_EQ(c.message, msg.message) << c.what;
      EXPECT_EQ(c.wParam, msg.wParam) << c.what;
    }
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "empty";
    const HWND notAWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x12345678));
    // FALSE also means an empty queue, so the error code tells the two apart. GetMessageW reports
    // the same mistake as -1, which is why loops test for a result above 0.
    EXPECT_FALSE(PeekMessageW(&msg, notAWindow, 0, 0, PM_REMOVE));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
    EXPECT_EQ(-1, GetMessageW(&msg, notAWindow, 0, 0));
    EXPECT_FALSE(PostMessageW(notAWindow, WM_APP, 0, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
    DestroyWindow(hwnd);
  }).join();
}

TEST(KernelWindow, CreationAndDestructionSendTheirMessages) {
  EnsureClass();
  Recorder r;
  HWND hwnd = MakeWindow(&r);
  ASSERT_NE(nullptr, hwnd);
  EXPECT_TRUE(IsWindow(hwnd));
  ASSERT_EQ(2u, r.messages.size());
  EXPECT_EQ(WM_NCCREATE, r.messages[0]);
  EXPECT_EQ(WM_CREATE, r.messages[1]);
  EXPECT_EQ(&r, r.createParams);
  EXPECT_EQ(kClass, r.createClass);
  EXPECT_EQ(&r, RecorderOf(hwnd));
  DWORD pid = 0;
  EXPECT_EQ(GetCurrentThreadId(), GetWindowThreadProcessId(hwnd, &pid));
  EXPECT_EQ(GetCurrentProcessId(), pid);

  EXPECT_EQ(42, SendMessageW(hwnd, WM_APP, 40, 2)) << "same thread: a direct call";
  const LONG_PTR previous = SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OtherProc));
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(&RecordingProc), previous);
  EXPECT_EQ(-5, SendMessageW(hwnd, WM_APP, 40, 2)) << "subclassed";
  // The recording procedure has to be back before the WM_CLOSE below, whose messages are checked.
  SetWindowLongPtrW(hwnd, GWLP_WNDPROC, previous);
  EXPECT_EQ(0, GetWindowLongPtrW(hwnd, 12345));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_INDEX), GetLastError());

  // A child goes with its parent; WM_CLOSE through DefWindowProcW destroys.
  Recorder childRecord;
  HWND child = MakeWindow(&childRecord, hwnd);
  ASSERT_NE(nullptr, child);
  r.messages.clear();
  // The child has a recorder of its own, so its messages do not mix with the three expected in r.
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_EQ((std::vector<UINT>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}), r.messages);
  EXPECT_EQ(WM_NCDESTROY, childRecord.messages.back());
  EXPECT_FALSE(DestroyWindow(hwnd));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {  // the WM_QUIT from WM_DESTROY
  }

  // A refused WM_NCCREATE: no window, but WM_NCDESTROY all the same.
  Recorder refused;
  refused.failCreate = TRUE;
  EXPECT_EQ(nullptr, MakeWindow(&refused));
  EXPECT_EQ((std::vector<UINT>{WM_NCCREATE, WM_NCDESTROY}), refused.messages);
}

TEST(KernelWindow, ClassesAreRegisteredOncePerModuleAndNamedWithoutCase) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &DefWindowProcW;
  wc.lpszClassName = u"CorvaneKernelTestPlain";
  const ATOM atom = RegisterClassW(&wc);
  ASSERT_NE(0, atom);
  EXPECT_EQ(0, RegisterClassW(&wc));
  EXPECT_EQ(static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS), GetLastError());
  // Any distinct value will do for a module handle here. Names are unique within a module, while
  // the atom belongs to the name and is therefore the same.
  wc.hInstance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x1000));
  EXPECT_EQ(atom, RegisterClassW(&wc)) << "another module may register the same name";

  HWND hwnd = CreateWindowExW(0, u"corvanekerneltestplain", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                              nullptr);
  ASSERT_NE(nullptr, hwnd);
  HWND byAtom = CreateWindowExW(0, MAKEINTATOM(atom), nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, byAtom);
  // Both windows, the one made by name and the one made by atom, hold the class of the null module
  // until they are destroyed.
  EXPECT_FALSE(UnregisterClassW(u"CorvaneKernelTestPlain", nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS), GetLastError());
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_TRUE(DestroyWindow(byAtom));
  EXPECT_TRUE(UnregisterClassW(u"CorvaneKernelTestPlain", nullptr));
  // Each module's registration is removed separately; only then is the name unknown to
  // CreateWindowExW.
  EXPECT_TRUE(UnregisterClassW(u"CorvaneKernelTestPlain", wc.hInstance));
  EXPECT_FALSE(UnregisterClassW(u"CorvaneKernelTestPlain", nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST), GetLastError());
  EXPECT_EQ(nullptr, CreateWindowExW(0, u"CorvaneKernelTestPlain", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                     nullptr, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS), GetLastError());

  const UINT id = RegisterWindowMessageW(u"Corvane.Kernel.Test");
  // Registered messages start at 0xC000, above the WM_USER and WM_APP ranges. The same name gives
  // the same number whatever its case.
  EXPECT_GE(id, 0xC000u);
  EXPECT_EQ(id, RegisterWindowMessageW(u"corvane.kernel.TEST"));
  EXPECT_NE(id, RegisterWindowMessageW(u"Corvane.Kernel.Other"));
  EXPECT_EQ(0u, RegisterWindowMessageW(u""));
}

TEST(KernelWindow, SendMessageFromAnotherThreadRunsOnTheWindowsThread) {
  EnsureClass();
  Recorder remote;
  std::atomic<HWND> remoteWindow{nullptr};
  std::atomic<DWORD> remoteTid{0};
  WPARAM quit = 0;
  std::thread owner([&] {
    remoteTid = GetCurrentThreadId();
    remoteWindow = MakeWindow(&remote);
    // The pump lets the owner run messages sent from other threads, and it returns the quit code
    // once the window is gone.
    quit = PumpWithMsgWait();
  });
  ASSERT_TRUE(kernel_test::Eventually([&] { return remoteWindow.load() != nullptr; }));
  const HWND hwnd = remoteWindow;

  EXPECT_EQ(42, SendMessageW(hwnd, WM_APP, 20, 22));
  EXPECT_EQ(remoteTid.load(), remote.thread) << "run by the window's own thread";

  // The remote procedure sends back to a window of this thread while this thread waits for it.
  Recorder local;
  HWND mine = MakeWindow(&local);
  ASSERT_NE(nullptr, mine);
  remote.peer = mine;
  // This thread must run WM_APP + 2 for its own window while it waits inside SendMessageW;
  // otherwise both threads would wait for each other. The 7 from there comes back as 8.
  EXPECT_EQ(8, SendMessageW(hwnd, WM_APP + 1, 0, 0));
  EXPECT_EQ(GetCurrentThreadId(), local.thread);

  EXPECT_FALSE(DestroyWindow(hwnd)) << "only the window's thread destroys it";
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  // WM_CLOSE is handled on the owner's thread, where DefWindowProcW may destroy the window.
  ASSERT_TRUE(PostMessageW(hwnd, WM_CLOSE, 0, 0));
  owner.join();
  EXPECT_EQ(3u, quit) << "WM_DESTROY posted the quit";
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(0, SendMessageW(hwnd, WM_APP, 1, 1));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());

  DestroyWindow(mine);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

TEST(KernelWindow, WindowsOfAnEndedThreadAreGone) {
  EnsureClass();
  Recorder r;
  HWND hwnd = nullptr;
  // The thread ends without destroying its window. The recorder lives outside the lambda, so it is
  // still there for any message sent during that cleanup.
  std::thread([&] { hwnd = MakeWindow(&r); }).join();
  ASSERT_NE(nullptr, hwnd);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessageW(hwnd, WM_APP, 0, 0));
}

namespace {
std::atomic<int> g_threadTimerCalls{0};
// Runs inside DispatchMessageW on the thread that set the timer.
void CALLBACK CountTimer(HWND, UINT message, UINT_PTR, DWORD) {
  if (message == WM_TIMER) ++g_threadTimerCalls;
}
}  // namespace

TEST(KernelWindow, TimersPostWmTimerUntilKilledRealClock) {
  EnsureClass();
  std::thread([] {
    Recorder r;
    HWND hwnd = MakeWindow(&r);
    ASSERT_NE(nullptr, hwnd);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(7u, SetTimer(hwnd, 7, 20, nullptr));
    MSG msg;
    // The count rises in RecordingProc, so the loop moves on only through DispatchMessageW.
    while (r.timers < 3 && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      EXPECT_EQ(WM_TIMER, msg.message);
      EXPECT_EQ(7u, msg.wParam);
      DispatchMessageW(&msg);
    }
    const double ms = MsSince(start);
    // Three periods of 20 ms make 60, less a little for the clock.
    EXPECT_GE(ms, 55.0);
    EXPECT_LT(ms, 3000.0);
    EXPECT_TRUE(KillTimer(hwnd, 7));
    EXPECT_FALSE(KillTimer(hwnd, 7));
    // Waits three periods long: a timer still running would end this wait.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), MsgWaitForMultipleObjectsEx(0, nullptr, 60, QS_ALLINPUT, 0));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "no WM_TIMER after KillTimer";

    // A timer without a window gets its own id and calls its procedure from DispatchMessageW.
    g_threadTimerCalls = 0;
    // With no window the id passed in is not used; the one returned identifies the timer in
    // WM_TIMER and KillTimer.
    const UINT_PTR id = SetTimer(nullptr, 0, 10, &CountTimer);
    ASSERT_NE(0u, id);
    EXPECT_EQ(WAIT_OBJECT_0, MsgWaitForMultipleObjectsEx(0, nullptr, 5000, QS_TIMER, 0)) << "a due timer wakes";
    ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(static_cast<intptr_t>(-1)), 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_TIMER, msg.message);
    EXPECT_EQ(id, msg.wParam);
    // The message carries the procedure in lParam, so dispatching it calls CountTimer without any
    // window.
    DispatchMessageW(&msg);
    EXPECT_EQ(1, g_threadTimerCalls.load());
    EXPECT_TRUE(KillTimer(nullptr, id));
    DestroyWindow(hwnd);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }).join();
}
