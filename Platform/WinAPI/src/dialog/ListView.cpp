// The list view without pixels, in report mode: rows with a text per column, an image, item data and
// a state (selection, focus, check box as state image 1 or 2), columns with their widths, sorting by
// a comparison, and the notifications a user's clicks send to the parent.
#include <algorithm>
#include <string>
#include <vector>

#include "dialog/DialogCore.h"

namespace corvane::win {

namespace {

// Models a report-mode list as plain data per window and answers list view messages from it.
// ListViewProc fetches the window's ListState and passes most work to helpers; ChangeState stores
// a row's new bits and tells the parent with LVN_ITEMCHANGED. Requests from the test driver arrive
// under UiActionMessage and become the focus changes, state changes and click notifications of a
// user. Hit tests, page size and click points come from the fixed sizes here, the column widths
// and the first visible row. A window's state is made on first use and dropped at WM_NCDESTROY.
constexpr INT kHeaderHeight = 20;
constexpr INT kRowHeight = 17;
constexpr INT kCharWidth = 6;
constexpr INT kCellPadding = 12;
constexpr INT kIconWidth = 16;

// The data value is what a sort comparison receives and what change notifications carry. The state
// mixes selection and focus bits with the check box image in LVIS_STATEIMAGEMASK: 1 is unchecked,
// 2 is checked.
struct Row {
  std::vector<std::u16string> texts;  // by column; missing ones are empty
  INT image = 0;
  LPARAM data = 0;
  UINT state = 0;
};

struct Column {
  std::u16string text;
  INT width = 0;
};

struct ListState {
  std::vector<Row> rows;
  std::vector<Column> columns;
  DWORD exStyle = 0;
  // Indexed by LVSIL_NORMAL, LVSIL_SMALL and LVSIL_STATE, 0 to 2. These are bare handles: dropping
  // the list's state does not destroy the image lists.
  HIMAGELIST images[3] = {};
  COLORREF background = 0x00FFFFFFu;
  COLORREF textBackground = 0x00FFFFFFu;
  // The first visible row, which hit tests and click points count from.
  INT top = 0;
};

WindowStates<ListState>& States() {
  static auto* states = new WindowStates<ListState>;  // never destroyed
  return *states;
}

// An unknown window gets a fresh, empty state. The reference survives other windows being added
// and ends with DropState.
ListState& State(HWND hwnd) { return States()[hwnd]; }
void DropState(HWND hwnd) { States().Drop(hwnd); }

// Row -1 arrives as a huge WPARAM; the INT cast turns it back into a negative number and refuses
// it before the size is compared.
bool ValidRow(const ListState& s, WPARAM i) { return static_cast<INT>(i) >= 0 && static_cast<size_t>(i) < s.rows.size(); }

std::u16string Cell(const Row& row, size_t column) {
  return column < row.texts.size() ? row.texts[column] : std::u16string();
}

// Fills the gap with empty texts: setting column 3 of a row with one text grows it to four. A null
// text empties the cell.
void SetCell(Row& row, size_t column, LPCWSTR text) {
  if (row.texts.size() <= column) row.texts.resize(column + 1);
  row.texts[column] = text ? text : u"";
}

// Copies a text into a caller's buffer, cut to its capacity; the length copied.
INT CopyOut(const std::u16string& text, LPWSTR buffer, INT capacity) {
  if (!buffer || capacity <= 0) return 0;
  // One place is kept for the terminator: five characters into a capacity of 4 copy three.
  const size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
  return static_cast<INT>(n);
}

// The header is the first member of the larger notification structures, so the parent can cast the
// pointer back to them. SendMessageW returns only when the parent is done, which lets callers keep
// the structure on their stack.
LRESULT Notify(HWND hwnd, NMHDR& header, UINT code) {
  header.hwndFrom = hwnd;
  header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
  header.code = code;
  const HWND parent = GetParent(hwnd);
  return parent && IsWindow(parent)
             ? SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header))
             : 0;
}

