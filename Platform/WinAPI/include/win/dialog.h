// Dialogs without a screen: templates held as tables by a module under a resource id, modal and
// modeless dialogs with their messages, the dialog item calls, and the standard controls (static,
// button, edit, combo box; the up-down control is in commctrl.h). Nothing is drawn; tests drive the
// dialogs through win/uidriver.h.
#pragma once
#include "win/base.h"
#include "win/message.h"

#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)

using DLGPROC = INT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

// ---- dialog messages ----
#define WM_NOTIFY 0x004Eu
#define WM_GETDLGCODE 0x0087u
#define WM_INITDIALOG 0x0110u
#define WM_CTLCOLORDLG 0x0136u
#define WM_CTLCOLORSTATIC 0x0138u
#define WM_GETFONT 0x0031u
#define WM_SETFONT 0x0030u
#define DM_GETDEFID (WM_USER + 0)

#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

#define MAKEWPARAM(l, h) (static_cast<WPARAM>(static_cast<DWORD>((static_cast<WORD>(l)) | (static_cast<DWORD>(static_cast<WORD>(h)) << 16))))

// ---- styles ----
#define WS_TABSTOP 0x00010000u
#define WS_GROUP 0x00020000u
#define WS_BORDER 0x00800000u
#define WS_VSCROLL 0x00200000u
#define WS_CAPTION 0x00C00000u
#define WS_SYSMENU 0x00080000u
#define DS_MODALFRAME 0x80u
#define DS_SETFONT 0x40u

#define SS_LEFT 0x0000u
#define SS_CENTER 0x0001u
#define SS_RIGHT 0x0002u
#define SS_BITMAP 0x000Eu
#define SS_NOTIFY 0x0100u
#define STM_SETIMAGE 0x0172u
#define STM_GETIMAGE 0x0173u
#define STN_CLICKED 0

#define BS_PUSHBUTTON 0x0u
#define BS_DEFPUSHBUTTON 0x1u
#define BS_CHECKBOX 0x2u
#define BS_AUTOCHECKBOX 0x3u
#define BS_RADIOBUTTON 0x4u
#define BS_GROUPBOX 0x7u
#define BS_AUTORADIOBUTTON 0x9u
#define BS_TYPEMASK 0xFu
#define BS_BITMAP 0x80u
#define BM_GETCHECK 0x00F0u
#define BM_SETCHECK 0x00F1u
#define BM_CLICK 0x00F5u
#define BM_GETIMAGE 0x00F6u
#define BM_SETIMAGE 0x00F7u
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BN_CLICKED 0
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1

#define ES_LEFT 0x0000u
#define ES_RIGHT 0x0002u
#define ES_MULTILINE 0x0004u
#define ES_AUTOVSCROLL 0x0040u
#define ES_AUTOHSCROLL 0x0080u
#define ES_WANTRETURN 0x1000u
#define ES_READONLY 0x0800u
#define ES_NUMBER 0x2000u
#define EM_SETSEL 0x00B1u
#define EM_SETREADONLY 0x00CFu
#define EM_LIMITTEXT 0x00C5u
#define EN_SETFOCUS 0x0100u
#define EN_KILLFOCUS 0x0200u
#define EN_CHANGE 0x0300u

#define CBS_DROPDOWN 0x0002u
#define CBS_DROPDOWNLIST 0x0003u
#define CB_ERR (-1)
#define CB_GETEDITSEL 0x0140u
#define CB_ADDSTRING 0x0143u
#define CB_DELETESTRING 0x0144u
#define CB_GETCOUNT 0x0146u
#define CB_GETCURSEL 0x0147u
#define CB_GETLBTEXT 0x0148u
#define CB_GETLBTEXTLEN 0x0149u
#define CB_INSERTSTRING 0x014Au
#define CB_RESETCONTENT 0x014Bu
#define CB_FINDSTRING 0x014Cu
#define CB_SELECTSTRING 0x014Du
#define CB_SETCURSEL 0x014Eu
#define CB_GETITEMDATA 0x0150u
#define CB_SETITEMDATA 0x0151u
#define CB_FINDSTRINGEXACT 0x0158u
#define CBN_SELCHANGE 1
#define CBN_SETFOCUS 3
#define CBN_KILLFOCUS 4
#define CBN_EDITCHANGE 5

