// The graphics item dialog: its template and lists, the description read into the controls and
// rebuilt from them.
#include "DlgRectCG.h"

#include <cmath>
#include <cwchar>
#include <string>

#include "Base/VxColors.h"
#include "DSTL/Old/GDIPlusHelpers.h"
#include "XML/XMLFromText.h"
#include "XML/XMLMarkup.h"
#include "XML/XMLProps.h"
#include "XML/XMLValueText.h"
#include "commdlg.h"

namespace {

using namespace cgdlg;
// SS_NOTIFY makes a static control report mouse clicks to its parent. The colour swatches are
// plain statics, so without it OnClicked would hear nothing from them.
constexpr DWORD kSwatchStyle = SS_NOTIFY | WS_BORDER;
// There is no CBS_SORT here, so entries keep the order in which they are added, and index 0 of
// list 350 stays "linear", the fallback that DescriptionToControls picks by index.
constexpr DWORD kList = WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL;

// The methods below address these controls by bare number, so an id changed here must change there
// and in the id lists too. The order of the rows is also the order in which Tab walks the dialog,
// and each up-down row directly follows the edit it belongs to.
const DialogItemTemplate kRectItems[] = {
    {kNoId, WC_STATICW, u"Graphics Type:", 0, 7, 9, 55, 8, FALSE},
    {244, WC_COMBOBOXW, nullptr, kList, 64, 7, 80, 120, FALSE},
    {295, WC_BUTTONW, u"Round corners", kCheck, 7, 26, 60, 10, FALSE},
    {336, WC_EDITW, u"", kNumber, 70, 24, 30, 12, FALSE},
    {337, UPDOWN_CLASSW, nullptr, kSpin, 100, 24, 10, 12, FALSE},
    {309, WC_BUTTONW, u"In percent", kCheck, 115, 26, 50, 10, FALSE},
    {kNoId, WC_STATICW, u"Sides:", 0, 7, 44, 30, 8, FALSE},
    {332, WC_EDITW, u"", kNumber, 40, 42, 30, 12, FALSE},
    {333, UPDOWN_CLASSW, nullptr, kSpin, 70, 42, 10, 12, FALSE},
    {kNoId, WC_STATICW, u"Inset:", 0, 90, 44, 25, 8, FALSE},
    {308, WC_EDITW, u"", kNumber, 118, 42, 30, 12, FALSE},
    {310, UPDOWN_CLASSW, nullptr, kSpin, 148, 42, 10, 12, FALSE},
    {290, WC_EDITW, u"", kMultiLine, 180, 7, 200, 80, FALSE},
    {291, WC_EDITW, u"", kMultiLine, 180, 92, 200, 40, FALSE},
    {292, WC_BUTTONW, u"Fix Size", kCheck, 7, 62, 40, 10, FALSE},
    {kNoId, WC_STATICW, u"Width:", 0, 50, 62, 25, 8, FALSE},
    {202, WC_EDITW, u"", kNumber, 76, 60, 30, 12, FALSE},
    {329, UPDOWN_CLASSW, nullptr, kSpin, 106, 60, 10, 12, FALSE},
    {kNoId, WC_STATICW, u"Height:", 0, 115, 62, 25, 8, FALSE},
    {203, WC_EDITW, u"", kNumber, 142, 60, 30, 12, FALSE},
    {331, UPDOWN_CLASSW, nullptr, kSpin, 172, 60, 10, 12, FALSE},
    {296, WC_BUTTONW, u"Outline", kCheck, 7, 80, 40, 10, FALSE},
    {334, WC_EDITW, u"", kTab, 50, 78, 30, 12, FALSE},
    {335, UPDOWN_CLASSW, nullptr, kSpin, 80, 78, 10, 12, FALSE},
    {298, WC_STATICW, u"", kSwatchStyle, 95, 78, 20, 12, FALSE},
    {kNoId, WC_STATICW, u"Alpha:", 0, 120, 80, 25, 8, FALSE},
    {306, WC_EDITW, u"", kNumber, 146, 78, 24, 12, FALSE},
    {307, UPDOWN_CLASSW, nullptr, kSpin, 170, 78, 10, 12, FALSE},
    {297, WC_BUTTONW, u"Fill Color", kCheck, 7, 98, 50, 10, FALSE},
    {299, WC_STATICW, u"", kSwatchStyle, 95, 96, 20, 12, FALSE},
    {kNoId, WC_STATICW, u"Alpha:", 0, 120, 98, 25, 8, FALSE},
    {218, WC_EDITW, u"", kNumber, 146, 96, 24, 12, FALSE},
    {220, UPDOWN_CLASSW, nullptr, kSpin, 170, 96, 10, 12, FALSE},
    {kNoId, WC_STATICW, u"Gradient Type:", 0, 7, 116, 55, 8, FALSE},
    {350, WC_COMBOBOXW, nullptr, kList, 64, 114, 60, 100, FALSE},
    {kNoId, WC_STATICW, u"Angle:", 0, 128, 116, 25, 8, FALSE},
    {223, WC_EDITW, u"", kTab, 150, 114, 24, 12, FALSE},
    {224, UPDOWN_CLASSW, nullptr, kSpin, 174, 114, 10, 12, FALSE},
    {300, WC_BUTTONW, u"Gradient Color", kCheck, 7, 134, 60, 10, FALSE},
    {301, WC_STATICW, u"", kSwatchStyle, 95, 132, 20, 12, FALSE},
    {kNoId, WC_STATICW, u"Alpha:", 0, 120, 134, 25, 8, FALSE},
    {221, WC_EDITW, u"", kNumber, 146, 132, 24, 12, FALSE},
    {222, UPDOWN_CLASSW, nullptr, kSpin, 170, 132, 10, 12, FALSE},
    {303, WC_BUTTONW, u"Gradient Color", kCheck, 7, 152, 60, 10, FALSE},
    {313, WC_STATICW, u"", kSwatchStyle, 95, 150, 20, 12, FALSE},
    {kNoId, WC_STATICW, u"Alpha:", 0, 120, 152, 25, 8, FALSE},
    {233, WC_EDITW, u"", kNumber, 146, 150, 24, 12, FALSE},
    {234, UPDOWN_CLASSW, nullptr, kSpin, 170, 150, 10, 12, FALSE},
    {304, WC_BUTTONW, u"Vertical (for linear only)", kCheck, 7, 170, 100, 10, FALSE},
    {302, WC_BUTTONW, u"Gamma correction", kCheck, 110, 170, 70, 10, FALSE},
    {305, WC_BUTTONW, u"Rotation", kCheck, 7, 188, 40, 10, FALSE},
    {kNoId, WC_STATICW, u"Angle:", 0, 50, 188, 25, 8, FALSE},
    {227, WC_EDITW, u"", kNumber, 76, 186, 30, 12, FALSE},
    {228, UPDOWN_CLASSW, nullptr, kSpin, 106, 186, 10, 12, FALSE},
    {311, WC_BUTTONW, u"Scale X", kCheck, 7, 206, 40, 10, TRUE},
    {229, WC_EDITW, u"", kTab, 50, 204, 30, 12, TRUE},
    {230, UPDOWN_CLASSW, nullptr, kSpin, 80, 204, 10, 12, TRUE},
    {312, WC_BUTTONW, u"Scale Y", kCheck, 95, 206, 40, 10, TRUE},
    {231, WC_EDITW, u"", kTab, 138, 204, 30, 12, TRUE},
    {232, UPDOWN_CLASSW, nullptr, kSpin, 168, 204, 10, 12, TRUE},
    {225, WC_EDITW, u"", kNumber | WS_DISABLED, 7, 222, 30, 12, TRUE},
    {226, UPDOWN_CLASSW, nullptr, kSpin | WS_DISABLED, 37, 222, 10, 12, TRUE},
    {314, WC_BUTTONW, u"", kCheck | WS_DISABLED, 50, 224, 40, 10, TRUE},
    {235, WC_EDITW, u"", kNumber | WS_DISABLED, 95, 222, 30, 12, TRUE},
    {236, UPDOWN_CLASSW, nullptr, kSpin | WS_DISABLED, 125, 222, 10, 12, TRUE},
    {315, WC_BUTTONW, u"", kCheck | WS_DISABLED, 140, 224, 40, 10, TRUE},
    {kNoId, WC_STATICW, u"Preview", 0, 180, 140, 40, 8, TRUE},
    {276, WC_BUTTONW, u"Update", kTab, 180, 152, 40, 14, TRUE},
    {277, WC_BUTTONW, u"Black", WS_GROUP | BS_AUTORADIOBUTTON, 225, 154, 35, 10, TRUE},
    {278, WC_BUTTONW, u"White", BS_AUTORADIOBUTTON, 265, 154, 35, 10, TRUE},
    {279, WC_BUTTONW, u"Chess", BS_AUTORADIOBUTTON, 305, 154, 35, 10, TRUE},
    {283, WC_BUTTONW, u"Apply", kTab | WS_DISABLED, 222, 210, 50, 14, FALSE},
    {IDOK, WC_BUTTONW, u"OK", kTab | BS_DEFPUSHBUTTON, 276, 210, 50, 14, FALSE},
    {IDCANCEL, WC_BUTTONW, u"Cancel", kTab, 330, 210, 50, 14, FALSE},
};

}  // namespace

