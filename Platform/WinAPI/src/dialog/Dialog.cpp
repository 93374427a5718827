// Dialogs from templates held by modules: the dialog window calls the caller's dialog procedure,
// modal runs have their own message loop, and the dialog item calls reach controls by id.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dialog/DialogCore.h"
#include "dialog/OpenDialogs.h"

namespace corvane::win {

namespace {

// Turns dialog templates held by module and number into windows whose messages reach the caller's
// dialog procedure before the default handling. Modal and modeless creation share MakeDialog; the
// modal call then pumps messages until EndDialog marks the dialog's state as ended or the window
// is gone. That state sits in one map keyed by window, is entered before the controls are made and
// is erased at WM_NCDESTROY. The item calls find their control through GetDlgItem and then work on
// it by message or window text.
struct DialogResources {
  std::mutex lock;
  std::map<std::pair<HINSTANCE, WORD>, const DialogTemplate*> byModule;
};

DialogResources& Resources() {
  static auto* resources = new DialogResources;  // never destroyed
  return *resources;
}

// An exact module and id match wins. Only a null module falls back to the first entry with that
// id, in map order; a module that lacks the id gets null even if another one holds it.
const DialogTemplate* FindTemplate(HINSTANCE module, LPCWSTR name) {
  if (!IS_INTRESOURCE(name)) return nullptr;  // resources are held by number
  const WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
  DialogResources& r = Resources();
  std::lock_guard lock(r.lock);
  if (auto it = r.byModule.find({module, id}); it != r.byModule.end()) return it->second;
  if (module) return nullptr;
  for (const auto& [key, dialog] : r.byModule)
    if (key.second == id) return dialog;
  return nullptr;
}

struct DialogState {
  DLGPROC proc = nullptr;
  INT_PTR result = 0;
  bool ended = false;
};

std::mutex dialogsLock;
std::unordered_map<HWND, DialogState>& Dialogs() {
  static auto* dialogs = new std::unordered_map<HWND, DialogState>;  // never destroyed
  return *dialogs;
}

// The lock covers the lookup alone. An unordered_map keeps its elements in place when others are
// added, so the pointer holds until WM_NCDESTROY erases the entry; look it up again after running
// a handler that may destroy the dialog.
DialogState* FindDialog(HWND hwnd) {
  std::lock_guard lock(dialogsLock);
  auto it = Dialogs().find(hwnd);
  return it == Dialogs().end() ? nullptr : &it->second;
}

// The window procedure of every dialog: the dialog procedure first, then the default handling.
LRESULT CALLBACK DialogWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == UiFocusMessage()) return reinterpret_cast<LRESULT>(GetFocus());
  // MakeDialog enters the procedure once CreateWindowExW has returned, so messages sent during
  // creation find no state and get the default handling.
  DialogState* state = FindDialog(hwnd);
  if (state && state->proc) {
    const INT_PTR handled = state->proc(hwnd, message, wParam, lParam);
    // Even a handled WM_NCDESTROY must go on to DefDlgProcW, which erases the state; stopping here
    // would leave an entry for a dead window.
    if (message == WM_NCDESTROY) return DefDlgProcW(hwnd, message, wParam, lParam);  // the state goes last
    // These messages return the procedure's own result (a brush, a focus choice).
    if (message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORDLG || message == WM_INITDIALOG) return handled;
    if (handled) return TRUE;
  }
  return DefDlgProcW(hwnd, message, wParam, lParam);
}

ATOM DialogClass() {
  static const ATOM atom = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DialogWindowProc;
    wc.lpszClassName = u"#32770";
    return RegisterClassW(&wc);
  }();
  return atom;
}

// Dialog units use a fixed base of 6 by 13 pixels. Multiplying first keeps the fraction until the
// division cuts it: 14 units are 21 pixels across and 182 / 8 = 22 down.
LONG ToPixelsX(LONG units) { return units * 6 / 4; }
LONG ToPixelsY(LONG units) { return units * 13 / 8; }

HWND MakeControl(HWND dialog, const RECT& frame, const DialogItemTemplate& item, HINSTANCE module) {
  // The template's hidden flag decides visibility both ways, whatever WS_VISIBLE says in the
  // item's style.
  DWORD style = item.style | WS_CHILD;
  if (!item.hidden) style |= WS_VISIBLE;
  else style &= ~WS_VISIBLE;
  return CreateWindowExW(0, item.className, item.text ? item.text : u"", style, frame.left + ToPixelsX(item.x),
                         frame.top + ToPixelsY(item.y), ToPixelsX(item.cx), ToPixelsY(item.cy), dialog,
                         reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(item.id)), module, nullptr);
}

