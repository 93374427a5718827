// Shared inside the dialog layer: the controls' window classes and the user actions the test driver
// sends to a control on its dialog's thread.
#pragma once
#include <string>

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

}  // namespace corvane::win
