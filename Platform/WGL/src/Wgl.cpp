// WGL on one headless EGL display per process (Mesa's surfaceless platform). The display is opened
// by the first context and terminated when the last one is deleted: a display left open keeps the
// driver's worker threads running into the process exit, where they wake among the libraries'
// torn-down statics (and under the leak checker's stop-the-world) and crash. The driver stays
// mapped after a termination, so the next display reuses it and its own leftover allocations stay
// attributed to it.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "wgl.h"
#include "wgltesthooks.h"
#include "win/kernel.h"

namespace {

constexpr INT kTheFormat = 1;
constexpr DWORD kNoSystemResources = 1450;  // ERROR_NO_SYSTEM_RESOURCES

struct Display {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLConfig config = nullptr;
  bool ok = false;
};

// Marks every loaded DRI driver as never unloaded (eglTerminate would otherwise close it, and with
// it the compiler library it loaded, whose statics do not survive a reload).
void PinDriver() {
  static std::once_flag once;
  std::call_once(once, [] {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
          if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
            dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);  // only sets the flag
          return 0;
        },
        nullptr);
  });
}

// Opens and initialises the display; false when there is none with a pbuffer OpenGL config.
bool DisplayOpen(Display& d) {
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) return false;
  d.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (d.display == EGL_NO_DISPLAY || !eglInitialize(d.display, nullptr, nullptr)) return false;
  PinDriver();
  // Surfaceless configs are pbuffer configs (the default asks for window ones, which there are none of).
  const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                               EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
  EGLint count = 0;
  if (!eglChooseConfig(d.display, attributes, &d.config, 1, &count) || count < 1) return false;
  return eglBindAPI(EGL_OPENGL_API) == EGL_TRUE;
}

struct Context {
  EGLContext egl = EGL_NO_CONTEXT;
  HDC dc = nullptr;            // the DC it was made current with last
  DWORD thread = 0;            // the thread it is current on, 0 for none
  INT swapInterval = 0;
};

struct ContextTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<Context>> contexts;
  uintptr_t next = 0x20010;  // handle values count up and are never reused
  Display display;           // open while a context exists
};

ContextTable& Contexts() {
  static ContextTable* table = new ContextTable;  // never destroyed
  return *table;
}

std::shared_ptr<Context> FindLocked(ContextTable& t, HGLRC rc) {
  auto it = t.contexts.find(reinterpret_cast<uintptr_t>(rc));
  return it == t.contexts.end() ? nullptr : it->second;
}

thread_local HGLRC t_current = nullptr;
thread_local HDC t_currentDc = nullptr;

std::atomic<INT> g_failure{eCorvaneWglFail_None};

// The open display, opened when there is none.
const Display& DisplayLocked(ContextTable& t) {
  if (!t.display.ok) {
    if (t.display.display != EGL_NO_DISPLAY) eglTerminate(t.display.display);
    t.display = Display{};
    t.display.ok = DisplayOpen(t.display);
  }
  return t.display;
}

// Terminates the display once no context is left; the driver's threads end with it.
void DisplayCloseIfUnusedLocked(ContextTable& t) {
  if (!t.contexts.empty() || t.display.display == EGL_NO_DISPLAY) return;
  eglTerminate(t.display.display);
  t.display = Display{};
}

// Clears the current context of the calling thread (its record and EGL's binding, with the
// thread's EGL state).
void ReleaseCurrentLocked(ContextTable& t) {
  if (auto c = FindLocked(t, t_current)) c->thread = 0;
  if (t_current) eglReleaseThread();
  t_current = nullptr;
  t_currentDc = nullptr;
}

}  // namespace