void NotifyChanged(HWND hwnd, INT row, UINT oldState, UINT newState, LPARAM data) {
  NMLISTVIEW nm{};
  nm.iItem = row;
  nm.uOldState = oldState;
  nm.uNewState = newState;
  nm.uChanged = LVIF_STATE;
  nm.lParam = data;
  Notify(hwnd, nm.hdr, LVN_ITEMCHANGED);
}

// Changes the masked bits of one row's state; the parent hears of a real change. The state is looked
// up again after each notification: the parent may change the list while it is told.
void ChangeState(HWND hwnd, INT row, UINT state, UINT mask) {
  ListState& s = State(hwnd);
  if (!ValidRow(s, static_cast<WPARAM>(row))) return;
  Row& r = s.rows[static_cast<size_t>(row)];
  const UINT before = r.state;
  // Bits outside the mask survive. A selected, unchecked row is 0x1002; setting 0x2000 under mask
  // 0xF000 gives 0x2002, checked and still selected.
  const UINT after = (before & ~mask) | (state & mask);
  if (after == before) return;
  // Stored before the parent is told, so a handler that reads the row sees the new state. The row
  // reference must not be used after the notification, since the parent may have removed the row.
  r.state = after;
  NotifyChanged(hwnd, row, before, after, r.data);
}

// Selection and focus are single: another row loses them before a row takes them.
void SetState(HWND hwnd, INT row, UINT state, UINT mask) {
  // A negative row stands for all rows. The count is read again on each turn because a notified
  // parent may add or delete rows.
  if (row < 0) {
    for (INT i = 0; i < static_cast<INT>(State(hwnd).rows.size()); ++i) ChangeState(hwnd, i, state, mask);
    return;
  }
  UINT exclusive = 0;
  // Selection is exclusive only under LVS_SINGLESEL, focus in either style. Setting both on a row
  // of a multiple-selection list takes the focus from the others but leaves them selected.
  if ((mask & LVIS_SELECTED) && (state & LVIS_SELECTED) && (WindowStyle(hwnd) & LVS_SINGLESEL)) exclusive |= LVIS_SELECTED;
  if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED)) exclusive |= LVIS_FOCUSED;
  if (exclusive)
    for (INT i = 0; i < static_cast<INT>(State(hwnd).rows.size()); ++i)
      if (i != row) ChangeState(hwnd, i, 0, exclusive);
  // The row may have gone while the others' notifications ran; ChangeState checks it again.
  ChangeState(hwnd, row, state, mask);
}

bool HasCheckBoxes(const ListState& s) { return (s.exStyle & LVS_EX_CHECKBOXES) != 0; }

LRESULT InsertRow(HWND hwnd, const LVITEMW* item) {
  if (!item) return -1;
  ListState& s = State(hwnd);
  Row row;
  if (item->mask & LVIF_TEXT) SetCell(row, 0, item->pszText);
  if (item->mask & LVIF_IMAGE) row.image = item->iImage;
  if (item->mask & LVIF_PARAM) row.data = item->lParam;
  if (item->mask & LVIF_STATE) row.state = item->state & item->stateMask;
  // With check boxes on, a new row starts unchecked unless the caller supplied a state image.
  if (HasCheckBoxes(s) && !(row.state & LVIS_STATEIMAGEMASK)) row.state |= INDEXTOSTATEIMAGEMASK(1);
  const INT count = static_cast<INT>(s.rows.size());
  // A negative index or one past the end appends: with 3 rows, index 10 gives 3. The returned
  // index is where the row really went.
  const INT at = item->iItem < 0 || item->iItem > count ? count : item->iItem;
  s.rows.insert(s.rows.begin() + at, std::move(row));
  return at;
}

