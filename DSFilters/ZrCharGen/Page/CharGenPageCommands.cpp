// The item commands of the property page: adding files, texts, graphics, tickers and layers,
// removing, reordering, cloning, grouping and entering groups. Each ends with a refresh of the list.
#include <cstdarg>
#include <string>
#include <vector>

#include "Interfaces/ZrCharGenPage.h"
#include "XML/XMLFromText.h"
#include "XML/XMLNode.h"
#include "commdlg.h"
#include "win/text.h"

namespace {

// Commands arrive in ItemCommand as control numbers, and each number leads to one method that
// reads the page's controls and calls the generator behind m_cpCharGen. New items take their
// identifier from edit 201, passed by address so that the call can write to it. AddFiles hands its
// paths to AddFileItem, and AddTicker ends in AddTickerFile, which finds the new ticker through
// the list's selection. The text, graphics and background dialogs are members and keep their
// contents between uses, so identifier and caption are set before DoModal.
constexpr LPCWSTR kTitle = u"Corvane Character Generator";
// This is itself a failure code, so FAILED(kExists) is true. Callers have to compare with it
// before they test FAILED, or a duplicate identifier would get the general error message.
constexpr HRESULT kExists = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);

constexpr LPCWSTR kImagePatterns = u"*.swf;*.bmp;*.jpg;*.tga;*.gif;*.png;*.tif;*.tiff;*.wmf;*.emf;*.exif";
constexpr LPCWSTR kFlashImages =
    u"Flash files (*.swf), Image Files or Images Sequnces (*.bmp,*.jpg,*.tga,*.gif,*.png,*.tiff,*.wmf,*.emf,*.exif)";

// The first half of a pair is the label shown to the user and the second half does the matching. A
// new extension takes effect through the second half, with patterns separated by semicolons.
std::u16string AddFileFilters() {
  return CGPageFilters({{u"All Supported Files (*.bmp,*.jpg,*.tga,*.ico,*.gif,*.png,*.tiff,*.wmf,*.emf,*.exif, *.mp4, *.mov, "
                   u"*.avi, *.mpg, *.mpeg, *.mxf, *.lxf, *.vob, *.mkv)",
                   u"*.swf;*.bmp;*.jpg;*.tga;*.gif;*.png;*.tif;*.tiff;*.wmf;*.emf;*.exif;*.srt;*.txt;*.csv;*.xml;*.cg-"
                   u"item;*.mp4;*.mov;*.avi;*.mpg;*.mpeg;*.mxf;*.lxf;*.vob;*.mkv;*.ts;*.mts"},
                  {u"Media Files or Images Sequnces (*.mp4, *.mov, *.avi, *.mpg, *.mpeg, *.mxf, *.lxf, *.vob, *.mkv "
                   u"*.bmp,*.jpg,*.tga,*.gif,*.png,*.tiff,*.wmf,*.emf,*.exif)",
                   u"*.swf;*.bmp;*.jpg;*.tga;*.gif;*.png;*.tif;*.tiff;*.wmf;*.emf;*.exif;*.mp4;*.mov;*.avi;*.mpg;*."
                   u"mpeg;*.mxf;*.lxf;*.vob;*.mkv;*.ts;*.mts"},
                  {kFlashImages, kImagePatterns},
                  {u"Text Files (*.txt) & Tables (*.cvs)", u"*.txt;*.cg-item;*.xml;*.csv"},
                  {u"Subtitles (*.srt)", u"*.srt"},
                  {u"All Files (*.*)", u"*.*"}});
}

// The extension is the text from the last dot on, in lower case: "C:\a\Clip.SWF" gives ".swf" and
// true. A dot in a folder name does no harm, as "C:\a.b\clip" gives ".b\clip", which matches
// nothing.
bool IsFlashFile(const std::u16string& path) {
  const size_t dot = path.find_last_of(u'.');
  if (dot == std::u16string::npos) return false;
  std::u16string ext = path.substr(dot);
  for (char16_t& c : ext) c = corvane::win::AsciiLower(c);
  return ext == u".swf" || ext == u".fla";
}

// A null BSTR stands for empty text, but neither a u16string nor a %s argument may be built from
// null. The result points into the BSTR; in Or(IdentifierField()) that temporary lives until the
// whole call has ended, so the pointer must not be stored.
LPCWSTR Or(BSTR text) { return text ? text : u""; }