// Makes the dialog window and its controls, then sends WM_INITDIALOG; focus goes to the first
// control that takes it when the procedure asks for the default focus. Null on failure.
HWND MakeDialog(HINSTANCE module, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM parameter) {
  const DialogTemplate* t = FindTemplate(module, name);
  if (!t || !DialogClass()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  EnsureControlClasses();
  // Edges are converted, not sizes, so rounding depends on position: x = 1 and cx = 1 give edges 1
  // and 3, a width of 2.
  const RECT frame{ToPixelsX(t->x), ToPixelsY(t->y), ToPixelsX(t->x + t->cx), ToPixelsY(t->y + t->cy)};
  const HWND dialog = CreateWindowExW(0, MAKEINTATOM(DialogClass()), t->caption ? t->caption : u"",
                                      t->style & ~WS_VISIBLE, frame.left, frame.top, frame.right - frame.left,
                                      frame.bottom - frame.top, parent, nullptr, module, nullptr);
  if (!dialog) return nullptr;
  {
    std::lock_guard lock(dialogsLock);
    // Set before the controls are made, so the procedure can already get messages they cause,
    // ahead of WM_INITDIALOG.
    Dialogs()[dialog].proc = proc;
  }
  for (UINT i = 0; i < t->itemCount; ++i) {
    if (!MakeControl(dialog, frame, t->items[i], module)) {
      DestroyWindow(dialog);
      return nullptr;
    }
  }
  AddOpenDialog(dialog, static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)));
  const HWND first = [&] {
    for (UINT i = 0; i < t->itemCount; ++i) {
      const HWND c = GetDlgItem(dialog, t->items[i].id);
      if ((t->items[i].style & WS_TABSTOP) && IsWindowEnabled(c) && IsWindowVisible(c)) return c;
    }
    return static_cast<HWND>(nullptr);
  }();
  // DialogWindowProc hands back the procedure's own answer here. Zero means it chose the focus
  // itself, so SetFocus must not override it.
  if (SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), parameter) && first) SetFocus(first);
  return dialog;
}

BOOL FindChildById(HWND child, LPARAM found) {
  auto* search = reinterpret_cast<std::pair<INT, HWND>*>(found);
  if (GetDlgCtrlID(child) != search->first) return TRUE;
  search->second = child;
  return FALSE;
}

}  // namespace

}  // namespace corvane::win

using namespace corvane::win;

extern "C" {

// Holds the pointer without copying the template, which must therefore outlive its use. A second
// template under the same module and id is refused and the first stays.
BOOL CorvaneAddDialogResource(HINSTANCE module, WORD id, const DialogTemplate* dialog) {
  if (!dialog) return FALSE;
  DialogResources& r = Resources();
  std::lock_guard lock(r.lock);
  return r.byModule.emplace(std::make_pair(module, id), dialog).second ? TRUE : FALSE;
}

BOOL CorvaneDialogResourceSize(HINSTANCE module, LPCWSTR name, SIZE* size) {
  const DialogTemplate* t = FindTemplate(module, name);
  if (!t || !size) return FALSE;
  *size = SIZE{ToPixelsX(t->cx), ToPixelsY(t->cy)};
  return TRUE;
}

INT_PTR DialogBoxParamW(HINSTANCE module, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM parameter) {
  const HWND dialog = MakeDialog(module, name, parent, proc, parameter);
  if (!dialog) return -1;
  // An owner that was already disabled, for instance by another modal dialog, is neither disabled
  // here nor enabled at the end.
  const bool ownerWasEnabled = parent && IsWindowEnabled(parent);
  if (ownerWasEnabled) EnableWindow(parent, FALSE);
  // The state is looked up on every turn: a handler may destroy its own dialog.
  const auto ended = [dialog](INT_PTR* result) {
    const DialogState* state = FindDialog(dialog);
    // No state means the window was destroyed without EndDialog, which counts as IDCANCEL.
    if (state && !state->ended) return false;
    *result = state ? state->result : IDCANCEL;
    return true;
  };
  INT_PTR result = IDCANCEL;
  // EndDialog may already have been called in WM_INITDIALOG; then the dialog is never shown and
  // the loop does not start.
  if (!ended(&result)) ShowWindow(dialog, SW_SHOW);
  MSG msg;
  bool quit = false;
  int exitCode = 0;
  while (!ended(&result)) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // Zero is WM_QUIT, a negative value a failure. Both leave with IDCANCEL, but only WM_QUIT is
      // posted again.
      quit = got == 0;
      exitCode = static_cast<int>(msg.wParam);
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The owner is enabled before the dialog goes, because a disabled window cannot take over the
  // activation.
  if (ownerWasEnabled) EnableWindow(parent, TRUE);
  DestroyWindow(dialog);
  if (quit) PostQuitMessage(exitCode);  // the loop outside ends as well
  return result;
}

HWND CreateDialogParamW(HINSTANCE module, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM parameter) {
  const DialogTemplate* t = FindTemplate(module, name);
  const HWND dialog = MakeDialog(module, name, parent, proc, parameter);
  if (dialog && t && (t->style & WS_VISIBLE)) ShowWindow(dialog, SW_SHOW);
  return dialog;
}

// Records the result and hides the window without destroying it: DialogBoxParamW does that after
// its loop. A modeless dialog is left hidden for its creator to destroy.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  DialogState* state = FindDialog(dialog);
  if (!state) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  state->result = result;
  state->ended = true;
  ShowWindow(dialog, SW_HIDE);
  PostMessageW(dialog, WM_NULL, 0, 0);  // wakes the modal loop
  return TRUE;
}

