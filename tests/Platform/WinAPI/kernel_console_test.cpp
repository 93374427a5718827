// Console control handlers over signals and WH_GETMESSAGE hooks: a SIGINT reaches the handlers on
// the layer's thread, the last added first, until one takes it; hooks see the messages their
// thread takes, WM_QUIT included, and nothing after they are removed.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>
#include <vector>

#include "win/console.h"
#include "windows.h"

namespace {

std::atomic<int> g_order{0};
std::atomic<int> g_first{0}, g_second{0};
std::atomic<DWORD> g_thread{0}, g_event{99};
HANDLE g_done = nullptr;

BOOL First(DWORD event) {
  g_first = ++g_order;
  g_event = event;
  SetEvent(g_done);
  return TRUE;
}
BOOL Second(DWORD) {  // added last: runs first, passes the event on
  g_second = ++g_order;
  g_thread = GetCurrentThreadId();
  return FALSE;
}

TEST(KernelConsole, ASigintRunsTheHandlersOnTheLayersThreadLastAddedFirst) {
  g_done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_FALSE(SetConsoleCtrlHandler(nullptr, TRUE));
  ASSERT_TRUE(SetConsoleCtrlHandler(&First, TRUE));
  ASSERT_TRUE(SetConsoleCtrlHandler(&Second, TRUE));
  raise(SIGINT);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g_done, 10000));
  EXPECT_EQ(1, g_second.load());
  EXPECT_EQ(2, g_first.load());
  EXPECT_EQ(CTRL_C_EVENT, g_event.load());
  EXPECT_NE(GetCurrentThreadId(), g_thread.load());  // not in signal context on this thread
  EXPECT_TRUE(SetConsoleCtrlHandler(&Second, FALSE));
  EXPECT_FALSE(SetConsoleCtrlHandler(&Second, FALSE));  // no longer there
  // With Second gone only First runs; it takes the event, so the process goes on.
  g_order = 0;
  g_second = 0;
  raise(SIGINT);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(g_done, 10000));
  EXPECT_EQ(1, g_first.load());
  EXPECT_EQ(0, g_second.load());
  EXPECT_TRUE(SetConsoleCtrlHandler(&First, FALSE));
  CloseHandle(g_done);
}

struct Seen {
  UINT message;
  WPARAM removed;
};
std::vector<Seen> g_seen;

LRESULT Record(INT code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) g_seen.push_back({reinterpret_cast<const MSG*>(lParam)->message, wParam});
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(KernelConsole, AHookSeesItsThreadsMessagesAndTheQuit) {
  g_seen.clear();
  EXPECT_EQ(nullptr, SetWindowsHookExW(WH_GETMESSAGE + 1, &Record, nullptr, GetCurrentThreadId()));
  EXPECT_EQ(nullptr, SetWindowsHookExW(WH_GETMESSAGE, &Record, nullptr, 0));
  HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, &Record, nullptr, GetCurrentThreadId());
  ASSERT_NE(nullptr, hook);
  MSG msg{};
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 1, 0, 0));
  PostQuitMessage(3);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(0, GetMessageW(&msg, nullptr, 0, 0));
  EXPECT_EQ(WM_QUIT, msg.message);
  ASSERT_EQ(3u, g_seen.size());
  EXPECT_EQ(WM_USER + 1, g_seen[0].message);
  EXPECT_EQ(static_cast<WPARAM>(PM_NOREMOVE), g_seen[0].removed);
  EXPECT_EQ(static_cast<WPARAM>(PM_REMOVE), g_seen[1].removed);
  EXPECT_EQ(WM_QUIT, g_seen[2].message);
  // Another thread's messages are not this hook's.
  std::thread other([] {
    MSG m{};
    PostQuitMessage(0);
    GetMessageW(&m, nullptr, 0, 0);
  });
  other.join();
  EXPECT_EQ(3u, g_seen.size());
  EXPECT_TRUE(UnhookWindowsHookEx(hook));
  EXPECT_FALSE(UnhookWindowsHookEx(hook));
  PostQuitMessage(0);
  GetMessageW(&msg, nullptr, 0, 0);
  EXPECT_EQ(3u, g_seen.size());
}

}  // namespace
