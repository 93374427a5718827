// The common controls the dialogs use: the up-down control ("msctls_updown32") with a buddy edit,
// the list view ("SysListView32", report mode) with its image lists, and the notification header of
// WM_NOTIFY.
#pragma once
#include "windows.h"
#include "win/dialog.h"
#include "wingdi.h"

#define UPDOWN_CLASSW u"msctls_updown32"

#define UDS_SETBUDDYINT 0x0002u
#define UDS_ALIGNRIGHT 0x0004u
#define UDS_AUTOBUDDY 0x0010u
#define UDS_ARROWKEYS 0x0020u
#define UDS_NOTHOUSANDS 0x0080u

// These numbers start at WM_USER, the range private to a window class, so they mean an up-down
// request only when sent to an up-down control; another class may give the same number another
// meaning.
#define UDM_SETRANGE (WM_USER + 101)
#define UDM_GETRANGE (WM_USER + 102)
#define UDM_SETPOS (WM_USER + 103)
#define UDM_GETPOS (WM_USER + 104)
#define UDM_SETBUDDY (WM_USER + 105)
#define UDM_GETBUDDY (WM_USER + 106)
// In Win32 the plain UDM_SETRANGE packs both limits into the 16-bit halves of one LPARAM, while
// the 32 forms pass full integers, the low limit in WPARAM and the high one in LPARAM. The two
// forms are not interchangeable.
#define UDM_SETRANGE32 (WM_USER + 111)
#define UDM_GETRANGE32 (WM_USER + 112)
#define UDM_SETPOS32 (WM_USER + 113)
#define UDM_GETPOS32 (WM_USER + 114)

// Notification codes count down from zero in unsigned arithmetic, so they wrap: UDN_DELTAPOS is 0
// - 722, or 0xFFFFFD2E. They compare equal to NMHDR::code without a cast because that field is a
// UINT too.
#define UDN_FIRST (0U - 721U)
#define UDN_DELTAPOS (UDN_FIRST - 1)

// Stands first in each larger notification struct below, so a WM_NOTIFY handler can read the
// LPARAM as an NMHDR, look at code, and only then cast to the struct that belongs to that code.
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
using LPNMHDR = NMHDR*;

struct NMUPDOWN {
  NMHDR hdr;
  // The position before the change; iDelta is the step proposed. In Win32 a handler that answers
  // non-zero to UDN_DELTAPOS stops the change.
  INT iPos;
  INT iDelta;
};
using LPNMUPDOWN = NMUPDOWN*;

#define NM_FIRST (0U - 0U)
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)

// ---- image lists ----
CORVANE_DECLARE_HANDLE(HIMAGELIST);

#define ILC_MASK 0x0001u
#define ILC_COLOR32 0x0020u
// A COLORREF colour uses the low 24 bits only, so these two values, with the top byte set, cannot
// collide with a real colour.
#define CLR_NONE 0xFFFFFFFFu
#define CLR_DEFAULT 0xFF000000u

// ---- the list view ----
#define WC_LISTVIEWW u"SysListView32"

// Zero is no bit to test: style & LVS_ICON is 0 for every style, so icon view shows only as the
// absence of the other view bits.
#define LVS_ICON 0x0000u
#define LVS_REPORT 0x0001u
#define LVS_SINGLESEL 0x0004u
#define LVS_SHOWSELALWAYS 0x0008u
#define LVS_NOSORTHEADER 0x8000u

// A separate set of bits from the LVS_ styles, set through LVM_SETEXTENDEDLISTVIEWSTYLE. The
// values overlap: LVS_EX_CHECKBOXES and LVS_SINGLESEL are both 4.
#define LVS_EX_GRIDLINES 0x00000001u
#define LVS_EX_CHECKBOXES 0x00000004u
#define LVS_EX_FULLROWSELECT 0x00000020u
#define LVS_EX_FLATSB 0x00000100u

// Kinds, not bits: one of them goes into the WPARAM of the image list messages, so they must not
// be combined.
#define LVSIL_NORMAL 0
#define LVSIL_SMALL 1
#define LVSIL_STATE 2

#define LVIF_TEXT 0x0001u
#define LVIF_IMAGE 0x0002u
#define LVIF_PARAM 0x0004u
#define LVIF_STATE 0x0008u

