// The lower panel of the property page: compositions built from items, displayed, exited, removed,
// saved and loaded; the configuration saved and loaded; the item's picture captured; and the keying
// switch of a DeckLink renderer found downstream of the generator.
#include <string>

#include "DSTL/DShowX/DSFilterHelp.h"
#include "Interfaces/DeckLinkKeyer.h"
#include "Interfaces/ZrCharGenPage.h"
#include "commdlg.h"
#include "win/text.h"

namespace {

constexpr DWORD kNameBuffer = 66560;
constexpr DWORD kTitleBuffer = 260;

struct FileFilter {
  LPCWSTR name;
  LPCWSTR patterns;
};

template <class Filters>
std::u16string FilterText(const Filters& filters) {
  std::u16string text;
  for (const FileFilter& f : filters) {
    text += f.name;
    text += u'\0';
    text += f.patterns;
    text += u'\0';
  }
  return text + u'\0';
}
std::u16string FilterText(std::initializer_list<FileFilter> filters) { return FilterText<std::initializer_list<FileFilter>>(filters); }

constexpr FileFilter kAllFiles{u"All Files (*.*)", u"*.*"};
constexpr FileFilter kCompositions{u"Character Generator composition (*.zr-cgs)", u"*.zr-cgs;"};
constexpr FileFilter kConfig{u"Character Generator config (*.zr-cgc)", u"*.zr-cgc;"};

// The picture types offered by Save Image and its filters, in one order.
constexpr FileFilter kImageFilters[] = {
    {u"Windows Bitmap Files (32-bits, with alpha) (*.bmp)", u"*.bmp;"}, {u"PNG Files (with alpha) (*.png)", u"*.png;"},
    {u"TIFF Files (with alpha) (*.tiff)", u"*.tiff;"},                    {u"JPG Files (no alpha) (*.jpg)", u"*.jpg;"},
    {u"GIF Files (not alpha) (*.gif)", u"*.gif;"}};
constexpr eCG_FileType kImageTypes[] = {eCGFT_BMP32, eCGFT_PNG, eCGFT_TIFF, eCGFT_JPG, eCGFT_GIF};

}  // namespace

