// The property page's life, its messages and its list of items: built, refreshed in place on a
// timer, sorted by the generator's order and navigated into groups.
#include <cstdarg>
#include <string>

#include "Base/VxLog.h"
#include "Interfaces/ZrCharGenPage.h"
#include "Items/CGItemProps.h"

namespace {

// Runs the dialog window of the page against the generator taken from the first object the page
// was given. Window messages enter through ProcessWindowMessage, which hands them to the handlers
// for start, timer, list notifications and commands. RefreshItemList reconciles the list with the
// generator, using the id in column 0 as the key and the item data as the sort order. The current
// group decides which level is listed, and the selected row decides what the item controls show
// and whether they are enabled. User edits set a dirty state that holds until the values are
// applied.
constexpr char kSource[] = "DSFilters\\ZrCharGen\\ZrCharGenPage";
// This text is also how the row is recognised later: SelectedItem, the double click and the row
// update compare column 0 with it.
constexpr LPCWSTR kUpRow = u"..";
// Sizes both the headers and the cells of FillItemRow, whose entries must stay in the same order.
constexpr INT kItemColumns = 17;

constexpr LPCWSTR kItemHeaders[kItemColumns] = {u"Name",  u"Show",       u"Pause",       u"Loop",          u"X",
                                                u"Y",     u"Alpha",      u"Props",       u"Scale",         u"Align",
                                                u"Interlaced", u"Item Anchor", u"Screen Anchor", u"Smooth",
                                                u"Original Rate", u"Back Color", u"Path"};
constexpr LPCWSTR kPropertyKeys[] = {
    u"text", u"img::path", u"graphics", u"content", u"ref-id", u"group-show", u"group-hide", u"opposite-id",
    u"img::border", u"img::color", u"img::frame-in", u"img::frame-out", u"img::repeat-seq", u"ticker::separator-id",
    u"ticker::pause", u"ticker::lines", u"ticker::columns-align", u"ticker::gapless-crawl", u"link::target-id",
    u"link::transition-time", u"link::text", u"link::image-path", u"table::grid", u"table::align", u"table::color",
    u"table::cell-bg", u"table::cell-indent", u"table::update-type", u"table::transition-time", u"table::row-delay",
    u"table::row-show", u"table::row-hide", u"table::cell-show", u"table::cell-hide",
    u"table::columns::column(0)::align", u"table::columns::column(0)::color", u"table::columns::column(0)::width",
    u"table::columns::column(0)::cell-bg", u"table::columns::column(0)::cell-indent", u"table::rows::row(0)::align",
    u"table::rows::row(0)::color", u"table::rows::row(0)::cell-bg", u"table::rows::row(0)::cell-indent"};
constexpr LPCWSTR kMoves[] = {u"left", u"right", u"top", u"bottom"};
constexpr LPCWSTR kAxes[] = {u"XY", u"X", u"Y"};
constexpr LPCWSTR kTickerTypes[] = {u"crawl",         u"roll",          u"ticker",        u"ticker-horz-1",
                                    u"ticker-vert-1", u"ticker-horz-3", u"ticker-vert-3", u"ticker-horz-9"};
// The position here is the image index that ItemImage returns: index 6 is icon 214, index 8 is
// icon 216. Reordering the icons means changing the numbers there and in RefreshCompositions.
constexpr WORD kItemIcons[] = {205, 202, 211, 206, 204, 212, 214, 215, 216};

struct SpinRange {
  INT id, low, high;
};
// Each entry is a spin control's id with its lowest and highest value.
constexpr SpinRange kSpinRanges[] = {{210, 0, 1920},     {211, 0, 1080},     {212, -1920, 1920}, {213, -1080, 1080},
                                     {258, -1920, 1920}, {262, -1920, 1920}, {260, -1080, 1080}, {264, -1080, 1080},
                                     {250, -10, 10},     {252, -10, 10},     {215, 0, 255},      {219, 0, 255},
                                     {222, 0, 10000}};

// Adds to what the box already holds, so it is meant to run once for each new window. The first
// entry ends up selected.
void ComboFill(HWND dialog, INT id, const LPCWSTR* entries, size_t count) {
  for (size_t i = 0; i < count; ++i) SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entries[i]));
  SendDlgItemMessageW(dialog, id, CB_SETCURSEL, 0, 0);
}
// Takes the count from the array itself, so a table can grow without a second number to update.
template <size_t N>
void ComboFill(HWND dialog, INT id, const LPCWSTR (&entries)[N]) {
  ComboFill(dialog, id, entries, N);
}