#define LVIS_FOCUSED 0x0001u
#define LVIS_SELECTED 0x0002u
#define LVIS_STATEIMAGEMASK 0xF000u
// Puts a one-based state image index into bits 12 to 15, the ones LVIS_STATEIMAGEMASK covers:
// index 2 gives 0x2000. The highest index that fits is 15; 16 would give 0x10000, outside the
// mask.
#define INDEXTOSTATEIMAGEMASK(i) (static_cast<UINT>(i) << 12)
#define I_IMAGENONE (-2)

#define LVNI_ALL 0x0000u
#define LVNI_FOCUSED 0x0001u
#define LVNI_SELECTED 0x0002u

#define LVCF_FMT 0x0001u
#define LVCF_WIDTH 0x0002u
#define LVCF_TEXT 0x0004u
#define LVCF_SUBITEM 0x0008u
#define LVCFMT_LEFT 0x0000

// Negative, so they cannot be mistaken for a width in pixels when passed as cx to
// ListView_SetColumnWidth.
#define LVSCW_AUTOSIZE (-1)
#define LVSCW_AUTOSIZE_USEHEADER (-2)

#define LVFI_STRING 0x0002u

#define LVHT_NOWHERE 0x0001u
#define LVHT_ONITEMICON 0x0002u
#define LVHT_ONITEMLABEL 0x0004u
#define LVHT_ONITEMSTATEICON 0x0008u
// Any part of an item, 0x000E. Test it with a bitwise and, since a hit reports the single part
// that was struck.
#define LVHT_ONITEM (LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON)

#define LVM_FIRST 0x1000u
#define LVM_GETBKCOLOR (LVM_FIRST + 0)
#define LVM_SETBKCOLOR (LVM_FIRST + 1)
#define LVM_GETIMAGELIST (LVM_FIRST + 2)
#define LVM_SETIMAGELIST (LVM_FIRST + 3)
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_ENSUREVISIBLE (LVM_FIRST + 19)
#define LVM_GETCOLUMNWIDTH (LVM_FIRST + 29)
#define LVM_SETCOLUMNWIDTH (LVM_FIRST + 30)
#define LVM_GETTEXTBKCOLOR (LVM_FIRST + 37)
#define LVM_SETTEXTBKCOLOR (LVM_FIRST + 38)
#define LVM_GETTOPINDEX (LVM_FIRST + 39)
#define LVM_GETCOUNTPERPAGE (LVM_FIRST + 40)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_SORTITEMS (LVM_FIRST + 48)
#define LVM_GETSELECTEDCOUNT (LVM_FIRST + 50)
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)
#define LVM_GETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 55)
#define LVM_SUBITEMHITTEST (LVM_FIRST + 57)
#define LVM_GETITEMW (LVM_FIRST + 75)
#define LVM_SETITEMW (LVM_FIRST + 76)
#define LVM_INSERTITEMW (LVM_FIRST + 77)
#define LVM_FINDITEMW (LVM_FIRST + 83)
#define LVM_GETCOLUMNW (LVM_FIRST + 95)
#define LVM_INSERTCOLUMNW (LVM_FIRST + 97)
#define LVM_GETITEMTEXTW (LVM_FIRST + 115)
#define LVM_SETITEMTEXTW (LVM_FIRST + 116)

#define LVN_FIRST (0U - 100U)
#define LVN_ITEMCHANGING (LVN_FIRST - 0)
#define LVN_ITEMCHANGED (LVN_FIRST - 1)

struct LVITEMW {
  // LVIF_ bits naming the fields that count in an insert, set or get; a field filled in without
  // its bit is ignored in Win32.
  UINT mask;
  INT iItem;
  INT iSubItem;
  UINT state;
  UINT stateMask;
  // Read when text is set, but the caller's buffer when text is fetched; then cchTextMax must give
  // its capacity in characters.
  LPWSTR pszText;
  INT cchTextMax;
  INT iImage;
  // The caller's own value for the row. In Win32 LVM_SORTITEMS hands these values, not row
  // indexes, to the compare function.
  LPARAM lParam;
  INT iIndent;
  INT iGroupId;
  UINT cColumns;
  UINT* puColumns;
  INT* piColFmt;
  INT iGroup;
};
using LPLVITEMW = LVITEMW*;

struct LVCOLUMNW {
  UINT mask;
  INT fmt;
  INT cx;
  LPWSTR pszText;
  INT cchTextMax;
  INT iSubItem;
  INT iImage;
  INT iOrder;
  INT cxMin;
  INT cxDefault;
  INT cxIdeal;
};
using LPLVCOLUMNW = LVCOLUMNW*;

struct LVFINDINFOW {
  UINT flags;
  LPCWSTR psz;
  LPARAM lParam;
  POINT pt;
  UINT vkDirection;
};

