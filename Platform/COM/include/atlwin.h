// Window and dialog class objects in the manner of ATL's CWindowImpl and CDialogImpl, with the message
// map macros that write their ProcessWindowMessage. CWindowImpl: Create makes a window of a class
// registered once per derived class, whose messages go to T::ProcessWindowMessage (unhandled ones to
// DefWindowProcW). The object is reached from the window through GWLP_USERDATA, set at WM_NCCREATE.
#pragma once
#include <string>
#include <typeinfo>

#include "commctrl.h"
#include "windows.h"

// Window styles of a class of windows: Create takes them when given none of its own.
template <DWORD t_dwStyle = 0, DWORD t_dwExStyle = 0>
class CWinTraits {
 public:
  static DWORD GetWndStyle(DWORD dwStyle) { return dwStyle ? dwStyle : t_dwStyle; }
  static DWORD GetWndExStyle(DWORD dwExStyle) { return dwExStyle ? dwExStyle : t_dwExStyle; }
};
using CFrameWinTraits =
    CWinTraits<WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_APPWINDOW | WS_EX_WINDOWEDGE>;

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

// A dialog object: T::IDD names its dialog resource. DoModal runs it modally (its result is the value
// given to EndDialog), Create makes it modeless. Its messages go to T::ProcessWindowMessage from
// WM_INITDIALOG on (whose lParam is the init parameter); the object is reached from the dialog
// through GWLP_USERDATA.
template <class T>
class CDialogImpl {
 public:
  HWND m_hWnd = nullptr;

  CDialogImpl() = default;
  virtual ~CDialogImpl() = default;
  CDialogImpl(const CDialogImpl&) = delete;
  CDialogImpl& operator=(const CDialogImpl&) = delete;

  virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                    DWORD dwMsgMapID) = 0;

  INT_PTR DoModal(HWND parent = ::GetActiveWindow(), LPARAM init = 0) {
    m_init = init;
    return ::DialogBoxParamW(nullptr, MAKEINTRESOURCEW(T::IDD), parent, &CDialogImpl::DialogProc,
                             reinterpret_cast<LPARAM>(this));
  }
  HWND Create(HWND parent, LPARAM init = 0) {
    m_init = init;
    return ::CreateDialogParamW(nullptr, MAKEINTRESOURCEW(T::IDD), parent, &CDialogImpl::DialogProc,
                                reinterpret_cast<LPARAM>(this));
  }
  BOOL EndDialog(INT_PTR result) { return ::EndDialog(m_hWnd, result); }
  BOOL DestroyWindow() { return ::DestroyWindow(m_hWnd); }
  BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
  HWND GetDlgItem(INT id) const { return ::GetDlgItem(m_hWnd, id); }
  BOOL SetWindowText(LPCWSTR text) { return ::SetWindowTextW(m_hWnd, text); }
  BOOL SetDlgItemText(INT id, LPCWSTR text) { return ::SetDlgItemTextW(m_hWnd, id, text); }
  UINT GetDlgItemText(INT id, LPWSTR text, INT capacity) const { return ::GetDlgItemTextW(m_hWnd, id, text, capacity); }
  BOOL SetDlgItemInt(INT id, UINT value, BOOL isSigned = TRUE) { return ::SetDlgItemInt(m_hWnd, id, value, isSigned); }
  UINT GetDlgItemInt(INT id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const {
    return ::GetDlgItemInt(m_hWnd, id, translated, isSigned);
  }
  BOOL CheckDlgButton(INT id, UINT check) { return ::CheckDlgButton(m_hWnd, id, check); }
  UINT IsDlgButtonChecked(INT id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
  BOOL CheckRadioButton(INT first, INT last, INT checked) { return ::CheckRadioButton(m_hWnd, first, last, checked); }
  LRESULT SendDlgItemMessage(INT id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendDlgItemMessageW(m_hWnd, id, message, wParam, lParam);
  }

 private:
  LPARAM m_init = 0;

  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CDialogImpl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_INITDIALOG) {
      self = reinterpret_cast<CDialogImpl*>(lParam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, lParam);
      self->m_hWnd = hwnd;
      lParam = self->m_init;
    }
    if (!self) return FALSE;
    LRESULT result = 0;
    const BOOL handled = self->ProcessWindowMessage(hwnd, message, wParam, lParam, result, 0);
    if (message == WM_NCDESTROY) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      self->m_hWnd = nullptr;
    }
    // These messages answer with the handler's result (the focus choice, a brush); the others
    // only say whether they were handled.
    if (message == WM_INITDIALOG) return handled ? static_cast<INT_PTR>(result) : TRUE;
    if (message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORDLG) return handled ? static_cast<INT_PTR>(result) : 0;
    return handled;
  }
};

// Message maps: BEGIN_MSG_MAP(Class) ... END_MSG_MAP() writes ProcessWindowMessage; a handler sets
// bHandled to FALSE to let the message go on to the next entry and the default handling.
#define BEGIN_MSG_MAP(theClass)                                                                        \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,      \
                            DWORD dwMsgMapID = 0) override {                                           \
    BOOL bHandled = TRUE;                                                                              \
    (void)hWnd;                                                                                        \
    (void)bHandled;                                                                                    \
    if (dwMsgMapID != 0) return FALSE;

#define MESSAGE_HANDLER(msg, func)                   \
  if (uMsg == (msg)) {                               \
    bHandled = TRUE;                                 \
    lResult = func(uMsg, wParam, lParam, bHandled);  \
    if (bHandled) return TRUE;                       \
  }

#define COMMAND_HANDLER(id, code, func)                                                                   \
  if (uMsg == WM_COMMAND && LOWORD(wParam) == (id) && HIWORD(wParam) == (code)) {                         \
    bHandled = TRUE;                                                                                      \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);             \
    if (bHandled) return TRUE;                                                                            \
  }

#define COMMAND_ID_HANDLER(id, func)                                                          \
  if (uMsg == WM_COMMAND && LOWORD(wParam) == (id)) {                                         \
    bHandled = TRUE;                                                                          \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled); \
    if (bHandled) return TRUE;                                                                \
  }

#define COMMAND_CODE_HANDLER(code, func)                                                      \
  if (uMsg == WM_COMMAND && HIWORD(wParam) == (code)) {                                       \
    bHandled = TRUE;                                                                          \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled); \
    if (bHandled) return TRUE;                                                                \
  }

#define NOTIFY_HANDLER(id, code, func)                                                                     \
  if (uMsg == WM_NOTIFY && reinterpret_cast<LPNMHDR>(lParam)->idFrom == static_cast<UINT_PTR>(id) &&       \
      reinterpret_cast<LPNMHDR>(lParam)->code == static_cast<UINT>(code)) {                                \
    bHandled = TRUE;                                                                                       \
    lResult = func(static_cast<INT>(wParam), reinterpret_cast<LPNMHDR>(lParam), bHandled);                 \
    if (bHandled) return TRUE;                                                                             \
  }

#define END_MSG_MAP() \
  return FALSE;       \
  }
