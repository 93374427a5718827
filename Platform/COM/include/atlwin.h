// A window class object in the manner of ATL's CWindowImpl: Create makes a window of a class
// registered once per derived class, whose messages go to T::ProcessWindowMessage (unhandled ones to
// DefWindowProcW). The object is reached from the window through GWLP_USERDATA, set at WM_NCCREATE.
#pragma once
#include <string>
#include <typeinfo>

#include "windows.h"

template <class T>
class CWindowImpl {
 public:
  HWND m_hWnd = nullptr;

  CWindowImpl() = default;
  virtual ~CWindowImpl() = default;
  CWindowImpl(const CWindowImpl&) = delete;
  CWindowImpl& operator=(const CWindowImpl&) = delete;

  // TRUE when the message was handled, with its result in lResult.
  virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                    DWORD dwMsgMapID) = 0;

  // The window on the calling thread, which then owns it; null when the class cannot be registered
  // or a creation message fails.
  HWND Create(HWND parent, const RECT& rect, LPCWSTR name, DWORD style, DWORD exStyle) {
    if (!ClassAtom()) return nullptr;
    return CreateWindowExW(exStyle, ClassName().c_str(), name, style, rect.left, rect.top, rect.right - rect.left,
                           rect.bottom - rect.top, parent, nullptr, nullptr, this);
  }
  BOOL DestroyWindow() { return ::DestroyWindow(m_hWnd); }
  BOOL ShowWindow(INT command) { return ::ShowWindow(m_hWnd, command); }
  BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
  }
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
  }

 private:
  static const std::u16string& ClassName() {
    static const std::u16string name = [] {
      std::u16string n = u"CorvaneWnd:";
      for (const char* c = typeid(T).name(); *c; ++c) n += static_cast<char16_t>(static_cast<unsigned char>(*c));
      return n;
    }();
    return name;
  }
  static ATOM ClassAtom() {
    static const ATOM atom = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &CWindowImpl::WindowProc;
      wc.lpszClassName = ClassName().c_str();
      return RegisterClassW(&wc);
    }();
    return atom;
  }
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CWindowImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
      self = static_cast<CWindowImpl*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->m_hWnd = hwnd;
    }
    if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
    LRESULT result = 0;
    const BOOL handled = self->ProcessWindowMessage(hwnd, message, wParam, lParam, result, 0);
    if (!handled) result = DefWindowProcW(hwnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      self->m_hWnd = nullptr;
    }
    return result;
  }
};