struct LVHITTESTINFO {
  // The caller fills in pt; the hit test writes the flags and the indexes back into the same
  // struct.
  POINT pt;
  UINT flags;
  INT iItem;
  INT iSubItem;
  INT iGroup;
};

// LVN_ITEMCHANGED: the row, and the state before and after (uChanged says what changed).
struct NMLISTVIEW {
  NMHDR hdr;
  INT iItem;
  INT iSubItem;
  UINT uNewState;
  UINT uOldState;
  // LVIF_ bits. To notice a selection change, check for LVIF_STATE here, then compare
  // LVIS_SELECTED in uOldState and uNewState.
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
};
using LPNMLISTVIEW = NMLISTVIEW*;

// NM_CLICK and NM_DBLCLK of a list view: the row and column hit (-1 for none) and the point.
struct NMITEMACTIVATE {
  // The fields up to lParam repeat NMLISTVIEW in the same order; keep the two in step.
  NMHDR hdr;
  INT iItem;
  INT iSubItem;
  UINT uNewState;
  UINT uOldState;
  UINT uChanged;
  POINT ptAction;
  LPARAM lParam;
  UINT uKeyFlags;
};
using LPNMITEMACTIVATE = NMITEMACTIVATE*;

// Answers 1 when the first item goes after the second; the list sorts by it, keeping equal ones
// in their order.
using PFNLVCOMPARE = INT(CALLBACK*)(LPARAM, LPARAM, LPARAM);

extern "C" {
// The common controls are always there; kept for callers that initialise them.
void InitCommonControls();

// Image lists hold copies of the icons added to them; nothing is drawn.
HIMAGELIST ImageList_Create(INT cx, INT cy, UINT flags, INT cInitial, INT cGrow);
BOOL ImageList_Destroy(HIMAGELIST himl);
// Adds (i == -1) or replaces image i; the index, -1 on failure.
INT ImageList_ReplaceIcon(HIMAGELIST himl, INT i, HICON hicon);
INT ImageList_GetImageCount(HIMAGELIST himl);
COLORREF ImageList_SetBkColor(HIMAGELIST himl, COLORREF clrBk);
COLORREF ImageList_GetBkColor(HIMAGELIST himl);
BOOL ImageList_GetIconSize(HIMAGELIST himl, INT* cx, INT* cy);
}

inline INT ImageList_AddIcon(HIMAGELIST himl, HICON hicon) { return ImageList_ReplaceIcon(himl, -1, hicon); }

