// The composer's drawing context: a hidden 64 x 64 window on a thread of its own, whose DC carries
// the pixel format, and the GL context made on that DC and used on the draw thread.
#pragma once
#include "Helpers/VxWindowBase.h"
#include "OpenGL/OGLBaseM.h"

class GLPreviewContext : public VxWindowBase<GLPreviewContext> {
 public:
  GLPreviewContext();
  ~GLPreviewContext() override;

  // 1 when the context exists; E_UNEXPECTED without a window (its pixel format failed); else the
  // result of GLContextBase::Init on the window's DC.
  HRESULT CreateDrawContext();
  // Closes the frame buffer and the context, then the window.
  void CloseDrawContext();

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID) override;

  GLContextBase& Context() { return m_glContext; }
  GLFBuffer& FrameBuffer() { return m_glBuffer; }
  int ClientWidth() const { return m_nClientWidth; }
  int ClientHeight() const { return m_nClientHeight; }

 private:
  LRESULT OnCreate();

  GLContextBase m_glContext;
  GLFBuffer m_glBuffer{eGLFBufferForm::WithDepth};
  int m_nClientWidth = 0;   // written by WM_SIZE on the window thread
  int m_nClientHeight = 0;
  HDC m_hWindowDC = nullptr;  // the window's DC, kept for the window's life
};