// A file chosen in the open or save dialog (empty when cancelled); the filter taken in `chosen`.
CComBSTR CCharGenPage::FileAsk(bool save, const std::u16string& filters, LPCWSTR defaultExt, DWORD flags, DWORD* chosen) {
  std::u16string buffer(kNameBuffer, u'\0');
  std::u16string title(kTitleBuffer, u'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  ofn.hwndOwner = m_hWnd;
  ofn.lpstrFilter = filters.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = kNameBuffer;
  ofn.lpstrFileTitle = title.data();
  ofn.nMaxFileTitle = kTitleBuffer;
  ofn.lpstrDefExt = defaultExt;
  ofn.Flags = flags;
  const BOOL ok = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  if (chosen) *chosen = ofn.nFilterIndex;
  return ok ? CComBSTR(buffer.c_str()) : CComBSTR();
}

CComBSTR CCharGenPage::SelectedComposition() const {
  const HWND list = GetDlgItem(246);
  const INT row = ListView_GetNextItem(list, -1, LVNI_SELECTED);
  if (row < 0) return CComBSTR();
  WCHAR name[1024];
  name[0] = 0;
  ListView_GetItemText(list, row, 0, name, 1024);
  return CComBSTR(name);
}

void CCharGenPage::CompositionAddUpdate() {
  if (!m_cpCharGen) return;
  CComBSTR name = IdentifierField();
  if (name.Length() == 0) name = SelectedComposition();
  HRESULT hr = S_OK;
  const std::vector<CComBSTR> checked = CheckedItems();
  for (const CComBSTR& item : checked) hr = m_cpCharGen->CompositionsAddItems(item, FALSE, nullptr, &name);
  if (checked.empty()) hr = m_cpCharGen->CompositionsAddItems(nullptr, FALSE, nullptr, &name);
  if (FAILED(hr)) Warn(CGPageText(u"Error add composition.\r\nError code: 0x%08X", static_cast<unsigned>(hr)), false);
  RefreshCompositions();
  const HWND list = GetDlgItem(246);
  const INT last = ListView_GetItemCount(list) - 1;
  if (last >= 0) ListView_SetItemState(list, last, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

// Displays the composition, or with `exit` hides it over the change time; a selected item whose
// identifier holds "layer" is the layer.
void CCharGenPage::CompositionDisplay(bool exit) {
  CComBSTR name = SelectedComposition();
  if (!m_cpCharGen || name.Length() == 0) return;
  CComBSTR item = SelectedItem();
  std::u16string lower(item.m_str ? item.m_str : u"");
  for (char16_t& c : lower) c = corvane::win::AsciiLower(c);
  CComBSTR layer = lower.find(u"layer") != std::u16string::npos ? item : CComBSTR();
  CComBSTR param = DlgItemText(m_hWnd, 326);
  if (exit)
    m_cpCharGen->CompositionsDisplayInLayer(name, param, layer, -EditInt(221) / 1000.0, 0, 0);
  else
    m_cpCharGen->CompositionsDisplayInLayer(name, param, layer, EditInt(269) / 1000.0, EditInt(270) / 1000.0,
                                            EditInt(271) / 1000.0);
}

void CCharGenPage::CompositionRemove() {
  CComBSTR name = SelectedComposition();
  if (!m_cpCharGen || name.Length() == 0) return;
  const HWND list = GetDlgItem(246);
  const INT row = ListView_GetNextItem(list, -1, LVNI_SELECTED);
  m_cpCharGen->CompositionsRemove(name);
  ListView_DeleteItem(list, row);
  const INT count = ListView_GetItemCount(list);
  if (count > 0) ListView_SetItemState(list, row < count ? row : count - 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

void CCharGenPage::CompositionsSave() {
  CComBSTR file = FileAsk(true, FilterText({kCompositions, kAllFiles}), u"zr-cgs", 0, nullptr);
  if (!m_cpCharGen || file.Length() == 0) return;
  CComBSTR name = SelectedComposition();
  m_cpCharGen->CompositionsSaveToFile(name.Length() > 0 ? name.m_str : nullptr, file);
}

void CCharGenPage::CompositionsLoad() {
  CComBSTR file = FileAsk(false, FilterText({{u"Character Generator compositions (*.zr-cgs)", u"*.zr-cgs;"}, kConfig, kAllFiles}),
                          u"zr-cgs", 0, nullptr);
  if (!m_cpCharGen || file.Length() == 0) return;
  if (SelectedComposition().Length() > 0) {
    CComBSTR name;
    m_cpCharGen->CompositionsLoadOne(file, &name);
  } else {
    m_cpCharGen->CompositionsLoadAll(file, FALSE);
  }
  RefreshCompositions();
}

void CCharGenPage::ConfigSave() {
  CComBSTR file = FileAsk(true, FilterText({kConfig, kAllFiles}), u"zr-cgc", 0, nullptr);
  if (!m_cpCharGen || file.Length() == 0) return;
  if (CComQIPtr<IZrXMLPersist> persist(m_cpCharGen); persist) persist->SaveToXMLFile(file, TRUE);
}

void CCharGenPage::ConfigLoad() {
  CComBSTR file = FileAsk(false,
                          FilterText({{u"Character Generator config (*.zr-cgc), Character Generator compositions (*.zr-cgs)",
                                       u"*.zr-cgc;*.zr-cgs;"},
                                      kAllFiles}),
                          nullptr, OFN_FILEMUSTEXIST, nullptr);
  if (!m_cpCharGen || file.Length() == 0) return;
  if (CComQIPtr<IZrXMLPersist> persist(m_cpCharGen); persist) persist->LoadFromXML(file, 0);
  RefreshItemList(true, nullptr);
  RefreshCompositions();
}

void CCharGenPage::ImageSave() {
  CComBSTR item = SelectedItem();
  if (!m_cpCharGen || item.Length() == 0) return;
  DWORD chosen = 1;
  CComBSTR file = FileAsk(true, FilterText(kImageFilters), u"bmp", 0, &chosen);
  if (file.Length() == 0) return;
  const size_t index = chosen >= 1 && chosen <= std::size(kImageTypes) ? chosen - 1 : 0;
  const HRESULT hr = m_cpCharGen->CaptureItemImage(item, file, kImageTypes[index]);
  if (FAILED(hr)) Warn(CGPageText(u"Error save '%s' file\r\n\nError code: 0x%08X", file.m_str, static_cast<unsigned>(hr)), true);
}

// The first filter at the downstream ends of the generator's first output that offers the keyer.
void CCharGenPage::FindKeyer() {
  Enable(356, false);
  CComQIPtr<IBaseFilter> filter(m_cpCharGen);
  if (!filter) return;
  CPinSelDir outputs(PINDIR_OUTPUT);
  if (outputs.SelectPins(filter) != S_OK || outputs.GetCount() == 0) return;
  FilterArray ends;
  CFilterHelp::TerminalFilters(outputs.GetAt(0), ends);
  for (const CComPtr<IBaseFilter>& end : ends) {
    CComQIPtr<IDeckLinkKeyer> keyer(end);
    if (!keyer) continue;
    m_cpKeyer = keyer;
    Enable(356, keyer->KeyingSupported() == S_OK);
    return;
  }
}

void CCharGenPage::KeyingSwitch() {
  CComQIPtr<IDeckLinkKeyer> keyer(m_cpKeyer);
  if (!keyer) return;
  if (IsDlgButtonChecked(356) == BST_CHECKED) {
    keyer->AlphaLevelSet(255);
    keyer->KeyingOn(0);
  } else {
    keyer->KeyingOff();
  }
}

// The buttons of this panel; false for any other control.
bool CCharGenPage::FileCommand(WORD id) {
  switch (id) {
    case 266: CompositionAddUpdate(); return true;
    case 248: CompositionDisplay(false); return true;
    case 256: CompositionDisplay(true); return true;
    case 254: CompositionRemove(); return true;
    case 277: CompositionsSave(); return true;
    case 278: CompositionsLoad(); return true;
    case 273: ConfigSave(); return true;
    case 274: ConfigLoad(); return true;
    case 275: ImageSave(); return true;
    case 356: KeyingSwitch(); return true;
    default: return false;
  }
}
