// The text and ticker item dialogs: templates, lists, and the rules between fields and controls.
#include "DlgTextCG.h"

#include <cmath>
#include <cwchar>
#include <mutex>
#include <string>

#include "DSTL/Old/GDIPlusHelpers.h"
#include "commdlg.h"
#include "win/text.h"
#include "wingdi.h"

// Runs two modal dialogs, one for a text item and one for ticker content. The text dialog keeps
// its working state in m_props, m_bsText and m_bsFontFace: FieldsToControls carries that state to
// the window, and the change handlers write user edits back into it as they happen. OnApply and
// OnUpdateViaXML exchange the state with the live item at once, so a later Cancel does not take
// their changes back. OnOK leaves the result in the public fields for the caller. The ticker
// dialog has no link to a generator; its content and add mode go in and out as two strings.
// Templates have to be registered before a window is created, which DoModal does through
// CGDialogsRegister.
LONG cgdlg::RoundHalfAway(double value) { return static_cast<LONG>(std::lround(value)); }

namespace {

using namespace cgdlg;
// Only the state at creation: EnableStates later turns on list 269, and ApplyEnable turns on
// button 283 once an existing item has a change.
constexpr DWORD kDisabled = WS_DISABLED;

// The order of the rows matters. A spin control with UDS_AUTOBUDDY takes the control created just
// before it as its buddy, so each UPDOWN row must directly follow its edit: 213 belongs to 247,
// 214 to 248. A row put between them would make the arrows drive the wrong control. The order is
// also the tab order.
const DialogItemTemplate kTextItems[] = {
    {kNoId, WC_STATICW, u"XML description:", 0, 7, 4, 80, 8, FALSE},
    {228, WC_EDITW, u"", kMultiLine, 7, 14, 300, 40, FALSE},
    {322, WC_BUTTONW, u"Update via XML", kTab, 312, 14, 60, 14, FALSE},
    {kNoId, WC_STATICW, u"Type:", 0, 7, 60, 30, 8, FALSE},
    {244, WC_COMBOBOXW, nullptr, kTab | CBS_DROPDOWNLIST | WS_VSCROLL, 40, 58, 200, 120, FALSE},
    {284, WC_BUTTONW, u"Update item size", kCheck, 250, 60, 80, 10, FALSE},
    {kNoId, WC_STATICW, u"Text:", 0, 7, 76, 30, 8, FALSE},
    {221, WC_EDITW, u"", kMultiLine, 7, 86, 365, 60, FALSE},
    {kNoId, WC_STATICW, u"Aligment:", 0, 7, 152, 40, 8, FALSE},
    {269, WC_COMBOBOXW, nullptr, kTab | CBS_DROPDOWNLIST | WS_VSCROLL | kDisabled, 50, 150, 80, 120, FALSE},
    {291, WC_BUTTONW, u"RTL text", kCheck, 140, 152, 50, 10, FALSE},
    {282, WC_BUTTONW, u"Word Break", kCheck, 195, 152, 55, 10, FALSE},
    {285, WC_BUTTONW, u"No Tabs", kCheck, 255, 152, 45, 10, FALSE},
    {286, WC_BUTTONW, u"Vertical", kCheck, 140, 164, 50, 10, FALSE},
    {287, WC_BUTTONW, u"Flip X", kCheck, 195, 164, 40, 10, FALSE},
    {288, WC_BUTTONW, u"Flip Y", kCheck, 255, 164, 40, 10, FALSE},
    {266, WC_STATICW, u"Font:", 0, 7, 180, 25, 8, FALSE},
    {267, WC_STATICW, u"", 0, 35, 180, 200, 8, FALSE},
    {225, WC_BUTTONW, u"Change", kTab, 240, 178, 40, 14, FALSE},
    {kNoId, WC_STATICW, u"Text Color:", 0, 7, 198, 50, 8, FALSE},
    {kNoId, WC_STATICW, u"Alpha", 0, 60, 198, 20, 8, FALSE},
    {247, WC_EDITW, u"", kNumber, 82, 196, 28, 12, FALSE},
    {213, UPDOWN_CLASSW, nullptr, kSpin, 110, 196, 10, 12, FALSE},
    {kNoId, WC_STATICW, u"R", 0, 124, 198, 8, 8, FALSE},
    {248, WC_EDITW, u"", kNumber, 134, 196, 28, 12, FALSE},
    {214, UPDOWN_CLASSW, nullptr, kSpin, 162, 196, 10, 12, FALSE},
    {kNoId, WC_STATICW, u"G", 0, 176, 198, 8, 8, FALSE},
    {249, WC_EDITW, u"", kNumber, 186, 196, 28, 12, FALSE},
    {215, UPDOWN_CLASSW, nullptr, kSpin, 214, 196, 10, 12, FALSE},
    {kNoId, WC_STATICW, u"B", 0, 228, 198, 8, 8, FALSE},
    {250, WC_EDITW, u"", kNumber, 238, 196, 28, 12, FALSE},
    {216, UPDOWN_CLASSW, nullptr, kSpin, 266, 196, 10, 12, FALSE},
    {251, WC_BUTTONW, u"Select", kTab, 282, 195, 40, 14, FALSE},
    {252, WC_BUTTONW, u"Pick", kTab | kDisabled, 326, 195, 40, 14, FALSE},
    {kNoId, WC_STATICW, u"Outline width:", 0, 7, 216, 55, 8, FALSE},
    {265, WC_COMBOBOXW, nullptr, kTab | CBS_DROPDOWN | WS_VSCROLL, 64, 214, 70, 120, FALSE},
    {270, WC_STATICW, u"Outline Color:", 0, 7, 234, 50, 8, FALSE},
    {271, WC_STATICW, u"Alpha", 0, 60, 234, 20, 8, FALSE},
    {259, WC_EDITW, u"", kNumber, 82, 232, 28, 12, FALSE},
    {222, UPDOWN_CLASSW, nullptr, kSpin, 110, 232, 10, 12, FALSE},
    {272, WC_STATICW, u"R", 0, 124, 234, 8, 8, FALSE},
    {260, WC_EDITW, u"", kNumber, 134, 232, 28, 12, FALSE},
    {223, UPDOWN_CLASSW, nullptr, kSpin, 162, 232, 10, 12, FALSE},
    {273, WC_STATICW, u"G", 0, 176, 234, 8, 8, FALSE},
    {261, WC_EDITW, u"", kNumber, 186, 232, 28, 12, FALSE},
    {224, UPDOWN_CLASSW, nullptr, kSpin, 214, 232, 10, 12, FALSE},
    {274, WC_STATICW, u"B", 0, 228, 234, 8, 8, FALSE},
    {262, WC_EDITW, u"", kNumber, 238, 232, 28, 12, FALSE},
    {226, UPDOWN_CLASSW, nullptr, kSpin, 266, 232, 10, 12, FALSE},
    {263, WC_BUTTONW, u"Select", kTab, 282, 231, 40, 14, FALSE},
    {264, WC_BUTTONW, u"Pick", kTab | kDisabled, 326, 231, 40, 14, FALSE},
    {kNoId, WC_STATICW, u"Preview", kDisabled, 7, 252, 40, 8, FALSE},
    {276, WC_BUTTONW, u"Update", kTab | kDisabled, 50, 250, 40, 14, FALSE},
    {277, WC_BUTTONW, u"Black", WS_GROUP | BS_AUTORADIOBUTTON | kDisabled, 95, 252, 35, 10, FALSE},
    {278, WC_BUTTONW, u"White", BS_AUTORADIOBUTTON | kDisabled, 135, 252, 35, 10, FALSE},
    {279, WC_BUTTONW, u"Chess", BS_AUTORADIOBUTTON | kDisabled, 175, 252, 35, 10, FALSE},
    {280, WC_STATICW, u"", SS_BITMAP | kDisabled, 7, 266, 365, 40, FALSE},
    {283, WC_BUTTONW, u"Apply", kTab | kDisabled, 212, 312, 50, 14, FALSE},
    {IDOK, WC_BUTTONW, u"OK", kTab | BS_DEFPUSHBUTTON, 266, 312, 50, 14, FALSE},
    {IDCANCEL, WC_BUTTONW, u"Cancel", kTab, 320, 312, 50, 14, FALSE},
};

// WS_GROUP on 333 opens the radio group and WS_GROUP on 336 closes it, so the automatic radio
// buttons 333 to 335 exclude one another and nothing else.
const DialogItemTemplate kTickerItems[] = {
    {332, WC_EDITW, u"", ES_MULTILINE | ES_READONLY | WS_VSCROLL, 7, 7, 300, 50, FALSE},
    {331, WC_EDITW, u"", kMultiLine, 7, 62, 300, 80, FALSE},
    {kNoId, WC_STATICW, u"Adding Type:", 0, 7, 148, 50, 8, FALSE},
    {333, WC_BUTTONW, u"Add to the end of list", WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 60, 148, 90, 10, FALSE},
    {334, WC_BUTTONW, u"Remove First", BS_AUTORADIOBUTTON, 155, 148, 60, 10, FALSE},
    {335, WC_BUTTONW, u"Remove All", BS_AUTORADIOBUTTON, 220, 148, 60, 10, FALSE},
    {336, WC_BUTTONW, u"Multiple Lines (each line is a new ticker item)", kCheck | WS_GROUP, 7, 162, 200, 10, FALSE},
    {IDOK, WC_BUTTONW, u"OK", kTab | BS_DEFPUSHBUTTON, 200, 178, 50, 14, FALSE},
    {IDCANCEL, WC_BUTTONW, u"Cancel", kTab, 257, 178, 50, 14, FALSE},
};

// The item count is computed from the array, so a row can be added to the table without a change
// here.
const DialogTemplate kTextTemplate = {u"Add Text String", u"Tahoma", 8, kDialogStyle, 0, 0, 380, 332,
                                      kTextItems, sizeof(kTextItems) / sizeof(kTextItems[0])};
const DialogTemplate kTickerTemplate = {u"Add New Text Ticker item", u"MS Shell Dlg", 8, kDialogStyle, 0, 0, 314, 198,
                                        kTickerItems, sizeof(kTickerItems) / sizeof(kTickerItems[0])};

constexpr const char16_t* kTickerNote =
    u"Note:\tYou can specify the text color, font, background color etc. via <text/> tag (optionally) e.g.:\r\n"
    u"\t<text color=red bg-color=white font='Times New Roman' bold=true italic=true underline=true>Some Text...</text>\r\n"
    u"\tIn other cases the default text properties will be used ( passed via TickerAddNew(...) call )";

struct ListEntry {
  const char16_t* text;
  LRESULT data;
};

// The second value is what gets stored as the text type, and it is not the row's position:
// "Counter" stands at index 6 but stores 7, and "Frame number" at index 7 stores 6. Rows can be
// moved freely as long as each keeps its value.
const ListEntry kTextTypes[] = {
    {u"Plain Text", eCGTT_Text},
    {u"Date/Time (Format: e.g. 'yyyy/MM/dd HH:mm:ss.fff', for details see GetTimeFormat() / GetDateFormat() )", 1},
    {u"Drop Frame Timecode (25fps - PAL, 30fps - NTSC, 29.97 - NTSC drop frame)", 2},
    {u"Non-Drop Frame Timecode (25fps - PAL, 30fps - NTSC, 29.97 - NTSC)", 3},
    {u"Time or frame - the video sample time", 4},
    {u"Subtitles", 5},
    {u"Counter", 7},
    {u"Frame number", 6},
    {u"Timer (Format: e.g. 'HH:mm:ss.fff', for details see GetTimeFormat() )", 8},
    {u"Stopwatch (Format: e.g. 'HH:mm:ss.fff', for details see GetTimeFormat() )", 9},
};
// Widths are kept in hundredths because item data is an integer: 1.50 is stored as 150 and divided
// by 100 again when it is selected.
const ListEntry kOutlineWidths[] = {{u"0 (No outline)", 0}, {u"1.00", 100}, {u"1.50", 150}, {u"2.00", 200},
                                    {u"3.00", 300},        {u"5.00", 500},  {u"10.00", 1000}};
// The values occupy the low four bits of the drawing flags, the part kAlignBits masks out;
// "Center" is row 2 but stores 5.
const ListEntry kAlignments[] = {{u"Left", 4},        {u"Right", 6},        {u"Center", 5},
                                 {u"Top-Left", 0},    {u"Top-Right", 2},    {u"Top-Center", 1},
                                 {u"Bottom-Left", 8}, {u"Bottom-Right", 10}, {u"Bottom-Center", 9}};

// The check boxes of the text flags.
struct FlagBox {
  INT id;
  DWORD bit;
};
// FieldsToControls ticks the boxes from this table, and OnFlagsChanged uses it to recognise a box,
// clear its bit and collect it again. A new flag needs a row here and a check box in the template.
const FlagBox kFlagBoxes[] = {{291, eCGDT_RTLREADING}, {282, eCGDT_WORDBREAK}, {285, eCGDT_NO_TAB},
                              {286, eCGDT_VERTICAL},   {287, eCGDT_FLIP_HORZ}, {288, eCGDT_FLIP_VERT}};
constexpr DWORD kAlignBits = 0xF;

// The outline colour controls, enabled while there is an outline.
const INT kOutlineControls[] = {259, 260, 261, 262, 222, 223, 224, 226, 270, 271, 272, 273, 274, 263};

// One array of custom colours per colour picker, kept for the life of the process.
COLORREF g_textColors[16];
COLORREF g_outlineColors[16];

void FillList(HWND dialog, INT id, const ListEntry* entries, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // CB_ADDSTRING returns the index the string really got, and the data is attached to that
    // index, so text and value stay paired even if the list were sorted.
    const LRESULT at = SendDlgItemMessageW(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entries[i].text));
    SendDlgItemMessageW(dialog, id, CB_SETITEMDATA, static_cast<WPARAM>(at), entries[i].data);
  }
}

