// The common dialogs: open and save file, colour and font pickers. There is no user to answer them:
// each call takes the next answer a test queued through win/uidriver.h, and with none queued it is
// cancelled (FALSE, CommDlgExtendedError 0).
#pragma once
#include "windows.h"
#include "wingdi.h"

using LPOFNHOOKPROC = UINT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using LPCCHOOKPROC = UINT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using LPCFHOOKPROC = UINT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

#define OFN_READONLY 0x00000001u
#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_NOCHANGEDIR 0x00000008u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u
#define OFN_ALLOWMULTISELECT 0x00000200u
#define OFN_EXPLORER 0x00080000u
#define OFN_ENABLESIZING 0x00800000u

#define FNERR_BUFFERTOOSMALL 0x3003u

struct OPENFILENAMEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;  // pairs of zero-terminated texts (name, patterns), ended by an empty one
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;  // 1-based
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
};
using LPOPENFILENAMEW = OPENFILENAMEW*;

#define CC_RGBINIT 0x00000001u
#define CC_FULLOPEN 0x00000002u
#define CC_SOLIDCOLOR 0x00000080u
#define CC_ANYCOLOR 0x00000100u

struct CHOOSECOLORW {
  DWORD lStructSize;
  HWND hwndOwner;
  HWND hInstance;
  COLORREF rgbResult;
  COLORREF* lpCustColors;  // 16 colours, kept by the caller
  DWORD Flags;
  LPARAM lCustData;
  LPCCHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
};
using LPCHOOSECOLORW = CHOOSECOLORW*;

#define CF_SCREENFONTS 0x00000001u
#define CF_INITTOLOGFONTSTRUCT 0x00000040u
#define CF_EFFECTS 0x00000100u
#define CF_FORCEFONTEXIST 0x00010000u

struct CHOOSEFONTW {
  DWORD lStructSize;
  HWND hwndOwner;
  HDC hDC;
  LOGFONTW* lpLogFont;
  INT iPointSize;  // tenths of a point
  DWORD Flags;
  COLORREF rgbColors;
  LPARAM lCustData;
  LPCFHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  HINSTANCE hInstance;
  LPWSTR lpszStyle;
  WORD nFontType;
  WORD padding;
  INT nSizeMin;
  INT nSizeMax;
};
using LPCHOOSEFONTW = CHOOSEFONTW*;

extern "C" {
// With OFN_ALLOWMULTISELECT | OFN_EXPLORER and several names answered, lpstrFile receives the folder
// and the names, each ended by a zero, and a last zero; otherwise the one full path. The answer is
// refused (FALSE, FNERR_BUFFERTOOSMALL) when it does not fit, and with OFN_FILEMUSTEXIST when a file
// is missing.
BOOL GetOpenFileNameW(LPOPENFILENAMEW lpofn);
// The path answered, with lpstrDefExt appended when it has no extension; nFilterIndex as answered.
BOOL GetSaveFileNameW(LPOPENFILENAMEW lpofn);
BOOL ChooseColorW(LPCHOOSECOLORW lpcc);
// Fills *lpLogFont, iPointSize (from the height at 96 dpi) and rgbColors.
BOOL ChooseFontW(LPCHOOSEFONTW lpcf);
DWORD CommDlgExtendedError();
}