// ---- list view wrappers ----
inline INT ListView_GetItemCount(HWND h) { return static_cast<INT>(SendMessageW(h, LVM_GETITEMCOUNT, 0, 0)); }
inline INT ListView_InsertItem(HWND h, const LVITEMW* item) {
  return static_cast<INT>(SendMessageW(h, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(item)));
}
inline BOOL ListView_SetItem(HWND h, const LVITEMW* item) {
  return static_cast<BOOL>(SendMessageW(h, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(item)));
}
inline BOOL ListView_GetItem(HWND h, LVITEMW* item) {
  return static_cast<BOOL>(SendMessageW(h, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(item)));
}
inline BOOL ListView_DeleteItem(HWND h, INT i) { return static_cast<BOOL>(SendMessageW(h, LVM_DELETEITEM, static_cast<WPARAM>(i), 0)); }
inline BOOL ListView_DeleteAllItems(HWND h) { return static_cast<BOOL>(SendMessageW(h, LVM_DELETEALLITEMS, 0, 0)); }
// In Win32 the search begins after start, so -1 includes row 0. To walk the selected rows, feed
// each result back as start until -1 comes back.
inline INT ListView_GetNextItem(HWND h, INT start, UINT flags) {
  return static_cast<INT>(SendMessageW(h, LVM_GETNEXTITEM, static_cast<WPARAM>(start), static_cast<LPARAM>(flags)));
}
inline void ListView_SetItemText(HWND h, INT i, INT sub, LPCWSTR text) {
  // The row travels in WPARAM, so iItem and mask stay zero here. The const_cast is needed because
  // the struct shares one writable pointer for setting and fetching.
  LVITEMW item{};
  item.iSubItem = sub;
  item.pszText = const_cast<LPWSTR>(text);
  SendMessageW(h, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
}
inline INT ListView_GetItemText(HWND h, INT i, INT sub, LPWSTR text, INT capacity) {
  LVITEMW item{};
  item.iSubItem = sub;
  item.pszText = text;
  item.cchTextMax = capacity;
  return static_cast<INT>(SendMessageW(h, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item)));
}
// Only the bits in mask change: state holds their new values, and a bit set in mask but clear in
// state is switched off.
inline void ListView_SetItemState(HWND h, INT i, UINT state, UINT mask) {
  LVITEMW item{};
  item.state = state;
  item.stateMask = mask;
  SendMessageW(h, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
}
inline UINT ListView_GetItemState(HWND h, INT i, UINT mask) {
  return static_cast<UINT>(SendMessageW(h, LVM_GETITEMSTATE, static_cast<WPARAM>(i), static_cast<LPARAM>(mask)));
}
// A check box is a state image: index 1 is unchecked (0x1000), index 2 checked (0x2000). The mask
// leaves focus and selection as they are.
inline void ListView_SetCheckState(HWND h, INT i, BOOL check) {
  ListView_SetItemState(h, i, INDEXTOSTATEIMAGEMASK(check ? 2 : 1), LVIS_STATEIMAGEMASK);
}
inline BOOL ListView_GetCheckState(HWND h, INT i) {
  // Checked gives 0x2000 >> 12 = 2, less 1 is 1, so TRUE; unchecked gives 0. A row without a state
  // image gives 0 - 1, which wraps to 0xFFFFFFFF and so is FALSE too.
  return ((ListView_GetItemState(h, i, LVIS_STATEIMAGEMASK) >> 12) - 1) == 1 ? TRUE : FALSE;
}
inline BOOL ListView_EnsureVisible(HWND h, INT i, BOOL partialOk) {
  return static_cast<BOOL>(SendMessageW(h, LVM_ENSUREVISIBLE, static_cast<WPARAM>(i), partialOk));
}
// The arguments swap places on the way: sortParam goes into WPARAM and the function into LPARAM.
// The function receives sortParam as its third argument.
inline BOOL ListView_SortItems(HWND h, PFNLVCOMPARE compare, LPARAM sortParam) {
  return static_cast<BOOL>(SendMessageW(h, LVM_SORTITEMS, static_cast<WPARAM>(sortParam), reinterpret_cast<LPARAM>(compare)));
}
inline BOOL ListView_SetColumnWidth(HWND h, INT column, INT cx) {
  return static_cast<BOOL>(SendMessageW(h, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), cx));
}
inline INT ListView_GetColumnWidth(HWND h, INT column) {
  return static_cast<INT>(SendMessageW(h, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
}
inline INT ListView_InsertColumn(HWND h, INT column, const LVCOLUMNW* c) {
  return static_cast<INT>(SendMessageW(h, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(c)));
}
// The zero WPARAM is the mask, and in Win32 that replaces the whole set. With LVS_EX_CHECKBOXES
// on, passing only LVS_EX_FULLROWSELECT drops the check boxes; combine with
// ListView_GetExtendedListViewStyle to add a style.
inline DWORD ListView_SetExtendedListViewStyle(HWND h, DWORD style) {
  return static_cast<DWORD>(SendMessageW(h, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(style)));
}
inline DWORD ListView_GetExtendedListViewStyle(HWND h) {
  return static_cast<DWORD>(SendMessageW(h, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
}
inline HIMAGELIST ListView_SetImageList(HWND h, HIMAGELIST list, INT kind) {
  return reinterpret_cast<HIMAGELIST>(SendMessageW(h, LVM_SETIMAGELIST, static_cast<WPARAM>(kind), reinterpret_cast<LPARAM>(list)));
}
inline COLORREF ListView_GetBkColor(HWND h) { return static_cast<COLORREF>(SendMessageW(h, LVM_GETBKCOLOR, 0, 0)); }
inline BOOL ListView_SetTextBkColor(HWND h, COLORREF color) {
  return static_cast<BOOL>(SendMessageW(h, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(color)));
}
// As in Win32, start is itself left out of the search, so -1 searches from the first row; -1 also
// comes back when nothing matches.
inline INT ListView_FindItem(HWND h, INT start, const LVFINDINFOW* find) {
  return static_cast<INT>(SendMessageW(h, LVM_FINDITEMW, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(find)));
}
inline INT ListView_SubItemHitTest(HWND h, LVHITTESTINFO* info) {
  return static_cast<INT>(SendMessageW(h, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(info)));
}
inline INT ListView_GetTopIndex(HWND h) { return static_cast<INT>(SendMessageW(h, LVM_GETTOPINDEX, 0, 0)); }