void SpinRange(HWND dialog, INT id, INT low, INT high) { SendDlgItemMessageW(dialog, id, UDM_SETRANGE32, low, high); }

// The number of a text, 0 when it is none.
double NumberOf(LPCWSTR text) {
  if (!text) return 0;
  LPWSTR end = nullptr;
  const double value = wcstod(text, &end);
  // wcstod leaves end at the start when it converts nothing, so "abc" gives 0. It also accepts a
  // leading number: "2.5 px" gives 2.5.
  return end == text ? 0 : value;
}

// Only the text is lowered, so the word passed in must already be lower case. It is a plain
// substring search, which lets the add modes appear in any order within the string; a null text
// contains nothing.
bool TextHas(const CComBSTR& text, const char16_t* word) {
  if (!text.m_str) return false;
  std::u16string lower(text.m_str);
  for (char16_t& c : lower) c = corvane::win::AsciiLower(c);
  return lower.find(word) != std::u16string::npos;
}

// The static-colour answer of the text and ticker dialogs: statics 246 and 267 on white, with a
// transparent text background; other statics keep the system colours.
LRESULT WhiteStatics(HWND dialog, WPARAM dc, LPARAM control, HBRUSH white, BOOL& handled) {
  const HWND target = reinterpret_cast<HWND>(control);
  // GetDlgItem returns null for an id the dialog does not have, as with 246 in both templates
  // here. The check of target keeps a null control from matching such a missing one.
  handled = target && (target == GetDlgItem(dialog, 246) || target == GetDlgItem(dialog, 267));
  if (!handled) return 0;
  SetBkMode(reinterpret_cast<HDC>(dc), TRANSPARENT);
  // The system paints with this brush after the handler returns, so it must stay alive as long as
  // the window; the dialogs create it in their constructor and delete it in their destructor.
  return reinterpret_cast<LRESULT>(white);
}