LRESULT SetRow(HWND hwnd, const LVITEMW* item) {
  ListState& s = State(hwnd);
  if (!item || !ValidRow(s, static_cast<WPARAM>(item->iItem))) return FALSE;
  Row& row = s.rows[static_cast<size_t>(item->iItem)];
  if (item->mask & LVIF_TEXT) SetCell(row, static_cast<size_t>(std::max(0, item->iSubItem)), item->pszText);
  // Image, data and state belong to the whole row, so an item that names a later column changes
  // its text alone.
  if (item->iSubItem == 0) {
    if (item->mask & LVIF_IMAGE) row.image = item->iImage;
    if (item->mask & LVIF_PARAM) row.data = item->lParam;
    // Kept last: it may notify the parent, who may change the rows and leave the row reference
    // above dangling.
    if (item->mask & LVIF_STATE) SetState(hwnd, item->iItem, item->state, item->stateMask);
  }
  return TRUE;
}

LRESULT GetRow(HWND hwnd, LVITEMW* item) {
  ListState& s = State(hwnd);
  if (!item || !ValidRow(s, static_cast<WPARAM>(item->iItem))) return FALSE;
  const Row& row = s.rows[static_cast<size_t>(item->iItem)];
  if (item->mask & LVIF_TEXT) CopyOut(Cell(row, static_cast<size_t>(std::max(0, item->iSubItem))), item->pszText, item->cchTextMax);
  if (item->mask & LVIF_IMAGE) item->iImage = row.image;
  if (item->mask & LVIF_PARAM) item->lParam = row.data;
  if (item->mask & LVIF_STATE) item->state = row.state & item->stateMask;
  return TRUE;
}

// The search begins after start, so -1 takes in row 0. With rows 2 and 5 selected, LVNI_SELECTED
// gives 2 from -1, 5 from 2 and -1 from 5. Both flags together ask for a row that has both.
LRESULT NextRow(const ListState& s, INT start, UINT flags) {
  for (INT i = std::max(start + 1, 0); i < static_cast<INT>(s.rows.size()); ++i) {
    const UINT state = s.rows[static_cast<size_t>(i)].state;
    if ((flags & LVNI_SELECTED) && !(state & LVIS_SELECTED)) continue;
    if ((flags & LVNI_FOCUSED) && !(state & LVIS_FOCUSED)) continue;
    return i;
  }
  return -1;
}

bool SameTextNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Compares the whole text of column 0 without regard to case, beginning after start and not
// wrapping round. Searches without LVFI_STRING find nothing.
LRESULT FindRow(const ListState& s, INT start, const LVFINDINFOW* find) {
  if (!find || !(find->flags & LVFI_STRING) || !find->psz) return -1;
  for (INT i = std::max(start + 1, 0); i < static_cast<INT>(s.rows.size()); ++i)
    if (SameTextNoCase(Cell(s.rows[static_cast<size_t>(i)], 0), find->psz)) return i;
  return -1;
}

// The rows in the comparison's order, equal ones as they were.
LRESULT SortRows(HWND hwnd, LPARAM sortParam, PFNLVCOMPARE compare) {
  if (!compare) return FALSE;
  // A copy is sorted because the comparison is the caller's code and may send messages to this
  // list, which must find its rows intact meanwhile.
  std::vector<Row> rows = State(hwnd).rows;
  // Asks whether b belongs after a. With a comparison that subtracts, data 1 and 2 give 2 - 1 > 0,
  // so 1 comes first; a result of zero puts neither first and the stable sort keeps their order.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const Row& a, const Row& b) { return compare(b.data, a.data, sortParam) > 0; });
  State(hwnd).rows = std::move(rows);
  return TRUE;
}

INT TextWidth(const std::u16string& text) { return static_cast<INT>(text.size()) * kCharWidth + kCellPadding; }

LRESULT SetColumnWidth(ListState& s, WPARAM column, LPARAM cx) {
  if (column >= s.columns.size()) return FALSE;
  INT width = static_cast<INT>(cx);
  if (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER) {
    // Plain autosize starts from zero and looks at the rows alone, so an empty list gets width 0;
    // the header variant never goes below the heading's own width.
    width = width == LVSCW_AUTOSIZE_USEHEADER ? TextWidth(s.columns[column].text) : 0;
    // Only column 0 shows the icon and the check box. With both, a text of 10 characters needs 10
    // * 6 + 12 + 32 = 104.
    const INT extra = column == 0 ? (s.images[LVSIL_SMALL] ? kIconWidth : 0) + (HasCheckBoxes(s) ? kIconWidth : 0) : 0;
    for (const Row& row : s.rows) width = std::max(width, TextWidth(Cell(row, column)) + extra);
  }
  s.columns[column].width = std::max(0, width);
  return TRUE;
}