// Control class names, as templates and CreateWindowExW name them.
#define WC_STATICW u"Static"
#define WC_BUTTONW u"Button"
#define WC_EDITW u"Edit"
#define WC_COMBOBOXW u"ComboBox"

// A control of a dialog template: position and size in dialog units.
struct DialogItemTemplate {
  WORD id;
  LPCWSTR className;  // "Static", "Button", "Edit", "ComboBox", "msctls_updown32" or a registered class
  LPCWSTR text;
  DWORD style;        // WS_CHILD and WS_VISIBLE are implied unless the item is hidden (no WS_VISIBLE given
                      // with hidden set)
  SHORT x, y, cx, cy;
  BOOL hidden;
};

// A dialog template: the caption, the font, the frame in dialog units and its controls in tab order.
struct DialogTemplate {
  LPCWSTR caption;
  LPCWSTR fontFace;
  WORD pointSize;
  DWORD style;
  SHORT x, y, cx, cy;
  const DialogItemTemplate* items;
  UINT itemCount;
};

extern "C" {

// Holds `dialog` (which must outlive its use) as the dialog resource `id` of `module`. A module
// registers its dialogs once, before it shows them. FALSE when the id is taken in that module.
BOOL CorvaneAddDialogResource(HINSTANCE module, WORD id, const DialogTemplate* dialog);

// The size in pixels of a held dialog resource (a null module finds it in any module).
BOOL CorvaneDialogResourceSize(HINSTANCE module, LPCWSTR name, SIZE* size);

// Runs the dialog modally: its owner is disabled and a message loop runs on the calling thread until
// EndDialog; the result EndDialog gave, or -1 when the resource is missing or the dialog cannot be
// made. A null module finds the resource in any module.
INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
// Makes a modeless dialog (its messages come with the thread's own loop); visible when its style says so.
HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
// Ends a modal dialog once its handler returns; a modeless dialog is hidden (DestroyWindow ends it).
BOOL EndDialog(HWND hDlg, INT_PTR nResult);
LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);

HWND GetDlgItem(HWND hDlg, INT nIDDlgItem);
BOOL SetDlgItemTextW(HWND hDlg, INT nIDDlgItem, LPCWSTR lpString);
UINT GetDlgItemTextW(HWND hDlg, INT nIDDlgItem, LPWSTR lpString, INT cchMax);
BOOL SetDlgItemInt(HWND hDlg, INT nIDDlgItem, UINT uValue, BOOL bSigned);
// Reads a decimal number with optional sign (when bSigned) and surrounding spaces; 0 and FALSE in
// *lpTranslated when the text is not one.
UINT GetDlgItemInt(HWND hDlg, INT nIDDlgItem, BOOL* lpTranslated, BOOL bSigned);
LRESULT SendDlgItemMessageW(HWND hDlg, INT nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL CheckDlgButton(HWND hDlg, INT nIDButton, UINT uCheck);
UINT IsDlgButtonChecked(HWND hDlg, INT nIDButton);
// Checks nIDCheckButton and clears the other buttons from nIDFirstButton to nIDLastButton.
BOOL CheckRadioButton(HWND hDlg, INT nIDFirstButton, INT nIDLastButton, INT nIDCheckButton);
// The dialog's text base unit: 6 pixels across, 13 down (an 8-point face at 96 dpi); converts a
// rectangle in dialog units to pixels in place.
BOOL MapDialogRect(HWND hDlg, LPRECT lpRect);

// Icons and strings of a module, held like its dialogs: registered once under their resource ids
// before they are loaded. FALSE when the id is taken in that module. An icon is cx x cy pixels of
// 32-bit ARGB, row by row from the top, copied in.
BOOL CorvaneAddIconResource(HINSTANCE module, WORD id, INT cx, INT cy, const DWORD* argb);
BOOL CorvaneAddStringResource(HINSTANCE module, UINT id, LPCWSTR text);
// The module's icon (a null module finds it in any module); shared: the same handle every time, and
// DestroyIcon leaves it. Null with ERROR_RESOURCE_NAME_NOT_FOUND when there is none.
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
BOOL DestroyIcon(HICON hIcon);
// Copies the string (cut to the buffer) and returns its length; 0 when there is none. With a
// capacity of 0 the buffer receives a pointer to the held text instead.
INT LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, INT cchBufferMax);

// Records the box (caption, text and flags; read by win/uidriver.h) and writes it to the error output;
// answered IDOK at once, as there is nobody to answer it.
INT MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);

}  // extern "C"