// Registered with the other item dialogs (DlgTextCG.cpp).
extern const DialogTemplate g_dlgRectTemplate = {
    u"Add Graphics", u"Tahoma", 8, cgdlg::kDialogStyle, 0, 0, 388, 232,
    kRectItems, sizeof(kRectItems) / sizeof(kRectItems[0])};

namespace {

// The chosen text goes unchanged into the type attribute, so these strings are part of the
// description format and not just labels.
const char16_t* const kShapes[] = {u"rect",    u"block-1", u"block-2", u"block-3",  u"block-4", u"block-5",
                                   u"block-6", u"circle",  u"ellipse", u"triangle", u"polygon", u"star"};
// ControlsToDescription compares the chosen text with "path", "center" and "corners" to pick the
// colour separator, so renaming an entry here without changing it there silently turns that
// gradient into the "/" or "-" form.
const char16_t* const kGradients[] = {u"linear", u"path", u"center", u"corners", u"mix"};

// The controls whose focus marks a change as the user's.
const INT kUserControls[] = {244, 350, 295, 336, 309, 332, 292, 202, 203, 296, 334, 306, 298, 297, 218, 299, 300,
                             301, 313, 221, 233, 302, 303, 223, 304, 225, 229, 231, 311, 312, 305, 227, 308};
// The controls whose change rebuilds the description, by notification.
const INT kRebuildOnClick[] = {295, 309, 292, 296, 297, 300, 303, 302, 304, 305, 311, 312};
// A control must stand both here (or in kRebuildOnClick) and in kUserControls, as the handlers ask
// for the two together. An id in only one of them never causes a rebuild.
const INT kRebuildOnText[] = {336, 332, 202, 203, 334, 306, 218, 221, 233, 223, 225, 229, 231, 227, 308};

// One array of custom colours per swatch's picker, kept for the life of the process.
COLORREF g_customColors[4][16];

// The array is taken by reference so that its length is deduced as N and the lists can grow
// without a separate count.
template <size_t N>
bool Listed(const INT (&ids)[N], INT id) {
  for (INT listed : ids)
    if (listed == id) return true;
  return false;
}

// The attribute readers with a per-cent scale: a number followed by "%" (an integer) or a text
// holding "%" (a double) reads as number x scale / 100; an absent attribute reads 0.
INT IntRead(CoXMLNode* node, LPCWSTR name, INT scale = -100) {
  const LPCWSTR text = XMLParse::PropsStrGetBuf(node, name);
  if (!text) return 0;
  LPWSTR end = nullptr;
  // Base 0 lets the prefix choose the radix: "0x10" reads as 16 and "010" as 8. Parsing stops at
  // the first character that is not a digit, which is where the per-cent sign is looked for.
  const long long value = wcstol(text, &end, 0);
  if (end && *end == u'%' && scale != 0) {
    // The product is held in 64 bits and rounded half away from zero: "33%" at scale 50 gives
    // 1650, then 1700 / 100 = 17. With the default scale of -100, "50%" gives -50, so callers here
    // see a per-cent value as a negative number.
    const long long scaled = value * scale;
    return static_cast<INT>((scaled + (scaled < 0 ? -50 : 50)) / 100);
  }
  return static_cast<INT>(value);
}

// As with IntRead, the default scale turns a per-cent text negative: "30%" gives 30 x -100 / 100 =
// -30. Text that does not start with a number reads as 0, the same as a missing attribute.
double DoubleRead(CoXMLNode* node, LPCWSTR name, double scale = -100) {
  const LPCWSTR text = XMLParse::PropsStrGetBuf(node, name);
  if (!text) return 0;
  const double value = wcstod(text, nullptr);
  return std::u16string_view(text).find(u'%') != std::u16string_view::npos && scale != 0 ? value * scale / 100 : value;
}

std::u16string Decimal(INT value) {
  // The longest value, -2147483648, takes 11 characters and the terminator, so 16 is enough for
  // any INT.
  WCHAR text[16];
  swprintf(text, 16, u"%d", value);
  return text;
}

std::u16string TwoDecimals(double value) {
  WCHAR text[64];
  swprintf(text, 64, u"%.2f", value);
  return text;
}

std::u16string ThreeDecimals(double value) {
  WCHAR text[XML_VALUE_TEXT_MAX];
  return DoubleToStr(value, text, 3);
}

std::u16string ColorText(DWORD color) {
  WCHAR text[VX_COLOR_TEXT_MAX];
  return ColorToStr(color, text);
}

// The alpha sits in the top byte and the lower three bytes hold the colour: alpha 220 (0xDC) on
// 0x0000C8A0 gives 0xDC00C8A0. Only the low byte of the alpha counts, so 300 becomes 44.
DWORD WithAlpha(DWORD color, UINT alpha) { return (color & 0xFFFFFF) | ((alpha & 0xFF) << 24); }

void Set(CoXMLNode* node, LPCWSTR name, const std::u16string& value) { node->AttrStringSet(name, value.c_str(), true); }

// Each lookup yields one match, so the loop runs until none is found and repeated children of the
// same name all go.
void ChildRemove(CoXMLNode* node, LPCWSTR name) {
  XMLNodePtr child;
  while (node->NodeGetByPath(child, name, false) && child.Peek()) node->ChildRemove(child.Peek());
}

// The description read into a node; an unreadable one leaves the node empty.
XMLNodePtr DescriptionNode(LPCWSTR text) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"");
  // On failure a second, fresh node replaces the first, so nothing that was read before the error
  // can slip into the rebuilt description.
  if (text && *text && FAILED(XMLParse::XMLNode::FromText(text, nullptr, node.Peek()))) node = XMLParse::XMLNodeNew(u"");
  return node;
}

}  // namespace