void ColumnsAdd(HWND list, const LPCWSTR* headers, INT count) {
  for (INT i = 0; i < count; ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_SUBITEM;
    column.pszText = const_cast<LPWSTR>(headers[i]);
    column.iSubItem = i;
    ListView_InsertColumn(list, i, &column);
  }
}

// With this width mode a column fits both its header and its cells, and the last one also takes
// the width left over.
void ColumnsFit(HWND list, INT count) {
  for (INT i = 0; i < count; ++i) ListView_SetColumnWidth(list, i, LVSCW_AUTOSIZE_USEHEADER);
}

// The image of an item row by its type, the group and reference bits first.
INT ItemImage(LONG type) {
  // The bits are tested before the switch because they come combined with a type: 0x102 matches no
  // case below but gets image 6 here.
  if (type & 0x100) return 6;
  if (type & 0x200) return 7;
  switch (type) {
    case 0: return 8;
    case 1: return 2;
    case 2: return 0;
    case 4: return 5;
    default: return 1;
  }
}

// The generator's name of a value; "!!! Wrong" outside its table.
std::u16string ValueName(eCGNames table, LONG value, LONG count) {
  // The range is checked before the lookup, so CGEnumName is asked only for indexes below `count`;
  // callers must pass the size of the table they name.
  return value >= 0 && value < count ? std::u16string(CGEnumName(table, value)) : std::u16string(u"!!! Wrong");
}
std::u16string AlignName(LONG value) { return ValueName(eCGNames::Align, value, 28); }

// Unlike ValueName, an unknown value gives an empty cell.
std::u16string InterlaceName(LONG value) {
  switch (value) {
    case 0: return u"Auto";
    case 1: return u"Field 1 First";
    case 2: return u"Field 2 First";
    default: return {};
  }
}

// The rows follow their item data: 1 when the first goes after the second.
INT CALLBACK ByItemOrder(LPARAM first, LPARAM second, LPARAM) { return first > second ? 1 : 0; }

// A null text equals an empty one. The comparison is case-sensitive.
bool SameText(BSTR a, LPCWSTR b) { return std::u16string_view(a ? a : u"") == std::u16string_view(b ? b : u""); }

}  // namespace

// Takes printf arguments, which must match the format. The result has room for 2047 characters,
// and a failed or empty formatting gives an empty string.
std::u16string CGPageText(const char16_t* format, ...) {
  char16_t buffer[2048];
  va_list args;
  va_start(args, format);
  const int n = vswprintf_s(buffer, 2048, format, args);
  va_end(args);
  return n > 0 ? std::u16string(buffer, static_cast<size_t>(n)) : std::u16string();
}

// ---- life ----

CCharGenPage::CCharGenPage() {
  CGPageResourcesRegister();
  m_dwTitleID = 102;
  m_dwHelpFileID = 103;
  m_dwDocStringID = 104;
  // Kept for the page's whole life because OnCtlColorStatic hands it out again at each paint; the
  // system does not free a brush returned that way, so the destructor does.
  m_hWhiteBrush = CreateSolidBrush(0x00FFFFFFu);
}

CCharGenPage::~CCharGenPage() {
  if (m_hWhiteBrush) DeleteObject(m_hWhiteBrush);
  if (m_hColorBrush) DeleteObject(m_hColorBrush);
}

// Passes 0 where the button 220 passes the number in edit 221. The outcome of ApplyBaseProps is
// not looked at, so the answer is S_OK in every case.
HRESULT CCharGenPage::Apply() {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCharGenPage::Apply", u"CCharGenPage::Apply\n");
  ApplyBaseProps(0);
  m_bDirty = FALSE;
  return S_OK;
}