// The address of a static byte is the same on every call, so the three templates are registered
// under one common instance value.
HINSTANCE DialogsModule() {
  static const char anchor = 0;
  return reinterpret_cast<HINSTANCE>(const_cast<char*>(&anchor));
}

}  // namespace

// Declared outside the unnamed namespace so that the name refers to an object with external
// linkage; inside it, the name would mean a separate object of this file.
extern const DialogTemplate g_dlgRectTemplate;  // DlgRectCG.cpp

void CGDialogsRegister() {
  static std::once_flag once;
  // Every DoModal of an item dialog comes through here, so the flag limits registration to the
  // first run, also when two threads open dialogs together.
  std::call_once(once, [] {
    CorvaneAddDialogResource(DialogsModule(), CDlgText::IDD, &kTextTemplate);
    CorvaneAddDialogResource(DialogsModule(), CDlgTickerText::IDD, &kTickerTemplate);
    // The number equals CDlgRect::IDD, whose header is not included here; the two must be changed
    // together.
    CorvaneAddDialogResource(DialogsModule(), 109, &g_dlgRectTemplate);
  });
}

// Returns a null string both for a missing control and for an empty one. CDlgText::OnOK relies on
// this when it tests m_str to find out whether any text was entered.
CComBSTR DlgItemText(HWND dialog, INT id) {
  const HWND control = GetDlgItem(dialog, id);
  CComBSTR text;
  if (!control) return text;
  const INT length = GetWindowTextLengthW(control);
  if (length <= 0) return text;
  std::u16string buffer(static_cast<size_t>(length) + 1, u'\0');
  GetWindowTextW(control, buffer.data(), length + 1);
  // Assigned through c_str so that the copy ends at the terminator; the reported length may be
  // larger than the text, and the unused tail must not come along.
  text = buffer.c_str();
  return text;
}

