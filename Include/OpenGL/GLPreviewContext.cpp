// The GL host window and its drawing context.
#include "OpenGL/GLPreviewContext.h"

namespace {
constexpr char kSource[] = "Include\\OpenGL\\OGLBaseM";
}

GLPreviewContext::GLPreviewContext() { m_glContext.ResetVendorFlag(); }

// Stopping the thread here, before the members are destroyed, keeps window messages from reaching
// a half-destroyed object.
GLPreviewContext::~GLPreviewContext() { StopWindowThread(); }

HRESULT GLPreviewContext::CreateDrawContext() {
  if (m_glContext.IsInit()) return S_FALSE;
  // Blocks until the window thread has tried to create its window; the handle checked next tells
  // the outcome.
  CreateVxWindow();
  if (!VX_CHECK_TEXT_AT(kSource, m_hWnd, "m_hWnd")) return E_UNEXPECTED;
  m_hWindowDC = ::GetDC(m_hWnd);
  RECT rect{};
  GetWindowRect(m_hWnd, &rect);
  return m_glContext.Init(m_hWindowDC, rect.right - rect.left, rect.bottom - rect.top);
}

// The GL objects go first, while the window whose DC they were made on still exists; CloseWindow
// merely posts the request.
void GLPreviewContext::CloseDrawContext() {
  m_glBuffer.Close();
  m_glContext.CloseContext();
  CloseWindow();
}

LRESULT GLPreviewContext::OnCreate() { return GLContext::Init(m_hWnd); }

BOOL GLPreviewContext::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                            DWORD dwMsgMapID) {
  if (dwMsgMapID != 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, "GLPreviewContext::ProcessWindowMessage", u"Invalid message map ID (%i)\n",
                static_cast<int>(dwMsgMapID));
    VX_ASSERT_TEXT_AT(kSource, false, "FALSE");
    return FALSE;
  }
  switch (uMsg) {
    case WM_CREATE:
      // The result answers WM_CREATE, where -1 makes window creation fail.
      lResult = OnCreate();
      return TRUE;
    case WM_SIZE:
      m_nClientWidth = LOWORD(lParam);
      m_nClientHeight = HIWORD(lParam);
      return FALSE;  // default processing goes on
    // Handled here so that default processing does not destroy the window; RunThread does that
    // after leaving its loop.
    case WM_CLOSE:
      ::ShowWindow(hWnd, SW_HIDE);
      lResult = 0;
      return TRUE;
    case WM_ERASEBKGND:
      // Nonzero reports the background as erased, so nothing is painted.
      lResult = 1;
      return TRUE;
    default:
      return FALSE;  // WM_DESTROY and the rest: default processing
  }
}