// TRUE means the message is handled and lResult is its answer; FALSE leaves it to the dialog's
// default handling.
BOOL CCharGenPage::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                        DWORD dwMsgMapID) {
  // The page has only message map 0; another id is logged and refused.
  if (dwMsgMapID != 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCharGenPage::ProcessWindowMessage", u"Invalid message map ID (%i)\n",
                static_cast<INT>(dwMsgMapID));
    VX_ASSERT_TEXT_AT(kSource, false, "FALSE");
    return FALSE;
  }
  lResult = 0;
  switch (uMsg) {
    case WM_INITDIALOG: lResult = OnInitDialog(); return TRUE;
    case WM_DESTROY: OnDestroy(); return TRUE;
    case WM_TIMER:
      if (wParam != kRefreshTimer) return FALSE;
      OnTimer();
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      BOOL handled = FALSE;
      lResult = OnCtlColorStatic(wParam, lParam, handled);
      // Only controls given a brush count as handled; the others keep their default colours.
      return handled;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (!header) return FALSE;
      // Selection changes in the composition list need no action, so they end here; from here on
      // only the item list, 232, is of interest.
      if (header->idFrom == 246 && header->code == LVN_ITEMCHANGED) return TRUE;
      if (header->idFrom != 232) return FALSE;
      lResult = OnItemNotify(header);
      return TRUE;
    }
    case WM_COMMAND: OnCommand(HIWORD(wParam), LOWORD(wParam)); return TRUE;
    case WM_STYLECHANGED: lResult = ::DefWindowProcW(hWnd, uMsg, wParam, lParam); return TRUE;
    default: return FALSE;
  }
}

LRESULT CCharGenPage::OnInitDialog() {
  // If there is no object, or it lacks the interface, m_cpCharGen stays null. The dialog still
  // opens, with empty lists, since the refreshes check the pointer first.
  if (m_nObjects > 0 && m_ppUnk[0]) m_ppUnk[0]->QueryInterface(IID_IZrCharGen, reinterpret_cast<void**>(&m_cpCharGen));
  // Must come before the refreshes: rows need the columns and the image list that this sets up.
  // The current item is shown only after the list is filled.
  InitControls();
  RefreshItemList(true, nullptr);
  RefreshCompositions();
  EnableItemControls();
  ShowCurrentItem();
  FindKeyer();
  m_nTimer = ::SetTimer(m_hWnd, kRefreshTimer, kRefreshMs, nullptr);
  return TRUE;
}

void CCharGenPage::OnDestroy() {
  if (m_hImages) ImageList_Destroy(m_hImages);
  // Cleared because InitControls creates the image list only when the handle is null, so a window
  // created again gets a new one.
  m_hImages = nullptr;
  if (m_nTimer) ::KillTimer(m_hWnd, m_nTimer);
  m_nTimer = 0;
  // The page holds on to the generator and the keyer only while its window exists; OnInitDialog
  // fetches them again.
  m_cpCharGen.Release();
  m_cpKeyer.Release();
}

// While a group is shown with a row selected the list stays as it is.
void CCharGenPage::OnTimer() {
  // At the top level the refresh runs even with a selection, as RefreshItemList restores it.
  // Passing false updates the rows in place, which keeps their check marks.
  if (SelectedRow() < 0 || m_bsCurrentGroup.Length() == 0) RefreshItemList(false, nullptr);
}

LRESULT CCharGenPage::OnCtlColorStatic(WPARAM dc, LPARAM control, BOOL& handled) {
  const HWND target = reinterpret_cast<HWND>(control);
  handled = FALSE;
  // GetDlgItem returns null for a control that is missing, so a null target would match it below.
  if (!target) return 0;
  if (target == GetDlgItem(218) || target == GetDlgItem(236)) {
    // Without this the text would be drawn on a box of the device context's own background colour
    // instead of the white brush.
    SetBkMode(reinterpret_cast<HDC>(dc), TRANSPARENT);
    handled = TRUE;
    return reinterpret_cast<LRESULT>(m_hWhiteBrush);
  }
  // Control 216 shows the colour of m_hColorBrush; until there is such a brush it is painted as
  // usual.
  if (target == GetDlgItem(216) && m_hColorBrush) {
    handled = TRUE;
    return reinterpret_cast<LRESULT>(m_hColorBrush);
  }
  return 0;
}

LRESULT CCharGenPage::OnItemNotify(const NMHDR* header) {
  if (header->code == NM_DBLCLK) {
    const auto* hit = reinterpret_cast<const NMITEMACTIVATE*>(header);
    // A double click outside the rows arrives with item -1.
    if (hit->iItem < 0) return 0;
    if (m_bsCurrentGroup.Length() > 0 && SameText(RowText(hit->iItem), kUpRow)) {
      // The group is emptied first because RefreshItemList reads it to choose the level. The
      // rebuild is needed as the rows of the group do not belong to the top level.
      m_bsCurrentGroup.Empty();
      RefreshItemList(true, nullptr);
      return 0;
    }
    OnCellDoubleClick(hit->iItem, hit->iSubItem);
    return 0;
  }
  if (header->code == LVN_ITEMCHANGED) {
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
    // Only state changes matter, not the text and image changes that a refresh makes. While
    // m_bSuppress is set, row changes do not reload the controls.
    if ((change->uChanged & LVIF_STATE) && m_cpCharGen && !m_bSuppress) {
      ShowCurrentItem();
      EnableItemControls();
      LoadPropertyValue(false);
    }
  }
  return 0;
}

