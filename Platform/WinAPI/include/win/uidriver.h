// A test driver for the headless dialogs (tests only, not included by windows.h). The dialogs run
// on a UI thread of their own; these calls act from the test's thread as a user would: each action
// runs on the dialog's thread, moves the keyboard focus to the control and sends the notification
// a user's action sends.
#pragma once
#include <string>
#include <vector>

#include "commdlg.h"
#include "win/dialog.h"

namespace corvane::uidriver {

// The first open dialog with this caption (or made from this resource id); null after the timeout.
HWND WaitForDialog(std::u16string_view caption, DWORD timeoutMs = 10000);
HWND WaitForDialogResource(WORD resourceId, DWORD timeoutMs = 10000);
// Waits until the dialog is gone; FALSE after the timeout.
BOOL WaitForClose(HWND dialog, DWORD timeoutMs = 10000);

// Button (push, check box, radio) or notifying static: focus, toggle, BN_CLICKED / STN_CLICKED.
// FALSE when the control is missing, disabled or hidden.
BOOL Click(HWND dialog, INT id);
// Edit or combo box with edit: focus, the whole text replaced, EN_CHANGE / CBN_EDITCHANGE.
BOOL Type(HWND dialog, INT id, std::u16string_view text);
// Combo box: focus, the entry with exactly this text selected, CBN_SELCHANGE.
BOOL Select(HWND dialog, INT id, std::u16string_view entry);
// Check box: clicked when its state differs.
BOOL SetChecked(HWND dialog, INT id, bool checked);
// Up-down control: one step up (positive) or down, the buddy showing the new position.
BOOL Spin(HWND dialog, INT id, INT steps);

// List view: a click on a row (-1: beside the rows) selects and focuses it; a click on a row's check
// box toggles it; a double-click on a cell clicks its row first. FALSE when the list is missing,
// disabled or hidden, or the row (check box) or column is not there.
BOOL ClickRow(HWND dialog, INT id, INT row);
BOOL CheckRow(HWND dialog, INT id, INT row, bool checked);  // clicks the check box when its state differs
BOOL DoubleClickCell(HWND dialog, INT id, INT row, INT column);

INT ListRows(HWND dialog, INT id);
std::u16string ListCell(HWND dialog, INT id, INT row, INT column);
std::vector<std::u16string> ListColumn(HWND dialog, INT id, INT column);  // the cells of every row
std::vector<std::u16string> ListHeaders(HWND dialog, INT id);
bool RowChecked(HWND dialog, INT id, INT row);
INT ListSelection(HWND dialog, INT id);  // the selected row, -1 for none
INT ListImage(HWND dialog, INT id, INT row);

std::u16string Text(HWND dialog, INT id);  // window text (an edit's or combo box's edit text)
bool Checked(HWND dialog, INT id);
bool Enabled(HWND dialog, INT id);
bool Visible(HWND dialog, INT id);
bool Focused(HWND dialog, INT id);
INT Selection(HWND dialog, INT id);            // combo box index, CB_ERR for none
std::vector<std::u16string> Entries(HWND dialog, INT id);
std::pair<INT, INT> SpinRange(HWND dialog, INT id);

// Draws the dialog as it stands to a PNG file (frame, control boxes, texts, check marks, selection,
// disabled texts grey; hidden controls left out), to look at a layout. FALSE when the dialog is
// gone or the file cannot be written.
BOOL DrawToPng(HWND dialog, const char* path);

// Answers of the next common dialogs, taken in order per kind.
void QueueOpenFile(std::vector<std::u16string> paths);  // several: the folder of the first and the names
void QueueSaveFile(std::u16string path, DWORD filterIndex);
void QueueColor(COLORREF color);
void QueueFont(const LOGFONTW& font, COLORREF color);
void QueueCancelFile();
void QueueCancelColor();
void QueueCancelFont();
void ClearAnswers();  // the queued answers and the records of the file dialogs asked

// What the program asked of each open or save dialog: title, filters (name and patterns), default
// extension, flags and the size of its name buffer.
struct FileDialogRecord {
  bool save;
  std::u16string title;
  std::vector<std::pair<std::u16string, std::u16string>> filters;
  std::u16string defaultExt;
  DWORD flags;
  DWORD nameBuffer;
};
std::vector<FileDialogRecord> FileDialogs();

struct MessageBoxRecord {
  std::u16string caption;
  std::u16string text;
  UINT flags;
};
std::vector<MessageBoxRecord> MessageBoxes();
void ClearMessageBoxes();

}  // namespace corvane::uidriver