// ---- the text dialog ----

CDlgText::CDlgText() {
  m_props.eTextType = eCGTT_Text;
  m_props.nFontHeight = 20;
  // Colours are packed as alpha, blue, green, red from the top byte down, so the text starts white
  // and the outline black, both with alpha 255.
  m_props.nTextColor = static_cast<LONG>(0xFFFFFFFFu);
  m_props.nOutlineColor = static_cast<LONG>(0xFF000000u);
  m_props.nDTFlags = static_cast<eCG_DTFlags>(0);
  m_props.dblOutlineWidth = 0;
  m_props.nTimeOffset = 0;
  m_hWhiteBrush = CreateSolidBrush(RGB(255, 255, 255));
}

CDlgText::~CDlgText() {
  if (m_hWhiteBrush) DeleteObject(m_hWhiteBrush);
  // The text box uses this font until its window is destroyed, so the font is released only here
  // or when TextBoxFont has put another in its place.
  if (m_hTextFont) DeleteObject(m_hTextFont);
}

void CDlgText::SetProps(const CG_TEXT_PROPS* props) {
  if (!props) return;
  m_bsText = props->bsTextString;
  m_bsFontFace = props->bsFontFace;
  // The structure copy also brings over the caller's two string pointers. They are cleared
  // straight away, because the dialog has its own copies and the caller may free the originals, as
  // OnUpdateViaXML does.
  m_props = *props;
  m_props.bsTextString = nullptr;
  m_props.bsFontFace = nullptr;
}