// The text must itself be readable, because DescriptionToControls falls back on it and does not
// check that parse. Its three colours joined by "-" are the form that ControlsToDescription writes
// when both gradient boxes are set and the vertical box is clear.
const char16_t* CDlgRect::DefaultDescription() {
  return u"<graphics type='rect' round-corners=0.30 outline=3.0 color=Red(220)-Yellow(100)-Green(180) "
         u"color-angle='-45' outline-color=white/>";
}

// The two gradient colours set here stay in force when a description has fewer than two or three
// colours, so ticking a gradient box later starts from yellow or green.
CDlgRect::CDlgRect()
    : m_nFillColor(ColorFromStr(u"Red(255)", 0)),
      m_nGradColor1(ColorFromStr(u"Yellow(180)", 0)),
      m_nGradColor2(ColorFromStr(u"Green(120)", 0)) {
  // The brushes exist from the start, so OnCtlColorStatic has something to return even before the
  // first BrushesRebuild.
  m_hBrushes[kOutline] = CreateSolidBrush(RGB(0, 0, 0));
  for (int i = kFill; i < kSwatches; ++i) m_hBrushes[i] = CreateSolidBrush(RGB(255, 255, 255));
}

// The object owns the four brushes. Windows only borrows a brush returned for WM_CTLCOLORSTATIC
// and does not delete it, so they are released here.
CDlgRect::~CDlgRect() {
  for (HBRUSH brush : m_hBrushes)
    if (brush) DeleteObject(brush);
}

