// Device contexts: a window has one DC for its life, which keeps its pixel format across
// GetDC/ReleaseDC; screen DCs are new each time and gone once released; a DC of a destroyed window
// is dropped.
#include <gtest/gtest.h>

#include "windows.h"
#include "wingdi.h"

namespace {

LRESULT CALLBACK PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND MakeWindow() {
  static const ATOM atom = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &PlainProc;
    wc.lpszClassName = u"CorvaneDcTest";
    return RegisterClassW(&wc);
  }();
  EXPECT_NE(0, atom);
  return CreateWindowExW(0, u"CorvaneDcTest", u"dc", 0, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
}

TEST(GdiDeviceContext, WindowDcIsOneAndKeepsItsPixelFormat) {
  HWND hwnd = MakeWindow();
  ASSERT_NE(nullptr, hwnd);
  HDC dc = GetDC(hwnd);
  ASSERT_NE(nullptr, dc);
  EXPECT_EQ(hwnd, WindowFromDC(dc));
  EXPECT_EQ(0, CorvaneDcGetPixelFormat(dc, nullptr));
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.cColorBits = 32;
  ASSERT_TRUE(CorvaneDcSetPixelFormat(dc, 1, &pfd));
  EXPECT_EQ(1, ReleaseDC(hwnd, dc));

  HDC again = GetDC(hwnd);
  EXPECT_EQ(dc, again);
  PIXELFORMATDESCRIPTOR got{};
  EXPECT_EQ(1, CorvaneDcGetPixelFormat(again, &got));
  EXPECT_EQ(32, got.cColorBits);
  EXPECT_TRUE(CorvaneDcSetPixelFormat(again, 1, &pfd));  // the same format again is fine
  EXPECT_FALSE(CorvaneDcSetPixelFormat(again, 2, &pfd));  // another one is not
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PIXEL_FORMAT), GetLastError());
  EXPECT_EQ(0, ReleaseDC(nullptr, again));  // not the screen's

  DestroyWindow(hwnd);
  EXPECT_EQ(nullptr, GetDC(hwnd));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
  HWND other = MakeWindow();
  HDC otherDc = GetDC(other);  // drops the destroyed window's DC
  EXPECT_NE(dc, otherDc);
  EXPECT_EQ(0, CorvaneDcGetPixelFormat(dc, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_DC_NOT_FOUND), GetLastError());
  DestroyWindow(other);
}

TEST(GdiDeviceContext, ScreenDcsAreNewAndGoneWhenReleased) {
  HDC a = GetDC(nullptr);
  HDC b = GetDC(nullptr);
  ASSERT_NE(nullptr, a);
  EXPECT_NE(a, b);
  EXPECT_EQ(nullptr, WindowFromDC(a));
  EXPECT_EQ(1, ReleaseDC(nullptr, a));
  EXPECT_EQ(0, ReleaseDC(nullptr, a));
  EXPECT_FALSE(CorvaneDcSetPixelFormat(a, 1, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_DC_NOT_FOUND), GetLastError());
  EXPECT_TRUE(CorvaneDcSetPixelFormat(b, 1, nullptr));
  EXPECT_EQ(1, ReleaseDC(nullptr, b));
}

}  // namespace

// What the dialogs hand to GDI: solid brushes in the object table, the background mode of a DC and
// its 96 dpi.
TEST(GdiDeviceContext, BrushesBackgroundModeAndResolution) {
  const HBRUSH brush = CreateSolidBrush(0xFF112233u);
  ASSERT_NE(brush, nullptr);
  LOGBRUSH read{};
  EXPECT_EQ(GetObjectW(brush, sizeof(read), &read), static_cast<INT>(sizeof(read)));
  EXPECT_EQ(read.lbStyle, static_cast<UINT>(BS_SOLID));
  EXPECT_EQ(read.lbColor, 0x112233u);  // a brush has no alpha

  const HDC dc = CreateCompatibleDC(nullptr);
  EXPECT_EQ(SelectObject(dc, brush), nullptr);
  EXPECT_EQ(SelectObject(dc, brush), brush);  // its own slot, beside the font and the bitmap
  EXPECT_EQ(GetBkMode(dc), OPAQUE);
  EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
  EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
  EXPECT_EQ(SetBkMode(dc, 7), 0);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 96);
  EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSX), 96);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_FALSE(DeleteObject(brush));
}

namespace {

TEST(GdiDeviceContext, ClipBoxOfAMemoryDcFollowsItsBitmapAndClipRegion) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = 100;
  info.bmiHeader.biHeight = -50;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(nullptr, dc);
  RECT box{1, 1, 1, 1};
  EXPECT_EQ(NULLREGION, GetClipBox(dc, &box));  // no bitmap yet
  HBITMAP bitmap = CreateDIBSection(dc, &info, 0, &bits, nullptr, 0);
  ASSERT_NE(nullptr, bitmap);
  SelectObject(dc, bitmap);
  struct Case {
    const char* name;
    RECT region;  // {0, 0, 0, 0}: none selected
    INT kind;
    RECT box;
  } cases[] = {
      {"no clip: the bitmap", {0, 0, 0, 0}, SIMPLEREGION, {0, 0, 100, 50}},
      {"inside", {10, 5, 30, 20}, SIMPLEREGION, {10, 5, 30, 20}},
      {"corners swapped", {30, 20, 10, 5}, SIMPLEREGION, {10, 5, 30, 20}},
      {"reaching outside", {-5, -5, 200, 10}, SIMPLEREGION, {0, 0, 100, 10}},
      {"outside", {120, 0, 140, 10}, NULLREGION, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool none = c.region.left == 0 && c.region.top == 0 && c.region.right == 0 && c.region.bottom == 0;
    HRGN region = none ? nullptr : CreateRectRgn(c.region.left, c.region.top, c.region.right, c.region.bottom);
    EXPECT_NE(RGN_ERROR, SelectClipRgn(dc, region));
    if (region) DeleteObject(region);  // the DC keeps its own copy
    EXPECT_EQ(c.kind, GetClipBox(dc, &box));
    EXPECT_EQ(c.box.left, box.left);
    EXPECT_EQ(c.box.top, box.top);
    EXPECT_EQ(c.box.right, box.right);
    EXPECT_EQ(c.box.bottom, box.bottom);
  }
  HRGN region = CreateRectRgn(0, 0, 4, 4);
  EXPECT_EQ(nullptr, SelectObject(dc, region));  // regions are selected with SelectClipRgn
  EXPECT_EQ(RGN_ERROR, SelectClipRgn(reinterpret_cast<HDC>(0x7), region));
  EXPECT_EQ(RGN_ERROR, GetClipBox(reinterpret_cast<HDC>(0x7), &box));
  EXPECT_EQ(RGN_ERROR, SelectClipRgn(dc, reinterpret_cast<HRGN>(0x7)));
  DeleteObject(region);
  DeleteDC(dc);
  DeleteObject(bitmap);
}

}  // namespace