// Counts whole rows below the header: a client height of 200 gives 180 / 17 = 10. The minimum of 1
// keeps scrolling sums meaningful in a tiny window.
INT RowsPerPage(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  return std::max<INT>(1, (client.bottom - client.top - kHeaderHeight) / kRowHeight);
}

// Scrolls no further than needed. With 10 rows per page and top at 0, asking for row 12 moves top
// to 3, which makes it the last row on the page.
LRESULT EnsureVisible(HWND hwnd, ListState& s, INT row) {
  if (!ValidRow(s, static_cast<WPARAM>(row))) return FALSE;
  const INT perPage = RowsPerPage(hwnd);
  if (row < s.top) s.top = row;
  else if (row >= s.top + perPage) s.top = row - perPage + 1;
  return TRUE;
}

LRESULT HitTest(const ListState& s, LVHITTESTINFO* hit) {
  if (!hit) return -1;
  // The miss is written first, so each early return leaves a complete answer.
  hit->iItem = -1;
  hit->iSubItem = 0;
  hit->flags = LVHT_NOWHERE;
  if (hit->pt.y < kHeaderHeight || hit->pt.x < 0) return -1;
  // With top at 3, y = 60 gives 3 + 40 / 17 = row 5.
  const INT row = s.top + (hit->pt.y - kHeaderHeight) / kRowHeight;
  if (!ValidRow(s, static_cast<WPARAM>(row))) return -1;
  INT left = 0;
  for (size_t c = 0; c < s.columns.size(); ++c) {
    if (hit->pt.x < left + s.columns[c].width) {
      hit->iItem = row;
      hit->iSubItem = static_cast<INT>(c);
      hit->flags = LVHT_ONITEMLABEL;
      return row;
    }
    left += s.columns[c].width;
  }
  // Right of the last column nothing is hit, even level with a row.
  return -1;
}

// The centre of a cell, as the point of a click on it.
POINT CellPoint(const ListState& s, INT row, INT column) {
  INT left = 0;
  for (INT c = 0; c < column && static_cast<size_t>(c) < s.columns.size(); ++c) left += s.columns[static_cast<size_t>(c)].width;
  // Columns 100 and 60 wide put the centre of column 1 in the top row at x = 100 + 30 and y = 20 +
  // 8, a point HitTest resolves to the same cell.
  const INT width = static_cast<size_t>(column) < s.columns.size() ? s.columns[static_cast<size_t>(column)].width : 0;
  return POINT{left + width / 2, kHeaderHeight + (row - s.top) * kRowHeight + kRowHeight / 2};
}

void NotifyActivate(HWND hwnd, UINT code, INT row, INT column) {
  NMITEMACTIVATE nm{};
  nm.iItem = row;
  nm.iSubItem = column;
  nm.ptAction = CellPoint(State(hwnd), row, column);
  Notify(hwnd, nm.hdr, code);
}