void CDlgText::GetProps(CG_TEXT_PROPS* props) const {
  if (!props) return;
  *props = m_props;
  // The pointers stay valid only until m_bsText or m_bsFontFace is assigned again, and the
  // receiver must not free them.
  props->bsTextString = m_bsText.m_str;
  props->bsFontFace = m_bsFontFace.m_str;
}

// Tells a user's edit from one made by the code: filling an edit raises EN_CHANGE as well, but
// then the focus is normally elsewhere. Without focus in this thread the answer is false.
bool CDlgText::FocusOn(std::initializer_list<INT> ids) const {
  const HWND focus = ::GetFocus();
  if (!focus) return false;
  for (INT id : ids)
    if (GetDlgItem(id) == focus) return true;
  return false;
}

// With no item id there is no live item to change, so Apply stays disabled while a new item is
// being added.
void CDlgText::ApplyEnable() { ::EnableWindow(GetDlgItem(283), m_bsItemID.Length() > 0); }

// Selects the first row whose item data equals the value. The fallback is a row index, not a data
// value; -1 clears the selection.
void CDlgText::SelectByData(HWND combo, LRESULT data, INT fallback) {
  const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    if (SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0) == data) {
      SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
      return;
    }
  }
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(fallback), 0);
}

// Must run before FieldsToControls, which finds its rows by the item data attached here.
void CDlgText::FillLists() {
  FillList(m_hWnd, 244, kTextTypes, std::size(kTextTypes));
  FillList(m_hWnd, 265, kOutlineWidths, std::size(kOutlineWidths));
  FillList(m_hWnd, 269, kAlignments, std::size(kAlignments));
  for (INT spin : {213, 214, 215, 216, 222, 223, 224, 226}) SpinRange(m_hWnd, spin, 0, 255);
}

// The text box shows the face at a fixed character height of 12 pixels.
void CDlgText::TextBoxFont() {
  LOGFONTW font{};
  GDIHelper::FontNameToLogFont(m_bsFontFace.m_str, m_props.nFontHeight, &font);
  // A negative height asks for the character height rather than the cell height. The real size
  // stays in m_props.nFontHeight, so a large font does not fill the box.
  font.lfHeight = -12;
  const HFONT made = CreateFontIndirectW(&font);
  // The new font is handed over before the old one is deleted, since the control keeps using the
  // handle it was last given.
  SendDlgItemMessage(221, WM_SETFONT, reinterpret_cast<WPARAM>(made), TRUE);
  if (m_hTextFont) DeleteObject(m_hTextFont);
  m_hTextFont = made;
}

void CDlgText::TextBoxDirection() {
  const HWND box = GetDlgItem(221);
  const DWORD flags = static_cast<DWORD>(m_props.nDTFlags);
  const bool rtl = (flags & eCGDT_RTLREADING) != 0;
  // Right-to-left reading swaps the sides: with neither flag the text stands left, with RTL alone
  // it stands right, and with RTL and the right flag together it stands left again.
  const bool right = ((flags & eCGDT_RIGHT) != 0) != rtl;
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(box, GWL_STYLE));
  SetWindowLongPtrW(box, GWL_STYLE, right ? (style | ES_RIGHT) : (style & ~ES_RIGHT));
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(box, GWL_EXSTYLE));
  constexpr DWORD kRtlReading = 0x2000;
  SetWindowLongPtrW(box, GWL_EXSTYLE, rtl ? (exStyle | kRtlReading) : (exStyle & ~kRtlReading));
}

void CDlgText::ColorEditsFill() {
  // Both colours are read into locals before any edit is written. Each write raises EN_CHANGE
  // while the other edits still show old numbers; OnEditChange ignores it through FocusOn,
  // otherwise a half-filled row would be stored as a colour.
  const auto text = static_cast<DWORD>(m_props.nTextColor), outline = static_cast<DWORD>(m_props.nOutlineColor);
  const INT textIds[] = {247, 248, 249, 250}, outlineIds[] = {259, 260, 261, 262};
  const int shifts[] = {24, 0, 8, 16};  // alpha, red, green, blue
  for (int i = 0; i < 4; ++i) {
    SetDlgItemInt(textIds[i], (text >> shifts[i]) & 0xFF, FALSE);
    SetDlgItemInt(outlineIds[i], (outline >> shifts[i]) & 0xFF, FALSE);
  }
}

void CDlgText::EnableStates() {
  const LONG type = m_props.eTextType;
  const bool textBox = type == 0 || type == 1 || type == 8 || type == 9;  // the content or its time format
  ::EnableWindow(GetDlgItem(244), TRUE);
  ::EnableWindow(GetDlgItem(269), TRUE);
  ::EnableWindow(GetDlgItem(221), textBox);
  ::EnableWindow(GetDlgItem(225), TRUE);
  const bool outline = m_props.dblOutlineWidth > 0;
  for (INT id : kOutlineControls) ::EnableWindow(GetDlgItem(id), outline);
  ::EnableWindow(GetDlgItem(264), FALSE);
}

