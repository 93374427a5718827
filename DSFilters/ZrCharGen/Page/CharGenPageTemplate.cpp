// The property page's dialog 107 (543 x 380 dialog units, Tahoma 8), its icons and its strings.
// The list panel, the item commands and the compositions lie left of "Current Item" (244); the
// editors of the selected item lie right of it.
#include <mutex>
#include <vector>

#include "Interfaces/ZrCharGenPage.h"

namespace {

using namespace cgdlg;
// Marks buttons that start greyed: Ungroup, Add Background, Add View Area, DeckLink keying mode
// and Apply Changes. They take no click until code enables them.
constexpr DWORD kDisabled = WS_DISABLED;
// Shared by both lists. LVS_SINGLESEL allows one selected row at most, which suits the editors on
// the right, as they hold the values of one item. LVS_SHOWSELALWAYS keeps that row marked after
// the focus moves into an editor; without it the user could no longer see which item is being
// edited.
constexpr DWORD kList = WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS;
// ES_AUTOHSCROLL lets an entry grow past the visible box. Without it an edit takes only what fits,
// which matters for boxes as narrow as the 22 units of Background Alpha.
constexpr DWORD kEdit = WS_TABSTOP | ES_AUTOHSCROLL;
// CBS_DROPDOWN keeps an edit field in the combo, so a value missing from the list can be typed.
// The six small On Show and On Hide combos use CBS_DROPDOWNLIST instead and accept listed choices
// alone.
constexpr DWORD kDropDown = WS_TABSTOP | CBS_DROPDOWN | WS_VSCROLL;
constexpr DWORD kSpinStyle = kSpin;

// A row gives id, window class, text, style, then x, y, width and height in dialog units. Code
// must tell controls apart by id, as captions repeat (Remove, Rewind, Fade); kNoId marks static
// labels. Each up-down row follows its edit and starts at the edit's right edge: Width has 328 +
// 34 = 362. Keep that pairing, since an up-down with UDS_AUTOBUDDY takes the preceding window as
// its buddy. A combo's height counts its dropped list, so the 100 units of id 347 do not cover the
// buttons below it while closed.
const DialogItemTemplate kPageItems[] = {
    // ---- the list panel ----
    {218, WC_STATICW, u"Corvane Character Generator - Corvane.Plugin.CG.x64", 0, 4, 4, 200, 8, FALSE},
    {209, WC_STATICW, nullptr, SS_BITMAP, 236, 2, 56, 18, FALSE},
    {kNoId, WC_STATICW, u"Mixing Items", 0, 4, 22, 60, 8, FALSE},
    {232, WC_LISTVIEWW, nullptr, kList, 4, 32, 290, 132, FALSE},
    {223, WC_STATICW,
     u" Note:\tFor instant change 'Show', 'Pause', 'Maintain AR',\r\n\t'Interlace', etc. Dbl-Click on list subitem", 0, 4,
     166, 290, 16, FALSE},
    {206, WC_BUTTONW, u"Add File", kTab, 4, 184, 46, 14, FALSE},
    {225, WC_BUTTONW, u"Add Text", kTab, 52, 184, 46, 14, FALSE},
    {243, WC_BUTTONW, u"Add Graphics", kTab, 100, 184, 54, 14, FALSE},
    {272, WC_BUTTONW, u"Add Ticker", kTab, 156, 184, 46, 14, FALSE},
    {347, WC_COMBOBOXW, nullptr, kDropDown, 204, 185, 90, 100, FALSE},
    {267, WC_BUTTONW, u"Add Ticker Text", kTab, 4, 200, 62, 14, FALSE},
    {276, WC_BUTTONW, u"Add Ticker File", kTab, 68, 200, 62, 14, FALSE},
    {207, WC_BUTTONW, u"Remove", kTab, 132, 200, 40, 14, FALSE},
    {233, WC_BUTTONW, u"Move Up", kTab, 174, 200, 24, 14, FALSE},
    {234, WC_BUTTONW, u"Move Down", kTab, 200, 200, 24, 14, FALSE},
    {235, WC_BUTTONW, u"Enter Group ", kTab, 226, 200, 68, 14, FALSE},
    {311, WC_BUTTONW, u"Ungroup", kTab | kDisabled, 4, 216, 46, 14, FALSE},
    {265, WC_BUTTONW, u"Add Ref / Clone", kTab, 52, 216, 62, 14, FALSE},
    {310, WC_BUTTONW, u"Add Layer", kTab, 116, 216, 56, 14, FALSE},
    {312, WC_BUTTONW, u"Add Background", kTab | kDisabled, 174, 216, 62, 14, FALSE},
    {314, WC_BUTTONW, u"Add View Area", kTab | kDisabled, 238, 216, 56, 14, FALSE},
    {kNoId, WC_STATICW, u"Item/Group ID:", 0, 4, 236, 52, 8, FALSE},
    {201, WC_EDITW, u"", kEdit, 58, 234, 120, 12, FALSE},
    {313, WC_BUTTONW, u"as reference", kCheck, 184, 235, 60, 10, FALSE},
    // ---- compositions, configuration and output ----
    {246, WC_LISTVIEWW, nullptr, kList, 4, 252, 180, 80, FALSE},
    {266, WC_BUTTONW, u"Add/Update", kTab, 188, 252, 52, 14, FALSE},
    {248, WC_BUTTONW, u"Display", kTab, 242, 252, 52, 14, FALSE},
    {256, WC_BUTTONW, u"Exit", kTab, 188, 268, 52, 14, FALSE},
    {254, WC_BUTTONW, u"Remove", kTab, 242, 268, 52, 14, FALSE},
    {277, WC_BUTTONW, u"Save", kTab, 188, 284, 52, 14, FALSE},
    {278, WC_BUTTONW, u"Load", kTab, 242, 284, 52, 14, FALSE},
    {kNoId, WC_STATICW, u"Configuration", 0, 188, 302, 60, 8, FALSE},
    {273, WC_BUTTONW, u"Save Config", kTab, 188, 312, 52, 14, FALSE},
    {274, WC_BUTTONW, u"Load Config", kTab, 242, 312, 52, 14, FALSE},
    {275, WC_BUTTONW, u"Save Image", kTab, 188, 328, 52, 14, FALSE},
    {356, WC_BUTTONW, u"DeckLink keying mode", kCheck | kDisabled, 188, 346, 100, 10, FALSE},
    {kNoId, WC_STATICW, u"Display Param:", 0, 4, 338, 50, 8, FALSE},
    {326, WC_EDITW, u"", kEdit, 56, 336, 128, 12, FALSE},
    {kNoId, WC_STATICW, u"Display Times:", 0, 4, 354, 50, 8, FALSE},
    {kNoId, WC_STATICW, u"Entry:", 0, 4, 366, 22, 8, FALSE},
    {269, WC_EDITW, u"", kNumber, 28, 364, 30, 12, FALSE},
    {kNoId, WC_STATICW, u"Show:", 0, 62, 366, 22, 8, FALSE},
    {270, WC_EDITW, u"", kNumber, 86, 364, 30, 12, FALSE},
    {kNoId, WC_STATICW, u"Exit:", 0, 120, 366, 20, 8, FALSE},
    {271, WC_EDITW, u"", kNumber, 142, 364, 30, 12, FALSE},
    // ---- the current item ----
    {244, WC_STATICW, u"Current Item", 0, 300, 4, 60, 8, FALSE},
    {208, WC_BUTTONW, u"Show", kCheck, 300, 16, 40, 10, FALSE},
    {kNoId, WC_STATICW, u"Width:", 0, 300, 30, 26, 8, FALSE},
    {202, WC_EDITW, u"", kEdit, 328, 28, 34, 12, FALSE},
    {210, UPDOWN_CLASSW, nullptr, kSpinStyle, 362, 28, 10, 12, FALSE},
    {kNoId, WC_STATICW, u"Height:", 0, 378, 30, 26, 8, FALSE},
    {203, WC_EDITW, u"", kEdit, 406, 28, 34, 12, FALSE},
    {211, UPDOWN_CLASSW, nullptr, kSpinStyle, 440, 28, 10, 12, FALSE},
    {kNoId, WC_STATICW, u"X:", 0, 300, 44, 26, 8, FALSE},
    {204, WC_EDITW, u"", kEdit, 328, 42, 34, 12, FALSE},
    {212, UPDOWN_CLASSW, nullptr, kSpinStyle, 362, 42, 10, 12, FALSE},
    {kNoId, WC_STATICW, u"Y:", 0, 378, 44, 26, 8, FALSE},
    {205, WC_EDITW, u"", kEdit, 406, 42, 34, 12, FALSE},
    {213, UPDOWN_CLASSW, nullptr, kSpinStyle, 440, 42, 10, 12, FALSE},
    {kNoId, WC_STATICW, u"Alpha:", 0, 300, 58, 26, 8, FALSE},
    {214, WC_EDITW, u"", kEdit, 328, 56, 34, 12, FALSE},
    {215, UPDOWN_CLASSW, nullptr, kSpinStyle, 362, 56, 10, 12, FALSE},
    {kNoId, WC_STATICW, u"Background:", 0, 378, 58, 44, 8, FALSE},
    {216, WC_STATICW, u"", SS_NOTIFY | WS_BORDER, 424, 56, 20, 12, FALSE},
    {kNoId, WC_STATICW, u"Background Alpha:", 0, 450, 58, 62, 8, FALSE},
    {217, WC_EDITW, u"", kEdit, 510, 56, 22, 12, FALSE},
    {219, UPDOWN_CLASSW, nullptr, kSpinStyle, 532, 56, 10, 12, FALSE},
    {kNoId, WC_STATICW, u"Indent:", 0, 300, 74, 26, 8, FALSE},
    {kNoId, WC_STATICW, u"Left:", 0, 328, 74, 18, 8, FALSE},
    {257, WC_EDITW, u"", kEdit, 346, 72, 28, 12, FALSE},
    {258, UPDOWN_CLASSW, nullptr, kSpinStyle, 374, 72, 10, 12, FALSE},
    {kNoId, WC_STATICW, u"Top:", 0, 386, 74, 18, 8, FALSE},
    {259, WC_EDITW, u"", kEdit, 404, 72, 28, 12, FALSE},
    {260, UPDOWN_CLASSW, nullptr, kSpinStyle, 432, 72, 10, 12, FALSE},
    {kNoId, WC_STATICW, u"Right:", 0, 444, 74, 20, 8, FALSE},
    {261, WC_EDITW, u"", kEdit, 464, 72, 28, 12, FALSE},
    {262, UPDOWN_CLASSW, nullptr, kSpinStyle, 492, 72, 10, 12, FALSE},
    {kNoId, WC_STATICW, u"Bottom:", 0, 300, 90, 26, 8, FALSE},
    {263, WC_EDITW, u"", kEdit, 328, 88, 28, 12, FALSE},
    {264, UPDOWN_CLASSW, nullptr, kSpinStyle, 356, 88, 10, 12, FALSE},
    {220, WC_BUTTONW, u"Apply Changes", kTab | kDisabled, 376, 87, 60, 14, FALSE},
    {kNoId, WC_STATICW, u"for", 0, 440, 90, 12, 8, FALSE},
    {221, WC_EDITW, u"", kNumber, 454, 88, 34, 12, FALSE},
    {222, UPDOWN_CLASSW, nullptr, kSpinStyle, 488, 88, 10, 12, FALSE},
    {kNoId, WC_STATICW, u"msec", 0, 500, 90, 20, 8, FALSE},
    {kNoId, WC_STATICW, u"Movement  X:", 0, 300, 108, 46, 8, FALSE},
    {249, WC_EDITW, u"", kEdit, 348, 106, 28, 12, FALSE},
    {250, UPDOWN_CLASSW, nullptr, kSpinStyle, 376, 106, 10, 12, FALSE},
    {kNoId, WC_STATICW, u"Movement Y:", 0, 390, 108, 44, 8, FALSE},
    {251, WC_EDITW, u"", kEdit, 436, 106, 28, 12, FALSE},
    {252, UPDOWN_CLASSW, nullptr, kSpinStyle, 464, 106, 10, 12, FALSE},
    {268, WC_BUTTONW, u"Rewind", kTab, 480, 105, 40, 14, FALSE},
    {kNoId, WC_STATICW, u"Start:", 0, 300, 124, 20, 8, FALSE},
    {245, WC_EDITW, u"", kEdit, 322, 122, 30, 12, FALSE},
    {kNoId, WC_STATICW, u"Ramp:", 0, 356, 124, 22, 8, FALSE},
    {247, WC_EDITW, u"", kEdit, 380, 122, 30, 12, FALSE},
    {kNoId, WC_STATICW, u"On:", 0, 414, 124, 14, 8, FALSE},
    {253, WC_EDITW, u"", kEdit, 430, 122, 30, 12, FALSE},
    {kNoId, WC_STATICW, u"Off:", 0, 464, 124, 14, 8, FALSE},
    {255, WC_EDITW, u"", kEdit, 480, 122, 30, 12, FALSE},
    {317, WC_BUTTONW, u"Repeat", kCheck, 300, 140, 40, 10, FALSE},
    {318, WC_BUTTONW, u"Rewind", kCheck, 342, 140, 40, 10, FALSE},
    {315, WC_BUTTONW, u"Set Auto-Blend", kTab, 386, 138, 64, 14, FALSE},
    {316, WC_BUTTONW, u"Reset Auto-Blend", kTab, 454, 138, 70, 14, FALSE},
    {kNoId, WC_STATICW, u"Speed:", 0, 300, 158, 24, 8, FALSE},
    {321, WC_EDITW, u"", kEdit, 326, 156, 40, 12, FALSE},
    {320, WC_BUTTONW, u"<", kTab, 368, 155, 16, 14, FALSE},
    {236, WC_EDITW, u"", kMultiLine, 300, 172, 240, 46, FALSE},
    {357, WC_BUTTONW, u"Short XML Desc", kCheck, 300, 220, 64, 10, FALSE},
    {324, WC_BUTTONW, u"Update via XML Desc", kTab, 440, 219, 100, 14, FALSE},
    {kNoId, WC_STATICW, u"Property:", 0, 300, 238, 32, 8, FALSE},
    {353, WC_COMBOBOXW, nullptr, kDropDown, 334, 236, 100, 120, FALSE},
    {kNoId, WC_STATICW, u"Value:", 0, 436, 238, 22, 8, FALSE},
    {348, WC_EDITW, u"", kEdit, 458, 236, 50, 12, FALSE},
    {282, WC_BUTTONW, u"Set Props", kTab, 510, 235, 20, 14, FALSE},
    {354, WC_BUTTONW, u"..", kTab, 530, 235, 12, 14, FALSE},
    {kNoId, WC_STATICW, u"On Show:", 0, 300, 256, 30, 8, FALSE},
    {327, WC_BUTTONW, u"Fade", kCheck, 332, 256, 28, 10, FALSE},
    {328, WC_BUTTONW, u"Blur", kCheck, 362, 256, 26, 10, FALSE},
    {345, WC_COMBOBOXW, nullptr, kTab | CBS_DROPDOWNLIST, 388, 254, 26, 60, FALSE},
    {329, WC_BUTTONW, u"Move", kCheck, 416, 256, 28, 10, FALSE},
    {330, WC_COMBOBOXW, nullptr, kTab | CBS_DROPDOWNLIST, 444, 254, 36, 60, FALSE},
    {331, WC_BUTTONW, u"Squeeze", kCheck, 482, 256, 34, 10, FALSE},
    {332, WC_COMBOBOXW, nullptr, kTab | CBS_DROPDOWNLIST, 516, 254, 26, 60, FALSE},
    {350, WC_BUTTONW, u"Items", kCheck, 332, 268, 30, 10, FALSE},
    {kNoId, WC_STATICW, u"On Hide:", 0, 300, 282, 30, 8, FALSE},
    {333, WC_BUTTONW, u"Fade", kCheck, 332, 282, 28, 10, FALSE},
    {334, WC_BUTTONW, u"Blur", kCheck, 362, 282, 26, 10, FALSE},
    {346, WC_COMBOBOXW, nullptr, kTab | CBS_DROPDOWNLIST, 388, 280, 26, 60, FALSE},
    {335, WC_BUTTONW, u"Move", kCheck, 416, 282, 28, 10, FALSE},
    {336, WC_COMBOBOXW, nullptr, kTab | CBS_DROPDOWNLIST, 444, 280, 36, 60, FALSE},
    {337, WC_BUTTONW, u"Squeeze", kCheck, 482, 282, 34, 10, FALSE},
    {338, WC_COMBOBOXW, nullptr, kTab | CBS_DROPDOWNLIST, 516, 280, 26, 60, FALSE},
    {355, WC_BUTTONW, u"Items", kCheck, 332, 294, 30, 10, FALSE},
    {kNoId, WC_STATICW, u"Effects:", 0, 300, 308, 30, 8, FALSE},
    {339, WC_BUTTONW, u"Shadow", kCheck, 332, 308, 36, 10, FALSE},
    {340, WC_BUTTONW, u"Blur", kCheck, 370, 308, 26, 10, FALSE},
    {341, WC_BUTTONW, u"Glow", kCheck, 398, 308, 28, 10, FALSE},
    {342, WC_BUTTONW, u"Motion Blur", kCheck, 428, 308, 50, 10, FALSE},
    {kNoId, WC_STATICW, u"Special item type:", 0, 480, 294, 60, 8, TRUE},
    {343, WC_BUTTONW, u"Crawl", kCheck, 480, 308, 30, 10, TRUE},
    {344, WC_BUTTONW, u"Roll", kCheck, 512, 308, 28, 10, TRUE},
    {kNoId, WC_STATICW, u"Default Hide:", 0, 300, 324, 46, 8, FALSE},
    {279, WC_EDITW, u"", kEdit, 346, 322, 30, 12, FALSE},
    {kNoId, WC_STATICW, u"Intro Delay:", 0, 380, 324, 42, 8, FALSE},
    {280, WC_EDITW, u"", kEdit, 422, 322, 30, 12, FALSE},
    {349, WC_STATICW, u"Exit Delay:", 0, 456, 324, 40, 8, FALSE},
    {281, WC_EDITW, u"", kEdit, 496, 322, 30, 12, FALSE},
    {kNoId, WC_STATICW, u"Flash Variables / Function call", 0, 300, 338, 110, 8, FALSE},
    {kNoId, WC_STATICW, u"Name:", 0, 300, 350, 22, 8, FALSE},
    {227, WC_COMBOBOXW, nullptr, kDropDown, 324, 348, 86, 100, FALSE},
    {kNoId, WC_STATICW, u"Value or Request:", 0, 414, 350, 60, 8, FALSE},
    {239, WC_EDITW, u"", kMultiLine, 414, 358, 126, 20, FALSE},
    {242, WC_BUTTONW, u"Lookup", kTab, 300, 364, 34, 14, FALSE},
    {229, WC_BUTTONW, u"Set", kTab, 336, 364, 34, 14, FALSE},
    {241, WC_BUTTONW, u"Call", kTab, 372, 364, 34, 14, FALSE},
};

// WS_CHILD lets the property frame host the page inside its own window, and DS_SETFONT makes the
// font fields take effect. Dialog units follow the font, so another face or size rescales every
// control. The rightmost edge, 516 + 26 = 542, and the lowest one, 364 + 14 = 378, must stay
// inside 543 x 380. The row count comes from sizeof, so a row can be added without a second
// change.
const DialogTemplate kPageTemplate = {nullptr,   u"Tahoma",  8,   DS_SETFONT | WS_CHILD, 0, 0, 543, 380,
                                      kPageItems, sizeof(kPageItems) / sizeof(kPageItems[0])};

// The item icons (a square of one colour each, on a clear edge) and the arrows of Move Up / Move Down.
struct IconColor {
  // The resource id the icon is registered under. Icon ids and control ids are separate number
  // spaces: 205 is an icon here and the Y edit in the dialog.
  WORD id;
  // Alpha in the top byte, then red, green and blue. An alpha of 0xFF makes the square opaque,
  // while pixels left at 0 stay clear.
  DWORD argb;
};
// The order carries no meaning, because each entry is registered by its id. A new icon needs one
// more pair and no other change here.
constexpr IconColor kIcons[] = {{205, 0xFFD04040u}, {202, 0xFF4070D0u}, {211, 0xFF40A040u}, {206, 0xFFD0A040u},
                                {204, 0xFF8040C0u}, {212, 0xFF40B0B0u}, {214, 0xFFC0C040u}, {215, 0xFF808080u},
                                {216, 0xFFE0E0E0u}, {209, 0xFF202020u}, {210, 0xFF202020u}};

// Builds a 16 x 16 picture as 256 pixels, row after row, which start as 0 and so fully
// transparent. The caller owns the vector it gets.
std::vector<DWORD> SquareIcon(DWORD argb) {
  std::vector<DWORD> pixels(16 * 16, 0);
  // Both loops cover 2 to 13, so 12 x 12 = 144 pixels are painted and two clear ones stay on each
  // side. The first index is 2 * 16 + 2 = 34, the last 13 * 16 + 13 = 221.
  for (int y = 2; y < 14; ++y)
    for (int x = 2; x < 14; ++x) pixels[static_cast<size_t>(y * 16 + x)] = argb;
  return pixels;
}

}  // namespace