// A click on a row selects and focuses it (a click beside the rows clears the selection).
void ClickRow(HWND hwnd, INT row) {
  SetFocus(hwnd);
  if (ValidRow(State(hwnd), static_cast<WPARAM>(row))) SetState(hwnd, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  else SetState(hwnd, -1, 0, LVIS_SELECTED);
  // Sent after the state changes, so a handler for NM_CLICK reads the new selection.
  NotifyActivate(hwnd, NM_CLICK, row, 0);
}

// A disabled or hidden list refuses, as a user could not click it. A row out of range counts as a
// click beside the rows, except for RowCheck, which fails.
LRESULT UserAction(HWND hwnd, const UiRequest& request) {
  if (!IsWindowEnabled(hwnd) || !IsWindowVisible(hwnd)) return FALSE;
  ListState& s = State(hwnd);
  const bool valid = ValidRow(s, static_cast<WPARAM>(request.row));
  switch (request.action) {
    case UiAction::RowClick: ClickRow(hwnd, valid ? request.row : -1); return TRUE;
    case UiAction::RowCheck: {
      if (!valid || !HasCheckBoxes(s)) return FALSE;
      SetFocus(hwnd);
      // Checked becomes unchecked and any other image becomes checked. Selection stays as it was.
      const UINT image = (s.rows[static_cast<size_t>(request.row)].state & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2) ? 1 : 2;
      ChangeState(hwnd, request.row, INDEXTOSTATEIMAGEMASK(image), LVIS_STATEIMAGEMASK);
      return TRUE;
    }
    case UiAction::CellDoubleClick:
      if (request.column < 0 || static_cast<size_t>(request.column) >= s.columns.size()) return FALSE;
      // The parent hears NM_CLICK before NM_DBLCLK, the order a real double-click produces.
      ClickRow(hwnd, valid ? request.row : -1);
      NotifyActivate(hwnd, NM_DBLCLK, valid ? request.row : -1, request.column);
      return TRUE;
    default: return FALSE;
  }
}

LRESULT ColumnMessage(ListState& s, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case LVM_INSERTCOLUMNW: {
      const auto* c = reinterpret_cast<const LVCOLUMNW*>(lParam);
      if (!c) return -1;
      const size_t at = std::min(static_cast<size_t>(wParam), s.columns.size());
      s.columns.insert(s.columns.begin() + static_cast<std::ptrdiff_t>(at),
                       Column{(c->mask & LVCF_TEXT) && c->pszText ? c->pszText : u"", (c->mask & LVCF_WIDTH) ? c->cx : 0});
      // Texts at and after the new column move along with their columns: "a", "b" with an insert
      // at 1 become "a", "", "b". Shorter rows need nothing, as missing texts read as empty.
      for (Row& row : s.rows)
        if (row.texts.size() > at) row.texts.insert(row.texts.begin() + static_cast<std::ptrdiff_t>(at), std::u16string());
      return static_cast<LRESULT>(at);
    }
    case LVM_GETCOLUMNW: {
      auto* c = reinterpret_cast<LVCOLUMNW*>(lParam);
      if (!c || wParam >= s.columns.size()) return FALSE;
      if (c->mask & LVCF_TEXT) CopyOut(s.columns[wParam].text, c->pszText, c->cchTextMax);
      if (c->mask & LVCF_WIDTH) c->cx = s.columns[wParam].width;
      return TRUE;
    }
    case LVM_SETCOLUMNWIDTH: return SetColumnWidth(s, wParam, lParam);
    case LVM_GETCOLUMNWIDTH: return wParam < s.columns.size() ? s.columns[wParam].width : 0;
    default: return 0;
  }
}

