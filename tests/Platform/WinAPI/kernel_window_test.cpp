// What the window layer keeps of a window without a desktop: its rectangle and visibility as set,
// and message boxes that answer at once with their text on the error output.
#include <gtest/gtest.h>

#include <string>

#include "windows.h"

namespace {

// Creates windows of a plain class and compares what the rectangle and visibility calls return
// with a table of cases, through hiding, showing and destroying each window. PlainClass brackets
// the registration, so the class exists while the test creates its windows. The message box test
// needs no window: it captures the error output around two calls and checks answers and text.
LRESULT CALLBACK PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

struct PlainClass {
  PlainClass() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &PlainProc;
    wc.lpszClassName = u"CorvaneWindowRectTest";
    RegisterClassW(&wc);
  }
  ~PlainClass() { UnregisterClassW(u"CorvaneWindowRectTest", nullptr); }
};

TEST(KernelWindow, KeepsItsRectangleAndVisibility) {
  PlainClass cls;
  struct Case {
    DWORD style;
    INT x, y, w, h;
    // Edges, not sizes: position 10, 20 with size 30 by 40 gives right 40 and bottom 60, while the
    // client rectangle starts at 0, 0 and ends at 30, 40.
    RECT window, client;
    BOOL visible;
  } cases[] = {
      {0, 0, 0, 64, 64, {0, 0, 64, 64}, {0, 0, 64, 64}, FALSE},
      {WS_VISIBLE, 10, 20, 30, 40, {10, 20, 40, 60}, {0, 0, 30, 40}, TRUE},
      {0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, {0, 0, 0, 0}, {0, 0, 0, 0}, FALSE},
  };
  for (const Case& c : cases) {
    HWND hwnd = CreateWindowExW(0, u"CorvaneWindowRectTest", u"t", c.style, c.x, c.y, c.w, c.h, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(nullptr, hwnd);
    RECT r{};
    ASSERT_TRUE(GetWindowRect(hwnd, &r));
    EXPECT_EQ(c.window.left, r.left);
    EXPECT_EQ(c.window.top, r.top);
    EXPECT_EQ(c.window.right, r.right);
    EXPECT_EQ(c.window.bottom, r.bottom);
    ASSERT_TRUE(GetClientRect(hwnd, &r));
    EXPECT_EQ(c.client.right, r.right);
    EXPECT_EQ(c.client.bottom, r.bottom);
    EXPECT_EQ(c.visible, IsWindowVisible(hwnd));
    // ShowWindow returns whether the window was visible before the call, hence the case's first
    // state here and FALSE two lines on.
    EXPECT_EQ(c.visible, ShowWindow(hwnd, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_FALSE(ShowWindow(hwnd, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    DestroyWindow(hwnd);
    EXPECT_FALSE(GetWindowRect(hwnd, &r));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
  }
}

TEST(KernelWindow, MessageBoxWritesItsTextAndAnswersOkAtOnce) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(IDOK, MessageBoxA(nullptr, "Could not make the context current!", "ERROR", MB_OK | MB_ICONWARNING));
  // Null text and caption are accepted, and even a yes/no box answers IDOK.
  EXPECT_EQ(IDOK, MessageBoxA(nullptr, nullptr, nullptr, MB_YESNO));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("ERROR: Could not make the context current!\n"));
  EXPECT_EQ(nullptr, GetActiveWindow());
}

}  // namespace