extern "C" {

void CorvaneTestWglFail(CorvaneWglFailure failure) { g_failure.store(failure); }

INT ChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR* ppfd) {
  if (!ppfd || ppfd->nSize != sizeof(PIXELFORMATDESCRIPTOR) || !(ppfd->dwFlags & PFD_SUPPORT_OPENGL)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  if (CorvaneDcGetPixelFormat(hdc, nullptr) == 0 && GetLastError() == ERROR_DC_NOT_FOUND) return 0;
  return kTheFormat;
}

BOOL SetPixelFormat(HDC hdc, INT format, const PIXELFORMATDESCRIPTOR* ppfd) {
  if (g_failure.load() == eCorvaneWglFail_SetPixelFormat || format != kTheFormat) {
    SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return FALSE;
  }
  return CorvaneDcSetPixelFormat(hdc, format, ppfd);
}

INT GetPixelFormat(HDC hdc) { return CorvaneDcGetPixelFormat(hdc, nullptr); }

HGLRC wglCreateContext(HDC hdc) {
  if (CorvaneDcGetPixelFormat(hdc, nullptr) != kTheFormat) {
    SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return nullptr;
  }
  if (g_failure.load() == eCorvaneWglFail_CreateContext) {
    SetLastError(kNoSystemResources);
    return nullptr;
  }
  ContextTable& t = Contexts();
  std::lock_guard lock(t.lock);
  const Display& d = DisplayLocked(t);
  if (!d.ok) {
    SetLastError(kNoSystemResources);
    return nullptr;
  }
  eglBindAPI(EGL_OPENGL_API);  // the bound API is the calling thread's own
  const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                               EGL_NONE};
  EGLContext egl = eglCreateContext(d.display, d.config, EGL_NO_CONTEXT, attributes);
  if (egl == EGL_NO_CONTEXT) {
    DisplayCloseIfUnusedLocked(t);
    SetLastError(kNoSystemResources);
    return nullptr;
  }
  auto c = std::make_shared<Context>();
  c->egl = egl;
  c->dc = hdc;
  const uintptr_t value = t.next;
  t.next += 4;
  t.contexts.emplace(value, std::move(c));
  return reinterpret_cast<HGLRC>(value);
}

BOOL wglMakeCurrent(HDC hdc, HGLRC hglrc) {
  ContextTable& t = Contexts();
  std::lock_guard lock(t.lock);
  if (!hglrc) {
    ReleaseCurrentLocked(t);
    return TRUE;
  }
  auto c = FindLocked(t, hglrc);
  if (!c) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (c->thread != 0 && c->thread != GetCurrentThreadId()) {
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  if (CorvaneDcGetPixelFormat(hdc, nullptr) != kTheFormat) {
    SetLastError(ERROR_INVALID_PIXEL_FORMAT);
    return FALSE;
  }
  if (t_current != hglrc) ReleaseCurrentLocked(t);
  eglBindAPI(EGL_OPENGL_API);
  if (!eglMakeCurrent(t.display.display, EGL_NO_SURFACE, EGL_NO_SURFACE, c->egl)) {
    SetLastError(ERROR_INVALID_OPERATION);
    return FALSE;
  }
  c->thread = GetCurrentThreadId();
  c->dc = hdc;
  t_current = hglrc;
  t_currentDc = hdc;
  return TRUE;
}

BOOL wglDeleteContext(HGLRC hglrc) {
  ContextTable& t = Contexts();
  std::lock_guard lock(t.lock);
  auto c = FindLocked(t, hglrc);
  if (!c) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (c->thread != 0 && c->thread != GetCurrentThreadId()) {
    SetLastError(ERROR_BUSY);  // current on another thread: Windows refuses as well
    return FALSE;
  }
  if (t_current == hglrc) ReleaseCurrentLocked(t);
  eglDestroyContext(t.display.display, c->egl);
  t.contexts.erase(reinterpret_cast<uintptr_t>(hglrc));
  DisplayCloseIfUnusedLocked(t);
  return TRUE;
}

HGLRC wglGetCurrentContext() { return t_current; }

HDC wglGetCurrentDC() { return t_currentDc; }

BOOL wglSwapIntervalEXT(INT interval) {
  ContextTable& t = Contexts();
  std::lock_guard lock(t.lock);
  auto c = FindLocked(t, t_current);
  if (!c || interval < 0) {
    SetLastError(c ? ERROR_INVALID_DATA : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  c->swapInterval = interval;
  return TRUE;
}

INT wglGetSwapIntervalEXT() {
  ContextTable& t = Contexts();
  std::lock_guard lock(t.lock);
  auto c = FindLocked(t, t_current);
  return c ? c->swapInterval : 0;
}

PROC wglGetProcAddress(LPCSTR name) {
  if (!name) return nullptr;
  if (std::strcmp(name, "wglSwapIntervalEXT") == 0) return reinterpret_cast<PROC>(&wglSwapIntervalEXT);
  if (std::strcmp(name, "wglGetSwapIntervalEXT") == 0) return reinterpret_cast<PROC>(&wglGetSwapIntervalEXT);
  if (std::strncmp(name, "gl", 2) != 0) return nullptr;
  return reinterpret_cast<PROC>(eglGetProcAddress(name));
}

}  // extern "C"