// The result is a reference to the member itself, which lets SwatchPick store a new colour through
// it.
DWORD& CDlgRect::ColorOf(Swatch swatch) {
  switch (swatch) {
    case kOutline: return m_nOutlineColor;
    case kFill: return m_nFillColor;
    case kGrad1: return m_nGradColor1;
    default: return m_nGradColor2;
  }
}

void CDlgRect::BrushesRebuild() {
  // The position in this array is the Swatch value, which also indexes m_hBrushes and ColorOf. The
  // same order is repeated in OnCtlColorStatic and OnClicked, and all three must agree or a click
  // would change the wrong colour.
  const INT swatches[kSwatches] = {298, 299, 301, 313};
  for (int i = 0; i < kSwatches; ++i) {
    // The old brush is freed before its handle is overwritten, as each rebuild would otherwise
    // leak four GDI objects.
    if (m_hBrushes[i]) DeleteObject(m_hBrushes[i]);
    // The alpha is masked off because a COLORREF keeps its top byte zero. The invalidation that
    // follows makes the swatch repaint, and that asks OnCtlColorStatic for the new brush.
    m_hBrushes[i] = CreateSolidBrush(ColorOf(static_cast<Swatch>(i)) & 0xFFFFFF);
    ::InvalidateRect(GetDlgItem(swatches[i]), nullptr, TRUE);
  }
}

// Setting an edit's text from code raises the same change notification as typing. Asking where the
// focus is tells the two apart, so filling the controls in DescriptionToControls does not start a
// rebuild from half-filled values.
bool CDlgRect::UserChange() const {
  const HWND focus = ::GetFocus();
  for (INT id : kUserControls)
    if (focus && GetDlgItem(id) == focus) return true;
  return false;
}