// Gives the key under which the page's resources are registered. It is the address of a static
// byte and not the base address of a loaded module, so Win32 calls that expect a real module
// handle cannot find resources with it. Lookups must use this same function to hit the registered
// entries.
HINSTANCE CGPageModule() {
  // Static storage gives one address for the life of the program, equal on each call. A local
  // variable would give a key that changes and dangles.
  static const char anchor = 0;
  return reinterpret_cast<HINSTANCE>(const_cast<char*>(&anchor));
}

// Has to run before the dialog, an icon or a string is looked up under CGPageModule. After a
// completed run further calls add nothing, so any user of the page may call it first.
void CGPageResourcesRegister() {
  static std::once_flag once;
  // Threads that arrive during the first run wait until it is finished, so none of them goes on
  // with half the resources. If the body throws, for instance when a pixel vector cannot be
  // allocated, the flag stays unset and the next call runs the whole body again.
  std::call_once(once, [] {
    // The template and its rows have static storage, so the pointer handed over stays valid
    // however long it is kept.
    CorvaneAddDialogResource(CGPageModule(), CCharGenPage::IDD, &kPageTemplate);
    for (const IconColor& icon : kIcons) {
      const std::vector<DWORD> pixels = SquareIcon(icon.argb);
      // The size given here must match the 256 pixels SquareIcon makes; a larger one would
      // describe more pixels than the vector holds.
      CorvaneAddIconResource(CGPageModule(), icon.id, 16, 16, pixels.data());
    }
    // Strings are found by number, so 102 to 104 have to stay in step with the code that loads
    // them.
    CorvaneAddStringResource(CGPageModule(), 102, u"Character Generator");
    CorvaneAddStringResource(CGPageModule(), 103, u"ZrCharGen.hlp");
    CorvaneAddStringResource(CGPageModule(), 104, u"Corvane Character Generator properties");
  });
}