void CCharGenPage::OnCommand(WORD code, WORD id) {
  static constexpr INT kDirtyEdits[] = {202, 203, 204, 205, 214, 217, 245, 247, 253, 255, 257, 259, 261, 263};
  if (code == EN_CHANGE) {
    // Edits are marked before the handlers below run, since any of them may end the command by
    // returning true.
    for (INT edit : kDirtyEdits)
      if (edit == id) DirtyMark(id);
  }
  // The order matters: EditorCommand sees every notification, while ItemCommand and FileCommand
  // see only button clicks. The first one to return true ends the chain, so the ids below are
  // reached only when all three decline.
  if (EditorCommand(code, id) || code != BN_CLICKED || ItemCommand(id) || FileCommand(id)) return;
  switch (id) {
    case 208: DirtyMark(id); break;
    case 220:
      // Edit 221 starts at 500 and is read at the moment of the click.
      ApplyBaseProps(EditInt(221));
      DirtyClear(PROPPAGESTATUS_DIRTY);
      break;
    // Fills the controls from the current item again.
    case 357: ShowCurrentItem(); break;
    default: break;
  }
}

// ---- the controls ----

void CCharGenPage::InitControls() {
  ComboFill(m_hWnd, 353, kPropertyKeys);
  for (INT id : {330, 336}) ComboFill(m_hWnd, id, kMoves);
  for (INT id : {332, 338, 345, 346}) ComboFill(m_hWnd, id, kAxes);
  ComboFill(m_hWnd, 347, kTickerTypes);
  SetDlgItemInt(221, 500);
  SetDlgItemInt(269, 500);
  SetDlgItemInt(270, 5000);
  SetDlgItemInt(271, 500);
  // Some ranges start below zero, which needs the 32-bit range message with its signed limits.
  for (const SpinRange& r : kSpinRanges) SendDlgItemMessage(r.id, UDM_SETRANGE32, static_cast<WPARAM>(r.low), r.high);
  // Only the item list gets check boxes; RowChecked and the row update rely on them.
  ListView_SetExtendedListViewStyle(ItemList(), LVS_EX_FLATSB | LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES);
  ListView_SetExtendedListViewStyle(GetDlgItem(246), LVS_EX_FLATSB | LVS_EX_FULLROWSELECT);
  SendDlgItemMessage(233, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(LoadIconW(CGPageModule(), MAKEINTRESOURCEW(209))));
  SendDlgItemMessage(234, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(LoadIconW(CGPageModule(), MAKEINTRESOURCEW(210))));
  if (!m_hImages) ImageListCreate();
  for (HWND list : {ItemList(), GetDlgItem(246)}) {
    // Leaves the text without a background box of its own, so the list's background shows behind
    // it.
    ListView_SetTextBkColor(list, CLR_NONE);
    ListView_SetImageList(list, m_hImages, LVSIL_SMALL);
  }
  ListColumnsAdd();
}

void CCharGenPage::ImageListCreate() {
  // Room for 5 images at first, growing by one; the nine icons are added in table order, which
  // fixes their indexes.
  m_hImages = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 5, 1);
  // Icons are drawn on the list's own colour, so their transparent parts blend into the row.
  ImageList_SetBkColor(m_hImages, ListView_GetBkColor(ItemList()));
  for (WORD icon : kItemIcons) ImageList_AddIcon(m_hImages, LoadIconW(CGPageModule(), MAKEINTRESOURCEW(icon)));
}

void CCharGenPage::ListColumnsAdd() {
  ColumnsAdd(ItemList(), kItemHeaders, kItemColumns);
  static constexpr LPCWSTR kCompositionHeaders[] = {u"Composition Name", u"Composition Description"};
  ColumnsAdd(GetDlgItem(246), kCompositionHeaders, 2);
  // The widths are set after all columns exist, since the last one takes the remaining space.
  ColumnsFit(ItemList(), kItemColumns);
  ColumnsFit(GetDlgItem(246), 2);
}