void CDlgText::FieldsToControls() {
  SelectByData(GetDlgItem(244), m_props.eTextType, 0);
  SetDlgItemText(221, m_bsText.m_str ? m_bsText.m_str : u"");
  const HWND widths = GetDlgItem(265);
  // Turns the width into the list's hundredths: 1.5 becomes 150 and selects "1.50". Rounding keeps
  // a floating-point error from missing the row.
  const LRESULT width = RoundHalfAway(m_props.dblOutlineWidth * 100);
  SendMessageW(widths, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  SelectByData(widths, width, -1);
  // No row fits, for example 2.25, which gives 225, so the width is written as text into the
  // combo's edit part.
  if (SendMessageW(widths, CB_GETCURSEL, 0, 0) == CB_ERR) {
    WCHAR text[64];
    swprintf(text, 64, u"%.2f", m_props.dblOutlineWidth);
    ::SetWindowTextW(widths, text);
  }
  const auto flags = static_cast<DWORD>(m_props.nDTFlags);
  // A combination that is not in the list shows as "Left", while m_props keeps its value until the
  // user changes a flag.
  SelectByData(GetDlgItem(269), flags & kAlignBits, 0);
  for (const FlagBox& box : kFlagBoxes) CheckDlgButton(box.id, (flags & box.bit) ? BST_CHECKED : BST_UNCHECKED);
  TextBoxDirection();
  if (m_bsFontFace.Length() == 0) {
    SetDlgItemText(267, u" Default");
  } else {
    WCHAR summary[128];
    swprintf(summary, 128, u" %d, %s", m_props.nFontHeight, m_bsFontFace.m_str);
    SetDlgItemText(267, summary);
  }
  ColorEditsFill();
  EnableStates();
}

void CDlgText::DescriptionLoad() {
  CComBSTR xml;
  if (m_cpCharGen && m_bsItemID.Length() > 0) {
    CComBSTR name(u"text");
    // On failure the box is left empty instead of showing something unreliable; the same happens
    // for a new item, which has no description to ask for.
    if (FAILED(m_cpCharGen->GetItemProperties(m_bsItemID, name, &xml))) xml.Empty();
  }
  SetDlgItemText(228, xml.m_str ? xml.m_str : u"");
}

LRESULT CDlgText::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  if (m_bsCaption.m_str) SetWindowText(m_bsCaption);
  ::EnableWindow(GetDlgItem(283), FALSE);
  CheckDlgButton(284, m_bUpdateItemSize ? BST_CHECKED : BST_UNCHECKED);
  FillLists();
  TextBoxFont();
  CheckRadioButton(278, 279, 279);
  // OnOK put the XML into m_bsText, so it goes back to the XML box and the method returns early.
  // FieldsToControls would place it in text box 221, and the next OK would then take the XML for
  // plain text.
  if (m_bDescriptionMode && m_bsText.m_str && !m_bsItemID.m_str) {
    SetDlgItemText(228, m_bsText);  // reopened on a pending XML description
    return TRUE;
  }
  FieldsToControls();
  DescriptionLoad();
  return TRUE;
}

LRESULT CDlgText::OnCtlColorStatic(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  return WhiteStatics(m_hWnd, wParam, lParam, m_hWhiteBrush, handled);
}

LRESULT CDlgText::OnOK(WORD, WORD, HWND, BOOL&) {
  m_bUpdateItemSize = IsDlgButtonChecked(284) == BST_CHECKED;
  m_bsText = DlgItemText(m_hWnd, 221);
  // For a new item with an empty text box, the XML box becomes the result, and m_bDescriptionMode
  // tells the caller how to read m_bsText. An existing item may have its text emptied and still
  // stays in text mode.
  if (!m_bsItemID.m_str && !m_bsText.m_str) {
    m_bsText = DlgItemText(m_hWnd, 228);
    m_bDescriptionMode = 1;
  } else {
    m_bDescriptionMode = 0;
  }
  EndDialog(IDOK);
  return 0;
}

