// Shared inside the dialog layer: the controls' window classes and the user actions the test driver
// sends to a control on its dialog's thread.
#pragma once
#include <mutex>
#include <string>
#include <unordered_map>

#include "commctrl.h"

namespace corvane::win {

// Registers the standard control classes once (instance null, found by every module).
void EnsureControlClasses();
// The list view's class (ListView.cpp), registered with the others.
void RegisterListViewClass();

// Row and cell actions reach a list view: a click on a row, on its check box, a double-click on a cell.
enum class UiAction { Click, Type, Select, Spin, RowClick, RowCheck, CellDoubleClick };

struct UiRequest {
  UiAction action;
  std::u16string text;
  INT steps = 0;
  INT row = -1;
  INT column = 0;
};

// The registered message that carries a UiRequest* in lParam; the control answers TRUE when it acted.
UINT UiActionMessage();
// The registered message a dialog answers with the keyboard focus of its thread.
UINT UiFocusMessage();

// A number as decimal text with its sign, as number edits show it.
std::u16string DecimalText(LONGLONG value);

// Sends WM_COMMAND (id, code) from a control to its parent.
void NotifyParent(HWND control, UINT code);

// Each control's own state by its window, made on first use and dropped at WM_NCDESTROY. A control is
// used on its own thread only; the lock guards the map against other threads' controls being made or
// destroyed. Callers keep one store for the process, never destroyed, so late messages at exit
// still find it.
template <class State>
class WindowStates {
 public:
  State& operator[](HWND hwnd) {
    std::lock_guard lock(lock_);
    return states_[hwnd];
  }
  void Drop(HWND hwnd) {
    std::lock_guard lock(lock_);
    states_.erase(hwnd);
  }

 private:
  std::mutex lock_;
  std::unordered_map<HWND, State> states_;
};

inline DWORD WindowStyle(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }

}  // namespace corvane::win