// The ticker's place and size on the screen by its type.
struct TickerPlace {
  // Compared with the whole text of control 347, upper and lower case being distinct.
  LPCWSTR type;
  // Handed to TickerAddNew unchanged, zeros included. For "ticker", 0.05 + 0.9 = 0.95 leaves the
  // same margin on the right as on the left.
  double x, y, width, height;
};
// The types "ticker-vert-3" and "ticker-horz-3" fit side by side: the first spans 0.05 to 0.5, the
// second 0.525 to 0.95.
constexpr TickerPlace kTickerPlaces[] = {
    {u"crawl", 0, 0.85, 0, 0},           {u"ticker", 0.05, 0.7, 0.9, 0.14},          {u"ticker-vert-1", 0.05, 0.775, 0, 0},
    {u"ticker-horz-1", 0.05, 0.7, 0, 0}, {u"ticker-vert-3", 0.05, 0.525, 0.45, 0},   {u"ticker-horz-3", 0.525, 0.525, 0.425, 0},
    {u"roll", 0.05, 0.1, 0.9, 0.8},      {u"ticker-horz-9", 0.525, 0.1, 0.425, 0.4}};
// Used for a type that the table lacks. Its null type is never compared, because the search runs
// over kTickerPlaces alone.
constexpr TickerPlace kOtherTicker{nullptr, 0.05, 0.1, 0, 0};

}  // namespace

// ---- values used by the commands ----

CComBSTR CCharGenPage::IdentifierField() const { return DlgItemText(m_hWnd, 201); }

bool CCharGenPage::AsReference() const { return IsDlgButtonChecked(313) == BST_CHECKED; }

// Items come in the order of the rows. The texts are copies, so the result stays usable after the
// list has been refilled, and an empty result makes the callers take their other path.
std::vector<CComBSTR> CCharGenPage::CheckedItems() const {
  std::vector<CComBSTR> items;
  for (INT row = 0, rows = ListView_GetItemCount(ItemList()); row < rows; ++row)
    if (RowChecked(row)) items.push_back(RowText(row));
  return items;
}

// The box is modal: a refresh that follows it in a command waits until the user has closed it.
void CCharGenPage::Warn(const std::u16string& text, bool error) {
  ::MessageBoxW(m_hWnd, text.c_str(), kTitle, error ? MB_ICONERROR : MB_ICONWARNING);
}

// ---- the commands ----

void CCharGenPage::AddFiles() {
  // One chosen file comes back as a single full path. Several come back as the folder followed by
  // bare names, such as "C:\p", "a.png", "b.png", which is why the two cases are handled apart.
  const std::vector<std::u16string> names =
      FileAsk({false, AddFileFilters(), nullptr, OFN_FILEMUSTEXIST | OFN_ALLOWMULTISELECT | OFN_EXPLORER});
  if (names.size() == 1) {
    AddFileItem(names.front().c_str());
  } else if (names.size() > 1) {
    // Movies are added alone, every other file joins one picture sequence.
    std::u16string sequence;
    // Entry 0 is the folder, so the files start at 1.
    for (size_t i = 1; i < names.size(); ++i) {
      const std::u16string path = names.front() + u"\\" + names[i];
      if (IsFlashFile(path)) {
        AddFileItem(path.c_str());
        continue;
      }
      // The bar goes between paths, not after the last: "C:\p\a.png|C:\p\b.png" is handed over as
      // one item.
      if (!sequence.empty()) sequence += u'|';
      sequence += path;
    }
    // Still empty when all chosen files were Flash files, and then nothing is left to add.
    if (!sequence.empty()) AddFileItem(sequence.c_str());
  }
  RefreshItemList(false, nullptr);
}

// The argument is one path or several joined by bars. Failures are reported here and not returned,
// so the loop in AddFiles goes on with the next file after an error.
void CCharGenPage::AddFileItem(LPCWSTR file) {
  if (!m_cpCharGen) return;
  CComBSTR id = IdentifierField();
  const HRESULT hr = m_cpCharGen->AddNewItem(CComBSTR(file), 0.05, 0.05, TRUE, FALSE, &id);
  if (hr == kExists) {
    Warn(CGPageText(u"Error add '%s' file\r\n- Item with same cookie ('%s') already exist", file, Or(IdentifierField())), false);
  } else if (FAILED(hr)) {
    // The cast matches %08X, which expects an unsigned value, while HRESULT is signed; E_FAIL is
    // shown as 0x80004005.
    Warn(CGPageText(u"Error add '%s' file\r\n- please check that file is not corrupted and can be played via Flash Player or "
                 u"Internet Explorer.\n\nError code: 0x%08X",
                 file, static_cast<unsigned>(hr)),
         true);
  }
}

