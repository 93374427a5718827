// The common controls the dialogs use: the up-down control ("msctls_updown32") with a buddy edit,
// and the notification header of WM_NOTIFY.
#pragma once
#include "windows.h"
#include "win/dialog.h"

#define UPDOWN_CLASSW u"msctls_updown32"

#define UDS_SETBUDDYINT 0x0002u
#define UDS_ALIGNRIGHT 0x0004u
#define UDS_AUTOBUDDY 0x0010u
#define UDS_ARROWKEYS 0x0020u
#define UDS_NOTHOUSANDS 0x0080u

#define UDM_SETRANGE (WM_USER + 101)
#define UDM_GETRANGE (WM_USER + 102)
#define UDM_SETPOS (WM_USER + 103)
#define UDM_GETPOS (WM_USER + 104)
#define UDM_SETBUDDY (WM_USER + 105)
#define UDM_GETBUDDY (WM_USER + 106)
#define UDM_SETRANGE32 (WM_USER + 111)
#define UDM_GETRANGE32 (WM_USER + 112)
#define UDM_SETPOS32 (WM_USER + 113)
#define UDM_GETPOS32 (WM_USER + 114)

#define UDN_FIRST (0U - 721U)
#define UDN_DELTAPOS (UDN_FIRST - 1)

struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
using LPNMHDR = NMHDR*;

struct NMUPDOWN {
  NMHDR hdr;
  INT iPos;
  INT iDelta;
};
using LPNMUPDOWN = NMUPDOWN*;

extern "C" {
// The common controls are always there; kept for callers that initialise them.
void InitCommonControls();
}