LRESULT DefDlgProcW(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Closing takes the same path as a Cancel button, so the procedure decides; if it ignores the
    // command, the dialog stays open.
    case WM_CLOSE: SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); return 0;
    case WM_NCDESTROY: {
      RemoveOpenDialog(dialog);
      // Goes to the thread because the window is on its way out. The loop runs on this same
      // thread, so it looks again only after the state below is erased.
      PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);  // wakes a modal loop waiting for it
      std::lock_guard lock(dialogsLock);
      Dialogs().erase(dialog);
      break;
    }
    default: break;
  }
  return DefWindowProcW(dialog, message, wParam, lParam);
}

HWND GetDlgItem(HWND dialog, INT id) {
  std::pair<INT, HWND> search{id, nullptr};
  EnumChildWindows(dialog, &FindChildById, reinterpret_cast<LPARAM>(&search));
  if (!search.second) SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return search.second;
}

BOOL SetDlgItemTextW(HWND dialog, INT id, LPCWSTR text) {
  const HWND item = GetDlgItem(dialog, id);
  return item ? SetWindowTextW(item, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, INT id, LPWSTR buffer, INT capacity) {
  const HWND item = GetDlgItem(dialog, id);
  if (!item) {
    if (buffer && capacity > 0) buffer[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(item, buffer, capacity));
}

BOOL SetDlgItemInt(HWND dialog, INT id, UINT value, BOOL isSigned) {
  const std::u16string text = DecimalText(isSigned ? static_cast<LONGLONG>(static_cast<INT>(value)) : static_cast<LONGLONG>(value));
  return SetDlgItemTextW(dialog, id, text.c_str());
}

// Accepts spaces, a sign if isSigned, digits and spaces, and nothing else. Zero is also the
// failure value, so only translated tells them apart: signed " -12 " gives 0xFFFFFFF4, "12a" gives
// 0 with FALSE.
UINT GetDlgItemInt(HWND dialog, INT id, BOOL* translated, BOOL isSigned) {
  if (translated) *translated = FALSE;
  WCHAR buffer[64];
  const HWND item = GetDlgItem(dialog, id);
  if (!item || GetWindowTextLengthW(item) >= 63) return 0;
  GetWindowTextW(item, buffer, 64);
  const std::u16string_view text(buffer);
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  if (isSigned && i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  const size_t digits = i;
  unsigned long long value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + static_cast<unsigned>(text[i] - u'0');
    // Tested at each digit, so the 64-bit value cannot overflow however many digits follow.
    if (value > 0xFFFFFFFFull) return 0;
  }
  if (i == digits) return 0;
  while (i < text.size() && text[i] == u' ') ++i;
  if (i != text.size()) return 0;
  if (isSigned && value > (negative ? 0x80000000ull : 0x7FFFFFFFull)) return 0;
  if (translated) *translated = TRUE;
  // Negating as unsigned avoids signed overflow at the lowest value: 0x80000000 maps to itself,
  // which is -2147483648.
  return negative ? 0u - static_cast<UINT>(value) : static_cast<UINT>(value);
}

LRESULT SendDlgItemMessageW(HWND dialog, INT id, UINT message, WPARAM wParam, LPARAM lParam) {
  const HWND item = GetDlgItem(dialog, id);
  return item ? SendMessageW(item, message, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, INT id, UINT check) {
  const HWND item = GetDlgItem(dialog, id);
  if (!item) return FALSE;
  SendMessageW(item, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, INT id) {
  const HWND item = GetDlgItem(dialog, id);
  return item ? static_cast<UINT>(SendMessageW(item, BM_GETCHECK, 0, 0)) : 0;
}

// Both ends of the range are included and missing ids are skipped. A checked id outside the range
// clears every button in it.
BOOL CheckRadioButton(HWND dialog, INT first, INT last, INT checked) {
  for (INT id = first; id <= last; ++id)
    if (const HWND item = GetDlgItem(dialog, id))
      SendMessageW(item, BM_SETCHECK, id == checked ? BST_CHECKED : BST_UNCHECKED, 0);
  return TRUE;
}

BOOL MapDialogRect(HWND, LPRECT rect) {
  if (!rect) return FALSE;
  *rect = RECT{ToPixelsX(rect->left), ToPixelsY(rect->top), ToPixelsX(rect->right), ToPixelsY(rect->bottom)};
  return TRUE;
}

}  // extern "C"
