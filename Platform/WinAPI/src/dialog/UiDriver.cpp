// The test driver: finds open dialogs and sends the controls the user actions, which they carry out
// on their dialog's thread.
#include <chrono>
#include <thread>

#include "dialog/DialogCore.h"
#include "dialog/OpenDialogs.h"
#include "win/uidriver.h"

using corvane::win::OpenDialogs;
using corvane::win::UiAction;
using corvane::win::UiActionMessage;
using corvane::win::UiRequest;

namespace corvane::uidriver {

namespace {

// Polls every 5 ms on the caller's thread. The deadline is tested only after a full look, so a
// timeout of 0 still checks the open dialogs once. `match` runs only for visible dialogs.
template <class Match>
HWND WaitFor(DWORD timeoutMs, Match match) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Asks for the list afresh on each round, so a dialog that opens during the wait is found too.
    for (const auto& d : OpenDialogs())
      if (IsWindowVisible(d.hwnd) && match(d)) return d.hwnd;
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// `request` lives in this call's frame and only its address is sent. That works because
// SendMessageW returns after the control's thread has handled the message; a posted message would
// leave a dangling pointer.
BOOL Act(HWND dialog, INT id, UiRequest request) {
  const HWND control = GetDlgItem(dialog, id);
  if (!control) return FALSE;
  return SendMessageW(control, UiActionMessage(), 0, reinterpret_cast<LPARAM>(&request)) ? TRUE : FALSE;
}

LRESULT Send(HWND dialog, INT id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  return SendDlgItemMessageW(dialog, id, message, wParam, lParam);
}

}  // namespace

HWND WaitForDialog(std::u16string_view caption, DWORD timeoutMs) {
  return WaitFor(timeoutMs, [&](const corvane::win::OpenDialog& d) {
    WCHAR text[512];
    // At most 511 characters are read, so a longer caption never matches. The comparison is exact,
    // including case.
    GetWindowTextW(d.hwnd, text, 512);
    return caption == text;
  });
}

HWND WaitForDialogResource(WORD resourceId, DWORD timeoutMs) {
  return WaitFor(timeoutMs, [&](const corvane::win::OpenDialog& d) { return d.resourceId == resourceId; });
}

// Waits for the window to be destroyed: a dialog that is merely hidden still counts as open. A
// handle that is already gone gives TRUE at once.
BOOL WaitForClose(HWND dialog, DWORD timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (IsWindow(dialog)) {
    if (std::chrono::steady_clock::now() >= deadline) return FALSE;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return TRUE;
}

BOOL Click(HWND dialog, INT id) { return Act(dialog, id, {UiAction::Click, {}, 0}); }
BOOL Type(HWND dialog, INT id, std::u16string_view text) {
  return Act(dialog, id, {UiAction::Type, std::u16string(text), 0});
}
BOOL Select(HWND dialog, INT id, std::u16string_view entry) {
  return Act(dialog, id, {UiAction::Select, std::u16string(entry), 0});
}
BOOL Spin(HWND dialog, INT id, INT steps) { return Act(dialog, id, {UiAction::Spin, {}, steps}); }
// The request is filled by position: action, text, steps, row, column. Hence the 0 for steps
// before the row.
BOOL ClickRow(HWND dialog, INT id, INT row) { return Act(dialog, id, {UiAction::RowClick, {}, 0, row, 0}); }
BOOL DoubleClickCell(HWND dialog, INT id, INT row, INT column) {
  return Act(dialog, id, {UiAction::CellDoubleClick, {}, 0, row, column});
}
BOOL CheckRow(HWND dialog, INT id, INT row, bool checked) {
  // The range check comes first because a row that doesn't exist could read as unchecked, and
  // unchecking it would then report success.
  if (row < 0 || row >= ListRows(dialog, id)) return FALSE;
  // The request carries no wanted state, so it is sent only when the row's present state differs.
  return RowChecked(dialog, id, row) == checked ? TRUE : Act(dialog, id, {UiAction::RowCheck, {}, 0, row, 0});
}

INT ListRows(HWND dialog, INT id) { return static_cast<INT>(Send(dialog, id, LVM_GETITEMCOUNT)); }

std::u16string ListCell(HWND dialog, INT id, INT row, INT column) {
  WCHAR buffer[1024];
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = buffer;
  item.cchTextMax = 1024;
  buffer[0] = 0;
  const LRESULT n = Send(dialog, id, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  // The returned length decides the string's size. Text beyond 1023 characters is cut, as the
  // buffer also holds the terminator.
  return std::u16string(buffer, static_cast<size_t>(n));
}

std::vector<std::u16string> ListColumn(HWND dialog, INT id, INT column) {
  std::vector<std::u16string> cells;
  for (INT row = 0, rows = ListRows(dialog, id); row < rows; ++row) cells.push_back(ListCell(dialog, id, row, column));
  return cells;
}

// Asks for columns 0, 1, 2 and so on until one is refused: with three columns, the fourth request
// ends the loop.
std::vector<std::u16string> ListHeaders(HWND dialog, INT id) {
  std::vector<std::u16string> headers;
  for (INT column = 0;; ++column) {
    WCHAR buffer[256];
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT;
    c.pszText = buffer;
    c.cchTextMax = 256;
    if (!Send(dialog, id, LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&c))) return headers;
    headers.emplace_back(buffer);
  }
}

bool RowChecked(HWND dialog, INT id, INT row) {
  // Bits 12 to 15 of the state hold the state image's index, 1 for an empty box and 2 for a ticked
  // one: 0x2000 >> 12 is 2, so the row is checked.
  return (Send(dialog, id, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK) >> 12) == 2;
}

INT ListSelection(HWND dialog, INT id) {
  // Starting at -1 includes row 0 in the search. The result is the first selected row, or -1 if
  // there is none.
  return static_cast<INT>(Send(dialog, id, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

INT ListImage(HWND dialog, INT id, INT row) {
  LVITEMW item{};
  item.mask = LVIF_IMAGE;
  item.iItem = row;
  return Send(dialog, id, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) ? item.iImage : I_IMAGENONE;
}

BOOL SetChecked(HWND dialog, INT id, bool checked) {
  // A click flips the box, so it is sent only when the state differs. The state isn't read again
  // afterwards.
  return Checked(dialog, id) == checked ? TRUE : Click(dialog, id);
}

std::u16string Text(HWND dialog, INT id) {
  const HWND control = GetDlgItem(dialog, id);
  if (!control) return {};
  // One extra character makes room for the terminator, and the resize then drops it: "Save" needs
  // 5 and ends as 4.
  std::u16string text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, u'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), static_cast<INT>(text.size()))));
  return text;
}

bool Checked(HWND dialog, INT id) { return Send(dialog, id, BM_GETCHECK) == BST_CHECKED; }
bool Enabled(HWND dialog, INT id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
bool Visible(HWND dialog, INT id) { return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE; }
INT Selection(HWND dialog, INT id) {
  // Entry indexes start at 0, so a missing control is ruled out first, lest its answer pass for
  // the first entry.
  return GetDlgItem(dialog, id) ? static_cast<INT>(Send(dialog, id, CB_GETCURSEL)) : CB_ERR;
}

// The focus belongs to the dialog's thread: the dialog answers there.
bool Focused(HWND dialog, INT id) {
  const HWND control = GetDlgItem(dialog, id);
  // The null test keeps a missing control from matching a dialog that answers with no focus.
  return control && reinterpret_cast<HWND>(SendMessageW(dialog, corvane::win::UiFocusMessage(), 0, 0)) == control;
}

std::vector<std::u16string> Entries(HWND dialog, INT id) {
  std::vector<std::u16string> entries;
  const INT count = GetDlgItem(dialog, id) ? static_cast<INT>(Send(dialog, id, CB_GETCOUNT)) : 0;
  for (INT i = 0; i < count; ++i) {
    std::u16string text(static_cast<size_t>(Send(dialog, id, CB_GETLBTEXTLEN, static_cast<WPARAM>(i))) + 1, u'\0');
    text.resize(static_cast<size_t>(Send(dialog, id, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()))));
    entries.push_back(std::move(text));
  }
  return entries;
}

std::pair<INT, INT> SpinRange(HWND dialog, INT id) {
  // The control writes through these two pointers before Send returns; if nothing answers, the
  // range stays 0 to 0.
  INT low = 0, high = 0;
  Send(dialog, id, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
  return {low, high};
}

}  // namespace corvane::uidriver
