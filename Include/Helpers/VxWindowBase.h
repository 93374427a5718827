// A window that lives on a thread of its own: VxWindowBase<T> creates it there (T handles its
// messages through ProcessWindowMessage), pumps its messages until it is closed, and destroys it on
// that thread. The window is never shown; the GL host window uses its DC as the surface its pixel
// format is recorded on.
#pragma once
#include <string>

#include "Base/VxLog.h"
#include "Base/VxThreads.h"
#include "atlwin.h"
#include "com/activation.h"

namespace VxWindowBaseDetail {
inline constexpr char kSource[] = "Include\\Helpers\\VxWindowBase";
inline constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;  // 0x06CF0000
inline constexpr DWORD kExStyle = WS_EX_APPWINDOW | WS_EX_WINDOWEDGE;                    // 0x00040100
inline constexpr char16_t kDefaultTitle[] = u"Tessaly Window";
}  // namespace VxWindowBaseDetail

template <class T>
class VxWindowBase : public CWindowImpl<T> {
 public:
  VxWindowBase() { m_shClose = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~VxWindowBase() override {
    StopWindowThread();
    if (m_shClose) CloseHandle(m_shClose);
  }

  // Starts the window thread and waits for its window: 0 with a window, else E_UNEXPECTED.
  HRESULT CreateVxWindow() {
    using namespace VxWindowBaseDetail;
    if (!this->m_hWnd) {
      m_strName.clear();
      // A thread still ending its window is told to go (through the close event) and waited for.
      if (m_thread.ThreadState() != eVxTS_None) {
        SetEvent(m_shClose);
        m_thread.StopThread(INFINITE, false);
      }
      ResetEvent(m_shClose);
      VX_TRACE_AT(kSource, eVxLL_Info, "VxWindowBase::CreateVxWindow", u"VxWindowBase::CreateVxWindow() hWnd=%08X, Thread:%04d\n",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(this->m_hWnd)), static_cast<int>(m_thread.ThreadId()));
      if (SUCCEEDED(m_thread.StartThread(this))) WaitForSingleObject(m_thread.WakeEvent(), INFINITE);
    }
    VX_ASSERT_AT(kSource, this->m_hWnd);
    return this->m_hWnd ? S_OK : E_UNEXPECTED;
  }

  // Posts WM_CLOSE to the window; without one, a thread that still runs is told to end.
  void CloseWindow() {
    if (this->m_hWnd)
      this->PostMessage(WM_CLOSE);
    else if (m_thread.IsRunning())
      SetEvent(m_shClose);
  }

  // The window thread.
  HRESULT RunThread() {
    using namespace VxWindowBaseDetail;
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    VX_ASSERT_OK_AT(kSource, com);
    const RECT rect{0, 0, 64, 64};
    this->Create(nullptr, rect, m_strName.empty() ? kDefaultTitle : m_strName.c_str(), kStyle, kExStyle);
    SetEvent(m_thread.WakeEvent());
    VX_ASSERT_AT(kSource, this->m_hWnd);
    if (!this->m_hWnd) {
      if (SUCCEEDED(com)) CoUninitialize();
      return E_UNEXPECTED;
    }
    PumpUntilClosed();
    ::DestroyWindow(this->m_hWnd);
    VX_ASSERT_TEXT_AT(kSource, !::IsWindow(this->m_hWnd), "!::IsWindow( m_hWnd )");
    this->m_hWnd = nullptr;
    if (SUCCEEDED(com)) CoUninitialize();
    return S_OK;
  }

  // Ends the window thread: a window still open leaves its loop through the close event and is
  // destroyed on its thread; the thread gets 10 s. The derived class calls it from its destructor,
  // while the window's messages can still reach it.
  void StopWindowThread() {
    if (m_shClose) SetEvent(m_shClose);
    m_thread.StopThread(10000, false);
  }

  HANDLE CloseEvent() const { return m_shClose; }
  DWORD WindowThreadId() const { return m_thread.ThreadId(); }
  bool WindowThreadRunning() { return m_thread.ThreadState() != eVxTS_None; }

 private:
  // One message at a time until the close event or WM_CLOSE / WM_DESTROY.
  void PumpUntilClosed() {
    using namespace VxWindowBaseDetail;
    while (m_thread.IsRunning()) {
      const DWORD woken = MsgWaitForMultipleObjects(1, &m_shClose, FALSE, INFINITE, QS_ALLINPUT);
      if (woken == WAIT_OBJECT_0) {
        VX_TRACE_AT(kSource, eVxLL_Info, "VxWindowBase::RunThread", u"VxWindowBase::RunThread()- m_shClose was set\n");
        return;
      }
      MSG msg{};
      if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) || GetMessageW(&msg, nullptr, 0, 0) <= 0) continue;
      VX_TRACE_AT(kSource, eVxLL_Trace, "VxWindowBase::RunThread", u"VxWindowBase::RunThread()- MSG START:%08X\n",
                  msg.message);
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      if (msg.message == WM_CLOSE || msg.message == WM_DESTROY) {
        VX_TRACE_AT(kSource, eVxLL_Info, "VxWindowBase::RunThread",
                    u"VxWindowBase::RunThread()- MSG DONE:%08X (WM_CLOSE) - BREAK\n", msg.message);
        return;
      }
      VX_TRACE_AT(kSource, eVxLL_Trace, "VxWindowBase::RunThread", u"VxWindowBase::RunThread()- MSG DONE:%08X\n",
                  msg.message);
    }
  }

  CSimpleThreadBase<VxWindowBase<T>> m_thread;
  HANDLE m_shClose = nullptr;
  std::u16string m_strName;  // cleared at every creation: the title is the default
};