LRESULT CDlgText::OnFont(WORD, WORD, HWND, BOOL&) {
  LOGFONTW font{};
  GDIHelper::FontNameToLogFont(m_bsFontFace.m_str, m_props.nFontHeight, &font);
  CHOOSEFONTW choose{};
  choose.lStructSize = sizeof(choose);
  choose.hwndOwner = m_hWnd;
  choose.lpLogFont = &font;
  choose.Flags = CF_SCREENFONTS | CF_EFFECTS | CF_INITTOLOGFONTSTRUCT;
  // Cancel leaves every field as it was.
  if (!ChooseFontW(&choose)) return 0;
  std::u16string face(font.lfFaceName);
  // The style is kept as words after the face name, in this fixed order: Arial with weight 700 and
  // italic becomes "Arial Bold Italic".
  if (font.lfWeight > 500) face += u" Bold";
  if (font.lfItalic) face += u" Italic";
  if (font.lfUnderline) face += u" Underline";
  if (font.lfStrikeOut) face += u" StrikeOut";
  m_bsFontFace = face.c_str();
  const HDC screen = GetDC(nullptr);
  INT dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  if (dpi == 0) dpi = 96;
  // lfHeight is negative for a character height, hence fabs. Pixels become points: -27 at 96 dpi
  // gives 27 * 72 / 96 = 20.25, stored as 20.
  m_props.nFontHeight = RoundHalfAway(std::fabs(static_cast<double>(font.lfHeight)) * 72.0 / dpi);
  TextBoxFont();
  FieldsToControls();
  ApplyEnable();
  return 0;
}

LRESULT CDlgText::OnColor(WORD, WORD id, HWND, BOOL&) {
  // A reference, so the assignment below writes straight into m_props. The message map sends only
  // 251 and 263 here, so anything but 251 means the outline.
  LONG& color = id == 251 ? m_props.nTextColor : m_props.nOutlineColor;
  CHOOSECOLORW choose{};
  choose.lStructSize = sizeof(choose);
  choose.hwndOwner = m_hWnd;
  choose.rgbResult = static_cast<DWORD>(color) & 0xFFFFFF;
  choose.lpCustColors = id == 251 ? g_textColors : g_outlineColors;
  choose.Flags = CC_FULLOPEN | CC_ANYCOLOR | CC_SOLIDCOLOR | CC_RGBINIT;
  if (!ChooseColorW(&choose)) return 0;
  // The colour dialog knows no alpha, so the old top byte is kept: 0x80FFFFFF with red (0x0000FF)
  // chosen becomes 0x800000FF.
  color = static_cast<LONG>((static_cast<DWORD>(color) & 0xFF000000u) | (choose.rgbResult & 0xFFFFFF));
  FieldsToControls();
  ApplyEnable();
  return 0;
}

LRESULT CDlgText::OnEditChange(WORD, WORD id, HWND, BOOL& handled) {
  // Only the user's changes count: the focus is on one of the edits of the colour (or the text box).
  const auto component = [this](INT edit, int shift) {
    // Keeps each part within its byte so that it cannot spill into the next one: a typed 300
    // becomes 44. An empty edit counts as 0.
    return (static_cast<DWORD>(GetDlgItemInt(edit, nullptr, FALSE)) % 256) << shift;
  };
  if (id >= 247 && id <= 250 && FocusOn({247, 248, 249, 250})) {
    m_props.nTextColor = static_cast<LONG>(component(247, 24) | component(250, 16) | component(249, 8) | component(248, 0));
  } else if (id >= 259 && id <= 262 && FocusOn({259, 260, 261, 262})) {
    m_props.nOutlineColor =
        static_cast<LONG>(component(259, 24) | component(262, 16) | component(261, 8) | component(260, 0));
  } else if (id == 221 && FocusOn({221})) {
    m_bsText = DlgItemText(m_hWnd, 221);
  } else {
    // Lets the message map go on looking for a handler, as this one is entered for every EN_CHANGE
    // of the dialog.
    handled = FALSE;
    return 0;
  }
  ApplyEnable();
  return 0;
}

LRESULT CDlgText::OnOutlineSelected(WORD, WORD, HWND, BOOL&) {
  const LRESULT at = SendDlgItemMessage(265, CB_GETCURSEL);
  // Reads the item data and not the visible text, because the edit part still shows the old entry
  // when CBN_SELCHANGE arrives. 150 becomes 1.5.
  m_props.dblOutlineWidth = at == CB_ERR ? 0 : static_cast<double>(SendDlgItemMessage(265, CB_GETITEMDATA, at)) / 100;
  EnableStates();
  ApplyEnable();
  return 0;
}

LRESULT CDlgText::OnOutlineTyped(WORD, WORD, HWND, BOOL&) {
  // Runs at each keystroke, so a half-typed or unreadable number counts at once; 0 or less
  // disables the outline colour controls.
  m_props.dblOutlineWidth = NumberOf(DlgItemText(m_hWnd, 265).m_str);
  EnableStates();
  ApplyEnable();
  return 0;
}

LRESULT CDlgText::OnTypeSelected(WORD, WORD, HWND, BOOL&) {
  const LRESULT at = SendDlgItemMessage(244, CB_GETCURSEL);
  if (at != CB_ERR) m_props.eTextType = static_cast<eCG_TextType>(SendDlgItemMessage(244, CB_GETITEMDATA, at));
  EnableStates();
  ApplyEnable();
  return 0;
}

