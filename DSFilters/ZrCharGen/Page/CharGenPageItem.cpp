// The selected item on the property page: the commands' state, the editors loaded from the item,
// and the base properties written back on Apply.
#include <cmath>
#include <string>

#include "Interfaces/ZrCharGenPage.h"
#include "XML/XMLValueText.h"
#include "win/text.h"

namespace {

// A null BSTR gives an empty string, so callers can search a property that came back without a
// value.
std::u16string Lower(BSTR text) {
  std::u16string lower(text ? text : u"");
  for (char16_t& c : lower) c = corvane::win::AsciiLower(c);
  return lower;
}

// A plain substring test, so a longer word that contains `word` matches too.
bool Has(const std::u16string& text, std::u16string_view word) { return text.find(word) != std::u16string::npos; }

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3, where a plain cast would cut both to
// 2 and -2.
LONG RoundHalfAway(double value) { return static_cast<LONG>(std::lround(value)); }

// The transition boxes of one side loaded from its value ("fade, left, blur-y"); the Items box is left.
struct TransitionBoxes {
  // The two tables below fill these by position, so a changed order here must be repeated in both.
  // The axis and way members are combo boxes, the others check boxes.
  INT fade, blur, blurAxis, move, moveWay, squeeze, squeezeAxis;
};
constexpr TransitionBoxes kOnShow{327, 328, 345, 329, 330, 331, 332};
constexpr TransitionBoxes kOnHide{333, 334, 346, 335, 336, 337, 338};

// Clears the four check boxes, then checks those the value names. "fade, left, blur-y" checks
// fade, move with "left", and blur with "Y", and leaves squeeze unchecked. A combo box whose
// transition is not named keeps its earlier entry.
void TransitionsShow(HWND dialog, const TransitionBoxes& boxes, BSTR value) {
  for (INT id : {boxes.fade, boxes.move, boxes.blur, boxes.squeeze}) CheckDlgButton(dialog, id, BST_UNCHECKED);
  const std::u16string text = Lower(value);
  for (LPCWSTR way : {u"left", u"right", u"top", u"bottom"}) {
    if (!Has(text, way)) continue;
    CheckDlgButton(dialog, boxes.move, BST_CHECKED);
    SendDlgItemMessageW(dialog, boxes.moveWay, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(way));
    // One combo box holds the way, so the first match in the order left, right, top, bottom wins.
    break;
  }
  // The exact search matters because a prefix search for "X" could stop at "XY". An entry that is
  // not found gives -1, which clears the combo box's selection.
  const auto axis = [&](INT combo, LPCWSTR entry) {
    SendDlgItemMessageW(dialog, combo, CB_SETCURSEL, SendDlgItemMessageW(dialog, combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                                         reinterpret_cast<LPARAM>(entry)), 0);
  };
  if (Has(text, u"blur")) {
    CheckDlgButton(dialog, boxes.blur, BST_CHECKED);
    // A bare "blur" names no axis and shows as "XY"; squeeze below follows the same rule.
    axis(boxes.blurAxis, Has(text, u"blur-x") ? u"X" : Has(text, u"blur-y") ? u"Y" : u"XY");
  }
  if (Has(text, u"squeeze")) {
    CheckDlgButton(dialog, boxes.squeeze, BST_CHECKED);
    axis(boxes.squeezeAxis, Has(text, u"squeeze-x") ? u"X" : Has(text, u"squeeze-y") ? u"Y" : u"XY");
  }
  if (Has(text, u"fade")) CheckDlgButton(dialog, boxes.fade, BST_CHECKED);
}

}  // namespace

void CCharGenPage::ShowCurrentItem() {
  // Filling the edit fields raises change notices, so the page is marked clean only after
  // everything is loaded.
  CommandState();
  DirtyClear(PROPPAGESTATUS_CLEAN);
}

