// WGL over headless EGL: a context needs a DC with a pixel format, draws with Mesa's software
// rasteriser in a compatibility profile, is current on one thread at a time, and GLEW finds the
// extension entry points the drawing code uses. No X server, no display, no GPU.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/Support.h"
#include "wgl.h"
#include "wgltesthooks.h"
#include "windows.h"

namespace {

LRESULT CALLBACK PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

PIXELFORMATDESCRIPTOR OpenGlFormat() {
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER | PFD_GENERIC_ACCELERATED;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cDepthBits = 16;
  return pfd;
}

// The software rasteriser's threads: each names itself once it runs, so a new one is waited for.
size_t RasteriserThreads() { return corvane::test::ThreadsNamed("llvmpipe").size(); }
bool RasteriserRuns() {
  return corvane::test::Eventually([] { return RasteriserThreads() > 0; });
}

// A window with its DC, the pixel format set unless told otherwise.
class WglTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const ATOM atom = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &PlainProc;
      wc.lpszClassName = u"CorvaneWglTest";
      return RegisterClassW(&wc);
    }();
    ASSERT_NE(0, atom);
    hwnd_ = CreateWindowExW(0, u"CorvaneWglTest", u"gl", 0, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, hwnd_);
    dc_ = GetDC(hwnd_);
    ASSERT_NE(nullptr, dc_);
  }
  void TearDown() override {
    CorvaneTestWglFail(eCorvaneWglFail_None);
    ReleaseDC(hwnd_, dc_);
    DestroyWindow(hwnd_);
  }
  void SetFormat() {
    const PIXELFORMATDESCRIPTOR pfd = OpenGlFormat();
    const INT format = ChoosePixelFormat(dc_, &pfd);
    ASSERT_EQ(1, format);
    ASSERT_TRUE(SetPixelFormat(dc_, format, &pfd));
  }
  HWND hwnd_ = nullptr;
  HDC dc_ = nullptr;
};

TEST_F(WglTest, ContextIsMesaCompatibilityProfileAndDraws) {
  SetFormat();
  EXPECT_EQ(1, GetPixelFormat(dc_));
  HGLRC rc = wglCreateContext(dc_);
  ASSERT_NE(nullptr, rc);
  ASSERT_TRUE(wglMakeCurrent(dc_, rc));
  EXPECT_EQ(rc, wglGetCurrentContext());
  EXPECT_EQ(dc_, wglGetCurrentDC());
  const std::string vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
  const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  EXPECT_NE(std::string::npos, vendor.find("Mesa")) << vendor;
  EXPECT_NE(std::string::npos, version.find("Compatibility Profile")) << version;

  // glewInit of a GLX build answers "no GLX display" in an EGL context after loading the entry
  // points; what counts is that they are there.
  glewInit();
  EXPECT_NE(nullptr, glGenFramebuffersEXT);
  EXPECT_NE(nullptr, glRenderbufferStorageMultisampleEXT);
  EXPECT_NE(nullptr, glBlitFramebufferEXT);
  EXPECT_NE(nullptr, glGenerateMipmapEXT);
  EXPECT_NE(nullptr, glBufferDataARB);
  EXPECT_NE(nullptr, glGetBufferSubDataARB);
  EXPECT_NE(nullptr, glBlendFuncSeparateEXT);
  EXPECT_NE(nullptr, glActiveTextureARB);
  EXPECT_NE(nullptr, glCreateProgram);
  EXPECT_NE(nullptr, glUniformMatrix4fv);

  // The fixed-function pipeline clears and reads back through the default read buffer of an FBO.
  GLuint tex = 0, fbo = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffersEXT(1, &fbo);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, tex, 0);
  ASSERT_EQ(static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE_EXT), glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT));
  glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  unsigned char px[4] = {};
  glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  EXPECT_EQ(255, px[0]);
  EXPECT_EQ(0, px[1]);
  EXPECT_EQ(255, px[3]);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glDeleteFramebuffersEXT(1, &fbo);
  glDeleteTextures(1, &tex);

  ASSERT_TRUE(wglDeleteContext(rc));
  EXPECT_EQ(nullptr, wglGetCurrentContext());
}