LRESULT CDlgText::OnFlagsChanged(WORD, WORD id, HWND, BOOL& handled) {
  bool flagControl = id == 269;
  for (const FlagBox& box : kFlagBoxes) flagControl = flagControl || box.id == id;
  // The map sends every BN_CLICKED not taken earlier to this handler, ahead of the entries for 283
  // and 322. Clearing handled for other ids is what lets OnApply and OnUpdateViaXML be reached.
  if (!flagControl || !FocusOn({static_cast<INT>(id)})) {
    handled = FALSE;
    return 0;
  }
  // The bits this dialog manages are cleared before they are gathered again; other bits survive.
  // Going from Right (6) to Center (5) without clearing would give 7, which is no alignment in the
  // list.
  DWORD flags = static_cast<DWORD>(m_props.nDTFlags) & ~kAlignBits;
  for (const FlagBox& box : kFlagBoxes) flags &= ~box.bit;
  const LRESULT at = SendDlgItemMessage(269, CB_GETCURSEL);
  if (at != CB_ERR) flags |= static_cast<DWORD>(SendDlgItemMessage(269, CB_GETITEMDATA, at)) & kAlignBits;
  for (const FlagBox& box : kFlagBoxes)
    if (IsDlgButtonChecked(box.id) == BST_CHECKED) flags |= box.bit;
  m_props.nDTFlags = static_cast<eCG_DTFlags>(flags);
  ApplyEnable();
  TextBoxDirection();
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  return 0;
}

LRESULT CDlgText::OnApply(WORD, WORD, HWND, BOOL&) {
  if (!m_cpCharGen || m_bsItemID.Length() == 0) return 0;
  CG_TEXT_PROPS props{};
  GetProps(&props);
  // The check box is read directly, since m_bUpdateItemSize is refreshed only by OnOK.
  m_cpCharGen->TextSetProps(m_bsItemID, &props, IsDlgButtonChecked(284) == BST_CHECKED, 0);
  ::EnableWindow(GetDlgItem(283), FALSE);
  // Loaded after the change, so the XML box shows the item as it is now.
  DescriptionLoad();
  return 0;
}

LRESULT CDlgText::OnUpdateViaXML(WORD, WORD, HWND, BOOL&) {
  if (!m_cpCharGen || m_bsItemID.Length() == 0) return 0;
  CComBSTR xml = DlgItemText(m_hWnd, 228);
  m_cpCharGen->SetItemProperties(m_bsItemID, nullptr, xml, nullptr, 0);
  CG_TEXT_PROPS props{};
  m_cpCharGen->TextGetProps(m_bsItemID, &props);
  // SetProps copies the texts, so the strings received from the generator are freed only after it;
  // the dialog owns them until then.
  SetProps(&props);
  SysFreeString(props.bsTextString);
  SysFreeString(props.bsFontFace);
  FieldsToControls();
  return 0;
}

// ---- the ticker dialog ----

CDlgTickerText::CDlgTickerText() { m_hWhiteBrush = CreateSolidBrush(RGB(255, 255, 255)); }

CDlgTickerText::~CDlgTickerText() {
  if (m_hWhiteBrush) DeleteObject(m_hWhiteBrush);
}

LRESULT CDlgTickerText::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  SetDlgItemText(332, kTickerNote);
  SetDlgItemText(331, m_bsContent.m_str ? m_bsContent.m_str : u"");
  // Without a known mode, or with a null string, the first radio button is chosen. "remove-all,
  // multiline" selects 335 and also ticks 336 below.
  const INT radio = TextHas(m_bsAddType, u"remove-first") ? 334 : TextHas(m_bsAddType, u"remove-all") ? 335 : 333;
  CheckRadioButton(333, 335, radio);
  CheckDlgButton(336, TextHas(m_bsAddType, u"multiline") ? BST_CHECKED : BST_UNCHECKED);
  return TRUE;
}

LRESULT CDlgTickerText::OnCtlColorStatic(UINT, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  return WhiteStatics(m_hWnd, wParam, lParam, m_hWhiteBrush, handled);
}

LRESULT CDlgTickerText::OnOK(WORD, WORD, HWND, BOOL&) {
  m_bsContent = DlgItemText(m_hWnd, 331);
  // These words are the ones OnInitDialog searches for, so passing the string back in restores the
  // same choice; a change here must be made there too.
  std::u16string type = IsDlgButtonChecked(334) == BST_CHECKED   ? u"remove-first"
                        : IsDlgButtonChecked(335) == BST_CHECKED ? u"remove-all"
                                                                 : u"add-to-end";
  if (IsDlgButtonChecked(336) == BST_CHECKED) type += u", multiline";
  m_bsAddType = type.c_str();
  EndDialog(IDOK);
  return 0;
}