// Runs once, from OnInitDialog, after the lists are filled. It also settles m_bsDescription, the
// four colours and the brushes, on which later rebuilds depend.
void CDlgRect::DescriptionToControls() {
  // An empty description, or one that does not read, gives way to the default.
  XMLNodePtr node = XMLParse::XMLNodeNew(u"");
  if (m_bsDescription.Length() == 0 || FAILED(XMLParse::XMLNode::FromText(m_bsDescription, nullptr, node.Peek()))) {
    m_bsDescription = DefaultDescription();
    node = XMLParse::XMLNodeNew(u"");
    XMLParse::XMLNode::FromText(m_bsDescription, nullptr, node.Peek());
  }
  CoXMLNode* n = node.Peek();

  // CB_SELECTSTRING leaves the selection alone when nothing matches, so it is cleared first. A
  // missing or unknown type then shows as an empty box, and the next rebuild drops the attribute.
  SendDlgItemMessage(244, CB_SETCURSEL, static_cast<WPARAM>(-1));
  if (const LPCWSTR type = XMLParse::PropsStrGetBuf(n, u"type"))
    SendDlgItemMessage(244, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(type));

  const double round = DoubleRead(n, u"round-corners");
  CheckDlgButton(295, round > 0 ? BST_CHECKED : BST_UNCHECKED);
  // A value below 1 is a fraction and shows as per cent: 0.30 sets "In percent" and puts 30 in the
  // edit, while 12 clears it and shows 12. At zero or below, both controls keep what they had.
  if (round > 0) {
    CheckDlgButton(309, round < 1 ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemInt(336, static_cast<UINT>(RoundHalfAway(round < 1 ? round * 100 : round)), TRUE);
  }

  const INT width = IntRead(n, u"width"), height = IntRead(n, u"height");
  // The box needs both sizes: a width of 640 with no height leaves it clear, and the next rebuild
  // then removes the width as well.
  CheckDlgButton(292, width >= 1 && height >= 1 ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemInt(202, static_cast<UINT>(width), TRUE);
  SetDlgItemInt(203, static_cast<UINT>(height), TRUE);

  // When both attributes are present, corners wins over sides.
  SetDlgItemInt(332, static_cast<UINT>(IntRead(n, XMLParse::PropsAttrHas(n, u"corners") ? u"corners" : u"sides")), TRUE);
  const double inset = XMLParse::PropsAttrHas(n, u"star-inset") ? DoubleRead(n, u"star-inset") : IntRead(n, u"inset");
  // The edit holds hundredths, which ControlsToDescription divides by 100 again. Rounding matters:
  // 0.29 x 100 comes out just under 29 in floating point, and a bare cast would show 28.
  SetDlgItemInt(308, static_cast<UINT>(RoundHalfAway(inset * 100)), TRUE);

  // The box is set only from 1 upwards, so a zero or negative angle appears in the edit with
  // rotation switched off.
  const INT rotate = IntRead(n, u"rotate");
  CheckDlgButton(305, rotate >= 1 ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemInt(227, static_cast<UINT>(rotate), TRUE);

  GDIHelper::FillDesc fill, outline;
  GDIHelper::ReadFillDesc(n, GDIHelper::FillKind::Fill, &fill, 0xFFFFFFFF);
  GDIHelper::ReadFillDesc(n, GDIHelper::FillKind::Outline, &outline, 0xFFFFFFFF);
  const std::u16string gradient = fill.type.empty() ? u"linear" : fill.type;
  // CB_SELECTSTRING accepts a prefix and ignores a miss, so an exact search comes first and an
  // unlisted gradient type falls back to the first entry.
  if (SendDlgItemMessage(350, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(gradient.c_str())) ==
      CB_ERR)
    SendDlgItemMessage(350, CB_SETCURSEL, 0);
  else
    SendDlgItemMessage(350, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(gradient.c_str()));

  double outlineWidth = DoubleRead(n, u"outline");
  if (!outline.stops.empty()) {
    m_nOutlineColor = outline.stops[0].color;
    // An outline colour without a usable width still means an outline, so the width becomes 2.00.
    if (outlineWidth <= 0) outlineWidth = 2.0;
  } else {
    // With no outline colour given, opaque white is used, and the alpha edit therefore shows 255.
    m_nOutlineColor = 0xFFFFFFFF;
  }
  SetDlgItemInt(306, m_nOutlineColor >> 24, FALSE);

  const size_t colors = fill.stops.size();
  CheckDlgButton(297, colors >= 1 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(304, fill.vertical ? BST_CHECKED : BST_UNCHECKED);
  if (colors == 0) {
    m_nFillColor = 0;
    // A description with neither a fill colour nor an outline width gets an outline of 2.00. This
    // has to happen before the outline box and its edit are set just below, since both are taken
    // from the final width.
    if (outlineWidth <= 0) outlineWidth = 2.0;
  } else {
    m_nFillColor = fill.stops[0].color;
  }
  CheckDlgButton(296, outlineWidth > 0 ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemText(334, TwoDecimals(outlineWidth).c_str());

  CheckDlgButton(300, colors >= 2 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(303, colors >= 3 ? BST_CHECKED : BST_UNCHECKED);
  // The first stop is the fill and the next two are the gradient colours. A colour whose stop is
  // missing keeps its earlier value, and its alpha is still shown further down.
  if (colors >= 2) m_nGradColor1 = fill.stops[1].color;
  if (colors >= 3) m_nGradColor2 = fill.stops[2].color;

  SetDlgItemInt(223, static_cast<UINT>(fill.angle), TRUE);  // the magnitude: the sign is kept apart
  CheckDlgButton(302, fill.gamma ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(311, fill.repX > 0 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(312, fill.repY > 0 ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemText(229, TwoDecimals(fill.repX).c_str());
  SetDlgItemText(231, TwoDecimals(fill.repY).c_str());

  SetDlgItemInt(218, m_nFillColor >> 24, FALSE);
  SetDlgItemInt(221, m_nGradColor1 >> 24, FALSE);
  SetDlgItemInt(233, m_nGradColor2 >> 24, FALSE);
  SetDlgItemText(290, m_bsDescription);
  BrushesRebuild();
}

// Starts from the text now in edit 290 and changes only the attributes the dialog handles, so
// others typed by hand survive the rebuild. Text that cannot be read yields an empty node, and the
// result is then built from the controls alone.
void CDlgRect::ControlsToDescription() {
  ::EnableWindow(GetDlgItem(283), m_bsItemID.Length() > 0);
  m_bsDescription = DlgItemText(m_hWnd, 290);
  XMLNodePtr node = DescriptionNode(m_bsDescription);
  CoXMLNode* n = node.Peek();
  n->NameSet(u"graphics");

  const CComBSTR type = DlgItemText(m_hWnd, 244);
  if (type.Length() > 0) Set(n, u"type", type.m_str);
  else XMLParse::NodeAttrRemove(n, u"type");
  Set(n, u"sides", Decimal(static_cast<INT>(GetDlgItemInt(332, nullptr, TRUE))));
  // Division by 100.0 keeps the fraction: 35 in the edit becomes 0.35. Sides and star-inset are
  // written whatever shape is chosen.
  Set(n, u"star-inset", ThreeDecimals(static_cast<INT>(GetDlgItemInt(308, nullptr, TRUE)) / 100.0));

  const INT round = static_cast<INT>(GetDlgItemInt(336, nullptr, TRUE));
  const bool rounded = IsDlgButtonChecked(295) == BST_CHECKED;
  // With 30 in the edit, the per-cent box gives 0.3 and a clear one gives 30. When corners are not
  // rounded the attribute stays in place with the value 0.
  if (rounded && IsDlgButtonChecked(309) == BST_CHECKED) Set(n, u"round-corners", ThreeDecimals(round / 100.0));
  else Set(n, u"round-corners", rounded ? Decimal(round) : u"0");

  // Both are removed before the box is looked at, so clearing "Fix Size" takes the size out of the
  // description.
  XMLParse::NodeAttrRemove(n, u"width");
  XMLParse::NodeAttrRemove(n, u"height");
  if (IsDlgButtonChecked(292) == BST_CHECKED) {
    Set(n, u"width", Decimal(static_cast<INT>(GetDlgItemInt(202, nullptr, TRUE))));
    Set(n, u"height", Decimal(static_cast<INT>(GetDlgItemInt(203, nullptr, TRUE))));
  }

  // The colour may stand as a child element or as an attribute. Both forms go, along with
  // outline-width, so that no older value competes with the attributes written next.
  ChildRemove(n, u"outline-color");
  for (LPCWSTR name : {u"outline", u"outline-width", u"outline-color"}) XMLParse::NodeAttrRemove(n, name);
  if (IsDlgButtonChecked(296) == BST_CHECKED) {
    const CComBSTR width = DlgItemText(m_hWnd, 334);
    // An empty edit may give a null string, and building a std::u16string from a null pointer is
    // undefined, hence the fallback to empty text.
    Set(n, u"outline", width.m_str ? width.m_str : u"");
    // The alpha edit is merged in just before writing, because a colour fresh from SwatchPick
    // carries no alpha.
    m_nOutlineColor = WithAlpha(m_nOutlineColor, GetDlgItemInt(306, nullptr, FALSE));
    Set(n, u"outline-color", ColorText(m_nOutlineColor));
  }

  XMLParse::NodeAttrRemove(n, u"rotate");
  if (IsDlgButtonChecked(305) == BST_CHECKED) Set(n, u"rotate", Decimal(static_cast<INT>(GetDlgItemInt(227, nullptr, TRUE))));

  for (LPCWSTR name : {u"color", u"fill-color"}) XMLParse::NodeAttrRemove(n, name);
  ChildRemove(n, u"fill-color");
  ChildRemove(n, u"color");
  for (LPCWSTR name : {u"gamma", u"rep-x", u"rep-y"}) XMLParse::NodeAttrRemove(n, name);

  if (IsDlgButtonChecked(297) == BST_CHECKED) {
    m_nFillColor = WithAlpha(m_nFillColor, GetDlgItemInt(218, nullptr, FALSE));
    const bool first = IsDlgButtonChecked(300) == BST_CHECKED, second = IsDlgButtonChecked(303) == BST_CHECKED;
    std::u16string color = ColorText(m_nFillColor);
    // Either gradient box alone is enough to make a gradient. Without one, only the plain fill
    // colour is written and the gradient type and gamma box have no effect.
    if (first || second) {
      m_nGradColor1 = WithAlpha(m_nGradColor1, GetDlgItemInt(221, nullptr, FALSE));
      m_nGradColor2 = WithAlpha(m_nGradColor2, GetDlgItemInt(233, nullptr, FALSE));
      if (IsDlgButtonChecked(302) == BST_CHECKED) Set(n, u"gamma", u"on");
      const INT angle = static_cast<INT>(GetDlgItemInt(223, nullptr, TRUE));
      if (second && angle != 0) Set(n, u"color-angle", Decimal(angle));
      const CComBSTR gradient = DlgItemText(m_hWnd, 350);
      const std::u16string kind = gradient.m_str ? gradient.m_str : u"";
      // The gradient kind is not stored by name but by the sign between the colours: "|" for path,
      // "*" for center, "+" for corners. The vertical box counts only for the remaining kinds,
      // choosing "/" over "-".
      const char16_t* separator = kind == u"path"      ? u"|"
                                  : kind == u"center"  ? u"*"
                                  : kind == u"corners" ? u"+"
                                  : IsDlgButtonChecked(304) == BST_CHECKED ? u"/"
                                                                           : u"-";
      // Both boxes give three colours, for example fill|first|second for a path gradient. With a
      // single box set, its own colour follows the fill and two are written.
      if (first && second) color += separator + ColorText(m_nGradColor1) + separator + ColorText(m_nGradColor2);
      else color += separator + ColorText(second ? m_nGradColor2 : m_nGradColor1);
    }
    Set(n, u"color", color);
  }

  std::u16string xml;
  XMLParse::MarkupWriteOptions options;
  options.level = -1;
  XMLParse::MarkupWrite(n, xml, options);
  // m_bsDescription still holds the text as read from edit 290, so it must be copied to 291 before
  // the generated text replaces it. Clearing the flag keeps later rebuilds from overwriting that
  // copy until the user types again.
  if (m_bTyped) {
    SetDlgItemText(291, m_bsDescription.m_str ? m_bsDescription.m_str : u"");
    m_bTyped = false;
  }
  m_bsDescription = xml.c_str();
  // This raises a change notification for edit 290, which OnDescriptionTyped ignores as long as
  // the focus is in another control.
  SetDlgItemText(290, m_bsDescription);
}

// Calls the rebuild directly instead of going through UserChange, since clicking a static control
// does not move the focus to it. A colour whose check box is clear changes its swatch but is not
// written to the description.
void CDlgRect::SwatchPick(Swatch swatch) {
  DWORD& color = ColorOf(swatch);
  CHOOSECOLORW choose{};
  choose.lStructSize = sizeof(choose);
  choose.hwndOwner = m_hWnd;
  choose.rgbResult = color & 0xFFFFFF;
  // The swatch value picks the row, so g_customColors needs at least kSwatches rows.
  choose.lpCustColors = g_customColors[swatch];
  choose.Flags = CC_FULLOPEN | CC_ANYCOLOR | CC_SOLIDCOLOR | CC_RGBINIT;
  // Cancelling the picker returns FALSE and leaves the colour, brushes and description as they
  // were.
  if (!ChooseColorW(&choose)) return;
  color = choose.rgbResult & 0xFFFFFF;  // the alpha edit gives the alpha at the rebuild
  BrushesRebuild();
  ControlsToDescription();
}

LRESULT CDlgRect::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  for (const char16_t* shape : kShapes) SendDlgItemMessage(244, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shape));
  for (const char16_t* kind : kGradients) SendDlgItemMessage(350, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kind));
  if (m_bsCaption.m_str) SetWindowText(m_bsCaption);
  // Must come after both lists are filled, because it selects their entries by text.
  DescriptionToControls();
  const struct {
    INT spin, low, high;
  } ranges[] = {{333, 3, 32},  {307, 0, 255},   {220, 0, 255}, {222, 0, 255}, {234, 0, 255},
                {335, 0, 32},  {224, -360, 360}, {226, 0, 100}, {228, 0, 360}};
  // The range binds the arrows, not the keyboard: a number outside it can still be typed into the
  // edit.
  for (const auto& r : ranges) SendDlgItemMessage(r.spin, UDM_SETRANGE32, static_cast<WPARAM>(r.low), r.high);
  // TRUE lets the dialog manager give the focus to the first control that can take it.
  return TRUE;
}

LRESULT CDlgRect::OnCtlColorStatic(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  const HWND control = reinterpret_cast<HWND>(lParam);
  const INT swatches[kSwatches] = {298, 299, 301, 313};
  for (int i = 0; i < kSwatches; ++i)
    if (control && control == GetDlgItem(swatches[i])) return reinterpret_cast<LRESULT>(m_hBrushes[i]);
  // Labels and other controls that send this message are passed on and keep their default colours.
  handled = FALSE;
  return 0;
}

LRESULT CDlgRect::OnOK(WORD, WORD, HWND, BOOL&) {
  // The text is taken exactly as it stands in the edit, so hand-typed changes reach the caller
  // without being parsed or rebuilt.
  m_bsDescription = DlgItemText(m_hWnd, 290);
  EndDialog(IDOK);
  return 0;
}

// Sends the current text to the item while the dialog stays open. With no generator or no item id
// there is nothing to update, and the call does nothing. The button then stays disabled until the
// user types or a rebuild enables it again.
LRESULT CDlgRect::OnApply(WORD, WORD, HWND, BOOL&) {
  if (!m_cpCharGen || m_bsItemID.Length() == 0) return 0;
  m_bsDescription = DlgItemText(m_hWnd, 290);
  m_cpCharGen->SetItemProperties(m_bsItemID, nullptr, m_bsDescription, nullptr, 0);
  ::EnableWindow(GetDlgItem(283), FALSE);
  return 0;
}

LRESULT CDlgRect::OnDescriptionTyped(WORD, WORD, HWND, BOOL& handled) {
  // The rebuild and the initial fill also change this edit. Only a change made while it has the
  // focus counts as typing.
  if (::GetFocus() != GetDlgItem(290)) {
    handled = FALSE;
    return 0;
  }
  // Typing only marks the text; the other controls keep their values until one of them is changed,
  // and the next rebuild then saves the typed version in edit 291.
  m_bTyped = true;
  if (m_bsItemID.Length() > 0) ::EnableWindow(GetDlgItem(283), TRUE);
  return 0;
}

LRESULT CDlgRect::OnClicked(WORD, WORD id, HWND, BOOL& handled) {
  const INT swatches[kSwatches] = {298, 299, 301, 313};
  // Swatches are tested first, as they are in neither id list and the focus test below would turn
  // them away.
  for (int i = 0; i < kSwatches; ++i) {
    if (swatches[i] == id) {
      SwatchPick(static_cast<Swatch>(i));
      return 0;
    }
  }
  if (!Listed(kRebuildOnClick, id) || !UserChange()) {
    handled = FALSE;
    return 0;
  }
  ControlsToDescription();
  return 0;
}

LRESULT CDlgRect::OnControlChanged(WORD code, WORD id, HWND, BOOL& handled) {
  // The notification code separates the two combo boxes from the edits: a selection change counts
  // only for 244 and 350, and any other code is checked against the list of edits.
  const bool rebuilds = code == CBN_SELCHANGE ? (id == 244 || id == 350) : Listed(kRebuildOnText, id);
  if (!rebuilds || !UserChange()) {
    handled = FALSE;
    return 0;
  }
  ControlsToDescription();
  return 0;
}