// ---- the rows ----

void CCharGenPage::FillItemRow(INT row, BSTR description, const CG_ITEM_PROPS& props, LONG originalRate,
                               double frameRate, LONG totalFrames, eCG_Align itemAnchor, eCG_Align screenAnchor) {
  const HWND list = ItemList();
  // Items without clip data arrive with rate 0 and show 0 seconds instead of dividing by zero. 250
  // frames at 25 give 10.00 sec.
  const double seconds = frameRate > 0 ? totalFrames / frameRate : 0;
  const std::u16string cells[kItemColumns] = {
      {},
      props.bShowItem ? u"Show" : u"",
      props.bPauseItem ? u"Paused" : u"",
      ValueName(eCGNames::PlayMode, props.ePlayingMode, 3),
      CGPageText(u"%d", props.ptPos.x),
      CGPageText(u"%d", props.ptPos.y),
      CGPageText(u"%d", props.nAlpha),
      CGPageText(u"%dx%d@%.2f %d frames (%.2f sec)", props.szItem.cx, props.szItem.cy, frameRate, totalFrames, seconds),
      ValueName(eCGNames::Scale, props.eScale, 7),
      AlignName(props.eAlign),
      InterlaceName(props.eInterlace),
      AlignName(itemAnchor),
      AlignName(screenAnchor),
      CGPageText(u"%d", props.nEdgesSmooth),
      originalRate ? u"Yes" : u"",
      CGPageText(u"#%08X", static_cast<DWORD>(props.nBackColor)),
      description ? std::u16string(description) : std::u16string()};
  // Starts at column 1: column 0 holds the item's id, by which the row is found again, and its
  // entry in `cells` is left empty.
  for (INT column = 1; column < kItemColumns; ++column) ListView_SetItemText(list, row, column, cells[column].c_str());
}

// The row filled from the generator's answers; false when the item is gone.
bool CCharGenPage::FillItemRowFromGenerator(INT row) {
  CComBSTR id = RowText(row);
  CComBSTR description;
  CG_ITEM_PROPS props{};
  // This is the only call whose failure means the item is gone. The later ones fall back to
  // defaults, so an item that has no clip still keeps its row.
  if (FAILED(m_cpCharGen->GetItemBaseProps(id, &description, &props))) return false;
  LONG totalFrames = 0;
  double frameRate = 0;
  if (FAILED(m_cpCharGen->FlashGetClipInfo(id, &totalFrames, &frameRate))) {
    // Set back to zero in case the failed call wrote one of them.
    totalFrames = 0;
    frameRate = 0;
  }
  LONG originalRate = 0;
  // The results of this call and of the anchor call are ignored; the zeros set beforehand stand
  // when nothing is written.
  m_cpCharGen->GetItemRate(id, &originalRate, nullptr);
  eCG_Align itemAnchor = static_cast<eCG_Align>(0), screenAnchor = static_cast<eCG_Align>(0);
  m_cpCharGen->GetItemAnchorPos(id, &itemAnchor, &screenAnchor);
  FillItemRow(row, description, props, originalRate, frameRate, totalFrames, itemAnchor, screenAnchor);
  return true;
}

// With `rebuild` the list is emptied and filled again, which loses the check marks; otherwise the
// existing rows are updated. `select` names the row to select afterwards; null keeps the row
// selected now.
void CCharGenPage::RefreshItemList(bool rebuild, LPCWSTR select) {
  const HWND list = ItemList();
  const bool hadSelection = SelectedRow() >= 0;
  // The id is copied before any row is deleted or moved, because a row number would no longer
  // point to the same item after the sort.
  CComBSTR target = select ? CComBSTR(select) : (hadSelection ? RowText(SelectedRow()) : CComBSTR());
  if (m_cpCharGen) {
    if (rebuild) {
      ListView_DeleteAllItems(list);
      if (m_bsCurrentGroup.Length() > 0) {
        LVITEMW up{};
        up.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        up.pszText = const_cast<LPWSTR>(kUpRow);
        up.iImage = I_IMAGENONE;
        up.lParam = -1;  // first in the order
        ListView_InsertItem(list, &up);
      }
    } else {
      ListUpdateRows();
    }
    // Runs after stale rows are gone and gives each listed item its current index, which the sort
    // on the next line depends on.
    ListAddMissing();
    ListView_SortItems(list, &ByItemOrder, 0);
    // Also scrolls the row into view, wherever the sort has put it.
    if (target.Length() > 0) ListSelect(target);
    // A selection that went with its row (deleted rows tell nothing) leaves the page as without one.
    if (hadSelection && SelectedRow() < 0) {
      ShowCurrentItem();
      EnableItemControls();
    }
  }
  ColumnsFit(list, kItemColumns);
}