// The commands follow the selected row and the check boxes; the editors load from a known item.
void CCharGenPage::CommandState() {
  CComBSTR item = SelectedItem();
  CG_ITEM_PROPS props{};
  // Only S_OK makes the item known. The tests run left to right, so a missing generator or an
  // empty selection stops before the call.
  const bool known = m_cpCharGen && item.Length() > 0 && m_cpCharGen->GetItemBaseProps(item, nullptr, &props) == S_OK;
  const bool anyChecked = AnyRowChecked();
  if (known) {
    const bool group = (props.eType & 0x100) != 0;
    Enable(235, group);
    Enable(311, group);
    // 276 and 267 are not listed here because EditorsLoad sets them from the ticker type.
    for (INT id : {310, 265, 207, 233, 234}) Enable(id, true);
    const bool selectedChecked = RowChecked(SelectedRow());
    // Three cases arise. If the selected row is checked, the button groups; if only other rows are
    // checked, it adds to a group and 312 and 314 are disabled; if none is checked, it adds a
    // layer.
    const bool other = !selectedChecked && anyChecked;
    SetDlgItemText(310, selectedChecked ? u"Group items" : other ? u"Add to group" : u"Add layer");
    Enable(312, !other);
    Enable(314, !other);
    EditorsLoad(item, props);
  } else {
    ColorBrushClear();
    for (INT id : {276, 267, 311, 235, 265, 207, 233, 234}) Enable(id, false);
    Enable(310, true);
    SetDlgItemText(310, anyChecked ? u"Group items" : u"Add layer");
    // Without a known item these two need at least one checked row to work on.
    Enable(312, anyChecked);
    Enable(314, anyChecked);
    // A selected item whose base properties could not be read still gets its Flash variables
    // listed.
    if (m_cpCharGen && item.Length() > 0) FillFlashVariables(item);
  }
}