void CCharGenPage::AddText() {
  if (!m_cpCharGen) return;
  // EditItemDialog uses the same dialog object and leaves the edited item's identifier in it.
  // Emptying it keeps a new text from being tied to that item.
  m_dlgText.m_bsItemID.Empty();
  m_dlgText.m_cpCharGen = m_cpCharGen;
  m_dlgText.m_bsCaption = u"Add new text item";
  if (m_dlgText.DoModal(m_hWnd) == IDOK) {
    CComBSTR id = IdentifierField();
    HRESULT hr;
    // In description mode the text itself describes the item and goes through AddNewItem. An empty
    // description falls back to the property structure below.
    if (m_dlgText.m_bDescriptionMode && m_dlgText.m_bsText.Length() > 0) {
      hr = m_cpCharGen->AddNewItem(m_dlgText.m_bsText, 0.05, 0.05, TRUE, FALSE, &id);
    } else {
      CG_TEXT_PROPS props{};
      m_dlgText.GetProps(&props);
      hr = m_cpCharGen->AddNewTextItem(&props, 0.05, 0.05, TRUE, FALSE, &id);
    }
    if (hr == kExists) Warn(CGPageText(u"Error add new text\r\n- Item with same cookie ('%s') already exist", Or(IdentifierField())), false);
    else if (FAILED(hr)) Warn(CGPageText(u"Error add text\r\nError code: 0x%08X", static_cast<unsigned>(hr)), true);
  }
  RefreshItemList(false, nullptr);
}

void CCharGenPage::AddGraphics() {
  if (!m_cpCharGen) return;
  // The description is not reset, so the dialog opens with what its last use left, which may come
  // from editing another item.
  m_dlgGraphics.m_bsItemID.Empty();
  m_dlgGraphics.m_cpCharGen = m_cpCharGen;
  m_dlgGraphics.m_bsCaption = u"Add New Graphics Item";
  if (m_dlgGraphics.DoModal(m_hWnd) == IDOK) {
    CComBSTR id = IdentifierField();
    const HRESULT hr = m_cpCharGen->AddNewItem(m_dlgGraphics.m_bsDescription, 0.05, 0.05, TRUE, FALSE, &id);
    if (hr == kExists)
      Warn(CGPageText(u"Error add new graphics\r\n- Item with same cookie ('%s') already exist", Or(IdentifierField())), false);
    else if (FAILED(hr)) Warn(CGPageText(u"Error add graphics\r\nError code: 0x%08X", static_cast<unsigned>(hr)), true);
  }
  RefreshItemList(false, nullptr);
}

// Builds a description of the form <ticker type='crawl'><background/><default-text/></ticker>.
// Cancel in the background dialog leaves out that element but still adds the ticker.
void CCharGenPage::AddTicker() {
  if (!m_cpCharGen) return;
  const CComBSTR type = DlgItemText(m_hWnd, 347);
  m_dlgBackground.m_bsItemID.Empty();
  m_dlgBackground.m_bsCaption = u"Specify background for ticker (Cancel for no background)";
  // The background dialog is shared with AddBackground, so this default applies only while neither
  // command has left a description in it.
  if (m_dlgBackground.m_bsDescription.Length() == 0)
    m_dlgBackground.m_bsDescription = u"<graphics type='rect' color='white(120)/zrl(180)'/>";
  std::u16string description = u"<ticker type='" + std::u16string(Or(type)) + u"'>";
  if (m_dlgBackground.DoModal(m_hWnd) == IDOK) {
    XMLNodePtr node = XMLParse::XMLNodeNew(u"");
    if (m_dlgBackground.m_bsDescription.Length() > 0)
      XMLParse::XMLNode::FromText(m_dlgBackground.m_bsDescription, nullptr, node.Peek());
    // The dialog describes a <graphics> element; renaming its root turns it into the ticker's
    // background while its attributes stay.
    node.Peek()->NameSet(u"background");
    CComBSTR xml;
    node.Peek()->NodeSaveXML(&xml);
    description += Or(xml);
  }
  // A view makes the comparisons below go by content and not by pointer. It refers to the buffer
  // of type, which therefore has to outlive it.
  const std::u16string_view typeText(Or(type));
  description += u"<default-text bold=true size=1.0 ";
  if (typeText != u"roll") description += u" style=uppercase";
  description += u"/></ticker>";
  // Starting from the fallback means that an unknown or empty type still has a place; "roll" ends
  // with 0.05, 0.1, 0.9, 0.8.
  const TickerPlace* place = &kOtherTicker;
  for (const TickerPlace& p : kTickerPlaces)
    if (typeText == p.type) place = &p;
  CComBSTR id = IdentifierField();
  const HRESULT hr = m_cpCharGen->TickerAddNew(CComBSTR(description.c_str()), place->x, place->y, place->width,
                                               place->height, TRUE, TRUE, &id);
  if (SUCCEEDED(hr)) {
    // The new ticker has to be selected first, because AddTickerFile takes its target from the
    // selection.
    RefreshItemList(true, id);
    AddTickerFile();
  } else if (hr == kExists) {
    Warn(CGPageText(u"Error add new ticker\r\n- Item with same cookie ('%s') already exist", Or(IdentifierField())), false);
  } else {
    Warn(CGPageText(u"Error add new ticker\r\nError code: 0x%08X", static_cast<unsigned>(hr)), false);
  }
}