LRESULT CALLBACK ListViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // A registered message has no number known at compile time, so it cannot be a case label below.
  if (message == UiActionMessage()) return UserAction(hwnd, *reinterpret_cast<const UiRequest*>(lParam));
  ListState& s = State(hwnd);
  switch (message) {
    case LVM_GETITEMCOUNT: return static_cast<LRESULT>(s.rows.size());
    case LVM_INSERTITEMW: return InsertRow(hwnd, reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_SETITEMW: return SetRow(hwnd, reinterpret_cast<const LVITEMW*>(lParam));
    case LVM_GETITEMW: return GetRow(hwnd, reinterpret_cast<LVITEMW*>(lParam));
    case LVM_SETITEMTEXTW: {
      auto* item = reinterpret_cast<const LVITEMW*>(lParam);
      if (!item || !ValidRow(s, wParam)) return FALSE;
      SetCell(s.rows[wParam], static_cast<size_t>(std::max(0, item->iSubItem)), item->pszText);
      return TRUE;
    }
    case LVM_GETITEMTEXTW: {
      auto* item = reinterpret_cast<LVITEMW*>(lParam);
      if (!item || !ValidRow(s, wParam)) return 0;
      return CopyOut(Cell(s.rows[wParam], static_cast<size_t>(std::max(0, item->iSubItem))), item->pszText, item->cchTextMax);
    }
    case LVM_DELETEITEM:
      if (!ValidRow(s, wParam)) return FALSE;
      s.rows.erase(s.rows.begin() + static_cast<INT>(wParam));
      return TRUE;
    case LVM_DELETEALLITEMS:
      s.rows.clear();
      s.top = 0;
      return TRUE;
    case LVM_SETITEMSTATE: {
      auto* item = reinterpret_cast<const LVITEMW*>(lParam);
      if (!item) return FALSE;
      SetState(hwnd, static_cast<INT>(wParam), item->state, item->stateMask);
      return TRUE;
    }
    case LVM_GETITEMSTATE: return ValidRow(s, wParam) ? s.rows[wParam].state & static_cast<UINT>(lParam) : 0;
    case LVM_GETNEXTITEM: return NextRow(s, static_cast<INT>(wParam), static_cast<UINT>(lParam));
    case LVM_GETSELECTEDCOUNT:
      return std::count_if(s.rows.begin(), s.rows.end(), [](const Row& r) { return (r.state & LVIS_SELECTED) != 0; });
    case LVM_FINDITEMW: return FindRow(s, static_cast<INT>(wParam), reinterpret_cast<const LVFINDINFOW*>(lParam));
    case LVM_SORTITEMS: return SortRows(hwnd, static_cast<LPARAM>(wParam), reinterpret_cast<PFNLVCOMPARE>(lParam));
    case LVM_INSERTCOLUMNW:
    case LVM_GETCOLUMNW:
    case LVM_SETCOLUMNWIDTH:
    case LVM_GETCOLUMNWIDTH: return ColumnMessage(s, message, wParam, lParam);
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      const DWORD previous = s.exStyle;
      // A zero mask means all bits. With style 0x4, mask 0x20 and value 0x20 the result is 0x24;
      // the old style is returned.
      const DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
      s.exStyle = (previous & ~mask) | (static_cast<DWORD>(lParam) & mask);
      // Rows added before the style was switched on become unchecked; those with an image keep it.
      if (HasCheckBoxes(s))
        for (Row& row : s.rows)
          if (!(row.state & LVIS_STATEIMAGEMASK)) row.state |= INDEXTOSTATEIMAGEMASK(1);
      return previous;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return s.exStyle;
    case LVM_SETIMAGELIST: {
      if (wParam > LVSIL_STATE) return 0;
      const HIMAGELIST previous = s.images[wParam];
      s.images[wParam] = reinterpret_cast<HIMAGELIST>(lParam);
      return reinterpret_cast<LRESULT>(previous);
    }
    case LVM_GETIMAGELIST: return wParam <= LVSIL_STATE ? reinterpret_cast<LRESULT>(s.images[wParam]) : 0;
    case LVM_GETBKCOLOR: return s.background;
    case LVM_SETBKCOLOR: s.background = static_cast<COLORREF>(lParam); return TRUE;
    case LVM_GETTEXTBKCOLOR: return s.textBackground;
    case LVM_SETTEXTBKCOLOR: s.textBackground = static_cast<COLORREF>(lParam); return TRUE;
    case LVM_ENSUREVISIBLE: return EnsureVisible(hwnd, s, static_cast<INT>(wParam));
    case LVM_GETTOPINDEX: return s.top;
    case LVM_GETCOUNTPERPAGE: return RowsPerPage(hwnd);
    case LVM_SUBITEMHITTEST: return HitTest(s, reinterpret_cast<LVHITTESTINFO*>(lParam));
    // The reference to the state dangles from here, so only the default procedure may follow.
    case WM_NCDESTROY: DropState(hwnd); return DefWindowProcW(hwnd, message, wParam, lParam);
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

void RegisterListViewClass() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &ListViewProc;
  wc.lpszClassName = WC_LISTVIEWW;
  RegisterClassW(&wc);
}

}  // namespace corvane::win