TEST_F(WglTest, ContextIsCurrentOnOneThreadAtATime) {
  SetFormat();
  HGLRC rc = wglCreateContext(dc_);
  ASSERT_NE(nullptr, rc);
  ASSERT_TRUE(wglMakeCurrent(dc_, rc));
  BOOL elsewhere = TRUE;
  DWORD error = 0;
  std::thread([&] {
    elsewhere = wglMakeCurrent(dc_, rc);
    error = GetLastError();
  }).join();
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(static_cast<DWORD>(ERROR_BUSY), error);
  ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
  std::string vendor;
  std::thread([&] {
    elsewhere = wglMakeCurrent(dc_, rc);
    vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    wglMakeCurrent(nullptr, nullptr);
  }).join();
  EXPECT_TRUE(elsewhere);
  EXPECT_NE(std::string::npos, vendor.find("Mesa"));
  EXPECT_TRUE(wglDeleteContext(rc));
  EXPECT_FALSE(wglDeleteContext(rc));

  // A thread other than the one that opened the display makes and uses a context of its own.
  std::string version;
  std::thread([&] {
    HGLRC own = wglCreateContext(dc_);
    ASSERT_NE(nullptr, own);
    ASSERT_TRUE(wglMakeCurrent(dc_, own));
    version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    EXPECT_TRUE(wglDeleteContext(own));
  }).join();
  EXPECT_NE(std::string::npos, version.find("Compatibility Profile")) << version;
}

// The display lives while a context does: the software rasteriser's threads end with the last
// context (none is left running into the process exit), and a later context opens it again.
TEST_F(WglTest, TheDriversThreadsEndWithTheLastContext) {
  SetFormat();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    HGLRC first = wglCreateContext(dc_);
    HGLRC second = wglCreateContext(dc_);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    ASSERT_TRUE(wglMakeCurrent(dc_, first));
    EXPECT_NE(nullptr, glGetString(GL_VERSION)) << "the context works";
    EXPECT_TRUE(RasteriserRuns()) << "the rasteriser runs while a context exists";
    EXPECT_TRUE(wglDeleteContext(first)) << "current here: released first";
    EXPECT_GT(RasteriserThreads(), 0u) << "one context is left";
    std::thread([&] { EXPECT_TRUE(wglDeleteContext(second)); }).join();
    EXPECT_EQ(0u, RasteriserThreads()) << "the last context ends them";
    EXPECT_EQ(nullptr, wglGetCurrentContext());
  }
}

TEST_F(WglTest, SwapIntervalIsStoredThroughTheExtensionEntry) {
  SetFormat();
  auto setInterval = reinterpret_cast<BOOL (*)(INT)>(wglGetProcAddress("wglSwapIntervalEXT"));
  auto getInterval = reinterpret_cast<INT (*)()>(wglGetProcAddress("wglGetSwapIntervalEXT"));
  ASSERT_NE(nullptr, setInterval);
  ASSERT_NE(nullptr, getInterval);
  EXPECT_EQ(nullptr, wglGetProcAddress("wglNoSuchEntry"));
  EXPECT_NE(nullptr, wglGetProcAddress("glGenFramebuffersEXT"));
  EXPECT_FALSE(setInterval(1));  // no context current
  HGLRC rc = wglCreateContext(dc_);
  ASSERT_TRUE(wglMakeCurrent(dc_, rc));
  EXPECT_EQ(0, getInterval());
  EXPECT_TRUE(setInterval(2));
  EXPECT_EQ(2, getInterval());
  EXPECT_FALSE(setInterval(-1));
  EXPECT_EQ(2, getInterval());
  wglDeleteContext(rc);
}

TEST_F(WglTest, NoContextWithoutAFormatOrWhenTheHooksRefuse) {
  EXPECT_EQ(nullptr, wglCreateContext(dc_));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PIXEL_FORMAT), GetLastError());
  PIXELFORMATDESCRIPTOR pfd = OpenGlFormat();
  pfd.dwFlags = PFD_DRAW_TO_WINDOW;
  EXPECT_EQ(0, ChoosePixelFormat(dc_, &pfd));
  EXPECT_EQ(0, ChoosePixelFormat(dc_, nullptr));

  pfd = OpenGlFormat();
  CorvaneTestWglFail(eCorvaneWglFail_SetPixelFormat);
  EXPECT_FALSE(SetPixelFormat(dc_, 1, &pfd));
  EXPECT_EQ(0, GetPixelFormat(dc_));
  CorvaneTestWglFail(eCorvaneWglFail_None);
  ASSERT_TRUE(SetPixelFormat(dc_, 1, &pfd));
  CorvaneTestWglFail(eCorvaneWglFail_CreateContext);
  EXPECT_EQ(nullptr, wglCreateContext(dc_));
  CorvaneTestWglFail(eCorvaneWglFail_None);
  HGLRC rc = wglCreateContext(dc_);
  EXPECT_NE(nullptr, rc);
  EXPECT_TRUE(wglDeleteContext(rc));
}

}  // namespace