void CCharGenPage::EditorsLoad(BSTR item, const CG_ITEM_PROPS& props) {
  CComBSTR description;
  // Check box 357 picks the short or the full description; a null result shows as "NULL".
  m_cpCharGen->GetItemProperties(item, CComBSTR(IsDlgButtonChecked(357) ? u"cg-short" : u"cg-full"), &description);
  SetDlgItemText(236, description.m_str ? description.m_str : u"NULL");
  CheckDlgButton(208, props.bShowItem ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemInt(202, static_cast<UINT>(props.szItem.cx));
  SetDlgItemInt(203, static_cast<UINT>(props.szItem.cy));
  SetDlgItemInt(204, static_cast<UINT>(props.ptPos.x));
  SetDlgItemInt(205, static_cast<UINT>(props.ptPos.y));
  SetDlgItemInt(214, static_cast<UINT>(props.nAlpha));
  // The top byte of the colour has its own field: 0x80112233 shows 128 here, and ColorBrushSet
  // paints the rest. ApplyBaseProps joins the two again.
  SetDlgItemInt(217, (static_cast<DWORD>(props.nBackColor) >> 24) & 0xFF);
  SetDlgItemInt(257, static_cast<UINT>(props.rcIndent.left));
  SetDlgItemInt(261, static_cast<UINT>(props.rcIndent.right));
  SetDlgItemInt(259, static_cast<UINT>(props.rcIndent.top));
  SetDlgItemInt(263, static_cast<UINT>(props.rcIndent.bottom));
  ColorBrushSet(static_cast<DWORD>(props.nBackColor));

  CG_ITEM_MOVEMENT movement{};
  if (SUCCEEDED(m_cpCharGen->GetItemMovement(item, &movement))) {
    SetDlgItemInt(249, static_cast<UINT>(RoundHalfAway(movement.dblXSpeed)));
    SetDlgItemInt(251, static_cast<UINT>(RoundHalfAway(movement.dblYSpeed)));
  }
  CG_AUTO_BLEND blend{};
  if (SUCCEEDED(m_cpCharGen->GetAutoBlend(item, &blend))) {
    SetDlgItemInt(245, static_cast<UINT>(blend.nMsecStart));
    SetDlgItemInt(247, static_cast<UINT>(blend.nMsecRamp));
    SetDlgItemInt(253, static_cast<UINT>(blend.nMsecOn));
    SetDlgItemInt(255, static_cast<UINT>(blend.nMsecOff));
    CheckDlgButton(317, blend.bRepeat ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(318, blend.bRewind ? BST_CHECKED : BST_UNCHECKED);
  }
  double speed = 0;
  if (SUCCEEDED(m_cpCharGen->GetItemRate(item, nullptr, &speed))) {
    WCHAR text[XML_VALUE_TEXT_MAX];
    // A rate of 0 is shown as 1.
    SetDlgItemText(321, DoubleToStr(speed == 0 ? 1.0 : speed, text, 6));
  }

  CComBSTR onShow, onHide;
  m_cpCharGen->GetItemProperties(item, CComBSTR(u"on-show"), &onShow);
  m_cpCharGen->GetItemProperties(item, CComBSTR(u"on-hide"), &onHide);
  TransitionsShow(m_hWnd, kOnShow, onShow);
  TransitionsShow(m_hWnd, kOnHide, onHide);

  CComBSTR effects;
  m_cpCharGen->GetItemProperties(item, CComBSTR(u"effects"), &effects);
  EffectsShow(effects);

  CComBSTR tickerType;
  m_cpCharGen->GetItemProperties(item, CComBSTR(u"ticker::type"), &tickerType);
  // The view points into tickerType, which must stay alive while `type` is used.
  const std::u16string_view type(tickerType.m_str ? tickerType.m_str : u"");
  CheckDlgButton(343, type == u"crawl" ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(344, type == u"roll" ? BST_CHECKED : BST_UNCHECKED);
  // Any ticker type enables these two, even one that is neither "crawl" nor "roll" and leaves both
  // boxes unchecked.
  Enable(276, !type.empty());
  Enable(267, !type.empty());

  // The delays are held in seconds and shown in milliseconds; a key without a value keeps its field.
  static constexpr std::pair<INT, LPCWSTR> kDelays[] = {{279, u"exit-time"}, {280, u"intro-delay"}, {281, u"exit-delay"}};
  for (const auto& [id, key] : kDelays) {
    CComBSTR value;
    // "0.25" shows as 250. Rounding keeps a product that falls just under a whole number from
    // losing a millisecond.
    if (SUCCEEDED(m_cpCharGen->GetItemProperties(item, CComBSTR(key), &value)) && value.Length() > 0)
      SetDlgItemInt(id, static_cast<UINT>(RoundHalfAway(wcstod(value.m_str, nullptr) * 1000.0)));
  }
  FillFlashVariables(item);
}

// The swatch's brush from the colour's low 24 bits, black included.
void CCharGenPage::ColorBrushSet(DWORD color) {
  // The old brush must go first, and the colour must be set after this call, since it resets
  // m_nColor to 0. The repaint it requests waits for the message loop, so the swatch is drawn with
  // the new brush.
  ColorBrushClear();
  // All 32 bits are kept here; only the brush drops the top byte.
  m_nColor = color;
  m_hColorBrush = CreateSolidBrush(color & 0x00FFFFFFu);
}

// No brush and the colour 0 (no item shown, or the first step of a new brush); the swatch repaints.
void CCharGenPage::ColorBrushClear() {
  m_nColor = 0;
  if (m_hColorBrush) DeleteObject(m_hColorBrush);
  // The page owns the brush, and the null keeps a second call from deleting the same handle again.
  m_hColorBrush = nullptr;
  ::InvalidateRect(GetDlgItem(216), nullptr, TRUE);
}

// The fields of the controls replace the item's own; the rest stays as the generator has it.
void CCharGenPage::ApplyBaseProps(LONG msecForChange) {
  CComBSTR item = SelectedItem();
  CG_ITEM_PROPS props{};
  // The current properties are read first because the whole structure is written back; members
  // without a control here, such as eType, return as they were read.
  if (m_cpCharGen && item.Length() > 0 && m_cpCharGen->GetItemBaseProps(item, nullptr, &props) == S_OK) {
    props.bShowItem = IsDlgButtonChecked(208) == BST_CHECKED ? 1 : 0;
    props.szItem = SIZE{EditInt(202), EditInt(203)};
    props.ptPos = POINT{EditInt(204), EditInt(205)};
    props.nAlpha = EditInt(214);
    // RECT takes left, top, right, bottom, so the field numbers run 257, 259, 261, 263.
    props.rcIndent = RECT{EditInt(257), EditInt(259), EditInt(261), EditInt(263)};
    // The low 24 bits come from m_nColor and the top byte from field 217: 0x80112233 with 255 in
    // the field gives 0xFF112233. The cast to DWORD comes before the shift so that the top bit is
    // not shifted into a signed value's sign.
    props.nBackColor = static_cast<LONG>((m_nColor & 0x00FFFFFFu) | (static_cast<DWORD>(EditInt(217)) << 24));
    m_cpCharGen->SetItemBaseProps(item, &props, msecForChange);
  }
  // The list is refreshed even when no item was written.
  RefreshItemList(false, nullptr);
}