// Rows of items gone or moved to another group go; the others are filled again, their check
// boxes kept.
void CCharGenPage::ListUpdateRows() {
  const HWND list = ItemList();
  const bool inGroup = m_bsCurrentGroup.Length() > 0;
  // The row number advances only when the row stays: after a deletion the next row moves into the
  // same position.
  for (INT row = 0; row < ListView_GetItemCount(list);) {
    CComBSTR id = RowText(row);
    // The ".." row is no item of the generator; without this test the failed lookup below would
    // delete it.
    if (inGroup && SameText(id, kUpRow)) {
      ++row;
      continue;
    }
    // Read before the row is refilled and set again afterwards.
    const bool checked = RowChecked(row);
    if (inGroup) {
      CComBSTR group;
      // A failed group query does not remove the row; the refill below then decides whether the
      // item still exists.
      if (SUCCEEDED(m_cpCharGen->GroupGetItemGroup(id, &group)) && !SameText(group, m_bsCurrentGroup)) {
        ListView_DeleteItem(list, row);
        continue;
      }
    }
    if (!FillItemRowFromGenerator(row)) {
      ListView_DeleteItem(list, row);
      continue;
    }
    ListView_SetCheckState(list, row, checked ? TRUE : FALSE);
    ++row;
  }
}

// Every item of the level gets a row (a new one at the end) whose item data is its index.
void CCharGenPage::ListAddMissing() {
  const HWND list = ItemList();
  const bool inGroup = m_bsCurrentGroup.Length() > 0;
  LONG count = 0;
  // Inside a group the indexes count that group's members, otherwise the generator's items; the
  // loop fetches ids with the matching call.
  if (inGroup) m_cpCharGen->GroupItemsCount(m_bsCurrentGroup, &count);
  else m_cpCharGen->GetItemsCount(&count);
  for (LONG i = 0; i < count; ++i) {
    CComBSTR id;
    const HRESULT hr = inGroup ? m_cpCharGen->GroupGetItem(m_bsCurrentGroup, i, &id) : m_cpCharGen->GetItem(i, &id);
    // Skipped entries leave gaps in the item data, which do no harm to the sort: it needs only the
    // order.
    if (FAILED(hr) || id.Length() == 0) continue;
    INT row = -1;
    // Searches by id and not by position, as rows may still be in an earlier order. The first
    // match ends the loop.
    for (INT r = 0, rows = ListView_GetItemCount(list); r < rows && row < 0; ++r)
      if (SameText(RowText(r), id)) row = r;
    if (row < 0) {
      CG_ITEM_PROPS props{};
      // The type is needed for the icon; an item that no longer answers gets no row.
      if (FAILED(m_cpCharGen->GetItemBaseProps(id, nullptr, &props))) continue;
      LVITEMW item{};
      item.mask = LVIF_TEXT | LVIF_IMAGE;
      item.iItem = ListView_GetItemCount(list);
      item.pszText = id.m_str;
      item.iImage = ItemImage(props.eType);
      row = ListView_InsertItem(list, &item);
      FillItemRowFromGenerator(row);
    }
    LVITEMW data{};
    data.mask = LVIF_PARAM;
    data.iItem = row;
    // Set for old rows too, because the generator's order may have changed: an item moved from
    // index 2 to 0 gets 0 here and is sorted to the front.
    data.lParam = i;
    ListView_SetItem(list, &data);
  }
}

// Selects the first row with that id and leaves the selection alone when there is none.
void CCharGenPage::ListSelect(LPCWSTR id) {
  const HWND list = ItemList();
  for (INT row = 0, rows = ListView_GetItemCount(list); row < rows; ++row) {
    if (!SameText(RowText(row), id)) continue;
    ListView_SetItemState(list, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(list, row, FALSE);
    return;
  }
}

void CCharGenPage::RefreshCompositions() {
  const HWND list = GetDlgItem(246);
  ListView_DeleteAllItems(list);
  LONG count = 0;
  // Without a generator the count stays 0 and the list is left empty.
  if (m_cpCharGen) m_cpCharGen->CompositionsGetCount(&count);
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name, comment;
    // A composition that cannot be read is skipped, so a row number may be lower than the
    // composition's index.
    if (FAILED(m_cpCharGen->CompositionsGetByIndex(i, &name, &comment))) continue;
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = ListView_GetItemCount(list);
    // The list needs a text pointer, so a null name becomes an empty one.
    item.pszText = name.m_str ? name.m_str : const_cast<LPWSTR>(u"");
    item.iImage = 1;
    const INT row = ListView_InsertItem(list, &item);
    if (comment.m_str) ListView_SetItemText(list, row, 1, comment.m_str);
  }
  ColumnsFit(list, 2);
}