void CCharGenPage::AddTickerText() {
  CComBSTR item;
  // What follows uses m_cpCharGen without a test of its own, here and in the other methods that
  // begin this way, so they depend on SelectedTarget returning false when there is nothing to work
  // on.
  if (!SelectedTarget(item)) return;
  if (m_dlgTicker.DoModal(m_hWnd) == IDOK) {
    const HRESULT hr = m_cpCharGen->TickerAddContent(item, m_dlgTicker.m_bsContent, m_dlgTicker.m_bsAddType);
    if (hr == kExists) Warn(CGPageText(u"Error add new text\r\n- Item with same cookie ('%s') already exist", Or(item)), false);
    else if (FAILED(hr)) Warn(CGPageText(u"Error add text\r\nError code: 0x%08X", static_cast<unsigned>(hr)), true);
  }
  RefreshItemList(false, nullptr);
}

void CCharGenPage::AddTickerFile() {
  CComBSTR item;
  if (!SelectedTarget(item)) return;
  // The flags do not allow multiple selection, so the first name is the whole answer. Cancel after
  // AddTicker leaves the ticker in place without a file's content.
  const std::vector<std::u16string> names = FileAsk(
      {false,
       CGPageFilters({{u"Text Files (for tickers) (*.txt, *.csv)", u"*.txt;*.csv"},
                      {kFlashImages, u"*.swf;*.bmp;*.jpg;*.tga;*.gif;*.png;*.tif;*.tiff;*.wmf;*.emf;*.exif;*.srt"}}),
       nullptr, 0, 66560, u"Select file for ticker"});
  if (names.empty()) return;
  m_cpCharGen->TickerAddContent(item, CComBSTR(names.front().c_str()), nullptr);
  RefreshItemList(false, nullptr);
}

// The row below the removed one is selected afterwards (the removed row's own when it was the last).
void CCharGenPage::RemoveSelected() {
  CComBSTR item;
  if (!SelectedTarget(item)) return;
  // Edit 281 is the field that ApplyDelays stores as "exit-delay", counted in thousandths of a
  // second.
  m_cpCharGen->RemoveItemWithDelay(item, EditInt(281), EditInt(221));
  // The list has not been refilled yet, so the removed row is still there and its neighbour is row
  // + 1. With five rows and row 4 selected, 5 < 5 fails and the item's own name is used.
  const INT row = SelectedRow();
  CComBSTR next = row + 1 < ListView_GetItemCount(ItemList()) ? RowText(row + 1) : item;
  RefreshItemList(true, next);
}

void CCharGenPage::MoveSelected(LONG change) {
  CComBSTR item;
  if (!SelectedTarget(item)) return;
  // ItemCommand passes -1 or 1. The refresh names the same item again, so repeated clicks keep
  // moving it.
  m_cpCharGen->ChangeItemZOrder(item, change);
  RefreshItemList(false, item);
}

void CCharGenPage::EnterGroup() {
  CComBSTR item = SelectedItem();
  CG_ITEM_PROPS props{};
  // The order matters: the pointer and the name are tested before the call, and eType is read only
  // after the call has filled props. Items without bit 0x100 cannot be entered; EditItemDialog
  // masks the same bit off.
  if (!m_cpCharGen || item.Length() == 0 || FAILED(m_cpCharGen->GetItemBaseProps(item, nullptr, &props)) ||
      !(props.eType & 0x100))
    return;
  m_bsCurrentGroup = item;
  RefreshItemList(true, u"..");
}

