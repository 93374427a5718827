// The GL host window and its context: one window and context however often it is asked for, the
// context current on the draw thread while the window thread keeps pumping, closing through
// WM_CLOSE, and the failures of the pixel format and of the context.
#include <atomic>
#include <thread>

#include "GLTestContext.h"
#include "LogCapture.h"
#include "support/Support.h"
#include "wgltesthooks.h"

namespace {

using corvane::test::LogCapture;

TEST(GLPreviewContextTest, MakesOneWindowAndContextOnItsThreadAndClosesThroughWmClose) {
  LogCapture log;
  GLPreviewContext context;
  DWORD windowThread = 0;
  HWND window = nullptr;
  HGLRC rc = nullptr;
  // The draw thread: made on one thread, used there, while the window lives on its own.
  std::thread draw([&] {
    ASSERT_EQ(S_OK, context.CreateDrawContext()) << [&] {
      std::string all;
      for (const auto& l : log.Lines()) all += corvane::test::Narrow(l.text);
      return all;
    }();
    window = context.m_hWnd;
    rc = context.Context().GetHGLRC();
    windowThread = context.WindowThreadId();
    EXPECT_NE(GetCurrentThreadId(), windowThread);
    EXPECT_EQ(rc, wglGetCurrentContext());
    EXPECT_EQ(0, context.Context().VendorFlag());
    EXPECT_EQ(64, context.Context().Width());
    EXPECT_EQ(S_FALSE, context.CreateDrawContext());
    EXPECT_EQ(window, context.m_hWnd);
    EXPECT_EQ(rc, context.Context().GetHGLRC());
    context.Context().UpdateVendor();  // known already: not read again
    EXPECT_EQ(1u, log.Matching(u"GLContextBase::UpdateVendor() Vendor:Mesa").size());

    // The window thread pumps while the context is in use here: a sent WM_SIZE arrives.
    EXPECT_EQ(0, SendMessageW(window, WM_SIZE, 0, static_cast<LPARAM>(33 | (44 << 16))));
    EXPECT_EQ(33, context.ClientWidth());
    EXPECT_EQ(44, context.ClientHeight());
    GLFBuffer fb;
    EXPECT_EQ(S_OK, fb.Init(4, 4, GL_NEAREST, GL_RGBA8));
    EXPECT_EQ(S_OK, fb.BindBuffer(true, true));
    EXPECT_EQ(S_OK, fb.BindBuffer(false, true));
    fb.Close();
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());

    context.CloseDrawContext();
    EXPECT_FALSE(context.Context().IsInit());
    EXPECT_EQ(S_FALSE, context.Context().MakeCurrent());  // closed: nothing to make current
  });
  draw.join();
  EXPECT_TRUE(corvane::test::ThreadGone(windowThread));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(nullptr, context.m_hWnd);
  EXPECT_EQ(1u, log.Matching(u"VxWindowBase::RunThread()- MSG DONE:00000010 (WM_CLOSE) - BREAK").size());
  EXPECT_EQ(1u, log.Matching(u"GLContextBase::Init(DC:").size());
}

TEST(GLPreviewContextTest, WmCloseFromAnyoneEndsTheWindowThread) {
  GLPreviewContext context;
  ASSERT_EQ(S_OK, context.CreateDrawContext());
  const DWORD windowThread = context.WindowThreadId();
  EXPECT_TRUE(PostMessageW(context.m_hWnd, WM_CLOSE, 0, 0));
  EXPECT_TRUE(corvane::test::ThreadGone(windowThread));
  EXPECT_TRUE(context.Context().IsInit());  // the owner closes the context itself
  context.CloseDrawContext();
}

TEST(GLPreviewContextTest, RefusedPixelFormatOrContextIsUnexpected) {
  LogCapture log;
  {
    CorvaneTestWglFail(eCorvaneWglFail_SetPixelFormat);
    GLPreviewContext context;
    EXPECT_EQ(E_UNEXPECTED, context.CreateDrawContext());
    CorvaneTestWglFail(eCorvaneWglFail_None);
    EXPECT_EQ(nullptr, context.m_hWnd);
    EXPECT_FALSE(context.Context().IsInit());
    EXPECT_EQ(1u, log.Matching(u"GLContext::Init() - SetPixelFormat(DC=").size());
  }
  {
    CorvaneTestWglFail(eCorvaneWglFail_CreateContext);
    GLPreviewContext context;
    EXPECT_EQ(E_UNEXPECTED, context.CreateDrawContext());
    CorvaneTestWglFail(eCorvaneWglFail_None);
    EXPECT_NE(nullptr, context.m_hWnd);  // the window is there, the context is not
    EXPECT_FALSE(context.Context().IsInit());
    context.CloseDrawContext();
  }
}

TEST(GLContextBaseTest, AspectFocalAndSwapInterval) {
  GLPreviewContext context;
  ASSERT_EQ(S_OK, context.CreateDrawContext());
  GLContextBase& gl = context.Context();
  EXPECT_DOUBLE_EQ(1.0, gl.GetAspect());
  ASSERT_EQ(S_OK, gl.Init(gl.GetDC(), 1920, 1080));  // the context exists: only the size is taken
  EXPECT_DOUBLE_EQ(1920.0 / 1080.0, gl.GetAspect());
  gl.SetAspect(4.0 / 3.0);
  EXPECT_DOUBLE_EQ(4.0 / 3.0, gl.GetAspect());
  gl.SetPerspective(90, 0.1, 100);
  EXPECT_NEAR(1.0, gl.FocalFactor(), 1e-12);
  auto getInterval = reinterpret_cast<INT (*)()>(wglGetProcAddress("wglGetSwapIntervalEXT"));
  gl.SetSwapInterval(1);
  EXPECT_EQ(1, getInterval());
  gl.SetSwapInterval(0);
  EXPECT_EQ(0, getInterval());
  context.CloseDrawContext();
}

}  // namespace