// ---- values ----

INT CCharGenPage::SelectedRow() const { return ListView_GetNextItem(ItemList(), -1, LVNI_SELECTED); }

CComBSTR CCharGenPage::RowText(INT row) const {
  WCHAR buffer[1024];
  // Makes the result empty when the list writes nothing, as for a row that does not exist. Texts
  // are cut at 1023 characters.
  buffer[0] = 0;
  ListView_GetItemText(ItemList(), row, 0, buffer, 1024);
  return CComBSTR(buffer);
}

// Empty both without a selection and on the ".." row, so callers need test only the length.
CComBSTR CCharGenPage::SelectedItem() const {
  const INT row = SelectedRow();
  if (row < 0) return CComBSTR();
  CComBSTR id = RowText(row);
  return SameText(id, kUpRow) ? CComBSTR() : id;
}

// `item` is filled in even when the answer is false; it is true only with both a generator and a
// real item.
bool CCharGenPage::SelectedTarget(CComBSTR& item) const {
  item = SelectedItem();
  return m_cpCharGen && item.Length() > 0;
}

bool CCharGenPage::RowChecked(INT row) const { return ListView_GetCheckState(ItemList(), row) != FALSE; }

bool CCharGenPage::AnyRowChecked() const {
  for (INT row = 0, rows = ListView_GetItemCount(ItemList()); row < rows; ++row)
    if (RowChecked(row)) return true;
  return false;
}

// Reads a signed number; text that is no number gives 0, with nothing to tell it from a typed 0.
LONG CCharGenPage::EditInt(INT id) const { return static_cast<LONG>(GetDlgItemInt(id, nullptr, TRUE)); }

// The first test keeps a missing control from counting as focused when no window has the focus:
// both handles would be null.
bool CCharGenPage::HasFocus(INT id) const { return ::GetFocus() && ::GetFocus() == GetDlgItem(id); }

void CCharGenPage::Enable(INT id, bool enable) { ::EnableWindow(GetDlgItem(id), enable ? TRUE : FALSE); }

// ---- enabling and the dirty state ----

// Every control right of "Current Item" follows whether an item row is selected; "Apply Changes"
// follows the dirty state alone.
void CCharGenPage::EnableItemControls() {
  // Screen coordinates, like those read for each child, so the left edges compare directly.
  RECT heading{};
  ::GetWindowRect(GetDlgItem(244), &heading);
  const bool enable = SelectedItem().Length() > 0;
  // The callback captures nothing and gets a single LPARAM, so both values travel in this struct.
  // It may live on the stack because EnumChildWindows returns only after the last child.
  struct Walk {
    LONG left;
    bool enable;
  } walk{heading.left, enable};
  EnumChildWindows(
      m_hWnd,
      [](HWND child, LPARAM p) {
        const auto* w = reinterpret_cast<const Walk*>(p);
        RECT r{};
        ::GetWindowRect(child, &r);
        // Position alone decides, so a control added to the right of the heading's left edge is
        // switched too. 220 is left out because DirtyMark and DirtyClear control it.
        if (r.left >= w->left && GetDlgCtrlID(child) != 220) ::EnableWindow(child, w->enable ? TRUE : FALSE);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&walk));
}

// Values the page writes itself come while another control has the focus: only the user's edits count.
void CCharGenPage::DirtyMark(WORD id) {
  if (!HasFocus(id)) return;
  m_bDirty = TRUE;
  // The host may not have given the page a site; the flag and the button still change.
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
  Enable(220, true);
}

// The caller chooses the status reported to the site; the flag and the button are cleared whatever
// it is.
void CCharGenPage::DirtyClear(DWORD status) {
  m_bDirty = FALSE;
  if (m_pPageSite) m_pPageSite->OnStatusChange(status);
  Enable(220, false);
}