void CCharGenPage::Ungroup() {
  CComBSTR item;
  if (!SelectedTarget(item)) return;
  m_cpCharGen->GroupRemoveAll(item, eCGRT_Ungroup);
  RefreshItemList(true, nullptr);
}

void CCharGenPage::CloneSelected() {
  CComBSTR item;
  if (!SelectedTarget(item)) return;
  CComBSTR id = IdentifierField();
  m_cpCharGen->CloneItem(item, AsReference() ? TRUE : FALSE, &id);
  RefreshItemList(false, nullptr);
}

// Checked rows go into one group (the first call makes it, the others join it); without checked
// rows a layer is added.
void CCharGenPage::GroupOrLayer() {
  if (!m_cpCharGen) return;
  const INT row = SelectedRow();
  // A selected but unchecked row is the target that the checked ones join. If the selected row is
  // checked too, the field's identifier is used, as the item would otherwise be added to itself.
  // With A and B checked and C selected, the target is C.
  CComBSTR target = row < 0 || RowChecked(row) ? IdentifierField() : SelectedItem();
  const std::vector<CComBSTR> checked = CheckedItems();
  // The same variable is passed by address each time, so an identifier written by the first call
  // is the target of the following ones.
  for (const CComBSTR& item : checked) m_cpCharGen->GroupAddItem(item, AsReference() ? TRUE : FALSE, nullptr, &target);
  if (checked.empty()) m_cpCharGen->AddNewItem(CComBSTR(u"<layer/>"), 0, 0, FALSE, TRUE, &target);
  RefreshItemList(true, nullptr);
}

// The items a background or view area is made for: the checked rows, else the selected one.
std::vector<CComBSTR> CCharGenPage::GroupTargets() const {
  // Never returns an empty list: without checked rows it holds one entry, whatever SelectedItem
  // gives.
  std::vector<CComBSTR> items = CheckedItems();
  if (items.empty()) items.push_back(SelectedItem());
  return items;
}

void CCharGenPage::AddBackground() {
  if (!m_cpCharGen) return;
  m_dlgBackground.m_bsItemID.Empty();
  m_dlgBackground.m_bsCaption = u"Specify background for selected item (items)";
  if (m_dlgBackground.m_bsDescription.Length() == 0)
    m_dlgBackground.m_bsDescription = u"<graphics type='rect' color='red(80)/blue(180)/green(80)'/>";
  if (m_dlgBackground.DoModal(m_hWnd) != IDOK) return;
  CComBSTR id = IdentifierField();
  // The background becomes an item of its own first, since the loop below needs its identifier to
  // join the targets to it.
  const HRESULT hr = m_cpCharGen->AddNewItem(m_dlgBackground.m_bsDescription, 0.05, 0.05, TRUE, FALSE, &id);
  if (FAILED(hr)) Warn(CGPageText(u"Error add graphics background\r\nError code: 0x%08X", static_cast<unsigned>(hr)), true);
  for (const CComBSTR& item : GroupTargets())
    m_cpCharGen->GroupAddItem(item, AsReference() ? TRUE : FALSE, CComBSTR(u"background"), &id);
  m_cpCharGen->ShowItem(id, TRUE, 0);
  RefreshItemList(true, nullptr);
}

void CCharGenPage::AddViewArea() {
  if (!m_cpCharGen) return;
  // No item is made beforehand here, unlike in AddBackground: the first GroupAddItem starts from
  // the field's identifier, and the variable carries over to the next.
  CComBSTR target = IdentifierField();
  for (const CComBSTR& item : GroupTargets())
    m_cpCharGen->GroupAddItem(item, AsReference() ? TRUE : FALSE, CComBSTR(u"view-area"), &target);
  RefreshItemList(true, nullptr);
}

// The buttons of the item commands; false for any other control.
bool CCharGenPage::ItemCommand(WORD id) {
  // True means that the control belongs to these commands, not that the command succeeded; a
  // cancelled dialog also gives true.
  switch (id) {
    case 206: AddFiles(); return true;
    case 225: AddText(); return true;
    case 243: AddGraphics(); return true;
    case 272: AddTicker(); return true;
    case 267: AddTickerText(); return true;
    case 276: AddTickerFile(); return true;
    case 207: RemoveSelected(); return true;
    case 233: MoveSelected(-1); return true;
    case 234: MoveSelected(1); return true;
    case 235: EnterGroup(); return true;
    case 311: Ungroup(); return true;
    case 265: CloneSelected(); return true;
    case 310: GroupOrLayer(); return true;
    case 312: AddBackground(); return true;
    case 314: AddViewArea(); return true;
    default: return false;
  }
}
